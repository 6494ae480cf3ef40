// The writing help of the notes editor: three small buttons above the note that let the assistant rework
// the whole note text. Shown without regard to the assistant switch or the model; the editor applies the
// answer as an undoable edit and saves it like any change.
import { useState } from "react";
import { api } from "../api";
import { meldungAus } from "./DiktatKnopf";

const HILFEN = [
  { titel: "Ausformulieren", hilfe: { art: "ausformulieren" } },
  { titel: "Kürzen", hilfe: { art: "kuerzen" } },
  { titel: "Rechtschreibung", hilfe: { art: "rechtschreibung" } },
] as const;

export interface NotizHilfeProps {
  /** The note's whole text, its title and its account. */
  text: string;
  titel: string;
  konto: string | null;
  /** Replaces the whole note text (undoable) and marks the note changed. */
  ersetzen: (text: string) => void;
}

export function NotizHilfe({ text, titel, konto, ersetzen }: NotizHilfeProps) {
  const [laeuft, setLaeuft] = useState<string | null>(null);
  const [meldung, setMeldung] = useState<string | null>(null);
  const klick = async (h: (typeof HILFEN)[number]) => {
    if (laeuft) return;
    setMeldung(null);
    if (!text.trim()) {
      setMeldung("Erst etwas hinschreiben — der Assistent formt um, was dasteht.");
      return;
    }
    setLaeuft(h.titel);
    try {
      const r = (await api.schreibhilfe({ hilfe: h.hilfe, text, betreff: titel.trim() ? titel : null, empfaenger: null, konto })) as { kind?: string; text?: string };
      if (r.kind === "betreff") setMeldung("Der Assistent hat eine Betreffzeile geliefert — hier gibt es keine.");
      else ersetzen(r.text ?? "");
    } catch (e) {
      setMeldung(`${h.titel} ging nicht. ${meldungAus(e)}`);
    } finally {
      setLaeuft(null);
    }
  };
  return (
    <div className="ki-knopfzeile ki-notizhilfe">
      {HILFEN.map((h) => (
        <button
          key={h.titel}
          className="ki-knopf"
          disabled={laeuft !== null && laeuft !== h.titel}
          title={`${h.titel} — der Assistent überarbeitet, was dasteht (Strg+Z nimmt es zurück)`}
          onClick={() => void klick(h)}
        >
          {laeuft === h.titel && <i className="ph ph-circle-notch diktat-dreht" />} {h.titel}
        </button>
      ))}
      {meldung && <span className="ki-fehler">{meldung}</span>}
    </div>
  );
}
