// Plug-in pages in the main window against the real program: korbel --browser with the seeded mailbox, the fake
// spam-filter relay (signed in on an earlier day) and two signed plug-in packages laid out before the start — a
// test plug-in "werkprobe" with a rail entry whose page calls tools through the page bridge, and a stand-in for the
// relay plug-in "sendrik" with its quarantine page. Reading calls are answered without a question, writing calls
// are put to the user one at a time, messages from any other origin are ignored. Run through
// src/testing/mit_sitzung.sh; exits 77 (skipped) without it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { bildAblegen, bis, mitPostfach, paketSignieren } from "./werkzeug.mjs";

/** Lays out a signed package as the installer leaves it: PLUGINS/KENNUNG/aktuell.txt and the version folder. */
function paketAblegen(plugins, manifest, dateien) {
  paketSignieren(path.join(plugins, manifest.kennung, manifest.fassung), manifest, dateien);
  fs.writeFileSync(path.join(plugins, manifest.kennung, "aktuell.txt"), `${manifest.fassung}\n`);
}

const WERKPROBE_SEITE = `<!doctype html><html><head><meta charset="utf-8"><title>Werkprobe</title></head><body><main>
<h1>Werkprobe</h1>
<div class="korbel-actions">
<button id="lesen">Lesen</button><button id="senden">Senden</button><button id="ablehnen">Abgelehnt senden</button>
<button id="zwei">Zwei Fragen</button><button id="fremd">Fremdes Recht</button><button id="kontext">Kontext</button>
</div>
<ul id="protokoll" class="korbel-card"></ul>
</main><script src="app.js"></script></body></html>`;

const WERKPROBE_SKRIPT = `"use strict";
const protokoll = document.getElementById("protokoll");
const log = (t) => { const li = document.createElement("li"); li.className = "korbel-row"; li.textContent = t; protokoll.append(li); };
const zeigen = (name, p) => p.then((w) => log(name + " ok: " + JSON.stringify(w)), (f) => log(name + " Fehler: " + f.message));
const senden = (betreff) => KORBEL.rufen("mail.senden", { an: ["kollege@example.org"], betreff, text: "Aus der Werkprobe." });
document.getElementById("lesen").onclick = () => zeigen("lesen", KORBEL.rufen("mail.liste", { grenze: 3 }).then((w) => typeof w));
document.getElementById("senden").onclick = () => zeigen("senden", senden("Werkprobe zugelassen"));
document.getElementById("ablehnen").onclick = () => zeigen("ablehnen", senden("Werkprobe abgelehnt"));
document.getElementById("zwei").onclick = () => {
  zeigen("erste", senden("Erste Frage der Werkprobe"));
  zeigen("zweite", senden("Zweite Frage der Werkprobe"));
};
document.getElementById("kontext").onclick = () => zeigen("kontext", KORBEL.kontext());
document.getElementById("fremd").onclick = () => zeigen("fremd", KORBEL.rufen("quarantaene.liste", {}));
`;

// The relay's quarantine page talks to the main window itself (its scheme adds no bridge script).
const SENDRIK_SEITE = `<!doctype html><html><head><meta charset="utf-8"><title>Quarantäne</title><link rel="stylesheet" href="style.css"></head>
<body><h1>Quarantäne</h1><p id="stand">Lädt …</p><ul id="liste"></ul><script src="app.js"></script></body></html>`;
const SENDRIK_SKRIPT = `"use strict";
const host = new URLSearchParams(location.search).get("host");
const offen = new Map();
const rufen = (name, argumente) => new Promise((ja, nein) => {
  const marke = crypto.randomUUID();
  offen.set(marke, { ja, nein });
  parent.postMessage({ korbel: 1, marke, art: "rufen", name, argumente }, host);
});
addEventListener("message", (e) => {
  if (e.source !== parent || e.origin !== host || !e.data || e.data.korbel !== 1) return;
  const w = offen.get(e.data.marke);
  if (!w) return;
  offen.delete(e.data.marke);
  if (e.data.ok) w.ja(e.data.wert); else w.nein(new Error(e.data.fehler));
});
const stand = document.getElementById("stand");
const liste = document.getElementById("liste");
function laden() {
  rufen("quarantaene.liste", {}).then((w) => {
    stand.textContent = w.data.length + " zurückgehalten für " + w.email;
    liste.replaceChildren(...w.data.map((n) => {
      const li = document.createElement("li");
      const knopf = document.createElement("button");
      knopf.textContent = "Freigeben";
      knopf.onclick = () => rufen("quarantaene.freigeben", { id: n.id, verbindung: w.verbindung }).then(laden, (f) => { stand.textContent = f.message; });
      li.append(n.subject + " — " + n.from + " ", knopf);
      return li;
    }));
  }, (f) => { stand.textContent = f.message; });
}
laden();
`;

