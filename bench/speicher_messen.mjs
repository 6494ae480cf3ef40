// Memory of the real program during and after a first synchronisation: starts a fake Exchange server holding N
// synthetic messages (bench/speicher_postfach), then `korbel --browser` on a fresh data directory, opens its page
// in Chromium, connects the mailbox with `exchange_verbinden` and runs the first synchronisation with `sync_now`,
// as the page does. Samples VmRSS and VmHWM of the korbel process every 200 ms during the run and for the idle
// time after it, and prints the peak, the resident memory when the run ended and at the end of the idle time.
// Runs inside a throw-away keychain session:
//   KORBEL_PROGRAMM=build/release/korbel KORBEL_POSTFACH=build/release/bench/speicher_postfach \
//     src/testing/mit_sitzung.sh node bench/speicher_messen.mjs [N] [RUHE_S] [SUCHEN]
// (N defaults to 200000, RUHE_S, the idle seconds after the run, to 30; SUCHEN searches over the whole mailbox are
// run after the idle time, followed by a minute alone, when given; with KORBEL_NEUSTART set, on a new start of the
// program after the idle time; KORBEL_SMAPS names a file for the program's memory map at the end.)
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as warten } from "node:timers/promises";

import { aufrufen, attrappenStarten, browserStarten, korbelSeite, korbelStarten } from "../ui/e2e/werkzeug.mjs";

const n = Number(process.argv[2] ?? 200000);
const ruheS = Number(process.argv[3] ?? 30);
const suchen = Number(process.argv[4] ?? 0);
const programm = process.env.KORBEL_PROGRAMM;
const server = process.env.KORBEL_POSTFACH;
if (!programm || !server) {
  console.error("KORBEL_PROGRAMM und KORBEL_POSTFACH nennen das Programm und den Testserver.");
  process.exit(2);
}

/**
 * Resident memory of a process in MiB: in all (VmRSS), its peak (VmHWM), and split into the process's own memory
 * (RssAnon: heap, stacks) and pages of mapped files (RssFile: the program's libraries and the database files the
 * reading connections map, which the kernel can take back at any time).
 */
function speicher(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const feld = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(status)?.[1] ?? 0) / 1024;
  return { rss: feld("VmRSS"), hwm: feld("VmHWM"), anon: feld("RssAnon"), datei: feld("RssFile") };
}

const mib = (x) => `${x.toFixed(0)} MiB`;
const zeigen = (s) => `${mib(s.rss)} (eigen ${mib(s.anon)}, Dateiseiten ${mib(s.datei)})`;

/** CPU seconds of a process (user + system) from /proc/PID/stat, in clock ticks of 1/100 s (Linux's USER_HZ). */
function cpuSekunden(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const felder = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(felder[11]) + Number(felder[12])) / 100;
}

