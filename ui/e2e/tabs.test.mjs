// Tabs that hold no secret: one opened from the address bar beside the app, one the browser restores after it was
// started again (no cookie), and the open tab of an earlier run of the program (started again on the same port, or
// on another one). Each shows the one sentence that says how to open the program, offers nothing to click or type
// into, and calls the program no more. The pages' timers run on a clock the test moves, so that "no more calls"
// is counted over minutes of page time without waiting them out. Against korbel --browser with a synchronised
// mailbox; run through src/testing/mit_sitzung.sh, exits 77 (skipped) without it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { aufrufen, bildAblegen, browserStarten, korbelStarten, listenzeile, mitPostfach } from "./werkzeug.mjs";

const SATZ = "Diese Seite ist nicht mit Vexo Pavon verbunden — öffne den Link, den „korbel --browser“ beim Start ausgibt.";
const MINUTEN = 3 * 60_000;

let umgebung;
before(async () => {
  umgebung = await mitPostfach();
});
after(async () => {
  await umgebung?.aufraeumen();
});

/** Every request a page sends to the program's bridge, as its path. */
function brueckenAnfragen(seite) {
  const liste = [];
  seite.on("request", (r) => {
    const url = new URL(r.url());
    if (url.pathname.startsWith("/__korbel/")) liste.push(url.pathname);
  });
  return liste;
}

/** The page shows the sentence and nothing else: no control, no field, no link. */
async function nurDerSatz(seite) {
  await seite.getByText(SATZ, { exact: true }).waitFor({ timeout: 30_000 });
  assert.equal((await seite.locator("body").innerText()).trim(), SATZ);
  assert.equal(await seite.locator("button, input, textarea, select, a[href], [contenteditable=true]").count(), 0);
}

/** A new tab that opens the app through the printed link, with a clock the test can move. */
async function appMitUhr() {
  const seite = await umgebung.browser.kontext.newPage();
  await seite.clock.install();
  await seite.goto(`${umgebung.korbel.basis}/?schluessel=${umgebung.korbel.schluessel}`);
  await listenzeile(seite, "Angebot mit Anlage").waitFor({ timeout: 30_000 });
  return seite;
}

/** After the program went: the tab's next poll makes it show the sentence, and from then on it calls nothing. */
async function gibtAuf(alt, anfragen) {
  await alt.clock.runFor(10_000);
  await nurDerSatz(alt);
  anfragen.length = 0;
  await alt.clock.runFor(MINUTEN);
  assert.deepEqual(anfragen, []);
}

/** Ends the program and starts it again on the same profile: on `port`, or on one of its own. */
async function neuStarten(port) {
  await umgebung.korbel.aufraeumen();
  umgebung.korbel = await korbelStarten(process.env.KORBEL_PROGRAMM, {
    umgebung: { KORBEL_TEST_CA: umgebung.postfach.ca },
    daten: umgebung.korbel.daten,
    port,
  });
}

