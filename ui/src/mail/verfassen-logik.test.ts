// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import type { KontoDto, MessageDetailDto } from "../api";
import { empfaengerText, htmlReinigen, linkZiel, rahmenDokument, stilReinigen } from "./html";
import {
  adressFehler, adressenAus, chipsAlsZeile, adressenMerken, anhangGroesse, eingabeAufloesen, falscheAdressen, falscheAdressenText,
  gekuerzteEmpfaenger, kontoFuerVersand, lageImFenster, ohneFremdeBilder, vorbelegen, vorschlaege, vorschlagNehmen,
  zeileMitEingefuegtem, zeileZerlegen,
} from "./verfassen-logik";

const EIGEN = "ich@firma.example";
const bezug = (z: Partial<MessageDetailDto> = {}): MessageDetailDto => ({
  id: "m1", folder: "f", thread: "t", fromLabel: "Anna Berg", fromEmail: "anna@x.example", initials: "AB", an: "",
  subject: "Angebot", preview: "", receivedAt: new Date(2026, 2, 3, 9, 7).getTime(), isRead: true, isFlagged: false,
  hasAttachments: false, antwort: "", anlass: null, kategorien: [], body: ["Hallo", "Gruss\nAnna"], html: null,
  anListe: [{ name: "Ich", email: "ICH@firma.example" }, { name: "Bob", email: "bob@x.example" }, { name: null, email: "anna@x.example" }],
  ccListe: [{ name: null, email: "cc@x.example" }, { name: null, email: EIGEN }],
  anhaenge: [], ...z,
});

describe("prefill per mode", () => {
  it("replies to the sender alone, and to all without the own address with the sender first", () => {
    expect(vorbelegen("antwort", bezug(), EIGEN)).toMatchObject({ an: "anna@x.example", cc: "" });
    expect(vorbelegen("allen", bezug(), EIGEN)).toMatchObject({ an: "anna@x.example, bob@x.example", cc: "cc@x.example" });
  });

  it.each([
    ["antwort", "Angebot", "Re: Angebot"],
    ["antwort", "Re: Angebot", "Re: Angebot"],
    ["antwort", "RE: Angebot", "Re: RE: Angebot"],
    ["weiter", "Angebot", "WG: Angebot"],
    ["weiter", "WG: Angebot", "WG: Angebot"],
    ["weiter", "wg: Angebot", "WG: wg: Angebot"],
    ["entwurf", "Angebot", "Angebot"],
  ] as const)("%s on %j has the subject %j", (modus, betreff, erwartet) => {
    expect(vorbelegen(modus, bezug({ subject: betreff }), EIGEN).betreff).toBe(erwartet);
  });

  it("quotes a reply under the header line in a blockquote, with the reply text above it", () => {
    const v = vorbelegen("antwort", bezug(), EIGEN, "Danke!\n\nBis bald");
    expect(v.html).toBe(
      "<div>Danke!</div><div><br></div><div>Bis bald</div><div><br></div><div><br></div>" +
        '<div data-zarn-zitat=""><div>Am 3. März 2026 um 09:07 schrieb Anna Berg &lt;anna@x.example&gt;:</div>' +
        '<blockquote style="border-left:2px solid #a9aec2;margin:4px 0 0 0;padding:0 0 0 10px"><div>Hallo</div><div>Gruss</div><div>Anna</div></blockquote></div>',
    );
  });

  it("puts the forward header with its recipients before the cleaned body", () => {
    const v = vorbelegen("weiter", bezug({ html: '<p onclick="x()">Text<script>böse()</script></p>' }), EIGEN);
    expect(v.an).toBe("");
    expect(v.html).toContain("<div>-------- Weitergeleitete Nachricht --------</div><div>Von: Anna Berg &lt;anna@x.example&gt;</div>");
    expect(v.html).toContain("<div>Datum: 3. März 2026, 09:07</div><div>Betreff: Angebot</div><div>An: ICH@firma.example, bob@x.example, anna@x.example</div>");
    expect(v.html).toContain("<p>Text</p>");
    expect(v.html).not.toContain("böse");
  });

  it("continues a draft with its lines", () => {
    const v = vorbelegen("entwurf", bezug({ body: ["eins", "zwei\ndrei"] }), EIGEN);
    expect(v).toMatchObject({ an: "ICH@firma.example, bob@x.example, anna@x.example" });
    expect(v.html).toBe("<div>eins</div><div><br></div><div>zwei</div><div>drei</div>");
  });
});

