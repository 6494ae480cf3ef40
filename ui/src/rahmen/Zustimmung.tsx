// The consent question of the plug-in tool bridge.
import { useCallback, useRef, useState } from "react";

interface Frage {
  plugin: string;
  werkzeug: string;
  text: string;
}

export function useZustimmung() {
  const [frage, setFrage] = useState<Frage | null>(null);
  const antwort = useRef<((ja: boolean) => void) | null>(null);

  const zustimmungErfragen = useCallback(
    (f: Frage) =>
      new Promise<boolean>((fertig) => {
        antwort.current?.(false);
        antwort.current = fertig;
        setFrage(f);
      }),
    [],
  );
  const beantworten = (ja: boolean) => {
    antwort.current?.(ja);
    antwort.current = null;
    setFrage(null);
  };

  const dialog = frage && (
    <div className="schleier" onMouseDown={(e) => e.target === e.currentTarget && beantworten(false)}>
      <div className="karte zustimmung" role="dialog" aria-label="Das braucht deine Zustimmung">
        <i className="ph-fill ph-hand-palm zustimmung-icon" aria-hidden="true" />
        <h3>Das braucht deine Zustimmung</h3>
        <small>
          {frage.plugin} · {frage.werkzeug}
        </small>
        <p>{frage.text}</p>
        <div className="karte-knoepfe">
          <button className="knopf" onClick={() => beantworten(false)}>
            Ablehnen
          </button>
          <button className="knopf akzent" onClick={() => beantworten(true)}>
            Zulassen
          </button>
        </div>
      </div>
    </div>
  );
  return { zustimmungErfragen, dialog };
}
