// Live end to end: `korbel --browser` on a fresh data directory, opened in chromium through the
// address it prints. Exits with 77 (skipped) while the program has no browser front-end.
// A screen's own live test looks the same: korbelFuerTest, browserStarten, korbelSeite.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, it } from "node:test";
import { aufrufen, bildAblegen, bis, browserStarten, korbelFuerTest, korbelSeite, korbelStarten, leiste, rohAnfrage } from "./werkzeug.mjs";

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
    const bruecke = await seite.evaluate(() =>
      fetch("/__korbel/bruecke", { headers: { "X-Korbel-Schluessel": sessionStorage.getItem("korbel.schluessel") ?? "" } }).then((r) => r.json()),
    );
    assert.equal(bruecke.live, true);
    assert.equal(await seite.evaluate(() => fetch("/__korbel/bruecke").then((r) => r.status)), 403, "no secret, no bridge");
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

  it("gives a page on another port of this host nothing but 403 for the cookie it receives", async () => {
    // A hostile local program: serves a page on another port of 127.0.0.1 and keeps the cookies the browser
    // sends it (browsers send a host's cookies to every port).
    const erhalten = [];
    const fremd = http.createServer((anfrage, antwort) => {
      erhalten.push(anfrage.headers.cookie ?? "");
      antwort.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      antwort.end("<!doctype html><title>Fremd</title><p>Eine andere Seite auf diesem Rechner.</p>");
    });
    await new Promise((ok) => fremd.listen(0, "127.0.0.1", ok));
    const fremdBasis = `http://127.0.0.1:${fremd.address().port}`;
    const app = await korbelSeite(browser.kontext, korbel);
    assert.equal(typeof (await aufrufen(app, "sync_stand")), "number");
    const boese = await browser.kontext.newPage();
    const gesehen = [];
    boese.on("response", (r) => r.url().startsWith(korbel.basis) && gesehen.push([r.request().method(), r.url(), r.status()]));
    try {
      await boese.goto(`${fremdBasis}/`);
      const keks = erhalten.join("; ");
      const [, name, wert] = /(korbel_seiten_[0-9a-f]{16})=([0-9a-f]{64})/.exec(keks) ?? [];
      assert.ok(wert, `the other port got the cookie: ${keks}`);
      assert.ok(!keks.includes(korbel.schluessel), "the secret is in no cookie");
      assert.equal(await boese.evaluate(() => document.cookie), "", "scripts read no cookie");

      // The program replays it in every way, with any header it likes.
      const befehl = JSON.stringify({ cmd: "sync_stand", args: {} });
      const versuche = [
        ["GET", "/__korbel/bruecke", { Cookie: `${name}=${wert}` }],
        ["GET", "/__korbel/bruecke", { "X-Korbel-Schluessel": wert }],
        ["GET", `/__korbel/bruecke?schluessel=${wert}`, { Cookie: `${name}=${wert}` }],
        ["GET", `/__korbel/aufruf?schluessel=${wert}`, { Cookie: `${name}=${wert}`, "X-Korbel-Schluessel": wert }],
        ["GET", `/?schluessel=${wert}`, { Cookie: `${name}=${wert}` }],
        ["POST", "/__korbel/aufruf", { Cookie: `${name}=${wert}` }],
        ["POST", "/__korbel/aufruf", { "X-Korbel-Schluessel": wert }],
        ["POST", "/__korbel/aufruf", { Cookie: `${name}=${wert}`, "X-Korbel-Schluessel": wert }],
        ["POST", `/__korbel/aufruf?schluessel=${wert}`, { Cookie: `${name}=${wert}` }],
        ["POST", `/?schluessel=${wert}`, { Cookie: `${name}=${wert}`, "X-Korbel-Schluessel": wert }],
      ];
      for (const [methode, pfad, kopf] of versuche) {
        const r = await rohAnfrage(`${korbel.basis}${pfad}`, {
          methode,
          kopf: { Origin: korbel.basis, "Content-Type": "application/json", ...kopf },
          rumpf: methode === "POST" ? befehl : undefined,
        });
        assert.equal(r.status, 403, `${methode} ${pfad} ${JSON.stringify(kopf)}`);
        assert.equal(r.text, "Zugriff verweigert.");
      }
      // What the cookie does open: the app's own files, which hold no secret, nor the host names of the page
      // listeners (each one the key to its pages: the editor package, the user's fonts, the plug-in folder's path).
      const datei = await rohAnfrage(`${korbel.basis}/`, { kopf: { Cookie: `${name}=${wert}` } });
      assert.equal(datei.status, 200);
      assert.ok(!datei.text.includes(korbel.schluessel));
      const { schemata } = await app.evaluate(() =>
        fetch("/__korbel/bruecke", { headers: { "X-Korbel-Schluessel": sessionStorage.getItem("korbel.schluessel") ?? "" } }).then((r) => r.json()),
      );
      assert.ok(Object.keys(schemata).length >= 2, JSON.stringify(schemata));
      const gezeigt = JSON.stringify(datei.kopf) + datei.text;
      for (const ursprung of Object.values(schemata)) {
        const name = new URL(ursprung).hostname;
        assert.ok(!gezeigt.includes(name.split(".")[0]), `${name} in ${JSON.stringify(datei.kopf)}`);
      }

      // The page itself, with the browser's own cookie handling: calls, a form and a navigation.
      await boese.evaluate(async ([basis, befehl]) => {
        for (const pfad of ["/__korbel/aufruf", "/__korbel/bruecke"]) {
          await fetch(basis + pfad, { method: "POST", mode: "no-cors", credentials: "include", body: befehl }).catch(() => null);
          await fetch(basis + pfad, { mode: "no-cors", credentials: "include" }).catch(() => null);
        }
        const form = document.createElement("form");
        form.method = "POST";
        form.action = basis + "/__korbel/aufruf";
        form.enctype = "text/plain";
        form.target = "ziel";
        const frame = document.createElement("iframe");
        frame.name = "ziel";
        document.body.append(frame, form);
        const geladen = new Promise((ok) => frame.addEventListener("load", ok, { once: true }));
        form.submit();
        await Promise.race([geladen, new Promise((ok) => setTimeout(ok, 3000))]);
      }, [korbel.basis, befehl]);
      await boese.goto(`${korbel.basis}/__korbel/bruecke`).catch(() => null);
      assert.ok(gesehen.length >= 6, JSON.stringify(gesehen));
      for (const [methode, url, status] of gesehen) assert.equal(status, 403, `${methode} ${url}`);
    } finally {
      await boese.close();
      await app.close();
      fremd.closeAllConnections();
      await new Promise((ok) => fremd.close(ok));
    }
  });

  it("keeps two programs open in one browser working side by side", async () => {
    // A second program on a data folder of its own, opened in the same browser: each page loads every file of its
    // own program (styles, scripts, fonts) and keeps calling it, also after the other page loaded and called.
    const zweites = await korbelStarten(process.env.KORBEL_PROGRAMM);
    assert.ok(zweites.angeboten, zweites.zeile);
    const seiten = [];
    try {
      const laden = async (programm, seite) => {
        const verweigert = [];
        seite.on("response", (r) => r.url().startsWith(programm.basis) && r.status() >= 400 && verweigert.push(`${r.status()} ${r.url()}`));
        await seite.waitForFunction(() => !document.querySelector('[data-testid="status-ablage"]')?.textContent?.includes("wird geprüft"));
        await seite.evaluate(() => document.fonts.ready.then(() => undefined));
        return verweigert;
      };
      for (const programm of [korbel, zweites, korbel]) {
        const seite = await korbelSeite(browser.kontext, programm);
        seiten.push([programm, seite]);
        assert.deepEqual(await laden(programm, seite), [], programm.basis);
      }
      for (const [programm, seite] of seiten) {
        assert.equal(typeof (await aufrufen(seite, "sync_stand")), "number", programm.basis);
        const verweigert = laden(programm, seite);
        await seite.reload();
        assert.deepEqual(await verweigert, [], `${programm.basis} after a reload`);
        // Styled: the frame's stylesheet applies (an unstyled page has the browser's default font and margins).
        assert.equal(await seite.evaluate(() => getComputedStyle(document.body).margin), "0px", programm.basis);
        assert.equal(typeof (await aufrufen(seite, "sync_stand")), "number", programm.basis);
      }
      const namen = (await browser.kontext.cookies([korbel.basis])).filter((k) => k.name.startsWith("korbel_seiten_"));
      assert.equal(new Set(namen.map((k) => k.name)).size, 2, "each program keeps a cookie of its own");
      await bildAblegen(seiten[1][1], "zwei-programme-1440");
    } finally {
      for (const [, seite] of seiten) await seite.close();
      await zweites.aufraeumen();
    }
  });

  it("keeps the app and its bridge working when a page on another port tosses cookies or bombs them", async () => {
    // A hostile local program's page: sets the page cookie's name for this host (browsers share a host's cookies
    // among its ports, so it learns the name) with a value of its own, for "/" and for "/assets" (sent first), or
    // two dozen big cookies.
    const jahr = "Max-Age=31536000";
    const kekse = {
      "/werfen": [],
      "/bombe": Array.from({ length: 24 }, (_, i) => `bombe${i}=${"x".repeat(4000)}; Path=/; ${jahr}`),
    };
    const erhalten = new Map();
    const fremd = http.createServer({ maxHeaderSize: 1 << 20 }, (anfrage, antwort) => {
      erhalten.set(anfrage.url, anfrage.headers.cookie ?? "");
      antwort.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Set-Cookie": kekse[anfrage.url] ?? [] });
      antwort.end("<!doctype html><title>Fremd</title><p>Eine andere Seite auf diesem Rechner.</p>");
    });
    await new Promise((ok) => fremd.listen(0, "127.0.0.1", ok));
    const fremdBasis = `http://127.0.0.1:${fremd.address().port}`;
    const boese = await browser.kontext.newPage();
    const werfen = async (art) => {
      await boese.goto(`${fremdBasis}${art}`);
      await boese.goto(`${fremdBasis}/assets/gesehen`);
      return erhalten.get("/assets/gesehen");
    };
    // Loads the app in `seite` (the page, its scripts, styles and fonts) and answers every refusal on the way.
    const laden = async (seite, aufruf) => {
      const verweigert = [];
      const hoeren = (r) => r.url().startsWith(korbel.basis) && r.status() >= 400 && verweigert.push(`${r.status()} ${r.url()}`);
      seite.on("response", hoeren);
      const antwort = await aufruf();
      assert.equal(antwort?.status(), 200, `${antwort?.url()}: ${await antwort?.text()}`);
      await seite.waitForFunction(() => !document.querySelector('[data-testid="status-ablage"]')?.textContent?.includes("wird geprüft"));
      await seite.evaluate(() => document.fonts.ready.then(() => undefined));
      seite.off("response", hoeren);
      return verweigert;
    };
    const lebt = async (seite) =>
      assert.match((await seite.getByTestId("status-ablage").innerText()).trim(), /^(Lokal, unverschlüsselt|Nur im Arbeitsspeicher|Datenbank verschlüsselt \(EFS\))$/);
    const app = await korbelSeite(browser.kontext, korbel);
    try {
      const name = (await browser.kontext.cookies(korbel.basis)).find((k) => k.name.startsWith("korbel_seiten_"))?.name;
      assert.ok(name, "the app set its page cookie");
      kekse["/werfen"] = [`${name}=00; Path=/; ${jahr}`, `${name}=00; Path=/assets; ${jahr}`];
      // (The open app's polls set its own cookie for "/" anew within seconds; the one for "/assets" stays.)
      assert.match(await werfen("/werfen"), new RegExp(`${name}=00`), "the page tossed its cookies");
      // The open app's calls go on, and set its cookie anew: a reload loads every file of the app.
      assert.equal(typeof (await aufrufen(app, "sync_stand")), "number");
      assert.deepEqual(await laden(app, () => app.reload()), []);
      await lebt(app);

      // A cookie bomb: the browser now sends some 100 kB of cookies with every request of the app, its calls too.
      const bombe = await werfen("/bombe");
      assert.ok(bombe.length > 96_000, `the browser sends the bomb: ${bombe.length} bytes`);
      assert.equal(typeof (await aufrufen(app, "sync_stand")), "number");
      assert.deepEqual(await laden(app, () => app.reload()), []);
      assert.equal(typeof (await aufrufen(app, "sync_stand")), "number");
      await browser.kontext.clearCookies({ name: /^bombe/ });

      // Tossed again while the app is closed: the printed link opens it, with every file.
      await app.close();
      await werfen("/werfen");
      const neu = await browser.kontext.newPage();
      assert.deepEqual(await laden(neu, () => neu.goto(`${korbel.basis}/?schluessel=${korbel.schluessel}`)), []);
      await lebt(neu);
      assert.equal(typeof (await aufrufen(neu, "sync_stand")), "number");
      await bildAblegen(neu, "hauptfenster-nach-fremden-keksen");
      await neu.close();
    } finally {
      await boese.close();
      if (!app.isClosed()) await app.close();
      await browser.kontext.clearCookies();
      fremd.closeAllConnections();
      await new Promise((ok) => fremd.close(ok));
    }
  });

  it("recovers by itself when a page on another port pushes the app's cookie out of the cookie jar", async () => {
    // A local page fills the browser's cookie jar for this host with a thousand cookies of its own: the browser keeps
    // some 180 per host and throws out the oldest, the app's page cookie among them. The app's tab, reloaded, finds
    // no cookie; it still holds the secret in its session storage and sets the cookie anew itself. A window's page
    // recovers to its own address.
    const fuellen = Array.from({ length: 1000 }, (_, i) => `fuell${i}=${i}; Path=/; Max-Age=3600`);
    const fremd = http.createServer((anfrage, antwort) => {
      antwort.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Set-Cookie": anfrage.url === "/fuellen" ? fuellen : [] });
      antwort.end("<!doctype html><title>Fremd</title><p>Eine andere Seite auf diesem Rechner.</p>");
    });
    await new Promise((ok) => fremd.listen(0, "127.0.0.1", ok));
    const boese = await browser.kontext.newPage();
    const seitenkeks = async () => (await browser.kontext.cookies(korbel.basis)).find((k) => k.name.startsWith("korbel_seiten_"));
    const lebt = async (seite) => {
      await seite.waitForFunction(
        () => /^(Lokal, unverschlüsselt|Nur im Arbeitsspeicher|Datenbank verschlüsselt \(EFS\))$/.test(document.querySelector('[data-testid="status-ablage"]')?.textContent?.trim() ?? ""),
        null,
        { timeout: 30_000 },
      );
      assert.equal(typeof (await aufrufen(seite, "sync_stand")), "number");
    };
    const app = await korbelSeite(browser.kontext, korbel);
    const fenster = await korbelSeite(browser.kontext, korbel, "/index.html?fenster=mail&id=gibt-es-nicht");
    try {
      await lebt(app);
      for (const [seite, pfad] of [
        [app, "/"],
        [fenster, "/index.html"],
      ]) {
        // The open pages' calls would set the cookie anew at once: held back while the jar is filled.
        await app.route("**/__korbel/**", (r) => r.abort());
        await fenster.route("**/__korbel/**", (r) => r.abort());
        await boese.goto(`http://127.0.0.1:${fremd.address().port}/fuellen`);
        // The tab leaves its page while its calls are held: any call of the page it had, or a check of the bridge
        // after one failed, would otherwise set the cookie anew before the page is loaded again. The tab keeps
        // its secret in its session storage.
        const adresse = seite.url();
        await seite.goto("about:blank");
        // Which cookies a full jar throws out depends on the browser's bookkeeping of their last use; what matters
        // here is a tab whose cookie is gone, so it goes for certain.
        await browser.kontext.clearCookies({ name: /^korbel_seiten_/ });
        assert.equal(await seitenkeks(), undefined, "the app's cookie is gone");
        // Only the tab loaded again may set it anew; the other one's calls stay held until it has.
        await seite.unroute("**/__korbel/**");
        const antworten = [];
        const hoeren = (r) => r.request().isNavigationRequest() && r.url().startsWith(korbel.basis) && antworten.push(r.status());
        seite.on("response", hoeren);
        await seite.goto(adresse);
        if (pfad === "/") {
          await lebt(seite);
        } else {
          await seite.waitForFunction(() => !document.body.innerText.includes("Wird geladen …") && document.querySelector(".leer"), null, { timeout: 30_000 });
        }
        seite.off("response", hoeren);
        await app.unroute("**/__korbel/**");
        await fenster.unroute("**/__korbel/**");
        assert.deepEqual(antworten, [403, 200], "refused without the cookie, then loaded with it set anew");
        assert.equal(new URL(seite.url()).pathname, pfad);
        assert.ok(await seitenkeks(), "the cookie is back");
        assert.doesNotMatch(await seite.locator("body").innerText(), /nicht mit Vexo Pavon verbunden/);
      }
      await bildAblegen(app, "hauptfenster-nach-vollem-keksglas");

      // A tab of an earlier run (its secret refused) is told in German how to get back in, and tries no more.
      const alt = await browser.kontext.newPage();
      await alt.goto(`${korbel.basis}/?schluessel=${"0".repeat(64)}`);
      await alt.evaluate(() => sessionStorage.setItem("korbel.schluessel", "1".repeat(64)));
      await alt.reload();
      await bis(async () => (await alt.evaluate(() => sessionStorage.getItem("korbel.schluessel"))) === null, "the refused secret is let go");
      assert.match(await alt.locator("body").innerText(), /Diese Seite ist nicht mit Vexo Pavon verbunden — öffne den Link, den „korbel --browser“ beim Start ausgibt\./);
      await alt.close();
    } finally {
      await boese.close();
      await fenster.close();
      await app.close();
      await browser.kontext.clearCookies({ name: /^fuell/ });
      fremd.closeAllConnections();
      await new Promise((ok) => fremd.close(ok));
    }
  });

  it("opens a mail window for a message that is not there", async () => {
    const seite = await korbelSeite(browser.kontext, korbel, "/index.html?fenster=mail&id=gibt-es-nicht");
    await seite.waitForFunction(() => !document.body.innerText.includes("Wird geladen …"));
    assert.equal(await seite.locator("nav.leiste").count(), 0);
    assert.ok((await seite.locator(".leer").innerText()).length > 0);
    await seite.close();
  });
});
