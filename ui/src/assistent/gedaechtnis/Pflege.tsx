// The care panels inside "Kontext und Gedächtnis": retention and clean-up of the topic archive, thread
// corrections with undo and the search index, one card per memory with its versions, and the care of a memory
// (pin, validity, source reference, thread assignment). Every success reloads the overview.
import { useEffect, useState } from "react";
import { api } from "../../api";
import {
  alsFeld,
  ausFeld,
  datumZeit,
  leereReferenz,
  usePanel,
  Zeilen,
  zustandLabel,
  type Aufbewahrung,
  type ErinnerungEintrag,
  type Faden,
  type Intelligenz,
} from "./typen";

interface Gemeinsam {
  gespraech: number;
  neuLaden: () => Promise<void>;
}

const UMFANG: [string, string][] = [
  ["erinnerungen", "Erinnerungen"],
  ["versionen", "Aussageversionen"],
  ["manuell", "Ausdrücklich gespeicherte Erinnerungen"],
  ["abschnitte", "Zusammenfassungen"],
  ["objekte", "Ausgelagerte Werkzeugergebnisse"],
  ["vektoren", "Semantische Suchvektoren"],
];

/** The reasons that protect an archive, as a list; nothing when there are none. */
function Gruende({ liste }: { liste: string[] }) {
  if (liste.length === 0) return null;
  return (
    <ul>
      {liste.map((g) => (
        <li key={g}>{g}</li>
      ))}
    </ul>
  );
}

