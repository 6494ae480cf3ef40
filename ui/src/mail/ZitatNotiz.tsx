// The note above the body of a reply or forward whose quote lacks text (the message is stored cut), with the offer
// to load the whole message from the server: its quote then takes the cut one's place, unless the user changed that.
import { useState, type ReactNode, type RefObject } from "react";
import { api, type MessageDetailDto } from "../api";
import { fehlerText } from "./stand";
import type { Modus } from "./verfassen-logik";
import { zitatAnfuegen, zitatErsetzen, zitatUnvollstaendig } from "./zitat";
import { hinweisTeile } from "./hinweis";

type Stand =
  | { art: "gekuerzt" }
  | { art: "laedt" }
  | { art: "ganz"; text: string }
  | { art: "angeboten"; ganz: MessageDetailDto }
  | { art: "nicht"; text: string; grund?: string };

export const ZITAT_TEXTE = {
  ersetzt: "Die ganze Nachricht ist geladen — das Zitat ist jetzt vollständig.",
  angeboten: "Die ganze Nachricht ist geladen. Am Zitat hast du schon etwas geändert, deshalb bleibt es, wie es ist.",
  eingefuegt: "Das vollständige Zitat steht jetzt unter dem bearbeiteten.",
  nurGekuerzt: "Der Server gibt die Nachricht nur gekürzt heraus — das Zitat bleibt unvollständig.",
  nichtDa: "Der Server hat die Nachricht nicht herausgegeben — das Zitat bleibt unvollständig.",
  fehler: "Die ganze Nachricht ließ sich nicht vom Server laden — das Zitat bleibt unvollständig.",
};

interface Props {
  modus: Modus;
  /** The reference message as it was stored when the form opened. */
  bezug: MessageDetailDto | null;
  konto: string | null;
  editor: RefObject<HTMLDivElement | null>;
  /** The editing area was changed. */
  geaendert(): void;
  /** The whole message is stored now. */
  geladen(ganz: MessageDetailDto): void;
}

export function ZitatNotiz({ modus, bezug, konto, editor, geaendert, geladen }: Props) {
  const [stand, setStand] = useState<Stand>({ art: "gekuerzt" });
  if (!bezug || !zitatUnvollstaendig(modus, bezug)) return null;

  const laden = async () => {
    setStand({ art: "laedt" });
    let ganz: MessageDetailDto | null = null;
    try {
      if (await api.nachrichtZurueckholen({ id: bezug.id, konto })) ganz = await api.message({ id: bezug.id, konto });
    } catch (e) {
      setStand({ art: "nicht", text: ZITAT_TEXTE.fehler, grund: fehlerText(e) });
      return;
    }
    if (!ganz) return setStand({ art: "nicht", text: ZITAT_TEXTE.nichtDa });
    if (zitatUnvollstaendig(modus, ganz)) return setStand({ art: "nicht", text: ZITAT_TEXTE.nurGekuerzt });
    geladen(ganz);
    const e = editor.current;
    if (e && zitatErsetzen(e, modus, bezug, ganz)) {
      geaendert();
      setStand({ art: "ganz", text: ZITAT_TEXTE.ersetzt });
    } else setStand({ art: "angeboten", ganz });
  };

  const anfuegen = (ganz: MessageDetailDto) => {
    const e = editor.current;
    if (!e) return;
    zitatAnfuegen(e, modus, ganz);
    geaendert();
    setStand({ art: "ganz", text: ZITAT_TEXTE.eingefuegt });
  };

  const zeile = (rolle: "note" | "status", icon: string, text: string, mehr?: ReactNode) => (
    <div className="verfassen-zitatnotiz" role={rolle}>
      <span className="zitatnotiz-text">
        <i className={`ph ${icon}`} /> {text}
      </span>
      {mehr}
    </div>
  );
  if (stand.art === "ganz") return zeile("status", "ph-check-circle", stand.text);
  if (stand.art === "angeboten") {
    return zeile(
      "status",
      "ph-info",
      ZITAT_TEXTE.angeboten,
      <button className="klein-knopf" onClick={() => anfuegen(stand.ganz)}>
        Vollständiges Zitat darunter einfügen
      </button>,
    );
  }
  // Without a core (demo) there is no server to ask.
  const knopf = api.live && (
    <button className="klein-knopf" disabled={stand.art === "laedt"} title="Holt die Nachricht noch einmal vom Server" onClick={() => void laden()}>
      {stand.art === "laedt" ? "Wird geladen …" : stand.art === "nicht" ? "Noch einmal versuchen" : "Ganze Nachricht laden"}
    </button>
  );
  if (stand.art === "nicht") {
    return zeile(
      "note",
      "ph-warning",
      stand.text,
      <>
        {stand.grund && (
          <details className="zitatnotiz-grund">
            <summary>Einzelheiten</summary>
            {stand.grund}
          </details>
        )}
        {knopf}
      </>,
    );
  }
  return zeile("note", "ph-scissors", `Das Zitat ist unvollständig: ${hinweisTeile(bezug.hinweis ?? "").satz}`, knopf);
}
