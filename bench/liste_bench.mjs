// Benchmark (not a test) of a 10,000-row folder in the real `korbel --browser`: the fake Exchange mailbox is
// synchronised, then 10,000 messages are written into its folder "Projekte" beside the program (sqlite3), and each
// run reloads the page, clicks the folder and measures in the page, from the click:
//   erste   the frame after the first row of the folder was drawn
//   ganz    the frame after the list head counts every row of the folder ("10.000 von 10.000")
// and, per stage, one `messages` call made by the page itself over the bridge:
//   kern    until the answer's head arrived (reading, JSON, queueing)
//   text    until its body was in (transport)
//   parse   JSON.parse of the body
// Runs inside a throw-away keychain session:
//   KORBEL_PROGRAMM=build/release/src/shell/korbel KORBEL_ATTRAPPEN=build/release/korbel_attrappen \
//     src/testing/mit_sitzung.sh node bench/liste_bench.mjs [LAEUFE]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { mitPostfach } from "../ui/e2e/werkzeug.mjs";

const ZEILEN = 10_000;
const laeufe = Number(process.argv[2] ?? 7);

function dateiSuchen(ordner, name) {
  for (const e of fs.readdirSync(ordner, { withFileTypes: true })) {
    const p = path.join(ordner, e.name);
    if (e.isFile() && e.name === name) return p;
    if (e.isDirectory()) {
      const t = dateiSuchen(p, name);
      if (t) return t;
    }
  }
  return null;
}

/** 10,000 messages in the folder named `name`, newer than every synchronised one, each a copy of one stored row. */
function fuellen(db, name) {
  const sql = (s) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", db, s], { encoding: "utf8" }).trim();
  const ordner = sql(`SELECT id FROM folders WHERE name = '${name}' LIMIT 1`);
  if (!ordner) throw new Error(`Kein Ordner „${name}“ in ${db}`);
  const spalten = sql("SELECT name FROM pragma_table_info('messages')").split("\n");
  const jetzt = Date.now();
  const werte = spalten.map((s) => {
    switch (s) {
      case "id": return `'liste-bench-' || printf('%06d', n)`;
      case "folder": return `'${ordner.replaceAll("'", "''")}'`;
      case "thread": return `'liste-bench-faden-' || (n / 3)`;
      case "subject": return `'Stapel ' || n || ': Angebot Halle Süd, überarbeiteter Stand der Unterlagen'`;
      case "from_name": return `'Absender ' || (n % 97)`;
      case "from_email": return `'a' || (n % 97) || '@example.org'`;
      case "received_at": return `${jetzt} - n * 60000`;
      case "is_read": return `n % 3 <> 0`;
      case "is_flagged": return `n % 50 = 0`;
      case "body_text": return `'Guten Tag, anbei der überarbeitete Stand der Unterlagen für die Besprechung am Donnerstag. ' || n`;
      case "body_html": return "NULL";
      default: return `m.${s}`;
    }
  });
  sql(
    `BEGIN; WITH RECURSIVE z(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM z WHERE n < ${ZEILEN - 1}) ` +
      `INSERT INTO messages (${spalten.join(", ")}) SELECT ${werte.join(", ")} FROM z, ` +
      `(SELECT * FROM messages WHERE body_html IS NULL LIMIT 1) m; COMMIT;`,
  );
}

const median = (l) => [...l].sort((a, b) => a - b)[Math.floor(l.length / 2)];
const spanne = (l) => `${median(l).toFixed(0).padStart(5)} ms  [${Math.min(...l).toFixed(0)}–${Math.max(...l).toFixed(0)}]`;

const u = await mitPostfach();
try {
  const db = dateiSuchen(u.korbel.daten, "korbel.db");
  fuellen(db, "Projekte");
  console.log(`Last: ${os.loadavg().map((l) => l.toFixed(2)).join(" ")}`);
  const ergebnisse = { erste: [], ganz: [], kern: [], text: [], parse: [] };
  for (let i = 0; i < laeufe; i++) {
    const seite = u.seite;
    await seite.reload();
    await seite.locator(".liste .zeile").first().waitFor({ timeout: 60_000 });
    const r = await seite.evaluate(async (anzahl) => {
      const knopf = [...document.querySelectorAll(".ordnerleiste .ordner-name")].find((e) => e.textContent === "Projekte");
      const t0 = performance.now();
      knopf.click();
      const bild = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      let erste = 0;
      while (true) {
        if (performance.now() - t0 > 60_000) throw new Error("Die Liste kam nicht binnen einer Minute.");
        if (!erste && document.querySelector(".liste .zeile .zeile-betreff")?.textContent?.startsWith("Stapel ")) {
          await new Promise((ok) => requestAnimationFrame(ok));
          erste = performance.now() - t0;
        }
        const zaehler = (document.querySelector(".liste .zaehler")?.textContent ?? "").replace(/[^\d ]/g, "").replace(/ +/g, " ").trim();
        if (erste && zaehler === `${anzahl} ${anzahl}`) {
          await new Promise((ok) => requestAnimationFrame(ok));
          return { erste, ganz: performance.now() - t0 };
        }
        await bild();
      }
    }, ZEILEN);
    ergebnisse.erste.push(r.erste);
    ergebnisse.ganz.push(r.ganz);
  }
  // The stages of one call, made by the page with the same transport the API module uses.
  const ordner = (await u.aufrufen("folders")).find((o) => o.name === "Projekte").id;
  for (let i = 0; i < laeufe; i++) {
    const s = await u.seite.evaluate(async (folder) => {
      const schluessel = sessionStorage.getItem("korbel.schluessel") ?? "";
      const t0 = performance.now();
      const r = await fetch("/__korbel/aufruf", {
        method: "POST",
        credentials: "same-origin",
        headers: { "Content-Type": "application/json", "X-Korbel-Schluessel": schluessel },
        body: JSON.stringify({ cmd: "messages", args: { folder } }),
      });
      const t1 = performance.now();
      const text = await r.text();
      const t2 = performance.now();
      const wert = JSON.parse(text);
      const t3 = performance.now();
      if (!Array.isArray(wert.ok)) throw new Error(text.slice(0, 200));
      return { kern: t1 - t0, text: t2 - t1, parse: t3 - t2, bytes: text.length, zeilen: wert.ok.length };
    }, ordner);
    if (i === 0) console.log(`messages: ${s.zeilen} Zeilen, ${s.bytes} Zeichen`);
    for (const k of ["kern", "text", "parse"]) ergebnisse[k].push(s[k]);
  }
  console.log(`Liste mit ${ZEILEN} Zeilen im echten korbel --browser, ${laeufe} Läufe (Median [kleinster–größter])`);
  console.log(`  Klick bis erste Zeile gezeichnet   ${spanne(ergebnisse.erste)}`);
  console.log(`  Klick bis ganze Liste da           ${spanne(ergebnisse.ganz)}`);
  console.log(`  messages: Kopf der Antwort         ${spanne(ergebnisse.kern)}`);
  console.log(`  messages: Rumpf übertragen         ${spanne(ergebnisse.text)}`);
  console.log(`  messages: JSON.parse               ${spanne(ergebnisse.parse)}`);
  console.log(`Last: ${os.loadavg().map((l) => l.toFixed(2)).join(" ")}`);
} finally {
  await u.aufraeumen();
}
