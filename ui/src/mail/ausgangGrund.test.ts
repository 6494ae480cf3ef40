import { describe, expect, it } from "vitest";
import type { PostausgangDto } from "../api";
import { aufgegebenHinweis, auftragSatz, ausgangGrund } from "./ausgangGrund";
import { RUECKFRAGE_SENDEN } from "./rueckfrage";

// How the core begins the error of a change whose request the server took and never answered.
const VERSTUMMT = "Der Server hat die Anfrage angenommen, aber nicht beantwortet; ob er die Änderung ausgeführt hat, ist offen.";

// How the core begins the error of an entry the server put off every time while it answered others.
const ZURUECKGESTELLT =
  "Der Server hat diesen Auftrag immer wieder zurückgestellt, während er andere Anfragen beantwortet hat. Von selbst wird er nicht mehr versucht.";

// A request in the polite form ("senden Sie", "lassen Sie sich"); "Sie wartet" is the mail.
const DU_NICHT_SIE = /[a-zäöü]en Sie\b|\b(?:Ihnen|Ihr|Ihre)\b/;

describe("why a mail waits in the outbox", () => {
  it.each([
    [
      "Der Server meldet einen Fehler (503): Senden (CreateItem): Der Dienst ist gerade nicht erreichbar. Ohne SOAP-Rumpf antwortet nicht Exchange selbst, sondern die Web-Ebene davor …",
      "Server nicht erreichbar",
    ],
    ["Der Server meldet einen Fehler (500): Senden (CreateItem): Der Server meldet einen internen Fehler, schickt aber keinen SOAP-Fehler mit.", "Fehler am Server"],
    ["Der Server meldet einen Fehler (401): Unauthorized", "Anmeldung abgelehnt"],
    ["Netzwerkfehler: Verbindung abgelehnt", "Keine Verbindung"],
    ["Der Server meldet einen Fehler (400): ErrorInvalidRecipients", "Vom Server abgewiesen"],
  ])("%s → %s", (fehler, kurz) => {
    const g = ausgangGrund(fehler);
    expect(g?.kurz).toBe(kurz);
    // The sentence is the user's: no status code, no operation name of the protocol, and "du" as everywhere else.
    expect(g?.satz).not.toMatch(/\(\d{3}\)|CreateItem|SOAP/);
    expect(g?.satz).not.toMatch(DU_NICHT_SIE);
  });

  it.each([
    // The status only from the core's prefix: a number in brackets in the server's own text is no status.
    ["Der Server meldet einen Fehler (400): Senden (CreateItem): 5.1.1 (550) mailbox unavailable", "Vom Server abgewiesen", /von selbst geht sie nicht hinaus/],
    ["Senden (CreateItem): Antwort (550) mailbox unavailable", "Vom Server abgewiesen", /Sie wartet auf diesem Rechner/],
    ["(503): Senden (CreateItem): Der Dienst ist gerade nicht erreichbar.", "Server nicht erreichbar", /Sie wartet/],
    // 403 is a missing right, not a failed sign-in; 429 passes; other refusals do not pass by themselves.
    ["Der Server meldet einen Fehler (403): /me/sendMail: ErrorSendAsDenied: Zugang verweigert", "Senden nicht erlaubt", /Berechtigung/],
    ["Der Server meldet einen Fehler (429): /me/sendMail: Too many requests", "Server ausgelastet", /später erneut/],
    ["Der Server meldet einen Fehler (413): /me/sendMail: Request Entity Too Large", "Vom Server abgewiesen", /von selbst geht sie nicht hinaus/],
    ["Anmeldung abgelehnt (invalid_grant): Token abgelaufen", "Anmeldung abgelehnt", /Anmeldung wieder gelingt/],
    ["Zu viele Anfragen, frühestens in 30 s erneut", "Server ausgelastet", /später erneut/],
    ["Der Server hat die Anmeldung abgelehnt (401).", "Anmeldung abgelehnt", /Anmeldung wieder gelingt/],
    // Taken but never answered: whether it was carried out is open, whatever words the transport found.
    [`${VERSTUMMT} (Netzwerkfehler: Der Server antwortet nicht (Zeitueberschreitung).)`, "Server antwortet nicht", /ist offen/],
  ])("%s → %s", (fehler, kurz, satz) => {
    const g = ausgangGrund(fehler);
    expect(g?.kurz).toBe(kurz);
    expect(g?.satz).toMatch(satz);
    expect(g?.satz).not.toMatch(/\(\d{3}\)|CreateItem|SOAP/);
    expect(g?.satz).not.toMatch(DU_NICHT_SIE);
  });

  // A gateway answers for the server only after the request went out, and may have passed it on: the mail is looked
  // for before it goes again. Saying the server did not take it would be a guess.
  it.each([502, 503, 504])("a gateway's %i leaves open whether the mail arrived, and says it is looked for first", (status) => {
    const g = ausgangGrund(`Der Server meldet einen Fehler (${status}): /me/sendMail: HTTP ${status}`);
    expect(g?.kurz).toBe("Server nicht erreichbar");
    expect(g?.satz).toMatch(/ist offen/);
    expect(g?.satz).toMatch(/wird nachgesehen, ob sie schon angekommen ist/);
    expect(g?.satz).not.toMatch(/nicht angenommen/);
    expect(g?.satz).not.toMatch(DU_NICHT_SIE);
  });

  // Put off every time while the server answered others: given up, with the server's reason in the user's words.
  it.each([
    ["Zu viele Anfragen, frühestens in 30 s erneut", "Server ausgelastet"],
    ["Der Server meldet einen Fehler (503): Senden (CreateItem): <html><body>Service Unavailable</body></html>", "Server nicht erreichbar"],
    ["Unerwartete Antwort", "Server ausgelastet"],
  ])("put off every time (%s) → %s, and what is left to do", (server, kurz) => {
    const g = ausgangGrund(`${ZURUECKGESTELLT}\n${server}`);
    expect(g?.kurz).toBe(kurz);
    expect(g?.satz).toMatch(/immer wieder zurückgestellt.*„Erneut versuchen“.*„Verwerfen“/);
    expect(g?.satz).not.toMatch(/\(\d{3}\)|CreateItem|SOAP/);
    expect(g?.satz).not.toMatch(DU_NICHT_SIE);
  });

  it("says nothing without an error and leaves the question whether to send again to its own words", () => {
    expect(ausgangGrund(null)).toBeNull();
    expect(ausgangGrund("")).toBeNull();
    expect(ausgangGrund(RUECKFRAGE_SENDEN)).toBeNull();
  });
});

