// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import type { NotizDto, SammelordnerDto } from "../api";
import { druckDokument, kurzLabel, nurLokal, ordnerReihe, ordnungAus, sortieren, textAlsHtml, umsortieren, Warteschlange } from "./logik";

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

describe("plain text notes", () => {
  it("writes plain text as one block per line", () => {
    expect(textAlsHtml("a<b\n\nc")).toBe("<div>a&lt;b</div><div><br></div><div>c</div>");
  });
});

describe("print sheet of a note", () => {
  const koerper = (doc: string) => new DOMParser().parseFromString(doc, "text/html").body;
  const zeilen = (doc: string) => Array.from(koerper(doc).querySelectorAll("h1, body > div")).map((e) => e.textContent);

  it.each([
    // a saved mailbox note changed after creation, in a known folder
    [{ id: "AAMk-1", titel: " Einkauf ", erstelltMs: lokal(2026, 11, 3, 14, 5), geaendertMs: lokal(2026, 11, 4, 9, 0) }, "Privat",
      ["Einkauf", "Angelegt: 3. November 2026 um 14:05", "Geändert: 4. November 2026 um 09:00", "Ordner: Privat"]],
    // a local-only note never changed since creation, title empty, folder unknown
    [{ id: "n1f-2a", titel: "  ", erstelltMs: lokal(2026, 11, 3, 14, 5), geaendertMs: lokal(2026, 11, 3, 14, 5) }, null,
      ["Notiz", "Geändert: 3. November 2026 um 14:05", "Liegt nur auf diesem Rechner"]],
  ] as const)("heads the sheet with title, times, folder and mark (%#)", (n, ordner, erwartet) => {
    const doc = druckDokument({ text: "", html: "", ...n }, ordner);
    expect(zeilen(doc).slice(0, erwartet.length)).toEqual(erwartet);
  });

  it("prints the cleaned HTML, or the text line by line, and nothing that runs", () => {
    const mitHtml = koerper(druckDokument({ id: "AAMk-1", titel: "<b>T</b>", text: "", html: '<p onclick="x()">Hallo<script>alert(1)</script></p>', erstelltMs: 1, geaendertMs: 1 }, null));
    expect(mitHtml.querySelector("h1")?.textContent).toBe("<b>T</b>");
    expect(mitHtml.querySelector("script, [onclick]")).toBeNull();
    expect(mitHtml.textContent).toContain("Hallo");
    const ohneHtml = koerper(druckDokument({ id: "AAMk-1", titel: "T", text: "eins\nzwei", html: "", erstelltMs: 1, geaendertMs: 1 }, null));
    expect(Array.from(ohneHtml.querySelectorAll("hr ~ div")).map((d) => d.textContent)).toEqual(["eins", "zwei"]);
  });
});
