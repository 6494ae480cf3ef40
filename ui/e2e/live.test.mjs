// Live end to end: `korbel --browser` on a fresh data directory, opened in chromium through the
// address it prints. Exits with 77 (skipped) while the program has no browser front-end.
// A screen's own live test looks the same: korbelFuerTest, browserStarten, korbelSeite.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { aufrufen, bildAblegen, browserStarten, korbelFuerTest, korbelSeite, leiste } from "./werkzeug.mjs";

const korbel = await korbelFuerTest();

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
    const fehler = [];
    browser.kontext.once("page", (p) => p.on("pageerror", (e) => fehler.push(String(e))));
    const seite = await korbelSeite(browser.kontext, korbel);
    assert.equal(new URL(seite.url()).pathname, "/");
    assert.deepEqual(await seite.evaluate(() => fetch("/__korbel/bruecke").then((r) => r.json())), { live: true });
    const ablage = seite.getByTestId("status-ablage");
    await seite.waitForFunction(() => !document.querySelector('[data-testid="status-ablage"]')?.textContent?.includes("wird geprüft"));
    assert.match((await ablage.innerText()).trim(), /^(Lokal, unverschlüsselt|Nur im Arbeitsspeicher|Datenbank verschlüsselt \(EFS\))$/);
    assert.doesNotMatch(await seite.getByTestId("status-rechts").innerText(), /Attrappen/);
    assert.deepEqual(await leiste(seite), ["mail", "kalender", "kontakte", "aufgaben", "notizen", "dateien", "einstellungen"]);
    assert.equal(typeof (await aufrufen(seite, "sync_stand")), "number");
    // The session cookie alone, which pages on other ports of this host receive too, makes no call.
    const nurKeks = await seite.evaluate(() =>
      fetch("/__korbel/aufruf", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ cmd: "sync_stand", args: {} }) }).then((r) => r.status),
    );
    assert.equal(nurKeks, 403);
    assert.equal(new URL(seite.url()).hash, "", "the secret leaves the address bar");
    await bildAblegen(seite, "hauptfenster-live");
    assert.deepEqual(fehler, []);
    await seite.close();
  });

  it("opens a mail window for a message that is not there", async () => {
    const seite = await korbelSeite(browser.kontext, korbel, "/index.html?fenster=mail&id=gibt-es-nicht");
    await seite.waitForFunction(() => !document.body.innerText.includes("Wird geladen …"));
    assert.equal(await seite.locator("nav.leiste").count(), 0);
    assert.ok((await seite.locator(".leer").innerText()).length > 0);
    await seite.close();
  });
});