describe("address lines", () => {
  it("splits at commas, semicolons, line breaks and tabs and drops empty parts", () => {
    expect(adressenAus(" a@x.de; ,b@x.de ,, ")).toEqual(["a@x.de", "b@x.de"]);
    expect(adressenAus("gerd.hahn@x.de\r\nina.jung@x.de\nkarl.lenz@x.de\tolga.berg@x.de\r\n")).toEqual(["gerd.hahn@x.de", "ina.jung@x.de", "karl.lenz@x.de", "olga.berg@x.de"]);
    expect(zeileZerlegen("a@x.de\nb@x.de\tfr")).toEqual({ chips: ["a@x.de", "b@x.de"], fragment: "fr" });
  });

  it.each([
    // As a company directory writes names: the comma of "Surname, First name" before "<…>" belongs to the name.
    ["Roth, Sabine <sabine.roth@x.de>; Keller, Jonas <jonas.keller@x.de>", ["Roth, Sabine <sabine.roth@x.de>", "Keller, Jonas <jonas.keller@x.de>"]],
    ["Roth, Sabine <sabine.roth@x.de>, Keller, Jonas <jonas.keller@x.de>", ["Roth, Sabine <sabine.roth@x.de>", "Keller, Jonas <jonas.keller@x.de>"]],
    ['"Vogt, Miriam" <miriam.vogt@x.de>, a@x.de', ['"Vogt, Miriam" <miriam.vogt@x.de>', "a@x.de"]],
    ['"Vogt; Miriam" <miriam.vogt@x.de>; a@x.de', ['"Vogt; Miriam" <miriam.vogt@x.de>', "a@x.de"]],
    ["Roth, Sabine <sabine.roth@x.de>\r\nKeller, Jonas <jonas.keller@x.de>\r\n", ["Roth, Sabine <sabine.roth@x.de>", "Keller, Jonas <jonas.keller@x.de>"]],
    // What stays as it was: an address before a name, a name without address, names of several words between
    // entries, a column, spreadsheet cells, and a quote that does not close on its line.
    ["Name <a@b.de>; c@d.de", ["Name <a@b.de>", "c@d.de"]],
    ["a@x.de, Sabine Roth <sabine.roth@x.de>", ["a@x.de", "Sabine Roth <sabine.roth@x.de>"]],
    ["Roth, Sabine", ["Roth", "Sabine"]],
    ["Roth, Sabine, c@d.de", ["Roth", "Sabine", "c@d.de"]],
    ["hans.meier, Roth, Sabine <sabine.roth@x.de>", ["hans.meier", "Roth, Sabine <sabine.roth@x.de>"]],
    ["a@x.de\tb@x.de\r\nc@x.de", ["a@x.de", "b@x.de", "c@x.de"]],
    ['"Vogt, Miriam\n<m@x.de>', ['"Vogt', "Miriam", "<m@x.de>"]],
  ])("reads %j as its entries", (zeile, eintraege) => {
    expect(adressenAus(zeile)).toEqual(eintraege);
    // The line as the compose form keeps it reads the same way, whichever entry comes last.
    expect(zeileZerlegen(eintraege.join(", ") + ", ")).toEqual({ chips: eintraege, fragment: "" });
  });

  it.each([
    // Only a single surname before the comma and a single first name straight before "<…>" make one name.
    ["Hans Meier, Sabine Roth <s@x.de>", ["Hans Meier", "Sabine Roth <s@x.de>"]],
    ["Vertrieb Nord, Sabine <s@x.de>", ["Vertrieb Nord", "Sabine <s@x.de>"]],
    ["Roth, Sabine Maria <s@x.de>", ["Roth", "Sabine Maria <s@x.de>"]],
    ["Roth, Sabine <s@x.de", ["Roth", "Sabine <s@x.de"]],
    ["Roth, Sabine <s@x.de> extra, a@x.de", ["Roth", "Sabine <s@x.de> extra", "a@x.de"]],
    ["Roth , Sabine <s@x.de>", ["Roth , Sabine <s@x.de>"]],
    // A stray quote swallows no separator.
    ['O"Brien <o@x.de>, "Roth, Sabine" <s@x.de>', ['O"Brien <o@x.de>', '"Roth, Sabine" <s@x.de>']],
    ['O"Brien, a@x.de, b@x.de', ['O"Brien', "a@x.de", "b@x.de"]],
  ])("keeps the entries of %j apart", (zeile, eintraege) => {
    expect(adressenAus(zeile)).toEqual(eintraege);
  });

  it.each([
    // Chips once made never join, whatever stands next to them: a bare word before a "Name <…>" chip, a stray quote
    // before a quoted name, a chip removed from between them, and a fragment typed behind them.
    [["Meier", "Sabine <s@x.de>"]],
    [["Hans Meier", "Sabine Roth <s@x.de>"]],
    [['O"Brien', '"Roth, Sabine" <s@x.de>']],
    [['x "a', 'b" <b@x.de>']],
    [["Roth, Sabine <s@x.de>", '"Vogt, Miriam" <m@x.de>', "Keller"]],
  ])("keeps the chips %j apart", (chips) => {
    expect(zeileZerlegen(chipsAlsZeile(chips))).toEqual({ chips, fragment: "" });
    expect(adressenAus(chipsAlsZeile(chips))).toEqual(chips);
    expect(zeileZerlegen(chipsAlsZeile(chips.slice(0, 1)) + "Sabine <s@x.de>")).toEqual({ chips: chips.slice(0, 1), fragment: "Sabine <s@x.de>" });
    expect(zeileZerlegen(vorschlagNehmen(chipsAlsZeile(chips), "neu@x.de")).chips).toEqual([...chips, "neu@x.de"]);
    expect(zeileZerlegen(zeileMitEingefuegtem(chipsAlsZeile(chips), 0, 0, "a@x.de;")!).chips).toEqual([...chips, "a@x.de"]);
  });

  it("takes pasted directory names whole, behind chips already there", () => {
    expect(zeileMitEingefuegtem("a@x.de, ", 0, 0, "Roth, Sabine <s.roth@x.de>; Keller, Jonas <j.keller@x.de>")).toBe(
      "a@x.de, Roth, Sabine <s.roth@x.de>, Keller, Jonas <j.keller@x.de>, ",
    );
    expect(zeileMitEingefuegtem("", 0, 0, '"Vogt, Miriam" <m.vogt@x.de>')).toBe('"Vogt, Miriam" <m.vogt@x.de>, ');
    expect(falscheAdressen("Roth, Sabine <s.roth@x.de>, Keller, Jonas <j.keller@x.de>", '"Vogt, Miriam" <m.vogt@x.de>')).toEqual([]);
  });

  it.each([
    ["roth@example.org", null],
    ["Sabine Roth <sabine.roth@example.org>", null],
    ["a.b+c@mail.firma.de", null],
    ["gerd.hahn@x.de ina.jung@x.de", "Eine Adresse enthält keine Leerzeichen."],
    ["jörg@x.de", "Vexo Pavon sendet nur an Adressen aus Buchstaben ohne Umlaute und Akzente, Ziffern und Zeichen wie .\u00a0-\u00a0_\u00a0+; „ö“ gehört nicht dazu."],
    ["Gruppe:a@b.de", "Das Zeichen „:“ darf in einer E-Mail-Adresse nicht stehen."],
    ["sabine", "Es fehlt das „@“."],
    ["Roth <sabine>", "Es fehlt das „@“."],
    ["a".repeat(400) + "@x.de", "Sie ist 405 Zeichen lang; eine E-Mail-Adresse hat höchstens 320 Zeichen."],
    // What the core sends as it stands is no wrong entry here either: a domain without a dot (a name in the own
    // network), one ending in a dot, and an entry without an address between its brackets (left out of the mail).
    ["admin@intranet", null],
    ["Admin <admin@intranet>", null],
    ["roth@example.", null],
    ["Sabine Roth <>", null],
    // A character that shows as nothing is named, never quoted.
    ["roth\u200b@x.de", "Sie enthält ein unsichtbares Zeichen (U+200B), das in einer E-Mail-Adresse nicht stehen darf."],
    ["roth@x\ufeff.de", "Sie enthält ein unsichtbares Zeichen (U+FEFF), das in einer E-Mail-Adresse nicht stehen darf."],
    ["roth\u007f@x.de", "Sie enthält ein unsichtbares Zeichen (U+007F), das in einer E-Mail-Adresse nicht stehen darf."],
    ["Roth <roth\u0001@x.de>", "Sie enthält ein unsichtbares Zeichen (U+0001), das in einer E-Mail-Adresse nicht stehen darf."],
    ["roth\u00a0@x.de", "Eine Adresse enthält keine Leerzeichen."],
    // Nor is what the core takes though it is no sound address: the page marks exactly what the core refuses.
    ["roth@", null],
    ["@x.de", null],
    ["a@b@x.de", null],
  ])("%s is %s", (eintrag, grund) => {
    expect(adressFehler(eintrag)).toBe(grund);
  });

  it("names every wrong entry of all lines once, one of them as the core does", () => {
    const falsche = falscheAdressen("a@x.de, sabine; Roth <roth>, admin@intranet", "", "sabine, jörg@x.de");
    expect(falsche).toEqual(["sabine", "roth", "jörg@x.de"]);
    expect(falscheAdressenText(falsche)).toBe("„sabine“, „roth“ und „jörg@x.de“ sind keine E-Mail-Adressen.");
    expect(falscheAdressenText(["sabine"])).toBe("„sabine“ ist keine E-Mail-Adresse.");
    expect(falscheAdressen("a@x.de, b@x.de", "c@x.de")).toEqual([]);
  });

  const sabine = { name: "Sabine Roth", email: "sabine.roth@example.org" };
  const peter = { name: "Peter Roth", email: "peter.roth@example.org" };
  const thomas = { name: "Thomas Roth", email: "thomas.roth@example.org" };
  it.each([
    // Tab and Enter: the chosen entry, else a typed address, else the one entry that fits, else the text.
    ["a typed address stays, even beside an offered one", "roth@example.org", [sabine], -1, "taste", "roth@example.org"],
    ["a typed address with a name stays", "Anna <anna@x.de>", [sabine], -1, "taste", "Anna <anna@x.de>"],
    ["a typed address in the own network stays", "admin@intranet", [{ name: "Admin", email: "admin@intranet.example" }], -1, "taste", "admin@intranet"],
    ["the chosen entry is taken", "roth@example.org", [sabine, peter], 1, "taste", "peter.roth@example.org"],
    ["the one entry that fits a name is taken", "sabine", [sabine], -1, "taste", "sabine.roth@example.org"],
    ["of two that fit none is taken", "roth", [sabine, peter], -1, "taste", "roth"],
    ["an unknown text stays as typed", "neu.hier", [], -1, "taste", "neu.hier"],
    ["nothing typed gives nothing", "  ", [sabine], -1, "taste", null],
    // A typed separator and leaving the line: the text as typed, whatever is offered or chosen ("Roth, Sabine" is
    // how a directory writes a name, and "Roth" is no address of Thomas Roth).
    ["a surname before a comma stays", "Roth", [thomas], -1, "trenner", "Roth"],
    ["a first name left for Senden stays", "Sabine", [sabine], -1, "trenner", "Sabine"],
    ["a chosen entry is not taken by a separator", "roth", [sabine, peter], 1, "trenner", "roth"],
    ["a typed address stays", "roth@example.org", [sabine], -1, "trenner", "roth@example.org"],
    ["nothing typed gives nothing either", "  ", [sabine], 0, "trenner", null],
  ] as const)("%s", (_, fragment, angebot, wahl, durch, erwartet) => {
    expect(eingabeAufloesen(fragment, angebot, wahl, durch)).toBe(erwartet);
  });

  it("turns pasted text with separators into chips, and leaves text without one to the input", () => {
    const spalte = "gerd.hahn@x.de\r\nina.jung@x.de\r\nkarl.lenz@x.de\r\n";
    expect(zeileMitEingefuegtem("", 0, 0, spalte)).toBe("gerd.hahn@x.de, ina.jung@x.de, karl.lenz@x.de, ");
    // Pasted into what was typed, over the selected part, behind chips already there.
    expect(zeileMitEingefuegtem("a@x.de, vor-XX-nach", 4, 6, "1@x.de\t2@x.de")).toBe("a@x.de, vor-1@x.de, 2@x.de-nach, ");
    expect(zeileMitEingefuegtem("a@x.de, ", 0, 0, "b@x.de")).toBeNull();
    expect(zeileMitEingefuegtem("", 0, 0, "\n\n")).toBe("");
  });

  const cache = ["mara@x.de", "max@x.de", "malte@x.de", "maja@x.de", "manu@x.de", "mats@x.de", "matz@x.de"].map((email) => ({ name: null, email }));
  it("offers at most six addresses for two characters, none already in the line, none for one character", () => {
    expect(vorschlaege("ma", cache)).toHaveLength(6);
    expect(vorschlaege("max@x.de, ma", cache).map((a) => a.email)).not.toContain("max@x.de");
    expect(vorschlaege("m", cache)).toEqual([]);
    expect(vorschlaege("", [{ name: "Karl Marx", email: "k@x.de" }])).toEqual([]);
    expect(vorschlaege("mar", [{ name: "Karl Marx", email: "k@x.de" }])).toHaveLength(1);
  });

  it("shows the text before the last separator as chips and replaces the fragment", () => {
    expect(zeileZerlegen("a@x.de; b@x.de, fr")).toEqual({ chips: ["a@x.de", "b@x.de"], fragment: "fr" });
    expect(vorschlagNehmen("a@x.de, fr", "frank@x.de")).toBe("a@x.de, frank@x.de, ");
  });

  it("adds sent addresses in front of the cache once", () => {
    const c = adressenMerken([{ name: "A", email: "a@x.de" }], ["A@X.DE", "neu@x.de", "ohne-at", "neu@x.de"]);
    expect(c.map((a) => a.email)).toEqual(["neu@x.de", "a@x.de"]);
  });

  const konto = (adresse: string, verbunden: boolean) => ({ adresse, verbunden }) as KontoDto;
  it.each([
    ["haupt@x.de", "haupt@x.de", null],
    ["HAUPT@x.de", "haupt@x.de", null],
    ["zweit@x.de", "haupt@x.de", "zweit@x.de"],
    ["", "haupt@x.de", null],
  ])("sender %s with %s as the first account sends konto %s", (von, erstes, erwartet) => {
    expect(kontoFuerVersand(von, [konto("geteilt@x.de", false), konto(erstes, true), konto("zweit@x.de", true)], "x@x.de")).toBe(erwartet);
  });

  it.each([
    [512, "512 B"],
    [1536, "2 KB"],
    [20 * 1048576, "20,0 MB"],
    [1572864, "1,5 MB"],
  ])("%i bytes read as %s", (n, t) => expect(anhangGroesse(n)).toBe(t));
});

