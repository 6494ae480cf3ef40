// The frame's key for a new mail. The desktop window gets every key, Ctrl+N too; a browser (the browser front-end,
// and the demo outside the program) keeps Ctrl+N, Ctrl+T and Ctrl+W for its own windows and tabs and never hands them
// to the page, so there the page answers Alt+N as well.
import type { Transport } from "../api";

/** The keys the settings list names for a new mail, in the front-end the page runs in. */
export function neueMailTasten(transport: Transport): string[] {
  return transport === "desktop" ? ["Strg", "N"] : ["Alt", "N"];
}

/** Whether the key press asks for a new mail. */
export function neueMailTaste(e: Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">, transport: Transport): boolean {
  const strg = e.ctrlKey || e.metaKey;
  if (strg && !e.altKey && e.key.toLowerCase() === "n") return true;
  // By the key's place as well: with Alt held, some layouts give another character than "n".
  return transport !== "desktop" && e.altKey && !strg && !e.shiftKey && (e.code === "KeyN" || e.key.toLowerCase() === "n");
}
