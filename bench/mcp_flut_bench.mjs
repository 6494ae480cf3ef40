// Driven by mcp_flut_bench: URL, token, seconds per flood, new connections a second of the idle flood.
// For each phase (no flood, idle flood, trickle flood, and four processes flooding at once with idle connections or
// with connections they drop at once), at the same time:
//   - an honest SDK client that connected before the flood calls a tool again and again on its kept-alive connection;
//   - fresh SDK clients one after another: connect, one call, end the session;
//   - raw new connections, each asking once with the token (GET, answered 405).
// The floods run in processes of their own, only against 127.0.0.1, and end by themselves.
import net from "node:net";
import { monitorEventLoopDelay } from "node:perf_hooks";
import path from "node:path";
import { fileURLToPath } from "node:url";

const sdk = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "ui", "node_modules", "@modelcontextprotocol", "sdk", "dist", "esm", "client");
const { Client } = await import(path.join(sdk, "index.js"));
const { StreamableHTTPClientTransport } = await import(path.join(sdk, "streamableHttp.js"));
const { fluten } = await import(path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "ui", "e2e", "fluten.mjs"));
const [url, token, sekundenText, rateText] = process.argv.slice(2);
const sekunden = Number(sekundenText);
const rate = Number(rateText);
const port = Number(new URL(url).port);

const schlafen = (ms) => new Promise((r) => setTimeout(r, ms));
const mitFrist = (p, ms, was) =>
  Promise.race([p, schlafen(ms).then(() => Promise.reject(new Error(`${was}: keine Antwort nach ${ms} ms`)))]);

async function client() {
  const c = new Client({ name: "mcp-flut-bench", version: "1" });
  const t = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } });
  await c.connect(t, { timeout: 20_000 });
  return [c, t];
}

const quantil = (werte, q) =>
  werte.length === 0 ? NaN : werte.slice().sort((a, b) => a - b)[Math.min(werte.length - 1, Math.floor(q * werte.length))];
const ms = (x) => (Number.isNaN(x) ? "–" : x >= 1000 ? `${(x / 1000).toFixed(2)} s` : `${x.toFixed(1)} ms`);

// One raw new connection asking with the token: the time until the answer's first bytes, or why none came.
function roheAnfrage() {
  return new Promise((fertig) => {
    const t = performance.now();
    const s = net.connect(port, "127.0.0.1");
    let erledigt = false;
    const ende = (was) => {
      if (erledigt) return;
      erledigt = true;
      clearTimeout(frist);
      s.destroy();
      fertig(was);
    };
    const frist = setTimeout(() => ende({ fehler: "keine Antwort nach 20 s" }), 20_000);
    let verbunden;
    s.on("connect", () => {
      verbunden = performance.now() - t;
      s.write(`GET /mcp HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nAuthorization: Bearer ${token}\r\nConnection: close\r\n\r\n`);
    });
    s.on("data", (d) => ende(d.toString().startsWith("HTTP/1.1 405") ? { ms: performance.now() - t, verbunden } : { fehler: d.toString().slice(0, 12) }));
    s.on("error", (e) => ende({ fehler: e.code ?? String(e) }));
    s.on("close", () => ende({ fehler: "geschlossen ohne Antwort" }));
  });
}

