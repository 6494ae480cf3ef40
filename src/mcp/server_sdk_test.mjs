// The MCP server against the official TypeScript SDK client, driven by server_test.cpp with the URL, the token and
// the part to run:
//   sitzungen — clients that leave without ending their session, a seventeenth active one, time passing on the
//               server's clock (its tool "uhr_vor"), and a cancellation while every request slot is busy;
//   flut      — an honest client's calls while another local process opens idle connections far beyond the cap;
//   inspektor — the MCP Inspector's command line, run eighteen times in a row (each run leaves its session behind);
//   muell     — honest clients, new ones and one long session, while another local process floods the server with
//               connections that send garbage or ask without the token, far beyond the cap;
//   neue      — new clients one after another and one long session, while another local process opens idle
//               connections as fast as it can, then while it keeps many connections trickling a request head, each
//               coming back at once when it is closed;
//   vier      — new clients, one long session and raw requests with the token, while four other local processes open
//               idle connections as fast as they can, then while they open connections and drop them at once.
// Exits 77 when the SDK is not installed.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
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
  const verlassen = [];
  for (let i = 0; i < 15; i++) {
    const client = await verbinden();
    const { tools } = await client.listTools();
    assert.ok(tools.some((w) => w.name === "warten"), `Client ${i}`);
    verlassen.push(client.transport.sessionId);
    await client.close();
  }
  // Someone holding the key sends a notification nobody knows into each session left behind, again and again: that
  // puts none of them in use.
  const melden = () =>
    Promise.all(
      verlassen.map(async (sitzung) => {
        const r = await fetch(url, {
          method: "POST",
          headers: { ...kopf, "mcp-session-id": sitzung, "mcp-protocol-version": "2025-11-25" },
          body: JSON.stringify({ jsonrpc: "2.0", method: "notifications/wach" }),
        });
        assert.equal(r.status, 202);
      }),
    );
  await melden();
  // A seventeenth is told to come back once a session has been idle for five seconds: the SDK reports the 429, and
  // the answer says when.
  const siebzehnter = async () => {
    const init = { jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2025-11-25", capabilities: {}, clientInfo: { name: "roh", version: "1" } } };
    const r = await fetch(url, { method: "POST", headers: kopf, body: JSON.stringify(init) });
    return [r.status, r.headers.get("retry-after")];
  };
  assert.deepEqual(await siebzehnter(), [429, "5"]);
  await assert.rejects(verbinden(), (e) => e.code === 429);
  // Time passes on the server's clock: three seconds, then five.
  await bleibt.callTool({ name: "uhr_vor", arguments: { ms: 3_000 } });
  await melden();
  assert.deepEqual(await siebzehnter(), [429, "2"]);
  await bleibt.callTool({ name: "uhr_vor", arguments: { ms: 2_000 } });
  await melden();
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

// Another local process runs `skript` (which prints a line once it floods the server) and ends with this process.
// Returns once it floods; meanwhile `client` keeps using its connection (left idle, it would end after a few seconds).
async function fluten(skript, client) {
  const flutend = spawn(process.execPath, ["-e", `${skript}\nprocess.stdin.on("end", () => process.exit(0)).resume();`], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  let flutet = false;
  flutend.stdout.once("data", () => (flutet = true));
  try {
    await bis(async () => {
      if (flutend.exitCode !== null) assert.fail(`Die Flut endete mit ${flutend.exitCode}.`);
      await client.ping();
      return flutet;
    }, "die Flut läuft");
  } catch (e) {
    flutend.kill();
    throw e;
  }
  return flutend;
}

// Runs `f`; a failure goes into `gescheitert` under `was`, with the socket's error code where there is one.
async function versuchen(gescheitert, was, f) {
  try {
    await f();
  } catch (e) {
    gescheitert.push(`${was}: ${e?.cause?.code ?? e?.code ?? ""} ${String(e)}`);
  }
}

const port = Number(new URL(url).port);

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
  // drops each one the server closes.
  const flutend = await fluten(
    `const net = require("node:net");
     let n = 0;
     setInterval(() => {
       for (let i = 0; i < 2; i++) {
         const s = net.connect(${port}, "127.0.0.1");
         s.on("error", () => s.destroy());
         s.on("end", () => s.destroy());
         if (++n === 100) console.log("flutet");
       }
     }, 10);`,
    client,
  );
  try {
    const gescheitert = [];
    for (let i = 0; i < 150; i++) {
      await versuchen(gescheitert, `Aufruf ${i}`, async () => assert.ok((await client.listTools()).tools.length > 0));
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

async function muell() {
  const fehler = [];
  const bleibt = await verbinden(fehler);
  assert.ok((await bleibt.listTools()).tools.length > 0);
  // Another local process without the token keeps about three hundred connections open: most send 64 KiB of
  // garbage (random bytes, or a request line followed by text that is no header), some ask again and again without
  // the token. It ends after a minute at the latest.
  const flutend = await fluten(
    `const net = require("node:net");
     const crypto = require("node:crypto");
     const ohneSchluessel = "GET /mcp HTTP/1.1\\r\\nHost: 127.0.0.1:${port}\\r\\n\\r\\n";
     const arten = [
       () => crypto.randomBytes(65536),
       () => Buffer.concat([Buffer.from("POST /mcp HTTP/1.1\\r\\n"), Buffer.alloc(65536 - 20, "a")]),
     ];
     let offen = 0, n = 0;
     const oeffnen = () => {
       const art = n++ % 5;
       const s = net.connect(${port}, "127.0.0.1");
       offen++;
       s.on("connect", () => s.write(art < 4 ? arten[art % 2]() : ohneSchluessel));
       s.on("data", () => { if (art === 4) s.write(ohneSchluessel); });
       s.on("error", () => s.destroy());
       s.on("close", () => offen--);
       if (n === 1000) console.log("flutet");
     };
     setInterval(() => { while (offen < 300) oeffnen(); }, 5);
     setTimeout(() => process.exit(0), 60_000);`,
    bleibt,
  );
  try {
    const gescheitert = [];
    // New clients one after the other, each with a connection of its own, while the long session keeps calling.
    let neueFertig = false;
    const lang = (async () => {
      let i = 0;
      while (!neueFertig || i < 60) {
        await versuchen(gescheitert, `lange Sitzung, Aufruf ${i++}`, async () =>
          assert.ok((await bleibt.listTools()).tools.length > 0),
        );
      }
      return i;
    })();
    for (let i = 0; i < 13; i++) {
      await versuchen(gescheitert, `neuer Client ${i}`, async () => {
        const client = await verbinden();
        assert.ok((await client.listTools()).tools.length > 0);
        await client.close();
      });
    }
    neueFertig = true;
    const aufrufe = await lang;
    assert.deepEqual(gescheitert, []);
    assert.deepEqual(fehler, []);
    console.log(`SDK: 13 neue Clients und ${aufrufe} Aufrufe einer langen Sitzung während einer Flut von Müll — gut`);
  } finally {
    flutend.kill();
  }
  await bleibt.close();
}

// New clients, each ending its session, one after the other while `bleibt` keeps calling, during the flood of
// `skript`; every one of them must get in.
async function neueWaehrend(skript, was) {
  const fehler = [];
  const bleibt = await verbinden(fehler);
  assert.ok((await bleibt.listTools()).tools.length > 0);
  const flutend = await fluten(skript, bleibt);
  try {
    const gescheitert = [];
    for (let i = 0; i < 15; i++) {
      await versuchen(gescheitert, `neuer Client ${i}`, async () => {
        const client = await verbinden();
        assert.ok((await client.listTools()).tools.length > 0);
        await client.transport.terminateSession();
        await client.close();
      });
      await versuchen(gescheitert, `lange Sitzung, Aufruf ${i}`, async () =>
        assert.ok((await bleibt.listTools()).tools.length > 0),
      );
    }
    assert.deepEqual(gescheitert, []);
    assert.deepEqual(fehler, []);
    // The flood ends by itself after a minute; clients that got in only then got in after it.
    assert.equal(flutend.exitCode, null, `Die Flut endete, bevor die Clients durchkamen (${was}).`);
  } finally {
    flutend.kill();
  }
  await bleibt.close();
  console.log(`SDK: 15 neue Clients während ${was} — gut`);
}

async function neue() {
  // Idle connections, as many as the other process can open (at most 2,000 at once), for a minute at most.
  await neueWaehrend(
    `const net = require("node:net");
     let offen = 0, n = 0;
     setInterval(() => {
       while (offen < 2000) {
         const s = net.connect(${port}, "127.0.0.1");
         offen++;
         s.on("error", () => s.destroy());
         s.on("end", () => s.destroy());
         s.on("close", () => offen--);
         if (++n === 1000) console.log("flutet");
       }
     }, 5);
     setTimeout(() => process.exit(0), 60_000);`,
    "einer Flut leerer Verbindungen",
  );
  // Three hundred connections, each sending a request head a byte at a time; one that is closed comes back at once.
  await neueWaehrend(
    `const net = require("node:net");
     const kopf = "POST /mcp HTTP/1.1\\r\\nHost: 127.0.0.1:${port}\\r\\n" + "X-Langsam: ja\\r\\n".repeat(1000);
     const offen = new Set();
     let n = 0;
     setInterval(() => {
       while (offen.size < 300) {
         const s = net.connect(${port}, "127.0.0.1");
         s.stelle = 0;
         offen.add(s);
         s.on("error", () => s.destroy());
         s.on("end", () => s.destroy());
         s.on("close", () => offen.delete(s));
         if (++n === 1000) console.log("flutet");
       }
     }, 5);
     setInterval(() => {
       for (const s of offen) if (!s.connecting && s.writable && s.stelle < kopf.length) s.write(kopf[s.stelle++]);
     }, 20);
     setTimeout(() => process.exit(0), 60_000);`,
    "einer Flut tröpfelnder Köpfe",
  );
}

// Four local processes at once run `skript`, each printing a line once it floods the server. Returns once all of them
// flood, with a way to end them and to learn whether one ended by itself.
async function vierFluten(skript, client) {
  const prozesse = [];
  let flutend = 0;
  for (let i = 0; i < 4; i++) {
    const p = spawn(process.execPath, ["-e", `${skript}\nprocess.stdin.on("end", () => process.exit(0)).resume();`], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    p.stdout.once("data", () => flutend++);
    prozesse.push(p);
  }
  const halt = () => prozesse.forEach((p) => p.kill());
  try {
    await bis(async () => {
      if (prozesse.some((p) => p.exitCode !== null)) assert.fail("Eine Flut endete zu früh.");
      await client.ping();
      return flutend === 4;
    }, "alle vier Fluten laufen");
  } catch (e) {
    halt();
    throw e;
  }
  return { halt, laufen: () => prozesse.every((p) => p.exitCode === null) };
}

// One raw new connection asking with the token (GET, answered 405); what came back, or why nothing did.
function roheAnfrage() {
  return new Promise((fertig) => {
    const s = net.connect(port, "127.0.0.1");
    let erledigt = false;
    const ende = (was) => {
      if (erledigt) return;
      erledigt = true;
      s.destroy();
      fertig(was);
    };
    s.on("connect", () =>
      s.write(`GET /mcp HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nAuthorization: Bearer ${token}\r\nConnection: close\r\n\r\n`),
    );
    let antwort = "";
    s.on("data", (d) => {
      antwort += d;
      if (antwort.includes("\r\n")) ende(antwort.slice(0, antwort.indexOf("\r\n")));
    });
    s.on("error", (e) => ende(`Fehler ${e.code ?? e}`));
    s.on("close", () => ende("geschlossen ohne Antwort"));
  });
}

async function vier() {
  const arten = [
    [
      "leeren Verbindungen",
      // Idle connections, as many as each process can open (at most 2,000 at once), for a minute at most.
      `const net = require("node:net");
       let offen = 0, n = 0;
       setInterval(() => {
         while (offen < 2000) {
           const s = net.connect(${port}, "127.0.0.1");
           offen++;
           s.on("error", () => s.destroy());
           s.on("end", () => s.destroy());
           s.on("close", () => offen--);
           if (++n === 1000) console.log("flutet");
         }
       }, 5);
       setTimeout(() => process.exit(0), 60_000);`,
    ],
    [
      "kurzer Verbindungen",
      // Connections dropped as soon as they stand, as fast as each process can open them (500 under way at once).
      `const net = require("node:net");
       let offen = 0, n = 0;
       setInterval(() => {
         while (offen < 500) {
           const s = net.connect(${port}, "127.0.0.1");
           offen++;
           s.on("connect", () => s.destroy());
           s.on("error", () => s.destroy());
           s.on("close", () => offen--);
           if (++n === 5000) console.log("flutet");
         }
       }, 5);
       setTimeout(() => process.exit(0), 60_000);`,
    ],
  ];
  for (const [was, skript] of arten) {
    const fehler = [];
    const bleibt = await verbinden(fehler);
    assert.ok((await bleibt.listTools()).tools.length > 0);
    const flut = await vierFluten(skript, bleibt);
    try {
      const gescheitert = [];
      for (let i = 0; i < 6; i++) {
        await versuchen(gescheitert, `neuer Client ${i}`, async () => {
          const client = await verbinden();
          assert.ok((await client.listTools()).tools.length > 0);
          await client.transport.terminateSession();
          await client.close();
        });
        for (let j = 0; j < 5; j++) {
          if (j % 2 === 0) {
            await versuchen(gescheitert, `lange Sitzung, Aufruf ${i}.${j}`, async () =>
              assert.ok((await bleibt.listTools()).tools.length > 0),
            );
          }
          const roh = await roheAnfrage();
          if (!roh.startsWith("HTTP/1.1 405 ")) gescheitert.push(`rohe Anfrage ${i}.${j}: ${roh}`);
        }
      }
      assert.deepEqual(gescheitert, []);
      assert.deepEqual(fehler, []);
      assert.ok(flut.laufen(), `Die Flut endete, bevor die Clients durchkamen (${was}).`);
    } finally {
      flut.halt();
    }
    await bleibt.close();
    console.log(`SDK: 6 neue Clients, 18 Aufrufe und 30 rohe Anfragen während vier Fluten ${was} — gut`);
  }
}

async function inspektor() {
  const cli = path.resolve(sdk, "..", "..", "..", "..", "inspector-cli", "build", "cli.js");
  if (!fs.existsSync(cli)) {
    console.error(`Die Kommandozeile des MCP Inspector fehlt unter ${cli} (scripts/setup installiert sie).`);
    process.exit(77);
  }
  const { spawnSync } = await import("node:child_process");
  // As a user runs it: `npx @modelcontextprotocol/inspector --cli URL --method tools/list --header …`.
  for (let i = 0; i < 18; i++) {
    // It finds its own package.json only from its folder.
    const r = spawnSync(process.execPath, [cli, "--cli", url, "--method", "tools/list", "--header", `Authorization: Bearer ${token}`], {
      cwd: path.dirname(cli),
      encoding: "utf8",
      timeout: 120_000,
    });
    assert.equal(r.status, 0, `Lauf ${i}: ${r.stderr}`);
    assert.ok(JSON.parse(r.stdout).tools.some((w) => w.name === "echo"), `Lauf ${i}: ${r.stdout}`);
  }
  console.log("Inspector: 18 Läufe nacheinander — gut");
}

if (teil === "sitzungen") await sitzungen();
else if (teil === "inspektor") await inspektor();
else if (teil === "muell") await muell();
else if (teil === "flut") await flut();
else if (teil === "neue") await neue();
else if (teil === "vier") await vier();
else assert.fail(`Unbekannter Teil: ${teil}`);
