import { describe, expect, it } from "vitest";
import { verschiebung } from "./imFenster";

describe("keeping floating elements inside the window", () => {
  const box = (left: number, top: number, w: number, h: number) => ({ left, top, right: left + w, bottom: top + h });
  it.each([
    ["inside", box(100, 100, 200, 300), { dx: 0, dy: 0 }],
    ["over the bottom", box(100, 500, 200, 300), { dx: 0, dy: -104 }],
    ["over the right edge", box(1000, 100, 200, 100), { dx: -104, dy: 0 }],
    ["above the top", box(100, -20, 200, 100), { dx: 0, dy: 24 }],
    ["taller than the window: the top stays visible", box(100, 300, 200, 900), { dx: 0, dy: -296 }],
  ])("%s", (_, b, erwartet) => {
    expect(verschiebung(b, 1100, 700)).toEqual(erwartet);
  });
});
