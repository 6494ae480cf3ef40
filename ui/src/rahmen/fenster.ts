// Window kinds: one page serves every window; the query parameter `fenster` says which kind it is.
import { api, aktuellerTransport } from "../api";

export type Fenster =
  | { art: "haupt" }
  | { art: "mail"; id: string; konto: string | null }
  | { art: "verfassen"; token: string }
  | { art: "bearbeiten"; schluessel: string }
  | { art: "notizen"; konto: string | null };

/** Reads the window kind and its parameters from the page's query (read once at start). */
export function fensterLesen(query: string): Fenster {
  const p = new URLSearchParams(query);
  switch (p.get("fenster")) {
    case "mail":
      return { art: "mail", id: p.get("id") ?? "", konto: p.get("konto") };
    case "verfassen":
      return { art: "verfassen", token: p.get("token") ?? "" };
    case "bearbeiten":
      return { art: "bearbeiten", schluessel: p.get("schluessel") ?? "" };
    case "notizen":
      return { art: "notizen", konto: p.get("konto") };
    default:
      return { art: "haupt" };
  }
}

const konto = (k: string | null | undefined) => (k ? `&konto=${encodeURIComponent(k)}` : "");

export const fensterPfade = {
  mail: (id: string, k?: string | null) => `index.html?fenster=mail&id=${encodeURIComponent(id)}${konto(k)}`,
  verfassen: (token: string) => `index.html?fenster=verfassen&token=${token}`,
  bearbeiten: (schluessel: string) => `index.html?fenster=bearbeiten&schluessel=${encodeURIComponent(schluessel)}`,
  notizen: (k?: string | null) => `index.html?fenster=notizen${konto(k)}`,
};

export type FensterArt = "mail" | "verfassen" | "bearbeiten" | "notizen";

/**
 * Opens a secondary window. The desktop shell opens a native window; in the browser the page
 * opens the same path itself; demo mode answers like every other command.
 */
export async function fensterOeffnen(pfad: string, titel: string, art: FensterArt): Promise<void> {
  if (aktuellerTransport() === "browser") {
    const w = window.open("/" + pfad, "_blank");
    if (w) w.document.title = titel;
    return;
  }
  await api.fensterOeffnen({ pfad, titel, art });
}

/** A token for handing a draft to a compose window: epoch milliseconds, a hyphen, six base-36 characters. */
export function entwurfsMarke(jetzt = Date.now()): string {
  let zufall = "";
  for (let i = 0; i < 6; i++) zufall += Math.floor(Math.random() * 36).toString(36);
  return `${jetzt}-${zufall}`;
}

/** The token the editor window uses for its compose windows: the epoch milliseconds in base 36. */
export function editorMarke(jetzt = Date.now()): string {
  return jetzt.toString(36);
}

const ENTWURF_SCHLUESSEL = "zarn.fensterdraft.";

/** Stores the draft for the compose window that will read it once. */
export function entwurfHinterlegen(token: string, entwurf: unknown): void {
  localStorage.setItem(ENTWURF_SCHLUESSEL + token, JSON.stringify(entwurf));
}

/** Takes the draft handed to this compose window (read once, then removed); null without one. */
export function entwurfAbholen(token: string): unknown | null {
  const schluessel = ENTWURF_SCHLUESSEL + token;
  const roh = localStorage.getItem(schluessel);
  if (roh === null) return null;
  localStorage.removeItem(schluessel);
  try {
    return JSON.parse(roh);
  } catch {
    return null;
  }
}
