// A mail file that cannot be used: `korbel --browser` on a data folder whose korbel.db has its header zeroed, holds
// only half the pages its header counts (a file cut in half), or is another program's database. The program goes on
// in memory, and the window says which file, why, that nothing of this session is kept and what the user can do, with
// the program's own text behind "Details": at the top of the first-run dialog that opens on the empty store (which
// then offers connecting only for this session), in the status panel's notice, and, once another notice has taken
// the notice's place, beside the panel's storage row. The file stays byte for byte as it was, nothing beside it.
// A korbel.db of ours whose inner page is damaged opens; once the status meets the page the window says that the
// file is damaged, that it is left as it is and what the user can do, and the file stays as it was.
// A named pipe in place of the agent's store or its log, the performance log or the search index's lock file keeps
// no start waiting: the program comes up with its mailbox on the disk, and what cannot work is said in the window.
// Exits with 77 (skipped) without the program.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { aufrufen, bildAblegen, bis, browserStarten, imFenster, korbelSeite, korbelStarten } from "./werkzeug.mjs";

const programm = process.env.KORBEL_PROGRAMM;
if (!programm || !fs.existsSync(programm)) {
  console.log(`Übersprungen: kein korbel-Programm (KORBEL_PROGRAMM=${programm ?? ""}).`);
  process.exit(77);
}

const SEITE = 4096;
/** The first page of an SQLite file whose header counts `seiten` pages: an empty schema on a leaf table page. */
function ersteSeite(seiten) {
  const s = Buffer.alloc(SEITE);
  s.write("SQLite format 3\0", 0, "latin1");
  s.writeUInt16BE(SEITE, 16);
  Object.assign(s, { 18: 1, 19: 1, 20: 0, 21: 64, 22: 32, 23: 32 });
  s.writeUInt32BE(1, 24); // change counter
  s.writeUInt32BE(seiten, 28); // pages in the file, valid while 92 equals 24
  s.writeUInt32BE(1, 40); // schema cookie
  s.writeUInt32BE(4, 44); // schema format
  s.writeUInt32BE(1, 56); // UTF-8
  s.writeUInt32BE(1, 92);
  s.writeUInt32BE(3040001, 96);
  s[100] = 0x0d; // leaf table page without cells
  s.writeUInt16BE(SEITE, 105);
  return s;
}

/** Another program's database: forty-two tables of its own, some rows. */
function fremdeDatenbank() {
  const ordner = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-fremd-"));
  const datei = path.join(ordner, "fremd.db");
  let sql = "";
  for (let i = 0; i < 41; i++) sql += `CREATE TABLE t${i} (id INTEGER PRIMARY KEY, wert TEXT);`;
  sql += "CREATE TABLE messages (id TEXT, subject TEXT); INSERT INTO messages VALUES ('1', 'Hallo');";
  execFileSync("sqlite3", [datei, sql]);
  const inhalt = fs.readFileSync(datei);
  fs.rmSync(ordner, { recursive: true, force: true });
  return inhalt;
}

/**
 * Another program's database as a crash leaves it: its content only in its write-ahead log. `korbel.db` and its -wal
 * and -shm are copied into `ordner` while the program still holds them (without `korbel.db` when `ohneDatei`).
 */
function fremdAbgestuerzt(ordner, ohneDatei) {
  const quelle = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-fremd-"));
  const datei = path.join(quelle, "korbel.db");
  let sql = "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;";
  for (let i = 0; i < 41; i++) sql += `CREATE TABLE t${i} (id INTEGER PRIMARY KEY, wert TEXT);`;
  sql += "CREATE TABLE messages (id TEXT, subject TEXT); INSERT INTO messages VALUES ('1', 'Hallo');";
  const dateien = (ohneDatei ? [] : ["korbel.db"]).concat(["korbel.db-wal", "korbel.db-shm"]);
  const kopieren = dateien.map((n) => `.shell cp -p '${path.join(quelle, n)}' '${path.join(ordner, n)}'`).join("\n");
  execFileSync("sqlite3", ["-init", "/dev/null", "-batch", datei], { input: `${sql}\n${kopieren}\n`, stdio: ["pipe", "ignore", "inherit"] });
  fs.rmSync(quelle, { recursive: true, force: true });
}

