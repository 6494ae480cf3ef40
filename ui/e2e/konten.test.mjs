// Live accounts screens: a fresh korbel --browser shows the first-run dialog, which connects the seeded fake
// Exchange mailbox (korbel_attrappen); the Konten settings add and remove the team mailbox shared with the user,
// list the account, switch to a second account and remove the first. Run through src/testing/mit_sitzung.sh;
// exits 77 (skipped) without it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { bildAblegen, bis, mitPostfach, tooltipPruefen, trotzAbgleich } from "./werkzeug.mjs";

let umgebung;
before(async () => {
  umgebung = await mitPostfach({ verbinden: false });
});
after(async () => {
  await umgebung?.aufraeumen();
});

const LANG = { timeout: 60_000 };

async function exchangeEintragen(dialog, postfach, adresse) {
  await dialog.getByLabel("E-Mail-Adresse").fill(adresse);
  await dialog.getByLabel("Server").fill(postfach.ews);
  await dialog.getByLabel("Benutzer", { exact: true }).fill(postfach.benutzer);
  await dialog.getByLabel("Kennwort").fill(postfach.kennwort);
}

/** Waits until a connect dialog closes; a shown error fails the test with its text. */
async function verbundenOderFehler(dialog) {
  const fehler = dialog.getByRole("alert");
  await Promise.race([dialog.waitFor({ state: "detached", ...LANG }), fehler.waitFor(LANG)]);
  if (await fehler.isVisible().catch(() => false)) assert.fail(await fehler.textContent());
}

