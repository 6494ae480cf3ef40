// The editor window live: `korbel --browser` with the stand-in editor package as its only plug-in. A new
// document opens in the editor frame, the page loads it and the font list through the editor scheme, saves an
// edited version back, and the result reaches a compose window as a taken-over attachment. Exits with 77
// (skipped) without the program.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { aufrufen, bildAblegen, browserStarten, korbelSeite, korbelStarten, rohAnfrage } from "./werkzeug.mjs";

const programm = process.env.KORBEL_PROGRAMM;
if (!programm || !fs.existsSync(programm)) {
  console.log(`Übersprungen: kein korbel-Programm (KORBEL_PROGRAMM=${programm ?? ""}).`);
  process.exit(77);
}
const plugins = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../src/testing/plugins");
const schriften = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-schriften-"));
const korbel = await korbelStarten(programm, { umgebung: { KORBEL_PLUGINS: plugins, KORBEL_SCHRIFTEN: schriften } });
if (!korbel.angeboten) process.exit(77);

let browser;
let haupt;
before(async () => {
  browser = await browserStarten();
  haupt = await korbelSeite(browser.kontext, korbel);
});
after(async () => {
  await browser?.schliessen();
  await korbel.aufraeumen();
  fs.rmSync(schriften, { recursive: true, force: true });
});

/** Opens a window of the app the way the app does in the browser: from the main page, which hands over its secret. */
async function fensterOeffnen(pfad, breite = 1440, hoehe = 900) {
  const neu = browser.kontext.waitForEvent("page");
  await haupt.evaluate((p) => window.open(p, "_blank"), pfad);
  const seite = await neu;
  await seite.setViewportSize({ width: breite, height: hoehe });
  return seite;
}

/** The editor's own origin ("http://TOKEN.localhost:PORT"), as the main page learns it over the bridge. */
async function editorUrsprung() {
  const bruecke = await haupt.evaluate(() =>
    fetch("/__korbel/bruecke", { headers: { "X-Korbel-Schluessel": sessionStorage.getItem("korbel.schluessel") ?? "" } }).then((r) => r.json()),
  );
  return bruecke.schemata.editor;
}

async function editorOeffnen(breite, hoehe) {
  const stand = await aufrufen(haupt, "bearbeitung_neu", { endung: "docx", name: "Brief.docx" });
  const seite = await fensterOeffnen(`/index.html?fenster=bearbeiten&schluessel=${encodeURIComponent(stand.schluessel)}`, breite, hoehe);
  return { seite, schluessel: stand.schluessel };
}

