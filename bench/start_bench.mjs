// Start-up benchmark of the desktop program: starts the real `korbel` (a web view in a GTK window) several times,
// on a fresh data directory and on one holding a synchronised mailbox, and prints per mark the milliseconds since
// the process was spawned (median, lowest, highest):
//   main          the program's entry
//   kern, leser   the core and the reading connections are open
//   oberflaeche   the state is complete, the front-end starts
//   gtk           GTK is initialised
//   renderer      the software renderer is loaded ahead of the web view (only on machines without a GPU)
//   fenster       the main window is mapped
//   ansicht       its web view is being built
//   webprozess    the web view's web process is being started
//   seite         the page's document was asked for
//   buendel       the page's script bundle was asked for
//   zugesagt      the page's load was committed
//   erstes_bild   the first frame with the page's content was drawn (the entry page's static frame: top bar, rail,
//                 "Wird geladen …" and the status bar, before the script has drawn anything)
//   uebernahme    the page's script put its own frame in place of the static one
//   geladen       the page's load finished
//   aufruf        the page's first call to the core arrived
//   antwort       the first call was answered
//   liste         the first frame with a row of the message list was drawn (only with a mailbox)
// Runs on a virtual display inside a throw-away keychain session:
//   KORBEL_PROGRAMM=build/release/src/shell/korbel KORBEL_ATTRAPPEN=build/release/korbel_attrappen \
//     xvfb-run -a -s "-screen 0 1920x1200x24" src/testing/mit_sitzung.sh node bench/start_bench.mjs [LAEUFE]
// The marks are written by the program when KORBEL_STARTMESSUNG names a file.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as warten } from "node:timers/promises";

import { mitPostfach } from "../ui/e2e/werkzeug.mjs";

const MARKEN = ["main", "gtk", "renderer", "ansicht", "webprozess", "fenster", "seite", "buendel", "zugesagt", "kern", "leser",
  "oberflaeche", "aufruf", "antwort", "erstes_bild", "geladen", "uebernahme", "liste"];
const programm = process.env.KORBEL_PROGRAMM;
const laeufe = Number(process.argv[2] ?? 5);
let nummer = 0;

/** One start on `daten`: the marks in milliseconds after the spawn, once `bis` was marked (or after the deadline). */
async function starten(daten, umgebung, bis, fristMs = 60_000) {
  const datei = path.join(os.tmpdir(), `korbel-start-${process.pid}-${++nummer}.txt`);
  const anfang = process.hrtime.bigint();
  const kind = spawn(programm, [], {
    env: { ...process.env, ...umgebung, XDG_DATA_HOME: daten, KORBEL_STARTMESSUNG: datei },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let fehler = "";
  kind.stderr.on("data", (d) => (fehler += d));
  const marken = {};
  const ende = Date.now() + fristMs;
  while (Date.now() < ende && kind.exitCode === null) {
    if (fs.existsSync(datei)) {
      for (const zeile of fs.readFileSync(datei, "utf8").split("\n")) {
        const [name, ns] = zeile.split(" ");
        if (name && ns && !(name in marken)) marken[name] = Number(BigInt(ns) - anfang) / 1e6;
      }
    }
    if (bis in marken) break;
    await warten(20);
  }
  const beendet = new Promise((ok) => (kind.exitCode !== null ? ok() : kind.once("exit", ok)));
  kind.kill("SIGTERM");
  const uhr = setTimeout(() => kind.kill("SIGKILL"), 5000);
  await beendet;
  clearTimeout(uhr);
  fs.rmSync(datei, { force: true });
  if (!(bis in marken)) console.error(`Lauf ohne „${bis}“: ${fehler.slice(0, 500)}`);
  return marken;
}

function berichten(titel, laeufe) {
  console.log(`\n${titel} (${laeufe.length} Läufe, ms nach dem Start des Prozesses: Median [kleinster–größter])`);
  for (const m of MARKEN) {
    const werte = laeufe.map((l) => l[m]).filter((w) => w !== undefined).sort((a, b) => a - b);
    if (werte.length === 0) continue;
    const median = werte[Math.floor(werte.length / 2)];
    console.log(`  ${m.padEnd(12)} ${median.toFixed(0).padStart(6)}  [${werte[0].toFixed(0)}–${werte.at(-1).toFixed(0)}]`);
  }
}

if (!programm || !fs.existsSync(programm)) {
  console.error("KORBEL_PROGRAMM nennt kein Programm.");
  process.exit(2);
}
console.log(`Last: ${os.loadavg().map((l) => l.toFixed(2)).join(" ")}`);

// Fresh: a new data directory per start (no account, the web view's caches empty).
const frisch = [];
for (let i = 0; i < laeufe; ++i) {
  const daten = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-start-"));
  frisch.push(await starten(daten, {}, "erstes_bild"));
  fs.rmSync(daten, { recursive: true, force: true });
}
berichten("Frisches Datenverzeichnis", frisch);

// Filled: the seeded Exchange mailbox connected and synchronised through the browser front-end, then the desktop
// program started on that directory again and again (the fake server keeps running for the start's sync).
const postfach = await mitPostfach();
await postfach.seite.close();
await postfach.korbel.aufraeumen();
const gefuellt = [];
try {
  for (let i = 0; i < laeufe; ++i) {
    gefuellt.push(await starten(postfach.korbel.daten, { KORBEL_TEST_CA: postfach.postfach.ca }, "liste"));
  }
} finally {
  await postfach.aufraeumen();
}
berichten("Datenverzeichnis mit Postfach", gefuellt);
console.log(`Last: ${os.loadavg().map((l) => l.toFixed(2)).join(" ")}`);
