import { describe, expect, it } from "vitest";
import {
  abschnitte,
  diagrammLesen,
  diagrammMasse,
  diagrammName,
  kartenLesen,
  kennzahlenLesen,
  linkTeile,
  quellenLesen,
  sichereAdresse,
  textTeile,
  vorschlaegeLesen,
} from "./markupLesen";

describe("fenced blocks", () => {
  it.each([
    ["no block", "Hallo", [{ art: "text", text: "Hallo" }]],
    ["tag in capitals, blanks after it", "a\n```Karten  \n[1]```b", [
      { art: "text", text: "a\n" },
      { art: "block", tag: "karten", inhalt: "[1]", roh: "```Karten  \n[1]```" },
      { art: "text", text: "b" },
    ]],
    ["umlaut tag, content on the same line", "```vorschläge[\"x\"]```", [{ art: "block", tag: "vorschläge", inhalt: '["x"]', roh: '```vorschläge["x"]```' }]],
    ["no tag", "```\ncode\n```", [{ art: "block", tag: "", inhalt: "code\n", roh: "```\ncode\n```" }]],
    ["unclosed fence stays text", "vorher ```karten [1]", [{ art: "text", text: "vorher ```karten [1]" }]],
  ])("%s", (_, text, erwartet) => {
    expect(abschnitte(text)).toEqual(erwartet);
  });

  it("reads many blocks of a long answer in one pass", () => {
    const text = "```x\n1```\n".repeat(5_000) + "```offen";
    expect(abschnitte(text).filter((a) => a.art === "block")).toHaveLength(5_000);
  });
});

describe("block readers", () => {
  it.each([
    ["suggestions: trimmed, cut to 120, at most 4, empties dropped", () => vorschlaegeLesen(JSON.stringify(["  Ja  ", "", 3, "x".repeat(130), "b", "c", "d"])),
      ["Ja", "x".repeat(120), "b", "c"]],
    ["suggestions: not a list", () => vorschlaegeLesen('{"a":1}'), null],
    ["suggestions: nothing usable", () => vorschlaegeLesen('["", "  "]'), null],
    ["suggestions: broken JSON", () => vorschlaegeLesen('["a"'), null],
    ["key figures: without title or value dropped, at most 8", () =>
      kennzahlenLesen(JSON.stringify([{ titel: "ohne Wert" }, ...Array.from({ length: 9 }, (_, i) => ({ titel: `K${i}`, wert: i }))]))?.map((k) => k.wert),
      ["0", "1", "2", "3", "4", "5", "6", "7"]],
    ["key figures: hint as text", () => kennzahlenLesen('[{"titel":"Offen","wert":"12 €","hinweis":true}]'), [{ titel: "Offen", wert: "12 €", hinweis: "true" }]],
    ["key figures: nothing usable", () => kennzahlenLesen('[{"wert":1}]'), null],
    ["chart: bad entries dropped, line kind", () =>
      diagrammLesen(JSON.stringify({ art: "linie", titel: "Umsatz", einheit: "€", werte: [{ name: "", wert: 1 }, { name: "Jan", wert: "2" }, { name: "Feb", wert: 3 }, { name: "Mär", wert: null }] })),
      { linie: true, titel: "Umsatz", einheit: "€", werte: [{ name: "Feb", wert: 3 }] }],
    ["chart: at most 24 values", () => diagrammLesen(JSON.stringify({ werte: Array.from({ length: 30 }, (_, i) => ({ name: `W${i}`, wert: i })) }))?.werte.length, 24],
    ["chart: not JSON", () => diagrammLesen("werte: 1, 2"), null],
    ["chart: no usable value", () => diagrammLesen('{"werte":[{"name":"a"}]}'), null],
  ])("%s", (_, lesen, erwartet) => {
    expect(lesen()).toEqual(erwartet);
  });

  it("keeps cards of known kinds with texts, booleans and numbers only", () => {
    const karten = kartenLesen(
      JSON.stringify([
        { art: "mail", betreff: "B".repeat(700), anhang: true, groesse: 12, tiefe: { a: 1 }, liste: [1], leer: null },
        { art: "skript", name: "x" },
        "kein Objekt",
        { art: "kontakt", name: "Anna Berg" },
      ]),
    );
    expect(karten).toEqual([
      { art: "mail", betreff: "B".repeat(600), anhang: true, groesse: "12" },
      { art: "kontakt", name: "Anna Berg" },
    ]);
    expect(kartenLesen(JSON.stringify(Array.from({ length: 20 }, () => ({ art: "notiz" }))))).toHaveLength(12);
    expect(kartenLesen('[{"art":"anders"}]')).toBeNull();
  });
});

describe("tables", () => {
  it("reads header, rows and right-aligned number columns", () => {
    const teile = textTeile(
      "Übersicht:\n| Posten | Betrag | Anteil | Notiz |\n|---|:---:|---:|---|\n| Miete | 1.200,00 € | 45 % | fix |\n| Strom | -80,5 | 3 Std. | |\n\nDanach.",
    );
    expect(teile).toEqual([
      { art: "absatz", text: "Übersicht:" },
      {
        art: "tabelle",
        kopf: ["Posten", "Betrag", "Anteil", "Notiz"],
        zeilen: [
          ["Miete", "1.200,00 €", "45 %", "fix"],
          ["Strom", "-80,5", "3 Std.", ""],
        ],
        rechts: [false, true, true, false],
      },
      { art: "absatz", text: "Danach." },
    ]);
  });

  it.each([
    ["second line no separator", "| a | b |\n| c | d |"],
    ["separator too short", "| a | b |\n|--|--|"],
    ["no leading pipe", "a | b\n|---|---|"],
  ])("%s: plain text", (_, text) => {
    expect(textTeile(text).every((t) => t.art === "absatz")).toBe(true);
  });

  it("a header without rows aligns nothing right", () => {
    expect(textTeile("| Zahl |\n|---|")).toEqual([{ art: "tabelle", kopf: ["Zahl"], zeilen: [], rechts: [false] }]);
  });

  it("reads a huge table in linear time and keeps HTML as text", () => {
    const zeilen = Array.from({ length: 20_000 }, (_, i) => `| <img src=x onerror=alert(${i})> | ${i} |`);
    const [t] = textTeile(`| Name | Wert |\n|---|---|\n${zeilen.join("\n")}`);
    expect(t.art === "tabelle" && t.zeilen.length).toBe(20_000);
    expect(t.art === "tabelle" && t.zeilen[7][0]).toBe("<img src=x onerror=alert(7)>");
  });
});

