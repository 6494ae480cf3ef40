// The agent's launcher in the rail and its figure: badge with new notices, work indicator and the speech bubble
// with the newest notice. A click opens the chat panel through the `pavon-chat-oeffnen` event.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { starterName, starterSetzen, useStarter, type Stimmung } from "./starterStand";
import "./chat.css";

export const BLASE_MS = 9_000;

/** Cell shapes per mood: [x, y, width, height, corner radius] of the four cells in a 24 × 24 box. */
const ZELLEN: Record<Stimmung, [number, number, number, number, number][]> = {
  ruhe: [[2, 2, 9, 9, 3], [13, 2, 9, 9, 3], [2, 13, 9, 9, 3], [13, 13, 9, 9, 3]],
  spricht: [[2, 3, 9, 8, 4], [13, 3, 9, 8, 4], [4, 14, 16, 5, 2.5], [10, 14, 4, 5, 2]],
  freut: [[2, 4, 9, 6, 3], [13, 4, 9, 6, 3], [3, 14, 8, 6, 3], [13, 14, 8, 6, 3]],
  denkt: [[3, 3, 7, 7, 3.5], [14, 2, 8, 8, 4], [2, 14, 9, 8, 2], [14, 14, 7, 7, 3.5]],
  sucht: [[2, 2, 11, 11, 5.5], [15, 4, 6, 6, 3], [4, 15, 6, 6, 3], [14, 14, 8, 8, 2]],
};

const BLICK = 1.6;

/** The agent's mark: four rounded cells easing towards the shapes of the mood; it may look at the pointer. */
export function Figur({ stimmung, folgen = true, groesse = 28 }: { stimmung: Stimmung; folgen?: boolean; groesse?: number }) {
  const ref = useRef<SVGSVGElement>(null);
  const [blick, setBlick] = useState({ x: 0, y: 0 });
  useEffect(() => {
    if (!folgen) return;
    let rahmen = 0;
    const bewegt = (e: MouseEvent) => {
      if (rahmen) return;
      rahmen = requestAnimationFrame(() => {
        rahmen = 0;
        const box = ref.current?.getBoundingClientRect();
        if (!box) return;
        const dx = e.clientX - (box.left + box.width / 2);
        const dy = e.clientY - (box.top + box.height / 2);
        const weite = Math.hypot(dx, dy) || 1;
        setBlick({ x: (dx / weite) * BLICK, y: (dy / weite) * BLICK });
      });
    };
    window.addEventListener("mousemove", bewegt);
    return () => {
      window.removeEventListener("mousemove", bewegt);
      cancelAnimationFrame(rahmen);
    };
  }, [folgen]);
  return (
    <svg ref={ref} className={`pavon-figur ${stimmung}`} viewBox="0 0 24 24" width={groesse} height={groesse} aria-hidden="true">
      <g style={{ transform: `translate(${blick.x}px, ${blick.y}px)` } as CSSProperties}>
        {ZELLEN[stimmung].map(([x, y, b, h, r], i) => (
          <rect key={i} x={x} y={y} width={b} height={h} rx={r} style={{ x, y, width: b, height: h, rx: r } as CSSProperties} />
        ))}
      </g>
    </svg>
  );
}

export function Starter() {
  const s = useStarter();
  const knopf = useRef<HTMLButtonElement>(null);
  const [versteckt, setVersteckt] = useState<number | null>(null);
  const [lage, setLage] = useState<{ left: number; top: number } | null>(null);
  const meldung = s.meldung && s.meldung.id !== versteckt ? s.meldung : null;

  useEffect(() => {
    if (!meldung) return;
    const box = knopf.current?.getBoundingClientRect();
    if (box) setLage({ left: box.right + 10, top: Math.max(8, box.top + box.height / 2 - 24) });
    const id = meldung.id;
    const uhr = setTimeout(() => setVersteckt(id), BLASE_MS);
    return () => clearTimeout(uhr);
  }, [meldung?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  const arbeitet = s.stimmung === "denkt" || s.stimmung === "sucht";
  const oeffnen = () => window.dispatchEvent(new CustomEvent("pavon-chat-oeffnen"));
  const tip = s.stimmung === "sucht" ? "Pavon sucht gerade …" : s.stimmung === "denkt" ? "Pavon arbeitet gerade …" : "Pavon fragen";

  return (
    <>
      <button
        ref={knopf}
        type="button"
        className={`leiste-knopf pavon-starter ${s.stimmung}`}
        aria-label={starterName(s)}
        data-tip={meldung ? undefined : tip}
        data-tip-seite="rechts"
        onClick={oeffnen}
      >
        <Figur stimmung={s.stimmung} />
        {s.hinweise > 0 && (
          <b className="pavon-abzeichen" aria-hidden="true">
            {s.hinweise}
          </b>
        )}
        {arbeitet && s.auftraege > 0 && (
          <small className="pavon-auftraege" aria-hidden="true">
            {s.auftraege} {s.auftraege === 1 ? "Auftrag" : "Aufträge"}
          </small>
        )}
      </button>
      {meldung && (
        <div className="pavon-blase" style={lage ?? undefined} role="status">
          <button
            type="button"
            className="pavon-blase-text"
            onClick={() => {
              starterSetzen({ meldung: null });
              oeffnen();
            }}
          >
            {meldung.text}
          </button>
          <button type="button" className="pavon-blase-zu" aria-label="Meldung ausblenden" onClick={() => setVersteckt(meldung.id)}>
            ×
          </button>
        </div>
      )}
    </>
  );
}