describe("a reply to all of a message stored with part of its recipients", () => {
  const HINWEIS = "Die Nachricht war zu groß und ist nur gekürzt gespeichert — An: 4.995 von 50.000 Empfängern; Cc: 10 von 12 Empfängern.";
  it.each([
    ["allen", HINWEIS, "Die Empfängerliste der Nachricht ist nur gekürzt gespeichert (An: 4.995 von 50.000, Cc: 10 von 12) — die Antwort geht nur an die gespeicherten Empfänger."],
    ["entwurf", "Bcc: 3 von 9 Empfängern.", "Die Empfängerliste dieses Entwurfs ist nur gekürzt gespeichert (Bcc: 3 von 9) — er geht nur an die gespeicherten Empfänger."],
    ["allen", "Die Empfänger kamen nicht alle an.", "Die Empfängerliste der Nachricht ist nur gekürzt gespeichert — die Antwort geht nur an die gespeicherten Empfänger."],
    ["allen", "Bcc: 3 von 9 Empfängern.", null],
    ["allen", "Kategorien: 2 von 90 Einträgen.", null],
    ["antwort", HINWEIS, null],
    ["weiter", HINWEIS, null],
    ["allen", null, null],
  ] as const)("in mode %s with the note %s says %s", (modus, hinweis, erwartet) => {
    expect(gekuerzteEmpfaenger(modus, bezug({ hinweis }))).toBe(erwartet);
  });
});

