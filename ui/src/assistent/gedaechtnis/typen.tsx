import { useState } from "react";

// What the memory commands answer, as far as the memory screens read it.
export interface Pflege {
  wichtig?: boolean;
  gueltigBis?: number | null;
  intervallTage?: number;
  referenz?: Record<string, unknown> | null;
  geprueftAm?: number | null;
  zustand?: string;
  hinweis?: string;
}
export interface ErinnerungEintrag {
  id: number;
  schluessel: string;
  aktuell: number;
  gesperrt: boolean;
  thema: string;
  offeneKonflikte: number;
  faden: number;
  pflege?: Pflege;
}
export interface Faden {
  id: number;
  titel: string;
  nachrichten: number;
}
export interface ProtokollEintrag {
  id: number;
  art: string;
  zeit: number;
  rueckgaengigMoeglich: boolean;
}
export interface Aufbewahrung {
  regel: { aktiv: boolean; tage: number };
  revision: number;
  thema: { id: number; titel: string };
  gespraeche: { id: number; titel: string }[];
  zuletzt: number;
  moeglich: boolean;
  schutzgruende: string[];
  umfang: Record<string, number>;
  erhalten: { originale: number; aktionsprotokolle: number };
  hinweis: string;
  marke?: string;
}
export interface Intelligenz {
  revision: number;
  faeden: Faden[];
  erinnerungen: ErinnerungEintrag[];
  /** A rule's entries name the tools the rule allows now (null: stored without a list). */
  manuell: {
    id: number;
    version: number;
    art: string;
    text: string;
    quelle: string;
    zeit: number;
    vorgang: string;
    werkzeuge?: string[] | null;
  }[];
  pflegeProtokoll: ProtokollEintrag[];
  hinweis: string | null;
}
export interface Abschnitt {
  id: number;
  gespraech: number;
  von: number;
  bis: number;
  inhalt: { zusammenfassung?: string; notizen?: { art: string; text: string; belege: number[] }[] } | null;
  zeit: number;
  gesperrt: boolean;
}
export interface Ueberblick {
  einstellungen: Record<string, number | boolean>;
  thema: { id: number; titel: string };
  themen: { id: number; titel: string }[];
  abschnitte: Abschnitt[];
  kontext: { genutzt?: number; grenze?: number; geladeneErinnerungen?: { thema: string; id: number; grund: string; belege: number[] }[] } | null;
  intelligenz?: Intelligenz;
  aufbewahrung?: Aufbewahrung;
}
export interface Seite {
  nachricht: number;
  start: number;
  text: string;
  gesamtZeichen: number;
  weiterAb: number | null;
}

/** The care-state labels; any other state shows nothing. */
export const ZUSTAENDE: Record<string, string> = {
  abgelaufen: "Gültigkeit abgelaufen",
  pruefen: "Fachquelle erneut prüfen",
  feld_bestaetigt: "Vergleichsfeld bestätigt",
  aus_chat: "Aus dem Gespräch abgeleitet",
  gegenbehauptung: "Ungeklärte Gegenbehauptung",
};
export const zustandLabel = (z?: string) => (z ? (ZUSTAENDE[z] ?? "") : "");

export const datumZeit = (ms: number) => new Date(ms).toLocaleString("de-DE");
export const fehlerText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The empty source reference a comparison starts from. */
export function leereReferenz(): Record<string, unknown> {
  return {
    anbindung: "",
    werkzeug: "",
    mandant: "",
    konto: "",
    objekttyp: "",
    kennung: "",
    argumente: {},
    kennungArgument: "/id",
    mandantArgument: "",
    kontoArgument: "",
    kennungPfad: "/id",
    mandantPfad: "",
    kontoPfad: "",
    wertPfad: "",
    erwarteterWert: "",
  };
}

/** Epoch ms as the value of a local date-and-time field (minute precision), and back; NaN for no valid instant. */
export function alsFeld(ms: number | null | undefined): string {
  if (ms == null) return "";
  const d = new Date(ms);
  const z = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${z(d.getMonth() + 1)}-${z(d.getDate())}T${z(d.getHours())}:${z(d.getMinutes())}`;
}
export function ausFeld(text: string): number | null {
  if (!text) return null;
  return new Date(text).getTime();
}

/** A panel's state: busy flag, alert and status; `lauf` clears both, runs the action and shows a rejection. */
export function usePanel() {
  const [busy, setBusy] = useState(false);
  const [alarm, setAlarm] = useState("");
  const [status, setStatus] = useState("");
  const lauf = async (aktion: () => Promise<void>, fehlschlag?: () => void) => {
    setBusy(true);
    setAlarm("");
    setStatus("");
    try {
      await aktion();
    } catch (e) {
      setAlarm(fehlerText(e));
      fehlschlag?.();
    } finally {
      setBusy(false);
    }
  };
  return { busy, alarm, status, setAlarm, setStatus, lauf };
}

export function Zeilen({ alarm, status }: { alarm: string; status?: string }) {
  return (
    <>
      {alarm && (
        <p className="ged-alarm" role="alert">
          {alarm}
        </p>
      )}
      {status && (
        <p className="ged-status" role="status">
          {status}
        </p>
      )}
    </>
  );
}
