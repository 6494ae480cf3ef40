// Live: an answer to an invitation and the deletes of a note, an event and a contact made while the mailbox's server
// is away are not lost. korbel --browser is connected to the seeded fake Exchange server through a loopback relay
// that the test takes away and brings back. The card shows the answer as given and says it has not reached the
// server; the deleted entries leave their lists at once; leaving the screen and a restart of the program lose
// nothing; once the server answers, the organiser gets exactly one answer and each entry is gone at the server.
// Run through src/testing/mit_sitzung.sh; exits 77 (skipped) without the harness.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { bis, modul, termineUmHeute } from "./pim-werkzeug.mjs";
import { relaisSitzung } from "./relais.mjs";
import { rundgang } from "./werkzeug.mjs";

let umgebung;
let seite;
let relais;

relaisSitzung((u, r) => {
  umgebung = u;
  relais = r;
  seite = u.seite;
});

const EINLADUNG = "Einladung: Strategieklausur";
const ANTWORT = `Accepted: ${EINLADUNG}`;
const KEIN_SERVER = "Der Server ist gerade nicht erreichbar. Die Antwort ist noch nicht beim Server. Sie bleibt auf diesem Rechner und geht hinaus, sobald er wieder antwortet.";

/** The entries deleted while the server is away: how they are made and deleted, and where each side holds them. */
const arten = [
  {
    name: "note",
    modul: "notizen",
    titel: "Ausfall Notiz",
    ordner: "notes",
    anlegen: () => umgebung.aufrufen("notiz_merken", { titel: "Ausfall Notiz", text: "Kann weg." }),
    loeschen: async () => {
      await seite.locator("[data-notiz]", { hasText: "Ausfall Notiz" }).click();
      await seite.getByRole("button", { name: "Notiz löschen" }).click();
      await seite.getByRole("alertdialog").getByRole("button", { name: "Löschen" }).click();
      await seite.locator("[data-notiz]", { hasText: "Ausfall Notiz" }).waitFor({ state: "detached" });
    },
    imKern: async () => (await umgebung.aufrufen("notizen", {})).filter((n) => n.titel === "Ausfall Notiz"),
  },
  {
    name: "event",
    modul: "kalender",
    titel: "Ausfall Termin",
    ordner: "calendar",
    anlegen: () => {
      const beginn = new Date();
      beginn.setHours(15, 0, 0, 0);
      return umgebung.aufrufen("termin_speichern", { titel: "Ausfall Termin", beginnMs: beginn.getTime(), endeMs: beginn.getTime() + 3_600_000, ganztaegig: false });
    },
    loeschen: async () => {
      await seite.getByRole("tab", { name: "Tag" }).click();
      await seite.locator(".kal-tag-zeile", { hasText: "Ausfall Termin" }).getByRole("button", { name: "Termin bearbeiten" }).click();
      const editor = seite.getByRole("dialog", { name: "Termin bearbeiten" });
      await editor.getByRole("button", { name: "Termin löschen" }).click();
      await seite.getByRole("alertdialog").getByRole("button", { name: "Löschen" }).click();
      await editor.waitFor({ state: "detached" });
      await seite.locator(".kal-tag-zeile", { hasText: "Ausfall Termin" }).waitFor({ state: "detached" });
    },
    imKern: async () => (await termineUmHeute(umgebung)).filter((t) => t.titel === "Ausfall Termin"),
  },
  {
    name: "contact",
    modul: "kontakte",
    titel: "Ausfall Kontakt",
    ordner: "contacts",
    anlegen: () => umgebung.aufrufen("kontakt_speichern", { name: "Ausfall Kontakt", adressen: ["ausfall.kontakt@beispiel.example"], telefone: [] }),
    loeschen: async () => {
      await seite.locator("[data-kontakt]", { hasText: "Ausfall Kontakt" }).click();
      await seite.getByRole("button", { name: "Bearbeiten" }).click();
      const editor = seite.getByRole("dialog", { name: "Kontakt bearbeiten" });
      await editor.getByRole("button", { name: "Kontakt löschen" }).click();
      await seite.getByRole("alertdialog").getByRole("button", { name: "Löschen" }).click();
      await editor.waitFor({ state: "detached" });
      await seite.locator("[data-kontakt]", { hasText: "Ausfall Kontakt" }).waitFor({ state: "detached" });
    },
    imKern: async () => (await umgebung.aufrufen("kontakte", {})).filter((k) => k.name === "Ausfall Kontakt"),
  },
];

