// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { DUNKLER_TEXT, HELLER_TEXT, UNLESBAR_TEXT, aussehenLesen, editionSetzen, textAufAkzent, wurzelWerte, zeilenstilLesen } from "./aussehen";
import { editorMarke, fensterLesen, fensterPfade, entwurfAbholen, entwurfHinterlegen, entwurfsMarke } from "./fenster";
import { Meldebremse, meldeText } from "./langeAufgaben";
import { MODUL_IDS, navigationAusText, navigationBearbeiten, navigationNormalisieren, sichtbarUebernehmen, sichtbareNavigation, type Beitrag } from "./navigation";
import {
  ablageArt, ablageText, balkenProzent, fassungText, fassungZeile, hinweisZahlText, mitteText, restAnzeige, restText, vektorText,
} from "./statustexte";
import { tipLage } from "./Tooltips";
import type { FortschrittDto, StatusDto } from "../api";

const STATUS: StatusDto = {
  account: "du@x.example", messageCount: 1234, embedBacklog: 0, volltextOffen: 0, indexedDocuments: 0, indexedVectors: 0,
  semanticReady: false, storage: "Platte", vectorStart: "neu", encrypted: false, storageGrund: null,
};
const LAEUFT: FortschrittDto = { laeuft: true, ordner: "", ordnerFertig: 0, ordnerGesamt: 3, geholt: 0, erwartet: 0, dauerMs: 0, restMs: null };

describe("window kinds", () => {
  it.each([
    ["", { art: "haupt" }],
    ["?fenster=xyz", { art: "haupt" }],
    ["?fenster=mail", { art: "mail", id: "", konto: null }],
    ["?fenster=mail&id=a%01b&konto=du%40x.example", { art: "mail", id: "a\u0001b", konto: "du@x.example" }],
    ["?fenster=verfassen&token=1-abc", { art: "verfassen", token: "1-abc" }],
    ["?fenster=bearbeiten", { art: "bearbeiten", schluessel: "" }],
    ["?fenster=notizen&konto=k", { art: "notizen", konto: "k" }],
  ])("%j", (query, fenster) => {
    expect(fensterLesen(query)).toEqual(fenster);
  });

  it("builds window paths with encoded ids and keys and the token as generated", () => {
    expect(fensterPfade.mail("a b/ü", "du@x.example")).toBe("index.html?fenster=mail&id=a%20b%2F%C3%BC&konto=du%40x.example");
    expect(fensterPfade.mail("m")).toBe("index.html?fenster=mail&id=m");
    expect(fensterPfade.verfassen("17-abc")).toBe("index.html?fenster=verfassen&token=17-abc");
    expect(fensterPfade.bearbeiten("s/1")).toBe("index.html?fenster=bearbeiten&schluessel=s%2F1");
    expect(fensterPfade.notizen()).toBe("index.html?fenster=notizen");
    expect(entwurfsMarke(1700000000000)).toMatch(/^1700000000000-[0-9a-z]{6}$/);
    expect(editorMarke(1700000000000)).toBe("loyw3v28");
  });

  it("hands a draft to a compose window once", () => {
    entwurfHinterlegen("t1", { betreff: "Hallo" });
    expect(localStorage.getItem("zarn.fensterdraft.t1")).toBe('{"betreff":"Hallo"}');
    expect(entwurfAbholen("t1")).toEqual({ betreff: "Hallo" });
    expect(entwurfAbholen("t1")).toBeNull();
  });
});

