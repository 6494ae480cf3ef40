// Shared pieces of the end-to-end tests: Debian's chromium through playwright-core, a tiny static
// server for the build output, and a place for screenshots.
import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import { execFileSync, spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";

export const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const DIST = path.join(UI, "dist");
export const BILDER = process.env.KORBEL_BILDER || path.join(os.tmpdir(), "korbel-ui-bilder");
const CHROMIUM = process.env.KORBEL_CHROMIUM || "/usr/bin/chromium";

const FLAGGEN = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** A browser context with a fresh user-data directory; `schliessen` removes it again. */
export async function browserStarten() {
  const profil = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-chromium-"));
  const kontext = await chromium.launchPersistentContext(profil, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGGEN,
    viewport: { width: 1440, height: 900 },
    locale: "de-DE",
  });
  // Every wait is for the page's or the program's own state; its limit only catches a hang. A loaded machine reaches
  // the state later (a click is done once the page answers again, which a busy renderer does in its own time), so
  // the limit is a minute, as for a start.
  kontext.setDefaultTimeout(60_000);
  return {
    kontext,
    async schliessen() {
      await kontext.close();
      fs.rmSync(profil, { recursive: true, force: true });
    },
  };
}

export const ARTEN = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".ttf": "font/ttf",
};

/** The content security policy the shell sends with every page (without the script hashes it adds). */
export const SICHERHEITSREGEL =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; media-src 'self' blob: http://127.0.0.1:*; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; frame-src 'self' http://*.localhost http://editor.localhost editor: http://quarantaene.localhost quarantaene:";

/** Sends a file of the build output like the shell: a path that is no file gets the entry page. */
export function dateiSenden(res, pfad, wurzel = DIST) {
  let datei = path.join(wurzel, path.normalize(pfad));
  if (!datei.startsWith(wurzel) || !fs.existsSync(datei) || fs.statSync(datei).isDirectory()) datei = path.join(wurzel, "index.html");
  const kopf = { "Content-Type": ARTEN[path.extname(datei)] ?? "application/octet-stream" };
  if (datei.endsWith(".html")) kopf["Content-Security-Policy"] = SICHERHEITSREGEL;
  res.writeHead(200, kopf);
  fs.createReadStream(datei).pipe(res);
}