/** The entries of that title at the server. */
const amServer = async (art) => (await umgebung.postfach.nachrichten(art.ordner)).filter((n) => n.betreff === art.titel);
const antworten = async () => (await umgebung.postfach.gesendet()).filter((m) => m.betreff === ANTWORT);

/** The invitation open in the reading pane; answers its card. */
async function einladungOeffnen() {
  await seite.locator('nav.leiste [data-eintrag="mail"]').click();
  const zeile = seite.locator(".zeile", { has: seite.locator(".zeile-betreff", { hasText: new RegExp(`^${EINLADUNG}$`) }) });
  await zeile.waitFor({ timeout: 30_000 });
  await zeile.click();
  const karte = seite.getByRole("region", { name: "Besprechungsanfrage" });
  await karte.waitFor();
  return karte;
}

/** The card shows the answer as given and that it waits for the server. */
async function alsGegebenGezeigt(karte) {
  await karte.getByText(KEIN_SERVER).waitFor({ timeout: 30_000 });
  assert.match(await karte.textContent(), /Du hast zugesagt\./);
  assert.match((await karte.getByRole("button", { name: "Zusagen" }).getAttribute("class")) ?? "", /\ban\b/);
}

describe("answers and deletes while the server is away", () => {
  it("keeps them across leaving the screen and a restart, and carries each out once when the server is back", async () => {
    for (const art of arten) await art.anlegen();
    await umgebung.aufrufen("sync_now");
    await seite.reload();

    await relais.weg();
    const karte = await einladungOeffnen();
    await karte.getByLabel("Ein Wort dazu (freiwillig)").fill("Bin dabei.");
    await karte.getByRole("button", { name: "Zusagen" }).click();
    await alsGegebenGezeigt(karte);
    await rundgang(seite, "antworten-ausfall-einladung");

    for (const art of arten) {
      await modul(seite, art.modul);
      await art.loeschen();
      assert.deepEqual(await art.imKern(), [], `the ${art.name} left the list`);
      assert.equal((await amServer(art)).length, 1, `the ${art.name} is still at the server`);
    }
    assert.deepEqual((await antworten()).length, 0, "no answer reached the server yet");
    const behalten = await umgebung.aufrufen("entwuerfe", {});
    assert.deepEqual(behalten.map((e) => e.art).sort(), ["antwort", "loeschung", "loeschung", "loeschung"]);

    seite = await umgebung.neuStarten();
    await alsGegebenGezeigt(await einladungOeffnen());
    for (const art of arten) assert.deepEqual(await art.imKern(), [], `the ${art.name} stays out of the list after the restart`);

    // Back: the core carries out what it kept by itself as soon as the server answers.
    await relais.an();
    await bis(async () => (await umgebung.aufrufen("entwuerfe", {})).length === 0, "the core never carried out what it kept", 60_000);
    for (const art of arten) assert.deepEqual(await amServer(art), [], `the ${art.name} is deleted at the server`);
    await umgebung.aufrufen("sync_now");
    const gesendet = await antworten();
    assert.equal(gesendet.length, 1, "one answer");
    assert.equal(gesendet[0].text, "Bin dabei.");
    for (const art of arten) assert.deepEqual(await art.imKern(), [], `the ${art.name} stays gone in the list`);
  });
});
