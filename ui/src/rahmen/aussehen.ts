// The look of a window, kept in the page's local storage, and the root attributes the style sheet
// and plug-in pages read it from.

export const SCHLUESSEL = {
  theme: "zarn.theme",
  akzent: "zarn.akzent",
  akzentEigen: "zarn.akzentEigen",
  dichte: "zarn.dichte",
  linien: "zarn.linien",
  schrift: "zarn.schrift",
  fgPostfach: "korbel.fgPostfach",
  fgOrdner: "korbel.fgOrdner",
  zeilenstil: "korbel.zeilenstil",
  edition: "zarn.edition",
  assistent: "korbel.assistent",
  vorschau: "zarn.vorschau",
  leistennamen: "zarn.leistennamen",
  navigation: "korbel.navigation.v1",
} as const;

export const AKZENTE = ["", "teal", "moos", "bernstein", "rose", "stahl", "eigen"] as const;

function lesen(k: string): string {
  try {
    return localStorage.getItem(k) ?? "";
  } catch {
    return "";
  }
}

/** Sent on the window after the settings changed a look value, so the main window applies it at once. */
export const AUSSEHEN_EREIGNIS = "korbel-aussehen";

export function schreiben(k: string, wert: string): void {
  try {
    localStorage.setItem(k, wert);
  } catch {
    // Storage may be full or switched off; the look then lasts for this page only.
  }
}

/** Stores a look value and tells this window's frame. */
export function aussehenSetzen(k: string, wert: string): void {
  schreiben(k, wert);
  if (typeof window !== "undefined") window.dispatchEvent(new Event(AUSSEHEN_EREIGNIS));
}

export interface Farben {
  absender: string;
  betreff: string;
  vorschau: string;
}

export interface Zeilenstil {
  absenderPt: number;
  betreffPt: number;
  vorschauZeilen: number;
  farben: { dark: Farben; light: Farben };
}

const KEINE_FARBEN = (): Farben => ({ absender: "", betreff: "", vorschau: "" });

function punkt(v: unknown): number {
  if (typeof v !== "number" || !Number.isFinite(v) || v === 0) return 0;
  return Math.min(20, Math.max(10, Math.round(v)));
}

function farbenLesen(v: unknown): Farben {
  const f = KEINE_FARBEN();
  if (v && typeof v === "object") {
    for (const k of ["absender", "betreff", "vorschau"] as const) {
      const x = (v as Record<string, unknown>)[k];
      if (typeof x === "string") f[k] = x;
    }
  }
  return f;
}

/** Reads a row style; unreadable JSON gives the defaults. */
export function zeilenstilLesen(roh: string | null): Zeilenstil {
  let o: Record<string, unknown> = {};
  try {
    const j = roh ? JSON.parse(roh) : {};
    if (j && typeof j === "object" && !Array.isArray(j)) o = j;
  } catch {
    o = {};
  }
  const z = typeof o.vorschauZeilen === "number" && Number.isFinite(o.vorschauZeilen) ? Math.round(o.vorschauZeilen) : 1;
  const farben = (o.farben ?? {}) as Record<string, unknown>;
  return {
    absenderPt: punkt(o.absenderPt),
    betreffPt: punkt(o.betreffPt),
    vorschauZeilen: Math.min(4, Math.max(1, z)),
    farben: { dark: farbenLesen(farben.dark), light: farbenLesen(farben.light) },
  };
}

export interface Aussehen {
  theme: "dark" | "light";
  akzent: string;
  akzentEigen: string;
  dichte: string;
  linien: string;
  schrift: string;
  fgPostfach: string;
  fgOrdner: string;
  zeilenstil: Zeilenstil;
  edition: "office" | "ai";
}

