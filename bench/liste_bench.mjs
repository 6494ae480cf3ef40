// Benchmark (not a test) of a 10,000-row folder in the real `korbel --browser`: the fake Exchange mailbox is
// synchronised, then 10,000 messages are written into its folder "Projekte" beside the program (sqlite3), and each
// run reloads the page, clicks the folder and measures in the page, from the click:
//   erste   the frame after the first row of the folder was drawn
//   ganz    the frame after the list head counts every row of the folder ("10.000 von 10.000")
//   seite   the page's own time after the last answer of the list (the whole list's, or its last piece's) was read
//           (JSON included) until that frame
// and, per stage, one `messages` call made by the page itself over the bridge:
//   kern    until the answer's head arrived (reading, JSON, queueing)
//   text    until its body was in (transport)
//   parse   JSON.parse of the body
// and the first-screen call (`messages` with `erste`, which the page sends ahead of the whole list) end to end.
// With LISTE_PROFIL=1 the page's CPU is also sampled (Chromium's profiler) from the moment the whole list's answer
// was read until the list is drawn, and the functions with the most own time over all runs are listed (with the
// script's place for minified code).
// The page's reading of the whole list's answer is timed three ways (`json()`, `text()` +
// JSON.parse, `arrayBuffer()` + TextDecoder + JSON.parse), each from the answer's head to the parsed value.
// With LISTE_TREIBER=roh the measuring page is a chromium of its own driven over the DevTools pipe with only Page
// and Runtime (bench/cdp_roh.mjs): no network capture copies the bodies, as in a user's browser. Set-up still goes
// through the Playwright page.
// Runs inside a throw-away keychain session:
//   KORBEL_PROGRAMM=build/release/src/shell/korbel KORBEL_ATTRAPPEN=build/release/korbel_attrappen \
//     src/testing/mit_sitzung.sh node bench/liste_bench.mjs [LAEUFE]
import os from "node:os";

import { mitPostfach, ordnerFuellen } from "../ui/e2e/werkzeug.mjs";
import { rohSeiteOeffnen } from "./cdp_roh.mjs";

const ZEILEN = 10_000;
const laeufe = Number(process.argv[2] ?? 7);

const median = (l) => [...l].sort((a, b) => a - b)[Math.floor(l.length / 2)];
const spanne = (l) => `${median(l).toFixed(0).padStart(5)} ms  [${Math.min(...l).toFixed(0)}–${Math.max(...l).toFixed(0)}]`;

/** Adds each sampled function's own time (ms) of a CPU profile to `summe`, keyed by name and script place. */
function eigenzeitZaehlen(profil, summe) {
  const knoten = new Map(profil.nodes.map((k) => [k.id, k]));
  profil.samples.forEach((id, i) => {
    const f = knoten.get(id).callFrame;
    const datei = f.url ? f.url.split("/").pop() : "";
    const wo = `${f.functionName || "(anonym)"} ${datei}${datei ? `:${f.lineNumber + 1}:${f.columnNumber + 1}` : ""}`;
    summe.set(wo, (summe.get(wo) ?? 0) + (profil.timeDeltas[i] ?? 0) / 1000);
  });
}

async function bisProfileDa(profile, anzahl) {
  for (let i = 0; i < 100 && profile.length < anzahl; i++) await new Promise((ok) => setTimeout(ok, 50));
}