describe("rail order", () => {
  it("keeps known entries once, at most 40, and appends missing modules", () => {
    expect(navigationNormalisieren(["dateien", "mail", "mail", "plugin:Foo:bar", "linie-1"])).toEqual([
      "dateien", "mail", "linie-1", "kalender", "kontakte", "aufgaben", "notizen", "spam",
    ]);
    const linien = Array.from({ length: 50 }, (_, i) => `linie-${i}`);
    const aus = navigationNormalisieren(linien);
    expect(aus.slice(0, 40)).toEqual(linien.slice(0, 40));
    expect(aus.slice(40)).toEqual([...MODUL_IDS]);
    expect(navigationNormalisieren(["plugin:sendrik:quarantaene", 7, null, "linie-a_b"])).toEqual(["plugin:sendrik:quarantaene", ...MODUL_IDS]);
    expect(navigationAusText("{kaputt")).toEqual([...MODUL_IDS]);
    expect(navigationAusText('{"a":1}')).toEqual([...MODUL_IDS]);
    expect(navigationAusText(null)).toEqual([...MODUL_IDS]);
  });

  it("shows offered plug-in entries only and no spam while the relay plug-in brings its own pages", () => {
    const beitrag = (plugin: string, id: string, ort = "sidebar"): Beitrag => ({ plugin, id, ort, titel: id, icon: "x", seite: "s", pluginName: plugin, ursprung: `${plugin}://localhost` });
    const liste = ["plugin:chat:start", "mail", "plugin:alt:weg", "spam", ...MODUL_IDS.filter((m) => m !== "mail" && m !== "spam")];
    expect(sichtbareNavigation(liste, [beitrag("chat", "start"), beitrag("chat", "neu"), beitrag("chat", "oben", "werkzeugleiste")])).toEqual([
      "plugin:chat:start", "mail", "spam", "kalender", "kontakte", "aufgaben", "notizen", "dateien", "plugin:chat:neu",
    ]);
    expect(sichtbareNavigation([...MODUL_IDS], [beitrag("sendrik", "quarantaene")])).not.toContain("spam");
    // Without the relay plug-in's quarantine page there is no spam entry either.
    expect(sichtbareNavigation([...MODUL_IDS], [], false)).toEqual(MODUL_IDS.filter((m) => m !== "spam"));
  });

  it("takes an edit of the shown rail back into the stored order", () => {
    const gespeichert = ["plugin:aus:a", "mail", "linie-1", "plugin:aus:b", "kalender", "spam"];
    const vorher = ["mail", "linie-1", "kalender"];
    // Hidden entries stay in front or behind the shown entry they followed.
    expect(sichtbarUebernehmen(gespeichert, vorher, ["kalender", "mail", "linie-1"])).toEqual(["plugin:aus:a", "kalender", "spam", "mail", "linie-1", "plugin:aus:b"]);
    // Behind a removed separator they move up to the entry before it; new entries are taken as they are.
    expect(sichtbarUebernehmen(gespeichert, vorher, ["mail", "kalender", "linie-2"])).toEqual(["plugin:aus:a", "mail", "plugin:aus:b", "kalender", "spam", "linie-2"]);
    expect(sichtbarUebernehmen([], [], ["mail"])).toEqual(["mail"]);
  });

  it("edits the order: move, insert and remove separators, restore", () => {
    const l = ["mail", "kalender", "kontakte"];
    expect(navigationBearbeiten.verschieben(l, 0, 1)).toEqual(["kalender", "mail", "kontakte"]);
    expect(navigationBearbeiten.verschieben(l, 0, -1)).toEqual(l);
    const mit = navigationBearbeiten.linieEinfuegen(l, 0);
    expect(mit[1]).toMatch(/^linie-[0-9a-f-]{36}$/);
    expect(navigationBearbeiten.linieEntfernen(mit, mit[1]!)).toEqual(l);
    expect(navigationBearbeiten.linieEntfernen(l, "mail")).toEqual(l);
    expect(navigationBearbeiten.linieEinfuegen(Array.from({ length: 40 }, (_, i) => `linie-${i}`), 3)).toHaveLength(40);
    expect(navigationBearbeiten.standard()).toEqual([...MODUL_IDS]);
  });
});

