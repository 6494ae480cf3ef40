// The editor window: one editing session in the built-in document editor, shown in a frame, with saving,
// attaching the result to a new message or a reply, saving it into a folder, and the assistant's writing help
// inside the document. The page and the window talk only through window messages; the document itself goes
// through the editor scheme.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, aktuellerTransport, type BearbeitungStandDto, type PluginEditorDto } from "../api";
import { Speichern, SCHON_DA } from "../mail/Lesebereich";
import { fehlerText } from "../mail/stand";
import { entwurfHinterlegen, entwurfsMarke, fensterOeffnen, fensterPfade } from "../rahmen/fenster";
import "./editor.css";

export const STATUS_START = "Der Editor wird geladen …";
const FRIST_MS = 30_000;

type Nachricht = { quelle?: unknown; art?: unknown; text?: unknown; wo?: unknown; woher?: unknown; groesse?: unknown };
type Offen = { nummer: number; erfuellt(n: Nachricht): void; scheitert(text: string): void };

const HILFEN: { label: string; hilfe: Record<string, string>; tipp: string }[] = [
  { label: "Kürzen", hilfe: { art: "kuerzen" }, tipp: "Dieselbe Aussage mit weniger Worten. Keine Zahl darf dabei verschwinden." },
  { label: "Ausformulieren", hilfe: { art: "ausformulieren", laenge: "mittel" }, tipp: "Aus Stichpunkten ganze Sätze — wie ausführlich, steht daneben." },
  { label: "Rechtschreibung", hilfe: { art: "rechtschreibung" }, tipp: "Rechtschreibung, Zeichensetzung, Grammatik — sonst nichts." },
  { label: "Freundlicher", hilfe: { art: "ton", ton: "freundlicher" }, tipp: "Derselbe Inhalt, wärmerer Klang." },
  { label: "Sachlicher", hilfe: { art: "ton", ton: "sachlicher" }, tipp: "Derselbe Inhalt, nüchterner Klang." },
];

/**
 * Where the editor page lives for this front-end: the desktop serves the `editor` scheme itself; the browser
 * front-end serves it under the prefix /editor of its own origin.
 */
export function editorOrt(e: PluginEditorDto): { ursprung: string; einstieg: string } {
  if (aktuellerTransport() !== "browser" || !e.einstieg.startsWith(e.ursprung + "/")) return { ursprung: e.ursprung, einstieg: e.einstieg };
  return { ursprung: location.origin, einstieg: location.origin + "/editor" + e.einstieg.slice(e.ursprung.length) };
}

const endungVon = (name: string) => {
  const p = name.lastIndexOf(".");
  return p < 0 ? "" : name.slice(p + 1).toLowerCase();
};
const assistentAn = () => {
  try {
    return localStorage.getItem("korbel.assistent") !== "aus";
  } catch {
    return true;
  }
};
const kontoArg = (k: string | null | undefined) => (k && k.trim() ? k.trim() : null);

