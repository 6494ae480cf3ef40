import { describe, expect, it } from "vitest";
import { breiteAus } from "./gemeinsam";

describe("stored column widths", () => {
  it.each([
    [null, 246],
    ["", 246],
    ["abc", 246],
    ["0", 246],
    ["-300", 246],
    ["300", 300],
    ["300.6", 301],
    ["100", 170], // held inside the range
    ["9999", 520],
  ])("%j gives %i", (wert, breite) => {
    expect(breiteAus(wert, 246, 170, 520)).toBe(breite);
  });
});
