// Texts of the status bar and its panel.
import type { FortschrittDto, StatusDto } from "../api";

const zahlFormat = new Intl.NumberFormat("de-DE");
/** A number in German grouping ("1.234"). */
export function zahl(n: number): string {
  return zahlFormat.format(n);
}

/** Icon and colour class of the storage indicator, chosen like its text. */
export function ablageArt(s: StatusDto | null): { icon: string; farbe: "leise" | "gut" | "warn" } {
  if (!s) return { icon: "ph ph-circle-dashed", farbe: "leise" };
  if (s.encrypted) return { icon: "ph-fill ph-lock-simple", farbe: "gut" };
  if (s.storage === "Platte" && s.storageGrund) return { icon: "ph ph-warning", farbe: "warn" };
  if (s.storage === "Platte") return { icon: "ph ph-lock-simple-open", farbe: "warn" };
  if (s.storage === "Arbeitsspeicher") return { icon: "ph ph-lock-simple-open", farbe: "leise" };
  return { icon: "ph ph-flask", farbe: "leise" };
}

export function ablageText(s: StatusDto | null): string {
  if (!s) return "Ablage wird geprüft …";
  if (s.encrypted) return "Datenbank verschlüsselt (EFS)";
  // On the disk, but a call met a damaged page of the file: the reason says what that means.
  if (s.storage === "Platte" && s.storageGrund) return "Postfachdatei beschädigt";
  if (s.storage === "Platte") return "Lokal, unverschlüsselt";
  if (s.storage === "Arbeitsspeicher") return "Nur im Arbeitsspeicher";
  return "Attrappen, nichts gespeichert";
}

/** A remaining time, rounded to whole seconds: "{} s", "{} min {} s" or "{} h {} min". */
export function restText(ms: number): string {
  const s = Math.max(0, Math.round(ms / 1000));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${s % 60} s`;
  return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
}

export function mitteText(s: StatusDto | null, f: FortschrittDto | null): string {
  if (f && f.laeuft) {
    let t = `${zahl(f.geholt)} von ${zahl(f.erwartet)} geholt`;
    if (f.ordner !== "") t += ` · ${f.ordner}`;
    return t;
  }
  if (!s) return "lädt …";
  return `${zahl(s.messageCount)} Nachrichten`;
}

/** "noch ~…" while a synchronisation knows its remaining time, else empty. */
export function restAnzeige(f: FortschrittDto | null): string {
  if (!f || !f.laeuft || f.restMs === null || f.restMs === undefined) return "";
  return `noch ~${restText(f.restMs)}`;
}

/** The fixed label of the "Fassung" row for the connected core. */
export const KERN_LABEL = "Kern verbunden";

/** The "Fassung" row of the detail panel. */
export function fassungZeile(fassung: string, live: boolean): string {
  return `${fassung !== "" ? `Vexo Pavon ${fassung} · ` : ""}${live ? KERN_LABEL : "Attrappen"}`;
}

export function hinweisZahlText(n: number): string {
  if (n <= 0) return "";
  return n === 1 ? "Ein Hinweis" : `${zahl(n)} Hinweise`;
}

/** A hint split at its first line break: the words for the user, and the program's own text after them. */
export function hinweisTeile(text: string): { worte: string; technisch: string } {
  const umbruch = text.indexOf("\n");
  if (umbruch < 0) return { worte: text, technisch: "" };
  return { worte: text.slice(0, umbruch), technisch: text.slice(umbruch + 1).trim() };
}

/** Right part: the version when known, and "Attrappen" in demo mode. */
export function fassungText(fassung: string, live: boolean): string {
  const teile: string[] = [];
  if (fassung !== "") teile.push(`Vexo Pavon ${fassung}`);
  if (!live) teile.push("Attrappen");
  return teile.join(" · ");
}

export function vektorText(s: StatusDto | null, wiederhergestellt: number): string {
  if (!s) return "…";
  if (s.embedBacklog > 0) {
    if (wiederhergestellt > 0 || s.vectorStart === "verworfen")
      return `${zahl(s.embedBacklog)} werden nachgeholt · wird neu aufgebaut`;
    return `${zahl(s.embedBacklog)} warten auf Einbettung`;
  }
  if (s.semanticReady) return `bereit · ${zahl(s.indexedVectors)} Vektoren`;
  if (s.vectorStart === "verworfen") return "war unbrauchbar, wird neu aufgebaut";
  return "nicht verfügbar";
}

/** Width of the progress bar in percent: fetched over expected, at most 100, 0 while nothing is expected. */
export function balkenProzent(f: FortschrittDto | null): number {
  if (!f || f.erwartet <= 0) return 0;
  return Math.min(100, (f.geholt / f.erwartet) * 100);
}
