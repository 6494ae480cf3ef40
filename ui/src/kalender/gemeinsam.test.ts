import { describe, expect, it } from "vitest";
import { breiteAus, imFenster } from "./gemeinsam";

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

describe("a floating panel in a smaller window", () => {
  it.each([
    // place, window, drawn
    [{ x: 500, y: 120, w: 430, h: 660 }, [1440, 900], { x: 500, y: 120, w: 430, h: 660 }],
    [{ x: 500, y: 120, w: 430, h: 660 }, [1100, 700], { x: 500, y: 36, w: 430, h: 660 }],
    [{ x: 500, y: 120, w: 430, h: 900 }, [1100, 700], { x: 500, y: 4, w: 430, h: 692 }],
    [{ x: 900, y: 10, w: 430, h: 300 }, [1100, 700], { x: 666, y: 10, w: 430, h: 300 }],
    [{ x: 2, y: 1, w: 2000, h: 300 }, [1100, 700], { x: 4, y: 4, w: 1092, h: 300 }],
  ])("%o in %o is drawn at %o", (platz, [W, H], erwartet) => {
    expect(imFenster(platz, W, H)).toEqual(erwartet);
  });
});
