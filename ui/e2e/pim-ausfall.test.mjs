// Live: an event, a contact and task changes the user makes while the mailbox's server is away are not lost.
// korbel --browser is connected to the seeded fake Exchange server through a loopback relay that the test takes away
// and brings back. Each editor keeps what was typed when its save fails, and the task list shows a task created,
// renamed or ticked off as the user left it, marked as not yet at the server; so does the out-of-office setting;
// leaving the screen and a restart of the program do not drop it; and once the server answers, the core saves it:
// each reaches the server exactly once. Run
// through src/testing/mit_sitzung.sh; exits 77 (skipped) without the harness.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { bis, modul } from "./pim-werkzeug.mjs";
import { relaisSitzung } from "./relais.mjs";
import { bildAblegen, rundgang } from "./werkzeug.mjs";

let umgebung;
let seite;
let relais;

relaisSitzung((u, r) => {
  umgebung = u;
  relais = r;
  seite = u.seite;
});

/** The editors: how a new entry is begun and typed, its kept dialog, and where the server holds it. */
const arten = [
  {
    name: "event",
    modul: "kalender",
    titel: "Ausfalltermin",
    ordner: "calendar",
    was: "Der Termin",
    beginnen: async () => {
      await seite.getByRole("tab", { name: "Tag" }).click();
      await seite.getByRole("button", { name: "Neu", exact: true }).click();
      const editor = seite.getByRole("dialog", { name: "Neuer Termin" });
      await editor.getByPlaceholder("Worum geht es?").fill("Ausfalltermin");
      await editor.getByPlaceholder("Raum, Adresse, Link").fill("Raum 7");
      return editor;
    },
    feld: (editor) => editor.getByPlaceholder("Worum geht es?"),
    imKern: async () => (await umgebung.aufrufen("termine", { vonMs: Date.now() - 40 * 86_400_000, bisMs: Date.now() + 40 * 86_400_000 })).filter((t) => t.titel === "Ausfalltermin"),
  },
  {
    name: "contact",
    modul: "kontakte",
    titel: "Ausfall Kontakt",
    ordner: "contacts",
    was: "Der Kontakt",
    beginnen: async () => {
      await seite.getByRole("button", { name: "Neuer Kontakt" }).click();
      const editor = seite.getByRole("dialog", { name: "Neuer Kontakt" });
      await editor.getByPlaceholder("Vor- und Nachname").fill("Ausfall Kontakt");
      await editor.getByLabel("E-Mail").first().fill("ausfall.kontakt@beispiel.example");
      return editor;
    },
    feld: (editor) => editor.getByPlaceholder("Vor- und Nachname"),
    imKern: async () => (await umgebung.aufrufen("kontakte", {})).filter((k) => k.name === "Ausfall Kontakt"),
  },
];

/** Whether the element lies wholly inside the window and inside every scrolling box around it. */
const ganzZuSehen = (ort) =>
  ort.evaluate((el) => {
    const r = el.getBoundingClientRect();
    for (let box = el.parentElement; box; box = box.parentElement) {
      const b = box.getBoundingClientRect();
      if (box.scrollHeight > box.clientHeight && (r.top < b.top - 1 || r.bottom > b.bottom + 1)) return false;
    }
    return r.top >= -1 && r.bottom <= window.innerHeight + 1;
  });

/** The open editor of the kind, whatever its title. */
const offenerEditor = () => seite.getByRole("dialog", { name: /^(Neuer Termin|Termin bearbeiten|Neuer Kontakt|Kontakt bearbeiten)$/ });

async function mailZeigen() {
  await seite.locator('nav.leiste [data-eintrag="mail"]').click();
  await seite.locator(".ordner-baum").waitFor();
}

/** The kind's editor shows its entry again with the message that the server is away, in the user's words. */
async function wiederDa(art) {
  await modul(seite, art.modul);
  const editor = offenerEditor();
  await bis(async () => (await art.feld(editor).inputValue().catch(() => "")) === art.titel, `the ${art.name} „${art.titel}“ is not in its editor again`);
  const meldung = await editor.getByRole("alert").textContent();
  assert.equal(meldung, `${art.was} liess sich nicht speichern. Der Server ist gerade nicht erreichbar. ${art.was} bleibt auf diesem Rechner und wird gespeichert, sobald der Server wieder antwortet.`);
  return editor;
}