describe("status bar texts", () => {
  it("names the storage", () => {
    expect(ablageText(null)).toBe("Ablage wird geprüft …");
    expect(ablageText(STATUS)).toBe("Lokal, unverschlüsselt");
    expect(ablageText({ ...STATUS, storage: "Arbeitsspeicher" })).toBe("Nur im Arbeitsspeicher");
    expect(ablageText({ ...STATUS, storage: "Attrappen" })).toBe("Attrappen, nichts gespeichert");
    expect(ablageText({ ...STATUS, encrypted: true })).toBe("Datenbank verschlüsselt (EFS)");
    expect(ablageText({ ...STATUS, storageGrund: "Die Postfachdatei /d/korbel.db ist beschädigt." })).toBe("Postfachdatei beschädigt");
  });

  it.each([
    [59_400, "59 s"],
    [59_600, "1 min 0 s"],
    [-5, "0 s"],
    [125_000, "2 min 5 s"],
    [3_725_000, "1 h 2 min"],
  ])("rest %d ms = %j", (ms, text) => {
    expect(restText(ms)).toBe(text);
  });

  it("shows progress, else the message count, else loading", () => {
    expect(mitteText(null, null)).toBe("lädt …");
    expect(mitteText(STATUS, null)).toBe("1.234 Nachrichten");
    expect(mitteText(STATUS, { ...LAEUFT, geholt: 1500, erwartet: 20000 })).toBe("1.500 von 20.000 geholt");
    expect(mitteText(STATUS, { ...LAEUFT, geholt: 3, erwartet: 9, ordner: "Posteingang", restMs: 59_400 })).toBe(
      "3 von 9 geholt · Posteingang",
    );
    expect(restAnzeige({ ...LAEUFT, restMs: 59_600 })).toBe("noch ~1 min 0 s");
    expect(restAnzeige({ ...LAEUFT, restMs: null })).toBe("");
    expect(mitteText(STATUS, { ...LAEUFT, geholt: 0, erwartet: 0 })).toBe("0 von 0 geholt");
    expect(mitteText(STATUS, { ...LAEUFT, laeuft: false })).toBe("1.234 Nachrichten");
  });

  it("counts notices and names version and demo mode", () => {
    expect([0, 1, 2].map(hinweisZahlText)).toEqual(["", "Ein Hinweis", "2 Hinweise"]);
    expect(fassungText("0.3.40", true)).toBe("Vexo Pavon 0.3.40");
    expect(fassungText("", false)).toBe("Attrappen");
    expect(fassungText("0.3.40", false)).toBe("Vexo Pavon 0.3.40 · Attrappen");
    expect(fassungText("", true)).toBe("");
    expect(fassungZeile("0.3.40", true)).toBe("Vexo Pavon 0.3.40 · Kern verbunden");
    expect(fassungZeile("", false)).toBe("Attrappen");
    expect(ablageArt(null)).toEqual({ icon: "ph ph-circle-dashed", farbe: "leise" });
    expect(ablageArt({ ...STATUS, encrypted: true })).toEqual({ icon: "ph-fill ph-lock-simple", farbe: "gut" });
    expect(ablageArt(STATUS)).toEqual({ icon: "ph ph-lock-simple-open", farbe: "warn" });
    expect(ablageArt({ ...STATUS, storageGrund: "Die Postfachdatei /d/korbel.db ist beschädigt." })).toEqual({ icon: "ph ph-warning", farbe: "warn" });
    expect(ablageArt({ ...STATUS, storage: "Attrappen" })).toEqual({ icon: "ph ph-flask", farbe: "leise" });
  });

  it("describes the vector search", () => {
    expect(vektorText(null, 0)).toBe("…");
    expect(vektorText({ ...STATUS, embedBacklog: 1200 }, 0)).toBe("1.200 warten auf Einbettung");
    expect(vektorText({ ...STATUS, embedBacklog: 5 }, 3)).toBe("5 werden nachgeholt · wird neu aufgebaut");
    expect(vektorText({ ...STATUS, embedBacklog: 5, vectorStart: "verworfen" }, 0)).toBe("5 werden nachgeholt · wird neu aufgebaut");
    expect(vektorText({ ...STATUS, semanticReady: true, indexedVectors: 20000 }, 0)).toBe("bereit · 20.000 Vektoren");
    expect(vektorText({ ...STATUS, vectorStart: "verworfen" }, 0)).toBe("war unbrauchbar, wird neu aufgebaut");
    expect(vektorText(STATUS, 0)).toBe("nicht verfügbar");
  });

  it("draws the bar from fetched over expected, capped and empty while nothing is expected", () => {
    expect(balkenProzent(null)).toBe(0);
    expect(balkenProzent(LAEUFT)).toBe(0);
    expect(balkenProzent({ ...LAEUFT, geholt: 1, erwartet: 4 })).toBe(25);
    expect(balkenProzent({ ...LAEUFT, geholt: 9, erwartet: 4 })).toBe(100);
  });
});

