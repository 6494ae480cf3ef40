// Whether a failed call of the core met a server that could not be reached, read from the core's text: the screens
// and the status panel then say so plainly and keep host, port and transfer details behind the details.

/** What the screens say when the mailbox's server did not answer. */
export const SERVER_WEG = "Der Server ist gerade nicht erreichbar.";

/**
 * Whether the core's text of a failed call says that the server could not be reached: no connection, a connection
 * that broke off, no answer in time, or a gateway status (502, 503, 504). Another status means the server answered.
 */
export function serverWeg(text: string): boolean {
  const status = /\((\d{3})\):/.exec(text);
  if (status) return ["502", "503", "504"].includes(status[1]!);
  return /Netzwerkfehler|Keine Verbindung|Verbindung zu .* brach ab|Zeitüberschreitung|lässt sich nicht auflösen/.test(text);
}
