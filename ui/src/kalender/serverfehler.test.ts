import { describe, expect, it } from "vitest";
import { SERVER_WEG, schreibfehler, serverWeg } from "./serverfehler";

describe("serverWeg", () => {
  it.each([
    ["Postfach: Netzwerkfehler: Aufgabe speichern (CreateItem): Keine Verbindung zu 127.0.0.1.", true],
    ["Postfach: Netzwerkfehler: Notiz anlegen (CreateItem): Die Verbindung zu 127.0.0.1 brach ab.", true],
    ["Postfach: Zeitüberschreitung nach 30000 ms", true],
    ["Postfach: Netzwerkfehler: Der Name „mail.firma.de“ lässt sich nicht auflösen.", true],
    ["Postfach: Der Server meldet einen Fehler (503): Wartung", true],
    ["Postfach: Der Server meldet einen Fehler (400): ErrorInvalidRequest", false],
    ["Postfach: Der Server meldet einen Fehler (500): Keine Verbindung zur Datenbank", false],
    ["Eine Aufgabe braucht einen Titel.", false],
    ["Speicher: database is locked", false],
  ])("%s → %s", (text, weg) => {
    expect(serverWeg(text)).toBe(weg);
  });

  it("keeps host and transfer details out of the user's text and the core's text otherwise", () => {
    expect(schreibfehler(new Error("Postfach: Netzwerkfehler: Notiz anlegen (CreateItem): Keine Verbindung zu 127.0.0.1. (Failed to connect)"))).toBe(SERVER_WEG);
    expect(schreibfehler("Postfach: Der Server meldet einen Fehler (400): kaputt")).toBe("Postfach: Der Server meldet einen Fehler (400): kaputt");
  });
});