describe("a tab without the secret", () => {
  it("opened from the address bar beside the app: one sentence, nothing to click, no calls", async () => {
    const zweiter = await umgebung.browser.kontext.newPage();
    await zweiter.clock.install();
    const anfragen = brueckenAnfragen(zweiter);
    await zweiter.goto(`${umgebung.korbel.basis}/`);
    await nurDerSatz(zweiter);
    await zweiter.clock.runFor(MINUTEN);
    assert.deepEqual(anfragen, ["/__korbel/bruecke"], "only the one look whether the bridge opens");
    for (const [breite, hoehe] of [[1440, 900], [1100, 700]]) {
      await zweiter.setViewportSize({ width: breite, height: hoehe });
      await bildAblegen(zweiter, `tab-ohne-schluessel-dunkel-${breite}`);
    }
    await zweiter.evaluate(() => localStorage.setItem("zarn.theme", "light"));
    await zweiter.reload();
    await nurDerSatz(zweiter);
    await bildAblegen(zweiter, "tab-ohne-schluessel-hell-1100");
    await zweiter.evaluate(() => localStorage.removeItem("zarn.theme"));
    await zweiter.close();
    // The tab that holds the secret works on.
    assert.equal(typeof (await umgebung.aufrufen("sync_stand")), "number");
  });

  it("opened beside a connected tab and left open: the connected tab works on through navigation, Back and Forward", async () => {
    const a = await umgebung.browser.kontext.newPage();
    await a.goto(`${umgebung.korbel.basis}/?schluessel=${umgebung.korbel.schluessel}`);
    await listenzeile(a, "Angebot mit Anlage").waitFor({ timeout: 30_000 });
    const b = await umgebung.browser.kontext.newPage();
    await b.goto(`${umgebung.korbel.basis}/`);
    await nurDerSatz(b);
    const abgewiesen = [];
    a.on("response", (r) => {
      if (new URL(r.url()).pathname.startsWith("/__korbel/") && r.status() === 403) abgewiesen.push(r.url());
    });
    for (const schritt of ["kalender", "mail", "zurueck", "vor", "neu"]) {
      if (schritt === "zurueck") await a.goBack();
      else if (schritt === "vor") await a.goForward();
      else if (schritt === "neu") await a.reload();
      else await a.locator(`[data-eintrag="${schritt}"]`).click();
      if (schritt === "zurueck") continue;
      if (schritt === "kalender") await a.locator('[data-modul="kalender"]').waitFor({ timeout: 30_000 });
      else {
        const stand = await Promise.race([
          listenzeile(a, "Angebot mit Anlage").waitFor({ timeout: 30_000 }).then(() => "liste"),
          a.getByText(SATZ, { exact: true }).waitFor({ timeout: 30_000 }).then(() => "satz"),
        ]);
        assert.equal(stand, "liste", `the connected tab shows the mail after „${schritt}“`);
      }
      assert.equal(typeof (await aufrufen(a, "sync_stand")), "number", `the connected tab calls on after „${schritt}“`);
    }
    await bildAblegen(a, "tab-verbunden-neben-tab-ohne-schluessel-1440");
    assert.deepEqual(abgewiesen, []);
    assert.equal(await a.getByText(SATZ, { exact: true }).count(), 0);
    await b.close();
    await a.close();
  });

  it("restored by a browser started again, without the page cookie: the program answers the sentence", async () => {
    const frisch = await browserStarten();
    try {
      const seite = await frisch.kontext.newPage();
      const antwort = await seite.goto(`${umgebung.korbel.basis}/`);
      assert.equal(antwort.status(), 403);
      await nurDerSatz(seite);
      await bildAblegen(seite, "tab-ohne-keks-1440");
      // The sentence page may load nothing, and any other request is refused in the plain way.
      assert.equal((await fetch(`${umgebung.korbel.basis}/__korbel/bruecke`)).status, 403);
      assert.equal(await (await fetch(`${umgebung.korbel.basis}/assets/index.js`)).text(), "Zugriff verweigert.");
    } finally {
      await frisch.schliessen();
    }
  });

  it("left open while the program was started again on the same port: the sentence, then quiet", async () => {
    const alt = await appMitUhr();
    const anfragen = brueckenAnfragen(alt);
    await neuStarten(umgebung.korbel.port);
    // The next poll meets the new run, which does not know this tab's secret.
    await gibtAuf(alt, anfragen);
    // Reloaded, the tab brings the old run's cookie, which opens nothing either.
    await alt.reload();
    await nurDerSatz(alt);
    await alt.close();
    umgebung.seite = await umgebung.browser.kontext.newPage();
    await umgebung.seite.goto(`${umgebung.korbel.basis}/?schluessel=${umgebung.korbel.schluessel}`);
    assert.equal(typeof (await umgebung.aufrufen("sync_stand")), "number");
  });

  it("left open while the program was started again elsewhere: the sentence once the old address stays silent", async () => {
    const alt = await appMitUhr();
    const anfragen = brueckenAnfragen(alt);
    await neuStarten();
    // The polls reach no one; the page asks a few times, a moment apart, and then gives up.
    await gibtAuf(alt, anfragen);
    await alt.close();
  });
});
