// The dictation button of the compose window and the notes editor: records the microphone in the page,
// converts the recording to a 16 kHz mono WAV and lets the core's local speech model write it down.
import { useEffect, useRef, useState, type RefObject } from "react";
import { api } from "../api";
import { meldungAus } from "./logik";
import { aufnahmeAlsWav } from "./wav";
import "./assistent.css";

type Zustand = "bereit" | "nimmt" | "wandelt";

export const KEIN_MIKROFON = "Kein Zugriff aufs Mikrofon. Bitte in den Einstellungen der Arbeitsumgebung das Mikrofon für Vexo Pavon freigeben.";

/** Puts `text` at the caret of the target as typed input (undoable in the editor). */
function einfuegen(ziel: HTMLElement, text: string) {
  ziel.focus();
  if (ziel instanceof HTMLTextAreaElement || ziel instanceof HTMLInputElement) {
    const anfang = ziel.selectionStart ?? ziel.value.length;
    const ende = ziel.selectionEnd ?? anfang;
    ziel.setRangeText(text, anfang, ende, "end");
    ziel.dispatchEvent(new Event("input", { bubbles: true }));
    return;
  }
  // The one way to insert as typed input, so that the editor can undo it.
  if (!document.execCommand("insertText", false, text)) ziel.append(text);
}

export function DiktatKnopf({ ziel, klein = false }: { ziel: RefObject<HTMLElement | null>; klein?: boolean }) {
  const [lage, setLage] = useState<{ hier: boolean; name: string } | null>(null);
  const [zustand, setZustand] = useState<Zustand>("bereit");
  const [fehler, setFehler] = useState<string | null>(null);
  const rekorder = useRef<MediaRecorder | null>(null);
  const strom = useRef<MediaStream | null>(null);

  useEffect(() => {
    let aktiv = true;
    api
      .diktatLage()
      .then((l) => {
        const d = (l ?? {}) as { hier?: unknown; name?: unknown };
        if (aktiv) setLage({ hier: d.hier === true, name: typeof d.name === "string" ? d.name : "" });
      })
      .catch(() => aktiv && setLage({ hier: false, name: "" }));
    return () => {
      aktiv = false;
      strom.current?.getTracks().forEach((t) => t.stop());
    };
  }, []);

  if (!lage?.hier) return null;

  const umschreiben = async (aufnahme: Blob) => {
    setZustand("wandelt");
    try {
      const wav = await aufnahmeAlsWav(aufnahme);
      const text = await api.diktatHier({ aufnahme: wav });
      const t = typeof text === "string" ? text : "";
      if (!t.trim()) setFehler("Es war nichts zu verstehen.");
      else if (ziel.current) einfuegen(ziel.current, t);
    } catch (e) {
      setFehler(meldungAus(e));
    } finally {
      setZustand("bereit");
    }
  };

  const klick = async () => {
    if (zustand === "wandelt") return;
    if (zustand === "nimmt") {
      rekorder.current?.stop();
      return;
    }
    setFehler(null);
    try {
      const s = await navigator.mediaDevices.getUserMedia({ audio: true });
      strom.current = s;
      const r = new MediaRecorder(s);
      const stuecke: Blob[] = [];
      r.ondataavailable = (e) => {
        if (e.data.size > 0) stuecke.push(e.data);
      };
      r.onstop = () => {
        s.getTracks().forEach((t) => t.stop());
        strom.current = null;
        rekorder.current = null;
        const aufnahme = new Blob(stuecke, { type: r.mimeType });
        if (aufnahme.size === 0) {
          setZustand("bereit");
          return;
        }
        void umschreiben(aufnahme);
      };
      rekorder.current = r;
      r.start();
      setZustand("nimmt");
    } catch (e) {
      const name = (e as { name?: string } | null)?.name;
      setFehler(name === "NotAllowedError" || name === "SecurityError" ? KEIN_MIKROFON : meldungAus(e));
    }
  };

  const titel =
    fehler ??
    (zustand === "wandelt"
      ? "Wird auf diesem Rechner umgeschrieben …"
      : zustand === "nimmt"
        ? "Aufnahme beenden und einfügen"
        : `Diktieren — ${lage.name || "das Modell"} rechnet auf diesem Rechner`);
  const icon = zustand === "wandelt" ? "ph-circle-notch diktat-dreht" : zustand === "nimmt" ? "ph-fill ph-stop" : "ph-microphone";
  return (
    <span className="diktat">
      <button
        type="button"
        className={`diktat-knopf ${zustand}${klein ? " klein" : ""}`}
        title={titel}
        aria-label={titel}
        onClick={() => void klick()}
      >
        <i className={`ph ${icon}`} />
      </button>
      {fehler && (
        <span className="diktat-fehler">
          <span>{fehler}</span>
          <button type="button" title="Meldung wegnehmen" onClick={() => setFehler(null)}>
            <i className="ph ph-x" />
          </button>
        </span>
      )}
    </span>
  );
}
