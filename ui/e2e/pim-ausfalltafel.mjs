// The outage table of calendar, contacts, tasks and notes, shared by the stand-in Exchange
// (pim-ausfalltafel.test.mjs) and the stand-in Microsoft 365 (pim-ausfalltafel-m365.test.mjs): korbel --browser is
// connected to the seeded stand-in through a loopback relay. Every change a user makes there (an event created,
// changed, deleted, an invitation answered; a contact, a task and a note each created, changed, deleted) is made in
// the screens while the server is away, × an outage of half a minute, of ten minutes and one across a restart of the
// program. Meanwhile nothing reaches the server and nothing is given up; once it is back, the program carries out
// each change by itself exactly once, the server holds what was typed, and the lists show the server's state. The
// program's pauses before it tries again are cut fiftyfold (KORBEL_TEST_WARTEN_MS), so that ten minutes of outage
// pass in twelve seconds.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { bis, modul, termineUmHeute } from "./pim-werkzeug.mjs";

let umgebung;
let relais;
let server;
const seite = () => umgebung.seite;

const STUNDE = 3_600_000;
const amServer = async (ordner, titel) => (await server.nachrichten(ordner)).filter((n) => n.betreff === titel);
const kontakteAmServer = async (name) => (await server.nachrichten("contacts")).filter((n) => n.name === name);
/** The body of an item at the server as plain text: HTML without its tags, white space as one blank. */
const inhalt = (n) =>
  (n.html ? n.html.replace(/<(head|style)[^>]*>.*?<\/\1>/gis, " ").replace(/<[^>]*>/g, " ") : n.text)
    .replace(/&nbsp;/g, " ")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&amp;/g, "&")
    .replace(/\s+/g, " ")
    .trim();
const einmal = async (liste, was) => {
  const l = await liste;
  assert.equal(l.length, 1, `${was}: ${JSON.stringify(l)}`);
  return l[0];
};

/** Today at `stunde` o'clock, local time. */
function heuteUm(stunde) {
  const d = new Date();
  d.setHours(stunde, 0, 0, 0);
  return d.getTime();
}

/** An editor's save fails with the server away: its message, then the editor is closed; the entry stays kept. */
async function speichernOhneServer(editor, was) {
  await editor.getByRole("button", { name: "Speichern" }).click();
  const meldung = editor.getByRole("alert");
  const erwartet = `${was} liess sich nicht speichern. Der Server ist gerade nicht erreichbar. ${was} bleibt auf diesem Rechner und wird gespeichert, sobald der Server wieder antwortet.`;
  await bis(async () => (await meldung.textContent().catch(() => "")) === erwartet, async () => `the editor says „${await meldung.textContent().catch(() => "")}“`, 30_000);
  await editor.getByRole("button", { name: "Abbrechen" }).click();
  await editor.waitFor({ state: "detached" });
}

/** A delete confirmed in its dialog. */
async function bestaetigen() {
  await seite().getByRole("alertdialog").getByRole("button", { name: "Löschen" }).click();
}

const terminZeile = (titel) => seite().locator(".kal-tag-zeile", { hasText: titel });
const kontaktZeile = (name) => seite().locator("[data-kontakt]", { hasText: name });
const aufgabenZeile = (titel) => seite().locator(".auf-zeile", { has: seite().getByText(titel, { exact: true }) });
const notizZeile = (titel) => seite().locator("[data-notiz]", { hasText: titel });
const notizMeldung = () => seite().locator(".not-fuss [role=alert]");
const einladungsZeile = (betreff) => seite().locator(".zeile", { has: seite().locator(".zeile-betreff", { hasText: new RegExp(`^${betreff}$`) }) });
const KEIN_SERVER = "Der Server ist gerade nicht erreichbar. Die Antwort ist noch nicht beim Server. Sie bleibt auf diesem Rechner und geht hinaus, sobald er wieder antwortet.";

/** The mail view with its folder rail. */
async function mailZeigen() {
  await seite().locator('nav.leiste [data-eintrag="mail"]').click();
  await seite().locator(".ordner-baum").waitFor();
}

