// A long folder live: its newest rows are drawn while the whole list is still on its way, and a folder the user
// left is never drawn. korbel --browser with the seeded fake Exchange server, inside a throw-away keychain session
// (src/testing/mit_sitzung.sh; exits 77 without it).
import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import { isDeepStrictEqual } from "node:util";
import { bildAblegen, bis, mitPostfach, ordnerFuellen, speicherSql } from "./werkzeug.mjs";

const ZEILEN = 400;
let umgebung;
let seite;
let projekte;
let ganzeListe;

before(async () => {
  umgebung = await mitPostfach();
  seite = umgebung.seite;
  ordnerFuellen(umgebung, "Projekte", ZEILEN);
  projekte = (await umgebung.aufrufen("folders")).find((o) => o.name === "Projekte").id;
  ganzeListe = (await umgebung.aufrufen("messages", { folder: projekte })).map((m) => m.subject);
  assert.ok(ganzeListe.length > ZEILEN);
});
after(async () => {
  await umgebung?.aufraeumen();
});

const ordner = (name) => seite.locator(`.ordner-baum [data-ordner="${name}"]`);
const betreffe = () => seite.locator(".liste .zeile .zeile-betreff").allTextContents();
const zaehler = () => seite.locator(".liste .zaehler").textContent();
const frames = () => seite.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));

// The page anew, with the inbox's whole list in (its count shown), so that a click lands on a page at rest.
async function neuLaden() {
  await seite.reload();
  await seite.locator(".liste .zeile").first().waitFor({ timeout: 30_000 });
  await bis(async () => /\d/.test((await zaehler()) ?? ""), "die ganze Liste des Posteingangs", 30_000);
}

// What a test left held when it failed midway, let go after it, so that a failure does not hold back the calls of
// the tests after it.
const offen = [];

/**
 * Holds the answers of the `messages` calls for `folder` that `welche` picks until `freigeben()`; answers how many
 * were held and `fertig()`, which waits until each held answer went to the page.
 */
async function anhalten(folder, welche) {
  let freigeben;
  const frei = new Promise((ok) => (freigeben = ok));
  const unterwegs = [];
  let gehalten = 0;
  const regel = async (route) => {
    let rumpf = {};
    try {
      rumpf = JSON.parse(route.request().postData() ?? "{}");
    } catch {}
    if (rumpf.cmd !== "messages" || rumpf.args?.folder !== folder || !welche(rumpf.args)) return route.fallback();
    gehalten++;
    const fertig = (async () => {
      const antwort = await route.fetch();
      await frei;
      await route.fulfill({ response: antwort });
    })();
    unterwegs.push(fertig);
    await fertig;
  };
  await seite.route("**/__korbel/aufruf", regel);
  // The rule goes once every answer it took is given, also one that came after the others were let go: a rule taken
  // away with an answer still on its way leaves the browser to send the call on by itself, and the answer then given
  // to it fails ("Route is already handled!") outside any test.
  const weg = () => seite.unrouteAll({ behavior: "wait" });
  offen.push(async () => {
    freigeben();
    await Promise.allSettled(unterwegs);
    await weg();
  });
  return {
    gehalten: () => gehalten,
    freigeben: () => freigeben(),
    async fertig() {
      await Promise.all(unterwegs);
      await weg();
    },
  };
}

