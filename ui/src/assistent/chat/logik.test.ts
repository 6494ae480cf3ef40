import { describe, expect, it } from "vitest";
import {
  FREIGABE_FRIST_MS,
  freigabeKarte,
  kopfStatus,
  meldungsText,
  neueHinweise,
  regelWerkzeuge,
  slashAuswahl,
  vorschauAktion,
  type Aktion,
  type Stand,
} from "./logik";
import { T0, stand } from "./testStand";

const senden: Aktion = {
  id: 5,
  werkzeug: "mail.senden",
  status: "freigabe",
  zeit: T0,
  argumente: {
    konto: "ich@firma.de",
    an: ["anna@beispiel.de"],
    kopie: ["chef@firma.de"],
    blindkopie: ["heimlich@extern.de"],
    betreff: "WG: Bericht",
    text: "Zur Info\n\n--- Weitergeleitete Nachricht ---\nVon: anna@beispiel.de\nBetreff: Bericht\n\nGeheime Zahlen",
    _pavonAnhaenge: [{ name: "zahlen.xlsx", bytes: 12345, sha256: "x" }],
    _pavonBezug: { kennung: "m1" },
  },
};

describe("approval card", () => {
  it("shows every recipient, the mailbox and the whole forwarded body of a mail", () => {
    const k = freigabeKarte(senden, T0 + 1000);
    expect(k.titel).toBe("Mail zum Senden vorbereitet");
    expect(k.unterzeile).toMatch(/^Freigabe 5 · \d\d\.\d\d\. \d\d:\d\d · Deine Antwort fehlt$/);
    expect(Object.fromEntries(k.zeilen.map((z) => [z.beschriftung, z.wert]))).toEqual({
      "Von Postfach": "ich@firma.de",
      An: "anna@beispiel.de",
      Kopie: "chef@firma.de",
      Blindkopie: "heimlich@extern.de",
      Betreff: "WG: Bericht",
      Inhalt: (senden.argumente as { text: string }).text,
      Anhänge: "zahlen.xlsx (12.345 Bytes)",
    });
    expect(k.knoepfe).toEqual({ ja: "Ja, senden", aendern: "Freigabe 5: Bitte ändern – " });
  });

  it.each([
    ["pending", "freigabe", FREIGABE_FRIST_MS, "Deine Antwort fehlt", true],
    ["expired", "freigabe", FREIGABE_FRIST_MS + 1, "Abgelaufen", false],
    ["done", "erledigt", 10, "Ausgeführt", false],
    ["refused", "abgelehnt", 10, "Abgelehnt", false],
    ["unknown", "historisch", 10, "Siehe Gespräch", false],
  ])("%s action: state and buttons", (_fall, status, alter, zustand, knoepfe) => {
    const k = freigabeKarte({ ...senden, werkzeug: "kalender.anlegen", status, argumente: { titel: "Treffen", beginnMs: T0 } }, T0 + alter);
    expect(k.unterzeile.endsWith(zustand)).toBe(true);
    expect(k.knoepfe !== null).toBe(knoepfe);
    if (knoepfe) expect(k.knoepfe?.ja).toBe("Ja, ausführen");
    expect(k.hinweis).toBe(zustand === "Abgelaufen" ? "Bitte lass die Aktion bei Bedarf neu vorbereiten." : null);
    expect(k.titel).toBe("Termin anlegen");
  });

  it("names a saved attachment's folder and hides the check data", () => {
    const k = freigabeKarte(
      { ...senden, werkzeug: "mail.anhang_speichern", argumente: { kennung: "m1", anhang: "a1", ordner: "/home/x/Downloads", _pavonX: 1 } },
      T0,
    );
    expect(k.titel).toBe("Anhang speichern");
    expect(k.zeilen.map((z) => `${z.beschriftung}=${z.wert}`)).toEqual(["Bezug=m1", "anhang=a1", "Ordner=/home/x/Downloads"]);
  });

  it("shows what a standing order lets the agent do on its own, and the entry a memory change replaces", () => {
    const auftrag = freigabeKarte({ ...senden, werkzeug: "auftrag.merken", argumente: { text: "Rechnungen kennzeichnen", werkzeuge: ["mail.markieren", "anbindung.crm.notiz"] } }, T0);
    expect(auftrag.titel).toBe("Arbeitsauftrag merken");
    expect(auftrag.zeilen.map((z) => `${z.beschriftung}=${z.wert}`)).toEqual([
      "Arbeitsauftrag=Rechnungen kennzeichnen",
      "Ohne Rückfrage erlaubt=E-Mail kennzeichnen, anbindung.crm.notiz",
    ]);
    expect(auftrag.hinweis).toMatch(/^Erst mit „Ja“ wird gespeichert\./);
    const leer = freigabeKarte({ ...senden, werkzeug: "auftrag.merken", argumente: { text: "Melde Versand", werkzeuge: [] } }, T0);
    expect(leer.zeilen.at(-1)?.wert).toBe("nichts – nur Meldungen");
    const bestaetigen = freigabeKarte(
      { ...senden, werkzeug: "auftrag.merken", argumente: { id: 7, text: "Sortiere Rechnungen", werkzeuge: ["mail.verschieben"] } },
      T0,
    );
    expect(bestaetigen.titel).toBe("Arbeitsauftrag bestätigen");
    expect(bestaetigen.zeilen.map((z) => z.beschriftung)).toEqual(["Auftrag Nr.", "Arbeitsauftrag", "Ohne Rückfrage erlaubt"]);
    const aendern = freigabeKarte({ ...senden, werkzeug: "gedaechtnis.aendern", argumente: { id: 4, text: "Anna mag Kaffee", eintrag: "Anna mag Tee" } }, T0);
    expect(aendern.titel).toBe("Eintrag ändern");
    expect(aendern.zeilen.map((z) => `${z.beschriftung}=${z.wert}`)).toEqual(["Nummer=4", "Neu=Anna mag Kaffee", "Bisher=Anna mag Tee"]);
    expect(aendern.hinweis).toBeNull();
    // A rule's new text comes with the tools it will allow, and the same warning as a new order.
    const regel = freigabeKarte(
      { ...senden, werkzeug: "gedaechtnis.aendern", argumente: { id: 4, text: "Newsletter lesen", eintrag: "Newsletter", werkzeuge: ["mail.markieren"] } },
      T0,
    );
    expect(regel.zeilen.at(-1)).toEqual({ beschriftung: "Ohne Rückfrage erlaubt", wert: "E-Mail kennzeichnen", mehrzeilig: false });
    expect(regel.hinweis).toMatch(/^Erst mit „Ja“/);
    // Once decided, the card no longer warns.
    expect(freigabeKarte({ ...senden, werkzeug: "auftrag.merken", status: "erledigt", argumente: { text: "x", werkzeuge: [] } }, T0).hinweis).toBeNull();
  });

  it.each([
    [null, "Erlaubt noch nichts selbständig – wartet auf deine Bestätigung", true],
    [[], "Nur Meldungen, ändert nichts selbständig", false],
    [["mail.markieren", "kontakte.verschieben"], "Ohne Rückfrage: E-Mail kennzeichnen, Kontakt verschieben", false],
  ])("names what a rule allows: %j", (werkzeuge, text, offen) => {
    expect(regelWerkzeuge(werkzeuge)).toEqual({ text, offen });
  });

  it("says that saving over an existing contact replaces it, and lists its addresses as text", () => {
    const k = freigabeKarte(
      { ...senden, werkzeug: "kontakte.speichern", argumente: { kennung: "K1", name: "Miriam Vogt", adressen: ["a@x.example", "b@x.example"] } },
      T0,
    );
    expect(k.zeilen.map((z) => `${z.beschriftung}=${z.wert}`)).toEqual(["Bezug=K1", "Name=Miriam Vogt", "E-Mail-Adressen=a@x.example, b@x.example"]);
    expect(k.hinweis).toBe("Ersetzt den vorhandenen Eintrag: Was dort bisher steht, wird überschrieben.");
    expect(freigabeKarte({ ...senden, werkzeug: "kontakte.speichern", argumente: { name: "Neu" } }, T0).hinweis).toBeNull();
  });

  it("titles a company tool by its connection", () => {
    const k = freigabeKarte({ ...senden, werkzeug: "anbindung.crm.kunde_anlegen", argumente: {} }, T0, [
      { kennung: "crm", name: "Kundenakte", art: "crm", aktiv: true },
    ]);
    expect(k.titel).toBe("Kundenakte · kunde_anlegen");
  });

  it("finds the card of a preview message, or keeps the preview as history", () => {
    const n = { id: 9, rolle: "freigabe", zeit: T0, text: JSON.stringify({ id: 5, werkzeug: "mail.senden", argumente: {}, zeit: T0 }) };
    expect(vorschauAktion(n, [senden])).toBe(senden);
    expect(vorschauAktion(n, [])?.status).toBe("historisch");
    expect(vorschauAktion({ ...n, text: "kein JSON" }, [])).toBeNull();
  });
});

