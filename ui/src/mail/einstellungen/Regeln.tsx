// Settings section "Regeln": the inbox rules at the server, to look at and to delete.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, type FolderDto } from "../../api";
import { fehlerText } from "../stand";

export interface Regel {
  id: string;
  name: string;
  aktiv: boolean;
  von: string[];
  ziel: string | null;
}

/** The line under a rule's name. */
export function regelZeile(r: Regel, ordner: readonly FolderDto[]): string {
  let t = r.von.length > 0 ? `Von ${r.von.join(", ")}` : "Bedingung aus Outlook";
  if (r.ziel) t += ` → ${ordner.find((o) => o.id === r.ziel)?.name ?? "(Ordner)"}`;
  if (!r.aktiv) t += " · ausgeschaltet";
  return t;
}

export function Regeln() {
  const [regeln, setRegeln] = useState<Regel[] | null>(null);
  const [ordner, setOrdner] = useState<FolderDto[]>([]);
  const [fehler, setFehler] = useState<string | null>(null);
  const [loeschen, setLoeschen] = useState<Regel | null>(null);

  const laden = useCallback(() => {
    api.regeln({ konto: null }).then(
      (l) => {
        setRegeln(Array.isArray(l) ? (l as Regel[]) : []);
        setFehler(null);
      },
      (e) => {
        setRegeln([]);
        setFehler(fehlerText(e));
      },
    );
    api.folders({ konto: null }).then(setOrdner, () => setOrdner([]));
  }, []);
  useEffect(laden, [laden]);

  const bestaetigt = async (r: Regel) => {
    setLoeschen(null);
    setFehler(null);
    try {
      await api.regelLoeschen({ konto: null, id: r.id });
      laden();
    } catch (e) {
      setFehler(fehlerText(e));
    }
  };

  return (
    <section className="einstellung" data-abschnitt="regeln">
      <h2>Regeln</h2>
      {fehler && <p className="fehler-box">{fehler}</p>}
      {regeln === null ? (
        <p className="klein">Regeln werden geladen …</p>
      ) : regeln.length === 0 ? (
        !fehler && <p className="klein">Keine Regeln. Anlegen geht per Rechtsklick auf eine Nachricht → Regeln — „von diesem Absender immer in diesen Ordner“.</p>
      ) : (
        <>
          <h3 className="abschnitt-titel">Posteingangsregeln</h3>
          <ul className="einstellung-liste">
            {regeln.map((r) => (
              <li key={r.id} data-regel={r.name}>
                <i className={`ph ph-funnel ${r.aktiv ? "akzentfarbe" : "gedaempft"}`} />
                <span className="name">
                  {r.name}
                  <small>{regelZeile(r, ordner)}</small>
                </span>
                <button className="werkzeug" title="Entfernt die Regel beim Server — auch für Outlook." aria-label={`Regel ${r.name} löschen`} onClick={() => setLoeschen(r)}>
                  <i className="ph ph-trash" />
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
      <p className="klein">
        Regeln liegen beim Server: Sie greifen auch, wenn Vexo Pavon aus ist, und Outlook zeigt dieselben. Verwickeltere Regeln aus Outlook erscheinen hier mit Namen — ändern lassen sie sich dort.
      </p>
      {loeschen && <LoeschFrage regel={loeschen} abbrechen={() => setLoeschen(null)} loeschen={() => void bestaetigt(loeschen)} />}
    </section>
  );
}

function LoeschFrage({ regel, abbrechen, loeschen }: { regel: Regel; abbrechen(): void; loeschen(): void }) {
  const karte = useRef<HTMLDivElement>(null);
  const abbrechenKnopf = useRef<HTMLButtonElement>(null);
  useEffect(() => abbrechenKnopf.current?.focus(), []);
  return (
    <div className="schleier" onMouseDown={(e) => e.target === e.currentTarget && abbrechen()}>
      <div
        ref={karte}
        className="karte"
        role="alertdialog"
        aria-label={`Regel „${regel.name}“ löschen?`}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            abbrechen();
          } else if (e.key === "Tab") {
            e.preventDefault();
            const k = Array.from(karte.current?.querySelectorAll("button") ?? []);
            const i = k.indexOf(document.activeElement as HTMLButtonElement);
            k[(i + 1) % k.length]?.focus();
          }
        }}
      >
        <h3>Regel „{regel.name}“ löschen?</h3>
        <p>Die Regel wird beim Server gelöscht — und gilt damit auch in Outlook und auf jedem anderen Gerät nicht mehr.</p>
        <p className="klein">Vexo Pavon kann sie nicht wiederherstellen; sie müsste von Hand neu angelegt werden.</p>
        <div className="karte-knoepfe">
          <button ref={abbrechenKnopf} className="knopf" onClick={abbrechen}>
            Abbrechen
          </button>
          <button className="knopf warnung" onClick={loeschen}>
            Löschen
          </button>
        </div>
      </div>
    </div>
  );
}
