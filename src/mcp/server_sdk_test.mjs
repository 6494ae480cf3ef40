// The MCP server against the official TypeScript SDK client, driven by server_test.cpp with the URL, the token and
// the part to run:
//   sitzungen — clients that leave without ending their session, a seventeenth active one, time passing on the
//               server's clock (its tool "uhr_vor"), and a cancellation while every request slot is busy;
//   flut      — an honest client's calls while another local process opens idle connections far beyond the cap.
// Exits 77 when the SDK is not installed.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const sdk = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "ui", "node_modules", "@modelcontextprotocol", "sdk", "dist", "esm", "client");
if (!fs.existsSync(sdk)) {
  console.error(`Das MCP-SDK fehlt unter ${sdk} (scripts/setup installiert es).`);
  process.exit(77);
}
const { Client } = await import(path.join(sdk, "index.js"));
const { StreamableHTTPClientTransport } = await import(path.join(sdk, "streamableHttp.js"));
const [url, token, teil] = process.argv.slice(2);

// A connected client; what the SDK reports through its `onerror` goes into `gemeldet`, with the HTTP status where
// there is one. (A client that closes at once also reports its own requests it abandons.)
async function verbinden(gemeldet = []) {
  const client = new Client({ name: "korbel-test", version: "1.0.0" });
  client.onerror = (e) => gemeldet.push(`${e?.code ?? "-"} ${String(e)}`);
  await client.connect(
    new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }),
  );
  return client;
}