/** Per name beginning with "korbel.db" in `ordner`: its kind, and for plain files their bytes and modification time. */
function standVon(ordner) {
  const stand = {};
  for (const name of fs.readdirSync(ordner).filter((n) => n.startsWith("korbel.db")).sort()) {
    const p = path.join(ordner, name);
    const st = fs.lstatSync(p, { bigint: true });
    stand[name] = st.isFile()
      ? { art: "Datei", inhalt: fs.readFileSync(p).toString("base64"), geaendert: st.mtimeNs.toString() }
      : { art: st.isFIFO() ? "Pipe" : "anderes" };
  }
  return stand;
}

const RAT_BEISEITE =
  "Was du tun kannst: Vexo Pavon beenden und die Dateien neben korbel.db, deren Name mit „korbel.db-“ beginnt, " +
  "beiseitelegen (umbenennen oder in einen anderen Ordner verschieben); dann beginnt Vexo Pavon beim nächsten Start " +
  "mit einer neuen Datei und holt die Post erneut vom Server.";

const RAT =
  "Was du tun kannst: Vexo Pavon beenden und eine Sicherung von korbel.db an ihre Stelle legen — oder die Datei " +
  "beiseitelegen (umbenennen oder in einen anderen Ordner verschieben); dann beginnt Vexo Pavon beim nächsten Start " +
  "mit einer neuen Datei und holt die Post erneut vom Server.";

const FAELLE = [
  {
    name: "kopf-genullt",
    inhalt: () => Buffer.concat([Buffer.alloc(100), ersteSeite(8).subarray(100), Buffer.alloc(3 * SEITE, 0x5a)]),
    grund: "die Datei ist beschädigt oder keine Datenbank",
    details: "Speicher: Datenbankfehler: die Datei ist beschädigt oder keine Datenbank",
  },
  {
    name: "halbiert",
    inhalt: () => Buffer.concat([ersteSeite(8), Buffer.alloc(3 * SEITE)]),
    grund: "die Datei ist beschädigt",
    details: "Speicher: Datenbankfehler: die Datei ist beschädigt",
  },
  {
    name: "fremd",
    inhalt: fremdeDatenbank,
    grund: "sie ist die Datenbank eines anderen Programms",
    details: "Speicher: Datenbankfehler: fremde Datenbank: Sie stammt von einem anderen Programm (42 Tabellen)",
  },
  {
    name: "pipe",
    anlegen: (ordner) => execFileSync("mkfifo", ["-m", "600", path.join(ordner, "korbel.db")]),
    grund: "korbel.db ist eine benannte Pipe, keine gewöhnliche Datei",
    details: "Speicher: Datenbankfehler: korbel.db ist eine benannte Pipe, keine gewöhnliche Datei",
  },
  {
    name: "fremd-im-log",
    anlegen: (ordner) => fremdAbgestuerzt(ordner, false),
    grund: "sie ist die Datenbank eines anderen Programms",
    details: "Speicher: Datenbankfehler: fremde Datenbank: Sie stammt von einem anderen Programm (42 Tabellen)",
  },
  {
    name: "log-ohne-datei",
    anlegen: (ordner) => fremdAbgestuerzt(ordner, true),
    grund: "korbel.db fehlt, aber daneben liegt, was eine Datenbank hinterlassen hat: korbel.db-wal und korbel.db-shm",
    rat: RAT_BEISEITE,
    details:
      "Speicher: Datenbankfehler: korbel.db fehlt, aber daneben liegt, was eine Datenbank hinterlassen hat: " +
      "korbel.db-wal und korbel.db-shm",
  },
];

