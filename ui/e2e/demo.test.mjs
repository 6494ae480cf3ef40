// Demo mode end to end: the build output served by a plain static server, opened in chromium.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { BILDER, DIST, bildAblegen, demoSitzung, leiste } from "./werkzeug.mjs";

// "spam" only shows with the relay plug-in's quarantine page, which demo mode does not have.
const STANDARD = ["mail", "kalender", "kontakte", "aufgaben", "notizen", "dateien", "einstellungen"];
const demo = demoSitzung();
after(() => console.log(`Bildschirmfotos: ${BILDER}`));

async function oeffnen(query = "", vorher) {
  const seite = await demo.browser.kontext.newPage();
  const fehler = [];
  seite.on("pageerror", (e) => fehler.push(String(e)));
  seite.on("console", (m) => m.text().includes("Content Security Policy") && fehler.push(m.text()));
  // Every page starts from empty local storage, with what the test stores before it loads.
  await seite.goto(`${demo.server.adresse}/__korbel/leer`);
  await seite.evaluate(() => localStorage.clear());
  if (vorher) await seite.evaluate(vorher);
  await seite.goto(`${demo.server.adresse}/${query}`);
  return { seite, fehler };
}

describe("build output", () => {
  it("holds the entry page, bundles, fonts, icons, logo and favicon under their names", () => {
    const dateien = [];
    const gehen = (d, pre) => {
      for (const e of fs.readdirSync(d, { withFileTypes: true })) {
        if (e.isDirectory()) gehen(path.join(d, e.name), `${pre}${e.name}/`);
        else dateien.push(`/${pre}${e.name}`);
      }
    };
    gehen(DIST, "");
    const zaehlen = (re) => dateien.filter((d) => re.test(d)).length;
    const H = "[A-Za-z0-9_-]+";
    assert.equal(dateien.length, 82, dateien.join("\n"));
    assert.equal(zaehlen(/^\/index\.html$/), 1);
    assert.equal(zaehlen(new RegExp(`^/assets/index-${H}\\.js$`)), 1);
    assert.equal(zaehlen(new RegExp(`^/assets/einstellungen-${H}\\.js$`)), 1);
    // Every screen but mail comes as a chunk of its own.
    for (const bildschirm of ["Kalender", "Kontakte", "Aufgaben", "Notizen", "Dateien", "ChatSpalte"]) {
      assert.equal(zaehlen(new RegExp(`^/assets/${bildschirm}-${H}\\.js$`)), 1, bildschirm);
    }
    // So do the dialogs and overlays that are not open at start, and the editor window.
    for (const teil of ["Verfassen", "Vorschau", "Dateiwahl", "Suche", "Ansicht", "Rueckmeldung", "EditorFenster"]) {
      assert.equal(zaehlen(new RegExp(`^/assets/${teil}-${H}\\.js$`)), 1, teil);
    }
    // The reading of an address line, which compose and the event editor share, is a chunk both load.
    assert.equal(zaehlen(new RegExp(`^/assets/adresszeile-${H}\\.js$`)), 1);
    // So is the reading of a failed write, which the tasks and the notes share, and within it the reading of an
    // unreachable server, which the out-of-office settings share with them.
    assert.equal(zaehlen(new RegExp(`^/assets/serverfehler-${H}\\.js$`)), 1);
    assert.equal(zaehlen(new RegExp(`^/assets/serverweg-${H}\\.js$`)), 1);
    // The kept-edit helpers load with the mail screen, whose invitation card shows a kept answer: they are in the
    // entry bundle, and no shared chunk needs a preload helper of its own.
    assert.equal(zaehlen(new RegExp(`^/assets/(ungespeichert|preload-helper)-${H}\\.js$`)), 0);
    assert.equal(zaehlen(new RegExp(`^/assets/index-${H}\\.css$`)), 1);
    assert.equal(zaehlen(new RegExp(`^/assets/einstellungen-${H}\\.css$`)), 1);
    assert.equal(zaehlen(new RegExp(`^/assets/pdf-${H}\\.js$`)), 1);
    assert.equal(zaehlen(new RegExp(`^/assets/pdf\\.worker\\.min-${H}\\.mjs$`)), 1);
    assert.equal(zaehlen(new RegExp(`^/assets/Phosphor-${H}\\.(ttf|woff|woff2|svg)$`)), 8);
    assert.equal(zaehlen(new RegExp(`^/assets/Phosphor-Fill-${H}\\.(ttf|woff|woff2|svg)$`)), 4);
    assert.equal(zaehlen(new RegExp(`^/assets/ibm-plex-mono-(cyrillic|cyrillic-ext|latin|latin-ext|vietnamese)-(400|500)-normal-${H}\\.woff2?$`)), 20);
    assert.equal(zaehlen(new RegExp(`^/assets/instrument-sans-(latin|latin-ext)-(400|500|600|700)-normal-${H}\\.woff2?$`)), 16);
    assert.equal(zaehlen(/^\/vexo-pavon\.png$/), 1);
    assert.equal(zaehlen(new RegExp(`^/assets/vexo-pavon-${H}\\.svg$`)), 1);
  });

  it("has an entry page without inline script or style", () => {
    const html = fs.readFileSync(path.join(DIST, "index.html"), "utf8");
    assert.match(html, /<html lang="de">/);
    assert.match(html, /<meta charset="UTF-8" \/>/);
    assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1.0" \/>/);
    assert.match(html, /<link rel="icon" type="image\/svg\+xml" href="\/assets\/vexo-pavon-[^"]+\.svg" \/>/);
    assert.match(html, /<title>Vexo Pavon<\/title>/);
    assert.match(html, /<script type="module" crossorigin src="\/assets\/index-[^"]+\.js"><\/script>/);
    assert.match(html, /<link rel="stylesheet" crossorigin href="\/assets\/index-[^"]+\.css">/);
    // The main window's frame is markup of its own, drawn before the script runs; it takes no input.
    assert.match(html, /<div id="root"><!-- rahmen[^>]*-->\s*<div class="app" data-app="korbel" inert>[\s\S]*<!-- \/rahmen --><\/div>/);
    assert.equal((html.match(/<script/g) ?? []).length, 1);
    // The fonts the static frame draws with come with the page; each is the file the style sheet asks for.
    const css = fs.readFileSync(path.join(DIST, html.match(/href="(\/assets\/index-[^"]+\.css)"/)[1]), "utf8");
    const vorab = [...html.matchAll(/<link rel="preload" as="font" type="font\/woff2" crossorigin href="([^"]+)" \/>/g)].map((m) => m[1]);
    assert.deepEqual(vorab.map((f) => f.replace(/-[A-Za-z0-9_-]{8}\.woff2$/, "")), [
      "/assets/instrument-sans-latin-400-normal", "/assets/instrument-sans-latin-600-normal", "/assets/instrument-sans-latin-700-normal",
      "/assets/ibm-plex-mono-latin-400-normal", "/assets/Phosphor",
    ]);
    for (const f of vorab) assert.ok(css.includes(`url(${f})`), `${f} fehlt im Stil`);
    assert.doesNotMatch(html, /<style|style=|http-equiv/);
  });
});

// The badge follows the view after React's next render, which runs in its own task: wait for it.
async function abzeichenWird(seite, text) {
  await seite
    .waitForFunction((t) => document.querySelector('[data-testid="abzeichen"]')?.textContent === t, text, { timeout: 10000 })
    .catch(() => {});
  assert.equal(await seite.getByTestId("abzeichen").textContent(), text);
}

describe("main window in demo mode", () => {
  it("shows the frame with rail, badge and the status bar's demo texts", async () => {
    const { seite, fehler } = await oeffnen();
    await seite.getByTestId("status-mitte").getByText("35 Nachrichten").waitFor();
    assert.equal(await seite.title(), "Vexo Pavon");
    assert.deepEqual(await leiste(seite), STANDARD);
    assert.equal(await seite.getByTestId("abzeichen").textContent(), "Posteingang");
    assert.equal((await seite.getByTestId("status-ablage").innerText()).trim(), "Attrappen, nichts gespeichert");
    assert.equal(await seite.getByTestId("status-rechts").innerText(), "Attrappen");
    assert.ok(await seite.getByText("Suchen oder Befehl eingeben").isVisible());
    assert.ok(await seite.getByText("Strg K").isVisible());
    const wurzel = seite.locator('[data-app="korbel"]');
    assert.equal(await wurzel.getAttribute("data-theme"), "dark");
    assert.equal(await wurzel.getAttribute("data-edition"), "ai");
    await bildAblegen(seite, "hauptfenster-attrappen");
    await seite.getByTestId("statusleiste").click();
    const panel = seite.getByTestId("status-panel");
    await panel.waitFor();
    const text = await panel.innerText();
    for (const teil of ["Keine Hinweise.", "Ablage", "Bestand", "Vektorsuche", "nicht verfügbar", "Fassung", "Attrappen"])
      assert.ok(text.includes(teil), `${teil} fehlt in ${text}`);
    assert.ok(!text.includes("Volltext"));
    await bildAblegen(seite, "statuspanel");
    assert.equal(await seite.evaluate(() => document.fonts.check('16px "Instrument Sans"')), true);
    assert.equal(await seite.evaluate(() => getComputedStyle(document.querySelector(".ph")).fontFamily), "Phosphor");
    await seite.mouse.click(700, 300);
    await panel.waitFor({ state: "detached" });
    assert.deepEqual(fehler, []);
    await seite.close();
  });

  it("switches modules, loads the settings bundle only when first opened", async () => {
    const { seite } = await oeffnen();
    await seite.getByTestId("status-mitte").getByText("35 Nachrichten").waitFor();
    const vorher = demo.server.anfragen.filter((a) => a.includes("/assets/einstellungen-")).length;
    assert.ok(demo.server.anfragen.some((a) => a.includes("/assets/Kalender-")), "the calendar's chunk came after the first frame");
    await seite.locator('[data-eintrag="kalender"]').click();
    await abzeichenWird(seite, "Kalender");
    await seite.getByRole("heading", { name: "Kalender" }).waitFor({ timeout: 2000 });
    assert.equal(demo.server.anfragen.filter((a) => a.includes("/assets/einstellungen-")).length, vorher);
    await seite.locator('[data-eintrag="einstellungen"]').click();
    await seite.getByRole("navigation", { name: "Einstellungen" }).waitFor();
    await abzeichenWird(seite, "Einstellungen");
    assert.ok(demo.server.anfragen.filter((a) => a.includes("/assets/einstellungen-")).length > vorher);
    // Every section shows what it is about; none is a placeholder.
    await seite.getByRole("navigation", { name: "Einstellungen" }).getByRole("button", { name: "Tastenkürzel" }).click();
    const tasten = seite.getByRole("region", { name: "Tastenkürzel" });
    await tasten.getByText("Suche und Befehle öffnen oder schließen").waitFor();
    assert.equal(await seite.getByText(/späteren Ausbau/).count(), 0);
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "demo-tastenkuerzel");
    await seite.close();
  });

  it("keeps the stored rail order and listens to keys and events", async () => {
    const { seite } = await oeffnen("", () =>
      localStorage.setItem("korbel.navigation.v1", JSON.stringify(["dateien", "mail", "mail", "plugin:Foo:bar", "linie-1"])),
    );
    await seite.getByTestId("status-mitte").getByText("35 Nachrichten").waitFor();
    assert.deepEqual(await leiste(seite), ["dateien", "mail", "linie-1", "kalender", "kontakte", "aufgaben", "notizen", "einstellungen"]);
    await seite.keyboard.press("Control+k");
    await seite.getByRole("dialog", { name: "Suche" }).waitFor();
    await seite.keyboard.press("Escape");
    await seite.getByRole("dialog", { name: "Suche" }).waitFor({ state: "detached" });
    await seite.keyboard.press("Control+n");
    await seite.getByRole("dialog", { name: "Neue Nachricht" }).waitFor();
    await seite.getByRole("dialog", { name: "Neue Nachricht" }).getByRole("button", { name: "Schließen" }).click();
    await seite.evaluate(() => window.dispatchEvent(new CustomEvent("pavon-oeffnen", { detail: { art: "termin" } })));
    await abzeichenWird(seite, "Kalender");
    await seite.evaluate(() => window.dispatchEvent(new CustomEvent("pavon-oeffnen", { detail: { art: "unbekannt" } })));
    assert.equal(await seite.getByTestId("abzeichen").textContent(), "Kalender");
    await seite.evaluate(() => window.dispatchEvent(new CustomEvent("pavon-oeffnen", { detail: { art: "mail", kennung: "m", konto: "k" } })));
    await abzeichenWird(seite, "Posteingang");
    await seite.close();
  });

  it("takes the look from local storage", async () => {
    const { seite } = await oeffnen("", () => {
      localStorage.setItem("zarn.theme", "light");
      localStorage.setItem("zarn.akzent", "eigen");
      localStorage.setItem("zarn.akzentEigen", "#ffff00");
      localStorage.setItem("zarn.dichte", "kompakt");
      localStorage.setItem("zarn.leistennamen", "aus");
    });
    await seite.getByTestId("status-mitte").getByText("35 Nachrichten").waitFor();
    const wurzel = seite.locator('[data-app="korbel"]');
    assert.equal(await wurzel.getAttribute("data-theme"), "light");
    assert.equal(await wurzel.getAttribute("data-ac"), "eigen");
    assert.equal(await wurzel.getAttribute("data-dens"), "kompakt");
    assert.equal(await wurzel.evaluate((e) => e.style.getPropertyValue("--acFgEigen")), "oklch(0.18 0.02 268)");
    assert.equal(await seite.locator("nav.leiste span").count(), 0);
    await bildAblegen(seite, "hauptfenster-hell");
    await seite.close();
  });
});

