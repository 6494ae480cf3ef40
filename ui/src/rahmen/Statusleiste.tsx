// The progress bar and the status bar with its panel.
import { useEffect, useRef, useState } from "react";
import type { FortschrittDto, StatusDto } from "../api";
import {
  ablageText, balkenProzent, fassungText, hinweisZahlText, mitteText, vektorText, zahl,
} from "./statustexte";

interface Props {
  status: StatusDto | null;
  fortschritt: FortschrittDto | null;
  hinweise: { titel: string; text: string }[];
  fassung: string;
  live: boolean;
  wiederhergestellt: number;
}

export function Statusleiste(p: Props) {
  const [panel, setPanel] = useState(false);
  const bereich = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!panel) return;
    const aussen = (e: MouseEvent) => {
      if (bereich.current && !bereich.current.contains(e.target as Node)) setPanel(false);
    };
    document.addEventListener("mousedown", aussen);
    return () => document.removeEventListener("mousedown", aussen);
  }, [panel]);

  const rechts = [hinweisZahlText(p.hinweise.length), fassungText(p.fassung, p.live)].filter((t) => t !== "");
  return (
    <div ref={bereich} className="statusbereich">
      <div className="balken" data-testid="balken" style={{ height: p.fortschritt ? 2 : 0 }}>
        <div style={{ width: `${balkenProzent(p.fortschritt)}%` }} />
      </div>
      <footer className="status" data-testid="statusleiste" onClick={() => setPanel((x) => !x)}>
        <span className="status-ablage" data-testid="status-ablage">
          <i className="ph ph-database" aria-hidden="true" /> {ablageText(p.status)}
        </span>
        <span className="status-mitte" data-testid="status-mitte">
          {mitteText(p.status, p.fortschritt)}
        </span>
        <span className="status-rechts" data-testid="status-rechts">
          {rechts.join(" · ")}
        </span>
      </footer>
      {panel && (
        <div className="status-panel" data-testid="status-panel">
          <ul className="hinweise">
            {p.hinweise.length === 0 ? (
              <li className="leer">Keine Hinweise.</li>
            ) : (
              p.hinweise.map((h) => (
                <li key={h.titel}>
                  <i className="ph ph-warning" aria-hidden="true" />
                  <b>{h.titel}</b>
                  <span>{h.text}</span>
                </li>
              ))
            )}
          </ul>
          <dl>
            <dt>Ablage</dt>
            <dd>{ablageText(p.status)}</dd>
            <dt>Bestand</dt>
            <dd>{p.status ? `${zahl(p.status.messageCount)} Nachrichten` : "…"}</dd>
            {p.status && p.status.volltextOffen > 0 && (
              <>
                <dt>Volltext</dt>
                <dd>{zahl(p.status.volltextOffen)} noch nicht erfasst</dd>
              </>
            )}
            <dt>Vektorsuche</dt>
            <dd>{vektorText(p.status, p.wiederhergestellt)}</dd>
            <dt>Fassung</dt>
            <dd>{fassungText(p.fassung, p.live) || "—"}</dd>
          </dl>
        </div>
      )}
    </div>
  );
}