export function AufbewahrungPanel({ gespraech, neuLaden, stand }: Gemeinsam & { stand: Aufbewahrung }) {
  const p = usePanel();
  const [aktiv, setAktiv] = useState(stand.regel.aktiv);
  const [tage, setTage] = useState(String(stand.regel.tage));
  const [vorschau, setVorschau] = useState<Aufbewahrung | null>(null);
  const [haken, setHaken] = useState(false);
  useEffect(() => {
    setAktiv(stand.regel.aktiv);
    setTage(String(stand.regel.tage));
    setVorschau(null);
    setHaken(false);
  }, [stand.revision, stand.regel.aktiv, stand.regel.tage, gespraech]);

  const zahl = Number(tage);
  const gueltig = tage.trim() !== "" && Number.isInteger(zahl) && zahl >= 1 && zahl <= 36500;
  const geaendert = aktiv !== stand.regel.aktiv || zahl !== stand.regel.tage;
  const bearbeiten = () => {
    setVorschau(null);
    setHaken(false);
  };
  const verwerfen = () => {
    setVorschau(null);
    setHaken(false);
  };

  return (
    <details className="ged-panel" aria-label="Aufbewahrung und Bereinigung">
      <summary>Aufbewahrung und Bereinigung</summary>
      <p className="ged-leise">
        Pavon kann dich auf ruhende Themenarchive hinweisen. Eine Regel löscht nichts automatisch. Verknüpfte Gespräche werden gemeinsam betrachtet,
        damit Zusammenhänge erhalten bleiben.
      </p>
      <Zeilen alarm={p.alarm} status={p.status} />
      <fieldset disabled={p.busy} className="ged-form">
        <label className="ged-haken">
          <input
            type="checkbox"
            checked={aktiv}
            onChange={(e) => {
              setAktiv(e.target.checked);
              bearbeiten();
            }}
          />{" "}
          Ruhende Themenarchive zur Bereinigung vorschlagen
        </label>
        <label>
          Mindestens so viele Tage unverändert aufbewahren
          <input
            type="number"
            min={1}
            max={36500}
            value={tage}
            onChange={(e) => {
              setTage(e.target.value);
              bearbeiten();
            }}
          />
        </label>
        <div className="ged-knoepfe">
          <button
            className="knopf"
            disabled={!geaendert || !gueltig}
            onClick={() =>
              void p.lauf(async () => {
                await api.agentAufbewahrungEinstellen({ gespraech, revision: stand.revision, regel: { aktiv, tage: zahl } });
                await neuLaden();
                p.setStatus("Aufbewahrungsregel gespeichert. Eine Bereinigung braucht weiterhin deine bestätigte Vorschau.");
              }, verwerfen)
            }
          >
            Aufbewahrungsregel speichern
          </button>
        </div>
      </fieldset>
      <p>
        Dieses Themenarchiv: {stand.thema.titel}. {stand.gespraeche.length} {stand.gespraeche.length === 1 ? "Gespräch" : "verknüpfte Gespräche"}.{" "}
        {stand.zuletzt > 0 && `Zuletzt genutzt: ${new Date(stand.zuletzt).toLocaleDateString("de-DE")}.`}
      </p>
      <Gruende liste={stand.schutzgruende} />
      <div className="ged-knoepfe">
        <button
          className="knopf"
          disabled={p.busy || geaendert}
          onClick={() =>
            void p.lauf(async () => {
              setHaken(false);
              setVorschau((await api.agentBereinigungVorschau({ gespraech })) as Aufbewahrung);
            }, verwerfen)
          }
        >
          Löschvorschau erstellen
        </button>
      </div>
      {vorschau && (
        <section className="ged-vorschau" aria-label="Löschvorschau">
          <p>Gesamtes Themenarchiv: {vorschau.thema.titel}</p>
          <p>Betroffene Gespräche: {vorschau.gespraeche.map((g) => g.titel).join(", ")}</p>
          <table>
            <caption>Inhalte, die aus dem Gedächtnis entfernt werden</caption>
            <tbody>
              {UMFANG.map(([k, t]) => (
                <tr key={k}>
                  <th scope="row">{t}</th>
                  <td>{vorschau.umfang[k] ?? 0}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <p>
            {vorschau.erhalten.originale} ursprüngliche Chatnachrichten und {vorschau.erhalten.aktionsprotokolle} Aktionsprotokolle bleiben erhalten.
            Persönliche Regeln und globaler Altbestand bleiben bestehen.
          </p>
          <p>{vorschau.hinweis}</p>
          <p>
            Alte Such- und Arbeitskopien werden bereinigt; alte Chatstellen sind anschließend für das Gedächtnis gesperrt. Die Inhalte lassen sich hier
            nicht wiederherstellen. Kennungen bleiben als leere Sperrmarken erhalten.
          </p>
          <Gruende liste={vorschau.schutzgruende} />
          {vorschau.moeglich && (
            <>
              <label className="ged-haken">
                <input type="checkbox" checked={haken} disabled={p.busy} onChange={(e) => setHaken(e.target.checked)} /> Ich möchte die gezeigten
                Gedächtnisinhalte dieses gesamten Themenarchivs entfernen.
              </label>
              <div className="ged-knoepfe">
                <button
                  className="knopf gefahr"
                  disabled={p.busy || !haken}
                  onClick={() =>
                    void p.lauf(async () => {
                      const r = (await api.agentBereinigungAusfuehren({ gespraech, marke: vorschau.marke ?? "" })) as { bereinigt?: unknown };
                      verwerfen();
                      if (r?.bereinigt !== true) {
                        p.setAlarm("Die Bereinigung wurde nicht bestätigt. Bitte den aktuellen Stand neu laden.");
                        return;
                      }
                      await neuLaden();
                      p.setStatus("Gedächtnisinhalte bereinigt. Die ursprünglichen Chats bleiben erhalten und sind für weitere Gedächtnisnutzung gesperrt.");
                    }, verwerfen)
                  }
                >
                  Gezeigte Gedächtnisinhalte jetzt entfernen
                </button>
              </div>
            </>
          )}
        </section>
      )}
    </details>
  );
}

export function FaedenPanel({ gespraech, neuLaden, intelligenz }: Gemeinsam & { intelligenz: Intelligenz }) {
  const p = usePanel();
  const [erster, setErster] = useState("");
  const [titel, setTitel] = useState("");
  const [ziel, setZiel] = useState("");
  const pflegen = (befehl: Record<string, unknown>) =>
    p.lauf(async () => {
      await api.agentGedaechtnisPflegen({ gespraech, revision: intelligenz.revision, befehl });
      setErster("");
      setZiel("");
      setTitel("");
      await neuLaden();
    });
  return (
    <details className="ged-panel" aria-label="Themenfäden korrigieren und Suchindex verwalten">
      <summary>Themenfäden korrigieren und Suchindex verwalten</summary>
      <Zeilen alarm={p.alarm} />
      <fieldset disabled={p.busy} className="ged-form">
        <label>
          Themenfaden
          <select
            aria-label="Themenfaden"
            value={erster}
            onChange={(e) => {
              setErster(e.target.value);
              setTitel(intelligenz.faeden.find((f) => String(f.id) === e.target.value)?.titel ?? "");
              if (e.target.value === ziel) setZiel("");
            }}
          >
            <option value="">Bitte auswählen</option>
            {intelligenz.faeden.map((f) => (
              <option key={f.id} value={f.id}>
                {f.titel}
              </option>
            ))}
          </select>
        </label>
        <label>
          Neuer Thementitel
          <input maxLength={120} value={titel} onChange={(e) => setTitel(e.target.value)} />
        </label>
        <div className="ged-knoepfe">
          <button className="knopf" disabled={!erster || !titel.trim()} onClick={() => void pflegen({ art: "umbenennen", faden: Number(erster), titel })}>
            Themenfaden umbenennen
          </button>
        </div>
        <label>
          Mit diesem Themenfaden zusammenführen
          <select aria-label="Mit diesem Themenfaden zusammenführen" value={ziel} onChange={(e) => setZiel(e.target.value)}>
            <option value="">Bitte auswählen</option>
            {intelligenz.faeden
              .filter((f) => String(f.id) !== erster)
              .map((f) => (
                <option key={f.id} value={f.id}>
                  {f.titel}
                </option>
              ))}
          </select>
        </label>
        <p className="ged-leise">
          Alle Erinnerungen und Belegzuordnungen des ersten Fadens wandern zum gewählten Ziel. Aussagen und Versionen bleiben erhalten. Direkt danach
          kannst du die Änderung rückgängig machen, solange noch keine weitere Gedächtnisänderung erfolgt ist.
        </p>
        <div className="ged-knoepfe">
          <button
            className="knopf"
            disabled={!erster || !ziel || erster === ziel}
            onClick={() => void pflegen({ art: "zusammenfuehren", quelle: Number(erster), ziel: Number(ziel) })}
          >
            Themenfäden zusammenführen
          </button>
        </div>
        {intelligenz.pflegeProtokoll.length > 0 && (
          <ul className="ged-liste" aria-label="Änderungsprotokoll">
            {intelligenz.pflegeProtokoll.map((e) => (
              <li key={e.id}>
                {e.art} · {datumZeit(e.zeit)}{" "}
                {e.rueckgaengigMoeglich && (
                  <button className="knopf" onClick={() => void pflegen({ art: "rueckgaengig", id: e.id })}>
                    Änderung rückgängig machen
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
        <p className="ged-leise">
          Wenn dein Anbieter unter demselben Modellnamen ein neues Einbettungsmodell bereitstellt, erneuere den Suchindex. Beim nächsten Suchen werden die
          Vektoren wieder aufgebaut. Erinnerungen und Originale bleiben erhalten.
        </p>
        <div className="ged-knoepfe">
          <button className="knopf" onClick={() => void pflegen({ art: "index_leeren" })}>
            Suchindex dieses Bereichs neu aufbauen
          </button>
        </div>
      </fieldset>
    </details>
  );
}

interface Verlauf {
  versionen: { version: number; nummer: number; text: string; quelle: string; zeit: number; zitat: string; beleg: number }[];
  konflikte: { status: string; grund: string }[];
}

export function ErinnerungKarte({
  gespraech,
  neuLaden,
  erinnerung,
  revision,
  faeden,
  lesen,
}: Gemeinsam & { erinnerung: ErinnerungEintrag; revision: number; faeden: Faden[]; lesen: (beleg: number) => void }) {
  const p = usePanel();
  const [offen, setOffen] = useState(false);
  const [verlauf, setVerlauf] = useState<Verlauf | null>(null);
  useEffect(() => {
    if (!offen) {
      setVerlauf(null);
      return;
    }
    let gilt = true;
    void p.lauf(async () => {
      const v = (await api.agentErinnerungVerlauf({ gespraech, id: erinnerung.id })) as Verlauf;
      if (gilt) setVerlauf(v);
    });
    return () => {
      gilt = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [offen, revision, gespraech, erinnerung.id]);

  const e = erinnerung;
  const entscheiden = (version: number, sperren: boolean) =>
    p.lauf(async () => {
      await api.agentErinnerungEntscheiden({ gespraech, id: e.id, erwartet: e.aktuell, revision, version, sperren });
      await neuLaden();
    });
  const offeneKonflikte = verlauf?.konflikte.filter((k) => k.status === "offen") ?? [];
  const label = zustandLabel(e.pflege?.zustand);
  return (
    <section className="ged-karte" aria-label={`Erinnerung ${e.schluessel}`}>
      <button className="ged-kopf" aria-expanded={offen} onClick={() => setOffen((o) => !o)}>
        {e.thema} · {e.schluessel}
        {e.gesperrt ? " · ausgeschlossen" : ""}
        {e.offeneKonflikte > 0 ? ` · ${e.offeneKonflikte} ungeklärte Abweichung(en)` : ""} — Versionen ansehen
      </button>
      <Zeilen alarm={p.alarm} />
      {e.pflege && (e.pflege.wichtig || label) && (
        <p className="ged-leise">
          {e.pflege.wichtig ? "Angeheftet · " : ""}
          {label}
        </p>
      )}
      {offen && verlauf && (
        <div className="ged-karte-inhalt">
          {offeneKonflikte.length > 0 && (
            <p className="ged-status" role="status">
              Ungeklärter Widerspruch: {offeneKonflikte.map((k) => k.grund).join(" ")} Wähle die belegte Aussage aus. Die Auswahl erzeugt eine neue
              Version und klärt die angezeigten Widersprüche.
            </p>
          )}
          {verlauf.versionen.map((v) => {
            const aktuell = v.version === e.aktuell;
            return (
              <div key={v.version} className="ged-version">
                <strong>
                  Version {v.nummer}
                  {aktuell ? (offeneKonflikte.length > 0 ? " · bisheriger Stand, ungeklärt" : " · aktueller Stand") : ""}
                </strong>
                <p>{v.text}</p>
                <p className="ged-leise">
                  {v.quelle} · {datumZeit(v.zeit)}
                </p>
                <blockquote>{v.zitat}</blockquote>
                <div className="ged-knoepfe">
                  <button className="knopf" disabled={p.busy} onClick={() => lesen(v.beleg)}>
                    Originalnachricht {v.beleg} lesen
                  </button>
                  {(offeneKonflikte.length > 0 || e.gesperrt || !aktuell) && (
                    <button className="knopf" disabled={p.busy} onClick={() => void entscheiden(v.version, false)}>
                      Version {v.nummer} als gültig übernehmen
                    </button>
                  )}
                </div>
              </div>
            );
          })}
          {!e.gesperrt && (
            <div className="ged-knoepfe">
              <button className="knopf" disabled={p.busy} onClick={() => void entscheiden(e.aktuell, true)}>
                Erinnerung ausschließen
              </button>
            </div>
          )}
          <p className="ged-leise">
            Frühere Versionen bleiben zur Prüfung erhalten. Ausgeschlossene Erinnerungen werden weder in den KI-Kontext noch in die Suche übernommen.
          </p>
          <PflegePanel gespraech={gespraech} neuLaden={neuLaden} erinnerung={e} revision={revision} faeden={faeden} />
        </div>
      )}
    </section>
  );
}

interface Werkzeug {
  kennung: string;
  beschreibung?: string;
  aktiv: boolean;
  wirkung: string;
}
interface Verbindung {
  kennung: string;
  name: string;
  aktiv: boolean;
  werkzeuge: Werkzeug[];
}

const jsonText = (w: unknown, eingerueckt = false) => (eingerueckt ? JSON.stringify(w ?? {}, null, 2) : JSON.stringify(w));

export function PflegePanel({
  gespraech,
  neuLaden,
  erinnerung,
  revision,
  faeden,
}: Gemeinsam & { erinnerung: ErinnerungEintrag; revision: number; faeden: Faden[] }) {
  const p = usePanel();
  const [offen, setOffen] = useState(false);
  const [verbindungen, setVerbindungen] = useState<Verbindung[]>([]);
  const pf = erinnerung.pflege ?? {};
  const [wichtig, setWichtig] = useState(false);
  const [gueltig, setGueltig] = useState("");
  const [intervall, setIntervall] = useState("30");
  const [referenz, setReferenz] = useState<Record<string, unknown> | null>(null);
  const [argumente, setArgumente] = useState("{}");
  const [erwartet, setErwartet] = useState("");
  const [zuordnung, setZuordnung] = useState("");
  const [abtrennen, setAbtrennen] = useState("");

  const uebernehmen = (ref: Record<string, unknown> | null) => {
    setReferenz(ref);
    setArgumente(jsonText(ref?.argumente ?? {}, true));
    setErwartet(ref ? jsonText(ref.erwarteterWert ?? "") : "");
  };
  useEffect(() => {
    setWichtig(!!pf.wichtig);
    setGueltig(alsFeld(pf.gueltigBis));
    setIntervall(String(pf.intervallTage ?? 30));
    uebernehmen(pf.referenz && typeof pf.referenz === "object" ? { ...pf.referenz } : null);
    setZuordnung(String(erinnerung.faden));
    setAbtrennen("");
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [erinnerung, revision]);
  useEffect(() => {
    if (!offen) return;
    api.anbindungenStand().then(
      (s) => setVerbindungen(((s as { verbindungen?: { verbindung: Verbindung }[] })?.verbindungen ?? []).map((v) => v.verbindung)),
      (e: unknown) => {
        setVerbindungen([]);
        p.setAlarm(e instanceof Error ? e.message : String(e));
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [offen]);

  const feld = (schluessel: string) => String(referenz?.[schluessel] ?? "");
  const setzen = (schluessel: string, wert: unknown) => setReferenz((r) => ({ ...(r ?? leereReferenz()), [schluessel]: wert }));
  const gewaehlt = verbindungen.find((v) => v.kennung === feld("anbindung"));
  const pflegen = (befehl: Record<string, unknown>) => api.agentGedaechtnisPflegen({ gespraech, revision, befehl });

  const speichern = () =>
    p.lauf(async () => {
      const bis = ausFeld(gueltig);
      if (bis !== null && !Number.isFinite(bis)) {
        p.setAlarm("Bitte ein gültiges Datum wählen.");
        return;
      }
      let ref: Record<string, unknown> | null = null;
      if (referenz) {
        ref = { ...referenz, argumente: JSON.parse(argumente) as unknown, erwarteterWert: JSON.parse(erwartet) as unknown };
      }
      await pflegen({
        art: "einstellen",
        id: erinnerung.id,
        einstellung: { wichtig, gueltigBis: bis, intervallTage: Number(intervall), referenz: ref },
      });
      await neuLaden();
      p.setStatus("Gültigkeit und Fachreferenz gespeichert. Eine Quellenprüfung erfolgt beim nächsten relevanten Abruf oder über „Quelle jetzt prüfen“.");
    });

  const textfeld = (label: string, schluessel: string) => (
    <label key={schluessel}>
      {label}
      <input value={feld(schluessel)} onChange={(e) => setzen(schluessel, e.target.value)} />
    </label>
  );

  return (
    <div className="ged-pflege">
      <button className="knopf" aria-expanded={offen} onClick={() => setOffen((o) => !o)}>
        Gültigkeit, Fachquelle und Zuordnung
      </button>
      {offen && (
        <fieldset disabled={p.busy} className="ged-form">
          <Zeilen alarm={p.alarm} status={p.status} />
          <p className="ged-leise">
            {zustandLabel(pf.zustand)}
            {pf.geprueftAm ? ` · zuletzt geprüft: ${datumZeit(pf.geprueftAm)}` : ""}
          </p>
          {pf.hinweis && <p className="ged-leise">{pf.hinweis}</p>}
          <label className="ged-haken">
            <input type="checkbox" checked={wichtig} onChange={(e) => setWichtig(e.target.checked)} /> Erinnerung anheften und im Kontext bevorzugen
          </label>
          <label>
            Gültig bis (optional)
            <input type="datetime-local" value={gueltig} onChange={(e) => setGueltig(e.target.value)} />
          </label>
          <label>
            Fachquelle erneut prüfen nach Tagen
            <input type="number" min={1} max={3650} value={intervall} onChange={(e) => setIntervall(e.target.value)} />
          </label>
          <label className="ged-haken">
            <input type="checkbox" checked={referenz !== null} onChange={(e) => uebernehmen(e.target.checked ? leereReferenz() : null)} /> Mit einer
            Fachquelle vergleichen
          </label>
          {referenz && (
            <>
              <p className="ged-leise">
                Wähle eine eingerichtete, lesende Funktion. Auch eine noch inaktive Anbindung lässt sich vorbereiten. Zugangsdaten gehören in die
                Anbindungseinstellungen.
              </p>
              <label>
                Anbindung
                <select
                  aria-label="Anbindung"
                  value={feld("anbindung")}
                  onChange={(e) => setReferenz((r) => ({ ...(r ?? leereReferenz()), anbindung: e.target.value, werkzeug: "" }))}
                >
                  <option value="">Bitte auswählen</option>
                  {verbindungen.map((v) => (
                    <option key={v.kennung} value={v.kennung}>
                      {v.name}
                      {v.aktiv ? "" : " (inaktiv)"}
                    </option>
                  ))}
                </select>
              </label>
              <label>
                Lesende Funktion
                <select aria-label="Lesende Funktion" value={feld("werkzeug")} onChange={(e) => setzen("werkzeug", e.target.value)}>
                  <option value="">Bitte auswählen</option>
                  {(gewaehlt?.werkzeuge ?? [])
                    .filter((w) => w.wirkung === "lesen")
                    .map((w) => (
                      <option key={w.kennung} value={w.kennung}>
                        {w.beschreibung || w.kennung}
                        {w.aktiv ? "" : " (inaktiv)"}
                      </option>
                    ))}
                </select>
              </label>
              {textfeld("Objektart, z. B. Kunde oder Ticket", "objekttyp")}
              {textfeld("Objektkennung", "kennung")}
              {textfeld("Mandant (falls vorhanden)", "mandant")}
              {textfeld("Konto (falls vorhanden)", "konto")}
              <details>
                <summary>Felder des eigenen Systems zuordnen</summary>
                <p className="ged-leise">
                  Die Pfade beziehen sich auf die eingerichtete Ergebnisansicht. Beispiel: /id oder /kunde/budget. Kennungen müssen sowohl in den
                  Abrufargumenten als auch in der Antwort geprüft werden können. Der Vergleich bestätigt ein einzelnes Feld dieser Erinnerungsversion.
                </p>
                <label>
                  Abrufargumente (JSON)
                  <textarea rows={4} value={argumente} onChange={(e) => setArgumente(e.target.value)} />
                </label>
                {textfeld("Objektkennung in Argumenten", "kennungArgument")}
                {textfeld("Objektkennung in Antwort", "kennungPfad")}
                {textfeld("Mandant in Argumenten", "mandantArgument")}
                {textfeld("Mandant in Antwort", "mandantPfad")}
                {textfeld("Konto in Argumenten", "kontoArgument")}
                {textfeld("Konto in Antwort", "kontoPfad")}
                {textfeld("Vergleichsfeld in Antwort", "wertPfad")}
                <label>
                  Erwarteter Wert (JSON, z. B. 1200 oder "offen")
                  <input value={erwartet} onChange={(e) => setErwartet(e.target.value)} />
                </label>
              </details>
            </>
          )}
          <div className="ged-knoepfe">
            <button className="knopf akzent" onClick={() => void speichern()}>
              Gültigkeit und Fachreferenz speichern
            </button>
            <button
              className="knopf"
              disabled={!pf.referenz || erinnerung.gesperrt}
              onClick={() =>
                void p.lauf(async () => {
                  const r = (await api.agentErinnerungPruefen({ gespraech, id: erinnerung.id })) as { hinweis?: string };
                  await neuLaden();
                  p.setStatus(r?.hinweis ?? "");
                })
              }
            >
              Quelle jetzt prüfen
            </button>
          </div>
          <hr />
          <label>
            Erinnerung einem Themenfaden zuordnen
            <select aria-label="Erinnerung einem Themenfaden zuordnen" value={zuordnung} onChange={(e) => setZuordnung(e.target.value)}>
              <option value="">Bitte auswählen</option>
              {faeden.map((f) => (
                <option key={f.id} value={f.id}>
                  {f.titel}
                </option>
              ))}
            </select>
          </label>
          <div className="ged-knoepfe">
            <button
              className="knopf"
              disabled={!zuordnung || zuordnung === String(erinnerung.faden)}
              onClick={() =>
                void p.lauf(async () => {
                  await pflegen({ art: "zuordnen", id: erinnerung.id, ziel: Number(zuordnung) });
                  await neuLaden();
                  p.setStatus("Gespeichert.");
                })
              }
            >
              Zuordnung ändern
            </button>
          </div>
          <label>
            Als neuen Themenfaden abtrennen
            <input maxLength={120} value={abtrennen} onChange={(e) => setAbtrennen(e.target.value)} />
          </label>
          <div className="ged-knoepfe">
            <button
              className="knopf"
              disabled={!abtrennen.trim()}
              onClick={() =>
                void p.lauf(async () => {
                  await pflegen({ art: "abtrennen", id: erinnerung.id, titel: abtrennen });
                  await neuLaden();
                  p.setStatus("Gespeichert.");
                })
              }
            >
              Neuen Themenfaden bilden
            </button>
          </div>
        </fieldset>
      )}
    </div>
  );
}
