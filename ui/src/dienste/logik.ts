// Texts of the feedback dialog and the service boxes that do not need the page.
import type { RueckmeldungUmstaende } from "./typen";

export type Art = "fehler" | "wunsch" | "frage";
export const ARTEN: readonly { wert: Art; titel: string }[] = [
  { wert: "fehler", titel: "Fehler" },
  { wert: "wunsch", titel: "Wunsch" },
  { wert: "frage", titel: "Frage" },
];

/** "Absenden" is possible with a title, a description, no send running and a stored target. */
export function kannSenden(titel: string, text: string, sendet: boolean, k: RueckmeldungUmstaende | null): boolean {
  return titel.trim() !== "" && text.trim() !== "" && !sendet && !!k && k.ziel.trim() !== "";
}

/** The text "Text kopieren" puts on the clipboard. */
export function kopierText(titel: string, text: string, k: RueckmeldungUmstaende | null, mitProtokoll: boolean): string {
  const zeilen = [
    titel.trim(),
    "",
    text.trim(),
    "",
    `Fassung: ${k ? k.fassung : "—"}`,
    `System: ${k ? k.system : "—"}`,
    `Postfächer: ${k ? k.postfaecher : "—"}`,
  ];
  if (mitProtokoll && k && k.protokoll !== "") zeilen.push("", k.protokoll);
  return zeilen.join("\n");
}

/** The sentence of the performance-log box about the longest stall. */
export function blockadeText(ms: number | null | undefined): string {
  if (!ms) return "Seit dem Start stand das Fenster nie merklich still.";
  return `Am längsten stand das Fenster ${(ms / 1000).toFixed(1)} Sekunden.`;
}

export interface UpdateAntwort {
  verfuegbar: boolean;
  jetzige: string;
  neue: string | null;
  hinweise: string | null;
  eingerichtet: boolean;
}

export function updateTitel(pruefend: boolean, a: UpdateAntwort | null): string {
  if (pruefend) return "Wird nachgesehen …";
  if (a?.verfuegbar) return `Fassung ${a.neue ?? ""} liegt bereit`;
  if (a && !a.eingerichtet) return "Selbst gebaute Fassung";
  if (a) return "Vexo Pavon ist aktuell";
  return "Noch nicht nachgesehen";
}

export function updateZeile(a: UpdateAntwort | null): string {
  if (!a) return "Die laufende Fassung steht nach dem Nachsehen hier.";
  if (!a.eingerichtet) return `Läuft gerade: ${a.jetzige} — ohne Herausgeberschlüssel, deshalb ohne Selbstaktualisierung.`;
  return `Läuft gerade: ${a.jetzige}`;
}

/** The label of a licence file's button. */
export function lizenzKnopf(datei: string): string {
  return datei === "LIZENZ.txt" ? "Lizenztext" : "Bestandteile und Änderungen";
}
