// Forwarding live: korbel --browser against the seeded fake Exchange server. A mail with seven attachments is
// forwarded in a 1100 × 700 window ("Senden" stays on screen and the mail goes out with all seven); the taken-over
// attachments show their states while the fake holds and refuses the fetches (being fetched, failed with retry,
// left out), and the note while the attachment list is looked up. The reading pane of that mail also says when the
// stored copy was taken only in part. Run through src/testing/mit_sitzung.sh; exits 77
// (skipped) without it.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import { bildAblegen, bis, imFenster, listenzeile, mitPostfach, speicherSql, tooltipPruefen } from "./werkzeug.mjs";

const BETREFF = "Unterlagen Halle Süd";
// Names as long as real ones, so that each chip takes a line of its own.
const NAMEN = [
  "Halle Süd – Lageplan mit Zufahrt und Stellplätzen.pdf",
  "Halle Süd – Grundriss Erdgeschoss, Revision C.pdf",
  "Halle Süd – Grundriss Obergeschoss, Revision C.pdf",
  "Halle Süd – Statische Berechnung, Teil 1 bis 4.pdf",
  "Halle Süd – Kostenschätzung nach DIN 276, Stand März.xlsx",
  "Halle Süd – Fotos der Baustelle vom Donnerstag.zip",
  "Halle Süd – Protokoll der Baubesprechung Nr. 12.txt",
];
const INHALTE = NAMEN.map((name, i) => Buffer.from(`Anhang ${i + 1}: ${name}\n`.repeat(20 * (i + 1))));
/** Whether the sent message carries the i-th attachment: the start of its content in Base64. */
const traegt = (mime, i) => mime.includes(INHALTE[i].toString("base64").slice(0, 16));
const KLAGE = "Diese Nachricht trägt Anhänge, deren Liste hier noch fehlt — Vexo Pavon schlägt sie beim Anbieter nach. Sie erscheinen gleich.";

let umgebung;
let seite;

before(async () => {
  umgebung = await mitPostfach();
  seite = umgebung.seite;
  await umgebung.postfach.nachrichtAblegen({
    betreff: BETREFF,
    von: "tim.kraus@example.org",
    text: "Anbei alles für Donnerstag.",
    anhaenge: NAMEN.map((name, i) => ({ name, art: "application/octet-stream", base64: INHALTE[i].toString("base64") })),
  });
  // The new mail arrives with the program's own synchronisation, as for a user.
  await listenzeile(seite, BETREFF).waitFor({ timeout: 60_000 });
});
after(async () => {
  await umgebung?.aufraeumen();
});

async function weiterleiten() {
  await listenzeile(seite, BETREFF).click();
  await seite.getByRole("heading", { name: BETREFF }).waitFor();
  await seite.locator(".antwort-knoepfe").getByRole("button", { name: "Weiterleiten" }).click();
  const dialog = seite.getByRole("dialog", { name: "Weiterleiten" });
  await dialog.waitFor();
  return dialog;
}
const chip = (dialog, name) => dialog.locator(".anhaenge .anhang", { hasText: name });

