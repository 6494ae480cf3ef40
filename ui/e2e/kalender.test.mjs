// Live: the calendar of korbel --browser against the seeded fake Exchange server from the first connection on. While
// a mailbox connected a moment ago is fetched for the first time the calendar says it is loading; a new series shows
// every date as soon as it is saved and a deleted one takes every date with it, without a synchronisation between;
// the event editor asks before Escape throws typed text away, typing goes on in the field it was in after the
// question, a grey "Speichern" says what is missing, and moving the start moves the end. Run through
// src/testing/mit_sitzung.sh; exits 77 (skipped) without the harness.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { bis, modul } from "./pim-werkzeug.mjs";
import { bildAblegen, mitPostfach } from "./werkzeug.mjs";

const LANG = { timeout: 60_000 };
let umgebung;
let seite;

before(async () => {
  umgebung = await mitPostfach({ verbinden: false });
  seite = umgebung.seite;
  await seite.setViewportSize({ width: 1440, height: 900 });
});
after(async () => {
  await umgebung?.aufraeumen();
});

/** Screenshots of the page at both window sizes the screens are checked at. */
async function beideGroessen(name) {
  for (const [breite, hoehe] of [[1440, 900], [1100, 700]]) {
    await seite.setViewportSize({ width: breite, height: hoehe });
    await bildAblegen(seite, `${name}-${breite}`);
  }
  await seite.setViewportSize({ width: 1440, height: 900 });
}

/** The events of the local copy titled `titel`, as the calendar's own command answers them now. */
const termineNamens = async (titel) =>
  (await umgebung.aufrufen("termine", { vonMs: Date.now() - 60 * 86_400_000, bisMs: Date.now() + 120 * 86_400_000 })).filter((t) => t.titel === titel);

describe("calendar from the first connection on", () => {
  it("says it is loading while a mailbox connected a moment ago is fetched for the first time", async () => {
    // The page's first fetch of the new mailbox's contacts, calendar and tasks waits until the calendar was seen.
    let loslassen;
    const gehalten = new Promise((ok) => (loslassen = ok));
    const halten = async (route) => {
      if (route.request().postDataJSON()?.cmd === "sync_zubehoer") await gehalten;
      await route.continue();
    };
    await seite.route("**/__korbel/aufruf", halten);

    const { postfach } = umgebung;
    const dialog = seite.getByTestId("ersteinrichtung");
    await dialog.waitFor(LANG);
    await dialog.getByRole("radio", { name: "Exchange" }).click();
    await dialog.getByLabel("E-Mail-Adresse").fill(postfach.adresse);
    await dialog.getByLabel("Server").fill(postfach.ews);
    await dialog.getByLabel("Benutzer", { exact: true }).fill(postfach.benutzer);
    await dialog.getByLabel("Kennwort").fill(postfach.kennwort);
    await dialog.getByRole("button", { name: "Verbinden", exact: true }).click();
    await dialog.getByRole("heading", { name: "Postfach verbunden" }).waitFor(LANG);
    await dialog.getByRole("button", { name: "Fertig" }).click();

    await modul(seite, "kalender");
    // The loading notice stands for the first fill, not only for the calendar's own read of the store.
    const hinweis = seite.locator("[data-testid=kalender-laedt][data-erstabgleich]");
    await hinweis.waitFor(LANG);
    assert.equal(await hinweis.textContent(), "Termine werden geladen …");
    assert.equal(await seite.getByTestId("kalender-zahl").textContent(), "wird geladen …");
    assert.equal(await seite.getByTestId("kalender-leer").count(), 0, "an empty calendar is not claimed while it loads");
    await beideGroessen("kalender-erster-abgleich");

    loslassen();
    await seite.unrouteAll({ behavior: "wait" });
    await seite.locator(".kal-chip, .kal-balken", { hasText: "Wochenrunde" }).first().waitFor(LANG);
    await hinweis.waitFor({ state: "detached" });
    // The fill that ended makes the calendar read its store once more; the count follows that read.
    const zahl = seite.getByTestId("kalender-zahl");
    await bis(async () => /^\d+ Termine?$/.test(await zahl.textContent()), async () => `the count still reads „${await zahl.textContent()}“`);
  });

  it("shows every date of a new series as soon as it is saved, and none once the series is deleted", async () => {
    await modul(seite, "kalender");
    await seite.getByRole("tab", { name: "Monat" }).click();
    // Monday of the grid's second week: three weekly dates lie in the grid whatever the month.
    const zelle = seite.locator(".kal-zelle[data-tag]").nth(7);
    await zelle.click({ button: "right", position: { x: 40, y: 60 } });
    await seite.getByRole("menu").getByRole("button", { name: "Neuer Serientermin" }).click();
    const editor = seite.getByRole("dialog", { name: "Neuer Serientermin" });
    await editor.getByPlaceholder("Worum geht es?").fill("Reihe sofort");
    await editor.getByLabel("Ende der Reihe").selectOption("nach");
    await editor.getByLabel("Anzahl").fill("3");
    await editor.getByRole("button", { name: "Speichern" }).click();
    await editor.waitFor({ state: "detached", ...LANG });

    // No synchronisation in between: the local copy holds every date the moment the save is done.
    const daten = await termineNamens("Reihe sofort");
    assert.equal(daten.length, 3, JSON.stringify(daten));
    assert.ok(daten.every((t) => t.serie && t.serienMaster), JSON.stringify(daten));
    const chips = seite.locator(".kal-chip", { hasText: "Reihe sofort" });
    await bis(async () => (await chips.count()) === 3, async () => `the month shows ${await chips.count()} dates of the series`);
    await beideGroessen("kalender-reihe-gespeichert");

    await chips.nth(1).dblclick();
    await seite.getByRole("dialog", { name: "„Reihe sofort\" gehört zu einer Reihe" }).getByRole("button", { name: /Die ganze Reihe/ }).click();
    const reihe = seite.getByRole("dialog", { name: "Reihe bearbeiten" });
    await reihe.getByRole("button", { name: "Termin löschen" }).click();
    await seite.getByRole("alertdialog").getByRole("button", { name: "Löschen" }).click();
    await reihe.waitFor({ state: "detached", ...LANG });
    assert.deepEqual(await termineNamens("Reihe sofort"), [], "every date goes with the series");
    await bis(async () => (await chips.count()) === 0, async () => `the month still shows ${await chips.count()} dates of the deleted series`);
  });
});

