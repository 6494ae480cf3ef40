import { describe, expect, it } from "vitest";
import type { PostausgangDto } from "../../api";
import { RUECKFRAGE_SENDEN } from "../../mail/rueckfrage";
import type { Aktion } from "./logik";
import { VERSAND_TEXT, mitVersand, versandHolen, versandMarke, type Versand } from "./versand";

const gesendet: Aktion = {
  id: 3,
  werkzeug: "mail.senden",
  status: "erledigt",
  zeit: 0,
  argumente: { an: ["bob@example.org"], betreff: "Angebot" },
  ergebnis: { eingereiht: true, marke: "m-1", hinweis: "Zum Versand eingereiht, noch keine Zustellbestätigung." },
};

const eintrag = (teil: Partial<PostausgangDto>): PostausgangDto => ({
  marke: "m-1",
  text: "",
  betreff: "Angebot",
  an: "bob@example.org",
  versuche: 0,
  fehler: null,
  haengt: false,
  eingereihtMs: 0,
  ...teil,
});

describe("the state of an approved mail", () => {
  it("is read for a queued mail only", () => {
    expect(versandMarke(gesendet)).toBe("m-1");
    for (const anders of [
      { ...gesendet, status: "freigabe" },
      { ...gesendet, status: "ausgang_unbekannt" },
      { ...gesendet, werkzeug: "mail.entwurf" },
      { ...gesendet, ergebnis: { fehler: "x" } },
      { ...gesendet, ergebnis: null },
    ]) {
      expect(versandMarke(anders)).toBeNull();
    }
  });

  it("tells what the outbox says", async () => {
    const faelle: [string, PostausgangDto[], unknown, Versand][] = [
      ["waiting", [eintrag({})], null, "unterwegs"],
      ["failed once, goes again", [eintrag({ versuche: 1, fehler: "Zeitüberschreitung" })], null, "unterwegs"],
      ["asks whether it went out", [eintrag({ versuche: 1, fehler: RUECKFRAGE_SENDEN, haengt: true })], null, "frage"],
      ["given up", [eintrag({ versuche: 5, fehler: "abgelehnt", haengt: true })], null, "haengt"],
      ["carried out", [], { vorhanden: true, erledigt: true, kennung: "" }, "gesendet"],
      ["discarded", [], { vorhanden: false, erledigt: false, kennung: "" }, "verworfen"],
      ["another mail waits", [eintrag({ marke: "m-2", haengt: true })], { vorhanden: true, erledigt: true, kennung: "" }, "gesendet"],
    ];
    for (const [name, liste, stand, erwartet] of faelle) {
      const api = { postausgang: async () => liste, auftragStand: async () => stand };
      expect(await versandHolen(api, "m-1"), name).toBe(erwartet);
    }
  });

  it("takes the place of the card's state", () => {
    expect(mitVersand("Freigabe 3 · 12.05. 10:00 · Ausgeführt", "unterwegs")).toBe("Freigabe 3 · 12.05. 10:00 · Wird gesendet");
    expect(mitVersand("Freigabe 3 · 12.05. 10:00 · Ausgeführt", "frage")).toBe(
      `Freigabe 3 · 12.05. 10:00 · ${VERSAND_TEXT.frage}`,
    );
  });
});
