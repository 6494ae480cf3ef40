/** How many of a folder's newest rows are fetched ahead for the first screen: more than the tallest window shows. */
export const ERSTE_ZEILEN = 100;

export type Holen<T> = (erste?: number) => Promise<T[]>;

/**
 * Fetches a folder's whole list. With `vorab` it first asks for the newest rows alone and hands them to `zeigen`
 * while the whole list is still on its way: only while `aktuell()` holds (the user has not moved to another folder)
 * and never once the whole list is in. The whole list's answer (or its error) is the result.
 */
export async function listeHolen<T>(
  holen: Holen<T>,
  vorab: { aktuell: () => boolean; zeigen: (erste: T[]) => void } | null,
): Promise<T[]> {
  let fertig = false;
  if (vorab) {
    holen(ERSTE_ZEILEN).then(
      (erste) => {
        if (!fertig && vorab.aktuell()) vorab.zeigen(erste);
      },
      () => undefined,
    );
  }
  try {
    return await holen();
  } finally {
    fertig = true;
  }
}