/** Serves a folder on 127.0.0.1 like the shell serves the embedded files; bridge paths are not there. */
export async function statischerServer(wurzel = DIST) {
  const anfragen = [];
  const server = http.createServer((req, res) => {
    const pfad = decodeURIComponent(new URL(req.url, "http://x").pathname);
    anfragen.push(pfad);
    if (pfad.startsWith("/__korbel/")) res.writeHead(404).end("nicht da");
    else dateiSenden(res, pfad, wurzel);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return {
    adresse: `http://127.0.0.1:${server.address().port}`,
    anfragen,
    schliessen: () => new Promise((ok) => server.close(ok)),
  };
}

/** For a demo test file: the static server and the browser, started before its tests and ended after them. */
export function demoSitzung() {
  const demo = { server: null, browser: null };
  before(async () => {
    demo.server = await statischerServer();
    demo.browser = await browserStarten();
    // The sample mail is dated hours before now: the pages start at noon of today, so that "Heute" and "Gestern"
    // hold the same sample mail whenever the tests run, also just after midnight. The clock runs on from there.
    const mittag = new Date();
    mittag.setHours(12, 0, 0, 0);
    await demo.browser.kontext.clock.install({ time: mittag });
  });
  after(async () => {
    await demo.browser?.schliessen();
    await demo.server?.schliessen();
  });
  return demo;
}

export async function bildAblegen(seite, name) {
  fs.mkdirSync(BILDER, { recursive: true });
  const datei = path.join(BILDER, `${name}.png`);
  await seite.screenshot({ path: datei });
  return datei;
}

const RUNDGANG_GROESSEN = [[1440, 900], [1100, 700]];
const RUNDGANG_THEMEN = [["dark", "dunkel"], ["light", "hell"]];

/**
 * Screenshots of what shows now at 1440×900 and at 1100×700 in both themes, as NAME-1440-hell.png and so on. The theme
 * is set as the look panel stores it (the focus stays where it is); theme and size are as before afterwards.
 */
export async function rundgang(seite, name) {
  const wurzel = seite.locator('[data-app="korbel"]').first();
  const setzen = async (t) => {
    await seite.evaluate((wert) => {
      localStorage.setItem("zarn.theme", wert);
      window.dispatchEvent(new Event("korbel-aussehen"));
    }, t);
    await bis(async () => (await wurzel.getAttribute("data-theme")) === t, `theme ${t}`, 10_000);
  };
  const vorher = await wurzel.getAttribute("data-theme");
  const groesse = seite.viewportSize();
  for (const [t, wort] of RUNDGANG_THEMEN) {
    await setzen(t);
    for (const [width, height] of RUNDGANG_GROESSEN) {
      await seite.setViewportSize({ width, height });
      await bildAblegen(seite, `${name}-${width}-${wort}`);
    }
  }
  if (vorher && vorher !== "light") await setzen(vorher);
  await seite.setViewportSize(groesse);
}

/**
 * Hovers `ziel` until its tooltip shows and answers the tooltip's text; fails when the tooltip leaves the window or
 * its text runs out of its box.
 */
export async function tooltipPruefen(seite, ziel) {
  await ziel.hover();
  const tip = seite.getByRole("tooltip");
  await tip.waitFor();
  const lage = await tip.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { text: el.textContent, links: r.left, rechts: r.right, breit: el.scrollWidth, innen: el.clientWidth, fenster: window.innerWidth };
  });
  if (lage.links < 0 || lage.rechts > lage.fenster || lage.breit > lage.innen) {
    throw new Error(`Tooltip nicht ganz sichtbar: ${JSON.stringify(lage)}`);
  }
  return lage.text;
}

/**
 * Fails unless the element lies wholly inside the page's viewport and shows at the middle of each of its edges:
 * cut off by a box around it (overflow) or covered by something, it does not.
 */
export async function imFenster(seite, ort) {
  const { width, height } = seite.viewportSize();
  const drin = (b) => b && b.x >= 0 && b.y >= 0 && b.x + b.width <= width && b.y + b.height <= height;
  // Right after a change of the window's size the page may still lay itself out for the old one.
  let box = await ort.boundingBox();
  for (const bis = Date.now() + 5_000; !drin(box) && Date.now() < bis; box = await ort.boundingBox()) {
    await seite.evaluate(() => new Promise((fertig) => requestAnimationFrame(() => requestAnimationFrame(fertig))));
  }
  if (!drin(box)) throw new Error(`Nicht ganz im Fenster: ${JSON.stringify({ box, width, height })}`);
  const verdeckt = await ort.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const [mx, my] = [r.left + r.width / 2, r.top + r.height / 2];
    const punkte = [[mx, r.top + 2], [mx, r.bottom - 2], [r.left + 2, my], [r.right - 2, my]];
    return punkte.filter(([x, y]) => !el.contains(document.elementFromPoint(x, y))).map(([x, y]) => `${Math.round(x)},${Math.round(y)}`);
  });
  if (verdeckt.length > 0) throw new Error(`Abgeschnitten oder verdeckt bei ${verdeckt.join(" ")}: ${JSON.stringify(box)}`);
}

/** Waits until `pruefen` answers true (polling every 250 ms); fails with `text` after `ms`. */
export async function bis(pruefen, text, ms = 60_000) {
  const ende = Date.now() + ms;
  for (;;) {
    if (await pruefen()) return;
    if (Date.now() > ende) throw new Error(`Nicht erreicht binnen ${ms} ms: ${text}`);
    await new Promise((ok) => setTimeout(ok, 250));
  }
}