/** Takes a picture of `ort` at 1440×900 and at 1100×700, failing when it is cut off or covered in either. */
async function bildPruefen(seite, ort, name) {
  for (const [groesse, endung] of [[{ width: 1440, height: 900 }, ""], [{ width: 1100, height: 700 }, "-klein"]]) {
    await seite.setViewportSize(groesse);
    await imFenster(seite, ort);
    await bildAblegen(seite, name + endung);
  }
  await seite.setViewportSize({ width: 1440, height: 900 });
}

async function panelOeffnen(seite) {
  await seite.getByTestId("statusleiste").click();
  const panel = seite.getByTestId("status-panel");
  await panel.waitFor();
  return panel;
}

/** The first-run dialog is open and starts with the warning: the user's words, the program's text behind "Details". */
async function einrichtungWarnt(seite, worte, details, bild) {
  const einrichtung = seite.getByTestId("ersteinrichtung");
  await einrichtung.waitFor();
  const warnung = einrichtung.getByTestId("ablage-warnung");
  await warnung.waitFor();
  assert.equal((await warnung.locator("p").innerText()).trim(), worte);
  // Above everything the dialog asks.
  const [oben, modus] = await Promise.all([warnung.boundingBox(), einrichtung.getByRole("radiogroup").boundingBox()]);
  assert.ok(oben.y + oben.height <= modus.y, JSON.stringify({ oben, modus }));
  if (details !== null) {
    await warnung.getByRole("button", { name: "Details" }).click();
    assert.equal(await warnung.locator("pre").innerText(), details);
  }
  // What it invites is closing; connecting stays possible, said to be for this session only.
  const nurSitzung = einrichtung.getByTestId("nur-sitzung");
  assert.match(await nurSitzung.innerText(), /nur bis zum Beenden da/);
  const knoepfe = einrichtung.locator(".karte-knoepfe");
  assert.ok(await knoepfe.getByRole("button", { name: "Schließen", exact: true }).evaluate((k) => k.classList.contains("akzent")));
  const verbinden = knoepfe.getByRole("button", { name: "Nur für diese Sitzung verbinden" });
  assert.ok(!(await verbinden.evaluate((k) => k.classList.contains("akzent"))));
  assert.equal(await knoepfe.getByRole("button", { name: "Verbinden", exact: true }).count(), 0);
  await bildPruefen(seite, warnung, bild);
  await bildPruefen(seite, einrichtung, `${bild}-dialog`);
}

let browser;
before(async () => {
  browser = await browserStarten();
});
after(async () => {
  await browser?.schliessen();
});