/** The invitation open in the reading pane; answers its card. */
async function einladungOeffnen(betreff) {
  await mailZeigen();
  await einladungsZeile(betreff).waitFor({ timeout: 30_000 });
  await einladungsZeile(betreff).click();
  const karte = seite().getByRole("region", { name: "Besprechungsanfrage" });
  await karte.waitFor();
  return karte;
}

/** The names of one outage's entries. */
function namen(nr) {
  const t = (was) => `Ausfall ${nr}: ${was}`;
  return {
    terminNeu: t("Termin neu"),
    terminAlt: t("Termin alt"),
    terminVerlegt: t("Termin verlegt"),
    terminWeg: t("Termin weg"),
    einladung: t("Einladung"),
    kontaktNeu: `Nora Neu${nr}`,
    kontaktAlt: `Otto Alt${nr}`,
    kontaktAnders: `Otto Anders${nr}`,
    kontaktWeg: `Willi Weg${nr}`,
    aufgabeNeu: t("Aufgabe neu"),
    aufgabeAlt: t("Aufgabe alt"),
    aufgabeUmbenannt: t("Aufgabe umbenannt"),
    aufgabeWeg: t("Aufgabe weg"),
    notizNeu: t("Notiz neu"),
    notizAlt: t("Notiz alt"),
    notizWeg: t("Notiz weg"),
  };
}

/**
 * The rows of the table, by screen: what stands before the outage (made through the core), what the user does while
 * the server is away, the kept entry's kind, the operation that carries it to the server, how the server holds it
 * afterwards and whether the list shows that.
 */