/** The entries of that title at the server. */
const amServer = async (art) => (await umgebung.postfach.nachrichten(art.ordner)).filter((n) => n.betreff === art.titel);

describe("events and contacts while the server is away", () => {
  it("keeps what was typed across leaving the screen and a restart, and saves each once when the server is back", async () => {
    await modul(seite, "kalender");
    await relais.weg();
    for (const art of arten) {
      await modul(seite, art.modul);
      const editor = await art.beginnen();
      await editor.getByRole("button", { name: "Speichern" }).click();
      await editor.getByRole("alert").waitFor({ timeout: 30_000 });
      // The message stands at the end of the editor's scrolling body: it is brought into sight, not left below.
      await bis(() => ganzZuSehen(editor.getByRole("alert")), `the ${art.name} editor's message is out of sight`);
      await bildAblegen(seite, `pim-ausfall-${art.name}`);
      await mailZeigen();
      await wiederDa(art);
      await mailZeigen();
    }
    const behalten = await umgebung.aufrufen("entwuerfe", {});
    assert.deepEqual(behalten.map((e) => e.art).sort(), ["kontakt", "termin"]);

    seite = await umgebung.neuStarten();
    // The event's editor stays open last: it is still open when the server comes back.
    for (const art of [...arten].reverse()) await wiederDa(art);
    const offen = offenerEditor();

    // Back: the core saves what it kept by itself as soon as the server answers.
    await relais.an();
    for (const art of arten) {
      await bis(async () => (await amServer(art)).length > 0, `the ${art.name} never reached the server`, 60_000);
    }
    assert.deepEqual(await umgebung.aufrufen("entwuerfe", {}), []);

    // The editor still open with the kept content saves into the entry the core made, not a second one.
    await offen.getByRole("button", { name: "Speichern" }).click();
    await offen.waitFor({ state: "detached" });
    for (const a of arten) {
      assert.equal((await amServer(a)).length, 1, `one ${a.name} at the server`);
      assert.equal((await a.imKern()).length, 1, `one ${a.name} in the list`);
    }
    const termin = (await arten[0].imKern())[0];
    assert.equal(termin.ort, "Raum 7", "what was typed reached the server");
  });
});

describe("an event changed twice while the server is away", () => {
  it("opens the second time with the kept change, and both changes reach the server", async () => {
    await relais.an();
    await modul(seite, "kalender");
    await seite.getByRole("tab", { name: "Tag" }).click();
    await seite.getByRole("button", { name: "Neu", exact: true }).click();
    let editor = seite.getByRole("dialog", { name: "Neuer Termin" });
    await editor.getByPlaceholder("Worum geht es?").fill("Zweimal Termin");
    await editor.getByRole("button", { name: "Speichern" }).click();
    await editor.waitFor({ state: "detached" });
    await bis(async () => (await umgebung.aufrufen("termine", { vonMs: Date.now() - 40 * 86_400_000, bisMs: Date.now() + 40 * 86_400_000 })).some((t) => t.titel === "Zweimal Termin"), "the event never arrived");
    const zeile = seite.locator(".kal-tag-zeile", { hasText: "Zweimal Termin" });
    await zeile.waitFor();

    await relais.weg();
    // First the title; the day keeps showing the stored copy, under its old title.
    await zeile.getByRole("button", { name: "Termin bearbeiten" }).click();
    editor = seite.getByRole("dialog", { name: "Termin bearbeiten" });
    await editor.getByPlaceholder("Worum geht es?").fill("Zweimal Termin neu");
    await editor.getByRole("button", { name: "Speichern" }).click();
    await editor.getByRole("alert").waitFor({ timeout: 30_000 });
    await editor.getByRole("button", { name: "Abbrechen" }).click();
    await editor.waitFor({ state: "detached" });

    // Opened again, the editor shows the kept title, and the place typed now goes with it.
    await zeile.getByRole("button", { name: "Termin bearbeiten" }).click();
    editor = seite.getByRole("dialog", { name: "Termin bearbeiten" });
    await bis(async () => (await editor.getByPlaceholder("Worum geht es?").inputValue().catch(() => "")) === "Zweimal Termin neu", "the kept title is not in the editor opened again");
    await editor.getByPlaceholder("Raum, Adresse, Link").fill("Raum 9");
    await editor.getByRole("button", { name: "Speichern" }).click();
    await editor.getByRole("alert").waitFor({ timeout: 30_000 });
    await editor.getByRole("button", { name: "Abbrechen" }).click();
    await editor.waitFor({ state: "detached" });
    assert.equal((await umgebung.aufrufen("entwuerfe", { art: "termin" })).length, 1, "one kept change of the event");

    await relais.an();
    await bis(async () => (await umgebung.aufrufen("entwuerfe", { art: "termin" })).length === 0, "the kept change never reached the server", 60_000);
    const termine = (await umgebung.aufrufen("termine", { vonMs: Date.now() - 40 * 86_400_000, bisMs: Date.now() + 40 * 86_400_000 })).filter((t) => t.titel.startsWith("Zweimal Termin"));
    assert.deepEqual(termine.map((t) => [t.titel, t.ort]), [["Zweimal Termin neu", "Raum 9"]]);
    assert.equal((await umgebung.postfach.nachrichten("calendar")).filter((n) => n.betreff.startsWith("Zweimal Termin")).length, 1);
  });
});

