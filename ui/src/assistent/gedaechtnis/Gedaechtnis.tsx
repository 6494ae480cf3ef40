// The settings panel "Kontext und Gedächtnis": the context budget and the memory of one chosen conversation's
// topic — topic link, archive search, a reader for source messages, compacted sections, threads, the history of
// explicitly saved memories and one card per memory, with the care panels inside.
import { useEffect, useRef, useState } from "react";
import { api } from "../../api";
import { regelWerkzeuge } from "../chat/logik";
import { AufbewahrungPanel, ErinnerungKarte, FaedenPanel } from "./Pflege";
import { datumZeit, usePanel, Zeilen, zustandLabel, type Seite, type Ueberblick } from "./typen";
import "./gedaechtnis.css";

interface Gespraech {
  id: number;
  titel: string;
  archiviert?: boolean;
}
interface Suchantwort {
  suchHinweis?: string;
  erinnerungen: { erinnerung: number; thema: string; nummer: number; text: string; beleg: number; widerspruch?: boolean; pflege?: { zustand?: string } }[];
  originale: { nachricht: number; gespraech: number; rolle: string; auszug: string }[];
}

const BUDGET: [string, string, number, number][] = [
  ["Kontextfenster in Token", "fensterToken", 16384, 1048576],
  ["Reserve für die Antwort", "antwortToken", 1024, 16384],
  ["Verdichten ab Auslastung in Prozent", "verdichtenAbProzent", 40, 85],
  ["Letzte Gesprächsrunden unverdichtet lassen", "letzteRunden", 2, 20],
  ["Budget für Erinnerungen in Token", "erinnerungToken", 1000, 32000],
];
const SCHALTER: [string, string][] = [
  ["Abgeschlossene Abschnitte automatisch verdichten", "automatisch"],
  ["Themen und belegte Erinnerungen automatisch erkennen", "themenAutomatisch"],
  ["Erinnerungen nach ihrer Bedeutung durchsuchen", "semantischeSuche"],
];
const zahl = (n: number | undefined) => (n ?? 0).toLocaleString("de-DE");

export const TAGESLIMIT_MIN = 10;
export const TAGESLIMIT_MAX = 2000;
export const TAGESLIMIT_FEHLER = "Bitte eine ganze Zahl von 10 bis 2000 eintragen.";

/** The daily limit as typed, when the agent takes it: a whole number from 10 to 2000; null otherwise. */
export function tageslimitLesen(text: string): number | null {
  const t = text.trim();
  if (!/^\d{1,5}$/.test(t)) return null;
  const n = Number(t);
  return n >= TAGESLIMIT_MIN && n <= TAGESLIMIT_MAX ? n : null;
}

