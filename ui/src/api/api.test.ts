import { describe, expect, it } from "vitest";
import { befehleBauen, BEFEHLSNAMEN, type KernBefehle } from "./befehle";
import { alsZahlen, kontoOderNull } from "./argumente";
import { api } from "./index";

function aufzeichnen() {
  const rufe: { befehl: string; argumente: Record<string, unknown> }[] = [];
  const befehle = befehleBauen(async (befehl, argumente) => {
    rufe.push({ befehl, argumente });
    return null;
  });
  return { befehle, rufe };
}

describe("API object", () => {
  it("holds one method per command but the two without caller, sync calling sync_now", async () => {
    expect(BEFEHLSNAMEN).toHaveLength(232);
    const namen = BEFEHLSNAMEN.map(([b]) => b);
    expect(namen).not.toContain("dokument_zeigbar");
    expect(namen).not.toContain("werkzeug_rechte");
    expect(new Set(namen).size).toBe(232);
    const { befehle, rufe } = aufzeichnen();
    for (const [befehl, methode] of BEFEHLSNAMEN) {
      const erwartet =
        befehl === "sync_now"
          ? "sync"
          : befehl.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());
      expect(methode).toBe(erwartet);
      await (befehle[methode] as (a: unknown) => Promise<unknown>)({ inhalt: [], aufnahme: [], an: [] });
      expect(rufe.at(-1)!.befehl).toBe(befehl);
    }
    expect(Object.keys(befehle)).toHaveLength(232);
    expect(api.kategorieFarbeSetzen).toBeTypeOf("function");
    expect(api.live).toBe(false);
  });

  it.each([
    [undefined, null],
    [null, null],
    ["", null],
    ["   ", null],
    ["  a@b.example ", "a@b.example"],
  ])("passes the account %j as %j", (ein, aus) => {
    expect(kontoOderNull(ein)).toBe(aus);
  });

  it("sends optional accounts through kontoOderNull and leaves required ones as given", async () => {
    const { befehle, rufe } = aufzeichnen();
    await befehle.messages({ folder: "f", konto: "  du@x.example " });
    await befehle.folders();
    await befehle.kiUmfangSetzen({ konto: " du@x.example", umfang: "voll" });
    expect(rufe.map((r) => r.argumente)).toEqual([
      { folder: "f", konto: "du@x.example" },
      { konto: null },
      { konto: " du@x.example", umfang: "voll" },
    ]);
  });

  it("fills the fixed defaults and leaves other optional keys null", async () => {
    const { befehle, rufe } = aufzeichnen();
    await befehle.assist({ id: "m" });
    await befehle.notizMerken({ titel: "t", text: "x" });
    await befehle.mcpEinstellen({ config: {} });
    await befehle.anbindungSpeichern({ verbindung: {} });
    await befehle.exchangeVerbinden({ server: "s", adresse: "a", benutzer: "b", kennwort: "k", aufbewahrungTage: 30 });
    await befehle.agentStand();
    await befehle.agentSenden({ text: "hallo" });
    await befehle.agentAbbrechen();
    await befehle.agentExport();
    await befehle.agentGedaechtnisStand();
    await befehle.agentGedaechtnisLesen({ gespraech: 3, nachricht: 4 });
    await befehle.assist({ id: "m", erzwingen: true });
    expect(rufe.map((r) => r.argumente)).toEqual([
      { id: "m", konto: null, erzwingen: false },
      { id: null, titel: "t", text: "x", html: null, konto: null, nurLokal: false, marke: null },
      { config: {}, neuerSchluessel: false },
      { verbindung: {}, schluessel: null, schluesselLoeschen: false },
      { server: "s", adresse: "a", benutzer: "b", kennwort: "k", windowsAnmeldung: false, aufbewahrungTage: 30 },
      { gespraech: 1 },
      { text: "hallo", gespraech: 1, kontext: null, vorschlag: null },
      { gespraech: 1 },
      { gespraech: 1 },
      { gespraech: 1 },
      { gespraech: 3, nachricht: 4, start: 0 },
      { id: "m", konto: null, erzwingen: true },
    ]);
  });

  it("sends a blank invitation comment as null and keeps a real one", async () => {
    const { befehle, rufe } = aufzeichnen();
    await befehle.einladungBeantworten({ id: "t", antwort: "zusagen", kommentar: "  ", senden: true });
    await befehle.einladungBeantworten({ id: "t", antwort: "zusagen", kommentar: " Gern ", senden: false, konto: "k" });
    expect(rufe[0]!.argumente.kommentar).toBeNull();
    expect(rufe[1]!.argumente).toEqual({ id: "t", antwort: "zusagen", kommentar: " Gern ", senden: false, konto: "k" });
  });

  it("sends byte content as an array of numbers", async () => {
    const { befehle, rufe } = aufzeichnen();
    await befehle.dateiAnsehen({ name: "a.txt", inhalt: new Uint8Array([0, 65, 255]) });
    await befehle.diktatHier({ aufnahme: new Uint8Array([1, 2]).buffer });
    expect(rufe[0]!.argumente.inhalt).toEqual([0, 65, 255]);
    expect(rufe[1]!.argumente.aufnahme).toEqual([1, 2]);
    expect(JSON.stringify(alsZahlen(new Uint8Array([7])))).toBe("[7]");
  });

  it("sends compose fields at the top level with account and take-over beside them", async () => {
    const { befehle, rufe } = aufzeichnen();
    const entwurf = { an: ["a@x.example"], betreff: "Hallo", html: "<p>x</p>" };
    await befehle.senden({ ...entwurf, konto: " " });
    await befehle.entwurfSpeichern({ ...entwurf, cc: ["c@x.example"], uebernahme: "u-1", konto: "du@x.example", bezug: "M-1", bezugKonto: "geteilt@x.example" });
    expect(rufe[0]).toEqual({
      befehl: "senden",
      argumente: { an: ["a@x.example"], cc: null, bcc: null, betreff: "Hallo", html: "<p>x</p>", anhaenge: null, konto: null, uebernahme: null, bezug: null, bezugKonto: null },
    });
    expect(rufe[1]!.argumente).toEqual({
      an: ["a@x.example"], cc: ["c@x.example"], bcc: null, betreff: "Hallo", html: "<p>x</p>", anhaenge: null,
      konto: "du@x.example", uebernahme: "u-1", bezug: "M-1", bezugKonto: "geteilt@x.example",
    });
  });
});

// Keeps the declared method list and the built object in step at compile time.
const _pruefung: (keyof KernBefehle)[] = BEFEHLSNAMEN.map(([, m]) => m);
void _pruefung;
