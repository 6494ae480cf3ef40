import { describe, expect, it } from "vitest";
import { stilAnweisungen } from "./stilregeln";

describe("style block statements", () => {
  it.each([
    ["p { color: red } .a>b{x:y}", ["p", ".a>b"]],
    // blocks inside at-rules stay one statement; an at-rule without block ends at its semicolon
    ['@import url("x.css"); @media print { p { a: b } td { c: d } } div{}', ['@import url("x.css")', "@media print", "div"]],
    // braces and semicolons in strings and comments do not split
    ['p::after { content: "}" } /* { ; } */ a[title=";{"] { b: c }', ["p::after", 'a[title=";{"]']],
    // the HTML comment markers around a block are dropped; comments in a selector fold to a blank
    ["<!--\np /* x */ td { a: b }\n-->", ["p td"]],
    // an unclosed last rule still counts
    ["p { a: b } q { c: d", ["p", "q"]],
    ["  /* nur ein Kommentar */ ", []],
  ])("%j", (quelle, koepfe) => {
    expect(stilAnweisungen(quelle).map((a) => a.kopf)).toEqual(koepfe);
  });

  it("keeps each statement's text as written, so it can be parsed alone", () => {
    expect(stilAnweisungen("p { color: red }\n@media print { td { a: b } }").map((a) => a.text.trim())).toEqual([
      "p { color: red }",
      "@media print { td { a: b } }",
    ]);
  });
});
