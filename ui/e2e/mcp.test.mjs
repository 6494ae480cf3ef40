// The MCP server of the real program with the official TypeScript SDK as the outside AI client: tools per granted
// rights, reading mail, sending only after "Einmal erlauben" in the main window (exactly once at the fake Exchange
// server), a refusal, and requests from a web page or under a foreign host name refused.
import assert from "node:assert/strict";
import http from "node:http";
import net from "node:net";
import { test } from "node:test";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { bildAblegen, bis, mitPostfach } from "./werkzeug.mjs";

const freierPort = () =>
  new Promise((ok) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });

const port = await freierPort();
const u = await mitPostfach({ umgebung: { KORBEL_MCP_PORT: String(port) } });
const text = (r) => r.content[0].text;

async function verbinden(token, url) {
  const client = new Client({ name: "korbel-e2e", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport);
  return { client, transport };
}

try {
  await test("MCP über das offizielle SDK gegen das laufende Programm", async (t) => {
    assert.equal(
      await u.aufrufen("mcp_einstellen", { config: { aktiv: true, rechte: ["mail-lesen", "mail-schreiben"], automatisch: [] }, neuerSchluessel: false }),
      null,
    );
    const stand = await u.aufrufen("mcp_stand");
    assert.equal(stand.laeuft, true);
    assert.equal(stand.url, `http://127.0.0.1:${port}/mcp`);
    const token = await u.aufrufen("mcp_schluessel");
    assert.match(token, /^[0-9a-f]{64}$/);
    const { client, transport } = await verbinden(token, stand.url);

    await t.test("Werkzeugliste nach Rechten", async () => {
      const { tools } = await client.listTools();
      const namen = tools.map((w) => w.name);
      assert.ok(namen.includes("mail.lesen") && namen.includes("mail.senden"));
      assert.deepEqual(namen.slice(-3), ["mail.fenster", "mail.anhang_laden", "mail.anhang_speichern"]);
      assert.ok(!namen.some((n) => n.startsWith("quarantaene.") || n.startsWith("kalender.")));
      const senden = tools.find((w) => w.name === "mail.senden");
      assert.deepEqual(senden.annotations, { destructiveHint: true, readOnlyHint: false });
    });

    await t.test("Mail lesen ohne Rückfrage", async () => {
      const liste = await client.callTool({ name: "mail.liste", arguments: {} });
      assert.equal(liste.isError, false, text(liste));
      assert.ok(text(liste).length > 2);
    });

    const seite = u.seite;
    const overlay = seite.locator('aside[aria-label="MCP-Freigaben"]');

    await t.test("Senden erst nach „Einmal erlauben“, genau einmal", async () => {
      const vorher = (await u.postfach.gesendet()).length;
      const ruf = client.callTool(
        { name: "mail.senden", arguments: { an: ["kunde@beispiel.de"], betreff: "MCP-Test erlaubt", text: "Hallo aus dem Test" } },
        undefined,
        { timeout: 310_000 },
      );
      await overlay.waitFor();
      await bis(async () => (await overlay.locator(".mcp-frage").count()) === 1, "eine Frage");
      assert.match(await overlay.textContent(), /Sie verlässt damit das Haus\.\nWerkzeug: mail\.senden/);
      await bildAblegen(seite, "mcp-freigabe");
      await seite.setViewportSize({ width: 1100, height: 700 });
      await bildAblegen(seite, "mcp-freigabe-1100");
      await seite.setViewportSize({ width: 1440, height: 900 });
      assert.equal((await u.postfach.gesendet()).length, vorher, "nichts vor der Freigabe gesendet");
      await overlay.getByRole("button", { name: "Einmal erlauben" }).click();
      const r = await ruf;
      assert.equal(r.isError, false, text(r));
      await overlay.waitFor({ state: "detached" });
      // No synchronisation is forced: the approved call carries the mail to the server as the compose window does.
      await bis(async () => (await u.postfach.gesendet()).some((m) => m.betreff === "MCP-Test erlaubt"), "binnen 15 s gesendet", 15_000);
      const gesendet = (await u.postfach.gesendet()).filter((m) => m.betreff === "MCP-Test erlaubt");
      assert.equal(gesendet.length, 1);
    });

    await t.test("Ablehnen gibt dem Client den Ablehnungstext", async () => {
      const ruf = client.callTool(
        { name: "mail.senden", arguments: { an: ["kunde@beispiel.de"], betreff: "MCP-Test abgelehnt", text: "Nein" } },
        undefined,
        { timeout: 310_000 },
      );
      await overlay.waitFor();
      await overlay.getByRole("button", { name: "Ablehnen" }).click();
      const r = await ruf;
      assert.equal(r.isError, true);
      assert.equal(text(r), "Aufruf im Vexo Pavon-Fenster abgelehnt oder abgebrochen.");
      assert.ok(!(await u.postfach.gesendet()).some((m) => m.betreff === "MCP-Test abgelehnt"));
    });

    await t.test("Webseiten und fremde Hostnamen kommen nicht durch", async () => {
      // A foreign page in the browser sends what it may without asking (no-cors): its Origin header is refused.
      const fremdServer = http.createServer((_, res) => res.end("<p>fremd</p>")).listen(0, "127.0.0.1");
      await new Promise((ok) => fremdServer.once("listening", ok));
      const fremdeSeite = await u.browser.kontext.newPage();
      await fremdeSeite.goto(`http://127.0.0.1:${fremdServer.address().port}/`);
      const status = new Promise((ok) => fremdeSeite.on("response", (r) => r.url() === stand.url && ok(r.status())));
      await fremdeSeite.evaluate(
        ([url, schluessel]) =>
          fetch(url, {
            method: "POST",
            mode: "no-cors",
            headers: { "Content-Type": "text/plain", Authorization: `Bearer ${schluessel}` },
            body: '{"jsonrpc":"2.0","id":1,"method":"ping"}',
          }).catch(() => null),
        [stand.url, token],
      );
      assert.equal(await Promise.race([status, new Promise((ok) => setTimeout(() => ok("keine Antwort"), 15_000))]), 403);
      await fremdeSeite.close();
      fremdServer.close();
      // DNS rebinding: the right address, the right key, another host name.
      const fremd = await new Promise((ok, nein) => {
        const req = http.request(
          stand.url,
          {
            method: "POST",
            headers: {
              Host: `rebind.example:${port}`,
              Authorization: `Bearer ${token}`,
              "Content-Type": "application/json",
              Accept: "application/json, text/event-stream",
            },
          },
          (res) => {
            res.resume();
            res.on("end", () => ok(res.statusCode));
          },
        );
        req.on("error", nein);
        req.end('{"jsonrpc":"2.0","id":1,"method":"ping"}');
      });
      assert.equal(fremd, 403);
    });

    await t.test("Einstellungen zeigen den laufenden Server", async () => {
      await seite.locator('[data-eintrag="einstellungen"]').click();
      await seite.locator('.einstellungen-liste [data-abschnitt="mcp"]').click();
      const abschnitt = seite.locator("section.mcp-einstellungen");
      await abschnitt.getByText(`Server läuft · ${stand.url}`).waitFor();
      assert.ok(await abschnitt.getByRole("checkbox", { name: "MCP aktivieren" }).isChecked());
      await abschnitt.getByRole("button", { name: "Zugriffsschlüssel anzeigen" }).click();
      await abschnitt.getByText(token).waitFor();
      assert.ok(!(await abschnitt.textContent()).includes("Windows"));
      await bildAblegen(seite, "mcp-einstellungen");
      await seite.setViewportSize({ width: 1100, height: 700 });
      await bildAblegen(seite, "mcp-einstellungen-klein");
      await seite.setViewportSize({ width: 1440, height: 900 });
      await abschnitt.getByRole("button", { name: "Schlüssel verbergen" }).click();
    });

    await t.test("Sitzungsende und neuer Schlüssel", async () => {
      await transport.terminateSession();
      await u.aufrufen("mcp_einstellen", { config: { aktiv: true, rechte: ["mail-lesen"], automatisch: [] }, neuerSchluessel: true });
      const neu = await u.aufrufen("mcp_schluessel");
      assert.notEqual(neu, token);
      await assert.rejects(verbinden(token, stand.url));
      const zweiter = await verbinden(neu, stand.url);
      const { tools } = await zweiter.client.listTools();
      assert.ok(!tools.some((w) => w.name === "mail.senden"));
      await zweiter.client.close();
    });

    await t.test("Clients, die ohne Sitzungsende gehen, halten ihre Plätze nur eine Weile", async () => {
      const neu = await u.aufrufen("mcp_schluessel");
      const init = { jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2025-11-25", capabilities: {}, clientInfo: { name: "roh", version: "1" } } };
      // Which step failed, with the server's status.
      const schritt = async (name, tun) => {
        try {
          return await tun();
        } catch (e) {
          throw new Error(`${name}: ${e?.message} (${e?.code})`, { cause: e });
        }
      };
      // One newcomer's initialize: its status, the wait it was told and when the answer came.
      const roh = async () => {
        const r = await fetch(stand.url, {
          method: "POST",
          headers: { Authorization: `Bearer ${neu}`, "Content-Type": "application/json", Accept: "application/json, text/event-stream" },
          body: JSON.stringify(init),
        });
        await r.text();
        return { status: r.status, retryAfter: r.headers.get("retry-after"), um: Date.now() };
      };
      // The whole seconds a refused newcomer is told to wait.
      const sekunden = ({ retryAfter }) => {
        const n = Number(retryAfter);
        assert.ok(/^\d+$/.test(retryAfter ?? "") && n >= 1 && n <= 60, `Retry-After: ${retryAfter}`);
        return n;
      };
      // client.close() sends no DELETE: such clients fill the server's sessions. They come eight at a time (their requests
      // well within as many as the server takes at once), so that the sessions were all just used when the table is full,
      // however slowly the machine lets them in.
      const herein = [];
      for (let runde = 0; runde < 2; runde++) {
        for (const v of await Promise.allSettled(Array.from({ length: 8 }, () => verbinden(neu, stand.url)))) {
          if (v.status === "fulfilled") herein.push(v.value);
          else assert.equal(v.reason?.code, 429, String(v.reason));
        }
      }
      assert.ok(herein.length >= 15, `${herein.length} von 16 Clients kamen herein`);
      // One stays; the others go without ending their sessions.
      const bleibt = herein.pop();
      for (const { client: kurz } of herein) await kurz.close();
      // More newcomers at once than there are places, while the one that stays is in use (it asks and asks again until
      // they have their answers): those let in take the places of sessions quiet for long enough, the others are told
      // when the quietest will have been quiet long enough to give way.
      let ansturmVorbei = false;
      const inGebrauch = schritt("die Werkzeuge des bleibenden Clients", async () => {
        while (!ansturmVorbei) assert.ok((await bleibt.client.listTools()).tools.length > 0);
      });
      const ansturm = await Promise.all(Array.from({ length: 20 }, () => roh()));
      ansturmVorbei = true;
      await inGebrauch;
      const abgewiesen = ansturm.filter((a) => a.status === 429);
      assert.ok(abgewiesen.length > 0, `Status: ${ansturm.map((a) => a.status).join(" ")}`);
      // A client that ends its session frees its place at once.
      await schritt("das Sitzungsende des bleibenden Clients", () => bleibt.transport.terminateSession());
      await bleibt.client.close();
      const danach = await schritt("der Client nach dem Sitzungsende", () => verbinden(neu, stand.url));
      assert.ok((await schritt("die Werkzeuge danach", () => danach.client.listTools())).tools.length > 0);
      // Once the time the server named has passed, a newcomer gets in without anyone ending a session; told to wait
      // again, it waits as told (a few times at most).
      const frei = (a) => a.um + sekunden(a) * 1000;
      let antwort = abgewiesen.reduce((a, b) => (frei(a) >= frei(b) ? a : b));
      for (let versuch = 0; versuch < 3 && antwort.status === 429; versuch++) {
        await new Promise((ok) => setTimeout(ok, Math.max(0, frei(antwort) - Date.now())));
        antwort = await roh();
      }
      assert.equal(antwort.status, 200, `nach dem Warten noch abgewiesen, Retry-After ${antwort.retryAfter}`);
      await schritt("das Sitzungsende danach", () => danach.transport.terminateSession());
      await danach.client.close();
    });
    await client.close().catch(() => undefined);
  });
} finally {
  await u.aufraeumen();
}
