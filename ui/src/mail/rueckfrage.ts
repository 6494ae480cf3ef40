// The question a mail waits with when an earlier attempt may already have gone out and no copy of it is found:
// only the user can tell, and retrying it is their word to send it once more.
export const RUECKFRAGE_SENDEN = "möglicherweise schon gesendet — erneut senden?";

// True for the question, also when a note follows it on the next line (why it cannot end by itself).
export function istRueckfrage(fehler: string | null | undefined): boolean {
  return fehler === RUECKFRAGE_SENDEN || (fehler?.startsWith(`${RUECKFRAGE_SENDEN}\n`) ?? false);
}