async function phase(name, art, mehr) {
  const [eins] = await client();
  await eins.callTool({ name: "lesen", arguments: {} });
  const f = art ? fluten(art, port, sekunden, mehr) : null;
  // How late this process's own timers fire: what the machine's load adds to every figure below.
  const verzug = monitorEventLoopDelay({ resolution: 5 });
  await schlafen(1000); // the flood is under way
  const bis = Date.now() + (sekunden - 2) * 1000;
  verzug.enable();

  const gehalten = { zeiten: [], fehler: [] };
  const gehaltenLauf = (async () => {
    while (Date.now() < bis) {
      const t = performance.now();
      try {
        await eins.callTool({ name: "lesen", arguments: {} }, undefined, { timeout: 20_000 });
        gehalten.zeiten.push(performance.now() - t);
      } catch (e) {
        gehalten.fehler.push(String(e?.message ?? e).slice(0, 60));
      }
    }
  })();
  const frisch = { zeiten: [], fehler: [], schritte: { verbinden: [], aufruf: [], beenden: [] } };
  const frischLauf = (async () => {
    while (Date.now() < bis) {
      const t = performance.now();
      try {
        await mitFrist(
          (async () => {
            const [c, tr] = await client();
            const t1 = performance.now();
            await c.callTool({ name: "lesen", arguments: {} }, undefined, { timeout: 20_000 });
            const t2 = performance.now();
            await tr.terminateSession();
            await c.close();
            frisch.schritte.verbinden.push(t1 - t);
            frisch.schritte.aufruf.push(t2 - t1);
            frisch.schritte.beenden.push(performance.now() - t2);
          })(),
          25_000,
          "neuer Client",
        );
        frisch.zeiten.push(performance.now() - t);
      } catch (e) {
        frisch.fehler.push(String(e?.message ?? e).slice(0, 60));
      }
      await schlafen(200);
    }
  })();
  const roh = { zeiten: [], fehler: [], verbunden: [] };
  const rohLauf = (async () => {
    while (Date.now() < bis) {
      const r = await roheAnfrage();
      if (r.ms !== undefined) {
        roh.zeiten.push(r.ms);
        roh.verbunden.push(r.verbunden);
      }
      else roh.fehler.push(r.fehler);
      await schlafen(100);
    }
  })();
  await Promise.all([gehaltenLauf, frischLauf, rohLauf]);
  verzug.disable();
  const geoeffnet = f ? await f.ende : 0;
  await eins.close();

  const fehlerText = (liste) => {
    const arten = new Map();
    for (const f of liste) arten.set(f, (arten.get(f) ?? 0) + 1);
    return [...arten].map(([f, n]) => `${n}× ${f}`).join("; ");
  };
  console.log(`${name}${f ? ` (${geoeffnet} Verbindungen der Flut)` : ""}:`);
  console.log(
    `  Verzug der eigenen Zeitgeber (5 ms Takt): p50 ${ms(verzug.percentile(50) / 1e6)}, p95 ${ms(verzug.percentile(95) / 1e6)}`,
  );
  console.log(
    `  gehaltene Verbindung: ${gehalten.zeiten.length} Aufrufe, p50 ${ms(quantil(gehalten.zeiten, 0.5))}, p95 ${ms(quantil(gehalten.zeiten, 0.95))}, ` +
      `${gehalten.fehler.length} gescheitert${gehalten.fehler.length ? ` (${fehlerText(gehalten.fehler)})` : ""}`,
  );
  console.log(
    `  neue SDK-Clients: ${frisch.zeiten.length} von ${frisch.zeiten.length + frisch.fehler.length} kamen durch, p50 ${ms(quantil(frisch.zeiten, 0.5))}, ` +
      `p95 ${ms(quantil(frisch.zeiten, 0.95))}${frisch.fehler.length ? ` (${fehlerText(frisch.fehler)})` : ""}`,
  );
  const { verbinden, aufruf, beenden } = frisch.schritte;
  console.log(
    `    davon p50: verbinden ${ms(quantil(verbinden, 0.5))}, Aufruf ${ms(quantil(aufruf, 0.5))}, ` +
      `Sitzung beenden ${ms(quantil(beenden, 0.5))}`,
  );
  console.log(
    `  neue Verbindungen: ${roh.zeiten.length} von ${roh.zeiten.length + roh.fehler.length} beantwortet, p50 ${ms(quantil(roh.zeiten, 0.5))}, ` +
      `p95 ${ms(quantil(roh.zeiten, 0.95))}${roh.fehler.length ? ` (${fehlerText(roh.fehler)})` : ""}`,
  );
  console.log(`    davon p50 bis die Verbindung steht: ${ms(quantil(roh.verbunden, 0.5))}`);
}

await phase("ohne Flut", null);
await phase(`Flut leerer Verbindungen, ${rate}/s`, "leer", { rate, hoechstens: 3000 });
await phase("Flut von 300 tröpfelnden Köpfen", "rinnsal");
await phase("Vier Prozesse, leere Verbindungen so schnell sie können", "leer", { anzahl: 4 });
await phase("Vier Prozesse, Verbindungen sofort wieder geschlossen", "kurz", { anzahl: 4 });
process.exit(0);