describe("HTML cleaner", () => {
  it.each([
    ['<p onclick="x()" class="c">a</p>', "<p>a</p>"],
    ["<script>alert(1)</script><b>b</b>", "<b>b</b>"],
    ['<a href="javascript:alert(1)">x</a>', "<a>x</a>"],
    ['<a href="https://x.example/" target="_blank">x</a>', '<a href="https://x.example/">x</a>'],
    ['<img src="data:image/svg+xml;base64,AAAA">', "<img>"],
    ['<img src="data:image/png;base64,AAAA">', '<img src="data:image/png;base64,AAAA">'],
    ['<form action="https://x"><input name="p"><div>f</div></form>', "<div>f</div>"],
    ['<div style="color: red; position: fixed; background-color: URL (x)">c</div>', '<div style="color: red">c</div>'],
    ['<div style="position:absolute">c</div>', "<div>c</div>"],
    ['<div data-zarn-zitat="" data-x="1" aria-label="a">z</div>', '<div data-zarn-zitat="">z</div>'],
    ["<style>p{}</style><!-- k --><i>i</i>", "<i>i</i>"],
    ['<svg><a href="javascript:x()">s</a></svg><math><mi>m</mi></math>', ""],
  ])("%s becomes %s", (ein, aus) => {
    expect(htmlReinigen(ein)).toBe(aus);
  });

  it.each([
    ['<form><input name="children" onfocus="alert(1)" autofocus><b onclick="x()">b</b></form>', "<b>b</b>"],
    // A form that hides its attributes is dropped whole.
    ['<form><input name="attributes"><img name="childNodes" src="https://x.example/a.png" onerror="x()"></form><i>i</i>', "<i>i</i>"],
  ])("is not fooled by the DOM clobbering of %s", (ein, aus) => {
    // What browsers do and jsdom does not: a form's named controls shadow the form's own properties.
    const namen = ["children", "attributes", "childNodes"] as const;
    const vorher = namen.map((n) => Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, n));
    for (const n of namen) {
      const echt = Object.getOwnPropertyDescriptor(n === "childNodes" ? Node.prototype : Element.prototype, n)!;
      Object.defineProperty(HTMLFormElement.prototype, n, {
        configurable: true,
        get(this: HTMLFormElement) {
          return Element.prototype.querySelector.call(this, `[name="${n}"]`) ?? echt.get!.call(this);
        },
      });
    }
    try {
      expect(htmlReinigen(ein)).toBe(aus);
    } finally {
      namen.forEach((n, i) => {
        const d = vorher[i];
        if (d) Object.defineProperty(HTMLFormElement.prototype, n, d);
        else delete (HTMLFormElement.prototype as unknown as Record<string, unknown>)[n];
      });
    }
  });

  it.each([
    ["margin-left: -5px", ""],
    ["margin: 0 -1px", ""],
    ["padding: -1px", "padding: -1px"],
    ["font-family: a\\62 c", ""],
    ["color: red /* x */", ""],
    ["font-family: @import", ""],
    ["width: expression (1)", ""],
    ["WIDTH: 10px", "width: 10px"],
  ])("style %j keeps %j", (ein, aus) => expect(stilReinigen(ein)).toBe(aus));
});

