// MCP tool calls while the program ends, called by the official TypeScript SDK client, driven by mcp_test.cpp:
//   node ende_sdk_test.mjs URL TOKEN
// A mail to send waits for its approval in the main window when the driver asks the program to end: the call is told
// that it was not carried out. A call after that is refused without being run. Exits 1 at the first answer that is
// not the expected one; exits 77 when the SDK is not installed.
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
const [url, token] = process.argv.slice(2);

const client = new Client({ name: "korbel-ende-test", version: "1.0.0" });
await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));

const senden = () =>
  client.callTool(
    { name: "mail.senden", arguments: { an: ["bob@example.org"], betreff: "Angebot", text: "Hallo" } },
    undefined,
    { timeout: 60_000 },
  );

const offen = await senden();
console.log(`während der Freigabe: ${JSON.stringify(offen)}`);
assert.equal(offen.isError, true);
assert.deepEqual(offen.content, [{ type: "text", text: "Vexo Pavon wird gerade beendet — dieser Auftrag wurde nicht ausgeführt." }]);

const spaeter = await senden();
console.log(`danach: ${JSON.stringify(spaeter)}`);
assert.equal(spaeter.isError, true);
assert.deepEqual(spaeter.content, [
  { type: "text", text: "Vexo Pavon wird gerade beendet — dieser Auftrag wurde nicht mehr angenommen." },
]);
await client.close();