describe("a korbel.db that cannot be opened", () => {
  for (const fall of FAELLE) {
    it(`says so in the window and leaves the file as it was (${fall.name})`, async () => {
      const daten = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-ablage-"));
      const ordner = path.join(daten, "KORBEL");
      fs.mkdirSync(ordner, { mode: 0o700 });
      const datei = path.join(ordner, "korbel.db");
      if (fall.anlegen) fall.anlegen(ordner);
      else fs.writeFileSync(datei, fall.inhalt(), { mode: 0o600 });
      const vorher = standVon(ordner);
      // The file is looked at before anything waits on it: a start that hung on it would never name its address.
      const korbel = await korbelStarten(programm, { daten });
      try {
        const seite = await korbelSeite(browser.kontext, korbel);
        const worte =
          `Die Postfachdatei ${datei} lässt sich nicht öffnen: ${fall.grund}. Vexo Pavon lässt sie unverändert und ` +
          `arbeitet nur im Arbeitsspeicher weiter — was in dieser Sitzung geschieht, ist nach dem Beenden verloren. ${fall.rat ?? RAT}`;
        await bis(async () => (await seite.getByTestId("status-hinweise").count()) > 0, "Hinweis in der Statusleiste", 30_000);
        assert.equal((await seite.getByTestId("status-ablage").innerText()).trim(), "Nur im Arbeitsspeicher");
        // The first-run dialog opens on the empty mailbox: before anyone connects here, its top says that nothing
        // of it is kept.
        await einrichtungWarnt(seite, worte, fall.details, `ablage-${fall.name}-einrichtung`);
        await seite.keyboard.press("Escape");
        await seite.getByTestId("ersteinrichtung").waitFor({ state: "detached" });
        const panel = await panelOeffnen(seite);
        const kasten = panel.locator("li", { hasText: "Hinweis" });
        assert.equal(await kasten.locator("span").first().innerText(), `${worte} Details`);
        await kasten.getByRole("button", { name: "Details" }).click();
        assert.equal(await kasten.locator("pre").innerText(), fall.details);
        // While the notice tells it, the storage row does not say it twice.
        assert.equal(await panel.getByTestId("ablage-grund").count(), 0);
        await bildPruefen(seite, panel, `ablage-${fall.name}`);
        await seite.getByTestId("statusleiste").click();
        await panel.waitFor({ state: "detached" });

        // A later notice takes the notice's place; disconnecting empties it (and fails: the file stays unreadable).
        await bis(async () => {
          await aufrufen(seite, "konto_trennen").catch(() => undefined);
          return (await aufrufen(seite, "hinweis")) === null;
        }, "Hinweis geleert");
        await bis(async () => (await seite.getByTestId("status-hinweise").count()) === 0, "Hinweis aus der Statusleiste", 30_000);
        assert.equal((await seite.getByTestId("status-ablage").innerText()).trim(), "Nur im Arbeitsspeicher");
        // The explanation stays: beside the storage row of the panel ...
        await panelOeffnen(seite);
        await panel.getByText("Keine Hinweise.").waitFor();
        const grund = panel.getByTestId("ablage-grund");
        assert.equal(await grund.locator("span").first().innerText(), `${worte} Details`);
        await grund.getByRole("button", { name: "Details" }).click();
        assert.equal(await grund.locator("pre").innerText(), fall.details);
        await bildPruefen(seite, panel, `ablage-${fall.name}-spaeter`);
        // ... and in the first-run dialog of a window opened anew.
        await seite.reload();
        await einrichtungWarnt(seite, worte, fall.details, `ablage-${fall.name}-einrichtung-spaeter`);
        await seite.close();
      } finally {
        await korbel.aufraeumen();
      }
      // The file, its log and its shared-memory file as they were, to the byte and to the nanosecond; nothing beside.
      assert.deepEqual(standVon(ordner), vorher);
      fs.rmSync(daten, { recursive: true, force: true });
    });
  }
});

/** The root page of the table `tabelle` of the file overwritten with junk; header and schema stay whole. */
function seiteBeschaedigen(datei, tabelle) {
  // Everything in the file itself, the write-ahead log emptied.
  execFileSync("sqlite3", [datei, "PRAGMA wal_checkpoint(TRUNCATE);"]);
  const [seite, groesse] = execFileSync("sqlite3", [datei, `SELECT rootpage FROM sqlite_master WHERE name = '${tabelle}'; PRAGMA page_size;`], {
    encoding: "utf8",
  })
    .trim()
    .split("\n")
    .map(Number);
  const fd = fs.openSync(datei, "r+");
  fs.writeSync(fd, Buffer.alloc(groesse, 0x5a), 0, groesse, (seite - 1) * groesse);
  fs.closeSync(fd);
}

