// The consent question of the plug-in tool bridge. Questions wait in a queue and are shown one at a time; the
// buttons answer the question they were drawn for (by its mark), never a later one, and stay inactive for a
// moment after a question appears, so that a double click on the one before cannot approve it unseen.
import { useCallback, useEffect, useRef, useState } from "react";

export interface Frage {
  /** The core's mark of the question; one is made up when the caller has none. */
  marke?: string;
  plugin: string;
  werkzeug: string;
  text: string;
}

interface Offen extends Frage {
  marke: string;
  fertig: (ja: boolean) => void;
}

/** How long the buttons of a newly shown question stay inactive. */
export const SCHARF_NACH_MS = 400;

let zaehler = 0;

export function useZustimmung() {
  const [schlange, setSchlange] = useState<Offen[]>([]);
  const [scharf, setScharf] = useState<string | null>(null);
  const beantwortet = useRef(new Set<string>());

  const zustimmungErfragen = useCallback(
    (f: Frage) =>
      new Promise<boolean>((fertig) => {
        const marke = f.marke && f.marke !== "" ? f.marke : `ohne-marke-${++zaehler}`;
        setSchlange((s) => (s.some((o) => o.marke === marke) ? s : [...s, { ...f, marke, fertig }]));
      }),
    [],
  );

  const gezeigt = schlange[0] ?? null;
  useEffect(() => {
    if (!gezeigt) return;
    const uhr = setTimeout(() => setScharf(gezeigt.marke), SCHARF_NACH_MS);
    return () => clearTimeout(uhr);
  }, [gezeigt?.marke]);

  const beantworten = (marke: string, ja: boolean) => {
    if (beantwortet.current.has(marke)) return;
    const eintrag = schlange.find((o) => o.marke === marke);
    if (!eintrag) return;
    beantwortet.current.add(marke);
    eintrag.fertig(ja);
    setSchlange((s) => s.filter((o) => o.marke !== marke));
  };

  const dialog = gezeigt && (
    <div className="schleier" key={gezeigt.marke} onMouseDown={(e) => e.target === e.currentTarget && scharf === gezeigt.marke && beantworten(gezeigt.marke, false)}>
      <div className="karte zustimmung" role="dialog" aria-label="Das braucht deine Zustimmung" data-marke={gezeigt.marke}>
        <i className="ph-fill ph-hand-palm zustimmung-icon" aria-hidden="true" />
        <h3>Das braucht deine Zustimmung</h3>
        <small>
          {gezeigt.plugin} · {gezeigt.werkzeug}
        </small>
        <p>{gezeigt.text}</p>
        {schlange.length > 1 && <small className="zustimmung-weitere">Danach {schlange.length === 2 ? "wartet eine weitere Frage" : `warten ${schlange.length - 1} weitere Fragen`}.</small>}
        <div className="karte-knoepfe">
          <button className="knopf" disabled={scharf !== gezeigt.marke} onClick={() => beantworten(gezeigt.marke, false)}>
            Ablehnen
          </button>
          <button className="knopf akzent" disabled={scharf !== gezeigt.marke} onClick={() => beantworten(gezeigt.marke, true)}>
            Zulassen
          </button>
        </div>
      </div>
    </div>
  );
  return { zustimmungErfragen, dialog };
}
