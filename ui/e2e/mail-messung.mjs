// Benchmark (not a test): how long the message list of a 10,000-row folder takes to show in chromium, from the
// click on the folder to the first painted rows, through the browser bridge. A small server plays the core: it
// answers `messages` with 10,000 rows per folder and every other command with a neutral answer.
// Run from ui/ after `npm run build`: node e2e/mail-messung.mjs [runs]
import http from "node:http";
import { browserStarten, dateiSenden } from "./werkzeug.mjs";

const ZEILEN = 10_000;
const LAEUFE = Number(process.argv[2] ?? 15);
const KONTO = "messung@example.org";
const jetzt = Date.now();

const ordner = ["Posteingang", "Alpha", "Beta"].map((name, i) => ({
  id: `o${i}`, name, konto: KONTO, parent: null, role: i === 0 ? "inbox" : "other", total: ZEILEN, unread: 100,
  onlineTotal: ZEILEN, onlineUnread: 100, favorit: false,
}));
const listen = new Map(
  ordner.map((o) => [
    o.id,
    JSON.stringify({
      ok: Array.from({ length: ZEILEN }, (_, i) => ({
        id: `${o.id}-${i}`, folder: o.id, thread: `t${i}`, fromLabel: `Absender ${i % 97}`, fromEmail: `a${i % 97}@example.org`,
        initials: "AB", an: KONTO, subject: `${o.name} ${i}: Betreff einer ganz gewöhnlichen Nachricht`,
        preview: "Vorschau auf den Text dieser Nachricht, wie sie in der Liste steht …", receivedAt: jetzt - i * 600_000,
        isRead: i > 100, isFlagged: i % 50 === 0, hasAttachments: i % 7 === 0, antwort: "", anlass: null,
        kategorien: i % 11 === 0 ? ["Kunde"] : [],
      })),
    }),
  ]),
);

const ANTWORTEN = {
  folders: () => ordner,
  konto_aktuell: () => KONTO,
  konten: () => [{ adresse: KONTO, name: "Messung", ordner: 3, nachrichten: ZEILEN * 3, verbunden: true, protokoll: "ews" }],
  sync_stand: () => 1,
  klick_liest: () => true,
  eingeklappt: () => false,
  status: () => ({ account: KONTO, messageCount: ZEILEN * 3, embedBacklog: 0, volltextOffen: 0, indexedDocuments: 0, indexedVectors: 0, semanticReady: false, storage: "Messung", vectorStart: "", encrypted: false, storageGrund: null }),
  sync_now: () => ({ upserted: 0, deleted: 0, embedded: 0, embedBacklog: 0, restored: 0, versandt: 0, haengtImPostausgang: 0, teilFehler: null }),
  sync_fortschritt: () => ({ laeuft: false, ordner: "", ordnerFertig: 0, ordnerGesamt: 0, geholt: 0, erwartet: 0, dauerMs: 0, restMs: null }),
  update_pruefen: () => ({ verfuegbar: false, jetzige: "", neue: null, hinweise: null, eingerichtet: false }),
  plugin_editor: () => ({ da: false, endungen: [], vorlagen: [] }),
  fassung: () => "Messung",
};
const LISTEN = new Set(["postausgang", "kategorie_farben", "favoriten_reihe", "assist_vorhanden", "entwuerfe_vorhanden", "plugin_liste", "mcp_fragen", "erinnerungen", "adressen"]);

const server = http.createServer((req, res) => {
  const pfad = new URL(req.url, "http://x").pathname;
  if (pfad === "/__korbel/bruecke") return res.writeHead(200, { "Content-Type": "application/json" }).end('{"live":true}');
  if (pfad !== "/__korbel/aufruf") return dateiSenden(res, decodeURIComponent(pfad));
  let rumpf = "";
  req.on("data", (d) => (rumpf += d));
  req.on("end", () => {
    const { cmd, args } = JSON.parse(rumpf);
    res.writeHead(200, { "Content-Type": "application/json" });
    if (cmd === "messages") return res.end(listen.get(args.folder) ?? '{"ok":[]}');
    const f = ANTWORTEN[cmd];
    res.end(JSON.stringify({ ok: f ? f(args) : LISTEN.has(cmd) ? [] : null }));
  });
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const adresse = `http://127.0.0.1:${server.address().port}`;

const browser = await browserStarten();
const seite = await browser.kontext.newPage();
await seite.goto(adresse + "/");
await seite.locator(".liste .zeile").first().waitFor({ timeout: 60_000 });

/** Milliseconds from the click on a folder to the frame after its first row is in the list. */
const messen = (name) =>
  seite.evaluate(async (n) => {
    const el = document.querySelector(`.ordner-baum [data-ordner="${n}"]`);
    const t0 = performance.now();
    el.click();
    await new Promise((ok) => {
      const pruefen = () =>
        document.querySelector(".liste .zeile .zeile-betreff")?.textContent?.startsWith(n + " ") ? requestAnimationFrame(() => ok()) : requestAnimationFrame(pruefen);
      pruefen();
    });
    return performance.now() - t0;
  }, name);

const neu = [];
const zwischen = [];
for (let i = 0; i < LAEUFE; i++) {
  await seite.reload();
  await seite.locator(".liste .zeile").first().waitFor({ timeout: 60_000 });
  neu.push(await messen(i % 2 ? "Alpha" : "Beta"));
  zwischen.push(await messen("Posteingang"));
}
const p = (l, q) => [...l].sort((a, b) => a - b)[Math.min(l.length - 1, Math.floor(q * l.length))].toFixed(0);
console.log(`Liste mit ${ZEILEN} Zeilen, ${LAEUFE} Läufe`);
console.log(`  Ordner zum ersten Mal geöffnet (messages über die Brücke + Zeichnen): p50 ${p(neu, 0.5)} ms, p99 ${p(neu, 0.99)} ms`);
console.log(`  Ordner aus dem Zwischenspeicher (Zeichnen, dann messages neu):      p50 ${p(zwischen, 0.5)} ms, p99 ${p(zwischen, 0.99)} ms`);
await browser.schliessen();
server.close();
