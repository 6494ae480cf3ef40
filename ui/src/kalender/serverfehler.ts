// The text of a failed write of the calendar, contacts, tasks and notes screens in the user's words: that the server
// cannot be reached is said plainly, without the host, port and transfer details of the core's text.
import { SERVER_WEG, serverWeg } from "../rahmen/serverweg";
import { fehlerText } from "./gemeinsam";

export { SERVER_WEG, serverWeg };

/** A rejected call's text for the user: `SERVER_WEG` when the server was away, the core's text otherwise. */
export function schreibfehler(e: unknown): string {
  const text = fehlerText(e);
  return serverWeg(text) ? SERVER_WEG : text;
}