async function bis(bedingung, was) {
  const ende = Date.now() + 20_000;
  while (Date.now() < ende) {
    if (await bedingung()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail(`keine Änderung: ${was}`);
}

const kopf = { Authorization: `Bearer ${token}`, "Content-Type": "application/json", Accept: "application/json, text/event-stream" };

async function sitzungen() {
  // A body one byte over the limit: the client learns why it was refused instead of losing the connection.
  const zuGross = '{"jsonrpc":"2.0","id":1,"method":"ping"}'.padEnd(1_048_577, " ");
  const abgewiesen = await fetch(url, { method: "POST", headers: kopf, body: zuGross }).then(
    (r) => r.status,
    (e) => String(e.cause ?? e),
  );
  assert.equal(abgewiesen, 413);

  // Sixteen clients: one stays in use, fifteen leave without ending their session (as client.close() does).
  const fehler = [];
  const bleibt = await verbinden(fehler);
  for (let i = 0; i < 15; i++) {
    const client = await verbinden();
    const { tools } = await client.listTools();
    assert.ok(tools.some((w) => w.name === "warten"), `Client ${i}`);
    await client.close();
  }
  // A seventeenth is told to come back once a session has been idle for a minute: the SDK reports the 429, and the
  // answer says when.
  const siebzehnter = async () => {
    const init = { jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2025-11-25", capabilities: {}, clientInfo: { name: "roh", version: "1" } } };
    const r = await fetch(url, { method: "POST", headers: kopf, body: JSON.stringify(init) });
    return [r.status, r.headers.get("retry-after")];
  };
  assert.deepEqual(await siebzehnter(), [429, "60"]);
  await assert.rejects(verbinden(), (e) => e.code === 429);
  // Time passes on the server's clock: half a minute, then a whole one.
  await bleibt.callTool({ name: "uhr_vor", arguments: { ms: 30_000 } });
  assert.deepEqual(await siebzehnter(), [429, "30"]);
  await bleibt.callTool({ name: "uhr_vor", arguments: { ms: 30_000 } });
  // Now newcomers take the places of the quiet sessions, and the client in use keeps its own.
  const neue = [];
  for (let i = 0; i < 8; i++) neue.push(await verbinden());
  for (const client of neue) assert.ok((await client.listTools()).tools.length > 0);
  assert.ok((await bleibt.listTools()).tools.length > 0);
  for (const client of neue) await client.close();

  // Every slot busy with a waiting call: cancelling one still reaches the server, ends the call without an answer
  // (the SDK then has nothing to complain about) and frees its slot. A call that meets a slot taken by a ping for a
  // moment is sent again; any other failure fails the test. The slots are taken before the calls have been read, so
  // a cancellation may overtake its call; and cancelling them all at once takes as many connections again.
  const abbrueche = Array.from({ length: 32 }, () => new AbortController());
  const rufen = async (a) => {
    for (;;) {
      try {
        await bleibt.callTool({ name: "warten", arguments: {} }, undefined, { signal: a.signal, timeout: 300_000 });
        return "fertig";
      } catch (e) {
        if (a.signal.aborted) return "abgebrochen";
        if (e?.code !== 429) throw e;
      }
    }
  };
  const rufe = abbrueche.map(rufen);
  const antwortet = async () => {
    try {
      await bleibt.ping();
      return true;
    } catch (e) {
      if (e?.code !== 429) throw e;
      return false;
    }
  };
  await bis(async () => !(await antwortet()), "alle Plätze belegt");
  abbrueche[0].abort();
  assert.equal(await rufe[0], "abgebrochen");
  await bis(antwortet, "der Platz des abgebrochenen Aufrufs ist wieder frei");
  for (const a of abbrueche) a.abort();
  assert.deepEqual(await Promise.all(rufe), Array(32).fill("abgebrochen"));
  await bis(antwortet, "die abgebrochenen Aufrufe geben ihre Plätze frei");
  assert.ok((await bleibt.listTools()).tools.length > 0);
  // Refused for a busy slot is all the SDK may have reported; nothing about an answer to an unknown request. (What
  // closing reports, a request of its own still under way, is no answer of the server's.)
  const gemeldet = [...fehler];
  await bleibt.close();
  assert.deepEqual(
    gemeldet.filter((f) => !f.startsWith("429 ")),
    [],
  );
  console.log("SDK: Sitzungen ohne Ende, der siebzehnte Client, Abbruch bei voller Last — gut");
}

async function flut() {
  // An honest client, connected and in use (its connection kept alive between calls).
  const fehler = [];
  const client = await verbinden(fehler);
  assert.ok((await client.listTools()).tools.length > 0);
  const dc = await import("node:diagnostics_channel");
  let neueVerbindungen = 0;
  const gezaehlt = () => neueVerbindungen++;
  dc.subscribe("undici:client:connected", gezaehlt);
  // Another local process opens idle connections, two hundred a second, far beyond the server's connection cap, and
  // drops each one the server closes; it ends with this process.
  const ziel = new URL(url);
  const flutend = spawn(
    process.execPath,
    [
      "-e",
      `const net = require("node:net");
       let n = 0;
       setInterval(() => {
         for (let i = 0; i < 2; i++) {
           const s = net.connect(${Number(ziel.port)}, "127.0.0.1");
           s.on("error", () => s.destroy());
           s.on("end", () => s.destroy());
           if (++n === 100) console.log("flutet");
         }
       }, 10);
       process.stdin.on("end", () => process.exit(0)).resume();`,
    ],
    { stdio: ["pipe", "pipe", "inherit"] },
  );
  try {
    // Until the flood runs, the client keeps using its connection (left idle, it would end after a few seconds).
    let flutet = false;
    flutend.stdout.once("data", () => (flutet = true));
    await bis(async () => {
      if (flutend.exitCode !== null) assert.fail(`Die Flut endete mit ${flutend.exitCode}.`);
      await client.ping();
      return flutet;
    }, "die Flut läuft");
    const gescheitert = [];
    for (let i = 0; i < 150; i++) {
      try {
        assert.ok((await client.listTools()).tools.length > 0);
      } catch (e) {
        gescheitert.push(`Aufruf ${i}: ${e?.cause?.code ?? e?.code ?? ""} ${String(e)}`);
      }
    }
    assert.deepEqual(gescheitert, []);
    assert.deepEqual(fehler, []);
    // Its connection was never taken from it: no call needed a new one.
    assert.equal(neueVerbindungen, 0);
  } finally {
    flutend.kill();
    dc.unsubscribe("undici:client:connected", gezaehlt);
  }
  await client.close();
  console.log("SDK: 150 Aufrufe während einer Flut leerer Verbindungen — gut");
}

if (teil === "sitzungen") await sitzungen();
else if (teil === "flut") await flut();
else assert.fail(`Unbekannter Teil: ${teil}`);
