// Pure rules of the extensions settings: texts of a plug-in row and of a removal.

export interface PluginHolStand {
  laeuft: boolean;
  phase: string;
  geholt: number;
  gesamt: number;
  text: string;
  klage: string;
  fassung: string;
  neustart: boolean;
  herausgeber?: string;
  neuVertraut?: boolean;
}

export interface PluginNachschub {
  da: boolean;
  fassung: string;
  paket: string;
  hinweise: string;
}

export interface Entfernt {
  kennung: string;
  fassungen: string[];
  bytes: number;
}

export const START_STAND: PluginHolStand = {
  laeuft: true, phase: "holt", geholt: 0, gesamt: 0, text: "wird geholt …", klage: "", fassung: "", neustart: false,
};

export const fehlerText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export function statusZeile(laeuft: boolean, endungen: string[]): string {
  return laeuft
    ? `Läuft. Öffnet ${endungen.map((e) => `.${e}`).join(", ")}.`
    : "Eingespielt, aber noch nicht geladen — dafür muss Vexo Pavon einmal neu starten.";
}

export function entferntText(e: Entfernt): string {
  const fassungen = e.fassungen.length ? e.fassungen.join(", ") : "keine Fassung";
  return `„${e.kennung}“ ist entfernt (${fassungen}, ${Math.round(e.bytes / 1048576)} MB frei).`;
}

/** Percent of the bar, or none without an announced length. */
export function fortschritt(s: PluginHolStand | null): number | null {
  if (!s || s.gesamt <= 0) return null;
  return Math.min(100, Math.round((100 * s.geholt) / s.gesamt));
}