export function aussehenLesen(): Aussehen {
  const akzent = lesen(SCHLUESSEL.akzent);
  const dichte = lesen(SCHLUESSEL.dichte);
  const linien = lesen(SCHLUESSEL.linien);
  return {
    theme: lesen(SCHLUESSEL.theme) === "light" ? "light" : "dark",
    akzent: (AKZENTE as readonly string[]).includes(akzent) ? akzent : "",
    akzentEigen: lesen(SCHLUESSEL.akzentEigen) || "#7c5cff",
    dichte: dichte === "kompakt" || dichte === "weit" ? dichte : "",
    linien: linien === "deutlich" || linien === "stark" ? linien : "",
    schrift: lesen(SCHLUESSEL.schrift),
    fgPostfach: lesen(SCHLUESSEL.fgPostfach),
    fgOrdner: lesen(SCHLUESSEL.fgOrdner),
    zeilenstil: zeilenstilLesen(lesen(SCHLUESSEL.zeilenstil) || null),
    edition: lesen(SCHLUESSEL.edition) === "office" ? "office" : "ai",
  };
}

/** Writing the edition also switches the assistant's panels: on for "ai", off for "office". */
export function editionSetzen(edition: "office" | "ai"): void {
  schreiben(SCHLUESSEL.edition, edition);
  schreiben(SCHLUESSEL.assistent, edition === "ai" ? "an" : "aus");
}

/** A switch that is on unless stored as "aus". */
export function schalterAn(k: string): boolean {
  return lesen(k) !== "aus";
}

export const DUNKLER_TEXT = "oklch(0.18 0.02 268)";
export const HELLER_TEXT = "oklch(0.99 0.005 268)";
export const UNLESBAR_TEXT = "oklch(0.99 0.01 276)";

/** Text colour on a custom accent: dark on bright colours, light otherwise (and for unreadable ones). */
export function textAufAkzent(farbe: string): string {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(farbe.trim());
  if (!m) return UNLESBAR_TEXT;
  const n = parseInt(m[1]!, 16);
  const r = ((n >> 16) & 255) / 255;
  const g = ((n >> 8) & 255) / 255;
  const b = (n & 255) / 255;
  return 0.2126 * r + 0.7152 * g + 0.0722 * b > 0.55 ? DUNKLER_TEXT : HELLER_TEXT;
}

/** The root element's attributes and style properties for a look. */
export function wurzelWerte(a: Aussehen): { attribute: Record<string, string>; stil: Record<string, string> } {
  const attribute: Record<string, string> = {
    "data-app": "korbel",
    "data-theme": a.theme,
    "data-ac": a.akzent,
    "data-dens": a.dichte,
    "data-linien": a.linien,
    "data-edition": a.edition,
    "data-schrift": a.schrift ? "eigen" : "",
  };
  const stil: Record<string, string> = {};
  if (a.akzent === "eigen") {
    stil["--acEigen"] = a.akzentEigen;
    stil["--acFgEigen"] = textAufAkzent(a.akzentEigen);
  }
  if (a.schrift) stil["--fgEigen"] = a.schrift;
  if (a.fgPostfach) stil["--fgPostfachEigen"] = a.fgPostfach;
  if (a.fgOrdner) stil["--fgOrdnerEigen"] = a.fgOrdner;
  const farben = a.zeilenstil.farben[a.theme];
  if (farben.absender) stil["--zeileAbsender"] = farben.absender;
  if (farben.betreff) stil["--zeileBetreff"] = farben.betreff;
  if (farben.vorschau) stil["--zeileVorschau"] = farben.vorschau;
  return { attribute, stil };
}

/** Puts a look onto an element (the root element of a window). */
export function wurzelSetzen(el: HTMLElement, a: Aussehen): void {
  const { attribute, stil } = wurzelWerte(a);
  for (const [k, v] of Object.entries(attribute)) el.setAttribute(k, v);
  for (const p of ["--acEigen", "--acFgEigen", "--fgEigen", "--fgPostfachEigen", "--fgOrdnerEigen", "--zeileAbsender", "--zeileBetreff", "--zeileVorschau"]) {
    if (stil[p]) el.style.setProperty(p, stil[p]);
    else el.style.removeProperty(p);
  }
}
