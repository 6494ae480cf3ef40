// Quitting while sends and drafts are under way: korbel --browser, connected to the seeded fake Exchange server
// (korbel_attrappen), is asked to end (SIGTERM, as a logout or the terminal does) again and again while a page keeps
// handing it mails to send and drafts to save. After the last round every mail is looked for in the program's outbox
// and on the server. No call may have been answered as failed whose mail was queued all the same (the user would send
// it again), and no call answered as done may have lost its mail. Run through src/testing/mit_sitzung.sh; exits 77
// (skipped) without it.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { bis, korbelStarten, mitPostfach, speicherSql } from "./werkzeug.mjs";

/** The answer to a call that came after the program was asked to end: nothing of it was done. */
const NICHT_ANGENOMMEN = "Vexo Pavon wird gerade beendet — dieser Auftrag wurde nicht mehr angenommen.";
/** The answers to a call the program could not finish before it ended: it says that the outcome is open. */
const OFFEN = /ob (er|sie) (noch )?(ausgeführt|übernommen) wurde, ist offen/;

const RUNDEN = 4;
const LAEUFER = 3;

let umgebung;
before(async () => {
  umgebung = await mitPostfach();
});
after(async () => {
  await umgebung?.aufraeumen();
});

/** Starts the program again on the campaign's data folder and opens a page that holds its secret but runs no app. */
async function starten() {
  const programm = process.env.KORBEL_PROGRAMM;
  const daten = path.dirname(umgebung.datenverzeichnis);
  const korbel = await korbelStarten(programm, { umgebung: { KORBEL_TEST_CA: umgebung.postfach.ca }, daten });
  assert.ok(korbel.angeboten, "korbel bietet --browser an");
  umgebung.korbel = korbel;
  // The app's own polls (a synchronisation at start) would run besides the calls; the bare bridge page holds only
  // the secret, which the calls take from the tab's session storage as the app does.
  const seite = await umgebung.browser.kontext.newPage();
  await seite.goto(`${korbel.basis}/__korbel/bruecke`);
  await seite.evaluate((s) => sessionStorage.setItem("korbel.schluessel", s), korbel.schluessel);
  return { korbel, seite };
}