export default function GedaechtnisPanel() {
  const p = usePanel();
  const [gespraeche, setGespraeche] = useState<Gespraech[]>([{ id: 1, titel: "Allgemein" }]);
  const [gespraech, setGespraech] = useState(1);
  const gewaehlt = useRef(1);
  const [stand, setStand] = useState<Ueberblick | null>(null);
  const [budget, setBudget] = useState<Record<string, number | boolean>>({});
  // The field's text as typed; saved only as a whole number the command takes.
  const [tageslimit, setTageslimit] = useState<string | null>(null);
  const limitZahl = tageslimit === null ? null : tageslimitLesen(tageslimit);
  const [thema, setThema] = useState("");
  const [frage, setFrage] = useState("");
  const [suche, setSuche] = useState<Suchantwort | null>(null);
  const [seite, setSeite] = useState<Seite | null>(null);

  const laden = async (id = gewaehlt.current) => {
    const s = (await api.agentGedaechtnisStand({ gespraech: id })) as Ueberblick;
    if (gewaehlt.current !== id) return;
    setStand(s);
    setBudget({ ...s.einstellungen });
    setThema(String(s.thema.id));
  };
  // A change in a care panel drops search answer and source page.
  const nachAenderung = async () => {
    setSuche(null);
    setSeite(null);
    await laden();
  };

  useEffect(() => {
    api.agentStand({ gespraech: 1 }).then(
      (s) => {
        const liste = (s as { gespraeche?: Gespraech[] })?.gespraeche;
        if (Array.isArray(liste) && liste.length > 0) setGespraeche(liste);
        const limit = (s as { einstellungen?: { tageslimit?: unknown } })?.einstellungen?.tageslimit;
        if (typeof limit === "number") setTageslimit(String(limit));
      },
      () => undefined,
    );
    void p.lauf(() => laden(1));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const waehlen = (id: number) => {
    gewaehlt.current = id;
    setGespraech(id);
    setStand(null);
    setSuche(null);
    setSeite(null);
    void p.lauf(() => laden(id));
  };
  const lesen = (nachricht: number, start = 0) =>
    void p.lauf(async () => {
      const id = gewaehlt.current;
      const s = (await api.agentGedaechtnisLesen({ gespraech: id, nachricht, start })) as Seite;
      if (gewaehlt.current === id) setSeite(s);
    });

  const intelligenz = stand?.intelligenz;
  return (
    <section className="ged" aria-label="Kontext und Gedächtnis">
      <h2>Kontext und Gedächtnis</h2>
      <p className="ged-leise">
        Pavon hält aktuelle Arbeit im Kontext, verdichtet abgeschlossene Runden und findet ältere Belege im lokalen Themenarchiv wieder. Das ursprüngliche
        Gespräch bleibt erhalten. Eine Verdichtung verwendet deine angebundene KI und verbraucht zusätzliche Token.
      </p>
      <Zeilen alarm={p.alarm} status={p.status} />
      {stand && (
        <fieldset className="ged-form ged-budget" disabled={p.busy}>
          <legend>Für die angebundene KI</legend>
          {BUDGET.map(([label, key, min, max]) => (
            <label key={key}>
              {label}
              <input
                type="number"
                min={min}
                max={max}
                value={String(budget[key] ?? 0)}
                onChange={(e) => setBudget((b) => ({ ...b, [key]: Number(e.target.value) }))}
              />
            </label>
          ))}
          <p className="ged-leise">
            Das Fenster muss zur tatsächlichen Modellkonfiguration passen. Pavon schätzt die Tokenmenge und reserviert zusätzlich 15 % für Abweichungen und
            das Anfrageformat. Ein Token ist ungefähr ein Wortteil.
          </p>
          {SCHALTER.map(([label, key]) => (
            <label key={key} className="ged-haken">
              <input type="checkbox" checked={budget[key] !== false} onChange={(e) => setBudget((b) => ({ ...b, [key]: e.target.checked }))} />
              {label}
            </label>
          ))}
          <p className="ged-leise">
            Die Themenanalyse nutzt die angebundene KI einmal pro neuer Nachricht. Die Bedeutungssuche nutzt dein Einbettungsmodell aus den KI-Einstellungen.
            Beide können zusätzliche Token verbrauchen; ohne Einbettungsmodell bleibt die Wortsuche verfügbar.
          </p>
          <div className="ged-knoepfe">
            <button
              className="knopf akzent"
              onClick={() =>
                void p.lauf(async () => {
                  await api.agentKontextEinstellen({ einstellungen: budget });
                  p.setStatus("Kontexteinstellungen gespeichert. Sie gelten ab der nächsten Anfrage.");
                })
              }
            >
              Kontexteinstellungen speichern
            </button>
          </div>
        </fieldset>
      )}
      {tageslimit !== null && (
        <fieldset className="ged-form ged-limit" disabled={p.busy}>
          <legend>Tageslimit</legend>
          <label>
            KI-Aufrufe pro Tag
            <input
              type="number"
              min={TAGESLIMIT_MIN}
              max={TAGESLIMIT_MAX}
              step={1}
              value={tageslimit}
              aria-invalid={limitZahl === null}
              aria-describedby={limitZahl === null ? "tageslimit-fehler" : undefined}
              onChange={(e) => setTageslimit(e.target.value)}
            />
          </label>
          {limitZahl === null && (
            <p className="ged-alarm" id="tageslimit-fehler" role="alert">
              {TAGESLIMIT_FEHLER}
            </p>
          )}
          <p className="ged-leise">
            Zählt die Anfragen von Pavon, der Themenanalyse und der Verdichtung. Ist das Limit erreicht, wartet Arbeit im Hintergrund bis zum nächsten
            Tag; deine Nachrichten im Chat beantwortet Pavon weiter.
          </p>
          <div className="ged-knoepfe">
            <button
              className="knopf"
              disabled={limitZahl === null}
              onClick={() =>
                void p.lauf(async () => {
                  if (limitZahl === null) return;
                  // The command replaces every setting: the others go back as they are stored now.
                  const s = (await api.agentStand({ gespraech: 1 })) as { einstellungen?: Record<string, unknown> };
                  if (!s?.einstellungen) throw new Error("Die Einstellungen des Mitarbeiters ließen sich nicht lesen.");
                  await api.agentEinstellen({ einstellungen: { ...s.einstellungen, tageslimit: limitZahl } });
                  p.setStatus("Tageslimit gespeichert. Es gilt ab der nächsten Anfrage.");
                })
              }
            >
              Tageslimit speichern
            </button>
          </div>
        </fieldset>
      )}
      <label className="ged-reihe">
        Gespräch für das Themenarchiv
        <select aria-label="Gespräch für das Themenarchiv" value={gespraech} disabled={p.busy} onChange={(e) => waehlen(Number(e.target.value))}>
          {gespraeche.map((g) => (
            <option key={g.id} value={g.id}>
              {g.titel}
              {g.archiviert ? " (archiviert)" : ""}
            </option>
          ))}
        </select>
      </label>
      {stand && (
        <>
          {stand.aufbewahrung && <AufbewahrungPanel key={`a${gespraech}`} gespraech={gespraech} neuLaden={nachAenderung} stand={stand.aufbewahrung} />}
          <div className="ged-knoepfe">
            <button className="knopf" disabled={p.busy} onClick={() => void p.lauf(() => laden())}>
              Gedächtnis aktualisieren
            </button>
          </div>
          {intelligenz && (
            <>
              <h3>Automatisch erkannte Themenfäden</h3>
              <p className="ged-leise">
                Eine Nachricht kann zu mehreren Themen gehören. Zusammenhängende Inhalte bleiben über Themenwechsel und Verdichtungen hinweg zugeordnet. Andere
                Gesprächsarchive werden erst durch deine Themenverknüpfung einbezogen.
              </p>
              {intelligenz.hinweis && <p className="ged-leise">{intelligenz.hinweis}</p>}
              <div className="ged-chips">
                {intelligenz.faeden.map((f) => (
                  <span key={f.id} className="ged-chip">
                    {f.titel} · {f.nachrichten} Nachrichten
                  </span>
                ))}
              </div>
              <FaedenPanel key={`f${gespraech}`} gespraech={gespraech} neuLaden={nachAenderung} intelligenz={intelligenz} />
              <h3>Erinnerungen und Versionen</h3>
              {intelligenz.manuell.length > 0 && (
                <details>
                  <summary>Verlauf ausdrücklich gespeicherter Regeln und Erinnerungen</summary>
                  <p className="ged-leise">Die letzten 200 Änderungen. Entfernte Einträge verschwinden auch aus diesem Verlauf.</p>
                  <ul className="ged-liste">
                    {intelligenz.manuell.map((m) => (
                      <li key={m.version}>
                        {m.art === "regel" ? "Regel" : "Erinnerung"} {m.id} · {m.vorgang}
                        <br />
                        {m.text}
                        <br />
                        {m.art === "regel" && (
                          <>
                            <span className={regelWerkzeuge(m.werkzeuge).offen ? "ged-regel-offen" : undefined}>
                              {regelWerkzeuge(m.werkzeuge).text}
                            </span>
                            <br />
                          </>
                        )}
                        <span className="ged-leise">
                          {m.quelle} · {datumZeit(m.zeit)}
                        </span>
                      </li>
                    ))}
                  </ul>
                </details>
              )}
              {intelligenz.erinnerungen.length === 0 && (
                <p className="ged-leise">Neue belegte Aussagen erscheinen hier nach der nächsten Chatnachricht. Frühere Verdichtungen bleiben darunter verfügbar.</p>
              )}
              {intelligenz.erinnerungen.map((e) => (
                <ErinnerungKarte
                  key={`${gespraech}:${e.id}`}
                  gespraech={gespraech}
                  neuLaden={nachAenderung}
                  erinnerung={e}
                  revision={intelligenz.revision}
                  faeden={intelligenz.faeden}
                  lesen={(beleg) => lesen(beleg)}
                />
              ))}
            </>
          )}
          {stand.kontext && (
            <>
              <p>
                Letzte Anfrage: etwa {zahl(stand.kontext.genutzt)} von {zahl(stand.kontext.grenze)} Token für die Eingabe. Antwort und Sicherheitsreserve kommen
                hinzu.
              </p>
              {(stand.kontext.geladeneErinnerungen?.length ?? 0) > 0 && (
                <details>
                  <summary>Für die letzte Antwort geladene Erinnerungen</summary>
                  <ul className="ged-liste">
                    {stand.kontext.geladeneErinnerungen!.map((g) => (
                      <li key={`${g.id}`}>
                        {g.thema} · Erinnerung {g.id} · {g.grund} · Originalnachrichten {g.belege.join(", ")}
                      </li>
                    ))}
                  </ul>
                </details>
              )}
            </>
          )}
          <p className="ged-leise">
            Gespräche mit demselben Thema teilen Erinnerungen und Originalbelege. Neue Gespräche erhalten zunächst ein eigenes Thema. Eine Verknüpfung ist
            möglich, sobald ihre laufenden Aufträge abgeschlossen oder gestoppt sind.
          </p>
          <div className="ged-reihe">
            <label>
              Zugehöriges Thema
              <select aria-label="Zugehöriges Thema" value={thema} disabled={p.busy} onChange={(e) => setThema(e.target.value)}>
                {stand.themen.map((t) => (
                  <option key={t.id} value={t.id}>
                    {t.titel} · {t.id}
                  </option>
                ))}
              </select>
            </label>
            <button
              className="knopf"
              disabled={p.busy || thema === String(stand.thema.id)}
              onClick={() =>
                void p.lauf(async () => {
                  await api.agentThemaVerbinden({ gespraech, thema: Number(thema), revision: stand.intelligenz?.revision });
                  setSuche(null);
                  await laden();
                  p.setStatus("Themenbezug gespeichert. Zusammengehörige Gespräche nutzen nun dasselbe Archiv.");
                })
              }
            >
              Thema zuordnen
            </button>
          </div>
          <div className="ged-reihe">
            <input aria-label="Themenarchiv durchsuchen" placeholder="Frühere Entscheidung oder Begriff" value={frage} onChange={(e) => setFrage(e.target.value)} />
            <button
              className="knopf"
              disabled={p.busy || frage.trim().length < 3}
              onClick={() =>
                void p.lauf(async () => {
                  setSuche((await api.agentGedaechtnisSuchen({ gespraech, frage })) as Suchantwort);
                })
              }
            >
              Archiv durchsuchen
            </button>
          </div>
          {suche && (
            <>
              {suche.suchHinweis && (
                <p className="ged-status" role="status">
                  {suche.suchHinweis}
                </p>
              )}
              <section aria-label="Erinnerungstreffer" className="ged-treffer">
                {suche.erinnerungen.map((t) => (
                  <div key={`${t.erinnerung}:${t.nummer}`} className="ged-version">
                    <strong>
                      {t.thema} · Version {t.nummer}
                      {t.widerspruch ? " · Widerspruch ungeklärt" : ""}
                    </strong>
                    <p>{t.text}</p>
                    {zustandLabel(t.pflege?.zustand) && <p className="ged-leise">{zustandLabel(t.pflege?.zustand)}</p>}
                    <button className="knopf" disabled={p.busy} onClick={() => lesen(t.beleg)}>
                      Originalnachricht {t.beleg} lesen
                    </button>
                  </div>
                ))}
              </section>
              <section aria-label="Archivtreffer" className="ged-treffer">
                {suche.originale.length === 0 ? (
                  <p className="ged-leise">Keine passenden Originalbelege im zugeordneten Thema.</p>
                ) : (
                  suche.originale.map((o) => (
                    <details key={o.nachricht}>
                      <summary>
                        Nachricht {o.nachricht} · Gespräch {o.gespraech} · {o.rolle === "nutzer" ? "Nutzer" : "Pavon"}
                      </summary>
                      <p className="ged-text">{o.auszug}</p>
                      <div className="ged-knoepfe">
                        <button
                          className="knopf"
                          onClick={() => window.dispatchEvent(new CustomEvent("pavon-chat-oeffnen", { detail: { gespraech: o.gespraech } }))}
                        >
                          Gespräch öffnen
                        </button>
                        <button className="knopf" disabled={p.busy} onClick={() => lesen(o.nachricht)}>
                          Originalbeleg lesen
                        </button>
                      </div>
                    </details>
                  ))
                )}
              </section>
            </>
          )}
          {seite && (
            <section aria-label="Originalbeleg" className="ged-beleg">
              <strong>
                Originalnachricht {seite.nachricht} · ab Zeichen {seite.start}
              </strong>
              <p className="ged-text">{seite.text}</p>
              <div className="ged-knoepfe">
                {seite.weiterAb !== null && (
                  <button className="knopf" disabled={p.busy} onClick={() => lesen(seite.nachricht, seite.weiterAb!)}>
                    Weiterlesen
                  </button>
                )}
                <button className="knopf" onClick={() => setSeite(null)}>
                  Beleg schließen
                </button>
              </div>
            </section>
          )}
          <h3>Gespeicherte Verdichtungen</h3>
          {stand.abschnitte.length === 0 ? (
            <p className="ged-leise">
              Noch keine Verdichtung nötig. Pavon beginnt, sobald genügend abgeschlossene Runden vorliegen und die eingestellte Schwelle erreicht ist. Im Chat
              kannst du ihn auch ausdrücklich darum bitten.
            </p>
          ) : (
            stand.abschnitte.map((a) => (
              <details key={a.id} className="ged-abschnitt">
                <summary>
                  Gespräch {a.gespraech}, Nachrichten {a.von}–{a.bis}
                  {a.gesperrt ? " · ausgeschlossen" : ""}
                </summary>
                {a.inhalt?.zusammenfassung && <p>{a.inhalt.zusammenfassung}</p>}
                {(a.inhalt?.notizen ?? []).map((n, i) => (
                  <p key={i}>
                    {n.art}: {n.text} · Belege{" "}
                    {n.belege.map((b) => (
                      <button key={b} className="knopf" disabled={p.busy || a.gesperrt} onClick={() => lesen(b)}>
                        {b}
                      </button>
                    ))}
                  </p>
                ))}
                <p className="ged-leise">
                  Von der KI abgeleitet; bei wichtigen Details Originalbelege prüfen. Ausschließen entfernt diesen Abschnitt aus der Erinnerungssuche. Der
                  ursprüngliche Chat bleibt erhalten.
                </p>
                <button
                  className="knopf"
                  disabled={p.busy}
                  onClick={() =>
                    void p.lauf(async () => {
                      await api.agentAbschnittSperren({ id: a.id, gesperrt: !a.gesperrt, revision: stand.intelligenz?.revision });
                      await nachAenderung();
                    })
                  }
                >
                  {a.gesperrt ? "Wieder im Gedächtnis verwenden" : "Aus dem Gedächtnis ausschließen"}
                </button>
              </details>
            ))
          )}
        </>
      )}
    </section>
  );
}
