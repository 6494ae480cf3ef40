// The file chooser: a modal box over the window that lists local folders through the core. In open mode the user
// ticks files to attach; in save mode picks a folder and a name. It reads places and folders only while open.
import { useEffect, useRef, useState } from "react";
import {
  SCHLUESSEL, WAHL_STANDARD, datumWahl, gespeichert, groesseKurz, speichern, typIcon, wahlGefiltert, wahlZeigen,
  type Ort, type WahlFilter,
} from "./dateilogik";
import { useOrdnerLaden } from "./ordnerLaden";
import "./dateien.css";

export type WahlModus = "oeffnen" | "speichern";

export interface DateiwahlProps {
  offen: boolean;
  modus: WahlModus;
  /** Save mode: the name field's first value. */
  name?: string;
  schliessen(): void;
  /** Open mode: the ticked paths in ticking order. */
  gewaehlt?(pfade: string[]): void;
  /** Open mode: the system's own file dialog instead. */
  systemdialog?(): void;
  /** Save mode: the listed folder and the trimmed name. */
  speichern?(ordner: string, name: string): void;
  /** Save mode: the caller is saving; "Hier speichern" waits for it. */
  laeuft?: boolean;
}

/** One start place: a drive or a folder, highlighted when it is the current folder. */
export function OrtKnopf({ ort, an, klasse, gehen }: { ort: Ort; an: boolean; klasse: string; gehen(pfad: string): void }) {
  return (
    <button className={`${klasse}${an ? " an" : ""}`} title={ort.pfad} onClick={() => gehen(ort.pfad)}>
      <i className={`ph ${ort.laufwerk ? "ph-hard-drives" : "ph-folder"}`} aria-hidden="true" /> {ort.name}
    </button>
  );
}

/** Up one level; dimmed without a parent. */
export function Hoeher({ aufwaerts, gehen }: { aufwaerts: string | null; gehen(pfad: string): void }) {
  return (
    <button
      className="werkzeug"
      title="Eine Ebene höher"
      aria-label="Eine Ebene höher"
      style={{ opacity: aufwaerts ? 1 : 0.4 }}
      onClick={() => aufwaerts && gehen(aufwaerts)}
    >
      <i className="ph ph-arrow-up" aria-hidden="true" />
    </button>
  );
}

export function Dateiwahl(p: DateiwahlProps) {
  if (!p.offen) return null;
  return <WahlBox {...p} />;
}

