// The module-wide "an update is available" flag: the hourly check of the main window and the update section of
// the settings share it; subscribers hear when it changes.
import { api, type UpdateDto } from "../api";

let verfuegbar = false;
let laufend: Promise<UpdateDto> | null = null;
const hoerer = new Set<(v: boolean) => void>();

export function updateVerfuegbar(): boolean {
  return verfuegbar;
}

export function updateSetzen(v: boolean): void {
  if (v === verfuegbar) return;
  verfuegbar = v;
  for (const h of hoerer) h(v);
}

export function updateFolgen(h: (v: boolean) => void): () => void {
  hoerer.add(h);
  return () => hoerer.delete(h);
}

/** One check at a time: a second caller gets the running one. Its answer sets the flag. */
export function updatePruefenGeteilt(): Promise<UpdateDto> {
  laufend ??= api
    .updatePruefen()
    .then((d) => {
      updateSetzen(d.verfuegbar);
      return d;
    })
    .finally(() => {
      laufend = null;
    });
  return laufend;
}
