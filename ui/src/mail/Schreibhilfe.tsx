// The assistant's help in the compose screen: subject proposal, writing helps on the own text,
// and reply proposals in a chosen tone.
import { useEffect, useRef, useState, type RefObject } from "react";
import { api } from "../api";
import { fehlerText, LS } from "./stand";
import { LEERZEILE, textAlsHtml } from "./verfassen-logik";

const BLOCK = /^(P|DIV|LI|UL|OL|H[1-6]|BLOCKQUOTE|PRE|TABLE|TR|HR)$/;

/** Plain text of nodes: a line break after each block element and for each br, non-breaking spaces as blanks. */
function klartext(knoten: Node[]): string {
  let aus = "";
  const gehen = (n: Node) => {
    if (n.nodeType === 3) aus += (n.textContent ?? "").replace(/\u00a0/g, " ");
    else if (n.nodeType === 1) {
      const el = n as Element;
      if (el.tagName === "BR") {
        aus += "\n";
        return;
      }
      el.childNodes.forEach(gehen);
      if (BLOCK.test(el.tagName) && !aus.endsWith("\n")) aus += "\n";
    }
  };
  knoten.forEach(gehen);
  return aus;
}

/** The nodes of the editing area before the quote. */
function vorZitat(editor: HTMLElement): Node[] {
  const aus: Node[] = [];
  for (const n of Array.from(editor.childNodes)) {
    if (n.nodeType === 1 && ((n as Element).hasAttribute("data-zarn-zitat") || (n as Element).tagName === "BLOCKQUOTE")) break;
    aus.push(n);
  }
  return aus;
}

