// A company system speaking MCP, built with the official TypeScript SDK (McpServer over streamable HTTP), for the
// tests of the integration client. Listens on 127.0.0.1 on a free port and prints {"port": N} as its first line.
//
// Environment: FIRMA_SCHLUESSEL (when set, every MCP request needs "Authorization: Bearer <key>"), FIRMA_JSON=1
// (answers as JSON instead of server-sent events), FIRMA_ANWEISUNG (when set, the search tool describes itself and
// its parameter with this text, as a hostile system would).
// Control: POST /steuerung/umbau adds an optional property to the search tool (for sessions opened later);
// GET /steuerung/protokoll lists the MCP requests seen ({methode, rpc, version, sitzung, schluessel}).
import http from "node:http";
import { randomUUID } from "node:crypto";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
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

function serverBauen() {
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
