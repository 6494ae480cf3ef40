// The chat with the background agent against korbel --browser, the seeded fake Exchange server and the fake
// language model of korbel_attrappen: a question with its streamed answer, a send approved in the chat and found at
// the mail server, a refused send, and the conversation after a restart. Run through src/testing/mit_sitzung.sh;
// exits 77 (skipped) without it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { bildAblegen, bis, mitPostfach } from "./werkzeug.mjs";

let umgebung;
before(async () => {
  umgebung = await mitPostfach();
  await umgebung.aufrufen("modell_setzen", { url: umgebung.postfach.llm, modell: "attrappe" });
});
after(async () => {
  await umgebung?.aufraeumen();
});

const LANG = { timeout: 60_000 };

async function chatOeffnen(seite) {
  if ((await seite.locator(".pavon-chat").count()) === 0) {
    await seite.getByRole("button", { name: "Assistent", exact: true }).click();
  }
  const chat = seite.getByRole("dialog", { name: "Pavon-Chat" });
  await chat.waitFor();
  return chat;
}

async function fragen(chat, text) {
  const feld = chat.getByRole("textbox", { name: "Nachricht an Pavon" });
  await feld.fill(text);
  await feld.press("Enter");
  await chat.locator(".pavon-nachricht.nutzer", { hasText: text }).waitFor(LANG);
}

const mail = (betreff) => ({
  an: ["bob@example.org"],
  kopie: ["chefin@example.org"],
  blindkopie: ["archiv@example.org"],
  betreff,
  text: `Hallo Bob,\n\n${betreff}.\n\nViele Grüße`,
});

describe("the chat with the agent", () => {
  it("answers a question in the chat", async () => {
    const { seite, postfach } = umgebung;
    await postfach.entscheidung({ antwort: "Heute ist der Quartalsbericht wichtig." });
    await seite.setViewportSize({ width: 1440, height: 900 });
    const chat = await chatOeffnen(seite);
    await chat.getByText("Woran soll ich mitarbeiten?").waitFor();
    await bildAblegen(seite, "chat-leer-1440");
    await fragen(chat, "Was ist heute wichtig?");
    await chat.locator(".pavon-nachricht.pavon", { hasText: "Heute ist der Quartalsbericht wichtig." }).waitFor(LANG);
    await bildAblegen(seite, "chat-antwort-1440");
  });

  it("sends a mail only after the approval in the chat, with every recipient on the card", async () => {
    const { seite, postfach } = umgebung;
    await postfach.entscheidung({ antwort: "Ich bereite die Mail vor.", werkzeug: "mail.senden", argumente: mail("Termin morgen") });
    await postfach.entscheidung({ antwort: "Die Mail ist zum Versand eingereiht." });
    const chat = await chatOeffnen(seite);
    await fragen(chat, "Schreib Bob wegen morgen.");
    const karte = chat.locator("section.pavon-freigabe", { hasText: "Termin morgen" });
    await karte.getByRole("button", { name: "Ja, senden" }).waitFor(LANG);
    for (const teil of ["bob@example.org", "chefin@example.org", "archiv@example.org", "Blindkopie", "Viele Grüße"]) {
      assert.ok((await karte.innerText()).includes(teil), `${teil} fehlt auf der Karte`);
    }
    assert.equal((await postfach.gesendet()).filter((m) => m.betreff === "Termin morgen").length, 0);
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "chat-freigabe-1100");
    await karte.getByRole("button", { name: "Ja, senden" }).click();
    await chat.locator(".pavon-nachricht", { hasText: "Die Mail ist zum Versand eingereiht." }).waitFor(LANG);
    await bis(async () => {
      await umgebung.aufrufen("sync_now");
      return (await postfach.gesendet()).some((m) => m.betreff === "Termin morgen");
    }, "die Mail kam nicht beim Server an");
    const gesendet = (await postfach.gesendet()).filter((m) => m.betreff === "Termin morgen");
    assert.equal(gesendet.length, 1);
    assert.ok(gesendet[0].an.includes("bob@example.org"));
    await seite.setViewportSize({ width: 1440, height: 900 });
  });

  it("sends nothing when the approval is refused", async () => {
    const { seite, postfach } = umgebung;
    await postfach.entscheidung({ antwort: "Ich bereite die Mail vor.", werkzeug: "mail.senden", argumente: mail("Absage Freitag") });
    await postfach.entscheidung({ antwort: "Gut, ich sende sie nicht." });
    const chat = await chatOeffnen(seite);
    await fragen(chat, "Sag Bob für Freitag ab.");
    const karte = chat.locator("section.pavon-freigabe", { hasText: "Absage Freitag" });
    await karte.getByRole("button", { name: "Nein" }).click(LANG);
    await chat.locator(".pavon-nachricht", { hasText: "Gut, ich sende sie nicht." }).waitFor(LANG);
    const unterzeile = karte.locator(".pavon-unterzeile");
    await bis(async () => (await unterzeile.innerText()).endsWith("· Abgelehnt"), "die Karte zeigt nicht „Abgelehnt“");
    await umgebung.aufrufen("sync_now");
    assert.equal((await postfach.gesendet()).filter((m) => m.betreff === "Absage Freitag").length, 0);
    await bildAblegen(seite, "chat-abgelehnt-1440");
  });

  it("starts a new conversation from the settings and opens it in the chat", async () => {
    const { seite } = umgebung;
    await seite.locator('[data-eintrag="einstellungen"]').click();
    await seite.locator('[data-abschnitt="ki"]').click();
    const panel = seite.getByRole("region", { name: "Pavon-Gespräche" });
    await panel.getByLabel("Titel Gespräch 1").waitFor(LANG);
    await panel.getByLabel("Titel für neues Gespräch").fill("Projekt Elbe");
    await panel.getByRole("button", { name: "Neues Gespräch" }).click();
    const chat = seite.getByRole("dialog", { name: "Pavon-Chat" });
    await chat.getByText("Woran soll ich mitarbeiten?").waitFor(LANG);
    await panel.getByLabel("Titel Gespräch 2").waitFor(LANG);
    assert.equal(await panel.getByLabel("Titel Gespräch 2").inputValue(), "Projekt Elbe");
    await bildAblegen(seite, "chat-gespraeche-1440");
    const zeile = panel.locator("li", { has: seite.getByLabel("Titel Gespräch 2") });
    await zeile.getByRole("button", { name: "Archivieren" }).click();
    await zeile.getByRole("button", { name: "Wieder öffnen" }).waitFor(LANG);
    await chat.getByRole("button", { name: "Chat schließen" }).click();
    await seite.locator('[data-eintrag="mail"]').click();
  });

  it("shows the conversation again after a restart", async () => {
    const seite = await umgebung.neuStarten();
    const chat = await chatOeffnen(seite);
    await chat.locator(".pavon-nachricht", { hasText: "Heute ist der Quartalsbericht wichtig." }).waitFor(LANG);
    await chat.locator("section.pavon-freigabe", { hasText: "Termin morgen" }).waitFor(LANG);
    await bildAblegen(seite, "chat-neustart-1440");
  });
});
