// The progress bar and the status bar with its detail panel.
import { useEffect, useRef, useState } from "react";
import type { FortschrittDto, StatusDto } from "../api";
import {
  ablageArt, ablageText, balkenProzent, fassungText, fassungZeile, hinweisTeile, hinweisZahlText, mitteText, restAnzeige, vektorText,
  zahl,
} from "./statustexte";
import { modulVon, type Behalten } from "./behalten";

interface Props {
  status: StatusDto | null;
  fortschritt: FortschrittDto | null;
  hinweise: { titel: string; text: string }[];
  fassung: string;
  live: boolean;
  wiederhergestellt: number;
  /** Tries anew what the outbox gave up on (the notice "Postausgang"). */
  ausgangErneut?: () => void;
  /** What editors could not save and the core keeps, each with "Öffnen" and "Verwerfen". */
  behalten?: Behalten[];
  behaltenOeffnen?: (b: Behalten) => void;
  behaltenVerwerfen?: (b: Behalten) => void;
  /** The panel opens: what it lists is asked for anew. */
  geoeffnet?: () => void;
}

const hinweisIcon = (titel: string) => (titel === "Hinweis" ? "ph ph-info" : "ph ph-warning");

/** A hint's first line in the user's words; what follows it (the program's own text) behind "Details". */
function HinweisText({ text }: { text: string }) {
  const [details, setDetails] = useState(false);
  const { worte, technisch } = hinweisTeile(text);
  return (
    <span>
      {worte}
      {technisch !== "" && (
        <>
          {" "}
          <button
            type="button"
            className="status-details-knopf"
            aria-expanded={details}
            onClick={() => setDetails((d) => !d)}
          >
            Details
          </button>
          {details && <pre className="status-details">{technisch}</pre>}
        </>
      )}
    </span>
  );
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

  const ablage = ablageArt(p.status);
  const rest = restAnzeige(p.fortschritt);
  const behalten = p.behalten ?? [];
  const zahlText = hinweisZahlText(p.hinweise.length + behalten.length);
  const vektorWarn = !!p.status && p.status.embedBacklog > 0;
  // Why the store lives in memory, beside the storage row once no hint tells it any more.
  const ablageGrund = p.status?.storageGrund ?? null;
  const grundZeigen = !p.hinweise.some((h) => h.text === ablageGrund);
  return (
    <div ref={bereich} className="statusbereich">
      <div className="balken" data-testid="balken" style={{ height: p.fortschritt ? 2 : 0 }}>
        <div style={{ width: `${balkenProzent(p.fortschritt)}%` }} />
      </div>
      <footer
        className="status"
        data-testid="statusleiste"
        onClick={() => {
          if (!panel) p.geoeffnet?.();
          setPanel((x) => !x);
        }}
      >
        <span className={`status-ablage farbe-${ablage.farbe}`} data-testid="status-ablage">
          <i className={ablage.icon} aria-hidden="true" /> {ablageText(p.status)}
        </span>
        <span className="status-zahl" data-testid="status-mitte">
          {mitteText(p.status, p.fortschritt)}
        </span>
        {rest !== "" && (
          <span className="farbe-akzent" data-testid="status-rest">
            {rest}
          </span>
        )}
        <span className="fuell" />
        {zahlText !== "" && (
          <span className="farbe-warn" data-testid="status-hinweise">
            <i className="ph ph-warning" aria-hidden="true" /> {zahlText}
          </span>
        )}
        <span className={p.live ? "farbe-gut" : "farbe-leise"} data-testid="status-rechts">
          {fassungText(p.fassung, p.live)}
        </span>
        <i className={panel ? "ph ph-caret-down" : "ph ph-caret-up"} aria-hidden="true" />
      </footer>
      {panel && (
        <div className="status-panel" data-testid="status-panel">
          {p.hinweise.length + behalten.length === 0 ? (
            <p className="farbe-gut status-keine">
              <i className="ph ph-check" aria-hidden="true" /> Keine Hinweise.
            </p>
          ) : (
            <>
              <div className="status-kopf">{zahlText}</div>
              <ul className="hinweise">
                {p.hinweise.map((h) => (
                  <li key={h.titel}>
                    <i className={hinweisIcon(h.titel)} aria-hidden="true" />
                    <b className="farbe-warn">{h.titel}</b>
                    <HinweisText text={h.text} />
                    {h.titel === "Postausgang" && p.ausgangErneut && (
                      <button type="button" className="status-details-knopf" onClick={p.ausgangErneut}>
                        Erneut versuchen
                      </button>
                    )}
                  </li>
                ))}
                {behalten.map((b) => (
                  <li key={`${b.konto}\n${b.marke}`} data-behalten={b.marke}>
                    <i className="ph ph-floppy-disk" aria-hidden="true" />
                    <b className="farbe-warn">Nicht gespeichert</b>
                    <span>
                      {b.was} · {b.konto}
                    </span>
                    <span>{b.grund}</span>
                    <div className="status-knoepfe">
                      {p.behaltenOeffnen && modulVon(b.art) && (
                        <button
                          type="button"
                          className="status-details-knopf"
                          onClick={() => {
                            setPanel(false);
                            p.behaltenOeffnen!(b);
                          }}
                        >
                          Öffnen
                        </button>
                      )}
                      {p.behaltenVerwerfen && (
                        <button
                          type="button"
                          className="status-details-knopf"
                          title={
                            b.art === "loeschung"
                              ? "Gelöscht wird dann nicht: Der Eintrag kommt beim nächsten Abgleich wieder, wie er im Postfach steht."
                              : "Entfernt, was auf diesem Rechner gewartet hat. Was schon im Postfach steht, bleibt unverändert."
                          }
                          onClick={() => p.behaltenVerwerfen!(b)}
                        >
                          Verwerfen
                        </button>
                      )}
                    </div>
                  </li>
                ))}
              </ul>
            </>
          )}
          <dl>
            <dt>Ablage</dt>
            <dd className={`farbe-${ablage.farbe}`}>{ablageText(p.status)}</dd>
            {ablageGrund !== null && grundZeigen && (
              <dd className="status-ablage-grund" data-testid="ablage-grund">
                <HinweisText text={ablageGrund} />
              </dd>
            )}
            <dt>Bestand</dt>
            <dd>{p.status ? `${zahl(p.status.messageCount)} Nachrichten` : "lädt …"}</dd>
            {p.status && p.status.volltextOffen > 0 && (
              <>
                <dt>Volltext</dt>
                <dd className="farbe-warn">{zahl(p.status.volltextOffen)} noch nicht erfasst</dd>
              </>
            )}
            <dt>Vektorsuche</dt>
            <dd className={vektorWarn ? "farbe-warn" : "farbe-ki"}>{vektorText(p.status, p.wiederhergestellt)}</dd>
            <dt>Fassung</dt>
            <dd>{fassungZeile(p.fassung, p.live)}</dd>
          </dl>
        </div>
      )}
    </div>
  );
}