const ZEILEN = [
  {
    name: "invitation answered",
    modul: "mail",
    art: "antwort",
    operation: "antworten",
    vorher: async (n) => {
      await server.einladungAblegen(n.einladung);
      await umgebung.aufrufen("sync_now");
      // Opened once while the server is there: reading it is no change of the outage.
      await einladungOeffnen(n.einladung);
      await bis(async () => (await einmal(amServer("inbox", n.einladung), "the invitation")).gelesen, "the invitation read at the server");
    },
    tun: async (n) => {
      const karte = await einladungOeffnen(n.einladung);
      await karte.getByLabel("Ein Wort dazu (freiwillig)").fill(`Bin dabei, ${n.einladung}.`);
      await karte.getByRole("button", { name: "Zusagen" }).click();
      await karte.getByText(KEIN_SERVER).waitFor({ timeout: 30_000 });
    },
    server: async (n) => {
      const antwort = await einmal(server.antworten(n.einladung), "one answer");
      assert.equal(antwort.text, `Bin dabei, ${n.einladung}.`);
    },
    liste: async (n) => {
      const karte = seite().getByRole("region", { name: "Besprechungsanfrage" });
      if (!(await karte.isVisible())) await einladungOeffnen(n.einladung);
      return /Du hast zugesagt\./.test(await karte.textContent()) && (await karte.getByText(KEIN_SERVER).count()) === 0;
    },
  },
  {
    name: "event deleted",
    modul: "kalender",
    art: "loeschung",
    operation: "loeschen",
    vorher: (n) => umgebung.aufrufen("termin_speichern", { titel: n.terminWeg, beginnMs: heuteUm(16), endeMs: heuteUm(16) + STUNDE, ganztaegig: false }),
    tun: async (n) => {
      await seite().getByRole("tab", { name: "Tag" }).click();
      await terminZeile(n.terminWeg).getByRole("button", { name: "Termin bearbeiten" }).click();
      const editor = seite().getByRole("dialog", { name: "Termin bearbeiten" });
      await editor.getByRole("button", { name: "Termin löschen" }).click();
      await bestaetigen();
      await editor.waitFor({ state: "detached" });
      await terminZeile(n.terminWeg).waitFor({ state: "detached" });
    },
    server: async (n) => assert.deepEqual(await amServer("calendar", n.terminWeg), []),
    liste: async (n) => (await terminZeile(n.terminWeg).count()) === 0 && (await terminZeile(n.terminVerlegt).count()) === 1,
  },
  {
    name: "event changed",
    modul: "kalender",
    art: "termin",
    operation: "aendern",
    vorher: (n) => umgebung.aufrufen("termin_speichern", { titel: n.terminAlt, beginnMs: heuteUm(15), endeMs: heuteUm(15) + STUNDE, ganztaegig: false, ort: "Raum 1" }),
    tun: async (n) => {
      await terminZeile(n.terminAlt).getByRole("button", { name: "Termin bearbeiten" }).click();
      const editor = seite().getByRole("dialog", { name: "Termin bearbeiten" });
      await editor.getByPlaceholder("Worum geht es?").fill(n.terminVerlegt);
      await editor.getByPlaceholder("Raum, Adresse, Link").fill("Raum 9");
      await speichernOhneServer(editor, "Der Termin");
    },
    server: async (n) => {
      assert.deepEqual(await amServer("calendar", n.terminAlt), []);
      assert.equal((await einmal(amServer("calendar", n.terminVerlegt), "the changed event")).ort, "Raum 9");
    },
    liste: async (n) => (await terminZeile(n.terminAlt).count()) === 0 && (await terminZeile(n.terminVerlegt).count()) === 1,
  },
  {
    name: "event created",
    modul: "kalender",
    art: "termin",
    operation: "anlegen",
    tun: async (n) => {
      await seite().getByRole("button", { name: "Neu", exact: true }).click();
      const editor = seite().getByRole("dialog", { name: "Neuer Termin" });
      await editor.getByPlaceholder("Worum geht es?").fill(n.terminNeu);
      await editor.getByPlaceholder("Raum, Adresse, Link").fill("Raum 7");
      await speichernOhneServer(editor, "Der Termin");
    },
    server: async (n) => assert.equal((await einmal(amServer("calendar", n.terminNeu), "the new event")).ort, "Raum 7"),
    liste: async (n) => {
      const termine = (await termineUmHeute(umgebung)).filter((t) => t.titel === n.terminNeu);
      return termine.length === 1 && termine[0].ort === "Raum 7" && (await terminZeile(n.terminNeu).count()) === 1;
    },
  },
  {
    name: "contact deleted",
    modul: "kontakte",
    art: "loeschung",
    operation: "loeschen",
    vorher: (n) => umgebung.aufrufen("kontakt_speichern", { name: n.kontaktWeg, adressen: ["willi.weg@beispiel.example"], telefone: [] }),
    tun: async (n) => {
      await kontaktZeile(n.kontaktWeg).click();
      await seite().getByRole("button", { name: "Bearbeiten" }).click();
      const editor = seite().getByRole("dialog", { name: "Kontakt bearbeiten" });
      await editor.getByRole("button", { name: "Kontakt löschen" }).click();
      await bestaetigen();
      await editor.waitFor({ state: "detached" });
      await kontaktZeile(n.kontaktWeg).waitFor({ state: "detached" });
    },
    server: async (n) => assert.deepEqual(await kontakteAmServer(n.kontaktWeg), []),
    liste: async (n) => (await kontaktZeile(n.kontaktWeg).count()) === 0 && (await kontaktZeile(n.kontaktAnders).count()) === 1,
  },
  {
    name: "contact changed",
    modul: "kontakte",
    art: "kontakt",
    operation: "aendern",
    vorher: (n) => umgebung.aufrufen("kontakt_speichern", { name: n.kontaktAlt, adressen: ["otto@beispiel.example"], telefone: [] }),
    tun: async (n) => {
      await kontaktZeile(n.kontaktAlt).click();
      await seite().getByRole("button", { name: "Bearbeiten" }).click();
      const editor = seite().getByRole("dialog", { name: "Kontakt bearbeiten" });
      await editor.getByPlaceholder("Vor- und Nachname").fill(n.kontaktAnders);
      await speichernOhneServer(editor, "Der Kontakt");
    },
    server: async (n) => {
      assert.deepEqual(await kontakteAmServer(n.kontaktAlt), []);
      await einmal(kontakteAmServer(n.kontaktAnders), "the changed contact");
    },
    liste: async (n) => (await kontaktZeile(n.kontaktAlt).count()) === 0 && (await kontaktZeile(n.kontaktAnders).count()) === 1,
  },
  {
    name: "contact created",
    modul: "kontakte",
    art: "kontakt",
    operation: "anlegen",
    tun: async (n) => {
      await seite().getByRole("button", { name: "Neuer Kontakt" }).click();
      const editor = seite().getByRole("dialog", { name: "Neuer Kontakt" });
      await editor.getByPlaceholder("Vor- und Nachname").fill(n.kontaktNeu);
      await editor.getByLabel("E-Mail").first().fill("nora.neu@beispiel.example");
      await speichernOhneServer(editor, "Der Kontakt");
    },
    server: async (n) => assert.deepEqual((await einmal(kontakteAmServer(n.kontaktNeu), "the new contact")).adressen, ["nora.neu@beispiel.example"]),
    liste: async (n) => (await kontaktZeile(n.kontaktNeu).count()) === 1,
  },
  {
    name: "task deleted",
    modul: "aufgaben",
    art: "loeschung",
    operation: "loeschen",
    vorher: (n) => umgebung.aufrufen("aufgabe_merken", { titel: n.aufgabeWeg, erledigt: false }),
    tun: async (n) => {
      await aufgabenZeile(n.aufgabeWeg).click({ button: "right" });
      await seite().getByRole("menu").getByRole("button", { name: "Löschen", exact: true }).click();
      await bestaetigen();
      await aufgabenZeile(n.aufgabeWeg).waitFor({ state: "detached" });
    },
    server: async (n) => assert.deepEqual(await amServer("tasks", n.aufgabeWeg), []),
    liste: async (n) => (await aufgabenZeile(n.aufgabeWeg).count()) === 0 && (await aufgabenZeile(n.aufgabeUmbenannt).count()) === 1,
  },
  {
    name: "task renamed",
    modul: "aufgaben",
    art: "aufgabe",
    operation: "aendern",
    vorher: (n) => umgebung.aufrufen("aufgabe_merken", { titel: n.aufgabeAlt, erledigt: false }),
    tun: async (n) => {
      await aufgabenZeile(n.aufgabeAlt).getByText(n.aufgabeAlt, { exact: true }).dblclick();
      const feld = seite().getByLabel("Titel der Aufgabe");
      await feld.fill(n.aufgabeUmbenannt);
      await feld.press("Enter");
      await aufgabenZeile(n.aufgabeUmbenannt).getByText("Noch nicht beim Server").waitFor({ timeout: 30_000 });
    },
    server: async (n) => {
      assert.deepEqual(await amServer("tasks", n.aufgabeAlt), []);
      await einmal(amServer("tasks", n.aufgabeUmbenannt), "the renamed task");
    },
    liste: async (n) =>
      (await aufgabenZeile(n.aufgabeAlt).count()) === 0 &&
      (await aufgabenZeile(n.aufgabeUmbenannt).count()) === 1 &&
      (await aufgabenZeile(n.aufgabeUmbenannt).getByText("Noch nicht beim Server").count()) === 0,
  },
  {
    name: "task created",
    modul: "aufgaben",
    art: "aufgabe",
    operation: "anlegen",
    tun: async (n) => {
      const feld = seite().getByLabel("Neue Aufgabe");
      await feld.fill(n.aufgabeNeu);
      await feld.press("Enter");
      await aufgabenZeile(n.aufgabeNeu).getByText("Noch nicht beim Server").waitFor({ timeout: 30_000 });
    },
    server: async (n) => await einmal(amServer("tasks", n.aufgabeNeu), "the new task"),
    liste: async (n) => (await aufgabenZeile(n.aufgabeNeu).count()) === 1 && (await aufgabenZeile(n.aufgabeNeu).getByText("Noch nicht beim Server").count()) === 0,
  },
  {
    name: "note deleted",
    modul: "notizen",
    art: "loeschung",
    operation: "loeschen",
    vorher: (n) => umgebung.aufrufen("notiz_merken", { titel: n.notizWeg, text: "Kann weg." }),
    tun: async (n) => {
      await notizZeile(n.notizWeg).click();
      await seite().getByRole("button", { name: "Notiz löschen" }).click();
      await bestaetigen();
      await notizZeile(n.notizWeg).waitFor({ state: "detached" });
    },
    server: async (n) => assert.deepEqual(await amServer("notes", n.notizWeg), []),
    liste: async (n) => (await notizZeile(n.notizWeg).count()) === 0 && (await notizZeile(n.notizAlt).count()) === 1,
  },
  {
    name: "note changed",
    modul: "notizen",
    art: "notiz",
    operation: "aendern",
    vorher: (n) => umgebung.aufrufen("notiz_merken", { titel: n.notizAlt, text: "Erste Zeile" }),
    tun: async (n) => {
      await notizZeile(n.notizAlt).click();
      await bis(async () => (await seite().getByLabel("Titel", { exact: true }).inputValue()) === n.notizAlt, "the note is not open");
      await seite().getByRole("textbox", { name: "Text" }).click();
      await seite().keyboard.press("End");
      await seite().keyboard.type(", unterwegs ergänzt");
      await notizMeldung().waitFor({ timeout: 30_000 });
    },
    server: async (n) => assert.equal(inhalt(await einmal(amServer("notes", n.notizAlt), "the changed note")), "Erste Zeile, unterwegs ergänzt"),
    liste: async (n) => (await notizZeile(n.notizAlt).count()) === 1 && /Erste Zeile, unterwegs ergänzt/.test(await notizZeile(n.notizAlt).textContent()),
  },
  {
    name: "note created",
    modul: "notizen",
    art: "notiz",
    operation: "anlegen",
    tun: async (n) => {
      await seite().getByRole("button", { name: "Neue Notiz" }).click();
      // The note left is with the core: the editor moves on to an empty one.
      await bis(async () => (await seite().getByLabel("Titel", { exact: true }).inputValue()) === "", "no new note");
      await seite().getByLabel("Titel", { exact: true }).fill(n.notizNeu);
      await seite().getByRole("textbox", { name: "Text" }).click();
      await seite().keyboard.type("Im Zug geschrieben");
      await bis(async () => (await umgebung.aufrufen("entwuerfe", { art: "notiz" })).some((e) => e.inhalt?.titel === n.notizNeu), async () => `the new note is not kept: „${await seite().getByLabel("Titel", { exact: true }).inputValue()}“, ${JSON.stringify(await umgebung.aufrufen("entwuerfe", { art: "notiz" }))}`, 30_000);
    },
    server: async (n) => assert.equal(inhalt(await einmal(amServer("notes", n.notizNeu), "the new note")), "Im Zug geschrieben"),
    liste: async (n) => (await notizZeile(n.notizNeu).count()) === 1,
  },
];

