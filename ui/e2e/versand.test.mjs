// A mail approved in the chat while the server holds the send: against korbel --browser, the seeded fake Exchange
// server and the fake language model of korbel_attrappen. The approval card and the outbox tell one story at every
// step — on its way while the request is held, the question whether it went out after a restart, sent once it
// arrived — the attempt count stays at the one request the server received, and a mail that arrived is not asked
// about. Run through src/testing/mit_sitzung.sh; exits 77 (skipped) without it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { bildAblegen, bis, chatOeffnen, mitPostfachUndModell } from "./werkzeug.mjs";

const LANG = { timeout: 60_000 };
const BETREFF = "Angebot Halle Süd";
const RUECKFRAGE = "möglicherweise schon gesendet — erneut senden?";

let umgebung;
before(async () => {
  umgebung = await mitPostfachUndModell();
});
after(async () => {
  await umgebung?.aufraeumen();
});

const karte = (seite) => seite.locator("section.pavon-freigabe", { hasText: BETREFF });
const kartenstand = async (seite) => (await karte(seite).locator(".pavon-unterzeile").innerText()).split(" · ").at(-1);
const eintrag = async () => (await umgebung.aufrufen("postausgang")).find((e) => e.betreff === BETREFF) ?? null;

/** The outbox view with the mail chosen: "{n} Versuch(e) · …" as its reading pane shows it. */
async function ausgangZeile(seite) {
  const leiste = seite.locator(".ordnerleiste .ordner-zeile.postausgang");
  await bis(async () => (await leiste.count()) > 0, "Postausgang in der Leiste", 30_000);
  await leiste.click();
  await seite.locator('.liste[aria-label="Postausgang"] .zeile', { hasText: BETREFF }).click();
  const kopf = seite.locator('section[aria-label="Auftrag"] .lese-kopf p').last();
  await kopf.waitFor();
  return kopf;
}

describe("a mail approved while the server holds the send", () => {
  it("says it is on its way while the one request is held", async () => {
    const { seite, postfach } = umgebung;
    await postfach.stoerung({ operation: "CreateItem", art: "aufhalten" });
    await postfach.entscheidung({
      antwort: "Ich bereite die Mail vor.",
      werkzeug: "mail.senden",
      argumente: { an: ["bob@example.org"], betreff: BETREFF, text: "Hallo Bob,\n\nanbei das Angebot.\n\nViele Grüße" },
    });
    await postfach.entscheidung({ antwort: "Die Mail ist zum Versand eingereiht." });
    await seite.setViewportSize({ width: 1440, height: 900 });
    const chat = await chatOeffnen(seite);
    const feld = chat.getByRole("textbox", { name: "Nachricht an Pavon" });
    await feld.fill("Schick Bob das Angebot.");
    await feld.press("Enter");
    await karte(seite).getByRole("button", { name: "Ja, senden" }).click(LANG);
    await bis(async () => (await postfach.anfragen("CreateItem")).length === 1, "der Server hält den Versand", 30_000);

    // The card does not claim more than the outbox knows: the mail is queued, not sent.
    await bis(async () => (await kartenstand(seite)) === "Wird gesendet", "die Karte zeigt „Wird gesendet“");
    assert.notEqual(await kartenstand(seite), "Ausgeführt");
    const wartend = await eintrag();
    assert.ok(wartend, "die Mail steht im Postausgang");
    assert.equal(wartend.haengt, false);
    assert.equal(wartend.versuche, 0);
    assert.equal((await postfach.gesendet()).filter((m) => m.betreff === BETREFF).length, 0);
    await bildAblegen(seite, "versand-gehalten-1440");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await karte(seite).scrollIntoViewIfNeeded();
    await bildAblegen(seite, "versand-gehalten-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });
  });

  it("asks whether it went out after a restart, counting the one request only", async () => {
    const { postfach } = umgebung;
    const seite = await umgebung.neuStarten();
    await seite.setViewportSize({ width: 1440, height: 900 });
    // The program starts anew while the server still holds the request: it looks, finds no copy, and asks.
    await bis(async () => (await eintrag())?.fehler === RUECKFRAGE, "der Postausgang fragt", 60_000);
    const chat = await chatOeffnen(seite);
    await chat.locator("section.pavon-freigabe").first().waitFor(LANG);
    await bis(
      async () => (await kartenstand(seite)) === "Möglicherweise gesendet – wartet auf dich im Postausgang",
      "die Karte fragt wie der Postausgang",
    );
    const kopf = await ausgangZeile(seite);
    assert.equal(await kopf.innerText(), "1 Versuch · wartet auf dich");
    await seite.getByText(RUECKFRAGE).waitFor();
    await bildAblegen(seite, "versand-rueckfrage-1440");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "versand-rueckfrage-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });
    // The program keeps looking meanwhile (a search for the mail's copy at the server each time); looking sends
    // nothing and counts no attempt.
    const gesucht = (await postfach.anfragen("FindItem")).length;
    await bis(async () => (await postfach.anfragen("FindItem")).length >= gesucht + 2, "zwei weitere Blicke", 30_000);
    const gefragt = await eintrag();
    assert.equal(gefragt.versuche, 1);
    assert.equal(gefragt.haengt, true);
    assert.equal((await postfach.anfragen("CreateItem")).length, 1);
  });

  it("says sent, and stops asking, once the held mail arrived", async () => {
    const { seite, postfach } = umgebung;
    await postfach.weiter();
    await bis(async () => (await postfach.gesendet()).some((m) => m.betreff === BETREFF), "die Mail kam beim Server an", 30_000);
    // Nobody does anything: the program finds the copy on its own within seconds.
    await bis(async () => (await eintrag()) === null, "der Postausgang fragt nicht mehr", 20_000);
    await bis(async () => (await kartenstand(seite)) === "Gesendet", "die Karte zeigt „Gesendet“", 20_000);
    await seite.locator('.liste[aria-label="Postausgang"]').getByText("In dieser Ansicht ist nichts.").waitFor({ timeout: 20_000 });
    assert.equal((await postfach.gesendet()).filter((m) => m.betreff === BETREFF).length, 1);
    assert.equal((await postfach.anfragen("CreateItem")).length, 1);
    const chat = await chatOeffnen(seite);
    await karte(seite).scrollIntoViewIfNeeded();
    assert.ok(await chat.isVisible());
    await bildAblegen(seite, "versand-gesendet-1440");
  });
});