describe("a contact changed twice while the server is away", () => {
  it("opens the second time with the kept change, and both changes reach the server", async () => {
    await relais.an();
    await modul(seite, "kontakte");
    await seite.getByRole("button", { name: "Neuer Kontakt" }).click();
    let editor = seite.getByRole("dialog", { name: "Neuer Kontakt" });
    await editor.getByPlaceholder("Vor- und Nachname").fill("Zweimal Kontakt");
    await editor.getByRole("button", { name: "Speichern" }).click();
    await editor.waitFor({ state: "detached" });
    await bis(async () => (await umgebung.aufrufen("kontakte", {})).some((k) => k.name === "Zweimal Kontakt"), "the contact never arrived");

    await relais.weg();
    // First the name; the list keeps showing the stored copy, under its old name.
    await seite.locator("[data-kontakt]", { hasText: "Zweimal Kontakt" }).click();
    await seite.getByRole("button", { name: "Bearbeiten" }).click();
    editor = seite.getByRole("dialog", { name: "Kontakt bearbeiten" });
    await editor.getByPlaceholder("Vor- und Nachname").fill("Zweimal Kontakt neu");
    await editor.getByRole("button", { name: "Speichern" }).click();
    await editor.getByRole("alert").waitFor({ timeout: 30_000 });
    await editor.getByRole("button", { name: "Abbrechen" }).click();
    await editor.waitFor({ state: "detached" });

    // Opened again, the editor shows the kept name, and the company typed now goes with it.
    await seite.getByRole("button", { name: "Bearbeiten" }).click();
    editor = seite.getByRole("dialog", { name: "Kontakt bearbeiten" });
    await bis(async () => (await editor.getByPlaceholder("Vor- und Nachname").inputValue().catch(() => "")) === "Zweimal Kontakt neu", "the kept name is not in the editor opened again");
    await editor.getByPlaceholder("Firma oder Organisation").fill("Zweimal GmbH");
    await editor.getByRole("button", { name: "Speichern" }).click();
    await editor.getByRole("alert").waitFor({ timeout: 30_000 });
    await editor.getByRole("button", { name: "Abbrechen" }).click();
    await editor.waitFor({ state: "detached" });
    assert.equal((await umgebung.aufrufen("entwuerfe", { art: "kontakt" })).length, 1, "one kept change of the contact");

    await relais.an();
    await bis(async () => (await umgebung.aufrufen("entwuerfe", { art: "kontakt" })).length === 0, "the kept change never reached the server", 60_000);
    await umgebung.aufrufen("sync_now");
    const kontakte = (await umgebung.aufrufen("kontakte", {})).filter((k) => k.name.startsWith("Zweimal Kontakt"));
    assert.deepEqual(kontakte.map((k) => [k.name, k.firma]), [["Zweimal Kontakt neu", "Zweimal GmbH"]]);
    assert.equal((await umgebung.postfach.nachrichten("contacts")).filter((n) => n.betreff.startsWith("Zweimal Kontakt")).length, 1);
  });
});

/** The status panel, open. */
async function panelOeffnen() {
  const panel = seite.getByTestId("status-panel");
  if (!(await panel.isVisible())) await seite.getByTestId("statusleiste").click();
  await panel.waitFor();
  return panel;
}