/** The whole text before the quote as plain text, trimmed, at most two line breaks in a row. */
export function textVorZitat(editor: HTMLElement): string {
  return klartext(vorZitat(editor))
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

function zitatDa(editor: HTMLElement): boolean {
  return !!editor.querySelector(":scope > [data-zarn-zitat], :scope > blockquote");
}

/** The selection when it lies in the text before the quote. */
function auswahlVorZitat(editor: HTMLElement): Range | null {
  const s = window.getSelection();
  if (!s || s.rangeCount === 0 || s.isCollapsed) return null;
  const r = s.getRangeAt(0);
  if (!editor.contains(r.commonAncestorContainer)) return null;
  const zitat = editor.querySelector(":scope > [data-zarn-zitat], :scope > blockquote");
  if (zitat && (zitat.contains(r.startContainer) || zitat.contains(r.endContainer))) return null;
  return r.cloneRange();
}

const assistentAn = () => LS.lesen("korbel.assistent") !== "aus";

let modellFrage: Promise<boolean> | null = null;
/** Asks has_model once per component opening; the answer is shared by the subject button and the row. */
function useModell(setHinweis: (t: string) => void): boolean {
  const [da, setDa] = useState(false);
  useEffect(() => {
    if (!assistentAn()) return;
    const frage = (modellFrage ??= api.hasModel());
    frage.then(setDa, (e) => setHinweis(`Ob ein Modell eingerichtet ist, liess sich nicht feststellen: ${fehlerText(e)}`));
    return () => {
      modellFrage = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return da;
}

interface Gemeinsam {
  editor: RefObject<HTMLDivElement | null>;
  betreff: string;
  an: string;
  konto: string | null;
  setHinweis(t: string | null): void;
}

type Hilfe = { art: string; laenge?: string; ton?: string };

function fehlerMitVerworfen(name: string, e: unknown): string {
  const t = fehlerText(e);
  if (t.includes("erfindet keine Angaben") || t.includes("fehlt im Ergebnis von"))
    return `${name}: Die Antwort wurde verworfen, dein Text ist unberührt — ${t}. Gerechnet hat das Modell trotzdem: Der Aufruf ist gebucht.`;
  return `${name}: ${t}`;
}

function Betreff({ editor, betreff, an, konto, setBetreff, setHinweis }: Gemeinsam & { setBetreff(b: string): void }) {
  const da = useModell(setHinweis);
  const [laeuft, setLaeuft] = useState(false);
  if (!assistentAn() || !da) return null;
  const name = "Betreff vorschlagen";
  return (
    <button
      className="werkzeug"
      title="Betreffzeile aus dem geschriebenen Text — fragt das Modell und kostet Token."
      aria-label={name}
      disabled={laeuft}
      onClick={async () => {
        const e = editor.current;
        if (!e) return;
        setLaeuft(true);
        try {
          const r = (await api.schreibhilfe({ hilfe: { art: "betreff" }, text: textVorZitat(e), betreff, empfaenger: an, konto })) as { kind?: string; betreff?: string };
          if (r?.kind === "betreff" && typeof r.betreff === "string") setBetreff(r.betreff);
          else setHinweis(`„${name}“ hat einen Text zurückgegeben. Der Auftrag kam nicht durch.`);
        } catch (x) {
          setHinweis(fehlerMitVerworfen(name, x));
        } finally {
          setLaeuft(false);
        }
      }}
    >
      <i className={`ph ${laeuft ? "ph-spinner drehend" : "ph-sparkle"}`} />
    </button>
  );
}

const HILFEN: { name: string; hilfe: Hilfe; tip: string }[] = [
  { name: "Kürzen", hilfe: { art: "kuerzen" }, tip: "Dieselbe Aussage mit weniger Worten. Keine Zahl darf dabei verschwinden." },
  { name: "Ausformulieren", hilfe: { art: "ausformulieren" }, tip: "Aus Stichpunkten ganze Sätze — wie ausführlich, steht daneben." },
  { name: "Rechtschreibung", hilfe: { art: "rechtschreibung" }, tip: "Rechtschreibung, Zeichensetzung, Grammatik — sonst nichts." },
  { name: "Freundlicher", hilfe: { art: "ton", ton: "freundlicher" }, tip: "Derselbe Inhalt, wärmerer Klang." },
  { name: "Sachlicher", hilfe: { art: "ton", ton: "sachlicher" }, tip: "Derselbe Inhalt, nüchterner Klang." },
];
const TOENE = ["Sachlich", "Freundlich", "Knapp", "Förmlich"];
const VORSCHLAG_KOPF =
  "Zwei bis drei Haltungen mit je ein bis zwei Sätzen — ein Klick setzt den Text an die Schreibmarke. Einen ausformulierten Brief schreibt der Assistent im Register „Antwort\" neben der Nachricht.";

/** Puts a plain text in place of the whole text before the quote. */
function ganzErsetzen(editor: HTMLElement, text: string) {
  const quote = zitatDa(editor);
  for (const n of vorZitat(editor)) n.parentNode?.removeChild(n);
  const t = document.createElement("template");
  t.innerHTML = textAlsHtml(text) + (quote ? LEERZEILE : "");
  editor.prepend(t.content);
}

function Reihe({ editor, betreff, an, konto, bezug, setHinweis, geaendert }: Gemeinsam & { bezug: { id: string; konto: string | null } | null; geaendert(): void }) {
  const da = useModell(setHinweis);
  const [laeuft, setLaeuft] = useState<string | null>(null);
  const [laenge, setLaenge] = useState("mittel");
  const [markiert, setMarkiert] = useState(false);
  const [ton, setTon] = useState("Sachlich");
  const [vorschlaege, setVorschlaege] = useState<{ title: string; preview: string }[] | null>(null);
  const entwurfLaeuft = useRef(false);
  const [entwurfAn, setEntwurfAn] = useState(false);
  const cursor = useRef<Range | null>(null);

  useEffect(() => {
    const folgen = () => {
      const e = editor.current;
      if (!e) return;
      setMarkiert(!!auswahlVorZitat(e));
      const s = window.getSelection();
      if (s && s.rangeCount > 0 && e.contains(s.getRangeAt(0).startContainer)) cursor.current = s.getRangeAt(0).cloneRange();
    };
    document.addEventListener("selectionchange", folgen);
    return () => document.removeEventListener("selectionchange", folgen);
  }, [editor]);

  if (!assistentAn()) return null;

  const helfen = async (name: string, hilfe: Hilfe) => {
    const e = editor.current;
    if (!e || laeuft) return;
    const auswahl = auswahlVorZitat(e);
    const text = auswahl
      ? klartext([auswahl.cloneContents()]).replace(/\u00a0/g, " ").trim()
      : textVorZitat(e);
    setLaeuft(name);
    setHinweis(null);
    try {
      const r = (await api.schreibhilfe({ hilfe, text, betreff, empfaenger: an, konto })) as { kind?: string; text?: string };
      if (!r || r.kind === "betreff" || typeof r.text !== "string") {
        setHinweis(`„${name}“ hat eine Betreffzeile zurückgegeben. Der Auftrag kam nicht durch.`);
        return;
      }
      if (auswahl) {
        if (!e.contains(auswahl.startContainer)) {
          setHinweis(`„${name}“ ist fertig, der Text liess sich aber nicht einsetzen — das Fenster hat gerade keine Schreibmarke. Bitte in den Text klicken und noch einmal versuchen; gebucht ist der Aufruf schon.`);
          return;
        }
        auswahl.deleteContents();
        const frag = document.createDocumentFragment();
        r.text.split("\n").forEach((z, i) => {
          if (i > 0) frag.append(document.createElement("br"));
          frag.append(document.createTextNode(z));
        });
        auswahl.insertNode(frag);
      } else ganzErsetzen(e, r.text);
      geaendert();
    } catch (x) {
      setHinweis(fehlerMitVerworfen(name, x));
    } finally {
      setLaeuft(null);
    }
  };

  const entwurfSchreiben = async () => {
    if (!bezug || entwurfLaeuft.current) return;
    entwurfLaeuft.current = true;
    setEntwurfAn(true);
    setHinweis(null);
    try {
      const r = (await api.assistTask({ id: bezug.id, task: { art: "drafts", tone: ton }, konto: bezug.konto })) as { kind?: string; drafts?: { title: string; preview: string }[] };
      if (r?.kind !== "drafts" || !Array.isArray(r.drafts))
        setHinweis(`„Entwurf schreiben" hat „${String(r?.kind ?? "")}" zurückgegeben statt Entwürfe. Der Auftrag kam nicht durch.`);
      else setVorschlaege(r.drafts);
    } catch (x) {
      setHinweis(`Entwurf schreiben: ${fehlerText(x)}`);
    } finally {
      entwurfLaeuft.current = false;
      setEntwurfAn(false);
    }
  };

  const einsetzen = (text: string) => {
    const e = editor.current;
    if (!e) return;
    const t = document.createElement("template");
    t.innerHTML = textAlsHtml(text);
    const r = cursor.current && e.contains(cursor.current.startContainer) ? cursor.current : null;
    if (r) {
      r.collapse(true);
      r.insertNode(t.content);
    } else e.prepend(t.content);
    geaendert();
  };

  return (
    <div className="schreibhilfe">
      {bezug && vorschlaege && (
        <div className="vorschlaege-box">
          <p className="klein">
            {VORSCHLAG_KOPF}
            <button aria-label="Vorschläge wegräumen" title="Vorschläge wegräumen" onClick={() => setVorschlaege(null)}>
              ×
            </button>
          </p>
          {vorschlaege.map((v, i) => (
            <button key={i} className="vorschlag" onMouseDown={(e) => e.preventDefault()} onClick={() => einsetzen(v.preview)}>
              <b>{v.title}</b>
              <span>{v.preview}</span>
            </button>
          ))}
        </div>
      )}
      {bezug && (
        <div className="hilfe-reihe">
          {TOENE.map((t) => (
            <button key={t} className={`chip${ton === t ? " an" : ""}`} aria-pressed={ton === t} onClick={() => setTon(t)}>
              {t}
            </button>
          ))}
          <button className="knopf" title="Fragt das Modell — das kostet Token und geschieht nur auf Klick." onClick={() => void entwurfSchreiben()}>
            {entwurfAn ? "Der Assistent überlegt …" : "Entwurf schreiben"}
          </button>
        </div>
      )}
      <div className="hilfe-reihe">
        <span className="klein">{markiert ? "Am markierten Stück" : "Am eigenen Text"}</span>
        {da ? (
          HILFEN.map((h) => (
            <span key={h.name} className="hilfe">
              <button
                className="chip"
                title={h.tip}
                disabled={!!laeuft && laeuft !== h.name}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => void helfen(h.name, h.hilfe.art === "ausformulieren" ? { ...h.hilfe, laenge } : h.hilfe)}
              >
                {laeuft === h.name && <i className="ph ph-spinner drehend" />} {h.name}
              </button>
              {h.hilfe.art === "ausformulieren" && (
                <select title="Wie viel aus einem Stichpunkt werden soll" aria-label="Wie viel aus einem Stichpunkt werden soll" value={laenge} onChange={(e) => setLaenge(e.target.value)}>
                  <option value="kurz">kurz — ein Satz</option>
                  <option value="mittel">mittel — ein bis zwei Sätze</option>
                  <option value="lang">lang — zwei bis drei Sätze</option>
                </select>
              )}
            </span>
          ))
        ) : (
          <span className="klein">
            Kürzen, Ausformulieren, Rechtschreibung und Ton rechnen erst, wenn in den Einstellungen unter „Assistent“ ein Endpunkt und ein Modell stehen.
          </span>
        )}
      </div>
    </div>
  );
}

export const Schreibhilfe = { Betreff, Reihe };
