// The real program's two local servers flooded at once by another local process without the secret (idle connections,
// request heads trickled byte by byte, connections dropped as soon as they stand), at the open-file limit the test
// runs with and at the usual desktop limit of 1024. Meanwhile honest clients of both go on: the page's bridge calls
// with this run's secret, on a kept connection and on new ones, and the official MCP SDK, a client kept from before
// the flood and fresh ones that connect, call and end their session. None of them may fail. The floods are bounded in
// time and size; an honest call counts as failed when it is refused, its connection closes without an answer, or no
// answer comes within a minute's hang catcher.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import { test } from "node:test";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { fluten } from "./fluten.mjs";
import { korbelStarten } from "./werkzeug.mjs";

const programm = process.env.KORBEL_PROGRAMM;
if (!programm || !fs.existsSync(programm)) {
  console.log(`Übersprungen: kein korbel-Programm (KORBEL_PROGRAMM=${programm ?? ""}).`);
  process.exit(77);
}

// Seconds each flood runs; the honest clients go on while it does.
const SEKUNDEN = 4;
const HAENGER_MS = 60_000;

const schlafen = (ms) => new Promise((r) => setTimeout(r, ms));
const mitFrist = (p, was) => {
  let uhr;
  const frist = new Promise((_, nein) => (uhr = setTimeout(() => nein(new Error(`${was}: keine Antwort`)), HAENGER_MS)));
  return Promise.race([p, frist]).finally(() => clearTimeout(uhr));
};

const freierPort = () =>
  new Promise((ok) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });

/**
 * One bridge call as the page sends it (its secret, its origin); `agent` keeps the connection, or a new one each time.
 * As a browser does, a call is sent again once on a new connection when a kept one was closed before any answer came
 * (the server ends a connection that stayed idle, which on a loaded machine may meet the next call on its way).
 */
function bruecke(korbel, befehl, argumente, agent, nochmal = true) {
  const rumpf = JSON.stringify({ cmd: befehl, args: argumente });
  return new Promise((ok, nein) => {
    const anfrage = http.request(
      {
        host: "127.0.0.1",
        port: korbel.port,
        path: "/__korbel/aufruf",
        method: "POST",
        agent,
        headers: {
          Host: `127.0.0.1:${korbel.port}`,
          Origin: korbel.basis,
          "X-Korbel-Schluessel": korbel.schluessel,
          "Content-Type": "application/json",
          "Content-Length": Buffer.byteLength(rumpf),
          ...(agent ? {} : { Connection: "close" }),
        },
      },
      (antwort) => {
        let text = "";
        antwort.setEncoding("utf8");
        antwort.on("data", (d) => (text += d));
        antwort.on("end", () => {
          if (antwort.statusCode !== 200) return nein(new Error(`${befehl}: Status ${antwort.statusCode}`));
          const a = JSON.parse(text);
          if ("err" in a) nein(new Error(`${befehl}: ${JSON.stringify(a.err)}`));
          else ok(a.ok);
        });
        antwort.on("error", nein);
      },
    );
    anfrage.on("error", (e) =>
      nochmal && anfrage.reusedSocket && e.code === "ECONNRESET" ? ok(bruecke(korbel, befehl, argumente, agent, false)) : nein(e),
    );
    anfrage.end(rumpf);
  });
}

async function mcpClient(url, token) {
  const client = new Client({ name: "korbel-flut", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport, { timeout: HAENGER_MS });
  return { client, transport };
}

/** Runs `schritt` again and again until `bis`, one after another; each failure is noted with `name`. */
async function immerWieder(name, bis, schritt, fehler, erfolge) {
  while (Date.now() < bis) {
    try {
      await mitFrist(schritt(), name);
      erfolge[name] = (erfolge[name] ?? 0) + 1;
    } catch (e) {
      fehler.push(`${name}: ${String(e?.message ?? e).slice(0, 120)}`);
    }
  }
}

const FLUTEN = [
  { name: "leere Verbindungen, zwei Prozesse je Server", art: "leer", mehr: { anzahl: 2, hoechstens: 1000 } },
  { name: "tröpfelnde Köpfe", art: "rinnsal", mehr: { hoechstens: 300 } },
  { name: "sofort geschlossene Verbindungen, zwei Prozesse je Server", art: "kurz", mehr: { anzahl: 2, hoechstens: 300 } },
];

for (const offeneDateien of [undefined, 1024]) {
  await test(`Ehrliche Clients beider Server bei Flut auf beiden (Grenze offener Dateien: ${offeneDateien ?? "wie der Test"})`, async (t) => {
    const mcpPort = await freierPort();
    const korbel = await korbelStarten(programm, { umgebung: { KORBEL_MCP_PORT: String(mcpPort) }, offeneDateien });
    assert.ok(korbel.angeboten, `keine Browser-Oberfläche: ${korbel.zeile}`);
    const gehalten = new http.Agent({ keepAlive: true, maxSockets: 1 });
    try {
      assert.equal(
        await bruecke(korbel, "mcp_einstellen", { config: { aktiv: true, rechte: ["mail-lesen"], automatisch: [] }, neuerSchluessel: false }),
        null,
      );
      const stand = await bruecke(korbel, "mcp_stand", {});
      assert.equal(stand.url, `http://127.0.0.1:${mcpPort}/mcp`);
      const token = await bruecke(korbel, "mcp_schluessel", {});
      const kept = await mcpClient(stand.url, token);
      await kept.client.listTools();
      await bruecke(korbel, "mcp_stand", {}, gehalten);

      for (const f of FLUTEN) {
        await t.test(f.name, async () => {
          const floods = [fluten(f.art, korbel.port, SEKUNDEN, f.mehr), fluten(f.art, mcpPort, SEKUNDEN, f.mehr)];
          try {
            // The honest clients start while the flood is under way and stop asking before it ends.
            await schlafen(500);
            const bis = Date.now() + (SEKUNDEN - 1) * 1000;
            const fehler = [];
            const erfolge = {};
            await Promise.all([
              immerWieder("Brücke, gehaltene Verbindung", bis, () => bruecke(korbel, "mcp_stand", {}, gehalten), fehler, erfolge),
              immerWieder("Brücke, neue Verbindungen", bis, () => bruecke(korbel, "mcp_stand", {}), fehler, erfolge),
              immerWieder("MCP, gehaltener Client", bis, () => kept.client.listTools(), fehler, erfolge),
              immerWieder(
                "MCP, neue Clients",
                bis,
                async () => {
                  const neu = await mcpClient(stand.url, token);
                  await neu.client.listTools();
                  await neu.transport.terminateSession();
                  await neu.client.close();
                },
                fehler,
                erfolge,
              ),
            ]);
            const geoeffnet = await Promise.all(floods.map((x) => x.ende));
            console.log(`${f.name}: Flut ${geoeffnet.join(" + ")} Verbindungen; ehrlich beantwortet ${JSON.stringify(erfolge)}`);
            assert.deepEqual(fehler, []);
            assert.equal(Object.keys(erfolge).length, 4, "jeder ehrliche Client kam mindestens einmal durch");
          } finally {
            for (const x of floods) x.halt();
          }
        });
      }
      await kept.transport.terminateSession();
      await kept.client.close();
    } finally {
      gehalten.destroy();
      await korbel.aufraeumen();
    }
  });
}