const roh = process.env.LISTE_TREIBER === "roh";
const u = await mitPostfach();
let rohSeite = null;
try {
  ordnerFuellen(u, "Projekte", ZEILEN);
  console.log(`Last: ${os.loadavg().map((l) => l.toFixed(2)).join(" ")}`);
  const ergebnisse = { erste: [], ganz: [], seite: [], kern: [], text: [], parse: [], vorab: [], json: [], textParse: [], puffer: [] };
  const ordner = (await u.aufrufen("folders")).find((o) => o.name === "Projekte").id;
  // The Playwright page leaves so that it does not poll beside the measuring page.
  if (roh) await u.seite.goto("about:blank");
  if (roh) rohSeite = await rohSeiteOeffnen(`${u.korbel.basis}/?schluessel=${u.korbel.schluessel}`);
  const messseite = roh
    ? rohSeite
    : {
        addInitScript: (fn, arg) => u.seite.addInitScript(fn, arg),
        evaluate: (fn, arg) => u.seite.evaluate(fn, arg),
        async neuLaden() {
          await u.seite.reload();
          await u.seite.locator(".liste .zeile").first().waitFor({ timeout: 60_000 });
        },
      };
  console.log(`Treiber: ${roh ? "eigenes chromium über die DevTools-Leitung, ohne Netzmitschnitt" : "Playwright"}`);
  // Notes when the page has read the last list answer after the click (with `json()` or JSON.parse): the whole
  // list's, or the last of its pieces.
  await messseite.addInitScript(() => {
    const gelesen = (wert) => {
      if (globalThis.__listeGelesen !== undefined && Array.isArray(wert?.ok) && wert.ok[0]?.subject?.startsWith?.("Stapel ")) {
        if (globalThis.__listeProfil && globalThis.__listeGelesen === 0) console.profile("liste");
        globalThis.__listeGelesen = performance.now();
      }
      return wert;
    };
    const json = Response.prototype.json;
    Response.prototype.json = async function () {
      return gelesen(await json.call(this));
    };
    const parse = JSON.parse;
    JSON.parse = (...a) => gelesen(parse(...a));
  });
  const profil = process.env.LISTE_PROFIL === "1" && !roh ? await u.seite.context().newCDPSession(u.seite) : null;
  const eigenzeit = new Map();
  const profile = [];
  if (profil) {
    await profil.send("Profiler.enable");
    await profil.send("Profiler.setSamplingInterval", { interval: 100 });
    profil.on("Profiler.consoleProfileFinished", (e) => profile.push(e.profile));
    await u.seite.addInitScript(() => (globalThis.__listeProfil = true));
  }
  for (let i = 0; i < laeufe; i++) {
    await messseite.neuLaden();
    const r = await messseite.evaluate(async (anzahl) => {
      const knopf = [...document.querySelectorAll(".ordnerleiste .ordner-name")].find((e) => e.textContent === "Projekte");
      globalThis.__listeGelesen = 0;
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
          const jetzt = performance.now();
          if (globalThis.__listeProfil) console.profileEnd("liste");
          return { erste, ganz: jetzt - t0, seite: globalThis.__listeGelesen ? jetzt - globalThis.__listeGelesen : NaN };
        }
        await bild();
      }
    }, ZEILEN);
    ergebnisse.erste.push(r.erste);
    ergebnisse.ganz.push(r.ganz);
    ergebnisse.seite.push(r.seite);
  }
  // The stages of one call, made by the page with the same transport the API module uses.
  for (let i = 0; i < laeufe; i++) {
    const s = await messseite.evaluate(async (folder) => {
      const schluessel = sessionStorage.getItem("korbel.schluessel") ?? "";
      const rufen = (args) =>
        fetch("/__korbel/aufruf", {
          method: "POST",
          credentials: "same-origin",
          headers: { "Content-Type": "application/json", "X-Korbel-Schluessel": schluessel },
          body: JSON.stringify({ cmd: "messages", args }),
        });
      const v0 = performance.now();
      const vorab = JSON.parse(await (await rufen({ folder, erste: 50 })).text());
      const vorabZeit = performance.now() - v0;
      if (!Array.isArray(vorab.ok)) throw new Error(JSON.stringify(vorab).slice(0, 200));
      const t0 = performance.now();
      const r = await rufen({ folder });
      const t1 = performance.now();
      const text = await r.text();
      const t2 = performance.now();
      const wert = JSON.parse(text);
      const t3 = performance.now();
      if (!Array.isArray(wert.ok)) throw new Error(text.slice(0, 200));
      // The same answer read three ways, from its head to the parsed value; the order turns with each run.
      const lesarten = {
        json: (a) => a.json(),
        textParse: async (a) => JSON.parse(await a.text()),
        puffer: async (a) => JSON.parse(new TextDecoder().decode(await a.arrayBuffer())),
      };
      const lesen = {};
      const namen = Object.keys(lesarten);
      const start = Math.floor(Math.random() * namen.length);
      for (let j = 0; j < namen.length; j++) {
        const name = namen[(start + j) % namen.length];
        const a = await rufen({ folder });
        const l0 = performance.now();
        const w = await lesarten[name](a);
        lesen[name] = performance.now() - l0;
        if (!Array.isArray(w.ok) || w.ok.length !== wert.ok.length || JSON.stringify(w.ok[0]) !== JSON.stringify(wert.ok[0]))
          throw new Error(`${name} liest eine andere Antwort.`);
      }
      return { kern: t1 - t0, text: t2 - t1, parse: t3 - t2, vorab: vorabZeit, bytes: text.length, zeilen: wert.ok.length, ...lesen };
    }, ordner);
    if (i === 0) console.log(`messages: ${s.zeilen} Zeilen, ${s.bytes} Zeichen`);
    for (const k of ["kern", "text", "parse", "vorab", "json", "textParse", "puffer"]) ergebnisse[k].push(s[k]);
  }
  console.log(`Liste mit ${ZEILEN} Zeilen im echten korbel --browser, ${laeufe} Läufe (Median [kleinster–größter])`);
  console.log(`  Klick bis erste Zeile gezeichnet   ${spanne(ergebnisse.erste)}`);
  console.log(`  Klick bis ganze Liste da           ${spanne(ergebnisse.ganz)}`);
  console.log(`  Antwort gelesen bis Liste da       ${spanne(ergebnisse.seite)}`);
  console.log(`  messages: Kopf der Antwort         ${spanne(ergebnisse.kern)}`);
  console.log(`  messages: Rumpf übertragen         ${spanne(ergebnisse.text)}`);
  console.log(`  messages: JSON.parse               ${spanne(ergebnisse.parse)}`);
  console.log(`  messages erste 50: ganzer Aufruf   ${spanne(ergebnisse.vorab)}`);
  console.log(`  lesen: json()                      ${spanne(ergebnisse.json)}`);
  console.log(`  lesen: text() + JSON.parse         ${spanne(ergebnisse.textParse)}`);
  console.log(`  lesen: arrayBuffer() + TextDecoder ${spanne(ergebnisse.puffer)}`);
  if (profil) {
    await bisProfileDa(profile, laeufe);
    for (const p of profile) eigenzeitZaehlen(p, eigenzeit);
    console.log(`Eigene Zeit der Seite von der gelesenen Antwort bis zur ganzen Liste, je Lauf (Mittel über ${laeufe} Läufe):`);
    for (const [wo, ms] of [...eigenzeit].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`  ${(ms / laeufe).toFixed(1).padStart(7)} ms  ${wo}`);
  }
  console.log(`Last: ${os.loadavg().map((l) => l.toFixed(2)).join(" ")}`);
} finally {
  await rohSeite?.schliessen();
  await u.aufraeumen();
}
