// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import type { NotizDto, SammelordnerDto } from "../api";
import { htmlBereinigen, textAlsHtml } from "./bereinigen";
import { kurzLabel, nurLokal, ordnerReihe, ordnungAus, sortieren, umsortieren, Warteschlange } from "./logik";

const notiz = (n: Partial<NotizDto>): NotizDto => ({ id: "x", titel: "", text: "", html: "", erstelltMs: 0, geaendertMs: 0, ordner: "", nurHier: false, ...n });
const lokal = (j: number, m: number, t: number, h = 0, min = 0) => new Date(j, m - 1, t, h, min).getTime();

describe("notes", () => {
  it.each([
    ["n1a2-ff09", true],
    ["n0-0", true],
    ["nABC-1", false],
    ["a12-34", false],
    ["n12", false],
    ["AAMkAGI2-n1-2", false],
    ["", false],
  ])("%j is local-only: %s", (id, ja) => {
    expect(nurLokal(id)).toBe(ja);
  });

  it.each([
    [0, "—"],
    [-5, "—"],
    [lokal(2026, 6, 10, 7, 5), "heute 07:05"],
    [lokal(2026, 6, 9, 23, 59), "gestern"],
    [lokal(2026, 6, 8, 12), "08.06.2026"],
  ])("short label of %i", (ms, text) => {
    expect(kurzLabel(ms, lokal(2026, 6, 10, 15))).toBe(text);
  });

  it("sorts by title ignoring case and accents, untitled by their text; unknown orders fall back", () => {
    const l = [notiz({ id: "b", titel: "Über" }), notiz({ id: "a", titel: "", text: " apfel" }), notiz({ id: "c", titel: "zebra" }), notiz({ id: "d", titel: "Ubahn" })];
    expect(sortieren(l, "titel").map((n) => n.id)).toEqual(["a", "d", "b", "c"]);
    expect(sortieren(l, "titel-ab").map((n) => n.id)).toEqual(["c", "b", "d", "a"]);
    expect(ordnungAus("quer")).toBe("geaendert");
    expect(sortieren(l, ordnungAus(null)).map((n) => n.id)).toEqual(["b", "a", "c", "d"]);
  });

  it("orders folders by the stored order, others after in the core's order, and moves by halves", () => {
    const o = (id: string): SammelordnerDto => ({ id, konto: "k", name: id, standard: false, anzahl: 0 });
    expect(ordnerReihe([o("A"), o("B"), o("C"), o("D")], ["C", "x", "A"]).map((x) => x.id)).toEqual(["C", "A", "B", "D"]);
    expect(umsortieren(["A", "B", "C"], "C", "A", false)).toEqual(["C", "A", "B"]);
    expect(umsortieren(["A", "B", "C"], "A", "B", true)).toEqual(["B", "A", "C"]);
    expect(umsortieren(["A", "B", "C"], "A", "weg", false)).toEqual(["B", "C", "A"]);
  });

  it("runs saves one after the other, also after a failure", async () => {
    const q = new Warteschlange();
    const spur: string[] = [];
    const warte = (ms: number) => new Promise((r) => setTimeout(r, ms));
    const a = q.anhaengen(async () => {
      await warte(20);
      spur.push("a");
      throw new Error("kaputt");
    });
    const b = q.anhaengen(async () => {
      spur.push("b");
      return 2;
    });
    await expect(a).rejects.toThrow("kaputt");
    await expect(b).resolves.toBe(2);
    expect(spur).toEqual(["a", "b"]);
  });
});

describe("HTML cleaning", () => {
  it.each([
    ["<p onclick=\"x()\">Hallo <script>alert(1)</script><b>fett</b></p>", "<p>Hallo <b>fett</b></p>"],
    ['<a href="javascript:alert(1)">x</a><a href="https://a.example/">y</a>', '<a>x</a><a href="https://a.example/">y</a>'],
    ['<img src="data:image/svg+xml;base64,PHN2Zz4=" alt="s"><img src="data:image/png;base64,iVBO">', '<img alt="s"><img src="data:image/png;base64,iVBO">'],
    ['<span style="color: red; position: fixed; background-image: url(x)">t</span>', '<span style="color: red">t</span>'],
    ["<custom-tag data-x=\"1\" aria-label=\"y\">Text</custom-tag>", "Text"],
  ])("%s", (ein, aus) => {
    expect(htmlBereinigen(ein)).toBe(aus);
  });

  it("writes plain text as one block per line", () => {
    expect(textAlsHtml("a<b\n\nc")).toBe("<div>a&lt;b</div><div><br></div><div>c</div>");
  });
});
