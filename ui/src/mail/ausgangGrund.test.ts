import { describe, expect, it } from "vitest";
import { ausgangGrund } from "./ausgangGrund";
import { RUECKFRAGE_SENDEN } from "./rueckfrage";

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
    // The sentence is the user's: no status code, no operation name of the protocol.
    expect(g?.satz).not.toMatch(/\(\d{3}\)|CreateItem|SOAP/);
  });

  it("says nothing without an error and leaves the question whether to send again to its own words", () => {
    expect(ausgangGrund(null)).toBeNull();
    expect(ausgangGrund("")).toBeNull();
    expect(ausgangGrund(RUECKFRAGE_SENDEN)).toBeNull();
  });
});
