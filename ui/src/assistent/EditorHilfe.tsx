// The assistant bars of the document editor window: the free writing wish and the writing help on the marked
// part or the whole document. The window mounts it with the editor page's exchange (`EditorBruecke`).
import { useEffect, useState } from "react";
import { api } from "../api";
import { meldungAus } from "./DiktatKnopf";
import type { EditorBruecke } from "./editorBruecke";
import { assistentAn } from "./Panel";

export const HILFEN = [
  { titel: "Kürzen", hilfe: { art: "kuerzen" }, tipp: "Dieselbe Aussage mit weniger Worten. Keine Zahl darf dabei verschwinden." },
  { titel: "Ausformulieren", hilfe: { art: "ausformulieren", laenge: "mittel" }, tipp: "Aus Stichpunkten ganze Sätze — wie ausführlich, steht daneben." },
  { titel: "Rechtschreibung", hilfe: { art: "rechtschreibung" }, tipp: "Rechtschreibung, Zeichensetzung, Grammatik — sonst nichts." },
  { titel: "Freundlicher", hilfe: { art: "ton", ton: "freundlicher" }, tipp: "Derselbe Inhalt, wärmerer Klang." },
  { titel: "Sachlicher", hilfe: { art: "ton", ton: "sachlicher" }, tipp: "Derselbe Inhalt, nüchterner Klang." },
] as const;

export const OHNE_MODELL =
  "Kürzen, Ausformulieren, Rechtschreibung und Ton rechnen erst, wenn in den Einstellungen unter „Assistent“ ein Endpunkt und ein Modell stehen.";

const EINGESETZT = 'Strg+Z im Editor nimmt es zurück; „Speichern" schreibt es fest.';

function woText(woher: string): string {
  return woher === "dokument" ? "am ganzen Dokument" : woher === "textfeld" ? "am Textfeld" : "am markierten Stück";
}

export interface EditorHilfeProps {
  /** The document type by its ending: "docx", "pptx", "xlsx", … */
  typ: string;
  /** The editor plug-in's capabilities ("ueberarbeiten", "auftrag", …). */
  kann: readonly string[];
  bruecke: EditorBruecke;
  dateiname: string;
  konto: string | null;
}

export function EditorHilfe({ typ, kann, bruecke, dateiname, konto }: EditorHilfeProps) {
  const [modell, setModell] = useState(false);
  const [wunsch, setWunsch] = useState("");
  const [laeuft, setLaeuft] = useState(false);
  const [stand, setStand] = useState<{ text: string; fehler: boolean } | null>(null);
  const [zahlen, setZahlen] = useState<string[]>([]);
  useEffect(() => {
    api.hasModel().then((m) => setModell(m === true), () => setModell(false));
  }, []);
  if (!assistentAn() || !kann.includes("ueberarbeiten")) return null;
  const textArt = typ === "docx" || typ === "pptx";

  const schreiben = async () => {
    if (laeuft || !wunsch.trim()) return;
    setLaeuft(true);
    setZahlen([]);
    try {
      const vorlage = await bruecke.lesen(true);
      setStand({
        text: vorlage.woher === "leer" ? "Der Assistent schreibt …" : `Der Assistent arbeitet ${woText(vorlage.woher)} …`,
        fehler: false,
      });
      const r = (await api.schreibwunsch({ anweisung: wunsch, vorlage: vorlage.text, konto })) as { text: string; ungedeckteZahlen: string[] };
      await bruecke.ersetzen(r.text);
      setZahlen(r.ungedeckteZahlen ?? []);
      setStand({ text: r.ungedeckteZahlen?.length ? "Eingesetzt — bitte die Zahlen unten nachsehen. Strg+Z nimmt es zurück." : `Eingesetzt. ${EINGESETZT}`, fehler: false });
    } catch (e) {
      setStand({ text: `Der Auftrag ging nicht durch. ${meldungAus(e)}`, fehler: true });
    } finally {
      setLaeuft(false);
    }
  };

  const helfen = async (h: (typeof HILFEN)[number]) => {
    if (laeuft) return;
    setLaeuft(true);
    try {
      const vorlage = await bruecke.lesen();
      setStand({ text: `${h.titel}: ${woText(vorlage.woher)} …`, fehler: false });
      const r = (await api.schreibhilfe({ hilfe: h.hilfe, text: vorlage.text, betreff: dateiname, empfaenger: null, konto })) as { kind?: string; text?: string };
      if (r.kind === "betreff") throw "Zurück kam eine Betreffzeile statt eines Textes. Der Auftrag kam nicht durch.";
      await bruecke.ersetzen(r.text ?? "");
      setStand({ text: `${h.titel}: eingesetzt. ${EINGESETZT}`, fehler: false });
    } catch (e) {
      setStand({ text: `${h.titel} ging nicht. ${meldungAus(e)}`, fehler: true });
    } finally {
      setLaeuft(false);
    }
  };

  return (
    <div className="ki-editorhilfe">
      {modell && kann.includes("auftrag") && textArt && (
        <div className="ki-knopfzeile">
          <input
            value={wunsch}
            placeholder="Etwa: ein kurzes Schreiben an den Vermieter, dass die Heizung seit Montag ausfällt"
            onChange={(e) => setWunsch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                void schreiben();
              }
            }}
          />
          <button
            className="ki-knopf"
            disabled={!wunsch.trim() || laeuft}
            title="Fragt das Modell — das kostet Token und geschieht nur auf Klick. Was dabei entsteht, ersetzt das Markierte; auf leerem Blatt entsteht es neu."
            onClick={() => void schreiben()}
          >
            Schreiben
          </button>
        </div>
      )}
      <div className="ki-knopfzeile">
        {textArt ? (
          <>
            <span className="ki-leise">{typ === "docx" ? "Am markierten Stück, sonst am ganzen Dokument" : "Am markierten Text"}</span>
            {modell ? (
              HILFEN.map((h) => (
                <button key={h.titel} className="ki-knopf" title={h.tipp} disabled={laeuft} onClick={() => void helfen(h)}>
                  {h.titel}
                </button>
              ))
            ) : (
              <span className="ki-leise">{OHNE_MODELL}</span>
            )}
          </>
        ) : (
          <span className="ki-leise">
            Der Assistent überarbeitet bisher nur Textdokumente und Folien.
            {typ === "xlsx" ? " In Tabellen liest der Editor den markierten Zellbereich gar nicht heraus." : ""}
          </span>
        )}
      </div>
      {stand && <div className={stand.fehler ? "ki-fehler" : "ki-leise"}>{stand.text}</div>}
      {zahlen.length > 0 && (
        <div className="ki-fehler">
          Diese Zahlen hast du nicht genannt — der Assistent hat sie geschrieben: {zahlen.join(", ")}. Sieh sie nach, bevor der Text hinausgeht. (Aufzählungsziffern stehen hier mit drin.)
          <button className="ki-knopf" onClick={() => setZahlen([])}>
            Hinweis wegnehmen
          </button>
        </div>
      )}
    </div>
  );
}