process.env.KORBEL_POSTFACH_NACHRICHTEN = String(n);
const fuellen = Date.now();
const postfach = await attrappenStarten(server, { wartezeitMs: 30 * 60_000 });
console.log(`Server gefüllt: ${n} Nachrichten in ${((Date.now() - fuellen) / 1000).toFixed(1)} s`);
const daten = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-speicher-"));
let korbel;
let browser;
try {
  korbel = await korbelStarten(programm, { umgebung: { KORBEL_TEST_CA: postfach.ca }, daten });
  if (!korbel.angeboten) throw new Error(`${programm} bietet --browser nicht an.`);
  let pid = korbel.pid;
  browser = await browserStarten();
  let seite = await korbelSeite(browser.kontext, korbel);
  console.log(`nach dem Start: ${zeigen(speicher(pid))}`);

  const proben = [];
  const messen = () => proben.push({ t: Date.now(), ...speicher(pid) });
  const uhr = setInterval(messen, 200);
  const anfang = Date.now();
  const cpuVorher = cpuSekunden(pid);
  await aufrufen(seite, "exchange_verbinden", {
    server: postfach.ews,
    adresse: postfach.adresse,
    benutzer: postfach.benutzer,
    kennwort: postfach.kennwort,
    aufbewahrungTage: 36500,
  });
  const ergebnis = await aufrufen(seite, "sync_now");
  // The connection may have started the run in the background already; the run is over when the count of stored
  // messages has stood still for five seconds with nothing left for the full-text index.
  for (let zuletzt = -1, gleich = 0; gleich < 5; ) {
    await warten(1000);
    const s = await aufrufen(seite, "status");
    gleich = s?.messageCount === zuletzt && (s?.volltextOffen ?? 0) === 0 ? gleich + 1 : 0;
    zuletzt = s?.messageCount;
  }
  const ende = Date.now();
  messen();
  const amEnde = speicher(pid);
  const cpuLauf = cpuSekunden(pid) - cpuVorher;
  await warten(ruheS * 1000);
  messen();
  clearInterval(uhr);
  const ruhe = proben.filter((p) => p.t >= ende);
  const status = await aufrufen(seite, "status");
  console.log(`Lauf: ${((ende - anfang) / 1000).toFixed(1)} s, CPU ${cpuLauf.toFixed(1)} s, ${JSON.stringify(ergebnis)}`);
  console.log(`Stand: ${JSON.stringify(status)}`);
  const lauf = proben.filter((p) => p.t < ende);
  const groesste = (liste, feld) => Math.max(...liste.map((p) => p[feld]));
  console.log(`Spitze im Lauf: VmHWM ${mib(amEnde.hwm)}; größte Proben: ${mib(groesste(lauf, "rss"))} in all, eigen ${mib(groesste(lauf, "anon"))}, Dateiseiten ${mib(groesste(lauf, "datei"))}`);
  console.log(`am Ende des Laufs: ${zeigen(amEnde)}`);
  console.log(`nach ${ruheS} s Ruhe: ${zeigen(speicher(pid))}; in der Ruhe eigen ${mib(Math.min(...ruhe.map((p) => p.anon)))}–${mib(groesste(ruhe, "anon"))}`);
  if (suchen > 0 && process.env.KORBEL_NEUSTART) {
    // As after a later start of the program on the mailbox: the first synchronisation's memory is not there.
    await seite.close();
    await korbel.aufraeumen();
    korbel = await korbelStarten(programm, { umgebung: { KORBEL_TEST_CA: postfach.ca }, daten });
    pid = korbel.pid;
    seite = await korbelSeite(browser.kontext, korbel);
    await warten(ruheS * 1000);
    console.log(`nach dem Neustart und ${ruheS} s Ruhe: ${zeigen(speicher(pid))}`);
    if (process.env.KORBEL_SMAPS) fs.writeFileSync(`${process.env.KORBEL_SMAPS}.vorher`, fs.readFileSync(`/proc/${pid}/smaps`));
  }
  if (suchen > 0) {
    // Searches as a user runs them over the whole mailbox, then the program left alone: the search memory is handed
    // back some time after the last search.
    const anfragen = ["Rechnung", "Termin Projekt", "meeting", "Angebot", "der", "invoice payment", "Bericht",
      "Kunde Vertrag", "Urlaub", "Besprechung Protokoll"];
    for (let i = 0; i < suchen; ++i) {
      const anfrage = anfragen[i % anfragen.length];
      const t = Date.now();
      const r = await aufrufen(seite, "suche", { query: anfrage, bereich: "alles" });
      console.log(`Suche „${anfrage}“: ${Date.now() - t} ms, ${r?.gesamt ?? r?.treffer?.length ?? "?"} Treffer`);
    }
    console.log(`nach ${suchen} Suchen: ${zeigen(speicher(pid))}`);
    for (const s of [5, 35, 65]) {
      await warten(s === 5 ? 5000 : 30000);
      console.log(`${s} s nach den Suchen: ${zeigen(speicher(pid))}`);
    }
    if (process.env.KORBEL_SMAPS) fs.writeFileSync(process.env.KORBEL_SMAPS, fs.readFileSync(`/proc/${pid}/smaps`));
    const t = Date.now();
    await aufrufen(seite, "suche", { query: "Rechnung", bereich: "alles" });
    console.log(`erste Suche nach der Rückgabe: ${Date.now() - t} ms`);
    if (process.env.KORBEL_HALTEN_S) {
      console.log(`Programm ${pid} bleibt ${process.env.KORBEL_HALTEN_S} s offen`);
      await warten(Number(process.env.KORBEL_HALTEN_S) * 1000);
    }
  }
} finally {
  await browser?.schliessen();
  await korbel?.aufraeumen?.();
  await postfach.beenden();
  fs.rmSync(daten, { recursive: true, force: true });
}
