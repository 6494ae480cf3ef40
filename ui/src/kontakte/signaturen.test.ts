// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { eindeutigerName, markeSetzen, namenPruefen, signaturAus, signaturAutomatisch, signaturEinsetzen, type Signatur } from "./signaturen";

const sig = (s: Partial<Signatur>): Signatur => ({ name: "S", html: "", konto: null, standard: false, standardAntwort: false, ...s });

describe("automatic signature choice", () => {
  const gebunden = sig({ name: "Büro", konto: "ich@buero.example", standard: true });
  const frei = sig({ name: "Allgemein", standard: true });
  const antwort = sig({ name: "Kurz", standardAntwort: true });
  const fremd = sig({ name: "Privat", konto: "ich@privat.example", standard: true, standardAntwort: true });

  it.each([
    ["new message: the tied one wins", [frei, gebunden, fremd], "ich@buero.example", false, "Büro"],
    ["reply: the reply mark wins", [frei, gebunden, antwort, fremd], "ich@buero.example", true, "Kurz"],
    ["reply without a reply mark among the candidates: the new one", [frei, gebunden, fremd], "ICH@buero.example", true, "Büro"],
    ["another sender changes the choice", [frei, gebunden, fremd], "ich@privat.example", false, "Privat"],
    ["no marks: the first tied to the sender", [sig({ name: "A" }), sig({ name: "B", konto: "x@y" })], "x@y", false, "B"],
    ["no marks and none tied: none", [sig({ name: "A" })], "x@y", false, null],
    ["no sender: only signatures without account", [gebunden, frei], null, false, "Allgemein"],
  ])("%s", (_, liste, absender, ist, erwartet) => {
    expect(signaturAutomatisch(liste, absender, ist)).toBe(erwartet);
  });

  it("reads stored signatures with missing keys as empty and a blank account as none", () => {
    expect(signaturAus({ name: "X", standard: "ja" })).toEqual(sig({ name: "X", html: "" }));
    expect(signaturAutomatisch([signaturAus({ name: "Frei", konto: " ", standard: true })], "ich@buero.example", false)).toBe("Frei");
  });
});

describe("signature in the body", () => {
  const block = "<div><br></div><div>-- </div><p>Gruß</p>";
  it.each([
    ["before the quoted message", '<p>Hallo</p><div data-zarn-zitat="1"><p>alt</p></div>', `<p>Hallo</p>${block}<div data-zarn-zitat="1"><p>alt</p></div>`],
    ["before the first blockquote", "<p>Hi</p><blockquote>a</blockquote><blockquote>b</blockquote>", `<p>Hi</p>${block}<blockquote>a</blockquote><blockquote>b</blockquote>`],
    ["at the end", "<p>Hi</p>", `<p>Hi</p>${block}`],
  ])("%s", (_, koerper, erwartet) => {
    expect(signaturEinsetzen(koerper, "<p>Gruß</p>")).toBe(erwartet);
  });

  it("without a signature the body stays as written", () => {
    expect(signaturEinsetzen("<p>x</p>", null)).toBe("<p>x</p>");
  });
});

describe("signature list", () => {
  it("makes names unique", () => {
    expect(eindeutigerName("Schlicht", [{ name: " Andere " }])).toBe("Schlicht");
    expect(eindeutigerName("Schlicht", [{ name: " Schlicht " }])).toBe("Schlicht 2");
    const voll = [{ name: "X" }, ...Array.from({ length: 97 }, (_, i) => ({ name: `X ${i + 2}` }))];
    expect(eindeutigerName("X", voll, 123)).toBe("X 123");
  });

  it("keeps at most one default per mark; switching it off touches no other", () => {
    const l = [sig({ name: "a", standard: true }), sig({ name: "b" }), sig({ name: "c", standardAntwort: true })];
    expect(markeSetzen(l, 1, "standard", true).map((s) => s.standard)).toEqual([false, true, false]);
    expect(markeSetzen(l, 0, "standard", false).map((s) => s.standard)).toEqual([false, false, false]);
    expect(markeSetzen(l, 0, "standardAntwort", true).map((s) => s.standardAntwort)).toEqual([true, false, false]);
  });

  it.each([
    [[{ name: "a" }, { name: " " }], "Jede Signatur braucht einen Namen."],
    [[{ name: "Signatur 2" }, { name: " Signatur 2" }], "Zwei Signaturen tragen denselben Namen — so weiss das Verfassen nicht, welche gemeint ist."],
    [[{ name: "a" }, { name: "b" }], null],
  ])("checks names %j", (liste, fehler) => {
    expect(namenPruefen(liste)).toBe(fehler);
  });
});
