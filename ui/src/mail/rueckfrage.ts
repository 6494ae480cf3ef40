// The question a mail waits with when an earlier attempt may already have gone out and no copy of it is found:
// only the user can tell, and retrying it is their word to send it once more.
export const RUECKFRAGE_SENDEN = "möglicherweise schon gesendet — erneut senden?";
