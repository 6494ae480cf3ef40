// The assistant settings in demo mode: the model card without a model (its changing calls refused with the
// sample-data text), the preferences and the usage view, in chromium against ui/dist.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { bildAblegen, demoSitzung } from "./werkzeug.mjs";

const demo = demoSitzung();

async function kiOeffnen() {
  const seite = await demo.browser.kontext.newPage();
  const fehler = [];
  seite.on("pageerror", (e) => fehler.push(String(e)));
  await seite.goto(`${demo.server.adresse}/__korbel/leer`);
  await seite.evaluate(() => localStorage.clear());
  await seite.goto(`${demo.server.adresse}/`);
  await seite.locator('[data-eintrag="einstellungen"]').click();
  await seite.locator('.einstellungen-liste [data-abschnitt="ki"]').click();
  await seite.getByRole("region", { name: "Eigenes Modell im Rechenzentrum" }).waitFor();
  return { seite, fehler };
}

describe("assistant settings", () => {
  it("shows the model card unset and refuses to set it up outside the shell", async () => {
    const { seite, fehler } = await kiOeffnen();
    const karte = seite.getByRole("region", { name: "Eigenes Modell im Rechenzentrum" });
    assert.ok(await karte.getByText("Noch nicht eingerichtet").isVisible());
    assert.equal(await karte.getByRole("button", { name: /Verbindung prüfen/ }).isDisabled(), true);
    // A blank endpoint field keeps the embedding button inactive.
    assert.equal(await karte.getByRole("button", { name: "Übernehmen" }).isDisabled(), true);
    await karte.locator("#ki-endpunkt").fill("https://llm.example/v1");
    await karte.locator("#ki-modell").fill("qwen3-32b");
    await karte.getByRole("button", { name: "Einrichten" }).click();
    const status = karte.getByRole("status");
    await status.waitFor();
    assert.match(await status.innerText(), /Hülle/);
    assert.equal(await karte.getByRole("button", { name: /Vergleich starten/ }).isDisabled(), true);
    await bildAblegen(seite, "einstellungen-assistent");
    assert.deepEqual(fehler, []);
    await seite.close();
  });

  it("keeps the pass-over list and shows an empty usage period", async () => {
    const { seite, fehler } = await kiOeffnen();
    const liste = seite.getByRole("region", { name: "Diese Absender übergeht der Assistent" });
    const merken = liste.getByRole("button", { name: "Liste merken" });
    assert.equal(await merken.isDisabled(), true);
    await liste.locator("textarea").fill("  \n \n");
    await merken.click();
    await liste.getByText("Die Liste ist leer.").waitFor();

    const verbrauch = seite.getByRole("region", { name: "Verbrauch" });
    await verbrauch.getByText("In diesem Zeitraum hat der Assistent nichts gerechnet.").waitFor();
    await verbrauch.getByRole("combobox", { name: "Zeitraum" }).selectOption("immer");
    await verbrauch.getByText("In diesem Zeitraum hat der Assistent nichts gerechnet.").waitFor();
    assert.deepEqual(fehler, []);
    await seite.close();
  });
});