/** A new event of that title begun in the day view and saved; its editor is closed again after the message. */
async function terminVersuchen(titel) {
  await modul(seite, "kalender");
  await seite.getByRole("tab", { name: "Tag" }).click();
  await seite.getByRole("button", { name: "Neu", exact: true }).click();
  const editor = seite.getByRole("dialog", { name: "Neuer Termin" });
  await editor.getByPlaceholder("Worum geht es?").fill(titel);
  await editor.getByRole("button", { name: "Speichern" }).click();
  await editor.getByRole("alert").waitFor({ timeout: 30_000 });
  await editor.getByRole("button", { name: "Abbrechen" }).click();
  await editor.waitFor({ state: "detached" });
}

describe("kept entries in the status panel", () => {
  it("names every kept event with its mailbox and reason, and each can be opened and discarded", async () => {
    const abgelehnt = "Vom Server abgelehnt";
    const wartend = "Wartet auf den Server";
    // The server refuses the first event outright; then it goes away before the second.
    await relais.an();
    await umgebung.postfach.stoerung({ operation: "CreateItem", art: "http", status: 400, anzahl: 1 });
    await terminVersuchen(abgelehnt);
    await relais.weg();
    await terminVersuchen(wartend);
    const behalten = await umgebung.aufrufen("entwuerfe", {});
    assert.deepEqual(behalten.map((e) => [e.inhalt.titel, e.abgewiesen]).sort(), [[abgelehnt, true], [wartend, false]]);

    // Both stand in the status panel, each with its mailbox and its reason in the user's words.
    await mailZeigen();
    const zeile = (titel) => seite.locator(".status-panel li[data-behalten]", { hasText: `Termin „${titel}“` });
    await bis(async () => {
      await panelOeffnen();
      return (await zeile(abgelehnt).count()) === 1 && (await zeile(wartend).count()) === 1;
    }, "both kept events are named in the status panel");
    const adresse = umgebung.postfach.adresse;
    assert.deepEqual(await zeile(abgelehnt).locator("span").allTextContents(), [`Termin „${abgelehnt}“ · ${adresse}`, "Der Server hat die Änderung abgelehnt. Sie bleibt auf diesem Rechner, bis du sie änderst oder verwirfst."]);
    assert.deepEqual(await zeile(wartend).locator("span").allTextContents(), [`Termin „${wartend}“ · ${adresse}`, "Noch nicht im Postfach: Der Server konnte die Änderung nicht annehmen. Gespeichert wird, sobald er wieder antwortet."]);
    await rundgang(seite, "status-behalten");

    // "Öffnen" brings the older, refused one into its editor, with the server's refusal.
    await zeile(abgelehnt).getByRole("button", { name: "Öffnen" }).click();
    const editor = seite.getByRole("dialog", { name: "Neuer Termin" });
    const titelFeld = editor.getByPlaceholder("Worum geht es?");
    await bis(async () => (await titelFeld.inputValue().catch(() => "")) === abgelehnt, "the refused event is not in its editor");
    assert.match(await editor.getByRole("alert").textContent(), /der Server hat die Änderung abgelehnt/);
    await editor.getByRole("button", { name: "Abbrechen" }).click();
    await editor.waitFor({ state: "detached" });

    // The waiting one, discarded in its editor: the calendar brings the next kept one, the refused event.
    await panelOeffnen();
    await zeile(wartend).getByRole("button", { name: "Öffnen" }).click();
    await bis(async () => (await titelFeld.inputValue().catch(() => "")) === wartend, "the waiting event is not in its editor");
    await editor.getByRole("button", { name: "Verwerfen" }).click();
    await bis(async () => (await titelFeld.inputValue().catch(() => "")) === abgelehnt, "the next kept event did not come into the editor");
    await editor.getByRole("button", { name: "Abbrechen" }).click();
    await editor.waitFor({ state: "detached" });

    // The refused one, discarded from the status panel.
    await panelOeffnen();
    await bis(async () => (await zeile(wartend).count()) === 0, "the discarded event is still named");
    await zeile(abgelehnt).getByRole("button", { name: "Verwerfen" }).click();
    await bis(async () => (await zeile(abgelehnt).count()) === 0, "the refused event is still named");
    assert.deepEqual(await umgebung.aufrufen("entwuerfe", {}), []);

    // Nothing of either reached the server when it is back.
    await relais.an();
    await umgebung.aufrufen("sync_now");
    const amServerJetzt = (await umgebung.postfach.nachrichten("calendar")).map((n) => n.betreff);
    assert.ok(!amServerJetzt.includes(abgelehnt) && !amServerJetzt.includes(wartend), amServerJetzt.join(", "));
  });
});

