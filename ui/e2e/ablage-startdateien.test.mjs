// A file the program reads from its data folder at start that is a named pipe, a link to a device without end or a
// file far larger than any the program writes there keeps no start waiting: `korbel --browser` comes up with its
// mailbox on the disk, says what it found where the file is the user's concern, and leaves the file as it was.
// Exits with 77 (skipped) without the program.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { aufrufen, bis, browserStarten, korbelSeite, korbelStarten } from "./werkzeug.mjs";

const programm = process.env.KORBEL_PROGRAMM;
if (!programm || !fs.existsSync(programm)) {
  console.log(`Übersprungen: kein korbel-Programm (KORBEL_PROGRAMM=${programm ?? ""}).`);
  process.exit(77);
}

let browser;
before(async () => {
  browser = await browserStarten();
});
after(async () => {
  await browser?.schliessen();
});

describe("a file the program reads from its data folder at start that is no plain file or far too large", () => {
  // A named pipe (whose open would wait for a writer for good), a link to a device without end and a file far larger
  // than any the program writes there: the start comes up with its mailbox on the disk, says what it found where the
  // file is the user's concern (the file encryption's record), and leaves the file as it was (the program's own
  // files it rewrites at every start aside).
  const ARTEN = [
    { art: "Pipe", anlegen: (p) => execFileSync("mkfifo", ["-m", "600", p]), was: "keine gewöhnliche Datei" },
    { art: "Gerät", anlegen: (p) => fs.symlinkSync("/dev/zero", p), was: "keine gewöhnliche Datei" },
    {
      art: "übergross",
      anlegen: (p) => {
        fs.writeFileSync(p, "");
        fs.truncateSync(p, 2 ** 31);
      },
      was: "größer als 64 KiB",
    },
  ];
  const DATEIEN = [
    { name: "efs.fehler", hinweis: (datei, was) => `Die Datei ${datei} ist nicht lesbar (${was}). Vexo Pavon lässt sie unverändert.` },
    { name: "index/vektoren.usearch", hinweis: null },
    { name: "anbindungen.json", hinweis: null },
    // The program keeps its port there: what it found is replaced by a plain file with the new port.
    { name: "browser-port", hinweis: null, ersetzt: true },
    { name: "korbel.sperre", hinweis: null },
    { name: "mitarbeiter.lock", hinweis: null },
    { name: "plugins/euro-office/aktuell.txt", hinweis: null },
  ];
  const art = (p) => {
    const st = fs.lstatSync(p);
    return { fifo: st.isFIFO(), link: st.isSymbolicLink() ? fs.readlinkSync(p) : null, groesse: st.isFile() ? st.size : null, ino: st.ino };
  };
  for (const datei of DATEIEN) {
    for (const fall of ARTEN) {
      it(`comes up at once and leaves it as it was (${datei.name}, ${fall.art})`, async () => {
        const daten = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-datei-"));
        const ordner = path.join(daten, "KORBEL");
        const pfad = path.join(ordner, datei.name);
        fs.mkdirSync(path.dirname(pfad), { recursive: true, mode: 0o700 });
        fall.anlegen(pfad);
        const vorher = art(pfad);
        const korbel = await korbelStarten(programm, { daten, wartezeitMs: 20_000 });
        try {
          const seite = await korbelSeite(browser.kontext, korbel);
          await bis(
            async () => (await seite.getByTestId("status-ablage").innerText().catch(() => "")).trim() === "Lokal, unverschlüsselt",
            "Ablage auf dem Datenträger",
            30_000,
          );
          if (datei.hinweis) {
            const worte = datei.hinweis(pfad, fall.was);
            await bis(async () => (await aufrufen(seite, "hinweis")) === worte, "Hinweis zur Datei", 15_000);
          }
          await seite.close();
        } finally {
          await korbel.aufraeumen();
        }
        if (datei.ersetzt) assert.match(fs.readFileSync(pfad, "utf8"), /^\d+\n$/);
        else assert.deepEqual(art(pfad), vorher);
        fs.rmSync(daten, { recursive: true, force: true });
      });
    }
  }
});