describe("panel rules", () => {
  it.each([
    ["/", 11],
    ["/ter", 1],
    ["/TER", 1],
    ["/x", 0],
    ["hallo /ter", 0],
    ["/ter min", 0],
  ])("slash menu for %j lists %i commands", (eingabe, n) => {
    expect(slashAuswahl(eingabe)).toHaveLength(n);
  });

  it.each([
    [{ modell: null }, false, "fehlt", "Bitte KI in den Einstellungen verbinden"],
    [{ wartend: 1, status: "Bereit" }, false, "bereit", "bereit"],
    [{ wartend: 1, status: "Suche Mails" }, false, "arbeitet", "arbeitet …"],
    [{ aktionen: [senden] }, false, "wartet", "wartet auf deine Freigabe"],
    [{ einstellungen: { aktiv: false, proaktiv: true, persoenlichkeit: "", tageslimit: 120 } }, false, "pause", "bereit · Hintergrundarbeit pausiert"],
    [{}, true, "arbeitet", "arbeitet …"],
  ])("header status of %j", (teil, beschaeftigt, klasse, text) => {
    expect(kopfStatus(stand(teil as Partial<Stand>), beschaeftigt, [])).toEqual({ klasse, text });
  });

  it("counts new notices and pending approvals", () => {
    const s = stand({
      nachrichten: [1, 2, 3, 4].map((id) => ({ id, rolle: id === 2 ? "nutzer" : "assistent", text: "x", zeit: T0 })),
      aktionen: [senden, { ...senden, id: 6, status: "erledigt" }],
    });
    expect(neueHinweise(s, 0)).toBe(4);
    expect(neueHinweise(s, 4)).toBe(1);
  });

  it("shortens a long notice and names a prepared tool", () => {
    const lang = meldungsText({ id: 1, rolle: "assistent", zeit: 0, text: "a  b\n".repeat(100) });
    expect([...(lang ?? "")].length).toBe(219);
    expect(lang?.endsWith(" …")).toBe(true);
    expect(meldungsText({ id: 1, rolle: "freigabe", zeit: 0, text: '{"werkzeug":"mail.senden"}' })).toBe(
      "Ich habe „E-Mail senden“ vorbereitet – bitte schau kurz drüber und gib es frei.",
    );
    expect(meldungsText({ id: 1, rolle: "nutzer", zeit: 0, text: "x" })).toBeNull();
  });
});