const ordner = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-pluginseiten-"));
const plugins = path.join(ordner, "plugins");
paketAblegen(
  plugins,
  {
    kennung: "werkprobe", name: "Werkprobe", fassung: "1.0", vertrag: 2, schema: "plugwerkprobe", einstieg: "index.html",
    rechte: ["mail-lesen", "mail-schreiben"],
    ui: {
      vertrag: 1,
      beitraege: [
        { id: "start", ort: "sidebar", titel: "Werkprobe", icon: "flask", seite: "index.html" },
        { id: "mail", ort: "mail-kontext", titel: "Mit Werkprobe ansehen", icon: "flask", seite: "index.html" },
        { id: "einst", ort: "einstellungen", titel: "Werkprobe-Einstellungen", icon: "flask", seite: "index.html" },
      ],
    },
  },
  { "index.html": WERKPROBE_SEITE, "app.js": WERKPROBE_SKRIPT },
);
paketAblegen(
  plugins,
  {
    kennung: "sendrik", name: "Sendrik", fassung: "2.1", vertrag: 2, schema: "quarantaene", einstieg: "index.html",
    rechte: ["quarantaene-lesen", "quarantaene-schreiben"],
  },
  { "index.html": SENDRIK_SEITE, "app.js": SENDRIK_SKRIPT, "style.css": "body{font-family:sans-serif;color:#ddd}" },
);


// Another program of this machine on the IPv6 loopback: a Node process (under the user nobody when the test runs as
// root) that tries to listen on [::1]:PORT and counts the connections that reach it until its input closes.
const BESETZER = `
const net = require("node:net");
let verbindungen = 0, bytes = 0;
const s = net.createServer((c) => { verbindungen++; c.on("data", (d) => { bytes += d.length; }); c.on("error", () => {}); c.end(); });
s.on("error", (f) => { process.stdout.write(JSON.stringify({ fehler: f.code }) + "\\n"); process.exit(0); });
s.listen({ host: "::1", port: Number(process.argv[1]), ipv6Only: true }, () => process.stdout.write(JSON.stringify({ haelt: true }) + "\\n"));
process.stdin.on("end", () => { process.stdout.write(JSON.stringify({ verbindungen, bytes }) + "\\n"); process.exit(0); });
process.stdin.resume();
`;
async function besetzen(port) {
  const fremd = process.getuid?.() === 0 && fs.existsSync("/usr/bin/setpriv");
  const befehl = fremd ? ["/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", process.execPath] : [process.execPath];
  const kind = spawn(befehl[0], [...befehl.slice(1), "-e", BESETZER, String(port)], { cwd: "/", stdio: ["pipe", "pipe", "inherit"] });
  const zeilen = [];
  let rest = "";
  kind.stdout.on("data", (d) => {
    rest += d;
    const teile = rest.split("\n");
    rest = teile.pop();
    zeilen.push(...teile.filter(Boolean).map((z) => JSON.parse(z)));
  });
  await bis(async () => zeilen.length > 0, `der Besetzer von [::1]:${port} meldete sich nicht`, 15_000);
  return {
    fremd,
    stand: zeilen[0],
    async beenden() {
      kind.stdin.end();
      await bis(async () => zeilen.length > 1 || kind.exitCode !== null, "der Besetzer endete nicht", 15_000);
      return zeilen[1] ?? { verbindungen: 0, bytes: 0 };
    },
  };
}

function v6Loopback() {
  try {
    return !/^\s*1/.test(fs.readFileSync("/proc/sys/net/ipv6/conf/lo/disable_ipv6", "utf8")) && fs.readFileSync("/proc/net/if_inet6", "utf8").includes("00000000000000000000000000000001");
  } catch {
    return false;
  }
}

