// The MCP server against the official TypeScript SDK client, driven by server_test.cpp with the URL and the token:
// clients that leave without ending their session, and a cancellation while every request slot is busy. Exits 77
// when the SDK is not installed.
import assert from "node:assert/strict";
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
const [url, token] = process.argv.slice(2);

const fehler = [];
async function verbinden() {
  const client = new Client({ name: "korbel-test", version: "1.0.0" });
  client.onerror = (e) => fehler.push(String(e));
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

// A body one byte over the limit: the client learns why it was refused instead of losing the connection.
const zuGross = '{"jsonrpc":"2.0","id":1,"method":"ping"}'.padEnd(1_048_577, " ");
const abgewiesen = await fetch(url, {
  method: "POST",
  headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", Accept: "application/json, text/event-stream" },
  body: zuGross,
}).then(
  (r) => r.status,
  (e) => String(e.cause ?? e),
);
assert.equal(abgewiesen, 413);

// More clients than sessions, one after the other, each closing without a DELETE (as client.close() does).
for (let i = 0; i < 24; i++) {
  const client = await verbinden();
  const { tools } = await client.listTools();
  assert.ok(tools.some((w) => w.name === "warten"), `Client ${i}`);
  await client.close();
}

// Every slot busy with a waiting call: cancelling one still reaches the server, ends the call and frees its slot.
const client = await verbinden();
const abbrueche = Array.from({ length: 32 }, () => new AbortController());
const rufe = abbrueche.map((a) =>
  client.callTool({ name: "warten", arguments: {} }, undefined, { signal: a.signal, timeout: 300_000 }).then(
    () => "fertig",
    () => "abgebrochen",
  ),
);
const antwortet = async () => {
  try {
    await client.ping();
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
await Promise.all(rufe);
await client.close();
assert.deepEqual(
  fehler.filter((f) => /cancellation/i.test(f)),
  [],
);
console.log("SDK: 24 Clients ohne Sitzungsende, Abbruch bei voller Last — gut");
