#!/usr/bin/env node
// A stand-in for `korbel --browser` that speaks the browser bridge over the build output: the
// secret link, the session cookie, Host and Origin checks, the bridge probe and command calls.
// It answers a few commands like a core without account and refuses the rest by name.
import crypto from "node:crypto";
import http from "node:http";
import { dateiSenden } from "./werkzeug.mjs";

if (!process.argv.includes("--browser")) {
  console.log("KORBEL: nur --browser");
  process.exit(0);
}
const schluessel = crypto.randomBytes(32).toString("hex");
let stand = 0;
const ANTWORTEN = {
  status: () => ({ account: "", messageCount: 0, embedBacklog: 0, volltextOffen: 0, indexedDocuments: 0, indexedVectors: 0, semanticReady: false, storage: "Platte", vectorStart: "neu", encrypted: false }),
  sync_stand: () => stand,
  hinweis: () => null,
  konten: () => [],
  konto_aktuell: () => null,
  message: () => null,
  fassung: () => "0.3.40",
  sync_fortschritt: () => ({ laeuft: false, ordner: "", ordnerFertig: 0, ordnerGesamt: 0, geholt: 0, erwartet: 0, dauerMs: 0, restMs: null }),
  protokoll_marke: () => null,
};

const server = http.createServer((req, res) => {
  const port = server.address().port;
  const url = new URL(req.url, "http://x");
  const nein = () => res.writeHead(403, { "Content-Type": "text/plain; charset=utf-8" }).end("Zugriff verweigert.");
  if (req.headers.host !== `127.0.0.1:${port}`) return nein();
  if (url.pathname === "/" && url.searchParams.has("schluessel")) {
    if (url.searchParams.get("schluessel") !== schluessel) return nein();
    res.writeHead(303, { Location: "/", "Set-Cookie": `korbel_sitzung=${schluessel}; HttpOnly; SameSite=Strict; Path=/` });
    return res.end();
  }
  const keks = (req.headers.cookie ?? "").split(/;\s*/).find((k) => k.startsWith("korbel_sitzung="));
  if (keks !== `korbel_sitzung=${schluessel}`) return nein();
  if (req.method === "POST" && req.headers.origin !== `http://127.0.0.1:${port}`) return nein();
  if (url.pathname === "/__korbel/bruecke") return res.writeHead(200, { "Content-Type": "application/json" }).end('{"live":true}');
  if (url.pathname === "/__korbel/aufruf" && req.method === "POST") {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      const { cmd } = JSON.parse(body);
      const f = ANTWORTEN[cmd];
      const antwort = f ? { ok: f() } : { err: `Der Befehl „${cmd}“ ist noch nicht gebaut.` };
      res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(antwort));
    });
    return;
  }
  dateiSenden(res, url.pathname);
});
server.listen(0, "127.0.0.1", () => {
  process.stdout.write(`KORBEL: http://127.0.0.1:${server.address().port}/?schluessel=${schluessel}\n`);
});
process.on("SIGTERM", () => server.close(() => process.exit(0)));
