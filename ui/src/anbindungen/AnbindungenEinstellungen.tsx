// The settings section "Anbindungen": company systems (knowledge search, CRM, others) over a JSON API or MCP —
// prepare, edit, save with the key in the keychain, remove, take over an MCP server's tools and probe a reading tool.
// Talks to the core only through the five integration commands; nothing is kept in local storage.
import { useEffect, useId, useState, type ReactNode } from "react";
import { api } from "../api";
import "./anbindungen.css";

type Art = "rag" | "crm" | "sonstige";
type Protokoll = "rest" | "mcp";

export interface Werkzeug {
  kennung: string;
  beschreibung: string;
  aktiv: boolean;
  wirkung: "lesen" | "schreiben";
  schema: unknown;
  methode: string;
  pfad: string;
  parameter: Record<string, string>;
  rumpf: unknown;
  ergebnisPfad: string;
  quellen: unknown;
  remoteName: string;
  remoteStand: string;
}

export interface Verbindung {
  kennung: string;
  name: string;
  art: Art;
  protokoll: Protokoll;
  basisUrl: string;
  aktiv: boolean;
  httpErlaubt: boolean;
  schluesselHeader: string;
  bearer: boolean;
  werkzeuge: Werkzeug[];
  revision: number;
}

interface Gespeichert {
  verbindung: Verbindung;
  hatSchluessel: boolean;
  /** Why the stored connection no longer passes the rules and is offered to nobody; null when it does. */
  fehler?: string | null;
  /** Why single tools of it are offered to nobody (their schema is refused), by the tool's `kennung`. */
  werkzeugFehler?: Record<string, string>;
}

const STANDARD_PROBE = JSON.stringify({ frage: "Meine erste Suchfrage" });

export function neueVerbindung(art: Art): Verbindung {
  return {
    kennung: "",
    name: "",
    art,
    protokoll: "rest",
    basisUrl: "",
    aktiv: false,
    httpErlaubt: false,
    schluesselHeader: "",
    bearer: false,
    werkzeuge: [],
    revision: 0,
  };
}

export function neuesWerkzeug(): Werkzeug {
  return {
    kennung: "suchen",
    beschreibung: "Sucht Daten im eingerichteten System.",
    aktiv: false,
    wirkung: "lesen",
    schema: { type: "object", properties: { frage: { type: "string" } }, required: ["frage"], additionalProperties: false },
    methode: "POST",
    pfad: "",
    parameter: {},
    rumpf: { query: "{{frage}}" },
    ergebnisPfad: "",
    quellen: null,
    remoteName: "",
    remoteStand: "",
  };
}

/** Where a message stands: next to the part of the screen whose action caused it. */
type Ort = "oben" | "werkzeuge" | "definition" | "editor" | "probe";

/** A message of the screen: a German sentence, and for the curious the technical detail behind a toggle. */
export interface Meldung {
  text: string;
  detail: string;
  ort: Ort;
}

/** A JSON text the user typed that does not parse: German sentence, the parser's words as detail. */
export class JsonFehler extends Error {
  constructor(
    text: string,
    readonly detail: string,
  ) {
    super(text);
  }
}

function jsonLesen(text: string, was: string): unknown {
  try {
    return JSON.parse(text);
  } catch (e) {
    throw new JsonFehler(`${was} ist kein gültiges JSON. Bitte Klammern, Anführungszeichen und Kommas prüfen.`, e instanceof Error ? e.message : String(e));
  }
}

/** Errors of the core are German texts; the screen's own carry theirs as message (never "Error: …"). */
export function meldungAus(e: unknown, ort: Ort): Meldung {
  if (typeof e === "string") return { text: e, detail: "", ort };
  if (e instanceof JsonFehler) return { text: e.message, detail: e.detail, ort };
  if (e instanceof Error) return { text: e.message, detail: "", ort };
  return { text: String(e), detail: "", ort };
}