describe("the outbox view's sentence for a change of a message", () => {
  it.each<[string, string, boolean, RegExp]>([
    ["refused for good", "Der Server meldet einen Fehler (400): ungültig", true, /Der Server hat diese Änderung abgelehnt/],
    ["never answered, for good", `${VERSTUMMT} (Netzwerkfehler: keine Antwort)`, true, /mehrmals nicht geantwortet.*„Erneut versuchen“.*verwirf/],
    ["away for now", "Netzwerkfehler: Verbindung abgelehnt", false, /wartet auf diesem Rechner/],
    ["put off every time, for good", `${ZURUECKGESTELLT}\nZu viele Anfragen, frühestens in 1 min erneut`, true, /immer wieder zurückgestellt.*„Erneut versuchen“.*„Verwerfen“/],
  ])("%s", (_, fehler, haengt, satz) => {
    expect(auftragSatz(fehler, haengt)).toMatch(satz);
    expect(auftragSatz(fehler, haengt)).not.toMatch(DU_NICHT_SIE);
  });
});

describe("the status panel's notice of what the outbox gave up on", () => {
  const eintrag = (e: Partial<PostausgangDto>): PostausgangDto => ({
    marke: "m",
    text: "",
    betreff: "Nachricht verschieben",
    an: "",
    versuche: 5,
    fehler: "Der Server meldet einen Fehler (400): Verschieben (MoveItem): ErrorInvalidIdMalformed",
    haengt: true,
    eingereihtMs: 1,
    ...e,
  });
  it.each<[string, PostausgangDto[], string | null]>([
    ["nothing given up", [eintrag({ haengt: false, versuche: 2 })], null],
    ["the question whether to send once more has its own place", [eintrag({ fehler: RUECKFRAGE_SENDEN, an: "a@b.de" })], null],
    [
      "a change, named with its message",
      [eintrag({ haengt: false }), eintrag({ text: "„Angebot Halle“ nach „Archiv“" })],
      "Nicht ausgeführt: Nachricht verschieben („Angebot Halle“ nach „Archiv“). Grund: Vom Server abgewiesen. Von selbst wird es nicht mehr versucht.\nDer Server meldet einen Fehler (400): Verschieben (MoveItem): ErrorInvalidIdMalformed",
    ],
    [
      "a mail the server put off every time, with its reason",
      [eintrag({ betreff: "Bericht", an: "a@b.de", fehler: `${ZURUECKGESTELLT}\nZu viele Anfragen, frühestens in 1 min erneut` })],
      `Nicht ausgeführt: Nachricht „Bericht“ an a@b.de. Grund: Server ausgelastet. Von selbst wird es nicht mehr versucht.\n${ZURUECKGESTELLT}\nZu viele Anfragen, frühestens in 1 min erneut`,
    ],
    [
      "a mail and two more",
      [eintrag({ betreff: "Bericht", an: "a@b.de", fehler: "Der Server meldet einen Fehler (403): Zugriff verweigert" }), eintrag({}), eintrag({})],
      "Nicht ausgeführt: Nachricht „Bericht“ an a@b.de und 2 weitere Aufträge. Grund: Senden nicht erlaubt. Von selbst wird es nicht mehr versucht.\nDer Server meldet einen Fehler (403): Zugriff verweigert",
    ],
  ])("%s", (_, liste, text) => {
    expect(aufgegebenHinweis(liste)).toBe(text);
  });
});