function WahlBox({ modus, name, schliessen, gewaehlt, systemdialog, speichern: hierSpeichern, laeuft = false }: DateiwahlProps) {
  const [haken, setHaken] = useState<string[]>([]);
  const [filter, setFilter] = useState<WahlFilter>(WAHL_STANDARD);
  const [dateiname, setDateiname] = useState(name ?? "");
  const { orte, setOrdner, ordner, inhalt, laedt, fehler } = useOrdnerLaden({
    start: gespeichert(SCHLUESSEL.wahlOrdner),
    erster: (l) => l[0],
    gescheitert: (o, text) => `„${o}“ liess sich nicht lesen. ${text}`,
    geladen: (i) => {
      setHaken([]);
      setFilter((f) => ({ ...f, text: "" }));
      speichern(SCHLUESSEL.wahlOrdner, i.pfad);
    },
  });

  useEffect(() => setDateiname(name ?? ""), [name]);
  // Escape closes the chooser and nothing beneath it: caught before the handlers of what lies below (a compose form
  // would ask about its draft, the preview panel would close). Registered once with the latest close action: a
  // listener registered anew on every render is removed while the frame's own Escape handler re-renders the tree,
  // and misses the key.
  const schliessenRef = useRef(schliessen);
  schliessenRef.current = schliessen;
  useEffect(() => {
    const taste = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      // A question above the chooser (replacing a file) takes its own Escape.
      if (document.querySelector('[role="alertdialog"]')) return;
      e.stopPropagation();
      e.preventDefault();
      schliessenRef.current();
    };
    window.addEventListener("keydown", taste, true);
    return () => window.removeEventListener("keydown", taste, true);
  }, []);

  const gezeigt = inhalt ? wahlZeigen(inhalt.eintraege, filter) : [];
  const klick = (pfad: string, istOrdner: boolean, eintragName: string) => {
    if (istOrdner) return setOrdner(pfad);
    if (modus === "speichern") return setDateiname(eintragName);
    setHaken((h) => (h.includes(pfad) ? h.filter((x) => x !== pfad) : [...h, pfad]));
  };
  const sichern = () => {
    const n = dateiname.trim();
    if (!n || !inhalt || laeuft) return;
    hierSpeichern?.(inhalt.pfad, n);
  };
  const setze = <K extends keyof WahlFilter>(k: K, v: WahlFilter[K]) => setFilter((f) => ({ ...f, [k]: v }));
  const titel = modus === "oeffnen" ? "Datei anhängen" : "Speichern unter";

  return (
    <div className="wahl-schleier" onMouseDown={(e) => e.target === e.currentTarget && schliessen()}>
      <div className="wahl" role="dialog" aria-modal="true" aria-label={titel} aria-busy={laeuft}>
        <header className="wahl-kopf">
          <i className={`ph ${modus === "oeffnen" ? "ph-paperclip" : "ph-floppy-disk"}`} aria-hidden="true" />
          <h3>{titel}</h3>
          <span className="wahl-luecke" />
          {modus === "oeffnen" && systemdialog && (
            <button
              className="knopf klein"
              title="Der Dateidialog des Systems kennt zuletzt benutzte Dateien und die Systemsuche."
              onClick={() => {
                schliessen();
                systemdialog();
              }}
            >
              Systemdialog
            </button>
          )}
          <button className="werkzeug" title="Schliessen" aria-label="Schliessen" onClick={schliessen}>
            <i className="ph ph-x" aria-hidden="true" />
          </button>
        </header>
        <div className="wahl-mitte">
          <nav className="wahl-orte" aria-label="Orte">
            {(orte ?? []).map((o) => (
              <OrtKnopf key={o.name + o.pfad} klasse="wahl-ort" ort={o} an={inhalt?.pfad === o.pfad} gehen={setOrdner} />
            ))}
          </nav>
          <section className="wahl-inhalt">
            <div className="wahl-leiste">
              <Hoeher aufwaerts={inhalt?.aufwaerts ?? null} gehen={setOrdner} />
              <span className="wahl-pfad" title={inhalt?.pfad ?? ordner}>
                {inhalt?.pfad ?? ordner}
              </span>
              <input
                className="wahl-filter"
                placeholder="Im Ordner filtern"
                aria-label="Im Ordner filtern"
                value={filter.text}
                onChange={(e) => setze("text", e.target.value)}
              />
            </div>
            <div className="wahl-leiste wahl-auswahl">
              <label>
                Sortieren{" "}
                <select value={filter.sortierung} onChange={(e) => setze("sortierung", e.target.value as WahlFilter["sortierung"])}>
                  <option value="name">Name</option>
                  <option value="geaendert">Änderungsdatum</option>
                  <option value="groesse">Größe</option>
                  <option value="typ">Dateityp</option>
                </select>
              </label>
              <button
                className="werkzeug"
                title={filter.absteigend ? "Absteigend" : "Aufsteigend"}
                aria-label={filter.absteigend ? "Absteigend" : "Aufsteigend"}
                onClick={() => setze("absteigend", !filter.absteigend)}
              >
                {filter.absteigend ? "↓" : "↑"}
              </button>
              <label>
                Typ{" "}
                <select value={filter.typ} onChange={(e) => setze("typ", e.target.value as WahlFilter["typ"])}>
                  <option value="alle">Alle</option>
                  <option value="dateien">Dateien</option>
                  <option value="dokumente">Dokumente</option>
                  <option value="bilder">Bilder</option>
                  <option value="ordner">Ordner</option>
                </select>
              </label>
              <label>
                Geändert{" "}
                <select value={filter.alter} onChange={(e) => setze("alter", e.target.value as WahlFilter["alter"])}>
                  <option value="alle">Jederzeit</option>
                  <option value="7">Letzte 7 Tage</option>
                  <option value="30">Letzte 30 Tage</option>
                </select>
              </label>
            </div>
            {fehler && (
              <p className="wahl-fehler" role="alert">
                {fehler}
              </p>
            )}
            {inhalt?.gekuerzt && (
              <p className="wahl-hinweis">Die Liste ist gekürzt — dieser Ordner hat mehr Einträge, als hier stehen. Filtere, um das Gesuchte zu finden.</p>
            )}
            <div className="wahl-kopfzeile">
              <span>Name</span>
              <span className="wahl-datum">Änderungsdatum</span>
              <span className="wahl-groesse">Größe</span>
            </div>
            <div className="wahl-liste" role="list">
              {laedt ? (
                <p className="wahl-leer">wird gelesen …</p>
              ) : gezeigt.length === 0 ? (
                <p className="wahl-leer">{wahlGefiltert(filter) ? "Keine passenden Einträge." : "Dieser Ordner ist leer."}</p>
              ) : (
                gezeigt.map((e) => {
                  const an = haken.includes(e.pfad);
                  return (
                    <button
                      key={e.pfad}
                      role="listitem"
                      className={`wahl-zeile${an ? " an" : ""}`}
                      title={e.pfad}
                      onClick={() => klick(e.pfad, e.ordner, e.name)}
                    >
                      {modus === "oeffnen" && !e.ordner ? (
                        <input type="checkbox" tabIndex={-1} readOnly checked={an} aria-label={e.name} />
                      ) : (
                        <span className="wahl-kastenplatz" />
                      )}
                      <i className={`${typIcon(e)}${e.ordner ? " wahl-ordner" : ""}`} aria-hidden="true" />
                      <span className="wahl-name">{e.name}</span>
                      <span className="wahl-datum">{datumWahl(e.geaendert)}</span>
                      <span className="wahl-groesse">{e.ordner ? "" : groesseKurz(e.groesse)}</span>
                    </button>
                  );
                })
              )}
            </div>
          </section>
        </div>
        <footer className="wahl-fuss">
          {modus === "oeffnen" ? (
            <>
              <span className="wahl-zaehler">
                {haken.length > 0
                  ? `${haken.length} ${haken.length === 1 ? "Datei" : "Dateien"} gewählt`
                  : "Ordner öffnen mit einem Klick, Dateien ankreuzen."}
              </span>
              <button className="knopf" onClick={schliessen}>
                Abbrechen
              </button>
              <button
                className="knopf akzent"
                disabled={haken.length === 0}
                onClick={() => {
                  const pfade = haken;
                  schliessen();
                  gewaehlt?.(pfade);
                }}
              >
                Anhängen
              </button>
            </>
          ) : (
            <>
              <label className="wahl-namensfeld">
                Name{" "}
                <input
                  value={dateiname}
                  onChange={(e) => setDateiname(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") sichern();
                  }}
                />
              </label>
              <button className="knopf" onClick={schliessen}>
                Abbrechen
              </button>
              <button className="knopf akzent" disabled={!dateiname.trim() || !inhalt || laeuft} onClick={sichern}>
                {laeuft ? "Wird gespeichert …" : "Hier speichern"}
              </button>
            </>
          )}
        </footer>
      </div>
    </div>
  );
}