/** The task rows: what the user does to each while the server is away, and how the server holds it afterwards. */
const aufgaben = [
  {
    name: "created",
    titel: "Ausfallaufgabe",
    tun: async () => {
      const feld = seite.getByLabel("Neue Aufgabe");
      await feld.fill("Ausfallaufgabe");
      await feld.press("Enter");
      return "„Ausfallaufgabe\" wurde nicht angelegt: Der Server ist gerade nicht erreichbar. Die Aufgabe bleibt auf diesem Rechner und wird angelegt, sobald der Server wieder antwortet.";
    },
    erledigt: false,
  },
  {
    name: "renamed",
    titel: "Angebot prüfen und senden",
    tun: async () => {
      await aufgabenZeile("Angebot prüfen").getByText("Angebot prüfen", { exact: true }).dblclick();
      const feld = seite.getByLabel("Titel der Aufgabe");
      await feld.fill("Angebot prüfen und senden");
      await feld.press("Enter");
      return "„Angebot prüfen\" behielt seinen Namen: Der Server ist gerade nicht erreichbar. Die Änderung bleibt auf diesem Rechner und wird gespeichert, sobald der Server wieder antwortet.";
    },
    erledigt: false,
  },
  {
    name: "ticked off",
    titel: "Reisekosten abrechnen",
    tun: async () => {
      await aufgabenZeile("Reisekosten abrechnen").getByRole("button", { name: "Abhaken" }).click();
      return "„Reisekosten abrechnen\" wurde nicht abgehakt: Der Server ist gerade nicht erreichbar. Die Änderung bleibt auf diesem Rechner und wird gespeichert, sobald der Server wieder antwortet.";
    },
    erledigt: true,
  },
];

const aufgabenZeile = (titel) => seite.locator(".auf-zeile", { has: seite.getByText(titel, { exact: true }) });
const aufgabenMeldung = () => seite.locator(".pim-hinweis.schlecht span").first();
/** The tasks of that title at the server. */
const aufgabenAmServer = async (titel) => (await umgebung.postfach.nachrichten("tasks")).filter((n) => n.betreff === titel);

/** Each task shows as the user left it, marked as not yet at the server (or not any more). */
async function aufgabenWieVerlassen(wartet) {
  for (const sicht of ["Offen", "Erledigt"]) {
    await seite.getByRole("button", { name: new RegExp(`^${sicht}`) }).first().click();
    for (const a of aufgaben.filter((x) => x.erledigt === (sicht === "Erledigt"))) {
      const zeile = aufgabenZeile(a.titel);
      await bis(async () => (await zeile.count()) === 1 && (await zeile.getByText("Noch nicht beim Server").count()) === (wartet ? 1 : 0), `the task „${a.titel}“ is not shown as left`);
    }
  }
  await seite.getByRole("button", { name: /^Offen/ }).first().click();
}

describe("tasks while the server is away", () => {
  it("shows a task created, renamed and ticked off as left, across leaving the screen and a restart, and saves each once", async () => {
    await relais.an();
    // The mailbox's tasks come with the page's periodic pass over contacts, calendar and tasks, whose last run may
    // have met the server away in the cases before: that pass is asked for now instead of waiting for its turn.
    await umgebung.aufrufen("sync_zubehoer", {});
    await modul(seite, "aufgaben");
    await aufgabenZeile("Angebot prüfen").waitFor({ timeout: 30_000 });
    await relais.weg();
    for (const a of aufgaben) {
      const erwartet = await a.tun();
      await bis(async () => (await aufgabenMeldung().textContent().catch(() => "")) === erwartet, async () => `the ${a.name} task: „${await aufgabenMeldung().textContent().catch(() => "")}“`, 30_000);
      assert.doesNotMatch(erwartet, /127\.0\.0\.1/);
    }
    assert.equal(await seite.getByLabel("Neue Aufgabe").inputValue(), "", "the new task is in the list, not back in the field");
    await rundgang(seite, "aufgaben-ausfall");

    await mailZeigen();
    await modul(seite, "aufgaben");
    await aufgabenWieVerlassen(true);
    assert.equal((await umgebung.aufrufen("entwuerfe", { art: "aufgabe" })).length, aufgaben.length);

    seite = await umgebung.neuStarten();
    await modul(seite, "aufgaben");
    await aufgabenWieVerlassen(true);

    await relais.an();
    await bis(async () => (await umgebung.aufrufen("entwuerfe", { art: "aufgabe" })).length === 0, "the kept task changes never reached the server", 60_000);
    for (const a of aufgaben) {
      const am = await aufgabenAmServer(a.titel);
      assert.equal(am.length, 1, `the ${a.name} task once at the server`);
      assert.equal(am[0].status === "Completed", a.erledigt, `the ${a.name} task's state at the server`);
    }
    assert.equal((await aufgabenAmServer("Angebot prüfen")).length, 0);
    await seite.getByRole("button", { name: "Aufgaben neu vom Kern holen" }).click();
    await aufgabenWieVerlassen(false);
    const liste = await umgebung.aufrufen("aufgaben", { nurOffene: false });
    for (const a of aufgaben) assert.equal(liste.filter((x) => x.titel === a.titel && x.erledigt === a.erledigt).length, 1, `the ${a.name} task once in the list`);
  });
});