describe("accounts screens against a fake Exchange server", () => {
  it("connects the mailbox from the first-run dialog and the inbox arrives", async () => {
    const { seite, postfach, aufrufen } = umgebung;
    const dialog = seite.getByTestId("ersteinrichtung");
    await dialog.waitFor(LANG);
    await dialog.getByText("Keine AD-Domäne erkannt. Bitte die Kontodaten eintragen.").waitFor();
    const verbinden = dialog.getByRole("button", { name: "Verbinden", exact: true });
    // Microsoft 365 without an address, and here without an application id: nothing to press, and the dialog says
    // what is missing before anyone presses.
    assert.equal(await verbinden.isDisabled(), true);
    await dialog.getByTestId("anwendungs-id-fehlt").getByText("Bitte deine IT", { exact: false }).waitFor();
    await dialog.getByRole("radio", { name: "Exchange" }).click();
    assert.equal(await verbinden.isDisabled(), true);
    assert.equal(await dialog.getByText("Windows", { exact: false }).filter({ hasText: "speicher" }).count(), 0);

    // A wrong password: the refusal in user words, the server's own text behind "Details".
    await exchangeEintragen(dialog, postfach, postfach.adresse);
    await dialog.getByLabel("Kennwort").fill("falsch");
    await verbinden.click();
    const fehler = dialog.getByRole("alert");
    await fehler.getByText("Die Anmeldung wurde abgelehnt. Bitte Benutzer und Kennwort prüfen.").waitFor(LANG);
    await fehler.getByRole("button", { name: "Details" }).click();
    await fehler.locator("pre").waitFor();
    await bildAblegen(seite, "konten-ersteinrichtung-fehler");
    // The error belongs to the kind it was made with.
    await dialog.getByRole("radio", { name: "Microsoft 365" }).click();
    await dialog.getByRole("radio", { name: "Exchange" }).click();
    assert.equal(await fehler.count(), 0);

    await exchangeEintragen(dialog, postfach, postfach.adresse);
    await bildAblegen(seite, "konten-ersteinrichtung");
    await verbinden.click();
    await dialog.getByRole("heading", { name: "Postfach verbunden" }).waitFor(LANG);
    assert.equal(await dialog.getByTestId("verbunden-adresse").textContent(), postfach.adresse);
    await bildAblegen(seite, "konten-verbunden");
    await dialog.getByRole("button", { name: "Fertig" }).click();

    // The synchronisation the dialog started fills the store; the status bar shows the count.
    const imPosteingang = (await postfach.nachrichten("inbox")).length;
    await seite.getByTestId("statusleiste").click();
    const bestand = seite.getByTestId("status-panel").locator("dd").nth(1);
    await seite.waitForFunction(
      (n) => {
        const dd = document.querySelectorAll('[data-testid="status-panel"] dd')[1];
        return Number((dd?.textContent ?? "").replace(/\D/g, "")) >= n;
      },
      imPosteingang,
      LANG,
    );
    assert.match(await bestand.textContent(), /^[\d.]+ Nachrichten$/);
    const status = await aufrufen("status");
    assert.equal(status.account, postfach.adresse);
    await seite.getByTestId("statusleiste").click();
  });

  it("adds the team mailbox as a shared mailbox through the Konten settings and removes it again", async () => {
    const { seite, postfach, aufrufen } = umgebung;
    await seite.locator('[data-eintrag="einstellungen"]').click();
    await seite.getByTestId("hauptkonto").waitFor(LANG);
    const eintrag = seite.getByTestId("geteilte-konten").locator(`[data-konto="${postfach.geteilt}"]`);
    assert.equal(await eintrag.count(), 0);

    // Taking it over needs the core for a moment; a synchronisation running then is answered with the busy text.
    await trotzAbgleich(
      seite,
      async () => {
        if (await eintrag.count()) return;
        await seite.getByLabel("Adresse des freigegebenen Postfachs").fill(postfach.geteilt);
        await seite.getByRole("button", { name: "Hinzufügen", exact: true }).click();
      },
      () => eintrag.waitFor(LANG),
    );
    // Remembered as a shared mailbox of the user; the synchronisation after the take-over brings its mails.
    const imTeam = (await postfach.nachrichten("inbox", postfach.geteilt)).length;
    await bis(
      async () =>
        (await aufrufen("konten")).some((k) => k.adresse === postfach.geteilt && k.protokoll === "ews-geteilt" && k.nachrichten >= imTeam),
      `${postfach.geteilt} mit ${imTeam} Nachrichten`,
    );
    // The removal's explanation stays whole inside the window, beside the right edge of the page.
    assert.equal(
      await tooltipPruefen(seite, eintrag.getByRole("button", { name: "Entfernen" })),
      "Entfernt das Postfach samt lokaler Kopie. Die Freigabe im Exchange bleibt.",
    );
    await bildAblegen(seite, "konten-geteilt");
    await seite.mouse.move(0, 0);

    const frage = seite.getByRole("dialog", { name: `„${postfach.geteilt}“ entfernen?` });
    await trotzAbgleich(
      seite,
      async () => {
        await eintrag.getByRole("button", { name: "Entfernen" }).click();
        await frage.getByRole("button", { name: "Entfernen" }).click();
      },
      () => eintrag.waitFor({ state: "detached", ...LANG }),
    );
    assert.deepEqual(
      (await aufrufen("konten")).map((k) => k.adresse),
      [postfach.adresse],
    );
  });

  it("lists the mailbox in the Konten settings, switches to another account and removes the first", async () => {
    const { seite, postfach, aufrufen } = umgebung;
    await seite.locator('[data-eintrag="einstellungen"]').click();
    const karte = seite.getByTestId("hauptkonto");
    await karte.waitFor(LANG);
    assert.equal(await seite.getByTestId("hauptkonto-adresse").textContent(), postfach.adresse);
    await karte.getByText("Exchange · EWS").waitFor();
    assert.match((await karte.locator('[data-bestand="Nachrichten"]').textContent()) ?? "", /^Nachrichten[\d.]+von[\d.]+geholt$/);
    await seite.getByRole("heading", { name: "Freigegebene Postfächer" }).waitFor();
    await bildAblegen(seite, "konten-einstellungen");

    // A second account becomes the main account; the first moves to the further accounts. The fake serves one
    // mailbox and matches addresses regardless of case, while the system keeps accounts apart by their exact
    // address: the same mailbox written in capitals is a second account here.
    const zweite = postfach.adresse.toUpperCase();
    await seite.getByRole("button", { name: "Neues Konto hinzufügen" }).click();
    const hinzu = seite.getByTestId("konto-hinzufuegen");
    await hinzu.getByText("Keine Windows-Domäne erkannt. Exchange-Daten bitte selbst eintragen.").waitFor();
    await exchangeEintragen(hinzu, postfach, zweite);
    await hinzu.getByRole("button", { name: "Exchange-Postfach verbinden" }).click();
    await verbundenOderFehler(hinzu);
    await seite.waitForFunction((a) => document.querySelector('[data-testid="hauptkonto-adresse"]')?.textContent === a, zweite, LANG);
    const weitere = seite.getByTestId("weitere-konten").locator(`[data-konto="${postfach.adresse}"]`);
    await weitere.waitFor(LANG);
    assert.equal(await aufrufen("konto_aktuell"), zweite);
    await bildAblegen(seite, "konten-gewechselt");

    // Removing the further account asks first and leaves the main account connected.
    const frage = seite.getByRole("dialog", { name: `„${postfach.adresse}“ entfernen?` });
    await trotzAbgleich(
      seite,
      async () => {
        await weitere.getByRole("button", { name: "Entfernen" }).click();
        await frage.waitFor();
        await bildAblegen(seite, "konten-entfernen");
        await frage.getByRole("button", { name: "Entfernen" }).click();
      },
      () => weitere.waitFor({ state: "detached", ...LANG }),
    );
    const konten = await aufrufen("konten");
    assert.deepEqual(
      konten.map((k) => [k.adresse, k.verbunden]),
      [[zweite, true]],
    );
    assert.equal(await seite.getByTestId("hauptkonto-adresse").textContent(), zweite);
  });

  it("disconnects everything and shows the empty state", async () => {
    const { seite, aufrufen } = umgebung;
    // The loss question comes only for notes or tasks the server does not keep, or entries it has not taken yet.
    const lokal = (await aufrufen("trennen_verlust")).some(
      (v) => (v.notizen > 0 && !v.notizenBeimAnbieter) || (v.aufgaben > 0 && !v.aufgabenBeimAnbieter) || v.ungespeichert > 0,
    );
    const leer = seite.getByText("Noch kein Postfach verbunden.", { exact: false });
    await trotzAbgleich(
      seite,
      async () => {
        await seite.getByTestId("hauptkonto").getByRole("button", { name: "Trennen" }).click();
        if (lokal) {
          const verlust = seite.getByRole("dialog", { name: "Trennen nimmt Notizen und Aufgaben mit" });
          await verlust.waitFor(LANG);
          await bildAblegen(seite, "konten-verlust");
          await verlust.getByRole("button", { name: "Trotzdem trennen" }).click();
        }
      },
      () => leer.waitFor(LANG),
    );
    assert.deepEqual(await aufrufen("konten"), []);
    assert.equal(await aufrufen("konto_aktuell"), null);
    await bildAblegen(seite, "konten-getrennt");
  });
});
