// The accounts settings in demo mode: the build output on a plain static server, opened in chromium. Demo mode
// shows its sample mailbox and refuses every connect and removal with the shell-only text.
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { bildAblegen, demoSitzung, tooltipPruefen } from "./werkzeug.mjs";

const NUR_IN_DER_HUELLE = "Ein Postfach lässt sich nur in der Vexo Pavon-Hülle verbinden, nicht im Browser.";
const demo = demoSitzung();
let seite;
const fehler = [];

describe("accounts settings in demo mode", () => {
  before(async () => {
    seite = await demo.browser.kontext.newPage();
    seite.on("pageerror", (e) => fehler.push(String(e)));
    await seite.goto(`${demo.server.adresse}/`);
    await seite.locator('[data-eintrag="einstellungen"]').click();
    await seite.getByTestId("hauptkonto").waitFor();
  });

  it("opens on Konten with the sample mailbox, its counts and retention", async () => {
    assert.equal(await seite.getByTestId("hauptkonto-adresse").textContent(), "du@attrappe.example");
    const karte = seite.getByTestId("hauptkonto");
    await karte.getByText("Exchange · EWS").waitFor();
    assert.deepEqual(await karte.locator('[data-bestand="Ordner"] td').allTextContents(), ["9", "von", "9", "geholt"]);
    assert.equal(await karte.locator('[data-bestand="Kontakte"]').textContent(), "Kontaktenicht angebunden");
    assert.equal(await karte.getByLabel("Aufbewahren").inputValue(), "0");
    // The sample main account is neither Microsoft 365 nor Exchange: no shared mailboxes block.
    assert.equal(await seite.getByRole("heading", { name: "Freigegebene Postfächer" }).count(), 0);
    await bildAblegen(seite, "konten-attrappen");
  });

  it("refuses to disconnect outside the shell and keeps the card", async () => {
    await seite.getByTestId("hauptkonto").getByRole("button", { name: "Trennen" }).click();
    await seite.getByRole("alert").filter({ hasText: NUR_IN_DER_HUELLE }).waitFor();
    assert.equal(await seite.getByTestId("hauptkonto").count(), 1);
  });

  it("walks the add dialog: kinds, field checks, hints and the refusal", async () => {
    await seite.getByRole("button", { name: "Neues Konto hinzufügen" }).click();
    const dialog = seite.getByTestId("konto-hinzufuegen");
    await dialog.getByText("Keine Windows-Domäne erkannt. Exchange-Daten bitte selbst eintragen.").waitFor();
    assert.equal(await dialog.getByRole("radio", { name: "Exchange" }).getAttribute("aria-checked"), "true");
    const imap = dialog.getByRole("radio", { name: /IMAP \/ SMTP/ });
    assert.equal(await imap.isDisabled(), true);
    // The long explanation stays whole inside its box and the window, also in a narrow window.
    const IMAP_TIP = "Gibt es noch nicht — Vexo Pavon spricht Exchange und Microsoft 365.";
    assert.equal(await tooltipPruefen(seite, imap), IMAP_TIP);
    await seite.mouse.move(0, 0);
    await seite.setViewportSize({ width: 640, height: 800 });
    assert.equal(await tooltipPruefen(seite, imap), IMAP_TIP);
    await bildAblegen(seite, "konten-attrappen-tooltip");
    await seite.mouse.move(0, 0);
    await seite.setViewportSize({ width: 1440, height: 900 });
    assert.equal(await dialog.getByLabel("Benutzer", { exact: true }).getAttribute("placeholder"), "Benutzername (leer = E-Mail-Adresse)");
    const verbinden = dialog.getByRole("button", { name: "Exchange-Postfach verbinden" });
    assert.equal(await verbinden.isDisabled(), true);
    await dialog.getByLabel("E-Mail-Adresse").fill("neu@firma.example");
    await dialog.getByLabel("Server").fill("mail.firma.example");
    assert.equal(await verbinden.isDisabled(), true);
    await dialog.getByLabel("Kennwort").fill("geheim");
    await verbinden.click();
    await dialog.getByRole("alert").filter({ hasText: NUR_IN_DER_HUELLE }).waitFor();
    await bildAblegen(seite, "konten-attrappen-hinzufuegen");

    await dialog.getByRole("radio", { name: "Microsoft 365" }).click();
    await dialog.getByRole("button", { name: "Anderes Konto" }).click();
    const erst = seite.getByTestId("ersteinrichtung");
    await erst.getByText("Keine AD-Domäne erkannt. Bitte die Kontodaten eintragen.").waitFor();
    await erst.getByText("Die Anmeldung läuft im Systembrowser. Ein Kennwort nimmt Vexo Pavon dabei nie entgegen.").waitFor();
    await bildAblegen(seite, "konten-attrappen-ersteinrichtung");
    await seite.keyboard.press("Escape");
    await erst.waitFor({ state: "detached" });
    assert.deepEqual(fehler, []);
  });
});
