// The memory settings live against `korbel --browser`: search a fact, correct it, undo a thread change, lock a
// section, preview and run a clean-up of the topic archive. The agent's store is seeded with sqlite3 the way the
// memory analysis leaves it (threads, facts with versions, an open conflict, a compacted section).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { aufrufen, bildAblegen, browserStarten, korbelFuerTest, korbelSeite } from "./werkzeug.mjs";

const korbel = await korbelFuerTest();
const db = path.join(korbel.daten, "KORBEL", "mitarbeiter.db");
const sql = (text) => execFileSync("sqlite3", [db, text], { encoding: "utf8" });

const SAAT = `
INSERT INTO nachrichten(id,rolle,text,zeit,gespraech) VALUES
  (1,'nutzer','Das Budget von Projekt Atlas beträgt 50.000 Euro.',1000,1),
  (2,'assistent','Notiert.',1001,1),
  (3,'nutzer','Der Zaun im Garten ist grün.',1002,1),
  (4,'nutzer','Korrektur: Das Budget von Projekt Atlas beträgt jetzt 60.000 Euro.',1003,1);
INSERT INTO gedaechtnis_faeden(id,gespraech,titel) VALUES (1,1,'Projekt Atlas'),(2,1,'Garten');
INSERT INTO gedaechtnis_zuordnung VALUES (1,1,0.9),(3,2,0.9),(4,1,0.9);
INSERT INTO gedaechtnis_erinnerungen(id,gespraech,faden,schluessel,aktuell) VALUES
  (1,1,1,'projekt-atlas/budget',1),(2,1,2,'garten/zaun',2);
INSERT INTO gedaechtnis_versionen(id,erinnerung,nummer,text,beleg,zitat,quelle,zeit) VALUES
  (1,1,1,'Das Budget von Projekt Atlas beträgt 50.000 Euro.',1,'Budget von Projekt Atlas beträgt 50.000 Euro','Aus dem Gespräch',1000),
  (2,2,1,'Der Zaun im Garten ist grün.',3,'Zaun im Garten ist grün','Aus dem Gespräch',1002),
  (3,1,2,'Das Budget von Projekt Atlas beträgt 60.000 Euro.',4,'Budget von Projekt Atlas beträgt jetzt 60.000 Euro','Aus dem Gespräch',1003);
INSERT INTO gedaechtnis_konflikte(erinnerung,alt,neu,grund,zeit) VALUES (1,1,3,'Neuer Betrag genannt.',1003);
INSERT INTO gedaechtnis_abschnitte(gespraech,von,bis,inhalt,quelle_hash,modell,zeit) VALUES
  (1,1,2,'{"zusammenfassung":"Budget von Atlas besprochen","behandelteNachrichten":[1,2],"notizen":[{"art":"fakt","text":"Budget 50.000","belege":[1]}]}','h','m',1001);
`;

let browser;
let seite;
before(async () => {
  browser = await browserStarten();
  seite = await korbelSeite(browser.kontext, korbel);
  // The first command creates the agent store; then it is seeded.
  await aufrufen(seite, "agent_gedaechtnis_stand", { gespraech: 1 });
  sql(SAAT);
});
after(async () => {
  await browser?.schliessen();
  await korbel.aufraeumen();
});

async function oeffnen(breite, hoehe) {
  await seite.setViewportSize({ width: breite, height: hoehe });
  await seite.goto(korbel.basis + "/");
  // Without an account the first-run dialog opens; the memory settings need none.
  const einrichtung = seite.getByTestId("ersteinrichtung");
  await einrichtung.waitFor({ timeout: 10_000 }).catch(() => undefined);
  if (await einrichtung.isVisible()) await einrichtung.getByRole("button", { name: "Schließen" }).click();
  await seite.locator('nav.leiste [data-eintrag="einstellungen"]').first().click();
  await seite.locator('[data-abschnitt="gedaechtnis"]').click();
  await seite.getByRole("heading", { name: "Kontext und Gedächtnis" }).waitFor();
  await seite.getByText("Automatisch erkannte Themenfäden").waitFor();
}
const panel = () => seite.getByRole("region", { name: "Kontext und Gedächtnis" });
const alarmFrei = async () => assert.equal(await panel().getByRole("alert").count(), 0, await panel().getByRole("alert").allInnerTexts().then(String));