describe("a long folder", () => {
  afterEach(async () => {
    for (const loslassen of offen.splice(0)) await loslassen();
  });

  it("shows its newest rows first, as the whole list orders them, then the whole list", async () => {
    await neuLaden();
    // Held: the rows after the first screen (in pieces, or the whole list).
    const halt = await anhalten(projekte, (a) => a.ab !== undefined || a.erste === undefined);
    await ordner("Projekte").click();
    await seite.locator(".liste .zeile-betreff", { hasText: /^Stapel 0:/ }).waitFor();
    await frames();
    const erste = await betreffe();
    // A sync that ends meanwhile may have the page ask for the list once more; that call is held too.
    assert.ok(halt.gehalten() >= 1, "the whole list is still held");
    assert.ok(erste.length > 0 && erste.length <= 50, `${erste.length} rows`);
    assert.deepEqual(erste, ganzeListe.slice(0, erste.length));
    // No count and no "all loaded" until the whole list is in.
    assert.equal(await zaehler(), "");
    assert.equal(await seite.locator(".liste-ende", { hasText: "Alle Nachrichten geladen" }).count(), 0);
    await bildAblegen(seite, "liste-erste-zeilen-1440");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await frames();
    await bildAblegen(seite, "liste-erste-zeilen-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });

    // A row opened and the list scrolled while the rest is on its way stay so when the whole list arrives.
    await seite.locator(".liste .zeile").nth(2).click();
    const rollen = () => seite.locator(".liste-rollbar").evaluate((el) => el.scrollTop);
    await seite.locator(".liste-rollbar").evaluate((el) => (el.scrollTop = 600));
    const gerollt = await rollen();
    assert.ok(gerollt > 0);

    halt.freigeben();
    await halt.fertig();
    const alle = ganzeListe.length.toLocaleString("de-DE");
    await bis(async () => (await zaehler()) === `${alle} von ${alle}`, "die ganze Liste", 20_000);
    assert.deepEqual((await betreffe()).slice(0, erste.length), erste);
    assert.equal(await rollen(), gerollt);
    assert.deepEqual(
      await seite.locator(".liste .zeile.gewaehlt.offen .zeile-betreff").allTextContents(),
      [erste[2]],
    );
    await bildAblegen(seite, "liste-ganz-1440");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await frames();
    await bildAblegen(seite, "liste-ganz-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });
  });

  it("draws only the folder the user moved to when the left one's answers come late", async () => {
    await neuLaden();
    const halt = await anhalten(projekte, () => true);
    await ordner("Projekte").click();
    await bis(async () => halt.gehalten() === 1, "the first call for the folder", 30_000);
    await ordner("Posteingang").click();
    await seite.locator(".liste-titel h2", { hasText: "Posteingang" }).waitFor();
    await seite.locator(".liste .zeile").first().waitFor();
    const vorher = await betreffe();
    // The first rows come late, then the whole list is asked for and answered, after the move.
    halt.freigeben();
    await bis(async () => halt.gehalten() === 2, "the whole list of the folder left", 30_000);
    await halt.fertig();
    await frames();
    assert.deepEqual(await betreffe(), vorher);
    assert.ok(!vorher.some((b) => b.startsWith("Stapel ")));
    assert.equal(await seite.locator(".liste-titel h2").textContent(), "Posteingang");
  });

  it("asks for the whole list again when a message arrives between the first rows and the rest", async () => {
    await neuLaden();
    const rufe = [];
    const mitschreiben = (r) => {
      if (!r.url().endsWith("/__korbel/aufruf")) return;
      const rumpf = JSON.parse(r.postData() ?? "{}");
      if (rumpf.cmd === "messages" && rumpf.args?.folder === projekte) rufe.push(rumpf.args);
    };
    seite.on("request", mitschreiben);
    // The first rows are read now and held; the new message lands before the rest is asked for.
    const halt = await anhalten(projekte, (a) => a.ab === undefined && a.erste !== undefined);
    await ordner("Projekte").click();
    await bis(async () => halt.gehalten() === 1, "the first rows of the folder", 30_000);
    speicherSql(
      umgebung,
      `BEGIN; CREATE TEMP TABLE neu AS SELECT * FROM messages WHERE folder = '${projekte.replaceAll("'", "''")}' ` +
        "ORDER BY received_at DESC LIMIT 1; UPDATE neu SET id = 'liste-neu', subject = 'Stapel neu: nachgereicht', " +
        "received_at = received_at + 60000; INSERT INTO messages SELECT * FROM neu; DROP TABLE neu; COMMIT;",
    );
    try {
      halt.freigeben();
      await halt.fertig();
      const alle = (ganzeListe.length + 1).toLocaleString("de-DE");
      await bis(async () => (await zaehler()) === `${alle} von ${alle}`, "die ganze Liste", 20_000);
      await frames();
      const oben = await betreffe();
      assert.equal(oben[0], "Stapel neu: nachgereicht");
      assert.deepEqual(oben.slice(1), ganzeListe.slice(0, oben.length - 1));
      // The pieces did not fit the first rows: the whole list was asked for once more after them. (A sync that ended
      // meanwhile may have had the page load the list again since, in pieces as ever.)
      const stueck = rufe.findIndex((a) => a.ab !== undefined);
      assert.ok(stueck >= 0, JSON.stringify(rufe));
      assert.ok(rufe.slice(stueck).some((a) => isDeepStrictEqual(a, { folder: projekte, konto: null })), JSON.stringify(rufe));
    } finally {
      seite.off("request", mitschreiben);
      speicherSql(umgebung, "DELETE FROM messages WHERE id = 'liste-neu'");
    }
  });
});

describe("the list's heading", () => {
  it("names the folder whole at 1100×700 beside the count of a full inbox, in a list drawn as narrow as it goes", async () => {
    ordnerFuellen(umgebung, "Posteingang", 2500, "posteingang-");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await seite.evaluate(() => localStorage.setItem("korbel.listW", "260"));
    try {
      await seite.reload();
      await ordner("Posteingang").click();
      await bis(async () => /^2\.5\d\d von 2\.5\d\d$/.test((await zaehler()) ?? ""), "die ganze Liste", 30_000);
      await frames();
      const kopf = await seite.locator(".liste .liste-titel").evaluate((el) => {
        const h2 = el.querySelector("h2");
        const knopf = el.querySelector("button").getBoundingClientRect();
        const zahl = el.querySelector(".zaehler").getBoundingClientRect();
        return { ganz: h2.scrollWidth <= h2.clientWidth, text: h2.textContent, imKopf: zahl.right <= knopf.left };
      });
      assert.deepEqual(kopf, { ganz: true, text: "Posteingang", imKopf: true });
      await bildAblegen(seite, "liste-kopf-voll-1100");
    } finally {
      await seite.evaluate(() => localStorage.removeItem("korbel.listW"));
      await seite.setViewportSize({ width: 1440, height: 900 });
    }
  });
});
