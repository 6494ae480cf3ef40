import { describe, expect, it } from "vitest";
import { SPALTEN_MIN, spaltenBreiten } from "./spalten";

describe("column widths in a narrow window", () => {
  const wunsch = { side: 246, list: 378, ki: 330 };
  const lesen = (v: number, s: { side: number; list: number; ki: number | null }) => v - s.side - s.list - (s.ki ?? 0) - 8;

  it.each([
    // window of 1100 px less the rail of the frame, with the assistant panel
    [1040, wunsch, { side: 170, list: 282, ki: 260 }],
    // wide enough: the dragged widths stay
    [1600, wunsch, wunsch],
    // without the panel the rail gives way first
    [900, { ...wunsch, ki: null }, { side: 194, list: 378, ki: null }],
    // too narrow for every minimum: all at their minimum, the pane takes the rest
    [700, wunsch, { side: 170, list: 260, ki: 260 }],
    // not measured yet
    [0, wunsch, wunsch],
  ])("%i px", (verfuegbar, w, erwartet) => {
    const s = spaltenBreiten(verfuegbar, w);
    expect(s).toEqual(erwartet);
    if (verfuegbar >= 1040) expect(lesen(verfuegbar, s)).toBeGreaterThanOrEqual(SPALTEN_MIN.lesen);
  });
});
