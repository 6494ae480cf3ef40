import { describe, expect, it } from "vitest";
import type { EntwurfDto, KontoDto } from "../api";
import { behalteneLesen, behaltenAus, behaltenerDes, gewuenschtNehmen, naechsterBehaltener, nochBehalten, oeffnenWuenschen } from "./behalten";

const entwurf = (e: Partial<EntwurfDto>): EntwurfDto => ({
  marke: "m",
  art: "termin",
  id: null,
  inhalt: {},
  fehler: "Netzwerkfehler: Verbindung abgelehnt",
  abgewiesen: false,
  geaendertMs: 1,
  ...e,
});

/** The core's kept entries by mailbox; a mailbox named in `kaputt` cannot be asked. */
function kern(je: Record<string, EntwurfDto[]>, kaputt: string[] = []) {
  const gefragt: unknown[] = [];
  return {
    gefragt,
    konten: async () => Object.keys(je).map((adresse) => ({ adresse, verbunden: true }) as KontoDto),
    entwuerfe: async (a?: { art?: EntwurfDto["art"] | null; konto?: string | null }) => {
      gefragt.push(a);
      if (kaputt.includes(a?.konto ?? "")) throw new Error("Speicher: gesperrt");
      return (je[a?.konto ?? ""] ?? []).filter((e) => !a?.art || e.art === a.art);
    },
  };
}

describe("a kept entry as the status panel names it", () => {
  it.each<[string, Partial<EntwurfDto>, string, RegExp]>([
    ["an event while the server is away", { art: "termin", inhalt: { titel: "Planung" } }, "Termin „Planung“", /^Noch nicht im Postfach: .* Gespeichert wird, sobald er wieder antwortet\.$/],
    ["a contact behind a gateway's 503", { art: "kontakt", inhalt: { name: "Lea Sommer" }, fehler: "Der Server meldet einen Fehler (503): x" }, "Kontakt „Lea Sommer“", /sobald er wieder antwortet/],
    ["a note the server refused", { art: "notiz", inhalt: { titel: " Einkauf " }, abgewiesen: true, fehler: "Der Server meldet einen Fehler (400): x" }, "Notiz „Einkauf“", /abgelehnt.*änderst oder verwirfst/],
    ["an event without a title", { art: "termin", inhalt: { titel: 7 }, fehler: "Speicher: voll" }, "Termin ohne Titel", /sobald er wieder antwortet/],
    ["a task renamed while the server is away", { art: "aufgabe", inhalt: { titel: "Steuer abgeben" } }, "Aufgabe „Steuer abgeben“", /Gespeichert wird, sobald/],
    ["a contact's delete while the server is away", { art: "loeschung", inhalt: { art: "kontakt", ordner: "" } }, "Kontakt löschen", /Gelöscht wird, sobald/],
    ["a delete of an unknown kind", { art: "loeschung", inhalt: {} }, "Eintrag löschen", /Gelöscht wird, sobald/],
    ["an event's delete, named by its title", { art: "loeschung", inhalt: { art: "termin", titel: " Planung " } }, "Termin „Planung“ löschen", /Gelöscht wird, sobald/],
    ["a delete the server refused", { art: "loeschung", inhalt: { art: "notiz", titel: "Einkauf" }, abgewiesen: true, fehler: "Postfach: Der Server meldet einen Fehler (403): x" }, "Notiz „Einkauf“ löschen", /abgelehnt; der Eintrag bleibt im Postfach.*bis du ihn verwirfst/],
    ["an answer not sent", { art: "antwort", inhalt: { antwort: "zusagen" }, abgewiesen: true, fehler: "Postfach: Die Einladung ist im Postfach nicht mehr zu finden." }, "Antwort auf eine Einladung", /^Ob die Antwort beim Organisator ist, ist offen: .*nicht mehr im Postfach. Sieh den Termin im Kalender nach/],
    ["an invitation's answer", { art: "antwort", inhalt: { antwort: "zusagen" } }, "Antwort auf eine Einladung", /Die Antwort geht hinaus/],
  ])("%s", (_, e, was, grund) => {
    const b = behaltenAus("ich@x.example", entwurf({ marke: "k1", ...e }));
    expect(b.was).toBe(was);
    expect(b.grund).toMatch(grund);
    // The server's own words and codes stay out of the panel's sentence.
    expect(b.grund).not.toMatch(/\(\d{3}\)|Netzwerkfehler|Speicher:/);
    expect({ marke: b.marke, konto: b.konto }).toEqual({ marke: "k1", konto: "ich@x.example" });
  });
});

