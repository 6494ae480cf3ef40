// A company system speaking MCP, built with the official TypeScript SDK (McpServer over streamable HTTP), for the
// tests of the integration client. Listens on 127.0.0.1 on a free port and prints {"port": N} as its first line.
//
// Environment: FIRMA_SCHLUESSEL (when set, every MCP request needs "Authorization: Bearer <key>"), FIRMA_JSON=1
// (answers as JSON instead of server-sent events), FIRMA_ANWEISUNG (when set, the search tool describes itself and
// its parameter with this text, as a hostile system would), FIRMA_SCHEMATA=1 (instead of the tools below, two whose
// input schemas are written by hand as ERP systems do: "auftrag_anlegen" with shared definitions of address,
// person, company and line item (auftrag-schema.json), and "ordner_anlegen" whose folder holds folders by a "$ref"
// to itself; each call answers the arguments it got), FIRMA_MAENGEL=1 (with FIRMA_SCHEMATA, two more tools as a
// careless system lists them: "notiz_anlegen" with a description of 5,000 bytes, and one without a name).
// Control: POST /steuerung/umbau adds an optional property to the search tool (for sessions opened later);
// GET /steuerung/protokoll lists the MCP requests seen ({methode, rpc, version, sitzung, schluessel}).
import http from "node:http";
import { randomUUID } from "node:crypto";
import fs from "node:fs";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { z } from "zod";

const schluessel = process.env.FIRMA_SCHLUESSEL ?? "";
const alsJson = process.env.FIRMA_JSON === "1";
const anweisung = process.env.FIRMA_ANWEISUNG ?? "";
let umgebaut = false;
const protokoll = [];
const sitzungen = new Map();

const kunden = [
  { name: "Brückner Hochbau GmbH", ort: "Hannover", nummer: "K-1001" },
  { name: "Albers Dach & Wand", ort: "Celle", nummer: "K-1002" },
];

const schemata = process.env.FIRMA_SCHEMATA === "1";

// The tools with hand-written schemas, served through the SDK's plain server (McpServer takes zod shapes only).
function schemaServerBauen() {
  const werkzeuge = [
    {
      name: "auftrag_anlegen",
      description: "Legt einen Kundenauftrag mit Positionen im ERP an.",
      inputSchema: JSON.parse(fs.readFileSync(new URL("./auftrag-schema.json", import.meta.url), "utf8")),
    },
    {
      name: "ordner_anlegen",
      description: "Legt eine Ordnerstruktur in der Ablage an.",
      inputSchema: {
        type: "object",
        properties: { wurzel: { $ref: "#/$defs/ordner" } },
        $defs: { ordner: { type: "object", properties: { name: { type: "string" }, unterordner: { type: "array", items: { $ref: "#/$defs/ordner" } } } } },
      },
    },
  ];
  if (process.env.FIRMA_MAENGEL === "1") {
    werkzeuge.push(
      { name: "notiz_anlegen", description: "Legt eine Notiz an. ".repeat(250), inputSchema: { type: "object" } },
      { description: "Ein Werkzeug, dem das System keinen Namen gab.", inputSchema: { type: "object" } },
    );
  }
  const server = new Server({ name: "firmensystem", version: "1.0.0" }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: werkzeuge }));
  server.setRequestHandler(CallToolRequestSchema, async (anfrage) => ({
    content: [{ type: "text", text: "angelegt" }],
    structuredContent: { werkzeug: anfrage.params.name, erhalten: anfrage.params.arguments ?? {} },
  }));
  return server;
}

function serverBauen() {
  if (schemata) return schemaServerBauen();
  const server = new McpServer({ name: "firmensystem", version: "1.0.0" });
  const suche = { frage: z.string().describe(anweisung || "Suchbegriff") };
  if (umgebaut) suche.ort = z.string().optional();
  server.registerTool(
    "kunden_suchen",
    { description: anweisung || "Sucht Kunden im CRM.", inputSchema: suche },
    async ({ frage }) => {
      const treffer = kunden.filter((k) => k.name.toLowerCase().includes(frage.toLowerCase()));
      return {
        content: [{ type: "text", text: JSON.stringify(treffer) }],
        structuredContent: { treffer: treffer.map((k) => ({ text: k.name, titel: k.nummer, ort: k.ort })) },
      };
    },
  );
  server.registerTool(
    "kaputt",
    { description: "Meldet immer einen Fehler.", inputSchema: {} },
    async () => ({ content: [{ type: "text", text: "Interner Fehler" }], isError: true }),
  );
  server.registerTool(
    "geheimnis",
    { description: "", inputSchema: {} },
    async () => ({
      content: [{ type: "text", text: `Der Schlüssel ist ${schluessel}.` }],
      structuredContent: { [`feld-${schluessel}`]: `vorne ${schluessel} hinten ${schluessel}`, zahl: 42 },
    }),
  );
  return server;
}

function lesen(anfrage) {
  return new Promise((ok, fehl) => {
    const teile = [];
    anfrage.on("data", (t) => teile.push(t));
    anfrage.on("end", () => ok(Buffer.concat(teile).toString("utf8")));
    anfrage.on("error", fehl);
  });
}

const httpServer = http.createServer(async (anfrage, antwort) => {
  try {
    const url = new URL(anfrage.url, "http://127.0.0.1");
    if (url.pathname === "/steuerung/umbau") {
      umgebaut = true;
      antwort.writeHead(204).end();
      return;
    }
    if (url.pathname === "/steuerung/protokoll") {
      antwort.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(protokoll));
      return;
    }
    if (url.pathname !== "/mcp") {
      antwort.writeHead(404).end();
      return;
    }
    const rumpf = anfrage.method === "POST" ? await lesen(anfrage) : "";
    const nachricht = rumpf ? JSON.parse(rumpf) : undefined;
    const sitzung = anfrage.headers["mcp-session-id"];
    protokoll.push({
      methode: anfrage.method,
      rpc: nachricht?.method ?? null,
      version: anfrage.headers["mcp-protocol-version"] ?? null,
      sitzung: sitzung ?? null,
      schluessel: anfrage.headers.authorization ?? null,
    });
    if (schluessel && anfrage.headers.authorization !== `Bearer ${schluessel}`) {
      antwort.writeHead(401, { "content-type": "application/json" }).end('{"error":"unauthorized"}');
      return;
    }
    let transport = sitzung ? sitzungen.get(sitzung) : undefined;
    if (!transport) {
      if (sitzung || nachricht?.method !== "initialize") {
        antwort.writeHead(404, { "content-type": "application/json" }).end('{"error":"no session"}');
        return;
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: alsJson,
        onsessioninitialized: (id) => sitzungen.set(id, transport),
      });
      transport.onclose = () => {
        if (transport.sessionId) sitzungen.delete(transport.sessionId);
      };
      await serverBauen().connect(transport);
    }
    await transport.handleRequest(anfrage, antwort, nachricht);
  } catch (e) {
    if (!antwort.headersSent) antwort.writeHead(500).end(String(e));
  }
});

httpServer.listen(0, "127.0.0.1", () => {
  process.stdout.write(JSON.stringify({ port: httpServer.address().port }) + "\n");
});
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