// What the frame draws where: boxes, texts and colours of the parts the entry page's static frame has too.
function rahmenVermessen() {
  const teile = [".kopf", ".logo", ".produkt", ".abzeichen", ".suchfeld", ".kopf-rechts .kopf-knopf", ".leiste", ".leiste-knopf",
    ".pavon-figur", ".inhalt", ".status", ".status-ablage > i"];
  const aus = {};
  for (const t of teile) {
    aus[t] = [...document.querySelectorAll(t)].map((e) => {
      const r = e.getBoundingClientRect();
      const s = getComputedStyle(e);
      return { x: r.x, y: r.y, b: r.width, h: r.height, text: e.textContent.replace(/\s+/g, ""), grund: s.backgroundColor, farbe: s.color };
    });
  }
  return aus;
}

describe("first frame", () => {
  for (const [breite, hoehe] of [[1440, 900], [1100, 700]]) {
    it(`draws the frame before the script runs and keeps it in place when the script takes over (${breite}×${hoehe})`, async () => {
      const ohneSkript = await demo.browser.kontext.newPage();
      await ohneSkript.setViewportSize({ width: breite, height: hoehe });
      await ohneSkript.route(/\/assets\/index-[^/]+\.js$/, (r) => r.abort());
      await ohneSkript.goto(`${demo.server.adresse}/`);
      await ohneSkript.evaluate(() => document.fonts.ready);
      const statisch = await ohneSkript.evaluate(rahmenVermessen);
      const ladetext = await ohneSkript.locator(".inhalt .leer").boundingBox();
      assert.equal(await ohneSkript.locator(".inhalt .leer").textContent(), "Wird geladen …");
      assert.equal(await ohneSkript.locator('[data-app="korbel"]').getAttribute("inert"), "");
      await bildAblegen(ohneSkript, `erstes-bild-${breite}`);
      await ohneSkript.close();

      const seite = await demo.browser.kontext.newPage();
      await seite.setViewportSize({ width: breite, height: hoehe });
      const fehler = [];
      seite.on("pageerror", (e) => fehler.push(String(e)));
      // The moment React put its own frame in: where the loading text is, and whether the look is already set.
      await seite.addInitScript(() => {
        new MutationObserver((_, beobachter) => {
          const app = document.querySelector("#root > .app:not([inert])");
          if (!app) return;
          beobachter.disconnect();
          const leer = app.querySelector(".inhalt .leer")?.getBoundingClientRect();
          window.uebernahme = { app: app.getAttribute("data-app"), theme: app.getAttribute("data-theme"), x: leer?.x, y: leer?.y };
        }).observe(document, { childList: true, subtree: true });
      });
      await seite.goto(`${demo.server.adresse}/__korbel/leer`);
      await seite.evaluate(() => localStorage.clear());
      await seite.goto(`${demo.server.adresse}/`);
      await seite.getByTestId("status-mitte").getByText("35 Nachrichten").waitFor();
      assert.deepEqual(await seite.evaluate(() => window.uebernahme), { app: "korbel", theme: "dark", x: ladetext.x, y: ladetext.y });
      await seite.evaluate(() => document.fonts.ready);
      const gezeichnet = await seite.evaluate(rahmenVermessen);
      // The status bar's texts follow the core's state; where they start does not.
      for (const teil of Object.values(gezeichnet)) for (const e of teil) if (e.text.includes("Nachrichten") || e.text.includes("Attrappen")) e.text = "";
      for (const teil of Object.values(statisch)) for (const e of teil) if (e.text.includes("lädt") || e.text.includes("Ablage")) e.text = "";
      // What the screen shows in its place follows the loading text.
      for (const m of [statisch, gezeichnet]) m[".inhalt"] = m[".inhalt"].map(({ x, y, b, h, grund }) => ({ x, y, b, h, grund }));
      for (const [teil, boxen] of Object.entries(statisch)) {
        assert.ok(boxen.length > 0, `${teil} fehlt im statischen Rahmen`);
        assert.deepEqual(boxen, gezeichnet[teil], teil);
      }
      // React took the root over: one frame, and it takes input.
      assert.equal(await seite.locator(".app").count(), 1);
      assert.equal(await seite.locator("[inert]").count(), 0);
      assert.deepEqual(fehler, []);
      await seite.close();
    });
  }
});