export function EditorFenster({ schluessel }: { schluessel: string }) {
  const [stand, setStand] = useState<BearbeitungStandDto | null>(null);
  const [editor, setEditor] = useState<PluginEditorDto | null>(null);
  const [fehler, setFehler] = useState<string | null>(null);
  const [status, setStatus] = useState(STATUS_START);
  const [speichert, setSpeichert] = useState(false);
  const [gespeichert, setGespeichert] = useState(false);
  const [ordnerOffen, setOrdnerOffen] = useState(false);
  const [modell, setModell] = useState(false);
  const [aktion, setAktion] = useState("");
  const [wunsch, setWunsch] = useState("");
  const [zahlen, setZahlen] = useState<string[]>([]);
  const rahmen = useRef<HTMLIFrameElement>(null);
  const offen = useRef<Offen | null>(null);
  const zaehler = useRef(0);
  const ort = editor?.da ? editorOrt(editor) : null;

  useEffect(() => {
    let aktiv = true;
    api.pluginEditor().then(
      (e) => {
        if (!aktiv) return;
        setEditor(e);
        if (!e.da) setFehler(`Der eingebaute Editor steht nicht bereit: ${e.klage}`);
      },
      (f) => aktiv && setFehler(fehlerText(f)),
    );
    api.bearbeitungStand({ schluessel }).then(
      (s) => aktiv && setStand(s),
      (f) => aktiv && setFehler(fehlerText(f)),
    );
    api.hasModel().then(
      (m) => aktiv && setModell(!!m),
      () => undefined,
    );
    return () => {
      aktiv = false;
    };
  }, [schluessel]);

  useEffect(() => {
    if (!ort) return;
    const hoeren = (e: MessageEvent) => {
      const d = e.data as Nachricht | null;
      if (e.origin !== ort.ursprung || !d || typeof d !== "object" || d.quelle !== "korbel-editor") return;
      const text = typeof d.text === "string" ? d.text : undefined;
      switch (d.art) {
        case "offen":
          setStatus("Bereit. „Speichern“ legt die bearbeitete Fassung hier ab; anhängen kannst du sie danach.");
          break;
        case "gespeichert":
          setSpeichert(false);
          setGespeichert(true);
          setStatus(`Gespeichert (${Math.round((typeof d.groesse === "number" ? d.groesse : 0) / 1024)} KB).`);
          break;
        case "fehler":
          if (d.wo === "ki") {
            if (offen.current) {
              const o = offen.current;
              offen.current = null;
              o.scheitert(text ?? "Der Editor nannte keinen Grund.");
            } else {
              setFehler(`Assistent: ${text ?? "unbekannter Fehler"}`);
            }
          } else {
            setSpeichert(false);
            setFehler(`${typeof d.wo === "string" && d.wo ? d.wo : "Editor"}: ${text ?? "unbekannter Fehler"}`);
          }
          break;
        case "warnung":
          setStatus(`Hinweis aus dem Editor: ${text ?? ""}`);
          break;
        case "ki-text":
        case "ki-ersetzt":
          if (offen.current) {
            const o = offen.current;
            offen.current = null;
            o.erfuellt(d);
          }
          break;
      }
    };
    window.addEventListener("message", hoeren);
    return () => window.removeEventListener("message", hoeren);
  }, [ort?.ursprung]);

  const senden = (nachricht: object) => rahmen.current?.contentWindow?.postMessage(nachricht, ort?.ursprung ?? "");

  const anfragen = useCallback(
    (nachricht: object, label: string) =>
      new Promise<Nachricht>((erfuellt, scheitert) => {
        if (!rahmen.current?.contentWindow || !ort) return scheitert(new Error("Der Editor ist nicht erreichbar."));
        const nummer = ++zaehler.current;
        offen.current = { nummer, erfuellt, scheitert: (t) => scheitert(new Error(t)) };
        senden(nachricht);
        setTimeout(() => {
          if (offen.current?.nummer === nummer) {
            offen.current = null;
            scheitert(new Error(`Der Editor hat auf „${label}“ nicht geantwortet.`));
          }
        }, FRIST_MS);
      }),
    [ort?.ursprung],
  );

  const speichern = () => {
    if (!rahmen.current || !ort) return;
    setFehler(null);
    setSpeichert(true);
    setStatus("Wird gespeichert …");
    senden({ art: "speichern" });
  };

  const anhaengen = async (alsAntwort: boolean) => {
    if (!stand) return;
    setFehler(null);
    let marke: string;
    try {
      marke = await api.bearbeitungAbschliessen({ schluessel });
    } catch (f) {
      return setFehler(fehlerText(f));
    }
    const token = entwurfsMarke();
    entwurfHinterlegen(token, {
      an: "",
      cc: "",
      bcc: "",
      betreff: "",
      html: "",
      uebernahme: marke,
      mailId: alsAntwort ? stand.nachricht ?? "" : "",
      konto: stand.konto ?? "",
      modus: "antwort",
    });
    try {
      await fensterOeffnen(fensterPfade.verfassen(token), "Verfassen – Vexo Pavon", "verfassen");
    } catch (f) {
      return setFehler(fehlerText(f));
    }
    api.fensterSchliessen().catch(() => undefined);
  };

  const lesen = async (auchLeer: boolean) => {
    const antwort = await anfragen(auchLeer ? { art: "ki-lesen", auchLeer: true } : { art: "ki-lesen" }, "Lesen");
    return { text: typeof antwort.text === "string" ? antwort.text : "", woher: typeof antwort.woher === "string" ? antwort.woher : "" };
  };

  const schreiben = async () => {
    const anweisung = wunsch.trim();
    if (aktion || !anweisung) return;
    setAktion("Schreiben");
    setFehler(null);
    setZahlen([]);
    try {
      const gelesen = await lesen(true);
      setStatus(
        gelesen.woher === "leer"
          ? "Der Assistent schreibt …"
          : gelesen.woher === "dokument"
            ? "Der Assistent arbeitet am ganzen Dokument …"
            : gelesen.woher === "textfeld"
              ? "Der Assistent arbeitet am Textfeld …"
              : "Der Assistent arbeitet am markierten Stück …",
      );
      const a = (await api.schreibwunsch({ anweisung, vorlage: gelesen.text, konto: kontoArg(stand?.konto) })) as { text?: string; ungedeckteZahlen?: string[] };
      await anfragen({ art: "ki-ersetzen", text: a.text ?? "" }, "Einsetzen");
      setGespeichert(false);
      const z = Array.isArray(a.ungedeckteZahlen) ? a.ungedeckteZahlen : [];
      setZahlen(z);
      setStatus(
        z.length
          ? "Eingesetzt — bitte die Zahlen unten nachsehen. Strg+Z nimmt es zurück."
          : "Eingesetzt. Strg+Z im Editor nimmt es zurück; „Speichern“ schreibt es fest.",
      );
    } catch (f) {
      setFehler(`Der Auftrag ging nicht durch. ${fehlerText(f)}`);
    } finally {
      setAktion("");
    }
  };

  const helfen = async (label: string, hilfe: Record<string, string>) => {
    if (aktion) return;
    setAktion(label);
    setFehler(null);
    setZahlen([]);
    try {
      const gelesen = await lesen(false);
      setStatus(
        gelesen.woher === "dokument"
          ? `${label}: am ganzen Dokument …`
          : gelesen.woher === "textfeld"
            ? `${label}: am Textfeld …`
            : `${label}: am markierten Stück …`,
      );
      const a = (await api.schreibhilfe({ hilfe, text: gelesen.text, betreff: stand?.name ?? "", empfaenger: null, konto: kontoArg(stand?.konto) })) as { kind?: string; text?: string };
      if (a.kind !== "text") throw new Error("Zurück kam eine Betreffzeile statt eines Textes. Der Auftrag kam nicht durch.");
      await anfragen({ art: "ki-ersetzen", text: a.text ?? "" }, "Einsetzen");
      setGespeichert(false);
      setStatus(`${label}: eingesetzt. Strg+Z im Editor nimmt es zurück; „Speichern“ schreibt es fest.`);
    } catch (f) {
      setFehler(`${label} ging nicht. ${fehlerText(f)}`);
    } finally {
      setAktion("");
    }
  };

  const endung = stand ? endungVon(stand.name) : "";
  const kann = editor?.kann ?? [];
  const assistent = assistentAn();
  const textartig = endung === "docx" || endung === "pptx";
  const wunschZeile = assistent && kann.includes("ueberarbeiten") && kann.includes("auftrag") && textartig && modell;
  const hilfeZeile = assistent && kann.includes("ueberarbeiten");
  const aktionKnopf = (label: string, icon: string, tipp: string, los: () => void, aus = false) => (
    <button key={label} className="knopf klein" title={tipp} disabled={!!aktion || aus} onClick={los}>
      {aktion === label ? <span className="editor-kreis" aria-hidden="true" /> : <i className={`ph ${icon}`} aria-hidden="true" />} {label}
    </button>
  );

  return (
    <div className="editor-fenster">
      <div className="editor-leiste">
        <i className="ph ph-pencil-simple" aria-hidden="true" />
        <span className="editor-name">{stand ? stand.name : "…"}</span>
        {fehler ? (
          <span className="editor-zeile editor-fehler" role="alert">
            {fehler}
          </span>
        ) : (
          <span className="editor-zeile">{status}</span>
        )}
        <button className="knopf klein akzent" disabled={!stand || speichert} onClick={speichern}>
          Speichern
        </button>
        <button
          className="knopf klein"
          title="Die bearbeitete Fassung an eine Antwort auf die Nachricht hängen, aus der sie kam"
          disabled={!gespeichert || !stand?.nachricht}
          onClick={() => void anhaengen(true)}
        >
          Als Antwort anhängen
        </button>
        <button className="knopf klein" disabled={!gespeichert} onClick={() => void anhaengen(false)}>
          An neue Nachricht anhängen
        </button>
        <button
          className="knopf klein"
          title="Die bearbeitete Fassung in einem Ordner auf diesem Rechner ablegen"
          disabled={!gespeichert}
          onClick={() => setOrdnerOffen(true)}
        >
          Speichern unter …
        </button>
      </div>
      {wunschZeile && (
        <div className="editor-wunsch">
          <i className="ph ph-sparkle" aria-hidden="true" />
          <input
            value={wunsch}
            placeholder="Was soll entstehen? „Eine kurze Einladung zum Sommerfest am 12. Juli“"
            onChange={(e) => setWunsch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                void schreiben();
              }
            }}
          />
          <button
            className="knopf klein"
            title="Fragt das Modell — das kostet Token und geschieht nur auf Klick. Was dabei entsteht, ersetzt das Markierte; auf leerem Blatt entsteht es neu."
            disabled={!!aktion || !wunsch.trim()}
            onClick={() => void schreiben()}
          >
            {aktion === "Schreiben" ? <span className="editor-kreis" aria-hidden="true" /> : <i className="ph ph-pencil-line" aria-hidden="true" />} Schreiben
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
      {hilfeZeile && stand && (
        <div className="editor-hilfe">
          {textartig ? (
            <>
              <span className="editor-hinweis">{endung === "pptx" ? "Am markierten Text" : "Am markierten Stück, sonst am ganzen Dokument"}</span>
              {modell
                ? HILFEN.map((h) => aktionKnopf(h.label, "ph-magic-wand", h.tipp, () => void helfen(h.label, h.hilfe)))
                : (
                  <span className="editor-hinweis">
                    Kürzen, Ausformulieren, Rechtschreibung und Ton rechnen erst, wenn in den Einstellungen unter „Assistent“ ein Endpunkt und ein Modell stehen.
                  </span>
                )}
            </>
          ) : (
            <span className="editor-hinweis">
              Der Assistent überarbeitet bisher nur Textdokumente und Folien.
              {endung === "xlsx" ? " In Tabellen liest der Editor den markierten Zellbereich gar nicht heraus." : ""}
            </span>
          )}
        </div>
      )}
      {ordnerOffen && stand && (
        <Speichern
          name={stand.name}
          schliessen={() => setOrdnerOffen(false)}
          ablegen={async (ordner, name, ueberschreiben) => {
            const pfad = await api.bearbeitungAblegen({ schluessel, ordner, name, ueberschreiben });
            setOrdnerOffen(false);
            setFehler(null);
            setStatus(`Abgelegt: ${pfad}`);
          }}
          gescheitert={(text) => {
            if (text.startsWith(SCHON_DA)) return;
            setOrdnerOffen(false);
            setFehler(text);
          }}
        />
      )}
      {stand && editor?.da && ort ? (
        <iframe
          ref={rahmen}
          className="editor-rahmen"
          title={stand.name}
          src={`${ort.einstieg}?schluessel=${encodeURIComponent(schluessel)}&name=${encodeURIComponent(stand.name)}`}
        />
      ) : (
        <div className="editor-platzhalter">
          {fehler ? (
            <>
              <i className="ph ph-plug" aria-hidden="true" /> {fehler}
            </>
          ) : (
            <>
              <i className="ph ph-circle-dashed" aria-hidden="true" /> Wird geladen …
            </>
          )}
        </div>
      )}
    </div>
  );
}
