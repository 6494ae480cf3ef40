// The editor window: one editing session in the built-in document editor, shown in a frame, with saving,
// attaching the result to a new message or a reply, saving it into a folder, and the assistant's writing help
// inside the document. The page and the window talk only through window messages; the document itself goes
// through the editor scheme.
import { useEffect, useMemo, useRef, useState } from "react";
import { api, seitenUrsprung, type BearbeitungStandDto, type PluginEditorDto } from "../api";
import { EditorBruecke, EDITOR_FRIST_MS } from "../assistent/editorBruecke";
import { EditorHilfe } from "../assistent/EditorHilfe";
import { Speichern, SCHON_DA } from "../mail/Lesebereich";
import { fehlerText } from "../mail/stand";
import { entwurfHinterlegen, entwurfsMarke, fensterOeffnen, fensterPfade } from "../rahmen/fenster";
import "./editor.css";

export const STATUS_START = "Der Editor wird geladen …";
const NICHT_ERREICHBAR = "Seine Seiten sind hier nicht zu erreichen.";
/** The editor keeps its dialogs (modals) and its downloads; no top navigation, no popups. */
export const EDITOR_SANDBOX = "allow-scripts allow-same-origin allow-modals allow-downloads";

type Nachricht = { quelle?: unknown; art?: unknown; text?: unknown; wo?: unknown; groesse?: unknown };

/**
 * Where the editor page lives for this front-end, always on an origin of its own: the `editor` scheme in the desktop
 * window, its own loopback listener in the browser. Null when the page is not served here.
 */
export function editorOrt(e: PluginEditorDto, erreichbar: (ursprung: string) => string | null = seitenUrsprung): { ursprung: string; einstieg: string } | null {
  const ursprung = erreichbar(e.ursprung);
  if (!ursprung || !e.einstieg.startsWith(e.ursprung + "/")) return null;
  return { ursprung, einstieg: ursprung + e.einstieg.slice(e.ursprung.length) };
}

export function EditorFenster({ schluessel, fristMs = EDITOR_FRIST_MS }: { schluessel: string; fristMs?: number }) {
  const [stand, setStand] = useState<BearbeitungStandDto | null>(null);
  const [editor, setEditor] = useState<PluginEditorDto | null>(null);
  const [fehler, setFehler] = useState<string | null>(null);
  const [status, setStatus] = useState(STATUS_START);
  const [speichert, setSpeichert] = useState(false);
  const [gespeichert, setGespeichert] = useState(false);
  const [ordnerOffen, setOrdnerOffen] = useState(false);
  const [modell, setModell] = useState(false);
  const rahmen = useRef<HTMLIFrameElement>(null);
  const ort = editor?.da ? editorOrt(editor) : null;
  // The assistant's requests to the page: one at a time, each failing after the time limit.
  const bruecke = useMemo(
    () => (ort ? new EditorBruecke(() => rahmen.current?.contentWindow ?? null, ort.ursprung, setFehler, fristMs) : null),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [ort?.ursprung, fristMs],
  );

  useEffect(() => {
    let aktiv = true;
    api.pluginEditor().then(
      (e) => {
        if (!aktiv) return;
        setEditor(e);
        if (!e.da) setFehler(`Der eingebaute Editor steht nicht bereit: ${e.klage}`);
        else if (!editorOrt(e)) setFehler(`Der eingebaute Editor steht nicht bereit: ${NICHT_ERREICHBAR}`);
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
          if (d.wo === "ki") break;
          setSpeichert(false);
          setFehler(`${typeof d.wo === "string" && d.wo ? d.wo : "Editor"}: ${text ?? "unbekannter Fehler"}`);
          break;
        case "warnung":
          setStatus(`Hinweis aus dem Editor: ${text ?? ""}`);
          break;
      }
      bruecke?.empfangen(e);
    };
    window.addEventListener("message", hoeren);
    return () => window.removeEventListener("message", hoeren);
  }, [ort?.ursprung, bruecke]);

  const senden = (nachricht: object) => rahmen.current?.contentWindow?.postMessage(nachricht, ort?.ursprung ?? "");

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
      {stand && bruecke && editor?.da && (
        <EditorHilfe
          dateiname={stand.name}
          kann={editor.kann}
          modell={modell}
          bruecke={bruecke}
          konto={stand.konto ?? null}
          status={setStatus}
          fehler={setFehler}
          eingesetzt={() => setGespeichert(false)}
        />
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
        // Sandboxed like every page frame: a document in the editor may run scripts on the editor's own origin, but
        // neither navigate this window nor open windows (which would carry the session along).
        <iframe
          ref={rahmen}
          className="editor-rahmen"
          title={stand.name}
          sandbox={EDITOR_SANDBOX}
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