describe("PDF engine", () => {
  it("loads with its worker under the shell's security policy and reads a document", async () => {
    const { seite, fehler } = await oeffnen();
    await seite.getByTestId("abzeichen").waitFor();
    const chunk = fs.readdirSync(path.join(DIST, "assets")).find((d) => /^pdf-.*\.js$/.test(d));
    const pdf = [
      "%PDF-1.4",
      "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj",
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj",
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >> endobj",
      "trailer << /Root 1 0 R >>",
      "%%EOF",
    ].join("\n");
    const seiten = await seite.evaluate(async ({ url, text }) => {
      const m = await import(url);
      const doc = await m.getDocument({ data: new TextEncoder().encode(text) }).promise;
      return doc.numPages;
    }, { url: `/assets/${chunk}`, text: pdf });
    assert.equal(seiten, 1);
    assert.ok(demo.server.anfragen.some((a) => /^\/assets\/pdf\.worker\.min-.*\.mjs$/.test(a)));
    assert.deepEqual(fehler, []);
    await seite.close();
  });
});

describe("window kinds", () => {
  it("opens the main window for an unknown kind", async () => {
    const { seite } = await oeffnen("index.html?fenster=xyz");
    await seite.getByTestId("abzeichen").waitFor();
    assert.deepEqual(await leiste(seite), STANDARD);
    await seite.close();
  });

  it("shows a vanished message, a sample message and marks nothing else", async () => {
    const { seite } = await oeffnen("index.html?fenster=mail");
    await seite.getByText("Diese Nachricht gibt es nicht mehr.").waitFor();
    assert.equal(await seite.locator("nav.leiste").count(), 0);
    assert.equal(await seite.getByTestId("statusleiste").count(), 0);
    await seite.goto(`${demo.server.adresse}/index.html?fenster=mail&id=attrappe-nachricht-1`);
    await seite.getByRole("heading", { name: "Abstimmung zum Angebot Halle Süd" }).waitFor();
    await bildAblegen(seite, "mailfenster");
    await seite.close();
  });

  it("takes a handed-over draft once, and says when it is gone", async () => {
    const { seite } = await oeffnen("index.html?fenster=verfassen&token=1-abcdef", () =>
      localStorage.setItem("zarn.fensterdraft.1-abcdef", JSON.stringify({ betreff: "Hallo" })),
    );
    await seite.getByRole("dialog", { name: "Neue Nachricht" }).waitFor();
    assert.equal(await seite.getByRole("textbox", { name: "Betreff" }).inputValue(), "Hallo");
    assert.equal(await seite.evaluate(() => localStorage.getItem("zarn.fensterdraft.1-abcdef")), null);
    await seite.reload();
    await seite.getByText("Der Zwischenstand dieses Fensters ist nicht mehr da — bitte im Hauptfenster neu beginnen.").waitFor();
    await seite.close();
  });

  it("shows the notes screen and the editor page alone", async () => {
    const { seite } = await oeffnen("index.html?fenster=notizen&konto=du%40attrappe.example");
    await seite.getByRole("heading", { name: "Notizen" }).waitFor();
    assert.equal(await seite.locator('[data-fenster="notizen"]').count(), 1);
    await seite.goto(`${demo.server.adresse}/index.html?fenster=bearbeiten&schluessel=x`);
    await seite.getByRole("button", { name: "Speichern", exact: true }).waitFor();
    assert.equal(await seite.locator('[data-fenster="bearbeiten"] .editor-fenster').count(), 1);
    await seite.close();
  });
});
