// The editor window live: `korbel --browser` with the stand-in editor package as its only plug-in. A new
// document opens in the editor frame, the page loads it and the font list through the editor scheme, saves an
// edited version back, and the result reaches a compose window as a taken-over attachment. Exits with 77
// (skipped) without the program.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { aufrufen, bildAblegen, browserStarten, korbelSeite, korbelStarten } from "./werkzeug.mjs";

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

async function editorOeffnen(breite, hoehe) {
  const stand = await aufrufen(haupt, "bearbeitung_neu", { endung: "docx", name: "Brief.docx" });
  const seite = await fensterOeffnen(`/index.html?fenster=bearbeiten&schluessel=${encodeURIComponent(stand.schluessel)}`, breite, hoehe);
  return { seite, schluessel: stand.schluessel };
}

describe("editor window", () => {
  it("refuses editor requests from other pages", async () => {
    const stand = await aufrufen(haupt, "bearbeitung_neu", { endung: "docx" });
    const antwort = await haupt.evaluate(
      (k) => fetch("/editor/ergebnis/" + k, { method: "POST", body: "FREMD" }).then((r) => r.status),
      stand.schluessel,
    );
    assert.equal(antwort, 403);
    const dokument = await haupt.evaluate((k) => fetch("/editor/dokument/" + k).then((r) => r.status), stand.schluessel);
    assert.equal(dokument, 403);
    assert.equal((await aufrufen(haupt, "bearbeitung_stand", { schluessel: stand.schluessel })).gespeichert, false);
    const ohneKeks = await fetch(`${korbel.basis}/editor/web/index.html`);
    assert.equal(ohneKeks.status, 403);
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
    await seite
      .getByRole("alert")
      .filter({ hasText: "Ablage: Zu diesem Editor-Fenster liegt keine Sitzung mehr vor (weg). Vielleicht wurde sie schon angehängt oder verworfen." })
      .waitFor();
    assert.equal(await seite.locator("iframe.editor-rahmen").count(), 0);
    await bildAblegen(seite, "editor-verloren");
    await seite.close();
  });
});