describe("reading pane", () => {
  it("makes a frame document that neither runs, loads nor navigates", () => {
    const { doc } = rahmenDokument(
      '<html><head><meta http-equiv="refresh" content="0;url=https://boese.example"><base href="https://boese.example/">' +
        '<link rel="stylesheet" href="https://boese.example/a.css"></head><body onload="x()">' +
        '<script>parent.x()</script><img src="https://boese.example/p.gif" onerror="x()">' +
        '<a href="javascript:x()">j</a><form action="https://boese.example"><button formaction="https://b">b</button></form>' +
        '<iframe src="https://boese.example"></iframe><svg><a href="javascript:x()">s</a></svg>' +
        '<style>@import "https://boese.example/i.css"; p { background: url(https://boese.example/b.png) }</style>' +
        '<table background="https://boese.example/t.png"><tr><td style="background-image: url(\'https://boese.example/c.png\')">x</td></tr></table>' +
        '<img srcset="https://boese.example/s.png 2x"><img src="data:image/png;base64,AAAA"></body></html>',
    );
    expect(doc).not.toMatch(/script|onerror|onload|javascript:|<form|<iframe|refresh|<base|<link|boese/i);
    expect(doc).toContain("default-src 'none'");
    expect(doc).toContain('<img src="data:image/png;base64,AAAA">');
    expect(doc).toContain('lang="de"');
  });

  it("keeps a language the mail names", () => {
    expect(rahmenDokument('<html lang="en"><body>x</body></html>').doc).toContain('lang="en"');
  });

  it.each([
    ["mailto:anna@x.example?subject=Hi", { art: "verfassen", an: "anna@x.example" }],
    ["mailto:%20anna%40x.example", { art: "verfassen", an: "anna@x.example" }],
    ["mailto:a@x.example,b@x.example", { art: "extern", url: "mailto:a@x.example,b@x.example" }],
    ["mailto:kein-punkt@host", { art: "extern", url: "mailto:kein-punkt@host" }],
    ["https://x.example/a", { art: "extern", url: "https://x.example/a" }],
    ["tel:+4930123", { art: "extern", url: "tel:+4930123" }],
    ["javascript:alert(1)", { art: "nichts" }],
    ["file:///etc/passwd", { art: "nichts" }],
    ["#anker", { art: "nichts" }],
  ])("a click on %s does %j", (href, ziel) => expect(linkZiel(href)).toEqual(ziel));

  it("names recipients, the own address as dich whatever its case", () => {
    expect(empfaengerText([{ name: "Ich", email: "ICH@firma.example" }, { name: "Bob", email: "bob@x.example" }, { name: "c@x.example", email: "c@x.example" }], EIGEN)).toBe(
      "dich (ICH@firma.example), Bob (bob@x.example), c@x.example",
    );
    expect(empfaengerText([], EIGEN)).toBe("dir");
  });
});