describe("a korbel.db with a damaged inner page", () => {
  it("opens, says in the window that the file is damaged and what to do, and leaves it as it is", async () => {
    const daten = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-ablage-"));
    const ordner = path.join(daten, "KORBEL");
    const datei = path.join(ordner, "korbel.db");
    // A file of ours, as the program leaves it.
    const erster = await korbelStarten(programm, { daten });
    await erster.aufraeumen();
    seiteBeschaedigen(datei, "ordnerzahlen");
    const vorher = fs.readFileSync(datei);
    const korbel = await korbelStarten(programm, { daten });
    try {
      const seite = await korbelSeite(browser.kontext, korbel);
      const worte =
        `Die Postfachdatei ${datei} ist beschädigt: ein Teil von ihr lässt sich nicht mehr lesen. Vexo Pavon lässt sie ` +
        "unverändert — es schreibt nichts mehr hinein und zeigt nur, was sich noch lesen lässt; was in dieser Sitzung " +
        `ankommt, wird nicht gespeichert. ${RAT}`;
      await bis(async () => (await seite.getByTestId("status-hinweise").count()) > 0, "Hinweis in der Statusleiste", 30_000);
      assert.equal((await seite.getByTestId("status-ablage").innerText()).trim(), "Postfachdatei beschädigt");
      await einrichtungWarnt(seite, worte, null, "ablage-innen-einrichtung");
      await seite.keyboard.press("Escape");
      await seite.getByTestId("ersteinrichtung").waitFor({ state: "detached" });
      const panel = await panelOeffnen(seite);
      const kasten = panel.locator("li", { hasText: "Hinweis" });
      assert.equal((await kasten.locator("span").first().innerText()).trim(), worte);
      assert.doesNotMatch(await panel.innerText(), /malformed/);
      await bildPruefen(seite, panel, "ablage-innen");
      // Whatever the window asks of the store now answers in German, never in SQLite's words.
      const antworten = await Promise.all(
        ["status", "folders", "konten"].map((b) => aufrufen(seite, b).then((a) => JSON.stringify(a), (e) => e.message)),
      );
      for (const a of antworten) assert.doesNotMatch(a, /malformed/, a);
      await seite.close();
    } finally {
      await korbel.aufraeumen();
    }
    assert.deepEqual(fs.readFileSync(datei), vorher, "korbel.db unverändert");
    fs.rmSync(daten, { recursive: true, force: true });
  });
});

/**
 * A program file that runs korbel in a mount namespace of its own after the shell commands `befehle` ran there; null
 * where this system allows none.
 */
function imNamensraum(befehle) {
  try {
    execFileSync("unshare", ["-rm", "true"], { stdio: "ignore" });
  } catch {
    return null;
  }
  const ordner = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-ns-"));
  const skript = path.join(ordner, "korbel");
  fs.writeFileSync(skript, `#!/bin/sh\nexec unshare -rm sh -ec '${befehle}; exec "$0" "$@"' '${programm}' "$@"\n`, { mode: 0o755 });
  return skript;
}

describe("a data folder on a read-only disk", () => {
  it("is said in German in the window at once, the program goes on in memory and the folder stays as it was", async (t) => {
    const daten = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-ablage-"));
    const ordner = path.join(daten, "KORBEL");
    const datei = path.join(ordner, "korbel.db");
    const erster = await korbelStarten(programm, { daten });
    await erster.aufraeumen();
    const vorher = standVon(ordner);
    const namensraum = imNamensraum(`mount --bind "${ordner}" "${ordner}"; mount -o remount,bind,ro "${ordner}"`);
    if (!namensraum) {
      t.skip("no mount namespace here (unshare -rm)");
      return;
    }
    const korbel = await korbelStarten(namensraum, { daten });
    try {
      assert.ok(korbel.angeboten, korbel.zeile);
      const seite = await korbelSeite(browser.kontext, korbel);
      const worte =
        `Die Postfachdatei ${datei} lässt sich nicht öffnen: der Ordner ${ordner} liegt auf einem schreibgeschützten ` +
        "Datenträger. Vexo Pavon lässt sie unverändert und arbeitet nur im Arbeitsspeicher weiter — was in dieser " +
        "Sitzung geschieht, ist nach dem Beenden verloren. Was du tun kannst: dafür sorgen, dass der Ordner beschrieben " +
        "werden darf (den Datenträger beschreibbar einbinden oder deinem Benutzerkonto Schreibrechte geben), und Vexo " +
        "Pavon neu starten.";
      await bis(async () => (await seite.getByTestId("status-hinweise").count()) > 0, "Hinweis in der Statusleiste", 30_000);
      assert.equal((await seite.getByTestId("status-ablage").innerText()).trim(), "Nur im Arbeitsspeicher");
      await einrichtungWarnt(
        seite,
        worte,
        `Speicher: Datenbankfehler: der Ordner ${ordner} liegt auf einem schreibgeschützten Datenträger`,
        "ablage-schreibgeschuetzt-einrichtung",
      );
      await seite.close();
    } finally {
      await korbel.aufraeumen();
      fs.rmSync(path.dirname(namensraum), { recursive: true, force: true });
    }
    assert.deepEqual(standVon(ordner), vorher);
    fs.rmSync(daten, { recursive: true, force: true });
  });
});

