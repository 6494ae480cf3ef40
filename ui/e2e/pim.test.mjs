// Live: the calendar, contacts, tasks and notes screens of korbel --browser connected to the seeded fake Exchange
// server. Creates, changes and deletes an event (with the series question), a contact, a task and a note through
// the screens and checks each step through the commands. Run through src/testing/mit_sitzung.sh; exits 77
// (skipped) without the harness or while the program does not carry these commands yet.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { bis, modul as modulOeffnen, pimSitzung, termineUmHeute as termineUm } from "./pim-werkzeug.mjs";
import { bildAblegen } from "./werkzeug.mjs";

let umgebung;
let seite;

pimSitzung((u) => {
  umgebung = u;
  seite = u.seite;
});

const modul = (name) => modulOeffnen(seite, name);
const termineUmHeute = () => termineUm(umgebung);

describe("calendar live", () => {
  it("creates, changes and deletes an event in the day view", async () => {
    await modul("kalender");
    await seite.getByRole("tab", { name: "Tag" }).click();
    await seite.getByRole("button", { name: "Neu", exact: true }).click();
    let editor = seite.getByRole("dialog", { name: "Neuer Termin" });
    await editor.getByPlaceholder("Worum geht es?").fill("Live Planung");
    await editor.getByPlaceholder("Raum, Adresse, Link").fill("Raum 4");
    await editor.getByRole("button", { name: "Speichern" }).click();
    await editor.waitFor({ state: "detached" });
    const angelegt = await bis(async () => (await termineUmHeute()).find((t) => t.titel === "Live Planung"), "the new event never arrived");
    assert.equal(angelegt.ort, "Raum 4");

    await seite.locator(".kal-tag-zeile", { hasText: "Live Planung" }).getByRole("button", { name: "Termin bearbeiten" }).click();
    editor = seite.getByRole("dialog", { name: "Termin bearbeiten" });
    const titel = editor.getByPlaceholder("Worum geht es?");
    assert.equal(await titel.inputValue(), "Live Planung");
    await titel.fill("Live Planung, verschoben");
    await editor.getByRole("button", { name: "Speichern" }).click();
    await editor.waitFor({ state: "detached" });
    await bis(async () => (await termineUmHeute()).some((t) => t.titel === "Live Planung, verschoben"), "the change never arrived");
    await bildAblegen(seite, "pim-live-kalender");

    await seite.locator(".kal-tag-zeile", { hasText: "Live Planung, verschoben" }).getByRole("button", { name: "Termin bearbeiten" }).click();
    editor = seite.getByRole("dialog", { name: "Termin bearbeiten" });
    await editor.getByRole("button", { name: "Termin löschen" }).click();
    await seite.getByRole("alertdialog").getByRole("button", { name: "Löschen" }).click();
    await editor.waitFor({ state: "detached" });
    await bis(async () => !(await termineUmHeute()).some((t) => t.titel.startsWith("Live Planung")), "the event was not deleted");
  });

  it("says why „Speichern“ stays grey when the end is moved before the start", async () => {
    await modul("kalender");
    await seite.getByRole("tab", { name: "Tag" }).click();
    await seite.getByRole("button", { name: "Neu", exact: true }).click();
    const editor = seite.getByRole("dialog", { name: "Neuer Termin" });
    await editor.getByPlaceholder("Worum geht es?").fill("Live Zeitprobe");
    const speichern = editor.getByRole("button", { name: "Speichern" });
    const grund = editor.getByText("Der Termin endet vor seinem Beginn.", { exact: true });
    assert.equal(await grund.count(), 0);
    const ende = await editor.getByLabel("Ende Datum").inputValue();
    const [j, m, t] = ende.split("-").map(Number);
    const davor = new Date(Date.UTC(j, m - 1, t - 1)).toISOString().slice(0, 10);
    await editor.getByLabel("Ende Datum").fill(davor);
    await grund.waitFor();
    assert.equal(await speichern.isDisabled(), true);
    for (const [breite, hoehe] of [[1440, 900], [1100, 700]]) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      // The editor stays within the smaller window: its buttons at the foot can still be reached.
      await bis(async () => {
        const box = await editor.getByRole("button", { name: "Abbrechen" }).boundingBox();
        return box && box.y + box.height <= hoehe;
      }, `the editor's foot lies below a window of ${breite}×${hoehe}`);
      await bildAblegen(seite, `pim-live-termin-endet-vor-beginn-${breite}`);
    }
    await seite.setViewportSize({ width: 1440, height: 900 });
    await editor.getByLabel("Ende Datum").fill(ende);
    await grund.waitFor({ state: "detached" });
    assert.equal(await speichern.isDisabled(), false);
    await editor.getByRole("button", { name: "Abbrechen" }).click();
    await editor.waitFor({ state: "detached" });
  });

  it("asks before it opens an occurrence of a new series", async () => {
    await modul("kalender");
    await seite.getByRole("tab", { name: "Tag" }).click();
    await seite.getByRole("button", { name: "Neu", exact: true }).click();
    const editor = seite.getByRole("dialog", { name: "Neuer Termin" });
    await editor.getByPlaceholder("Worum geht es?").fill("Live Reihe");
    await editor.getByRole("radio", { name: "Täglich" }).click();
    await editor.getByLabel("Ende der Reihe").selectOption("nach");
    await editor.getByLabel("Anzahl").fill("3");
    await editor.getByRole("button", { name: "Speichern" }).click();
    await editor.waitFor({ state: "detached" });
    // The local copy learns the occurrences from the next synchronisation of the calendar.
    await umgebung.aufrufen("sync_zubehoer", {});
    await bis(
      async () => (await termineUmHeute()).some((t) => t.titel === "Live Reihe" && t.serie && t.serienMaster),
      async () => `no occurrence of the series arrived: ${JSON.stringify((await termineUmHeute()).filter((t) => t.titel === "Live Reihe"))}`,
    );
    await seite.reload();
    await modul("kalender");
    await seite.getByRole("tab", { name: "Tag" }).click();
    await seite.getByRole("button", { name: "Weiter" }).click();
    await seite.locator(".kal-tag-zeile", { hasText: "Live Reihe" }).getByRole("button", { name: "Termin bearbeiten" }).click();
    const frage = seite.getByRole("dialog", { name: "„Live Reihe\" gehört zu einer Reihe" });
    await frage.getByRole("button", { name: /Die ganze Reihe/ }).click();
    const reihe = seite.getByRole("dialog", { name: "Reihe bearbeiten" });
    assert.match(await reihe.getByTestId("regeltext").textContent(), /^FREQ=DAILY;COUNT=3/);
    await reihe.getByRole("button", { name: "Termin löschen" }).click();
    await seite.getByRole("alertdialog").getByRole("button", { name: "Löschen" }).click();
    await reihe.waitFor({ state: "detached" });
    await bis(async () => !(await termineUmHeute()).some((t) => t.titel === "Live Reihe"), "the series was not deleted");
  });
});