describe("forwarding a mail with seven attachments", () => {
  // A case that failed midway leaves no compose dialog over the list and no small window for the cases after it.
  afterEach(async () => {
    await seite.setViewportSize({ width: 1440, height: 900 });
    if ((await seite.locator(".verfassen-dialog").count()) > 0) await seite.reload();
  });

  it("keeps the footer with „Senden“ in a 1100×700 window and sends the mail with all seven", async () => {
    await seite.setViewportSize({ width: 1100, height: 700 });
    const dialog = await weiterleiten();
    await bis(async () => (await dialog.locator(".anhang.zustand-bereit").count()) === 7, "alle sieben übernommen");
    const senden = dialog.getByRole("button", { name: "Senden", exact: true });
    await imFenster(seite, senden);
    await imFenster(seite, dialog.getByRole("button", { name: "Entwurf speichern" }));
    // The attachment area scrolls within its bounds; the last chip is reachable.
    await chip(dialog, "Protokoll").scrollIntoViewIfNeeded();
    await imFenster(seite, chip(dialog, "Protokoll"));
    await bildAblegen(seite, "weiterleiten-sieben-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });
    await imFenster(seite, senden);
    await bildAblegen(seite, "weiterleiten-sieben-1440");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await imFenster(seite, senden);

    await dialog.getByRole("textbox", { name: "An", exact: true }).fill("bau@beispiel.de");
    await dialog.getByRole("textbox", { name: "An", exact: true }).press("Enter");
    await senden.click();
    await dialog.waitFor({ state: "detached" });
    let mail;
    await bis(async () => {
      mail = (await umgebung.postfach.gesendet()).find((m) => m.betreff === `WG: ${BETREFF}`);
      return !!mail;
    }, "die Weiterleitung beim Server");
    NAMEN.forEach((name, i) => assert.ok(traegt(mail.mime, i), name));
    await seite.setViewportSize({ width: 1440, height: 900 });
  });

  it("shows an attachment being fetched, one that failed with its retry, and one left out — and sends without it", async () => {
    const { postfach } = umgebung;
    // The first fetch is held, the next one refused.
    await postfach.stoerung({ operation: "GetAttachment", art: "aufhalten" });
    await postfach.stoerung({ operation: "GetAttachment", art: "http", status: 500 });
    const dialog = await weiterleiten();
    const holt = dialog.locator(".anhang.zustand-holt");
    await holt.waitFor();
    await holt.locator(".ph-circle-dashed").waitFor();
    assert.match(await holt.textContent(), /wird geholt …/);
    assert.match(await dialog.locator(".anhang.zustand-offen").first().textContent(), /wartet/);
    await bildAblegen(seite, "weiterleiten-wird-geholt");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "weiterleiten-wird-geholt-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });

    await postfach.weiter();
    const fehler = dialog.locator(".anhang.zustand-fehler");
    await fehler.waitFor();
    await bis(async () => (await dialog.locator(".anhang.zustand-bereit").count()) === 6, "die übrigen sechs übernommen");
    const name = (await fehler.locator(".anhang-name").textContent()).trim();
    assert.match(await fehler.textContent(), /kam nicht/);
    // A red border, and the reason below the chips with the name in red.
    const [rand, rot] = await fehler.evaluate((el) => [getComputedStyle(el).borderTopColor, getComputedStyle(el).getPropertyValue("--bad").trim()]);
    assert.equal(rand, farbe(rot));
    await dialog.locator(".anhaenge .anhang-text", { hasText: `${name}: ` }).waitFor();
    const erneut = fehler.getByRole("button", { name: "Noch einmal versuchen" });
    assert.equal(await tooltipPruefen(seite, erneut), "Noch einmal versuchen");

    // Leave the last one out: struck through and faded, without its own cross.
    const weg = chip(dialog, "Protokoll");
    await weg.getByRole("button", { name: "Nicht mitschicken — die Nachricht geht dann ohne ihn hinaus" }).click();
    await dialog.locator(".anhang.zustand-verworfen", { hasText: "Protokoll" }).waitFor();
    assert.match(await weg.textContent(), /geht nicht mit/);
    const [durch, deckung] = await weg.evaluate((el) => [getComputedStyle(el.querySelector(".anhang-name")).textDecorationLine, getComputedStyle(el).opacity]);
    assert.equal(durch, "line-through");
    assert.equal(deckung, "0.55");
    assert.equal(await weg.getByRole("button").count(), 0);
    await seite.mouse.move(0, 0);
    await bildAblegen(seite, "weiterleiten-kam-nicht-verworfen");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "weiterleiten-kam-nicht-verworfen-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });

    await erneut.click();
    await chip(dialog, name).and(dialog.locator(".zustand-bereit")).waitFor();
    await dialog.getByRole("textbox", { name: "An", exact: true }).fill("bau@beispiel.de");
    await dialog.getByRole("textbox", { name: "An", exact: true }).press("Enter");
    const vorher = (await postfach.gesendet()).length;
    await dialog.getByRole("button", { name: "Senden", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    let mail;
    await bis(async () => {
      const liste = await postfach.gesendet();
      mail = liste.length > vorher ? liste.at(-1) : undefined;
      return !!mail;
    }, "die zweite Weiterleitung beim Server");
    NAMEN.slice(0, 6).forEach((name, i) => assert.ok(traegt(mail.mime, i), name));
    assert.ok(!traegt(mail.mime, 6), "the left-out attachment does not go out");
  });

  it("shows the note while the attachment list is looked up", async () => {
    // The fake always knows the list; the page is told it is still looked up.
    await seite.route("**/__korbel/aufruf", async (route) => {
      const { cmd } = JSON.parse(route.request().postData() ?? "{}");
      if (cmd !== "weiterleitung_vorbereiten" && cmd !== "weiterleitung_stand") return route.fallback();
      await route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: { marke: "wl-nachschlagen", anhaenge: [], laeuft: true, sendbar: false, klage: KLAGE } }) });
    });
    try {
      const dialog = await weiterleiten();
      await dialog.locator(".anhaenge").getByText(KLAGE).waitFor();
      assert.equal(await dialog.locator(".anhaenge .anhang").count(), 0);
      await bildAblegen(seite, "weiterleiten-liste-fehlt");
      await dialog.getByRole("button", { name: "Schließen" }).click();
      await dialog.waitFor({ state: "detached" });
    } finally {
      // Once the answers on their way are given: a rule taken away before would leave one of them to fail unheard.
      await seite.unrouteAll({ behavior: "wait" });
    }
  });

  it("says under the recipients that the stored copy was taken only in part", async () => {
    const hinweis = "Die Nachricht war zu groß und ist nur gekürzt gespeichert — An: 4.994 von 6.000 Empfängern.";
    const betreff = BETREFF.replaceAll("'", "''");
    speicherSql(umgebung, `UPDATE messages SET extensions = json_object('gekuerzt', '${hinweis}') WHERE subject = '${betreff}'`);
    try {
      await seite.reload();
      await listenzeile(seite, BETREFF).click();
      const zeile = seite.locator(".lese-kopf .lese-unvollstaendig");
      await zeile.waitFor();
      assert.equal((await zeile.textContent()).trim(), hinweis);
      assert.equal(await seite.locator(".lese-kopf .lese-an").count(), 1);
      for (const [breite, hoehe] of [[1440, 900], [1100, 700]]) {
        await seite.setViewportSize({ width: breite, height: hoehe });
        await bildAblegen(seite, `lesen-gekuerzt-${breite}`);
      }
    } finally {
      await seite.setViewportSize({ width: 1440, height: 900 });
      speicherSql(umgebung, `UPDATE messages SET extensions = '{}' WHERE subject = '${betreff}'`);
    }
  });
});

/** A colour as getComputedStyle writes it: "#d93850" → "rgb(217, 56, 80)". */
function farbe(hex) {
  const n = Number.parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
}
