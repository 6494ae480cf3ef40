/** How many of a folder's newest rows are fetched ahead for the first screen: more than a 4K-high window shows. */
export const ERSTE_ZEILEN = 50;

export type Holen<T> = (erste?: number) => Promise<T[]>;

/**
 * Fetches a folder's whole list. With `vorab` it first asks for the newest rows alone and hands them to `zeigen`,
 * as long as `aktuell()` holds (the user has not moved to another folder); only then does it ask for the whole
 * list, so that neither the core's reading nor the long answer's transport holds up the first screen. A failed
 * first call costs nothing but the wait. The whole list's answer (or its error) is the result.
 */
export async function listeHolen<T>(
  holen: Holen<T>,
  vorab: { aktuell: () => boolean; zeigen: (erste: T[]) => void } | null,
): Promise<T[]> {
  if (vorab) {
    const erste = await holen(ERSTE_ZEILEN).catch(() => null);
    if (erste && vorab.aktuell()) vorab.zeigen(erste);
  }
  return holen();
}