/** What the table expects at the server: before + one request per row, by the server's kind of request. */
function erwartet(vorher) {
  const n = { ...vorher };
  for (const z of ZEILEN) n[server.schluessel[z.operation]] += 1;
  return n;
}

/** The kept entries: one per row, none refused. */
async function allesBehalten() {
  const behalten = await umgebung.aufrufen("entwuerfe", {});
  assert.deepEqual(behalten.map((e) => e.art).sort(), ZEILEN.map((z) => z.art).sort(), JSON.stringify(behalten));
  for (const e of behalten) assert.equal(e.abgewiesen, false, JSON.stringify(e));
}

/** Each screen once, in the order of the rows, doing `was` for each of its rows. */
async function durchDieSchirme(was) {
  let offen = null;
  for (const z of ZEILEN) {
    if (z.modul !== offen) {
      offen = z.modul;
      if (offen === "mail") await mailZeigen();
      else await modul(seite(), offen);
      if (offen === "kalender") await seite().getByRole("tab", { name: "Tag" }).click();
    }
    await was(z);
  }
}

const AUSFAELLE = [
  // Half a minute and ten minutes of the program's time; the relay first refuses, then accepts and cuts.
  { name: "half a minute", dauerMs: 600 },
  { name: "ten minutes", dauerMs: 12_000 },
  { name: "across a restart of the program", dauerMs: 600, neustart: true },
];

