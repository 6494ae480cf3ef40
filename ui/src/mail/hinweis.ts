/**
 * A stored note of a message that lacks something: the sentence for the user and, after its blank line, the details
 * for those who want them (a server's own answer, say). Null details when the note has none.
 */
export function hinweisTeile(hinweis: string): { satz: string; details: string | null } {
  const i = hinweis.indexOf("\n\n");
  return i < 0 ? { satz: hinweis, details: null } : { satz: hinweis.slice(0, i), details: hinweis.slice(i + 2) || null };
}
