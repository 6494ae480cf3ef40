// Dialogs above dialogs in demo mode, in chromium against ui/dist: Escape closes the topmost one only (the save
// chooser over the reading pane and over the preview, the attach chooser over compose), and the preview panel
// keeps its header with the close button inside a window that shrinks or is smaller than the remembered place.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { bildAblegen, demoSitzung, imFenster } from "./werkzeug.mjs";

const demo = demoSitzung();
const ANHANG = "Vertrag_Entwurf_v3.docx";

async function oeffnen({ breite = 1440, hoehe = 900, vorher } = {}) {
  const seite = await demo.browser.kontext.newPage();
  const fehler = [];
  seite.on("pageerror", (e) => fehler.push(String(e)));
  await seite.setViewportSize({ width: breite, height: hoehe });
  await seite.goto(`${demo.server.adresse}/__korbel/leer`);
  await seite.evaluate(() => localStorage.clear());
  if (vorher) await seite.evaluate(vorher);
  await seite.goto(`${demo.server.adresse}/`);
  await seite.locator(".zeile", { hasText: "Vertragsentwurf – bitte prüfen" }).click();
  await seite.getByRole("heading", { name: "Vertragsentwurf – bitte prüfen" }).waitFor();
  return { seite, fehler };
}

const vorschau = (seite) => seite.getByRole("dialog", { name: ANHANG });
async function vorschauOeffnen(seite) {
  await seite.locator(".lese-kopf .anhang", { hasText: ANHANG }).locator("button.anhang-name").click();
  await vorschau(seite).getByText("NUR ANSEHEN").waitFor();
}

describe("Escape closes the topmost dialog only", () => {
  it("closes the save chooser of an attachment chip and leaves the message open", async () => {
    const { seite, fehler } = await oeffnen();
    const wahl = seite.getByRole("dialog", { name: "Speichern unter" });
    // Twice: the chooser must take the key on every opening, also when the frame's own Escape handler re-renders.
    for (let i = 0; i < 2; i++) {
      await seite.getByRole("button", { name: `${ANHANG} speichern unter …` }).click();
      await wahl.waitFor();
      if (i === 0) await bildAblegen(seite, "dialoge-speichern-unter");
      await seite.keyboard.press("Escape");
      await wahl.waitFor({ state: "detached" });
    }
    // Also with the focus in the name field.
    await seite.getByRole("button", { name: `${ANHANG} speichern unter …` }).click();
    await wahl.getByRole("textbox", { name: "Name" }).focus();
    await seite.keyboard.press("Escape");
    await wahl.waitFor({ state: "detached" });
    await seite.getByRole("heading", { name: "Vertragsentwurf – bitte prüfen" }).waitFor();
    assert.deepEqual(fehler, []);
    await seite.close();
  });

  it("closes the preview's save chooser first and the preview with the next Escape", async () => {
    const { seite, fehler } = await oeffnen();
    await vorschauOeffnen(seite);
    await vorschau(seite).getByRole("button", { name: "Auf diesem Rechner ablegen" }).click();
    const wahl = seite.getByRole("dialog", { name: "Speichern unter" });
    await wahl.waitFor();
    await bildAblegen(seite, "dialoge-vorschau-speichern-unter");
    await seite.keyboard.press("Escape");
    await wahl.waitFor({ state: "detached" });
    assert.equal(await vorschau(seite).isVisible(), true, "the preview stays open");
    await seite.keyboard.press("Escape");
    await vorschau(seite).waitFor({ state: "detached" });
    assert.deepEqual(fehler, []);
    await seite.close();
  });

  it("closes compose's attach chooser without asking about the draft", async () => {
    const { seite, fehler } = await oeffnen();
    await seite.getByRole("button", { name: "Neue Nachricht" }).click();
    const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
    await dialog.getByRole("textbox", { name: "Betreff" }).fill("Unterlagen");
    await dialog.getByRole("button", { name: "Anhängen" }).click();
    const wahl = seite.getByRole("dialog", { name: "Datei anhängen" });
    await wahl.waitFor();
    await seite.keyboard.press("Escape");
    await wahl.waitFor({ state: "detached" });
    assert.equal(await seite.getByRole("alertdialog", { name: "Entwurf behalten?" }).count(), 0);
    // The next Escape belongs to the form again: with a subject it asks.
    await dialog.getByRole("textbox", { name: "Betreff" }).focus();
    await seite.keyboard.press("Escape");
    await seite.getByRole("alertdialog", { name: "Entwurf behalten?" }).getByRole("button", { name: "Verwerfen" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(fehler, []);
    await seite.close();
  });
});

describe("the preview in a smaller window", () => {
  it("pulls the panel inside when the window shrinks from 1440×900 to 1100×700; its close button works", async () => {
    const { seite, fehler } = await oeffnen();
    await vorschauOeffnen(seite);
    const zu = vorschau(seite).getByRole("button", { name: "Schließen" });
    await imFenster(seite, vorschau(seite));
    await bildAblegen(seite, "vorschau-1440");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await seite.waitForFunction(() => {
      const r = document.querySelector(".vorschau")?.getBoundingClientRect();
      return r && r.right <= innerWidth && r.bottom <= innerHeight;
    });
    await imFenster(seite, vorschau(seite));
    await imFenster(seite, zu);
    await bildAblegen(seite, "vorschau-1100-geschrumpft");
    await zu.click();
    await vorschau(seite).waitFor({ state: "detached" });
    assert.deepEqual(fehler, []);
    await seite.close();
  });

  it("opens a place remembered in a larger window inside a 1100×700 window", async () => {
    const { seite, fehler } = await oeffnen({
      breite: 1100,
      hoehe: 700,
      vorher: () => localStorage.setItem("zarn.dokument.lage", JSON.stringify({ x: 900, y: 600, w: 1300, h: 820 })),
    });
    await vorschauOeffnen(seite);
    await imFenster(seite, vorschau(seite));
    await imFenster(seite, vorschau(seite).getByRole("button", { name: "Schließen" }));
    await bildAblegen(seite, "vorschau-1100-gemerkt");
    await vorschau(seite).getByRole("button", { name: "Schließen" }).click();
    await vorschau(seite).waitFor({ state: "detached" });
    assert.deepEqual(fehler, []);
    await seite.close();
  });
});
