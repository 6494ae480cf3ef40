// Driven by mcp_bench: URL, token, number of calls, the server's process id.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const sdk = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "ui", "node_modules", "@modelcontextprotocol", "sdk", "dist", "esm", "client");
const { Client } = await import(path.join(sdk, "index.js"));
const { StreamableHTTPClientTransport } = await import(path.join(sdk, "streamableHttp.js"));
const [url, token, anzahlText, pid] = process.argv.slice(2);
const anzahl = Number(anzahlText);

async function client() {
  const c = new Client({ name: "mcp-bench", version: "1" });
  await c.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
  return c;
}
const quantil = (werte, q) => werte.slice().sort((a, b) => a - b)[Math.min(werte.length - 1, Math.floor(q * werte.length))];
const ms = (x) => `${x.toFixed(2)} ms`;
const rss = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;

const eins = await client();
for (let i = 0; i < 50; i++) await eins.callTool({ name: "lesen", arguments: {} });
const zeiten = [];
for (let i = 0; i < anzahl; i++) {
  const t = performance.now();
  await eins.callTool({ name: "lesen", arguments: {} });
  zeiten.push(performance.now() - t);
}
console.log(`1 Client, ${anzahl} Aufrufe: p50 ${ms(quantil(zeiten, 0.5))}, p99 ${ms(quantil(zeiten, 0.99))}`);

// 16 sessions at most: 32 clients share 16 sessions, two callers each, all 32 slots busy at once.
const sitzungen = await Promise.all(Array.from({ length: 16 }, () => client().catch(() => eins)));
const parallel = [];
let abgewiesen = 0;
const t0 = performance.now();
await Promise.all(
  Array.from({ length: 32 }, async (_, k) => {
    const c = sitzungen[k % sitzungen.length];
    for (let i = 0; i < Math.ceil(anzahl / 32); i++) {
      const t = performance.now();
      try {
        await c.callTool({ name: "lesen", arguments: {} });
        parallel.push(performance.now() - t);
      } catch {
        abgewiesen++;
      }
    }
  }),
);
const dauer = (performance.now() - t0) / 1000;
console.log(
  `32 gleichzeitig: p50 ${ms(quantil(parallel, 0.5))}, p99 ${ms(quantil(parallel, 0.99))}, ${(parallel.length / dauer).toFixed(0)} Aufrufe/s, ${abgewiesen} abgewiesen (429)`,
);

const vorher = rss();
const langsam = Array.from({ length: 32 }, (_, k) =>
  sitzungen[k % sitzungen.length].callTool({ name: "langsam", arguments: {} }, undefined, { timeout: 310_000 }).catch(() => null),
);
await new Promise((r) => setTimeout(r, 1000));
const waehrend = rss();
let zuviel = "";
try {
  await eins.callTool({ name: "lesen", arguments: {} });
  zuviel = "angenommen";
} catch (e) {
  zuviel = String(e.message ?? e).slice(0, 60);
}
console.log(`32 langsame Aufrufe: Server-RSS ${vorher.toFixed(1)} → ${waehrend.toFixed(1)} MiB; der 33. Aufruf: ${zuviel}`);
for (const c of new Set(sitzungen)) await c.close().catch(() => undefined);
await Promise.all(langsam);
process.exit(0);
