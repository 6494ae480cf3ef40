// What the top bar's badge names while a module has something more exact to say than its title (the mail view: the
// open folder). A module sets it while it is shown and clears it when it goes.
import { useSyncExternalStore } from "react";

let titel: string | null = null;
const hoerer = new Set<() => void>();

export const kopfTitel = {
  lesen: () => titel,
  setzen(neu: string | null) {
    if (neu === titel) return;
    titel = neu;
    for (const h of hoerer) h();
  },
  folgen(h: () => void) {
    hoerer.add(h);
    return () => void hoerer.delete(h);
  },
};

export function useKopfTitel(): string | null {
  return useSyncExternalStore(kopfTitel.folgen, kopfTitel.lesen);
}