/**
 * The table against one stand-in server, as a `describe` of three cases. `sitzung()` answers { umgebung, relais }
 * once the file's `before` made them (the program connected through the relay and synchronised); the relay has
 * an(), weg(), abweisen() and counts the connections it `angenommen`. `dienst` speaks to the stand-in:
 *   einladungAblegen(betreff)   files an unanswered meeting request into the inbox, its event into the calendar
 *   nachrichten(ordner)         → the messages of "inbox" [{betreff, gelesen}], the events of "calendar" [{betreff,
 *                                 ort}], the contacts of "contacts" [{name, adressen}], the tasks of "tasks" and the
 *                                 notes of "notes" [{betreff, text, html}]
 *   antworten(betreff)          → [{text}] of the answers to that invitation the organiser got, one per answer
 *   zaehlen()                   → how many requests of each kind that carries a change reached it so far
 *   schluessel                  the kind of request (a key of zaehlen's answer) that carries an answer
 *                               ("antworten"), a new entry ("anlegen"), a change ("aendern"), a delete ("loeschen")
 *   seit(vorher)                → the requests that carried a change since `vorher`, as text to read
 */
export function pimAusfallTafel({ name, sitzung, dienst }) {
  describe(`calendar, contacts, tasks and notes while ${name} is away`, () => {
    for (const [i, ausfall] of AUSFAELLE.entries()) {
      it(`each change reaches the server once after an outage of ${ausfall.name}`, async () => {
        ({ umgebung, relais } = sitzung());
        server = dienst;
        await fall(namen(i + 1), ausfall);
      });
    }
  });
}