describe("event editor", () => {
  it("asks before Escape throws a typed event away", async () => {
    await modul(seite, "kalender");
    await seite.getByRole("button", { name: "Neu", exact: true }).click();
    const editor = seite.getByRole("dialog", { name: "Neuer Termin" });
    await editor.getByPlaceholder("Worum geht es?").fill("Nicht verlieren");
    await seite.keyboard.press("Escape");
    const frage = seite.getByRole("alertdialog", { name: "Termin behalten?" });
    await frage.getByText("Der Termin ist noch nirgends gespeichert.").waitFor();
    await beideGroessen("termin-escape-frage");
    // Escape again, or "Weiter bearbeiten": back to the editor with the text.
    await seite.keyboard.press("Escape");
    await frage.waitFor({ state: "detached" });
    assert.equal(await editor.getByPlaceholder("Worum geht es?").inputValue(), "Nicht verlieren");
    await seite.keyboard.press("Escape");
    await frage.getByRole("button", { name: "Weiter bearbeiten" }).click();
    assert.equal(await editor.getByPlaceholder("Worum geht es?").inputValue(), "Nicht verlieren");
    await seite.keyboard.press("Escape");
    await frage.getByRole("button", { name: "Speichern" }).click();
    await editor.waitFor({ state: "detached", ...LANG });
    assert.equal((await termineNamens("Nicht verlieren")).length, 1);

    // Untouched, Escape closes at once.
    await seite.getByRole("button", { name: "Neu", exact: true }).click();
    await editor.waitFor();
    await seite.keyboard.press("Escape");
    await editor.waitFor({ state: "detached" });
    assert.equal(await frage.count(), 0);
  });

  it("after the question, typing goes on in the field the user was in", async () => {
    await modul(seite, "kalender");
    await seite.getByRole("button", { name: "Neu", exact: true }).click();
    const editor = seite.getByRole("dialog", { name: "Neuer Termin" });
    const frage = seite.getByRole("alertdialog", { name: "Termin behalten?" });
    const ort = editor.getByPlaceholder("Raum, Adresse, Link");
    await seite.keyboard.type("Fokusprobe");
    await ort.click();
    await seite.keyboard.type("Raum 1");
    // A second Escape, then "Weiter bearbeiten": each time the next keys land in the place field.
    await seite.keyboard.press("Escape");
    await frage.waitFor();
    await seite.keyboard.press("Escape");
    await frage.waitFor({ state: "detached" });
    await seite.keyboard.type(" Nord");
    await seite.keyboard.press("Escape");
    await frage.getByRole("button", { name: "Weiter bearbeiten" }).click();
    await frage.waitFor({ state: "detached" });
    await seite.keyboard.type(", 2. Stock");
    assert.equal(await ort.inputValue(), "Raum 1 Nord, 2. Stock");
    assert.equal(await editor.getByPlaceholder("Worum geht es?").inputValue(), "Fokusprobe");
    await editor.getByRole("button", { name: "Abbrechen" }).click();
    await editor.waitFor({ state: "detached" });
  });

  it("says why Speichern is grey while the title is missing", async () => {
    await modul(seite, "kalender");
    await seite.getByRole("button", { name: "Neu", exact: true }).click();
    const editor = seite.getByRole("dialog", { name: "Neuer Termin" });
    await editor.getByPlaceholder("Raum, Adresse, Link").fill("Raum 2");
    const speichern = editor.getByRole("button", { name: "Speichern" });
    assert.equal(await speichern.isDisabled(), true);
    assert.equal(await speichern.getAttribute("title"), "Bitte einen Titel eingeben.");
    await editor.getByText("Bitte einen Titel eingeben.", { exact: true }).waitFor();
    await beideGroessen("termin-ohne-titel");
    // The question's Speichern is grey for the same reason and says so.
    await seite.keyboard.press("Escape");
    const frage = seite.getByRole("alertdialog", { name: "Termin behalten?" });
    assert.equal(await frage.getByRole("button", { name: "Speichern" }).getAttribute("title"), "Bitte einen Titel eingeben.");
    await frage.getByRole("button", { name: "Weiter bearbeiten" }).click();
    await editor.getByPlaceholder("Worum geht es?").fill("Mit Titel");
    assert.equal(await speichern.isDisabled(), false);
    assert.equal(await speichern.getAttribute("title"), null);
    assert.equal(await editor.getByText("Bitte einen Titel eingeben.", { exact: true }).count(), 0);
    await editor.getByRole("button", { name: "Abbrechen" }).click();
    await editor.waitFor({ state: "detached" });
  });

  it("moves the end with the start, keeping the length", async () => {
    await modul(seite, "kalender");
    await seite.getByRole("button", { name: "Neu", exact: true }).click();
    const editor = seite.getByRole("dialog", { name: "Neuer Termin" });
    await editor.getByPlaceholder("Worum geht es?").fill("Zeitprobe");
    await editor.getByLabel("Beginn Uhrzeit").fill("09:00");
    await editor.getByLabel("Ende Uhrzeit").fill("10:30");
    const [j, m, t] = (await editor.getByLabel("Beginn Datum").inputValue()).split("-").map(Number);
    const tag = (n) => new Date(Date.UTC(j, m - 1, t + n)).toISOString().slice(0, 10);
    await editor.getByLabel("Beginn Datum").fill(tag(1));
    await editor.getByLabel("Beginn Uhrzeit").fill("14:00");
    assert.deepEqual([await editor.getByLabel("Ende Datum").inputValue(), await editor.getByLabel("Ende Uhrzeit").inputValue()], [tag(1), "15:30"]);
    const grund = editor.getByText("Der Termin endet vor seinem Beginn.", { exact: true });
    assert.equal(await grund.count(), 0);
    assert.equal(await editor.getByRole("button", { name: "Speichern" }).isDisabled(), false);
    await beideGroessen("termin-beginn-verschoben");
    await editor.getByRole("button", { name: "Abbrechen" }).click();
    await editor.waitFor({ state: "detached" });
  });
});
