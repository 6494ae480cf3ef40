// Live: an event and a contact the user creates while the mailbox's server is away are not lost. korbel --browser is
// connected to the seeded fake Exchange server through a loopback relay that the test takes away and brings back.
// Each editor keeps what was typed when its save fails; leaving the screen and a restart of the program do not drop
// it; it comes back into its editor with its message; and once the server answers, the core saves it, and the
// editor's own save afterwards changes that entry: each reaches the server exactly once. Run through
// src/testing/mit_sitzung.sh; exits 77 (skipped) without the harness.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { bis, modul } from "./pim-werkzeug.mjs";
import { relaisSitzung } from "./relais.mjs";
import { bildAblegen } from "./werkzeug.mjs";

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

    // Back: the core saves what it kept at its next synchronisation.
    await relais.an();
    await umgebung.aufrufen("sync_now");
    for (const art of arten) {
      await bis(async () => (await amServer(art)).length > 0, `the ${art.name} never reached the server`);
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
