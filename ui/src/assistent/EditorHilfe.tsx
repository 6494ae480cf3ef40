// The assistant rows of the document editor window: the free writing wish, the note about numbers the model wrote
// on its own, and the writing help on the marked part or the whole document. The window hands in the exchange with
// the editor page (`EditorBruecke`) and shows what happens on its own status and error line.
import { useState } from "react";
import { api } from "../api";
import { meldungAus } from "./logik";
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

const EINGESETZT = "Strg+Z im Editor nimmt es zurück; „Speichern“ schreibt es fest.";

function woText(woher: string): string {
  return woher === "dokument" ? "am ganzen Dokument" : woher === "textfeld" ? "am Textfeld" : "am markierten Stück";
}

/** The document's extension: the part of its name after the last full stop, lower-cased. */
export function endungVon(name: string): string {
  const p = name.lastIndexOf(".");
  return p < 0 ? "" : name.slice(p + 1).toLowerCase();
}

export interface EditorHilfeProps {
  /** The document's name (the writing help's subject) and, by its extension, its kind. */
  dateiname: string;
  /** The editor plug-in's capabilities ("ueberarbeiten", "auftrag", …). */
  kann: readonly string[];
  /** A language model is set. */
  modell: boolean;
  bruecke: EditorBruecke;
  konto: string | null;
  /** The window's status line. */
  status(text: string): void;
  /** The window's error line; null clears it. */
  fehler(text: string | null): void;
  /** Text was put into the document: it is no longer saved. */
  eingesetzt(): void;
}

export function EditorHilfe({ dateiname, kann, modell, bruecke, konto, status, fehler, eingesetzt }: EditorHilfeProps) {
  const [aktion, setAktion] = useState("");
  const [wunsch, setWunsch] = useState("");
  const [zahlen, setZahlen] = useState<string[]>([]);
  if (!assistentAn() || !kann.includes("ueberarbeiten")) return null;
  const typ = endungVon(dateiname);
  const textArt = typ === "docx" || typ === "pptx";
  const kontoArg = konto && konto.trim() ? konto.trim() : null;

  const ausfuehren = async (label: string, schritte: () => Promise<void>, scheitern: (t: string) => string) => {
    if (aktion) return;
    setAktion(label);
    fehler(null);
    setZahlen([]);
    try {
      await schritte();
    } catch (e) {
      fehler(scheitern(meldungAus(e)));
    } finally {
      setAktion("");
    }
  };

  const schreiben = () => {
    const anweisung = wunsch.trim();
    if (!anweisung) return;
    void ausfuehren(
      "Schreiben",
      async () => {
        const vorlage = await bruecke.lesen(true);
        status(vorlage.woher === "leer" ? "Der Assistent schreibt …" : `Der Assistent arbeitet ${woText(vorlage.woher)} …`);
        const r = (await api.schreibwunsch({ anweisung, vorlage: vorlage.text, konto: kontoArg })) as { text?: string; ungedeckteZahlen?: string[] };
        await bruecke.ersetzen(r.text ?? "");
        eingesetzt();
        const z = Array.isArray(r.ungedeckteZahlen) ? r.ungedeckteZahlen : [];
        setZahlen(z);
        status(z.length ? "Eingesetzt — bitte die Zahlen unten nachsehen. Strg+Z nimmt es zurück." : `Eingesetzt. ${EINGESETZT}`);
      },
      (t) => `Der Auftrag ging nicht durch. ${t}`,
    );
  };

  const helfen = (h: (typeof HILFEN)[number]) =>
    void ausfuehren(
      h.titel,
      async () => {
        const vorlage = await bruecke.lesen();
        status(`${h.titel}: ${woText(vorlage.woher)} …`);
        const r = (await api.schreibhilfe({ hilfe: h.hilfe, text: vorlage.text, betreff: dateiname, empfaenger: null, konto: kontoArg })) as { kind?: string; text?: string };
        if (r.kind !== "text") throw "Zurück kam eine Betreffzeile statt eines Textes. Der Auftrag kam nicht durch.";
        await bruecke.ersetzen(r.text ?? "");
        eingesetzt();
        status(`${h.titel}: eingesetzt. ${EINGESETZT}`);
      },
      (t) => `${h.titel} ging nicht. ${t}`,
    );

  const zeichen = (label: string, icon: string) =>
    aktion === label ? <span className="editor-kreis" aria-hidden="true" /> : <i className={`ph ${icon}`} aria-hidden="true" />;

  return (
    <>
      {modell && kann.includes("auftrag") && textArt && (
        <div className="editor-wunsch">
          <i className="ph ph-sparkle" aria-hidden="true" />
          <input
            value={wunsch}
            aria-label="Was soll entstehen?"
            placeholder="Was soll entstehen? „Eine kurze Einladung zum Sommerfest am 12. Juli“"
            onChange={(e) => setWunsch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                schreiben();
              }
            }}
          />
          <button
            className="knopf klein"
            title="Fragt das Modell — das kostet Token und geschieht nur auf Klick. Was dabei entsteht, ersetzt das Markierte; auf leerem Blatt entsteht es neu."
            disabled={!!aktion || !wunsch.trim()}
            onClick={schreiben}
          >
            {zeichen("Schreiben", "ph-pencil-line")} Schreiben
          </button>
        </div>
      )}
      {zahlen.length > 0 && (
        <div className="editor-zahlen">
          <i className="ph ph-warning" aria-hidden="true" /> Diese Zahlen hast du nicht genannt — der Assistent hat sie geschrieben:{" "}
          {zahlen.map((z, i) => (
            <span key={i}>
              {i > 0 && ", "}
              <b>{z}</b>
            </span>
          ))}
          . Sieh sie nach, bevor der Text hinausgeht. (Aufzählungsziffern stehen hier mit drin.)
          <button className="knopf klein" title="Hinweis wegnehmen" aria-label="Hinweis wegnehmen" onClick={() => setZahlen([])}>
            <i className="ph ph-x" aria-hidden="true" />
          </button>
        </div>
      )}
      <div className="editor-hilfe">
        {textArt ? (
          <>
            <span className="editor-hinweis">{typ === "pptx" ? "Am markierten Text" : "Am markierten Stück, sonst am ganzen Dokument"}</span>
            {modell ? (
              HILFEN.map((h) => (
                <button key={h.titel} className="knopf klein" title={h.tipp} disabled={!!aktion} onClick={() => helfen(h)}>
                  {zeichen(h.titel, "ph-magic-wand")} {h.titel}
                </button>
              ))
            ) : (
              <span className="editor-hinweis">{OHNE_MODELL}</span>
            )}
          </>
        ) : (
          <span className="editor-hinweis">
            Der Assistent überarbeitet bisher nur Textdokumente und Folien.
            {typ === "xlsx" ? " In Tabellen liest der Editor den markierten Zellbereich gar nicht heraus." : ""}
          </span>
        )}
      </div>
    </>
  );
}
