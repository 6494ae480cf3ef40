// The text of a failed write of the calendar, contacts, tasks and notes screens in the user's words: that the server
// cannot be reached is said plainly, without the host, port and transfer details of the core's text.
import { fehlerText } from "./gemeinsam";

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

/** A rejected call's text for the user: `SERVER_WEG` when the server was away, the core's text otherwise. */
export function schreibfehler(e: unknown): string {
  const text = fehlerText(e);
  return serverWeg(text) ? SERVER_WEG : text;
}