async function fall(n, ausfall) {
  await relais.an();
  for (const z of ZEILEN) if (z.modul !== "mail") await z.vorher?.(n);
  await umgebung.aufrufen("sync_now");
  await seite().reload();
  await ZEILEN[0].vorher(n);
  await bis(async () => (await umgebung.aufrufen("postausgang")).length === 0, "the outbox empty before the outage");
  assert.deepEqual(await umgebung.aufrufen("entwuerfe", {}), [], "nothing kept before the outage");
  const vorher = await server.zaehlen();

  await relais.weg();
  await durchDieSchirme((z) => z.tun(n));
  await allesBehalten();
  await new Promise((ok) => setTimeout(ok, ausfall.dauerMs / 2));
  await relais.abweisen();
  const angenommen = relais.angenommen;
  await bis(() => relais.angenommen > angenommen + 1, "the program does not try again", 60_000);
  await new Promise((ok) => setTimeout(ok, ausfall.dauerMs / 2));
  // Nothing got through, nothing was given up.
  assert.deepEqual(await server.zaehlen(), vorher);
  await allesBehalten();
  if (ausfall.neustart) {
    await umgebung.neuStarten();
    await allesBehalten();
  }

  await relais.an();
  await bis(async () => (await umgebung.aufrufen("entwuerfe", {})).length === 0, async () => `still kept: ${JSON.stringify(await umgebung.aufrufen("entwuerfe", {}))}`, 60_000);
  // Each change reached the server exactly once, as it was typed.
  const nachher = await server.zaehlen();
  // What reached the server since before the outage, to tell which change went twice.
  if (JSON.stringify(nachher) !== JSON.stringify(erwartet(vorher))) console.log(await server.seit(vorher));
  assert.deepEqual(nachher, erwartet(vorher));
  for (const z of ZEILEN) await z.server(n);
  // The lists show the server's state, also after a synchronisation.
  await umgebung.aufrufen("sync_now");
  await umgebung.aufrufen("sync_zubehoer", {});
  await seite().reload();
  await durchDieSchirme((z) => bis(() => z.liste(n), `the ${z.name} row: the list does not show the server's state`));
  assert.deepEqual(await server.zaehlen(), erwartet(vorher), "nothing went to the server a second time");
}