describe("the compose dialog inside the window", () => {
  it.each([
    ["fits", { x: 100, y: 50, w: 760, h: 640 }, { x: 100, y: 50, w: 760, h: 640 }],
    ["stored larger than the window", { x: 0, y: 0, w: 1800, h: 1200 }, { x: 0, y: 0, w: 1100, h: 700 }],
    ["pushed over the bottom right", { x: 900, y: 500, w: 760, h: 640 }, { x: 340, y: 60, w: 760, h: 640 }],
    ["above and left of the window", { x: -50, y: -20, w: 500, h: 400 }, { x: 0, y: 0, w: 500, h: 400 }],
  ])("%s", (_, lage, erwartet) => {
    expect(lageImFenster(lage, 1100, 700)).toEqual(erwartet);
  });
});

describe("quoting with pictures from outside blocked", () => {
  it("keeps pictures carried in the mail and drops the others' addresses, in replies and forwards", () => {
    const html = '<p>Hallo</p><img src="https://verfolger.example/p.gif" alt="x"><img src="data:image/png;base64,QUJD"><img src="cid:logo@a">';
    const ohne = ohneFremdeBilder(html);
    expect(ohne).not.toContain("verfolger.example");
    expect(ohne).toContain('src="data:image/png;base64,QUJD"');
    expect(ohne).toContain('src="cid:logo@a"');
    for (const modus of ["antwort", "weiter"] as const) {
      expect(vorbelegen(modus, bezug({ html }), EIGEN).html).not.toContain("verfolger.example");
    }
  });
});
