// The spam question: asks before a delivered message is reported to the spam-filter relay or its sender is blocked
// there, and shows the relay's confirmation. Opened by the window event `korbel-spam-frage`.
import { useEffect, useRef, useState } from "react";
import { fehlerText } from "./stand";

export type SpamAktion = "report-spam" | "block-sender";

/** The event's detail: the sender shown, the action, and the call that carries it out. */
export interface SpamFrageDetail {
  adresse: string;
  action: SpamAktion;
  ausfuehren: () => Promise<unknown>;
}

/** The confirmation text of a relay answer. */
export function bestaetigung(antwort: unknown): string {
  const state = antwort && typeof antwort === "object" ? (antwort as { state?: unknown }).state : undefined;
  if (state === "demo") return "Demo: Aktion simuliert. Keine echte Nachricht wurde verändert.";
  if (state === "already-done") return "Diese Aktion wurde bereits ausgeführt.";
  return "Sendrik hat die Aktion bestätigt.";
}

export function spamFrageStellen(detail: SpamFrageDetail) {
  window.dispatchEvent(new CustomEvent<SpamFrageDetail>("korbel-spam-frage", { detail }));
}

export function SpamFrageDialog() {
  const [frage, setFrage] = useState<SpamFrageDetail | null>(null);
  const [hinweis, setHinweis] = useState<string | null>(null);
  const [laeuft, setLaeuft] = useState(false);
  const [fertig, setFertig] = useState(false);
  // A new question replaces the old one; an answer that arrives for the old one is dropped.
  const nummer = useRef(0);

  useEffect(() => {
    const neu = (e: Event) => {
      const d = (e as CustomEvent<SpamFrageDetail>).detail;
      if (!d || typeof d.ausfuehren !== "function") return;
      nummer.current += 1;
      setFrage(d);
      setHinweis(null);
      setFertig(false);
      setLaeuft(false);
    };
    window.addEventListener("korbel-spam-frage", neu);
    return () => window.removeEventListener("korbel-spam-frage", neu);
  }, []);

  if (!frage) return null;
  const blockieren = frage.action === "block-sender";
  const titel = blockieren ? "Absender blockieren" : "Als Spam markieren";
  const erklaerung = blockieren
    ? "Blockiert diesen Absender in Sendrik für die Organisation dieses Postfachs."
    : "Meldet diese Nachricht als Spam an Sendrik. Die bereits zugestellte E-Mail bleibt im Postfach.";
  const schliessen = () => {
    nummer.current += 1;
    setFrage(null);
  };
  const bestaetigen = async () => {
    if (fertig) return schliessen();
    if (laeuft) return;
    const diese = nummer.current;
    setLaeuft(true);
    try {
      const antwort = await frage.ausfuehren();
      if (diese !== nummer.current) return;
      setHinweis(bestaetigung(antwort));
      setFertig(true);
    } catch (e) {
      if (diese !== nummer.current) return;
      setHinweis(fehlerText(e));
    } finally {
      if (diese === nummer.current) setLaeuft(false);
    }
  };

  return (
    <div className="schleier" onMouseDown={(e) => e.target === e.currentTarget && schliessen()}>
      <div className="karte spam-frage" role="dialog" aria-label={titel}>
        <h3>{titel}</h3>
        <p className="spam-frage-adresse">{frage.adresse}</p>
        <p className="spam-frage-hinweis" role="status">
          {hinweis ?? erklaerung}
        </p>
        <div className="karte-knoepfe">
          {!fertig && (
            <button className="knopf" onClick={schliessen}>
              Abbrechen
            </button>
          )}
          <button
            className={`knopf ${blockieren && !fertig ? "warnung" : "akzent"}`}
            disabled={laeuft}
            aria-busy={laeuft}
            onClick={() => void bestaetigen()}
          >
            {laeuft && <i className="ph ph-spinner drehend" aria-hidden="true" />}
            {fertig ? "Fertig" : blockieren ? "Absender blockieren" : "Als Spam melden"}
          </button>
        </div>
      </div>
    </div>
  );
}
