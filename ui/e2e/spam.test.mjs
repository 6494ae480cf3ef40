// The spam question against the real program: korbel --browser with the seeded mailbox and the fake spam-filter
// relay beside it, signed in to the relay on an earlier day (the sign-in lies in the throw-away keychain). A mail
// is reported as spam and a sender blocked from the message's context menu; the relay's answers show in the
// question. Run through src/testing/mit_sitzung.sh; exits 77 (skipped) without it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { bildAblegen, mitPostfach } from "./werkzeug.mjs";

let umgebung;
let seite;
before(async () => {
  process.env.KORBEL_ATTRAPPEN_SENDRIK = "anmelden";
  umgebung = await mitPostfach();
  seite = umgebung.seite;
  await seite.setViewportSize({ width: 1440, height: 900 });
  await zeile("Gewinnspiel: Sie haben gewonnen").waitFor({ timeout: 30_000 });
});
after(async () => {
  await umgebung?.aufraeumen();
});

const zeile = (betreff) => seite.locator(".zeile", { has: seite.locator(".zeile-betreff", { hasText: betreff }) }).first();
const frage = () => seite.getByRole("dialog", { name: /^(Als Spam markieren|Absender blockieren)$/ });

async function fragen(betreff, eintrag) {
  await zeile(betreff).click({ button: "right" });
  await seite.getByRole("menuitem", { name: eintrag, exact: true }).click();
  await frage().waitFor();
}

describe("spam question", () => {
  it("reports a delivered mail to the relay, once, and leaves it in the inbox", async () => {
    await fragen("Gewinnspiel: Sie haben gewonnen", "Als Spam markieren");
    const dialog = frage();
    await dialog.getByText("Meldet diese Nachricht als Spam an Sendrik. Die bereits zugestellte E-Mail bleibt im Postfach.").waitFor();
    await bildAblegen(seite, "spam-frage-1440");
    await dialog.getByRole("button", { name: "Als Spam melden" }).click();
    await dialog.getByText("Sendrik hat die Aktion bestätigt.").waitFor({ timeout: 20_000 });
    await bildAblegen(seite, "spam-bestaetigt-1440");
    await dialog.getByRole("button", { name: "Fertig" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await zeile("Gewinnspiel: Sie haben gewonnen").count(), 1);

    // The relay remembers the report.
    await fragen("Gewinnspiel: Sie haben gewonnen", "Als Spam markieren");
    await frage().getByRole("button", { name: "Als Spam melden" }).click();
    await frage().getByText("Diese Aktion wurde bereits ausgeführt.").waitFor({ timeout: 20_000 });
    await frage().getByRole("button", { name: "Fertig" }).click();
  });

  it("blocks a sender in the smallest window, with the question on screen", async () => {
    await seite.setViewportSize({ width: 1100, height: 700 });
    await fragen("Gewinnspiel: Sie haben gewonnen", "Absender blockieren");
    const dialog = frage();
    const knopf = dialog.getByRole("button", { name: "Absender blockieren" });
    assert.match(await knopf.getAttribute("class"), /warnung/);
    const b = await knopf.boundingBox();
    assert.ok(b.x >= 0 && b.y >= 0 && b.x + b.width <= 1100 && b.y + b.height <= 700, JSON.stringify(b));
    await bildAblegen(seite, "spam-blockieren-1100");
    await knopf.click();
    await dialog.getByText("Sendrik hat die Aktion bestätigt.").waitFor({ timeout: 20_000 });
    await bildAblegen(seite, "spam-blockiert-1100");
    await dialog.getByRole("button", { name: "Fertig" }).click();
    await seite.setViewportSize({ width: 1440, height: 900 });
  });

  it("offers the relay only for a single message", async () => {
    const zeilen = seite.locator(".liste .zeile");
    await zeilen.nth(0).click();
    await zeilen.nth(1).click({ modifiers: ["Control"] });
    await zeilen.nth(1).click({ button: "right" });
    await seite.getByRole("menuitem", { name: /^Verschieben/ }).waitFor();
    assert.equal(await seite.getByRole("menuitem", { name: "Als Spam markieren" }).count(), 0);
    await seite.keyboard.press("Escape");
  });

  it("tells in the settings that the relay's quarantine page needs its plug-in", async () => {
    await seite.getByRole("button", { name: "Einstellungen" }).first().click();
    await seite.locator('[data-abschnitt="spamfilter"]').click();
    await seite.getByText("Bitte zuerst das Sendrik-Plugin unter Erweiterungen installieren.").waitFor();
    await bildAblegen(seite, "spam-einstellungen-1440");
  });
});