/** The tool definition the editor takes over, or the reason it cannot. */
export function definitionLesen(text: string): Werkzeug {
  const wert: unknown = jsonLesen(text, "Die Werkzeugdefinition");
  const o = wert as Record<string, unknown> | null;
  const gut =
    typeof o === "object" &&
    o !== null &&
    !Array.isArray(o) &&
    typeof o.kennung === "string" &&
    o.kennung !== "" &&
    !!o.schema &&
    (o.wirkung === "lesen" || o.wirkung === "schreiben");
  if (!gut) throw new Error("Bitte eine vollständige Werkzeugdefinition mit Kennung, Schema und Wirkung angeben.");
  return o as unknown as Werkzeug;
}

/** A labelled control: the label names the control through its id (a wrapped select would carry its option). */
function Feld({ titel, children }: { titel: string; children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div className="anbindungen-feld">
      <label htmlFor={id}>{titel}</label>
      {children(id)}
    </div>
  );
}

type Anmeldung = "keine" | "bearer" | "header";
const anmeldungVon = (v: Verbindung): Anmeldung => (v.schluesselHeader === "" ? "keine" : v.bearer ? "bearer" : "header");

export default function AnbindungenEinstellungen() {
  const live = api.live;
  const [liste, setListe] = useState<Gespeichert[]>([]);
  const [gewaehlt, setGewaehlt] = useState<string | null>(null);
  const [kopie, setKopie] = useState<Verbindung | null>(null);
  const [schluessel, setSchluessel] = useState("");
  const [schluesselWeg, setSchluesselWeg] = useState(false);
  const [offen, setOffen] = useState<number | null>(null);
  const [definition, setDefinition] = useState("");
  const [probeWerkzeug, setProbeWerkzeug] = useState("");
  const [probeArgumente, setProbeArgumente] = useState(STANDARD_PROBE);
  const [probeAntwort, setProbeAntwort] = useState("");
  const [status, setStatus] = useState("");
  const [fehler, setFehler] = useState<Meldung | null>(null);
  const fehlerBei = (ort: Ort) =>
    fehler?.ort === ort && (
      <div role="alert" className="anbindungen-fehler">
        {fehler.text}
        {fehler.detail && (
          <details>
            <summary>Details</summary>
            <code>{fehler.detail}</code>
          </details>
        )}
      </div>
    );
  const [beschaeftigt, setBeschaeftigt] = useState(false);

  const laden = async (): Promise<Gespeichert[]> => {
    const a = (await api.anbindungenStand()) as { verbindungen: Gespeichert[] };
    setListe(a.verbindungen);
    return a.verbindungen;
  };

  useEffect(() => {
    if (live) laden().catch((e: unknown) => setFehler(meldungAus(e, "oben")));
  }, [live]);

  const beginnen = (v: Verbindung, kennung: string | null) => {
    setKopie(structuredClone(v));
    setGewaehlt(kennung);
    setSchluessel("");
    setSchluesselWeg(false);
    setOffen(null);
    setProbeAntwort("");
    setProbeWerkzeug("");
    setStatus("");
    setFehler(null);
  };

  const aendern = (f: (v: Verbindung) => Verbindung) => {
    setKopie((v) => (v ? f(v) : v));
    setStatus("");
  };

  const aktion = async (ort: Ort, arbeit: () => Promise<void>) => {
    setBeschaeftigt(true);
    setFehler(null);
    setStatus("");
    try {
      await arbeit();
    } catch (e) {
      setFehler(meldungAus(e, ort));
    }
    setBeschaeftigt(false);
  };

  const gespeichert = liste.find((g) => g.verbindung.kennung === gewaehlt) ?? null;

  const speichern = () => {
    if (!kopie) return;
    if (offen !== null) {
      setFehler({ text: "Bitte zuerst die bearbeitete Werkzeugdefinition übernehmen oder schließen.", detail: "", ort: "editor" });
      return;
    }
    void aktion("editor", async () => {
      await api.anbindungSpeichern({ verbindung: { ...kopie }, schluessel: schluessel === "" ? null : schluessel, schluesselLoeschen: schluesselWeg });
      const neu = await laden();
      const wieder = neu.find((g) => g.verbindung.kennung === kopie.kennung);
      if (wieder) beginnen(wieder.verbindung, wieder.verbindung.kennung);
      setStatus(
        kopie.aktiv
          ? "Gespeichert. Die eingeschalteten Werkzeuge stehen Pavon zur Verfügung."
          : "Als inaktive Verbindung gespeichert. Du kannst das System später anschließen.",
      );
    });
  };

  const entfernen = () => {
    if (!gewaehlt) return;
    const kennung = gewaehlt;
    void aktion("editor", async () => {
      await api.anbindungEntfernen({ kennung });
      setKopie(null);
      setGewaehlt(null);
      await laden();
      setStatus("Verbindung und Zugangsschlüssel entfernt.");
    });
  };

  const entdecken = () => {
    if (!gewaehlt) return;
    const kennung = gewaehlt;
    void aktion("werkzeuge", async () => {
      const a = (await api.anbindungEntdecken({ kennung })) as { werkzeuge: Werkzeug[]; abgelehnt?: { name: string; grund: string }[] };
      setKopie((v) => (v ? { ...v, werkzeuge: a.werkzeuge } : v));
      setOffen(null);
      const abgelehnt = (a.abgelehnt ?? []).map((x) => ` Nicht übernommen: ${x.name.trim() ? `„${x.name}“` : "ein Werkzeug ohne Namen"} — ${x.grund}`).join("");
      setStatus(
        "Werkzeugvorschläge geladen. Bitte Beschreibung, Datenrechte und Wirkung prüfen, gewünschte Werkzeuge einschalten und speichern. Bisherige Definitionen werden erst beim Speichern ersetzt." +
          abgelehnt,
      );
    });
  };

  const probe = () => {
    if (!gewaehlt) return;
    const kennung = gewaehlt;
    setProbeAntwort("");
    void aktion("probe", async () => {
      const argumente: unknown = jsonLesen(probeArgumente, "Die Testargumente");
      const a = await api.anbindungPruefen({ kennung, werkzeug: probeWerkzeug, argumente });
      setProbeAntwort(JSON.stringify(a, null, 2));
      setStatus("Die gespeicherte Leseabfrage wurde beantwortet. Bitte Datenzuordnung und Quellen prüfen.");
    });
  };

  const definitionOeffnen = (i: number, w: Werkzeug) => {
    setOffen(i);
    setDefinition(JSON.stringify(w, null, 2));
    setFehler(null);
  };

  const definitionUebernehmen = () => {
    if (offen === null) return;
    try {
      const w = definitionLesen(definition);
      const i = offen;
      aendern((v) => ({ ...v, werkzeuge: v.werkzeuge.map((x, j) => (j === i ? w : x)) }));
      setOffen(null);
      setFehler(null);
    } catch (e) {
      setFehler(meldungAus(e, "definition"));
    }
  };

  const anmeldung = kopie ? anmeldungVon(kopie) : "keine";
  const leseWerkzeuge = (gespeichert?.verbindung.werkzeuge ?? []).filter((w) => w.wirkung === "lesen");

  return (
    <section className="anbindungen">
      <h2>Eigene Zozudir anbinden</h2>
      <p>
        Verbinde dein RAG, CRM oder weitere Unternehmenssysteme über eine eigene API oder MCP. Du kannst Verbindungen vorbereiten und das System
        später installieren. Die KI bleibt separat unter Assistent eingerichtet.
      </p>
      {!live && <p role="status">Die Einrichtung ist in der Pavon-Desktop-App verfügbar.</p>}
      <div className="anbindungen-knoepfe">
        <button className="knopf" disabled={beschaeftigt || !live} onClick={() => beginnen(neueVerbindung("rag"), null)}>
          RAG vorbereiten
        </button>
        <button className="knopf" disabled={beschaeftigt || !live} onClick={() => beginnen(neueVerbindung("crm"), null)}>
          CRM vorbereiten
        </button>
        <button className="knopf" disabled={beschaeftigt || !live} onClick={() => beginnen(neueVerbindung("sonstige"), null)}>
          Weitere Verbindung
        </button>
      </div>
      {liste.length === 0 ? (
        <p className="anbindungen-leise">Noch keine Unternehmenssysteme eingerichtet. Pavons Bürofunktionen stehen unabhängig davon bereit.</p>
      ) : (
        <div className="anbindungen-liste">
          {liste.map((g) => (
            <button
              key={g.verbindung.kennung}
              className="knopf"
              aria-pressed={g.verbindung.kennung === gewaehlt}
              disabled={beschaeftigt}
              onClick={() => beginnen(g.verbindung, g.verbindung.kennung)}
            >
              {g.verbindung.name} · {g.fehler ? "Gestört" : g.verbindung.aktiv ? "Aktiv" : "Vorbereitet"}
            </button>
          ))}
        </div>
      )}
      {fehlerBei("oben")}
      {status && <p role="status">{status}</p>}
      {kopie && gespeichert?.fehler && (
        <p role="alert" className="anbindungen-fehler">
          Diese gespeicherte Verbindung ist gestört und steht Pavon nicht zur Verfügung: {gespeichert.fehler} Bitte die
          Werkzeugdefinition korrigieren und speichern oder die Verbindung entfernen.
        </p>
      )}
      {kopie &&
        !gespeichert?.fehler &&
        Object.entries(gespeichert?.werkzeugFehler ?? {}).map(([kennung, grund]) => (
          <p key={kennung} role="alert" className="anbindungen-fehler">
            Das gespeicherte Werkzeug {kennung} steht Pavon nicht zur Verfügung: {grund} Bitte seine Definition korrigieren
            und speichern oder das Werkzeug entfernen; die übrigen Werkzeuge dieser Verbindung bleiben nutzbar.
          </p>
        ))}
      {kopie && (
        <fieldset className="anbindungen-editor" disabled={beschaeftigt}>
          <Feld titel="Name">
            {(id) => (
              <input id={id} value={kopie.name} maxLength={120} onChange={(e) => aendern((v) => ({ ...v, name: e.target.value }))} />
            )}
          </Feld>
          <Feld titel="Kennung">
            {(id) => (
              <input
                id={id}
                value={kopie.kennung}
                placeholder="z. B. firmenwissen"
                pattern="[a-z0-9_]+"
                maxLength={64}
                readOnly={gewaehlt !== null}
                onChange={(e) => aendern((v) => ({ ...v, kennung: e.target.value }))}
              />
            )}
          </Feld>
          <Feld titel="Aufgabe">
            {(id) => (
              <select id={id} value={kopie.art} onChange={(e) => aendern((v) => ({ ...v, art: e.target.value as Art }))}>
                <option value="rag">Unternehmenswissen / RAG</option>
                <option value="crm">CRM</option>
                <option value="sonstige">Weiteres System</option>
              </select>
            )}
          </Feld>
          <Feld titel="Verbindung">
            {(id) => (
              <select
                id={id}
                value={kopie.protokoll}
                onChange={(e) => aendern((v) => ({ ...v, protokoll: e.target.value as Protokoll, werkzeuge: [], aktiv: false }))}
              >
                <option value="rest">JSON-API über HTTP(S)</option>
                <option value="mcp">MCP über Streamable HTTP</option>
              </select>
            )}
          </Feld>
          <Feld titel={kopie.protokoll === "mcp" ? "MCP-Adresse" : "Basisadresse der API"}>
            {(id) => (
              <input
                id={id}
                type="url"
                value={kopie.basisUrl}
                placeholder="Kann bis zur Installation leer bleiben"
                onChange={(e) => aendern((v) => ({ ...v, basisUrl: e.target.value }))}
              />
            )}
          </Feld>
          <label className="anbindungen-haken">
            <input type="checkbox" checked={kopie.httpErlaubt} onChange={(e) => aendern((v) => ({ ...v, httpErlaubt: e.target.checked }))} />
            Unverschlüsseltes HTTP für dieses System im eigenen Netz erlauben
          </label>
          <Feld titel="Anmeldung">
            {(id) => (
              <select
                id={id}
                value={anmeldung}
                onChange={(e) => {
                  const a = e.target.value as Anmeldung;
                  aendern((v) =>
                    a === "keine"
                      ? { ...v, schluesselHeader: "", bearer: false }
                      : a === "bearer"
                        ? { ...v, schluesselHeader: "Authorization", bearer: true }
                        : { ...v, schluesselHeader: "X-API-Key", bearer: false },
                  );
                }}
              >
                <option value="keine">Keine</option>
                <option value="bearer">Bearer-Token</option>
                <option value="header">API-Schlüssel im Header</option>
              </select>
            )}
          </Feld>
          {anmeldung === "header" && (
            <Feld titel="Name des Schlüsselheaders">
              {(id) => (
                <input id={id} value={kopie.schluesselHeader} onChange={(e) => aendern((v) => ({ ...v, schluesselHeader: e.target.value }))} />
              )}
            </Feld>
          )}
          {kopie.schluesselHeader !== "" && (
            <>
              <Feld titel="Zugangsschlüssel">
                {(id) => (
                  <input
                    id={id}
                    type="password"
                    autoComplete="off"
                    value={schluessel}
                    placeholder={gespeichert?.hatSchluessel ? "Hinterlegt · leer lassen, um ihn zu behalten" : "Später ergänzen"}
                    onChange={(e) => setSchluessel(e.target.value)}
                  />
                )}
              </Feld>
              <p className="anbindungen-leise">
                Wird im geschützten Anmeldespeicher hinterlegt und weder der KI noch in Konfigurationsdateien angezeigt.
              </p>
              {gespeichert?.hatSchluessel && (
                <label className="anbindungen-haken">
                  <input type="checkbox" checked={schluesselWeg} onChange={(e) => setSchluesselWeg(e.target.checked)} />
                  Hinterlegten Schlüssel entfernen
                </label>
              )}
            </>
          )}
          <div className="anbindungen-kopf">
            <h3>Werkzeuge und Datenrechte</h3>
            {kopie.protokoll === "mcp" ? (
              <button className="knopf" disabled={!gespeichert} onClick={entdecken}>
                Gespeicherten MCP-Zugang abfragen
              </button>
            ) : (
              <button
                className="knopf"
                onClick={() => {
                  const w = neuesWerkzeug();
                  const i = kopie.werkzeuge.length;
                  aendern((v) => ({ ...v, werkzeuge: [...v.werkzeuge, w] }));
                  definitionOeffnen(i, w);
                }}
              >
                Werkzeug ergänzen
              </button>
            )}
          </div>
          {fehlerBei("werkzeuge")}
          <p className="anbindungen-leise">
            Lesen erlaubt Abfragen an dieses System. Jede schreibende Funktion benötigt eine konkrete Freigabe im Chat. Die Aktivierung gilt nur für
            diese Verbindung; Servervorschläge erteilen keine Rechte.
          </p>
          {kopie.werkzeuge.map((w, i) => (
            <div key={`${i}-${w.kennung}`} className="anbindungen-werkzeug">
              <label className="anbindungen-haken">
                <input
                  type="checkbox"
                  checked={w.aktiv}
                  onChange={(e) =>
                    aendern((v) => ({ ...v, werkzeuge: v.werkzeuge.map((x, j) => (j === i ? { ...x, aktiv: e.target.checked } : x)) }))
                  }
                />
                <code>{w.kennung}</code>
              </label>
              <span className="anbindungen-beschreibung">{w.beschreibung}</span>
              <select
                aria-label={`Wirkung ${w.kennung}`}
                value={w.wirkung}
                onChange={(e) =>
                  aendern((v) => ({
                    ...v,
                    werkzeuge: v.werkzeuge.map((x, j) => (j === i ? { ...x, wirkung: e.target.value as Werkzeug["wirkung"] } : x)),
                  }))
                }
              >
                <option value="schreiben">Schreiben mit Freigabe</option>
                <option value="lesen">Lesen</option>
              </select>
              <button className="knopf" onClick={() => definitionOeffnen(i, w)}>
                Definition
              </button>
              <button
                className="knopf"
                aria-label={`Werkzeug ${w.kennung} entfernen`}
                onClick={() => {
                  aendern((v) => ({ ...v, werkzeuge: v.werkzeuge.filter((_, j) => j !== i) }));
                  setOffen(null);
                }}
              >
                Entfernen
              </button>
            </div>
          ))}
          {offen !== null && (
            <div className="anbindungen-definition">
              <Feld titel="Werkzeugdefinition">
                {(id) => (
                  <textarea id={id} spellCheck={false} rows={16} value={definition} onChange={(e) => setDefinition(e.target.value)} />
                )}
              </Feld>
              <p className="anbindungen-leise">
                {"Für die Einrichtung: schema beschreibt Eingaben; pfad bleibt unter der Basisadresse; parameter ordnet API-Parameter Argumentnamen zu. Im rumpf ersetzt ein ganzer Wert wie "}
                {'"{{frage}}"'}
                {" das Argument typgetreu. ergebnisPfad und quellen verwenden JSON-Pointer, z. B. /matches und /content. Zugangsschlüssel gehören ausschließlich ins separate Schlüsselfeld."}
              </p>
              <div className="anbindungen-knoepfe">
                <button className="knopf" onClick={definitionUebernehmen}>
                  Definition übernehmen
                </button>
                <button className="knopf" onClick={() => setOffen(null)}>
                  Schließen
                </button>
              </div>
              {fehlerBei("definition")}
            </div>
          )}
          <label className="anbindungen-haken">
            <input type="checkbox" checked={kopie.aktiv} onChange={(e) => aendern((v) => ({ ...v, aktiv: e.target.checked }))} />
            Verbindung und ausgewählte Werkzeuge für Pavon aktivieren
          </label>
          <div className="anbindungen-knoepfe">
            <button className="knopf akzent" onClick={speichern}>
              Verbindung speichern
            </button>
            {gespeichert && (
              <button className="knopf" onClick={entfernen}>
                Verbindung entfernen
              </button>
            )}
          </div>
          {fehlerBei("editor")}
          {gespeichert && leseWerkzeuge.length > 0 && (
            <details className="anbindungen-probe">
              <summary>Gespeicherte Verbindung mit einer Leseabfrage prüfen</summary>
              <Feld titel="Werkzeug">
                {(id) => (
                  <select id={id} value={probeWerkzeug} onChange={(e) => setProbeWerkzeug(e.target.value)}>
                    <option value="">Bitte auswählen</option>
                    {leseWerkzeuge.map((w) => (
                      <option key={w.kennung} value={w.kennung}>
                        {w.kennung}
                      </option>
                    ))}
                  </select>
                )}
              </Feld>
              <Feld titel="Testargumente">
                {(id) => (
                  <textarea id={id} spellCheck={false} rows={4} value={probeArgumente} onChange={(e) => setProbeArgumente(e.target.value)} />
                )}
              </Feld>
              <div className="anbindungen-knoepfe">
                <button className="knopf" disabled={probeWerkzeug === ""} onClick={probe}>
                  Leseabfrage ausführen
                </button>
              </div>
              {fehlerBei("probe")}
              {probeAntwort && <pre className="anbindungen-antwort">{probeAntwort}</pre>}
            </details>
          )}
        </fieldset>
      )}
    </section>
  );
}