describe("look", () => {
  it.each([
    ["#ffff00", DUNKLER_TEXT],
    ["#202020", HELLER_TEXT],
    ["abc", UNLESBAR_TEXT],
    ["#7c5cff", HELLER_TEXT],
    ["#8c8c8c", HELLER_TEXT],
    ["#a0a0a0", DUNKLER_TEXT],
  ])("text on accent %s", (farbe, text) => {
    expect(textAufAkzent(farbe)).toBe(text);
  });

  it("reads the row style with clamped sizes and defaults for unreadable JSON", () => {
    expect(zeilenstilLesen("{nicht json")).toEqual(zeilenstilLesen(null));
    expect(zeilenstilLesen(null)).toMatchObject({ absenderPt: 0, betreffPt: 0, vorschauZeilen: 1 });
    expect(zeilenstilLesen('{"absenderPt":8,"betreffPt":25,"vorschauZeilen":2.6,"farben":{"dark":{"absender":"#fff"}}}')).toEqual({
      absenderPt: 10,
      betreffPt: 20,
      vorschauZeilen: 3,
      farben: { dark: { absender: "#fff", betreff: "", vorschau: "" }, light: { absender: "", betreff: "", vorschau: "" } },
    });
    expect(zeilenstilLesen('{"vorschauZeilen":9}').vorschauZeilen).toBe(4);
  });

  it("derives root attributes from local storage", () => {
    localStorage.clear();
    const standard = wurzelWerte(aussehenLesen());
    expect(standard.attribute).toEqual({
      "data-app": "korbel", "data-theme": "dark", "data-ac": "", "data-dens": "", "data-linien": "", "data-edition": "ai", "data-schrift": "",
    });
    expect(standard.stil).toEqual({});
    localStorage.setItem("zarn.theme", "light");
    localStorage.setItem("zarn.akzent", "eigen");
    localStorage.setItem("zarn.akzentEigen", "#ffff00");
    localStorage.setItem("zarn.schrift", "#333333");
    localStorage.setItem("korbel.zeilenstil", '{"farben":{"light":{"betreff":"#123456"},"dark":{"betreff":"#654321"}}}');
    editionSetzen("office");
    expect(localStorage.getItem("korbel.assistent")).toBe("aus");
    const w = wurzelWerte(aussehenLesen());
    expect(w.attribute).toMatchObject({ "data-theme": "light", "data-ac": "eigen", "data-edition": "office", "data-schrift": "eigen" });
    expect(w.stil).toEqual({ "--acEigen": "#ffff00", "--acFgEigen": DUNKLER_TEXT, "--fgEigen": "#333333", "--zeileBetreff": "#123456" });
    editionSetzen("ai");
    expect(localStorage.getItem("korbel.assistent")).toBe("an");
    localStorage.clear();
  });
});

describe("long tasks and tooltips", () => {
  it("reports at most 20 tasks within a minute, then again in the next window", () => {
    const bremse = new Meldebremse();
    const erlaubt = Array.from({ length: 21 }, (_, i) => bremse.darf(1000 + i * 1000)).filter(Boolean).length;
    expect(erlaubt).toBe(20);
    expect(bremse.darf(62_000)).toBe(true);
    expect(meldeText({ duration: 1234.6, attribution: [{ name: "self" }] })).toBe("Oberfläche stand 1235 ms (self)");
    expect(meldeText({ duration: 1000 })).toBe("Oberfläche stand 1000 ms (unbekannt)");
  });

  it("places tips right, below, or above when too little room remains, away from the edges", () => {
    const box = (left: number, top: number, w = 40, h = 20) => ({ left, top, width: w, height: h, right: left + w, bottom: top + h }) as DOMRect;
    expect(tipLage(box(10, 100), "rechts", 1000, 800)).toEqual({ x: 58, y: 110, seite: "rechts" });
    expect(tipLage(box(480, 100), null, 1000, 800)).toEqual({ x: 500, y: 128, seite: "unten" });
    expect(tipLage(box(480, 760), null, 1000, 800)).toEqual({ x: 500, y: 752, seite: "oben" });
    expect(tipLage(box(0, 100), null, 1000, 800).x).toBe(168);
    expect(tipLage(box(980, 100), null, 1000, 800).x).toBe(832);
  });
});
