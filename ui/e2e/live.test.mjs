// Live end to end: `korbel --browser` on a fresh data directory, opened in chromium through the
// address it prints. Exits with 77 (skipped) while the program has no browser front-end.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { bildAblegen, browserStarten, leiste } from "./werkzeug.mjs";

const UEBERSPRUNGEN = 77;
const ADRESSE = /^KORBEL: (http:\/\/127\.0\.0\.1:(\d+))\/\?schluessel=([0-9a-f]{64})$/;

/** Starts `korbel --browser` and waits for its address line; null when the program offers no browser front-end. */
export async function korbelStarten(programm, { wartezeitMs = 30_000 } = {}) {
  const daten = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-daten-"));
  const kind = spawn(programm, ["--browser"], {
    env: { ...process.env, XDG_DATA_HOME: daten },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let fehlerText = "";
  kind.stderr.on("data", (d) => (fehlerText += d));
  const aufraeumen = async () => {
    if (kind.exitCode === null && kind.signalCode === null) {
      const ende = new Promise((ok) => kind.once("exit", ok));
      kind.kill("SIGTERM");
      const uhr = setTimeout(() => kind.kill("SIGKILL"), 5000);
      await ende;
      clearTimeout(uhr);
    }
    fs.rmSync(daten, { recursive: true, force: true });
  };
  const zeile = await new Promise((ok, nein) => {
    let puffer = "";
    const uhr = setTimeout(() => nein(new Error(`korbel nannte binnen ${wartezeitMs} ms keine Adresse. ${fehlerText}`)), wartezeitMs);
    kind.stdout.on("data", (d) => {
      puffer += d;
      const i = puffer.indexOf("\n");
      if (i >= 0) {
        clearTimeout(uhr);
        ok(puffer.slice(0, i).replace(/\r$/, ""));
      }
    });
    kind.once("exit", () => {
      clearTimeout(uhr);
      ok(puffer.split("\n")[0]);
    });
  });
  const m = ADRESSE.exec(zeile ?? "");
  if (!m) {
    await aufraeumen();
    if (!(zeile ?? "").startsWith("KORBEL: http")) return { angeboten: false, zeile };
    throw new Error(`Unerwartete Adresszeile: ${zeile}`);
  }
  return { angeboten: true, basis: m[1], port: Number(m[2]), schluessel: m[3], daten, aufraeumen };
}

const programm = process.env.KORBEL_PROGRAMM;
if (!programm || !fs.existsSync(programm)) {
  console.log(`Übersprungen: kein korbel-Programm (KORBEL_PROGRAMM=${programm ?? ""}).`);
  process.exit(UEBERSPRUNGEN);
}
const korbel = await korbelStarten(programm);
if (!korbel.angeboten) {
  console.log(`Übersprungen: ${programm} bietet --browser noch nicht an (erste Zeile: ${JSON.stringify(korbel.zeile ?? "")}).`);
  process.exit(UEBERSPRUNGEN);
}

let browser;
before(async () => {
  browser = await browserStarten();
});
after(async () => {
  await browser?.schliessen();
  await korbel.aufraeumen();
});

describe("korbel --browser", () => {
  it("refuses requests without the session cookie", async () => {
    for (const pfad of ["/", "/__korbel/bruecke", "/index.html"]) {
      const r = await fetch(korbel.basis + pfad, { redirect: "manual" });
      assert.equal(r.status, 403, pfad);
    }
    const falsch = await fetch(`${korbel.basis}/?schluessel=${"0".repeat(64)}`, { redirect: "manual" });
    assert.equal(falsch.status, 403);
  });

  it("brings the frame up live through the printed address", async () => {
    const seite = await browser.kontext.newPage();
    const fehler = [];
    seite.on("pageerror", (e) => fehler.push(String(e)));
    await seite.goto(`${korbel.basis}/?schluessel=${korbel.schluessel}`);
    assert.equal(new URL(seite.url()).pathname, "/");
    assert.deepEqual(await seite.evaluate(() => fetch("/__korbel/bruecke").then((r) => r.json())), { live: true });
    const ablage = seite.getByTestId("status-ablage");
    await seite.waitForFunction(() => !document.querySelector('[data-testid="status-ablage"]')?.textContent?.includes("wird geprüft"));
    assert.match((await ablage.innerText()).trim(), /^(Lokal, unverschlüsselt|Nur im Arbeitsspeicher|Datenbank verschlüsselt \(EFS\))$/);
    assert.doesNotMatch(await seite.getByTestId("status-rechts").innerText(), /Attrappen/);
    assert.deepEqual(await leiste(seite), ["mail", "kalender", "kontakte", "aufgaben", "notizen", "dateien", "spam", "einstellungen"]);
    const antwort = await seite.evaluate(() =>
      fetch("/__korbel/aufruf", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ cmd: "sync_stand", args: {} }) }).then((r) => r.json()),
    );
    assert.equal(typeof antwort.ok, "number");
    await bildAblegen(seite, "hauptfenster-live");
    assert.deepEqual(fehler, []);
    await seite.close();
  });

  it("opens a mail window for a message that is not there", async () => {
    const seite = await browser.kontext.newPage();
    await seite.goto(`${korbel.basis}/?schluessel=${korbel.schluessel}`);
    await seite.goto(`${korbel.basis}/index.html?fenster=mail&id=gibt-es-nicht`);
    await seite.waitForFunction(() => !document.body.innerText.includes("Wird geladen …"));
    assert.equal(await seite.locator("nav.leiste").count(), 0);
    assert.ok((await seite.locator(".leer").innerText()).length > 0);
    await seite.close();
  });
});
