// Live: the first-run dialog of a fresh installation connects the seeded Exchange mailbox (korbel_attrappen)
// inside a throw-away keychain session. Run through src/testing/mit_sitzung.sh; exits 77 (skipped) without it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { bildAblegen, mitPostfach } from "./werkzeug.mjs";

let umgebung;
before(async () => {
  umgebung = await mitPostfach({ verbinden: false });
});
after(async () => {
  await umgebung?.aufraeumen();
});

describe("first-run connection dialog", () => {
  it("opens by itself on a fresh installation and connects Exchange", async () => {
    const { seite, postfach, aufrufen } = umgebung;
    const dialog = seite.getByRole("dialog", { name: "Konto verbinden" });
    await dialog.waitFor();
    await dialog.getByTestId("identitaet").getByText("Keine AD-Domäne erkannt. Bitte die Kontodaten eintragen.").waitFor();
    await dialog.getByRole("radio", { name: "Exchange" }).click();
    const verbinden = dialog.getByTestId("verbinden");
    assert.equal(await verbinden.isDisabled(), true);
    await dialog.getByTestId("adresse").fill(` ${postfach.adresse} `);
    await dialog.getByTestId("server").fill(postfach.ews);
    await dialog.getByTestId("benutzer").fill(postfach.benutzer);
    await dialog.getByTestId("kennwort").fill("falsch");
    await verbinden.click();
    await dialog.getByRole("alert").getByText(/hat die Probe nicht bestanden/).waitFor();
    assert.equal(await aufrufen("konto_aktuell"), null);

    await dialog.getByTestId("kennwort").fill(postfach.kennwort);
    await verbinden.click();
    const fertig = seite.getByRole("dialog", { name: "Postfach verbunden" });
    await fertig.getByTestId("verbunden").getByText(postfach.adresse).waitFor({ timeout: 60_000 });
    await bildAblegen(seite, "konten-verbunden");
    await fertig.getByRole("button", { name: "Fertig" }).click();
    assert.equal(await aufrufen("konto_aktuell"), postfach.adresse);
    // The dialog started the first synchronisation: the store fills up.
    const imPosteingang = (await postfach.nachrichten("inbox")).length;
    await seite.waitForFunction(
      async (n) => {
        const r = await fetch("/__korbel/aufruf", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ cmd: "status", args: {} }) });
        const a = await r.json();
        return a.ok && a.ok.messageCount >= n;
      },
      imPosteingang,
      { timeout: 60_000, polling: 500 },
    );
    const konten = await aufrufen("konten");
    assert.deepEqual(
      konten.map((k) => [k.adresse, k.verbunden, k.protokoll]),
      [[postfach.adresse, true, "ews"]],
    );
  });

  it("lists the mailbox in the accounts section, disconnects and connects it again", async () => {
    const { seite, postfach, aufrufen } = umgebung;
    await seite.locator('nav.leiste [data-eintrag="einstellungen"]').click();
    const abschnitt = seite.getByTestId("konten-abschnitt");
    const karte = abschnitt.getByTestId("hauptkonto");
    await karte.getByText(postfach.adresse).waitFor();
    await karte.getByText("Exchange · EWS").waitFor();
    await bildAblegen(seite, "konten-abschnitt");

    // Notes and tasks are kept by Exchange: no loss dialog, the card gives way at once.
    await karte.getByRole("button", { name: "Trennen" }).click();
    await abschnitt.getByTestId("kein-konto").waitFor();
    assert.equal(await aufrufen("konto_aktuell"), null);
    assert.deepEqual(await aufrufen("konten"), []);

    await abschnitt.getByTestId("neues-konto").click();
    const dialog = seite.getByRole("dialog", { name: "Neues Konto hinzufügen" });
    await dialog.getByTestId("adresse").fill(postfach.adresse);
    await dialog.getByTestId("server").fill(postfach.ews);
    await dialog.getByTestId("benutzer").fill(postfach.benutzer);
    await dialog.getByTestId("kennwort").fill(postfach.kennwort);
    await dialog.getByTestId("neu-verbinden").click();
    await karte.getByText(postfach.adresse).waitFor({ timeout: 60_000 });
    assert.equal(await aufrufen("konto_aktuell"), postfach.adresse);
  });
});