describe("the kept entries of every mailbox", () => {
  it("lists each entry of each mailbox, newest first, and leaves out a mailbox that cannot be asked this time", async () => {
    const api = kern(
      {
        "ich@x.example": [entwurf({ marke: "a", geaendertMs: 10 }), entwurf({ marke: "b", art: "kontakt", geaendertMs: 30 })],
        "team@x.example": [entwurf({ marke: "c", art: "notiz", geaendertMs: 20, abgewiesen: true })],
        "weg@x.example": [entwurf({ marke: "d" })],
      },
      ["weg@x.example"],
    );
    const liste = await behalteneLesen(api);
    expect(liste.map((b) => [b.marke, b.konto, b.abgewiesen])).toEqual([
      ["b", "ich@x.example", false],
      ["c", "team@x.example", true],
      ["a", "ich@x.example", false],
    ]);
  });
});

describe("which kept entry a screen brings into its editor", () => {
  const je = {
    "ich@x.example": [entwurf({ marke: "neu" }), entwurf({ marke: "alt" })],
    "team@x.example": [entwurf({ marke: "fremd" })],
  };
  it.each<[string, string[], { konto: string; marke: string } | null, [string, string] | null]>([
    ["the newest of the first mailbox", ["ich@x.example", "team@x.example"], null, ["ich@x.example", "neu"]],
    ["an older one asked for", ["ich@x.example", "team@x.example"], { konto: "ich@x.example", marke: "alt" }, ["ich@x.example", "alt"]],
    ["one of another mailbox asked for", ["ich@x.example"], { konto: "team@x.example", marke: "fremd" }, ["team@x.example", "fremd"]],
    ["one asked for that is gone meanwhile", ["ich@x.example"], { konto: "team@x.example", marke: "weg" }, ["team@x.example", "fremd"]],
    ["a mailbox that keeps none", ["leer@x.example"], null, null],
  ])("%s", async (_, konten, wunsch, erwartet) => {
    const n = await naechsterBehaltener(kern(je), "termin", konten, wunsch);
    expect(n ? [n.konto, n.entwurf.marke] : null).toEqual(erwartet);
  });

  it("hands the status panel's request to the screen of its kind, once", () => {
    oeffnenWuenschen({ art: "kontakt", konto: "team@x.example", marke: "fremd" });
    expect(gewuenschtNehmen("termin")).toBeNull();
    expect(gewuenschtNehmen("kontakt")).toEqual({ konto: "team@x.example", marke: "fremd" });
    expect(gewuenschtNehmen("kontakt")).toBeNull();
  });
});

describe("whether the entry an editor closed on is still kept", () => {
  // Saved or discarded, it is gone and the next one may come; only closed, or not known, it stays and nothing comes.
  it.each<[string, string, boolean]>([
    ["still kept", "ich@x.example", true],
    ["gone", "leer@x.example", false],
    ["the core cannot be asked", "weg@x.example", true],
  ])("%s", async (_, konto, erwartet) => {
    const api = kern({ "ich@x.example": [entwurf({ marke: "a" })], "leer@x.example": [], "weg@x.example": [] }, ["weg@x.example"]);
    expect(await nochBehalten(api, "termin", konto, "a")).toBe(erwartet);
  });
});

describe("the kept change an editor opened on a stored entry shows", () => {
  // The stored copy does not show a change kept while the server was away: opened again, the editor shows the kept
  // change and saves under its token, so that a later change builds on it instead of replacing it.
  const je = {
    "ich@x.example": [
      entwurf({ marke: "neuer", id: "T1", geaendertMs: 3 }),
      entwurf({ marke: "anderer", id: "T2", geaendertMs: 2 }),
      entwurf({ marke: "aelter", id: "T1", geaendertMs: 1 }),
      entwurf({ marke: "ohne-id", inhalt: { id: "T3" } }),
    ],
  };
  it.each<[string, string, string | null, string | null]>([
    ["the newest kept change of the entry", "T1", "ich@x.example", "neuer"],
    ["one whose id stands in its content only", "T3", "ich@x.example", "ohne-id"],
    ["an entry without a kept change", "T9", "ich@x.example", null],
    ["the core cannot be asked: the stored copy", "T1", "weg@x.example", null],
  ])("%s", async (_, id, konto, marke) => {
    const api = kern({ ...je, "weg@x.example": [] }, ["weg@x.example"]);
    const e = await behaltenerDes(api, "termin", konto, id);
    expect(e?.marke ?? null).toBe(marke);
  });
});