describe("memory settings", () => {
  it("finds a fact, corrects it and reads its evidence", async () => {
    await oeffnen(1440, 900);
    await panel().getByLabel("Themenarchiv durchsuchen").fill("Budget");
    await panel().getByRole("button", { name: "Archiv durchsuchen" }).click();
    const treffer = panel().getByRole("region", { name: "Erinnerungstreffer" });
    await treffer.getByText("Projekt Atlas · Version 1 · Widerspruch ungeklärt").waitFor();
    await panel().getByText("Bedeutungssuche benötigt ein Einbettungsmodell").waitFor();
    assert.ok((await panel().getByRole("region", { name: "Archivtreffer" }).innerText()).includes("Nachricht 1 · Gespräch 1 · Nutzer"));
    await bildAblegen(seite, "gedaechtnis-suche-1440");

    const karte = panel().getByRole("region", { name: "Erinnerung projekt-atlas/budget" });
    await karte.getByRole("button", { name: /Projekt Atlas · projekt-atlas\/budget · 1 ungeklärte Abweichung\(en\)/ }).click();
    await karte.getByText("Ungeklärter Widerspruch: Neuer Betrag genannt.", { exact: false }).waitFor();
    await karte.getByRole("button", { name: "Version 2 als gültig übernehmen" }).click();
    await karte.getByRole("button", { name: "Projekt Atlas · projekt-atlas/budget — Versionen ansehen" }).waitFor();
    await karte.getByText("Vom Nutzer als gültig gewählt", { exact: false }).waitFor();
    await karte.getByText("Version 3 · aktueller Stand").waitFor();
    await karte.getByRole("button", { name: "Originalnachricht 4 lesen" }).first().click();
    const beleg = panel().getByRole("region", { name: "Originalbeleg" });
    await beleg.getByText("Originalnachricht 4 · ab Zeichen 0").waitFor();
    assert.match(await beleg.innerText(), /jetzt 60\.000 Euro/);
    await alarmFrei();
    await bildAblegen(seite, "gedaechtnis-karte-1440");
  });

  it("renames a thread and undoes it", async () => {
    const faeden = panel().getByRole("group", { name: "Themenfäden korrigieren und Suchindex verwalten" });
    await faeden.locator("summary").click();
    await faeden.getByLabel("Themenfaden", { exact: true }).selectOption({ label: "Garten" });
    await faeden.getByLabel("Neuer Thementitel").fill("Gartenzaun");
    await faeden.getByRole("button", { name: "Themenfaden umbenennen" }).click();
    await panel().getByText("Gartenzaun · 1 Nachrichten").waitFor();
    await faeden.getByText(/Themenfaden umbenannt · /).waitFor();
    await faeden.getByRole("button", { name: "Änderung rückgängig machen" }).click();
    await panel().getByText("Garten · 1 Nachrichten").waitFor();
    assert.equal(await faeden.getByRole("button", { name: "Änderung rückgängig machen" }).count(), 0);
    await alarmFrei();
  });

  it("locks a section and keeps its evidence out of reading", async () => {
    const abschnitt = panel().locator("details.ged-abschnitt");
    await abschnitt.locator("summary").click();
    await abschnitt.getByRole("button", { name: "Aus dem Gedächtnis ausschließen" }).click();
    await panel().getByText("Gespräch 1, Nachrichten 1–2 · ausgeschlossen").waitFor();
    await assert.rejects(aufrufen(seite, "agent_gedaechtnis_lesen", { gespraech: 1, nachricht: 1, start: 0 }), /ausgeschlossen/);
    await alarmFrei();
  });

  it("previews and runs a clean-up of the rested archive", async () => {
    const aufbewahrung = panel().getByRole("group", { name: "Aufbewahrung und Bereinigung" });
    await aufbewahrung.locator("summary").click();
    await aufbewahrung.getByLabel("Ruhende Themenarchive zur Bereinigung vorschlagen").check();
    await aufbewahrung.getByLabel("Mindestens so viele Tage unverändert aufbewahren").fill("1");
    assert.equal(await aufbewahrung.getByRole("button", { name: "Löschvorschau erstellen" }).isDisabled(), true);
    await aufbewahrung.getByRole("button", { name: "Aufbewahrungsregel speichern" }).click();
    await aufbewahrung.getByText("Aufbewahrungsregel gespeichert.", { exact: false }).waitFor();
    // Everything happened long ago.
    sql(
      "UPDATE gedaechtnis_aktivitaet SET zeit=1; UPDATE gedaechtnis_versionen SET zeit=1; UPDATE gedaechtnis_pflege_protokoll SET zeit=1; " +
        "UPDATE nachrichten SET zeit=1; UPDATE gedaechtnis_pflege SET geprueft=NULL;",
    );
    await panel().getByRole("button", { name: "Gedächtnis aktualisieren" }).click();
    await aufbewahrung.getByRole("button", { name: "Löschvorschau erstellen" }).click();
    const vorschau = aufbewahrung.getByRole("region", { name: "Löschvorschau" });
    await vorschau.getByText("Gesamtes Themenarchiv: Allgemein").waitFor();
    assert.match(await vorschau.getByRole("table").innerText(), /Erinnerungen\s+2/);
    await bildAblegen(seite, "gedaechtnis-vorschau-1440");
    const los = vorschau.getByRole("button", { name: "Gezeigte Gedächtnisinhalte jetzt entfernen" });
    assert.equal(await los.isDisabled(), true);
    await vorschau.getByLabel("Ich möchte die gezeigten Gedächtnisinhalte dieses gesamten Themenarchivs entfernen.").check();
    await los.click();
    await aufbewahrung.getByText("Gedächtnisinhalte bereinigt.", { exact: false }).waitFor();
    await panel().getByText("Neue belegte Aussagen erscheinen hier nach der nächsten Chatnachricht.", { exact: false }).waitFor();
    assert.equal(sql("SELECT text FROM nachrichten WHERE id=1").trim(), "Das Budget von Projekt Atlas beträgt 50.000 Euro.");
    await alarmFrei();
  });

  it("sets the daily limit and keeps every other setting", async () => {
    const vorher = (await aufrufen(seite, "agent_stand", { gespraech: 1 })).einstellungen;
    const limit = panel().getByRole("group", { name: "Tageslimit" });
    const feld = limit.getByLabel("KI-Aufrufe pro Tag");
    assert.equal(await feld.inputValue(), String(vorher.tageslimit));
    // The page checks what is typed and says so right below the field; nothing is sent.
    const speichern = limit.getByRole("button", { name: "Tageslimit speichern" });
    const meldung = limit.getByRole("alert");
    for (const falsch of ["5", "-3", "", "2001"]) {
      await feld.fill(falsch);
      await meldung.getByText("Bitte eine ganze Zahl von 10 bis 2000 eintragen.", { exact: true }).waitFor();
      assert.equal(await speichern.isDisabled(), true, falsch);
      const [f, m] = [await feld.boundingBox(), await meldung.boundingBox()];
      assert.ok(m.y >= f.y + f.height && m.y - (f.y + f.height) < 40, `message next to the field for ${JSON.stringify(falsch)}: ${JSON.stringify({ f, m })}`);
      if (falsch === "-3") await bildAblegen(seite, "gedaechtnis-tageslimit-falsch-1440");
    }
    assert.deepEqual((await aufrufen(seite, "agent_stand", { gespraech: 1 })).einstellungen, vorher);
    await feld.fill("300");
    await meldung.waitFor({ state: "detached" });
    await limit.getByRole("button", { name: "Tageslimit speichern" }).click();
    await panel().getByText("Tageslimit gespeichert. Es gilt ab der nächsten Anfrage.").waitFor();
    await alarmFrei();
    await bildAblegen(seite, "gedaechtnis-tageslimit-1440");
    const nachher = (await aufrufen(seite, "agent_stand", { gespraech: 1 })).einstellungen;
    assert.deepEqual(nachher, { ...vorher, tageslimit: 300 });
  });

  it("fits the smallest window", async () => {
    await oeffnen(1100, 700);
    await bildAblegen(seite, "gedaechtnis-1100");
    const breite = await seite.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(breite <= 1100, `page is ${breite} px wide`);
  });
});
