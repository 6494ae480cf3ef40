import { describe, expect, it } from "vitest";
import { lageEinpassen, startLage, type Lage } from "./ansicht";

describe("preview panel in a smaller window", () => {
  it.each<[string, Lage, number, number, Lage]>([
    // Opened centred at 1440 × 900, then the window shrinks: the panel would end at 1150 with its close button off-screen.
    ["shrunk width pulls it left", { x: 290, y: 110, w: 860, h: 680 }, 1100, 700, { x: 240, y: 42, w: 860, h: 658 }],
    ["a panel wider than 96 % gets narrower", { x: 20, y: 20, w: 1380, h: 840 }, 1100, 700, { x: 20, y: 20, w: 1056, h: 658 }],
    ["never nearer than 4 pixels to the left and top", { x: -50, y: -10, w: 600, h: 400 }, 1100, 700, { x: 4, y: 4, w: 600, h: 400 }],
    ["never smaller than 480 × 360", { x: 700, y: 400, w: 200, h: 100 }, 1100, 700, { x: 620, y: 340, w: 480, h: 360 }],
    // Dragged as far as allowed (120 pixels short of the right edge): pulled in so the header is whole.
    ["dragged to the right edge", { x: 980, y: 640, w: 600, h: 400 }, 1100, 700, { x: 500, y: 300, w: 600, h: 400 }],
  ])("%s", (_, vorher, breite, hoehe, nachher) => {
    const l = lageEinpassen(vorher, breite, hoehe);
    expect(l).toEqual(nachher);
    expect(l.x + l.w).toBeLessThanOrEqual(breite);
    expect(l.y + l.h).toBeLessThanOrEqual(hoehe);
  });

  it("answers the same place when it fits, so nothing is drawn or stored anew", () => {
    const l = { x: 100, y: 50, w: 860, h: 600 };
    expect(lageEinpassen(l, 1440, 900)).toBe(l);
  });

  it("opens a place remembered in a larger window inside the smaller one", () => {
    expect(startLage({ x: 900, y: 600, w: 1300, h: 820 }, 1100, 700)).toEqual({ x: 44, y: 42, w: 1056, h: 658 });
  });
});