describe("contacts live", () => {
  it("creates, changes and deletes a contact", async () => {
    await modul("kontakte");
    await seite.getByRole("button", { name: "Neuer Kontakt" }).click();
    let editor = seite.getByRole("dialog", { name: "Neuer Kontakt" });
    await editor.getByPlaceholder("Vor- und Nachname").fill("Live Kontakt");
    await editor.getByLabel("E-Mail").first().fill("live.kontakt@beispiel.example");
    await editor.getByRole("button", { name: "Speichern" }).click();
    await editor.waitFor({ state: "detached" });
    await bis(async () => (await umgebung.aufrufen("kontakte", {})).some((k) => k.name === "Live Kontakt"), "the contact never arrived");
    await seite.locator("[data-kontakt]", { hasText: "Live Kontakt" }).click();
    await seite.getByRole("button", { name: "Bearbeiten" }).click();
    editor = seite.getByRole("dialog", { name: "Kontakt bearbeiten" });
    await editor.getByPlaceholder("Firma oder Organisation").fill("Live GmbH");
    await editor.getByRole("button", { name: "Speichern" }).click();
    await editor.waitFor({ state: "detached" });
    await bis(async () => (await umgebung.aufrufen("kontakte", {})).some((k) => k.name === "Live Kontakt" && k.firma === "Live GmbH"), "the change never arrived");
    await bildAblegen(seite, "pim-live-kontakte");
    await seite.getByRole("button", { name: "Bearbeiten" }).click();
    editor = seite.getByRole("dialog", { name: "Kontakt bearbeiten" });
    await editor.getByRole("button", { name: "Kontakt löschen" }).click();
    await seite.getByRole("alertdialog").getByRole("button", { name: "Löschen" }).click();
    await editor.waitFor({ state: "detached" });
    await bis(async () => !(await umgebung.aufrufen("kontakte", {})).some((k) => k.name === "Live Kontakt"), "the contact was not deleted");
  });
});