describe("links", () => {
  it.each([
    ["https", "https://www.example.org/a?b=1", "https://www.example.org/a?b=1"],
    ["http", "http://intranet.example/x", "http://intranet.example/x"],
    ["script", "javascript:alert(1)", null],
    ["script in capitals", "JAVASCRIPT:alert(1)", null],
    ["data", "data:text/html,<script>alert(1)</script>", null],
    ["mail address", "mailto:a@example.org", null],
    ["user name", "https://nutzer@example.org/", null],
    ["password", "https://a:b@example.org/", null],
    ["file", "file:///etc/passwd", null],
    ["relative", "/pfad", null],
  ])("%s", (_, adresse, erwartet) => {
    expect(sichereAdresse(adresse)?.href ?? null).toBe(erwartet);
  });

  it("turns safe links into links and leaves every other construct as written", () => {
    expect(linkTeile("Siehe [Handbuch](https://www.example.org/h) und [böse](javascript:alert(1)) [x](ftp://a).")).toEqual([
      { text: "Siehe " },
      { text: "Handbuch", url: "https://www.example.org/h", host: "example.org" },
      { text: " und [böse](javascript:alert(1)) [x](ftp://a)." },
    ]);
  });
});

describe("sources", () => {
  it("reads titles, safe addresses, place and date", () => {
    expect(
      quellenLesen(
        JSON.stringify({
          anbindung: "Wiki",
          quellen: [
            { titel: "Reisekosten", url: "https://www.wiki.example/r", stelle: "Abschnitt 2", aktualisiert: "01.12.2026" },
            { kennung: "DOC-7", url: "javascript:alert(1)" },
            {},
            "kein Objekt",
          ],
        }),
      ),
    ).toEqual({
      anbindung: "Wiki",
      quellen: [
        { titel: "Reisekosten", url: "https://www.wiki.example/r", host: "wiki.example", zusatz: ["Abschnitt 2", "Stand 01.12.2026"] },
        { titel: "DOC-7", url: null, host: null, zusatz: [] },
        { titel: "Dokument", url: null, host: null, zusatz: [] },
      ],
    });
  });

  it.each([["Text"], ['{"quellen":{}}'], ["[]"]])("%s is no sources box", (text) => {
    expect(quellenLesen(text)).toBeNull();
  });

  it("names the company knowledge when no connection is named", () => {
    expect(quellenLesen('{"quellen":[]}')?.anbindung).toBe("Unternehmenswissen");
  });
});

describe("chart", () => {
  const d = (werte: number[], linie = false) => ({ linie, titel: "", einheit: "", werte: werte.map((wert, i) => ({ name: `Monat${i}`, wert })) });

  it("scales between zero and the values, zero line included", () => {
    const { punkte, null_y } = diagrammMasse(d([-10, 0, 30]));
    expect(punkte[1].y).toBe(null_y);
    expect(punkte[0].y).toBeGreaterThan(null_y);
    expect(punkte[2].y).toBeLessThan(null_y);
    expect(diagrammMasse(d([0, 0])).punkte.every((p) => Number.isFinite(p.y))).toBe(true);
  });

  it.each([
    ["bars up to 8: every value", d([1, 2, 3, 4, 5, 6, 7, 8]), [0, 1, 2, 3, 4, 5, 6, 7]],
    ["bars above 8: the largest", d([1, 9, 3, 4, 5, 6, 7, 8, 2]), [1]],
    ["line: largest and last", d([1, 9, 3], true), [1, 2]],
  ])("value labels, %s", (_, diagramm, erwartet) => {
    expect(diagrammMasse(diagramm).punkte.flatMap((p, i) => (p.wertZeigen ? [i] : []))).toEqual(erwartet);
  });

  it("labels every second name above 12 values and cuts long names", () => {
    const p = diagrammMasse(d(Array.from({ length: 13 }, (_, i) => i))).punkte;
    expect(p.filter((x) => x.nameZeigen)).toHaveLength(7);
    expect([p[9].kurzname, p[10].kurzname]).toEqual(["Monat9", "Monat…"]);
    expect(diagrammMasse({ ...d([1]), werte: [{ name: "Jan", wert: 1 }] }).punkte[0].kurzname).toBe("Jan");
  });

  it("names the values for assistive technology", () => {
    expect(diagrammName({ linie: false, titel: "Umsatz", einheit: "€", werte: [{ name: "Jan", wert: 1234.567 }, { name: "Feb", wert: 2 }] })).toBe(
      "Umsatz: Jan: 1.234,57 €, Feb: 2 €",
    );
    expect(diagrammName({ linie: false, titel: "", einheit: "", werte: [{ name: "A", wert: 0.5 }] })).toBe("Diagramm: A: 0,5");
  });
});