let u;
let seite;
before(async () => {
  process.env.KORBEL_ATTRAPPEN_SENDRIK = "anmelden";
  u = await mitPostfach({ umgebung: { KORBEL_PLUGINS: plugins } });
  seite = u.seite;
  await seite.setViewportSize({ width: 1440, height: 900 });
});
after(async () => {
  await u?.aufraeumen();
  fs.rmSync(ordner, { recursive: true, force: true });
});

const rahmen = () => seite.frameLocator('iframe[data-korbel-plugin="werkprobe"]');
const protokoll = (text) => rahmen().locator("#protokoll li", { hasText: text });
const dialog = () => seite.getByRole("dialog", { name: "Das braucht deine Zustimmung" });
const gesendet = async (betreff) => (await u.postfach.gesendet()).filter((m) => m.betreff === betreff).length;
// As a user does: no synchronisation is forced; the approved mail leaves as promptly as one from the compose window.
async function bisGesendet(betreff) {
  await bis(async () => (await gesendet(betreff)) > 0, `„${betreff}“ kam nicht binnen 15 s beim Server an`, 15_000);
  return gesendet(betreff);
}

describe("plug-in pages in the main window", () => {
  it("opens the rail entry's page on the plug-in's own origin", async () => {
    const knopf = seite.locator('[data-eintrag="plugin:werkprobe:start"]');
    await knopf.waitFor({ timeout: 30_000 });
    await knopf.click();
    await seite.getByTestId("abzeichen").getByText("Plugin").waitFor();
    const el = seite.locator('iframe[data-korbel-plugin="werkprobe"]');
    const adresse = new URL(await el.getAttribute("src"));
    assert.match(adresse.origin, /^http:\/\/[0-9a-f]{32}\.localhost:\d+$/);
    assert.notEqual(adresse.origin, new URL(seite.url()).origin);
    assert.equal(adresse.searchParams.get("host"), new URL(seite.url()).origin);
    assert.equal(adresse.searchParams.get("beitrag"), "start");
    assert.equal(await el.getAttribute("sandbox"), "allow-scripts allow-same-origin");
    await rahmen().getByRole("heading", { name: "Werkprobe" }).waitFor();
    // The design reached the page: its colours are the main window's.
    await assert.doesNotReject(async () => {
      for (let i = 0; i < 50; i++) {
        const bg = await rahmen().locator("html").evaluate((h) => h.style.getPropertyValue("--bg0"));
        if (bg !== "") return;
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error("kein Design");
    });
    // The page cannot reach the app's session: another origin, and no cookie of the app.
    const keks = await rahmen().locator("html").evaluate(() => document.cookie);
    assert.equal(keks, "");
    await bildAblegen(seite, "pluginseite-1440");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "pluginseite-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });
  });

  it("answers a reading call without a question", async () => {
    await rahmen().getByRole("button", { name: "Lesen" }).click();
    await protokoll("lesen ok:").waitFor({ timeout: 20_000 });
    assert.equal(await dialog().count(), 0);
    await rahmen().getByRole("button", { name: "Fremdes Recht" }).click();
    await protokoll("fremd Fehler:").waitFor({ timeout: 20_000 });
    assert.match(await protokoll("fremd Fehler:").innerText(), /braucht das Recht „quarantaene-lesen"/);
  });

  it("runs a writing call once after Zulassen and nothing after Ablehnen", async () => {
    await rahmen().getByRole("button", { name: "Senden", exact: true }).click();
    await dialog().waitFor();
    await dialog().getByText("werkprobe · mail.senden").waitFor();
    await bildAblegen(seite, "pluginseite-zustimmung-1440");
    await dialog().getByRole("button", { name: "Zulassen" }).click();
    await dialog().waitFor({ state: "detached" });
    await protokoll("senden ok:").waitFor({ timeout: 30_000 });

    await rahmen().getByRole("button", { name: "Abgelehnt senden" }).click();
    await dialog().waitFor();
    await dialog().getByRole("button", { name: "Ablehnen" }).click();
    await protokoll("ablehnen ok:").waitFor({ timeout: 30_000 });
    assert.match(await protokoll("ablehnen ok:").innerText(), /"abgelehnt":true,"werkzeug":"mail.senden"/);

    assert.equal(await bisGesendet("Werkprobe zugelassen"), 1);
    await u.aufrufen("sync_now");
    assert.equal(await gesendet("Werkprobe zugelassen"), 1);
    assert.equal(await gesendet("Werkprobe abgelehnt"), 0);
  });

  it("asks a second question only after the first is answered", async () => {
    await seite.setViewportSize({ width: 1100, height: 700 });
    await rahmen().getByRole("button", { name: "Zwei Fragen" }).click();
    await dialog().waitFor();
    await dialog().getByText("Danach wartet eine weitere Frage.").waitFor();
    await bildAblegen(seite, "pluginseite-zwei-fragen-1100");
    // Both calls are in flight; whichever question the core made first is shown first.
    const text = await dialog().locator("p").innerText();
    const [zuerst, danach] = text.includes("Erste Frage") ? ["erste", "zweite"] : ["zweite", "erste"];
    const betreff = { erste: "Erste Frage der Werkprobe", zweite: "Zweite Frage der Werkprobe" };
    const marke = await dialog().getAttribute("data-marke");
    await dialog().getByRole("button", { name: "Ablehnen" }).click();
    await dialog().getByText(betreff[danach], { exact: false }).waitFor();
    assert.notEqual(await dialog().getAttribute("data-marke"), marke);
    assert.equal(await dialog().getByText("Danach wartet eine weitere Frage.").count(), 0);
    // The first question's answer has reached its caller; the second one still waits.
    await protokoll(`${zuerst} ok:`).waitFor({ timeout: 20_000 });
    assert.equal(await protokoll(danach).count(), 0);
    await dialog().getByRole("button", { name: "Zulassen" }).click();
    await protokoll(`${danach} ok:`).waitFor({ timeout: 30_000 });
    assert.equal(await bisGesendet(betreff[danach]), 1);
    assert.equal(await gesendet(betreff[zuerst]), 0);
    await seite.setViewportSize({ width: 1440, height: 900 });
  });

  it("keeps the page and its bridge from another program on the IPv6 loopback", async (t) => {
    if (!v6Loopback()) return t.skip("this machine has no IPv6 loopback [::1]: no other program can take a port there");
    const seitenport = Number(new URL(await seite.locator('iframe[data-korbel-plugin="werkprobe"]').getAttribute("src")).port);
    const frontport = Number(new URL(seite.url()).port);
    // The page's listener is reached by its name, which Chromium tries on [::1] first: it holds [::1] too.
    const neben_seite = await besetzen(seitenport);
    assert.deepEqual(neben_seite.stand, { fehler: "EADDRINUSE" });
    await neben_seite.beenden();
    // The app is reached by 127.0.0.1, which never leads to [::1]: another program may hold [::1] on its port.
    const neben_front = await besetzen(frontport);
    assert.deepEqual(neben_front.stand, { haelt: true });
    await seite.reload();
    const knopf = seite.locator('[data-eintrag="plugin:werkprobe:start"]');
    await knopf.waitFor({ timeout: 30_000 });
    await knopf.click();
    await rahmen().getByRole("button", { name: "Lesen" }).click();
    await protokoll("lesen ok:").waitFor({ timeout: 20_000 });
    const beute = await neben_front.beenden();
    assert.deepEqual(beute, { verbindungen: 0, bytes: 0 }, "the app's page never reached the other program");
  });

  it("ignores bridge messages from any other origin", async () => {
    // From the app's own origin, and from a frame without an origin of its own.
    await seite.evaluate(() => {
      const f = document.createElement("iframe");
      f.name = "fremd";
      f.setAttribute("sandbox", "allow-scripts");
      f.srcdoc = "<p>fremd</p>";
      document.body.append(f);
    });
    let fremd = null;
    for (let i = 0; i < 50 && !fremd; i++) {
      fremd = seite.frame({ name: "fremd" });
      if (!fremd) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(fremd);
    const rufen = { korbel: 1, art: "rufen", name: "mail.senden", argumente: { an: ["kollege@example.org"], betreff: "Fremde Werkprobe", text: "x" } };
    await fremd.evaluate((r) => {
      window.antworten = [];
      addEventListener("message", (e) => window.antworten.push(e.data));
      parent.postMessage({ ...r, marke: "f1" }, "*");
      parent.postMessage({ korbel: 1, marke: "f2", art: "werkzeuge" }, "*");
    }, rufen);
    await seite.evaluate((r) => window.postMessage({ ...r, marke: "f3" }, "*"), rufen);
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(await fremd.evaluate(() => window.antworten), []);
    assert.equal(await dialog().count(), 0);
    await u.aufrufen("sync_now");
    assert.equal(await gesendet("Fremde Werkprobe"), 0);
    await seite.evaluate(() => document.querySelector('iframe[name="fremd"]')?.remove());
  });

  it("opens a page from a message's menu with the message as context, and a settings page without", async () => {
    await seite.locator('[data-eintrag="mail"]').click();
    const zeile = seite.locator(".liste .zeile").first();
    await zeile.waitFor({ timeout: 30_000 });
    await zeile.click({ button: "right" });
    await seite.getByRole("menuitem", { name: /^Mit Werkprobe ansehen/ }).click();
    await seite.getByTestId("abzeichen").getByText("Plugin").waitFor();
    const kontext = JSON.parse(await seite.locator('iframe[data-korbel-plugin="werkprobe"]').getAttribute("data-plugin-context"));
    assert.equal(typeof kontext.id, "string");
    assert.equal(typeof kontext.konto, "string");
    await rahmen().getByRole("button", { name: "Kontext" }).click();
    await protokoll("kontext ok:").waitFor({ timeout: 20_000 });
    assert.equal(await protokoll("kontext ok:").innerText(), `kontext ok: ${JSON.stringify(kontext)}`);

    await seite.locator('[data-eintrag="einstellungen"]').click();
    await seite.locator('.einstellungen-liste [data-abschnitt="plugin:werkprobe:einst"]').click();
    await seite.getByRole("heading", { name: "Werkprobe-Einstellungen" }).waitFor();
    await rahmen().getByRole("button", { name: "Kontext" }).click();
    await protokoll("kontext ok:").waitFor({ timeout: 20_000 });
    assert.equal(await protokoll("kontext ok:").innerText(), "kontext ok: {}");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "pluginseite-einstellungen-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });
  });

  it("lists the plug-in's rail entry in the rail order editor and moves it in the rail", async () => {
    await seite.locator('[data-eintrag="einstellungen"]').click();
    await seite.locator('.einstellungen-liste [data-abschnitt="ansicht"]').click();
    const zeile = seite.locator('.di-navzeile[data-eintrag="plugin:werkprobe:start"]');
    await zeile.waitFor();
    assert.match(await zeile.innerText(), /Werkprobe/);
    assert.equal(await zeile.locator("i").first().getAttribute("class"), "ph ph-flask");
    const leiste = () => seite.locator("nav.leiste [data-eintrag]").evaluateAll((k) => k.map((e) => e.dataset.eintrag));
    const vorher = await leiste();
    await zeile.getByRole("button", { name: "Nach oben" }).click();
    const nachher = await leiste();
    assert.equal(nachher.indexOf("plugin:werkprobe:start"), vorher.indexOf("plugin:werkprobe:start") - 1);
    await bildAblegen(seite, "ansicht-navigation-1440");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "ansicht-navigation-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });
    await seite.getByRole("button", { name: "Standard wiederherstellen" }).click();
    await seite.locator('nav.leiste [data-eintrag="mail"]').click();
  });

  it("shows the relay's quarantine page with the quarantined mail of the fake relay", async () => {
    await seite.locator('[data-eintrag="spam"]').click();
    const q = seite.frameLocator('iframe[title="Quarantäne des eigenen Postfachs"]');
    await q.getByText("3 zurückgehalten für anna@firma.de").waitFor({ timeout: 30_000 });
    await q.getByText("Rechnung 4711 — rechnung@lieferant.example").waitFor();
    await bildAblegen(seite, "quarantaene-1440");
    // Releasing is a writing call: it waits for the user's consent, then the list is read again.
    await q.locator("li", { hasText: "Protokoll" }).getByRole("button", { name: "Freigeben" }).click();
    await dialog().getByText("sendrik · quarantaene.freigeben").waitFor();
    await dialog().getByRole("button", { name: "Zulassen" }).click();
    await q.getByText("2 zurückgehalten für anna@firma.de").waitFor({ timeout: 30_000 });
    assert.equal(await q.getByText(/^Protokoll/).count(), 0);
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "quarantaene-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });
  });
});
