// Answers of the service commands as the settings and dialogs read them.
export interface RueckmeldungUmstaende {
  fassung: string;
  system: string;
  postfaecher: string;
  protokoll: string;
  ziel: string;
}

export interface Vorgang {
  url: string;
  nummer: number;
}

export interface ProtokollStand {
  pfad: string;
  zeilen: number;
  laengsteBlockadeMs: number;
}

export interface UeberDto {
  fassung: string;
  herausgeber: string;
  pluginordner: string;
}

export interface DatenschutzStand {
  aktiv: boolean;
  angefordert: boolean;
  fehler: string | null;
}

/** The text of a rejected call (the core rejects with the German text itself). */
export function fehlerText(f: unknown): string {
  return typeof f === "string" ? f : f instanceof Error ? f.message : String(f);
}