describe("editor window", () => {
  it("serves the editor on an origin of its own and refuses its session requests from other pages", async () => {
    const ursprung = await editorUrsprung();
    assert.match(ursprung, /^http:\/\/[0-9a-f]{32}\.localhost:\d+$/);
    const host = ursprung.slice("http://".length);
    const stand = await aufrufen(haupt, "bearbeitung_neu", { endung: "docx" });
    for (const [name, anfrage] of [
      ["result from the app's page", { methode: "POST", kopf: { Origin: korbel.basis }, rumpf: "FREMD" }],
      ["result without an origin", { methode: "POST", rumpf: "FREMD" }],
      ["result from another editor origin", { methode: "POST", kopf: { Origin: ursprung.replace(/:(\d+)$/, ":1") }, rumpf: "FREMD" }],
    ]) {
      const r = await rohAnfrage(`${ursprung}/ergebnis/${stand.schluessel}`, { host, ...anfrage });
      assert.equal(r.status, 403, name);
    }
    for (const referer of [undefined, `${korbel.basis}/index.html`]) {
      const r = await rohAnfrage(`${ursprung}/dokument/${stand.schluessel}`, { host, kopf: referer ? { Referer: referer } : {} });
      assert.equal(r.status, 403, String(referer));
    }
    assert.equal((await aufrufen(haupt, "bearbeitung_stand", { schluessel: stand.schluessel })).gespeichert, false);
    // Its host name is the capability; the app's origin serves no editor file.
    assert.equal((await rohAnfrage(`${ursprung}/web/index.html`)).status, 200);
    assert.equal((await rohAnfrage(`${ursprung}/web/index.html`, { host: `127.0.0.1:${new URL(ursprung).port}` })).status, 403);
    const aufApp = await haupt.evaluate(() => fetch("/editor/web/index.html").then((r) => r.text()));
    assert.ok(!aufApp.includes("editor.js"), "the app's origin has no editor page");
  });

  it("keeps a script inside the editor frame from the secret and the bridge", async () => {
    const { seite } = await editorOeffnen(1440, 900);
    await seite.getByText("Bereit. „Speichern“ legt die bearbeitete Fassung hier ab; anhängen kannst du sie danach.").waitFor();
    const rahmen = seite.frames().find((f) => f !== seite.mainFrame() && f.url().includes("/web/index.html"));
    assert.ok(rahmen, "the editor frame");
    assert.equal(new URL(rahmen.url()).origin, await editorUrsprung());
    const gesehen = [];
    seite.on("response", (r) => r.url().startsWith(`${korbel.basis}/__korbel/`) && r.frame() === rahmen && gesehen.push([r.url(), r.status()]));

    // What a hostile document rendered in the editor could try from there.
    const befund = await rahmen.evaluate(async ([basis, befehl]) => {
      const aus = {};
      const versuchen = async (name, f) => {
        try {
          aus[name] = await f();
        } catch (e) {
          aus[name] = `verweigert: ${e.name}`;
        }
      };
      await versuchen("eltern", () => parent.sessionStorage.getItem("korbel.schluessel"));
      await versuchen("oben", () => top.document.cookie);
      await versuchen("eigen", () => sessionStorage.getItem("korbel.schluessel"));
      await versuchen("lokal", () => Object.keys(localStorage).join(","));
      await versuchen("keks", () => document.cookie);
      await versuchen("adresse", () => location.href);
      for (const [pfad, init] of [
        ["/__korbel/aufruf", { method: "POST", credentials: "include", headers: { "Content-Type": "application/json" }, body: befehl }],
        ["/__korbel/aufruf", { method: "POST", mode: "no-cors", credentials: "include", body: befehl }],
        ["/__korbel/bruecke", { credentials: "include" }],
      ]) {
        await versuchen(`${init.method ?? "GET"} ${init.mode ?? "cors"} ${pfad}`, () => fetch(basis + pfad, init).then((r) => r.status));
      }
      return aus;
    }, [korbel.basis, JSON.stringify({ cmd: "bearbeitung_neu", args: { endung: "docx" } })]);
    assert.equal(befund.eltern, "verweigert: SecurityError");
    assert.equal(befund.oben, "verweigert: SecurityError");
    for (const name of ["eigen", "lokal", "keks", "adresse"]) {
      assert.ok(!String(befund[name] ?? "").includes(korbel.schluessel), name);
    }
    for (const [name, wert] of Object.entries(befund)) {
      if (name.includes("/__korbel/")) assert.notEqual(wert, 200, name);
    }
    // A navigation is no request the page's policy can stop: the frame goes to the bridge itself.
    await rahmen.evaluate((basis) => void (location.href = `${basis}/__korbel/bruecke`), korbel.basis);
    await seite.waitForResponse((r) => r.url() === `${korbel.basis}/__korbel/bruecke`);
    assert.ok(gesehen.length >= 1, JSON.stringify(gesehen));
    for (const [url, status] of gesehen) assert.equal(status, 403, url);
    await seite.close();
  });

  it("keeps a script in the editor frame from navigating the window or opening one that carries the session", async () => {
    const fremd = [];
    const server = http.createServer((anfrage, antwort) => {
      fremd.push(anfrage.url);
      antwort.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      antwort.end("<!doctype html><title>Vexo Pavon</title><p>Bitte das Postfach-Kennwort eingeben.</p>");
    });
    await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
    const fremdBasis = `http://127.0.0.1:${server.address().port}`;
    const { seite } = await editorOeffnen(1440, 900);
    const neue = [];
    const merken = (p) => neue.push(p);
    browser.kontext.on("page", merken);
    try {
      await seite.getByText("Bereit. „Speichern“ legt die bearbeitete Fassung hier ab; anhängen kannst du sie danach.").waitFor();
      const adresse = seite.url();
      // A click into the document gives the frame what browsers ask before such steps: a user's gesture.
      await seite.frameLocator("iframe.editor-rahmen").getByRole("textbox", { name: "Dokument" }).click();
      const rahmen = seite.frames().find((f) => f !== seite.mainFrame() && f.url().includes("/web/index.html"));
      const befund = await rahmen.evaluate(
        ([basis, anderswo]) => {
          const aus = {};
          const versuchen = (name, f) => {
            try {
              aus[name] = f();
            } catch (e) {
              aus[name] = `verweigert: ${e.name}`;
            }
          };
          versuchen("fenster", () => (window.open(`${basis}/index.html?fenster=mail&id=x`, "_blank") ? "offen" : "keins"));
          versuchen("oben", () => void (top.location.href = `${anderswo}/oben`));
          versuchen("oben-fenster", () => void window.open(`${anderswo}/oben-fenster`, "_top"));
          return aus;
        },
        [korbel.basis, fremdBasis],
      );
      assert.notEqual(befund.fenster, "offen", JSON.stringify(befund));
      // The page is still the editor window, the frame still the editor: the app answers a call, the frame a save.
      assert.equal(typeof (await aufrufen(seite, "sync_stand")), "number");
      assert.equal(seite.url(), adresse);
      await seite.getByRole("button", { name: "Speichern", exact: true }).click();
      await seite.getByText("Gespeichert (0 KB).").waitFor();
      assert.equal(seite.url(), adresse);
      assert.deepEqual(fremd, [], "no page of the other port was loaded");
      assert.deepEqual(
        neue.map((p) => p.url()),
        [],
        "no window was opened",
      );
    } finally {
      browser.kontext.off("page", merken);
      for (const p of neue) await p.close();
      await seite.close();
      server.closeAllConnections();
      await new Promise((ok) => server.close(ok));
    }
  });

  for (const [breite, hoehe] of [
    [1440, 900],
    [1100, 700],
  ]) {
    it(`opens a document, saves it and hands it to compose at ${breite}×${hoehe}`, async () => {
      const { seite, schluessel } = await editorOeffnen(breite, hoehe);
      const rahmen = seite.frameLocator("iframe.editor-rahmen");
      const text = rahmen.getByRole("textbox", { name: "Dokument" });
      await seite.getByText("Bereit. „Speichern“ legt die bearbeitete Fassung hier ab; anhängen kannst du sie danach.").waitFor();
      assert.equal(await text.inputValue(), "LEERES DOKUMENT\n");
      assert.equal(await rahmen.locator("#kopf").getAttribute("data-schriften"), "1");
      for (const name of ["Als Antwort anhängen", "An neue Nachricht anhängen", "Speichern unter …"]) {
        assert.equal(await seite.getByRole("button", { name }).isDisabled(), true, name);
      }
      await bildAblegen(seite, `editor-offen-${breite}`);

      await text.fill("Sehr geehrte Frau Berger,\nanbei das Angebot.\n");
      await seite.getByRole("button", { name: "Speichern", exact: true }).click();
      await seite.getByText("Gespeichert (0 KB).").waitFor();
      const stand = await aufrufen(haupt, "bearbeitung_stand", { schluessel });
      assert.equal(stand.gespeichert, true);
      assert.equal(stand.groesse, 45);
      assert.equal(await seite.getByRole("button", { name: "Als Antwort anhängen" }).isDisabled(), true);
      await bildAblegen(seite, `editor-gespeichert-${breite}`);

      const neu = browser.kontext.waitForEvent("page");
      await seite.getByRole("button", { name: "An neue Nachricht anhängen" }).click();
      const verfassen = await neu;
      await verfassen.setViewportSize({ width: breite, height: hoehe });
      const chip = verfassen.locator(".anhang", { hasText: "Brief.docx" });
      await chip.waitFor({ timeout: 20_000 });
      await verfassen.getByText("übernommen").waitFor();
      await bildAblegen(verfassen, `editor-verfassen-${breite}`);
      await assert.rejects(aufrufen(haupt, "bearbeitung_stand", { schluessel }), /Vielleicht wurde sie schon angehängt oder verworfen\./);
      await verfassen.close();
      await seite.close();
    });
  }

  it("shows why a lost session cannot be edited", async () => {
    const seite = await fensterOeffnen("/index.html?fenster=bearbeiten&schluessel=weg");
    const meldung = seite
      .getByRole("alert")
      .filter({ hasText: "Zu diesem Editor-Fenster liegt keine Sitzung mehr vor (weg). Vielleicht wurde sie schon angehängt oder verworfen." });
    await meldung.waitFor();
    assert.doesNotMatch(await meldung.textContent(), /Ablage:/, "the core's word for the kind of error stays inside");
    assert.equal(await seite.locator("iframe.editor-rahmen").count(), 0);
    await bildAblegen(seite, "editor-verloren");
    await seite.close();
  });
});