describe("a named pipe in place of another file the program opens at start", () => {
  const MITARBEITER = (ordner, name) =>
    `Die Ablage des Mitarbeiters ${path.join(ordner, "mitarbeiter.db")} lässt sich nicht öffnen: ${name} ist eine ` +
    "benannte Pipe, keine gewöhnliche Datei. Der Mitarbeiter arbeitet in dieser Sitzung nicht; Post, Kalender und " +
    "Kontakte sind davon nicht betroffen. Was du tun kannst: Vexo Pavon beenden, die Datei beiseitelegen (umbenennen " +
    "oder in einen anderen Ordner verschieben) und neu starten.";
  // The agent's store and its log say so in the window; the performance log and the search index's lock file are
  // passed over (the log is not written, the index is set aside and built anew), and the mailbox stays on disk.
  const PIPES = [
    { name: "mitarbeiter.db", hinweis: MITARBEITER },
    { name: "mitarbeiter.db-wal", hinweis: MITARBEITER },
    { name: "leistung.log", hinweis: null },
    { name: "index/volltext/flintlock", hinweis: null, danach: "index/volltext.verworfen/flintlock" },
  ];
  for (const fall of PIPES) {
    it(`does not hang the start and leaves the pipe as it was (${fall.name})`, async () => {
      const daten = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-pipe-"));
      const ordner = path.join(daten, "KORBEL");
      const pipe = path.join(ordner, fall.name);
      fs.mkdirSync(path.dirname(pipe), { recursive: true, mode: 0o700 });
      execFileSync("mkfifo", ["-m", "600", pipe]);
      // Nothing waits on the pipe for a writer: a start that did would never name its address.
      const korbel = await korbelStarten(programm, { daten });
      try {
        const seite = await korbelSeite(browser.kontext, korbel);
        // The mailbox is on the disk.
        await bis(
          async () => (await seite.getByTestId("status-ablage").innerText().catch(() => "")).trim() === "Lokal, unverschlüsselt",
          "Ablage auf dem Datenträger",
          30_000,
        );
        if (fall.hinweis) {
          const worte = fall.hinweis(ordner, path.basename(fall.name));
          await bis(async () => (await aufrufen(seite, "hinweis")) === worte, "Hinweis des Mitarbeiters", 15_000);
          await bis(async () => (await seite.getByTestId("status-hinweise").count()) > 0, "Hinweis in der Statusleiste", 15_000);
          // The first-run dialog opens on the empty mailbox; behind it the status panel names the notice.
          await seite.getByTestId("ersteinrichtung").waitFor();
          await seite.keyboard.press("Escape");
          await seite.getByTestId("ersteinrichtung").waitFor({ state: "detached" });
          const panel = await panelOeffnen(seite);
          const kasten = panel.locator("li", { hasText: "Hinweis" });
          assert.equal((await kasten.locator("span").first().innerText()).replace(/ Details$/, ""), worte);
          await bildPruefen(seite, panel, `pipe-${path.basename(fall.name)}`);
        }
        await seite.close();
      } finally {
        await korbel.aufraeumen();
      }
      assert.ok(fs.lstatSync(path.join(ordner, fall.danach ?? fall.name)).isFIFO(), fall.name);
      fs.rmSync(daten, { recursive: true, force: true });
    });
  }
});
