// mail.anhang_speichern through the MCP transport, called by the official TypeScript SDK client, driven by
// mcp_test.cpp, which answers the approval questions in the main window's place:
//   node anhang_sdk_test.mjs URL TOKEN ORDNER
// Each call names its file; the driver says yes to every question but the one for "abgelehnt.txt", and swaps the
// folder for a link to another one before it says yes to "umweg.txt". Prints one line per call and exits 1 at the
// first answer that is not the expected one; exits 77 when the SDK is not installed.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const sdk = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "ui", "node_modules", "@modelcontextprotocol", "sdk", "dist", "esm", "client");
if (!fs.existsSync(sdk)) {
  console.error(`Das MCP-SDK fehlt unter ${sdk} (scripts/setup installiert es).`);
  process.exit(77);
}
const { Client } = await import(path.join(sdk, "index.js"));
const { StreamableHTTPClientTransport } = await import(path.join(sdk, "streamableHttp.js"));
const [url, token, ordner] = process.argv.slice(2);

const client = new Client({ name: "korbel-anhang-test", version: "1.0.0" });
await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));

// One call; its error text, or its structured answer.
async function speichern(anhang, dateiname) {
  const r = await client.callTool(
    { name: "mail.anhang_speichern", arguments: { kennung: "M1", anhang, ordner, dateiname } },
    undefined,
    { timeout: 60_000 },
  );
  const text = r.content?.[0]?.text ?? "";
  console.log(`${dateiname}: ${r.isError ? "Fehler" : "ok"} ${text.slice(0, 200)}`);
  return r.isError ? { fehler: text } : (r.structuredContent ?? JSON.parse(text));
}

const liste = await client.listTools();
assert.ok(liste.tools.some((w) => w.name === "mail.anhang_speichern"), "the tool is offered");

// Approved: written, with its path and size.
const gespeichert = await speichern("A1", "bericht.txt");
assert.deepEqual(gespeichert, { gespeichert: true, pfad: path.join(ordner, "bericht.txt"), groesse: 11 });

// The same name again, approved: the file there is kept, the answer says so.
const schonDa = await speichern("A2", "bericht.txt");
assert.ok(schonDa.fehler?.startsWith("SCHON_DA:"), JSON.stringify(schonDa));
assert.ok(schonDa.fehler.endsWith(path.join(ordner, "bericht.txt")), JSON.stringify(schonDa));

// Refused in the main window: nothing is written.
assert.deepEqual(await speichern("A1", "abgelehnt.txt"), { fehler: "Aufruf im Vexo Pavon-Fenster abgelehnt oder abgebrochen." });

// Over the cap: announced larger, refused before anyone is asked; announced small but delivered larger, refused
// after the approval, before a byte is written.
const zuGross = { fehler: "Der Anhang ist zum Speichern zu groß (maximal 64 MiB)." };
assert.deepEqual(await speichern("A3", "gross.bin"), zuGross);
assert.deepEqual(await speichern("A4", "luegt.bin"), zuGross);

// The folder swapped for a link elsewhere after the approval: refused, nothing written there.
const umweg = await speichern("A1", "umweg.txt");
assert.equal(umweg.fehler, `„umweg.txt“ zeigt aus „${ordner}“ hinaus — dorthin schreibt Vexo Pavon nicht.`);

await client.close();
