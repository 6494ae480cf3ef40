// The small state the chat panel shares with its launcher in the rail: new notices, waiting work, the figure's
// mood and the newest notice for the speech bubble. Subscribers hear of a change only when one of the four moved.
import { useSyncExternalStore } from "react";

export type Stimmung = "ruhe" | "spricht" | "freut" | "denkt" | "sucht";
export interface StarterStand {
  hinweise: number;
  auftraege: number;
  stimmung: Stimmung;
  meldung: { id: number; text: string } | null;
}

const START: StarterStand = { hinweise: 0, auftraege: 0, stimmung: "ruhe", meldung: null };
let stand: StarterStand = START;
const hoerer = new Set<() => void>();

export function starterSetzen(neu: Partial<StarterStand>) {
  const alt = stand;
  stand = { ...stand, ...neu };
  if (
    alt.hinweise !== stand.hinweise ||
    alt.auftraege !== stand.auftraege ||
    alt.stimmung !== stand.stimmung ||
    alt.meldung?.id !== stand.meldung?.id
  )
    for (const h of hoerer) h();
}

export const starterLesen = () => stand;

export function starterFolgen(h: () => void) {
  hoerer.add(h);
  return () => void hoerer.delete(h);
}

/** For tests: back to the start. */
export function starterZuruecksetzen() {
  stand = START;
  for (const h of hoerer) h();
}

export const useStarter = () => useSyncExternalStore(starterFolgen, starterLesen);

/** The launcher's accessible name. */
export function starterName(s: StarterStand) {
  let t = "Pavon-Chat öffnen";
  if (s.hinweise > 0) t += `, ${s.hinweise} ${s.hinweise === 1 ? "neuer Hinweis" : "neue Hinweise"}`;
  if ((s.stimmung === "denkt" || s.stimmung === "sucht") && s.auftraege > 0)
    t += `, arbeitet an ${s.auftraege} ${s.auftraege === 1 ? "Auftrag" : "Aufträgen"}`;
  return t;
}
