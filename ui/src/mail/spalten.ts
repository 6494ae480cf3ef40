// The widths of the mail view's columns: the widths the user dragged, cut down where the window is too narrow for
// them, so that the reading pane keeps a usable width. The side columns (assistant panel, folder rail) give way
// first, then the list; none goes below its own minimum.

export const SPALTEN_MIN = { side: 170, list: 260, ki: 260, lesen: 320 } as const;
/** The two drag handles between the columns. */
const TRENNER = 8;

export interface Spalten {
  side: number;
  list: number;
  /** The assistant panel, null when it is not shown. */
  ki: number | null;
}

/** The widths to draw within `verfuegbar` pixels; an unknown width (0) leaves the wishes as they are. */
export function spaltenBreiten(verfuegbar: number, wunsch: Spalten): Spalten {
  if (!(verfuegbar > 0)) return wunsch;
  let zuViel = wunsch.side + wunsch.list + (wunsch.ki ?? 0) + TRENNER + SPALTEN_MIN.lesen - verfuegbar;
  const abgeben = (w: number, min: number) => {
    const weg = Math.max(0, Math.min(zuViel, w - min));
    zuViel -= weg;
    return w - weg;
  };
  const ki = wunsch.ki === null ? null : abgeben(wunsch.ki, SPALTEN_MIN.ki);
  const side = abgeben(wunsch.side, SPALTEN_MIN.side);
  const list = abgeben(wunsch.list, SPALTEN_MIN.list);
  return { side, list, ki };
}