/** The row of the message list whose subject is exactly `betreff`. */
export function listenzeile(seite, betreff) {
  const genau = new RegExp(`^${betreff.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
  return seite.locator(".zeile", { has: seite.locator(".zeile-betreff", { hasText: genau }) });
}

/** The rail entries in order, as the page shows them. */
export function leiste(seite) {
  return seite.locator("nav.leiste [data-eintrag]").evaluateAll((els) => els.map((e) => e.getAttribute("data-eintrag")));
}

const UEBERSPRUNGEN = 77;
const ADRESSE = /^KORBEL: (http:\/\/127\.0\.0\.1:(\d+))\/\?schluessel=([0-9a-f]{64})$/;

/**
 * Starts `korbel --browser` and waits for its address line; null when the program offers no browser front-end.
 * `umgebung` adds environment variables for the program. `daten` names a data folder to use (and keep) instead of
 * a fresh one, so that a second start finds the profile of the first. `port` starts it on that port (`--port`).
 * `offeneDateien` starts it with that limit of open files.
 */
export async function korbelStarten(programm, { wartezeitMs = 60_000, umgebung = {}, daten: gegeben, port, offeneDateien } = {}) {
  const daten = gegeben ?? fs.mkdtempSync(path.join(os.tmpdir(), "korbel-daten-"));
  const argumente = ["--browser", ...(port ? ["--port", String(port)] : [])];
  const [datei, ...aufruf] = offeneDateien
    ? ["/bin/sh", "-c", `ulimit -n ${Number(offeneDateien)} && exec "$0" "$@"`, programm, ...argumente]
    : [programm, ...argumente];
  const kind = spawn(datei, aufruf, {
    env: { ...process.env, ...umgebung, XDG_DATA_HOME: daten },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let fehlerText = "";
  kind.stderr.on("data", (d) => (fehlerText += d));
  const aufraeumen = async () => {
    if (kind.exitCode === null && kind.signalCode === null) {
      const ende = new Promise((ok) => kind.once("exit", ok));
      kind.kill("SIGTERM");
      const uhr = setTimeout(() => kind.kill("SIGKILL"), 5000);
      await ende;
      clearTimeout(uhr);
    }
    if (!gegeben) fs.rmSync(daten, { recursive: true, force: true });
    // Asked to end, the program ends by itself: a crash on the way out (a signal other than the two sent) fails.
    if (kind.signalCode !== null && kind.signalCode !== "SIGTERM" && kind.signalCode !== "SIGKILL")
      throw new Error(`korbel stürzte beim Beenden ab (${kind.signalCode}). ${fehlerText.slice(-2000)}`);
  };
  const zeile = await new Promise((ok, nein) => {
    let puffer = "";
    const uhr = setTimeout(() => nein(new Error(`korbel nannte binnen ${wartezeitMs} ms keine Adresse. ${fehlerText}`)), wartezeitMs);
    kind.stdout.on("data", (d) => {
      puffer += d;
      const i = puffer.indexOf("\n");
      if (i >= 0) {
        clearTimeout(uhr);
        ok(puffer.slice(0, i).replace(/\r$/, ""));
      }
    });
    kind.once("exit", () => {
      clearTimeout(uhr);
      ok(puffer.split("\n")[0]);
    });
  });
  const m = ADRESSE.exec(zeile ?? "");
  if (!m) {
    await aufraeumen();
    if (!(zeile ?? "").startsWith("KORBEL: http")) return { angeboten: false, zeile };
    throw new Error(`Unerwartete Adresszeile: ${zeile}`);
  }
  return { angeboten: true, basis: m[1], port: Number(m[2]), schluessel: m[3], daten, aufraeumen, pid: kind.pid };
}

/**
 * For a test file against the real program: starts KORBEL_PROGRAMM with --browser, or ends the
 * process with 77 (CTest: skipped) when there is no program or it offers no browser front-end.
 */
export async function korbelFuerTest() {
  const programm = process.env.KORBEL_PROGRAMM;
  if (!programm || !fs.existsSync(programm)) {
    console.log(`Übersprungen: kein korbel-Programm (KORBEL_PROGRAMM=${programm ?? ""}).`);
    process.exit(UEBERSPRUNGEN);
  }
  const korbel = await korbelStarten(programm);
  if (!korbel.angeboten) {
    console.log(`Übersprungen: ${programm} bietet --browser noch nicht an (erste Zeile: ${JSON.stringify(korbel.zeile ?? "")}).`);
    process.exit(UEBERSPRUNGEN);
  }
  return korbel;
}

/** Opens the program's address in a new page; the secret link sets the page cookie and hands the page its secret. */
export async function korbelSeite(kontext, korbel, pfad = "/") {
  const seite = await kontext.newPage();
  await seite.goto(`${korbel.basis}/?schluessel=${korbel.schluessel}`);
  if (pfad !== "/") await seite.goto(korbel.basis + pfad);
  return seite;
}

/**
 * One request sent as any local program could send it, with every header as given (`Host` too, for the page
 * schemes' listeners, whose host names Node does not resolve): {status, kopf, text}.
 */
export function rohAnfrage(adresse, { methode = "GET", kopf = {}, rumpf, host } = {}) {
  const ziel = new URL(adresse);
  return new Promise((ok, nein) => {
    const anfrage = http.request(
      {
        host: "127.0.0.1",
        port: ziel.port,
        path: ziel.pathname + ziel.search,
        method: methode,
        headers: { Host: host ?? ziel.host, ...kopf, ...(rumpf === undefined ? {} : { "Content-Length": Buffer.byteLength(rumpf) }) },
      },
      (antwort) => {
        let text = "";
        antwort.setEncoding("utf8");
        antwort.on("data", (d) => (text += d));
        antwort.on("end", () => ok({ status: antwort.statusCode, kopf: antwort.headers, text }));
      },
    );
    anfrage.on("error", nein);
    anfrage.end(rumpf);
  });
}

/** Calls one command of the program through the bridge of an open page; the answer's value, or throws its error. */
export async function aufrufen(seite, befehl, argumente = {}) {
  const antwort = await seite.evaluate(
    ([cmd, args]) =>
      fetch("/__korbel/aufruf", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Korbel-Schluessel": sessionStorage.getItem("korbel.schluessel") ?? "" },
        body: JSON.stringify({ cmd, args }),
      }).then((r) => r.json()),
    [befehl, argumente],
  );
  if ("err" in antwort) {
    const fehler = new Error(`${befehl}: ${typeof antwort.err === "string" ? antwort.err : JSON.stringify(antwort.err)}`);
    fehler.antwort = antwort.err;
    throw fehler;
  }
  return antwort.ok;
}

/** Starts the seeded fake Exchange server (korbel_attrappen) and reads its JSON line. */
export async function attrappenStarten(programm, { wartezeitMs = 60_000 } = {}) {
  const geteilt = path.resolve(UI, "..", "..", "shared");
  const kind = spawn(programm, [], {
    env: fs.existsSync(geteilt) ? { ...process.env, KORBEL_SHARED: geteilt } : process.env,
    stdio: ["pipe", "pipe", "pipe"],
  });
  let fehlerText = "";
  kind.stderr.on("data", (d) => (fehlerText += d));
  const zeile = await new Promise((ok, nein) => {
    let puffer = "";
    const uhr = setTimeout(() => nein(new Error(`korbel_attrappen meldete sich nicht binnen ${wartezeitMs} ms. ${fehlerText}`)), wartezeitMs);
    kind.stdout.on("data", (d) => {
      puffer += d;
      const i = puffer.indexOf("\n");
      if (i >= 0) {
        clearTimeout(uhr);
        ok(puffer.slice(0, i));
      }
    });
    kind.once("exit", (code) => {
      clearTimeout(uhr);
      nein(new Error(`korbel_attrappen endete mit ${code}. ${fehlerText}`));
    });
  });
  const angaben = JSON.parse(zeile);
  const steuerung = async (pfad, rumpf) => {
    const r = await fetch(angaben.steuerung + pfad, rumpf === undefined ? {} : { method: "POST", body: JSON.stringify(rumpf) });
    if (!r.ok) throw new Error(`Steuerung ${pfad}: ${r.status} ${await r.text()}`);
    return r.json();
  };
  const m365Steuerung = async (pfad, rumpf) => {
    const r = await fetch(angaben.m365.steuerung + pfad, rumpf === undefined ? {} : { method: "POST", body: JSON.stringify(rumpf) });
    if (!r.ok) throw new Error(`Steuerung (Microsoft 365) ${pfad}: ${r.status} ${await r.text()}`);
    return r.json();
  };
  return {
    ...angaben,
    /**
     * The stand-in Microsoft 365 beside the fake: `graph` (base URL), `identitaet` (host:port of the identity
     * platform), `clientId`, `adresse` (the account it signs in) and `browser` (a stand-in browser for the sign-in),
     * and its control.
     */
    m365: {
      ...angaben.m365,
      /** Requests the Graph server received: [{methode, pfad, rumpf?}] (the path without its query). */
      anfragen: ({ rumpf = false } = {}) => m365Steuerung(`/anfragen${rumpf ? "?rumpf=1" : ""}`),
      /**
       * The events ("calendar"), contacts ("contacts"), tasks ("tasks") or notes ("notes") at the server, with the
       * fields the stand-in Exchange names: [{id, betreff, name, adressen, ort, text, html}].
       */
      eintraege: (ordner) => m365Steuerung(`/eintraege?ordner=${encodeURIComponent(ordner)}`),
      /** An unanswered meeting request in the inbox with its event in the calendar: {betreff} → {id}. */
      einladungAblegen: (betreff) => m365Steuerung("/einladung", { betreff }),
      /** The subjects of the mails sent: [{betreff}]. */
      gesendet: () => m365Steuerung("/gesendet"),
      /** The messages of a well-known folder ("inbox", "drafts", "deleteditems", …): [{id, betreff, gelesen, markiert, kategorien}]. */
      nachrichten: (ordner = "inbox") => m365Steuerung(`/nachrichten?ordner=${encodeURIComponent(ordner)}`),
      /** Files a new mail: {betreff, von?, text?, ordner?} → {id}. */
      nachrichtAblegen: (nachricht) => m365Steuerung("/nachricht", nachricht),
      /** Next and delta links begin with this origin from now on ("https://127.0.0.1:PORT", a relay in front). */
      ursprung: (ursprung) => m365Steuerung("/ursprung", { ursprung }),
      /**
       * The next `anzahl` requests whose "METHOD path?query" contains `muster` are answered with `status` (with a
       * gateway's HTML page when `html`).
       */
      stoerung: ({ muster, status, anzahl = 1, html = false }) => m365Steuerung("/stoerung", { muster, status, anzahl, html }),
      /** Every fault not yet met is dropped. */
      stoerungenAufheben: () => m365Steuerung("/stoerungen_aufheben", {}),
    },
    /** Requests the fake received, optionally of one operation ("GetItem", "CreateItem", …). */
    anfragen: (operation, { rumpf = false } = {}) =>
      steuerung(`/anfragen?operation=${encodeURIComponent(operation ?? "")}${rumpf ? "&rumpf=1" : ""}`),
    /** Mails sent through the fake: [{betreff, an, text, mime}] (`text`: the plain body of an answer the fake built). */
    gesendet: () => steuerung("/gesendet"),
    /**
     * The messages of a well-known folder ("inbox", "sentitems", "deleteditems", …) of the user's mailbox, or of the
     * team mailbox with `postfach` = `geteilt`: [{id, betreff, gelesen, internetId, kategorien, status, text, html}], a
     * contact with its `name` and `adressen`, an event with its `ort`.
     */
    nachrichten: (ordner = "inbox", postfach = "") =>
      steuerung(`/nachrichten?ordner=${encodeURIComponent(ordner)}${postfach ? `&postfach=${postfach}` : ""}`),
    /** Plans the agent's next model answer: {antwort, werkzeug?, argumente?} (arguments as an object). */
    entscheidung: (e) => steuerung("/llm/entscheidung", e),
    /** How many requests reached the fake language model. */
    llmAufrufe: () => steuerung("/llm/aufrufe"),
    /** What each request to the fake language model carried: the text of its last message (null when none). */
    llmAnfragen: () => steuerung("/llm/anfragen"),
    /**
     * The next `anzahl` requests of an EWS operation ("SyncFolderItems", "FindFolder", …), whose body contains
     * `enthaelt` when given, are held until `weiter()` (`{art: "aufhalten"}`), answered with an HTTP status
     * (`{art: "http", status, html}`, with a gateway's HTML page when `html`) or with ErrorServerBusy in their
     * response message (`{art: "beschaeftigt"}`).
     */
    stoerung: ({ operation, art, status, anzahl = 1, html = false, enthaelt = "" }) =>
      steuerung("/stoerung", { operation, art, status, anzahl, html, enthaelt }),
    /** Every fault not yet met is dropped. */
    stoerungenAufheben: () => steuerung("/stoerungen_aufheben", {}),
    /**
     * From now on a GetItem that asks for the body of message `id` gets the item error `code` for it (the server hands
     * the message out only in part, say "ErrorCorruptData"); an empty code lifts it.
     */
    inhaltFehler: ({ id, code }) => steuerung("/inhaltfehler", { id, code }),
    /** Releases every held request; each then gets its ordinary answer. */
    weiter: () => steuerung("/weiter", {}),
    /** From now on Autodiscover names the team mailbox (`geteilt`) as one the user may open. */
    ankuendigen: () => steuerung("/ankuendigen", {}),
    /** Files a new mail (with a new-mail event): {betreff, von?, text?, html?, ordner?} → {id}. */
    nachrichtAblegen: (nachricht) => steuerung("/nachricht", nachricht),
    /** Files a new unanswered meeting request from Jonas Keller (with a new-mail event): {betreff} → {id}. */
    einladungAblegen: (betreff) => steuerung("/einladung", { betreff }),
    async beenden() {
      if (kind.exitCode !== null || kind.signalCode !== null) return;
      const ende = new Promise((ok) => kind.once("exit", ok));
      kind.stdin.end();
      const uhr = setTimeout(() => kind.kill("SIGKILL"), 5000);
      await ende;
      clearTimeout(uhr);
    },
  };
}

function ueberspringen(grund) {
  console.log(`Übersprungen: ${grund}`);
  process.exit(UEBERSPRUNGEN);
}

/**
 * The live harness with a synchronised mailbox: starts korbel_attrappen (KORBEL_ATTRAPPEN), then
 * `korbel --browser` (KORBEL_PROGRAMM) on a fresh data directory trusting the fake's certificate (with the
 * environment variables of `umgebung`, or of what the function `umgebung(postfach)` answers), opens it in
 * chromium, connects the seeded Exchange mailbox through `exchange_verbinden` and waits for the first `sync_now`.
 * Must run inside a throw-away keychain session (src/testing/mit_sitzung.sh sets KORBEL_SITZUNG); ends the
 * process with 77 (skipped) when that, the program or the fake is missing.
 * Answers { browser, korbel, seite, postfach, aufrufen(befehl, argumente), neuStarten(), aufraeumen() };
 * `neuStarten` ends the program and starts it again on the same data directory and keychain (a user opening the
 * program the next day), opens it in a new page and puts the new program and page into `korbel` and `seite`.
 */
export async function mitPostfach({ verbinden = true, aufbewahrungTage = 3650, umgebung: mehr = {} } = {}) {
  const programm = process.env.KORBEL_PROGRAMM;
  const attrappen = process.env.KORBEL_ATTRAPPEN;
  if (!programm || !fs.existsSync(programm)) ueberspringen(`kein korbel-Programm (KORBEL_PROGRAMM=${programm ?? ""}).`);
  if (!attrappen || !fs.existsSync(attrappen)) ueberspringen(`kein korbel_attrappen (KORBEL_ATTRAPPEN=${attrappen ?? ""}).`);
  if (process.env.KORBEL_SITZUNG !== "1") ueberspringen("keine Wegwerf-Sitzung mit Schlüsselbund (unter src/testing/mit_sitzung.sh starten).");

  const postfach = await attrappenStarten(attrappen);
  const daten = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-daten-"));
  const zusatz = typeof mehr === "function" ? await mehr(postfach) : mehr;
  const starten = () => korbelStarten(programm, { umgebung: { KORBEL_TEST_CA: postfach.ca, ...zusatz }, daten });
  const umgebung = {
    browser: undefined,
    korbel: undefined,
    seite: undefined,
    postfach,
    /** The program's data directory (below the test's XDG_DATA_HOME). */
    datenverzeichnis: path.join(daten, "KORBEL"),
    aufrufen: (befehl, argumente) => aufrufen(umgebung.seite, befehl, argumente),
    async neuStarten() {
      await umgebung.seite?.close();
      await umgebung.korbel.aufraeumen();
      umgebung.korbel = await starten();
      umgebung.seite = await korbelSeite(umgebung.browser.kontext, umgebung.korbel);
      return umgebung.seite;
    },
    async aufraeumen() {
      await umgebung.browser?.schliessen();
      await umgebung.korbel?.aufraeumen?.();
      await postfach.beenden();
      fs.rmSync(daten, { recursive: true, force: true });
    },
  };
  try {
    umgebung.korbel = await starten();
    if (!umgebung.korbel.angeboten) {
      await umgebung.aufraeumen();
      ueberspringen(`${programm} bietet --browser noch nicht an.`);
    }
    umgebung.browser = await browserStarten();
    umgebung.seite = await korbelSeite(umgebung.browser.kontext, umgebung.korbel);
    if (verbinden) {
      await umgebung.aufrufen("exchange_verbinden", {
        server: postfach.ews,
        adresse: postfach.adresse,
        benutzer: postfach.benutzer,
        kennwort: postfach.kennwort,
        aufbewahrungTage,
      });
      await umgebung.aufrufen("sync_now");
      await umgebung.seite.reload();
    }
    return umgebung;
  } catch (e) {
    await umgebung.aufraeumen();
    throw e;
  }
}

/** `mitPostfach` with the fake language model of korbel_attrappen chosen as the assistant's model. */
export async function mitPostfachUndModell() {
  const umgebung = await mitPostfach();
  try {
    await umgebung.aufrufen("modell_setzen", { url: umgebung.postfach.llm, modell: "attrappe" });
    return umgebung;
  } catch (e) {
    await umgebung.aufraeumen();
    throw e;
  }
}

/**
 * Writes a plug-in package into `ordner` as a publisher would sign it: the files, the check list, `plugin.json`
 * with the list's checksum, a fresh publisher key and its Ed25519 signature over manifest and list.
 */
export function paketSignieren(ordner, manifest, dateien) {
  const sha = (b) => crypto.createHash("sha256").update(b).digest("hex");
  fs.mkdirSync(ordner, { recursive: true });
  for (const [n, t] of Object.entries(dateien)) fs.writeFileSync(path.join(ordner, n), t);
  const liste = Object.entries(dateien).map(([n, t]) => `${sha(t)}  ${n}\n`).join("");
  const roh = JSON.stringify({ ...manifest, pruefsumme: `sha256:${sha(liste)}` });
  const { publicKey, privateKey } = crypto.generateKeyPairSync("ed25519");
  const schluessel = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const signiert = `korbel-plugin 1\n${sha(roh)}\n${sha(liste)}\n`;
  fs.writeFileSync(path.join(ordner, "plugin.json"), roh);
  fs.writeFileSync(path.join(ordner, "dateien.sha256"), liste);
  fs.writeFileSync(path.join(ordner, "herausgeber.pub"), schluessel.toString("base64") + "\n");
  fs.writeFileSync(path.join(ordner, "dateien.sha256.sig"), crypto.sign(null, Buffer.from(signiert), privateKey).toString("base64"));
}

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

/**
 * Runs `sql` on the store of a `mitPostfach()` program (sqlite3 beside the running program); answers its output.
 * SQLite answers "database is locked" at once, without waiting out the time-out, where waiting could deadlock with
 * the program's own connections; such a refusal changed nothing, so the statement is run again.
 */
export function speicherSql(umgebung, sql) {
  const db = dateiSuchen(umgebung.korbel.daten, "korbel.db");
  for (let versuch = 1; ; versuch++) {
    try {
      return execFileSync("sqlite3", ["-cmd", ".timeout 10000", db, sql], { encoding: "utf8", stdio: "pipe" }).trim();
    } catch (e) {
      if (versuch >= 50 || !String(e.stderr ?? e.message).includes("database is locked")) throw e;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100);
    }
  }
}

/**
 * Writes `anzahl` messages into the folder named `name` of a `mitPostfach()` program's store (sqlite3 beside the
 * running program), each a copy of one stored row: subject "Stapel N: …", newest first by N, all newer than every
 * synchronised message; their ids begin with `praefix`, which a second folder filled needs of its own. Reload the
 * page afterwards.
 */
export function ordnerFuellen(umgebung, name, anzahl, praefix = "liste-bench-") {
  const sql = (s) => speicherSql(umgebung, s);
  const ordner = sql(`SELECT id FROM folders WHERE name = '${name}' LIMIT 1`);
  if (!ordner) throw new Error(`Kein Ordner „${name}“ im Speicher`);
  const spalten = sql("SELECT name FROM pragma_table_info('messages')").split("\n");
  const jetzt = Date.now();
  const werte = spalten.map((s) => {
    switch (s) {
      case "id": return `'${praefix}' || printf('%06d', n)`;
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
    `BEGIN; WITH RECURSIVE z(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM z WHERE n < ${anzahl - 1}) ` +
      `INSERT INTO messages (${spalten.join(", ")}) SELECT ${werte.join(", ")} FROM z, ` +
      `(SELECT * FROM messages WHERE body_html IS NULL LIMIT 1) m; COMMIT;`,
  );
}

/** The chat column, opened from the top bar unless it is open already. */
export async function chatOeffnen(seite) {
  if ((await seite.locator(".pavon-chat").count()) === 0) {
    await seite.getByRole("button", { name: /^Pavon-Chat öffnen/ }).click();
  }
  const chat = seite.getByRole("dialog", { name: "Pavon-Chat" });
  await chat.waitFor();
  return chat;
}

/** Types `text` into the chat and sends it with Enter; returns once the message stands in the conversation. */
export async function fragen(chat, text) {
  const feld = chat.getByRole("textbox", { name: "Nachricht an Pavon" });
  await feld.fill(text);
  await feld.press("Enter");
  await chat.locator(".pavon-nachricht.nutzer", { hasText: text }).last().waitFor({ timeout: 60_000 });
}

/**
 * Runs an account change until the core takes it: a change is refused while a synchronisation holds the core (one
 * starts after every account change), and the screen then shows the busy text, as a user would press again.
 */
export async function trotzAbgleich(seite, aktion, erledigt) {
  const besetzt = seite.getByText("Gerade läuft ein Abgleich.", { exact: false });
  for (let versuch = 0; versuch < 60; versuch++) {
    await aktion();
    const ende = await Promise.race([erledigt().then(() => "fertig"), besetzt.waitFor({ timeout: 60_000 }).then(() => "besetzt")]);
    if (ende === "fertig") return;
    await seite.waitForTimeout(1000);
  }
  assert.fail("Der Kern blieb eine Minute lang besetzt.");
}