describe("the out-of-office reply while the server is away", () => {
  it("is kept when its save fails, shown again after leaving and a restart, and set once when the server is back", async () => {
    const KEIN_SERVER =
      "Die Abwesenheit liess sich nicht speichern. Der Server ist gerade nicht erreichbar. Sie bleibt auf diesem Rechner und wird gespeichert, sobald der Server wieder antwortet.";
    const abschnitt = () => seite.locator('section[data-abschnitt="abwesenheit"]');
    const oeffnen = async () => {
      await seite.locator('[data-eintrag="einstellungen"]').click();
      await seite.locator('.einstellungen-liste [data-abschnitt="abwesenheit"]').click();
      await abschnitt().getByRole("radio", { name: "An", exact: true }).waitFor({ timeout: 30_000 });
    };
    const wieGesetzt = async () => {
      await abschnitt().getByRole("alert").getByText(KEIN_SERVER, { exact: true }).waitFor({ timeout: 30_000 });
      assert.equal(await abschnitt().getByRole("radio", { name: "An", exact: true }).getAttribute("aria-checked"), "true");
      assert.equal(await abschnitt().getByRole("textbox", { name: "Antwort im Haus" }).innerText(), "Im Zug ohne Netz.");
    };
    await relais.an();
    const gesetzt = async () => (await umgebung.postfach.anfragen("SetUserOofSettingsRequest")).length;
    const vorher = await gesetzt();
    await oeffnen();
    await relais.weg();
    await abschnitt().getByRole("radio", { name: "An", exact: true }).click();
    await abschnitt().getByRole("textbox", { name: "Antwort im Haus" }).fill("Im Zug ohne Netz.");
    await abschnitt().getByRole("button", { name: "Speichern" }).click();
    await wieGesetzt();

    // Leaving the settings and a restart keep it; it is what the section shows, not the server's state.
    await seite.locator('[data-eintrag="mail"]').click();
    seite = await umgebung.neuStarten();
    // In a small window too the message below the form comes into sight.
    const groesse = seite.viewportSize();
    await seite.setViewportSize({ width: 1100, height: 700 });
    await oeffnen();
    await wieGesetzt();
    await bis(async () => {
      const box = await abschnitt().getByRole("alert").boundingBox();
      return box !== null && box.y >= 0 && box.y + box.height <= 700;
    }, "the kept setting's message is out of sight");
    await bildAblegen(seite, "abwesenheit-ausfall-geoeffnet-1100");
    await seite.setViewportSize(groesse);
    assert.equal(await gesetzt(), vorher);
    await rundgang(seite, "abwesenheit-ausfall");

    await relais.an();
    await bis(async () => (await umgebung.aufrufen("entwuerfe", { art: "abwesenheit" })).length === 0, "the kept setting never reached the server", 60_000);
    assert.equal(await gesetzt(), vorher + 1);
    const stand = await umgebung.aufrufen("abwesenheit", {});
    assert.equal(stand.stand, "an");
    assert.match(stand.innen, /Im Zug ohne Netz\./);
    await seite.locator('[data-eintrag="mail"]').click();
    await oeffnen();
    assert.equal(await abschnitt().getByRole("radio", { name: "An", exact: true }).getAttribute("aria-checked"), "true");
    assert.equal(await abschnitt().getByRole("alert").count(), 0);
    await seite.locator('[data-eintrag="mail"]').click();
  });
});
