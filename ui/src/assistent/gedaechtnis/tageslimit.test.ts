import { describe, expect, it } from "vitest";
import { tageslimitLesen } from "./Gedaechtnis";

describe("the daily limit as typed", () => {
  it.each([
    ["10", 10],
    ["2000", 2000],
    [" 120 ", 120],
    ["5", null],
    ["9", null],
    ["2001", null],
    ["-3", null],
    ["", null],
    ["12.5", null],
    ["1e3", null],
    ["99999999999", null],
  ])("%j is %j", (text, erwartet) => {
    expect(tageslimitLesen(text)).toBe(erwartet);
  });
});
