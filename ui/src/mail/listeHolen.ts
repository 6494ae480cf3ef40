/** How many of a folder's newest rows are fetched ahead for the first screen: more than a 4K-high window shows. */
export const ERSTE_ZEILEN = 50;
/** The most rows the core answers for one list. */
export const LISTENGRENZE = 10_000;
/** Into how many pieces, fetched side by side, the rows after the first screen are split at most. */
export const STUECKE = 4;
/** Fewer rows than this make no piece of their own: a short list gains nothing from being split. */
export const STUECK_MINDESTENS = 1_000;

/** Which rows of the list a call asks for: `erste` rows from row `ab` on (both absent: the whole list). */
export interface Bereich {
  ab?: number;
  erste?: number;
}

export type Holen<T> = (bereich?: Bereich) => Promise<T[]>;

/**
 * The ranges after the first screen for a list of about `anzahl` rows: each starts one row before the previous one
 * ends, so that the shared row shows whether the list changed between the calls; the last one is open to the end.
 */
export function stueckBereiche(anzahl: number | undefined, stuecke = STUECKE): Bereich[] {
  const n = Math.min(Math.max(anzahl ?? LISTENGRENZE, ERSTE_ZEILEN), LISTENGRENZE);
  const rest = n - ERSTE_ZEILEN;
  const k = Math.min(Math.max(Math.floor(rest / STUECK_MINDESTENS), 1), Math.max(stuecke, 1));
  const anfang = (j: number) => ERSTE_ZEILEN + Math.round((j * rest) / k);
  return Array.from({ length: k }, (_, j) =>
    j + 1 < k ? { ab: anfang(j) - 1, erste: anfang(j + 1) - anfang(j) + 1 } : { ab: anfang(j) - 1 },
  );
}

/**
 * Joins the first screen's rows and the pieces after it, or answers null when the list changed between the calls:
 * each piece must begin with the row the one before it ended with, and after a piece that came back short (the
 * list ended in it) nothing may follow. A joined list then holds no row twice and misses none.
 */
export function stueckeFuegen<T extends { id: unknown }>(
  kopf: T[],
  stuecke: T[][],
  bereiche: Bereich[],
): T[] | null {
  const liste = [...kopf];
  let voll = kopf.length === ERSTE_ZEILEN;
  for (const [j, stueck] of stuecke.entries()) {
    if (!voll) {
      if (stueck.length > 0) return null;
      continue;
    }
    if (stueck.length === 0 || stueck[0].id !== liste[liste.length - 1].id) return null;
    for (let i = 1; i < stueck.length; i++) liste.push(stueck[i]);
    const erwartet = bereiche[j].erste;
    voll = erwartet !== undefined && stueck.length === erwartet;
  }
  return liste;
}

/**
 * Fetches a folder's whole list: its newest rows and the rest in pieces asked for side by side, so that the core's
 * reading, the answers' transport and their parsing overlap. With `vorab` the newest rows come first alone and go
 * to `zeigen`, as long as `aktuell()` holds (the user has not moved to another folder); only then (once the promise
 * `zeigen` answers is settled) are the pieces asked for. `anzahl` (the folder's row count as last known) sets the
 * pieces' size; a wrong one costs only speed.
 * When the pieces do not fit together (the list changed between the calls) or one of them fails, the list is asked
 * for once more as a whole; that answer (or its error) is the result.
 */
export async function listeHolen<T extends { id: unknown }>(
  holen: Holen<T>,
  vorab: { aktuell: () => boolean; zeigen: (erste: T[]) => void | Promise<void> } | null,
  anzahl?: number,
  stuecke = STUECKE,
): Promise<T[]> {
  const kopfRuf = holen({ erste: ERSTE_ZEILEN }).catch(() => null);
  if (vorab) {
    const erste = await kopfRuf;
    // A failed first call costs nothing but the wait: the whole list is asked for at once.
    if (!erste) return holen();
    if (vorab.aktuell()) await vorab.zeigen(erste);
  }
  const bereiche = stueckBereiche(anzahl, stuecke);
  const rufe = bereiche.map((b) => holen(b).catch(() => null));
  const kopf = await kopfRuf;
  const teile = await Promise.all(rufe);
  if (kopf && teile.every((t) => t !== null)) {
    const liste = stueckeFuegen(kopf, teile as T[][], bereiche);
    if (liste) return liste;
  }
  return holen();
}
