// The design message the main window sends to plug-in frames: colours, measures and theme of the application
// element, read from its computed style.
const FARBEN = ["bg0", "bg1", "bg2", "sel", "fg", "fg2", "fg3", "fgPostfach", "fgOrdner", "fgOrdnerAn", "bd", "bdS", "hover", "ac", "bad"] as const;
const MASSE = ["rowPy", "colPx", "secGap", "sideW", "fsList"] as const;

export interface DesignNachricht {
  art: "korbel-design";
  farben: Record<string, string>;
  masse: Record<string, string>;
  theme: "light" | "dark";
}

export const appElement = () => document.querySelector<HTMLElement>('[data-app="korbel"]');

export function designNachricht(el: HTMLElement | null = appElement()): DesignNachricht {
  const stil = el ? getComputedStyle(el) : null;
  const wert = (name: string) => (stil ? stil.getPropertyValue(`--${name}`).trim() : "");
  const farben: Record<string, string> = {};
  for (const f of FARBEN) farben[f] = wert(f);
  farben.bg = farben.bg0 ?? "";
  const masse: Record<string, string> = {};
  for (const m of MASSE) masse[m] = wert(m);
  return { art: "korbel-design", farben, masse, theme: el?.getAttribute("data-theme") === "light" ? "light" : "dark" };
}

/**
 * The origin of a frame's address, or null when it has none that a message could be addressed to. A custom
 * scheme of the desktop window ("NAME://localhost") counts as the origin of its scheme and host, as the web view
 * treats it.
 */
export function rahmenUrsprung(src: string): string | null {
  try {
    const u = new URL(src);
    if (u.origin !== "null") return u.origin;
    return u.host !== "" ? `${u.protocol}//${u.host}` : null;
  } catch {
    return null;
  }
}