describe("tasks live", () => {
  it("creates, ticks and deletes a task", async () => {
    await modul("aufgaben");
    const feld = seite.getByLabel("Neue Aufgabe");
    await feld.fill("Live Aufgabe");
    await feld.press("Enter");
    await bis(async () => (await umgebung.aufrufen("aufgaben", { nurOffene: false })).some((a) => a.titel === "Live Aufgabe"), "the task never arrived");
    const zeile = seite.locator(".auf-zeile", { hasText: "Live Aufgabe" });
    await zeile.getByRole("button", { name: "Abhaken" }).click();
    await bis(async () => (await umgebung.aufrufen("aufgaben", { nurOffene: false })).some((a) => a.titel === "Live Aufgabe" && a.erledigt), "the task was not ticked");
    await bildAblegen(seite, "pim-live-aufgaben");
    await seite.getByRole("button", { name: /Erledigt/ }).first().click();
    await seite.locator(".auf-zeile", { hasText: "Live Aufgabe" }).click({ button: "right" });
    await seite.getByRole("menu").getByRole("button", { name: "Löschen" }).click();
    await seite.getByRole("alertdialog").getByRole("button", { name: "Löschen" }).click();
    await seite.getByText("„Live Aufgabe\" gelöscht.").waitFor();
    assert.ok(!(await umgebung.aufrufen("aufgaben", { nurOffene: false })).some((a) => a.titel === "Live Aufgabe"));
  });
});

describe("notes live", () => {
  it("types a new note as in any editor: Enter or Tab in the title goes on in the text", async () => {
    await modul("notizen");
    for (const taste of ["Enter", "Tab"]) {
      const titel = `Angebot Halle Süd (${taste})`;
      await seite.getByRole("button", { name: "Neue Notiz" }).click();
      await seite.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Titel" && document.activeElement.value === "");
      await seite.keyboard.type(titel);
      await seite.keyboard.press(taste);
      // Typed on at once; a blank goes into the text, it does not switch bold on.
      await seite.keyboard.type("Preis prüfen: 12.400 €");
      const gespeichert = await bis(
        async () => (await umgebung.aufrufen("notizen", {})).find((n) => n.titel === titel && n.text.trim() !== ""),
        `the note typed with ${taste} never arrived with its text`,
      );
      assert.equal(gespeichert.text.trim(), "Preis prüfen: 12.400 €");
      assert.equal((await umgebung.aufrufen("notizen", {})).filter((n) => n.titel === titel).length, 1, "one note, saved twice");
      assert.doesNotMatch(gespeichert.html, /<(b|strong)\b/);
      assert.equal(await seite.getByLabel("Titel", { exact: true }).inputValue(), titel);
    }
    await bildAblegen(seite, "pim-live-notiz-getippt");
    for (const taste of ["Enter", "Tab"]) {
      await seite.locator("[data-notiz]", { hasText: `Angebot Halle Süd (${taste})` }).click();
      await seite.getByRole("button", { name: "Notiz löschen" }).click();
      await seite.getByRole("alertdialog").getByRole("button", { name: "Löschen" }).click();
    }
    await bis(async () => !(await umgebung.aufrufen("notizen", {})).some((n) => n.titel.startsWith("Angebot Halle Süd")), "the notes were not deleted");
  });

  it("writes, changes and deletes a note", async () => {
    await modul("notizen");
    await seite.getByRole("button", { name: "Neue Notiz" }).click();
    const titel = seite.getByLabel("Titel", { exact: true });
    await titel.fill("Live Notiz");
    const text = seite.getByRole("textbox", { name: "Text" });
    await text.click();
    await seite.keyboard.type("Erste Zeile");
    await titel.click();
    await bis(async () => (await umgebung.aufrufen("notizen", {})).some((n) => n.titel === "Live Notiz"), "the note never arrived");
    await text.click();
    await seite.keyboard.press("End");
    await seite.keyboard.type(", ergänzt");
    await seite.keyboard.press("Control+s");
    await bis(async () => (await umgebung.aufrufen("notizen", {})).some((n) => n.titel === "Live Notiz" && n.text.includes("ergänzt")), "the change never arrived");
    const anzahl = (await umgebung.aufrufen("notizen", {})).filter((n) => n.titel === "Live Notiz").length;
    assert.equal(anzahl, 1, "saving twice made no second note");
    await bildAblegen(seite, "pim-live-notizen");
    await seite.getByRole("button", { name: "Notiz löschen" }).click();
    await seite.getByRole("alertdialog").getByRole("button", { name: "Löschen" }).click();
    await bis(async () => !(await umgebung.aufrufen("notizen", {})).some((n) => n.titel === "Live Notiz"), "the note was not deleted");
  });
});