/** Asks the program to end and waits until it has, however long its calls under way take on a loaded machine. */
async function beenden(korbel) {
  process.kill(korbel.pid, "SIGTERM");
  const laeuft = () => {
    try {
      process.kill(korbel.pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  await bis(async () => !laeuft(), "korbel endet", 60_000);
  // It ended by itself, not by a crash on the way out.
  await korbel.aufraeumen();
}

/**
 * In the page: `anzahl` runners each hand the program one call after another, sends and drafts by turns, each with a
 * subject of its own and a body big enough to keep the call busy a moment, until the program no longer answers.
 */
function laeuferStarten(seite, runde, anzahl) {
  return seite.evaluate(
    ([runde, anzahl]) => {
      const html = `<p>${"Guten Tag, anbei der Stand der Unterlagen. ".repeat(1500)}</p>`;
      const ergebnisse = [];
      const laeufer = async (zug) => {
        for (let n = 0; ; n++) {
          const cmd = (zug + n) % 2 === 0 ? "senden" : "entwurf_speichern";
          const betreff = `Beenden ${runde}-${zug}-${n}`;
          const eintrag = { betreff, cmd, beginn: Date.now(), ende: 0, ausgang: "netz", text: null };
          ergebnisse.push(eintrag);
          try {
            const r = await fetch("/__korbel/aufruf", {
              method: "POST",
              headers: { "Content-Type": "application/json", "X-Korbel-Schluessel": sessionStorage.getItem("korbel.schluessel") ?? "" },
              body: JSON.stringify({ cmd, args: { an: ["bob@example.org"], betreff, html, konto: null, uebernahme: null } }),
            });
            const text = await r.text();
            let j = null;
            try {
              j = JSON.parse(text);
            } catch {}
            if (j && "ok" in j) eintrag.ausgang = "ok";
            else [eintrag.ausgang, eintrag.text] = ["fehler", j && "err" in j ? j.err : `${r.status} ${text}`];
          } catch {
            eintrag.ausgang = "netz";
          }
          eintrag.ende = Date.now();
          if (eintrag.ausgang === "netz") return;
          await new Promise((ok) => setTimeout(ok, Math.random() * 15));
        }
      };
      window.__ergebnisse = ergebnisse;
      window.__laeufer = Promise.all(Array.from({ length: anzahl }, (_, i) => laeufer(i)));
    },
    [runde, anzahl],
  );
}

/**
 * The subjects of every mail and draft with a row in the program's outbox (open, or carried out): from the message
 * kept beside the row, or from the one inside it (Base64) in rows written before messages were kept apart.
 */
function imAusgang(umgebung) {
  const text = "CAST(mime AS TEXT)";
  const zeilen = speicherSql(
    umgebung,
    `SELECT 'M' || replace(replace(substr(${text}, instr(${text}, 'Subject: '), 80), char(13), ' '), char(10), ' ') FROM outbox_nachrichten; ` +
      "SELECT 'P' || payload FROM outbox;",
  );
  const betreffe = [];
  for (const zeile of zeilen.split("\n")) {
    let mime = zeile.startsWith("M") ? zeile.slice(1) : null;
    if (zeile.startsWith("P")) {
      const roh = Object.values(JSON.parse(zeile.slice(1)))[0]?.raw_mime;
      if (roh) mime = Buffer.from(roh, "base64").toString("utf8");
    }
    const betreff = mime && /Subject: (Beenden \d+-\d+-\d+)/.exec(mime)?.[1];
    if (betreff) betreffe.push(betreff);
  }
  return betreffe;
}

describe("quitting while sends and drafts are under way", () => {
  it("answers no call as failed whose mail is queued or sent, and loses none answered as done", async () => {
    // The harness's own program, with the app's polls, ends before the campaign.
    await umgebung.seite.close();
    await umgebung.korbel.aufraeumen();

    const alle = [];
    let unterwegs = 0;
    for (let runde = 0; runde < RUNDEN; runde++) {
      const t0 = Date.now();
      const { korbel, seite } = await starten();
      const t1 = Date.now();
      await laeuferStarten(seite, runde, LAEUFER);
      // The end comes at a random moment among the calls, after the first ones went through.
      await new Promise((ok) => setTimeout(ok, 150 + Math.random() * 350));
      const ende = Date.now();
      await beenden(korbel);
      const t2 = Date.now();
      await seite.evaluate(() => window.__laeufer);
      const runde_ergebnisse = await seite.evaluate(() => window.__ergebnisse);
      await seite.close();
      // Calls under way when the program was asked to end.
      unterwegs += runde_ergebnisse.filter((e) => e.beginn < ende && e.ende >= ende && e.ausgang !== "netz").length;
      alle.push(...runde_ergebnisse);
      console.log(`# Runde ${runde}: Start ${t1 - t0} ms, Ende ${t2 - ende} ms, ${runde_ergebnisse.length} Aufrufe, gesamt ${Date.now() - t0} ms`);
    }

    // Whatever was queued has its row in the outbox (open, or carried out), or the server has it.
    const eingereiht = new Set(imAusgang(umgebung));
    const gesendet = new Set((await umgebung.postfach.gesendet()).map((m) => m.betreff));
    const entwuerfe = new Set((await umgebung.postfach.nachrichten("drafts")).map((m) => m.betreff));
    const da = (e) => eingereiht.has(e.betreff) || (e.cmd === "senden" ? gesendet : entwuerfe).has(e.betreff);

    const falschGescheitert = alle.filter((e) => e.ausgang !== "ok" && !OFFEN.test(e.text ?? "") && da(e));
    const verloren = alle.filter((e) => e.ausgang === "ok" && !da(e));
    const angenommenTrotzAbsage = alle.filter((e) => e.text === NICHT_ANGENOMMEN && da(e));
    const fehlertexte = [...new Set(alle.filter((e) => e.ausgang === "fehler").map((e) => e.text))];
    console.log(`# ${alle.length} Aufrufe, ${unterwegs} beim Beenden unterwegs; Absagen: ${JSON.stringify(fehlertexte)}`);
    const bericht = JSON.stringify({ falschGescheitert, verloren, fehlertexte }, null, 1).slice(0, 4000);
    assert.deepEqual(falschGescheitert, [], `als gescheitert beantwortet, aber eingereiht: ${bericht}`);
    assert.deepEqual(verloren, [], `als erledigt beantwortet, aber verloren: ${bericht}`);
    assert.deepEqual(angenommenTrotzAbsage, [], `als nicht angenommen beantwortet, aber eingereiht: ${bericht}`);
    // The campaign met calls under way at the end, else it would show nothing.
    assert.ok(unterwegs > 0, "kein Aufruf lief, als das Programm beendet wurde");
  });
});
