// The model card of the assistant settings: endpoint, model name and key (set after a probe), the
// connection check, the embedding model and the comparison of both thinking modes.
import { useCallback, useEffect, useState } from "react";
import { api } from "../../api";
import { einbettKnopf, ersteZeile, meldungAus, schnellste, variantenZeile, zahl, type Variante } from "../logik";

interface Modell {
  url: string;
  modell: string;
  hatSchluessel: boolean;
  bereit: boolean;
  denken: boolean;
  einbettModell: string;
  einbettBreite: number;
  einbettRueckstand: number;
}

const LEER: Modell = { url: "", modell: "", hatSchluessel: false, bereit: false, denken: false, einbettModell: "", einbettBreite: 0, einbettRueckstand: 0 };

function alsModell(a: unknown): Modell {
  const d = (a ?? {}) as Partial<Record<keyof Modell, unknown>>;
  const t = (x: unknown) => (typeof x === "string" ? x : "");
  const n = (x: unknown) => (typeof x === "number" ? x : 0);
  return {
    url: t(d.url), modell: t(d.modell), hatSchluessel: d.hatSchluessel === true, bereit: d.bereit === true,
    denken: d.denken === true, einbettModell: t(d.einbettModell), einbettBreite: n(d.einbettBreite),
    einbettRueckstand: n(d.einbettRueckstand),
  };
}

type Meldung = { gut: boolean; text: string } | null;

function Einbettung({ m, endpunkt, neuLesen }: { m: Modell; endpunkt: string; neuLesen: () => void }) {
  const [eingabe, setEingabe] = useState(m.einbettModell);
  const [laeuft, setLaeuft] = useState(false);
  const [meldung, setMeldung] = useState<Meldung>(null);
  useEffect(() => setEingabe(m.einbettModell), [m.einbettModell]);
  const setzen = async () => {
    setLaeuft(true);
    setMeldung(null);
    try {
      const r = (await api.einbettModellSetzen({ modell: eingabe })) as { breite?: number; verworfen?: number };
      const breite = r?.breite ?? 0;
      const verworfen = r?.verworfen ?? 0;
      setMeldung({
        gut: true,
        text: !eingabe.trim()
          ? "Abgeschaltet — es rechnet wieder der Streuwert."
          : verworfen > 0
            ? `Eingerichtet, ${breite} Dimensionen. ${zahl(verworfen)} vorhandene Vektoren wurden verworfen — sie werden neu gerechnet und kosten dabei Token.`
            : `Eingerichtet, ${breite} Dimensionen.`,
      });
      neuLesen();
    } catch (e) {
      setMeldung({ gut: false, text: meldungAus(e) });
    } finally {
      setLaeuft(false);
    }
  };
  return (
    <>
      <div className="ki-zeile">
        <label htmlFor="ki-einbettung">Einbettung</label>
        <input id="ki-einbettung" value={eingabe} placeholder="embed — leer lassen, wenn nicht nach Bedeutung gesucht wird" onChange={(e) => setEingabe(e.target.value)} />
        <button className="ki-knopf" disabled={!endpunkt.trim() || laeuft} onClick={() => void setzen()}>
          {einbettKnopf(eingabe, m.einbettModell, laeuft)}
        </button>
      </div>
      <div className="ki-leise">
        {m.einbettModell ? (
          <>
            Rechnet mit <b>{m.einbettModell}</b>, {m.einbettBreite} Dimensionen.{" "}
            {m.einbettRueckstand > 0
              ? `Noch ${zahl(m.einbettRueckstand)} Nachrichten warten — bis dahin bleibt die Bedeutungssuche aus.`
              : "Der Bestand ist eingebettet."}
          </>
        ) : (
          <>
            Ohne Einbettungsmodell füllt ein Wort-Streuwert den Vektorindex. Der findet Wortüberschneidungen, <b>keine Bedeutung</b> — deshalb trägt die Suche dann auch nichts über den Volltext hinaus bei.
          </>
        )}
      </div>
      {meldung && <div className={meldung.gut ? "ki-gut" : "ki-fehler"}>{meldung.text}</div>}
    </>
  );
}

function Vergleich({ m, neuLesen }: { m: Modell; neuLesen: () => void }) {
  const [varianten, setVarianten] = useState<Variante[] | null>(null);
  const [laeuft, setLaeuft] = useState(false);
  const [fehler, setFehler] = useState<string | null>(null);
  const starten = async () => {
    setVarianten(null);
    setFehler(null);
    setLaeuft(true);
    try {
      const r = await api.modellVergleichen();
      setVarianten(Array.isArray(r) ? (r as Variante[]) : []);
    } catch (e) {
      setFehler(ersteZeile(meldungAus(e)));
    } finally {
      setLaeuft(false);
    }
  };
  const nehmen = async (denken: boolean) => {
    try {
      await api.modellDenkmodusSetzen({ denken });
      neuLesen();
    } catch (e) {
      setFehler(ersteZeile(meldungAus(e)));
    }
  };
  const beste = varianten ? schnellste(varianten) : -1;
  return (
    <div className="ki-vergleich">
      <h3>Varianten vergleichen</h3>
      <p className="ki-leise">
        Dieselbe Aufgabe, an deinem Endpunkt, mit einer <b>erfundenen</b> Nachricht — echte Post wird dafür nicht angefasst. Der Lauf kostet Token und steht danach in der Übersicht.
      </p>
      <div className="ki-knopfzeile">
        <button className="ki-knopf" disabled={!m.bereit || laeuft} onClick={() => void starten()}>
          <i className="ph ph-timer" /> {laeuft ? "Misst … (kann eine Weile dauern)" : varianten ? "Noch einmal messen" : "Vergleich starten"}
        </button>
        <span className="fuell" />
        {fehler && <span className="ki-fehler">{fehler}</span>}
      </div>
      {varianten?.map((v, i) => {
        const inGebrauch = v.denken === m.denken;
        return (
          <div key={v.name} className="ki-variante" data-variante={v.name}>
            <div className="ki-knopfzeile">
              <i className={`ph ${v.fehler ? "ph-warning" : inGebrauch ? "ph-fill ph-check-circle" : "ph-circle"}`} />
              <span style={{ fontWeight: inGebrauch ? 600 : 400 }}>
                {v.name}
                {i === beste ? " · schnellste" : ""}
              </span>
              <span className="fuell" />
              {inGebrauch ? (
                <span className="ki-leise">in Gebrauch</span>
              ) : (
                !v.fehler && (
                  <button className="ki-knopf" onClick={() => void nehmen(v.denken)}>
                    Diese nehmen
                  </button>
                )
              )}
            </div>
            <div className={v.fehler ? "ki-fehler" : "ki-leise"}>{v.fehler ? ersteZeile(v.fehler) : variantenZeile(v)}</div>
          </div>
        );
      })}
    </div>
  );
}

export function ModellKarte({ eingerichtet }: { eingerichtet?: () => void }) {
  const [m, setM] = useState<Modell>(LEER);
  const [url, setUrl] = useState("");
  const [modell, setModell] = useState("");
  const [schluessel, setSchluessel] = useState("");
  const [laeuft, setLaeuft] = useState<"setzen" | "pruefen" | null>(null);
  const [meldung, setMeldung] = useState<Meldung>(null);

  const lesen = useCallback(async () => {
    try {
      const neu = alsModell(await api.modellLesen());
      setM(neu);
      setUrl(neu.url);
      setModell(neu.modell);
    } catch {
      setM(LEER);
    }
  }, []);
  useEffect(() => void lesen(), [lesen]);

  const einrichten = async () => {
    setLaeuft("setzen");
    setMeldung(null);
    try {
      await api.modellSetzen({ url, modell, schluessel: schluessel === "" ? null : schluessel });
      setSchluessel("");
      setMeldung({ gut: true, text: url.trim() ? "Eingerichtet — der Assistent rechnet." : "Der Assistent ist abgeschaltet." });
      await lesen();
      eingerichtet?.();
    } catch (e) {
      setMeldung({ gut: false, text: meldungAus(e) });
    } finally {
      setLaeuft(null);
    }
  };
  const pruefen = async () => {
    setLaeuft("pruefen");
    setMeldung(null);
    try {
      setMeldung({ gut: true, text: String(await api.modellPruefen()) });
    } catch (e) {
      setMeldung({ gut: false, text: meldungAus(e) });
    } finally {
      setLaeuft(null);
    }
  };

  return (
    <section className="ki-karte" aria-label="Eigenes Modell im Rechenzentrum">
      <h3>Eigenes Modell im Rechenzentrum</h3>
      <div className="ki-knopfzeile">
        <i className="ph ph-hard-drives" />
        <div>
          <b>{m.bereit ? "Angeschlossen" : "Noch nicht eingerichtet"}</b>
          <div className="ki-leise">Inhalte verlassen das Firmennetz nicht — gerechnet wird auf dem eingetragenen Endpunkt.</div>
          {m.bereit && (
            <div className="ki-leise">
              {m.denken ? (
                <>
                  <i className="ph ph-brain" /> Denkmodus nötig — dieser Endpunkt nimmt es nicht anders an
                </>
              ) : (
                <>
                  <i className="ph ph-lightning" /> Denkmodus aus — das macht die Aufrufe um ein Vielfaches schneller
                </>
              )}
            </div>
          )}
        </div>
      </div>
      <div className="ki-zeile">
        <label htmlFor="ki-endpunkt">Endpunkt</label>
        <input id="ki-endpunkt" value={url} placeholder="https://llm.firma.intern/v1" onChange={(e) => setUrl(e.target.value)} />
        <span />
      </div>
      <div className="ki-zeile">
        <label htmlFor="ki-modell">Modell</label>
        <input id="ki-modell" value={modell} placeholder="qwen3-32b" onChange={(e) => setModell(e.target.value)} />
        <span />
      </div>
      <div className="ki-zeile">
        <label htmlFor="ki-schluessel">Schlüssel</label>
        <input
          id="ki-schluessel"
          type="password"
          value={schluessel}
          autoComplete="off"
          placeholder={m.hatSchluessel ? "•••••••• — hinterlegt, zum Ändern neu eingeben" : "falls der Endpunkt einen verlangt"}
          onChange={(e) => setSchluessel(e.target.value)}
        />
        <span />
      </div>
      <Einbettung m={m} endpunkt={url} neuLesen={() => void lesen()} />
      <div className="ki-knopfzeile">
        <button className="ki-knopf" disabled={laeuft !== null} onClick={() => void einrichten()}>
          {laeuft === "setzen" ? "Wird geprüft …" : "Einrichten"}
        </button>
        <button className="ki-knopf" disabled={!m.bereit || laeuft !== null} onClick={() => void pruefen()}>
          <i className="ph ph-plugs-connected" /> {laeuft === "pruefen" ? "Fragt an …" : "Verbindung prüfen"}
        </button>
        <span className="fuell" />
        <span className="ki-leise">Schlüssel im Schlüsselbund der Arbeitsumgebung</span>
      </div>
      {meldung && (
        <div className={meldung.gut ? "ki-gut" : "ki-fehler"} role="status">
          <i className={`ph ${meldung.gut ? "ph-check" : "ph-warning"}`} /> {meldung.text}
        </div>
      )}
      <Vergleich m={m} neuLesen={() => void lesen()} />
      <p className="ki-leise">
        Erwartet wird eine OpenAI-kompatible Schnittstelle (<code>/chat/completions</code>) mit schema-gebundener Antwort. Beim Einrichten stellt Vexo Pavon eine winzige Probefrage — ein Endpunkt, der nicht antwortet, wird gar nicht erst gemerkt.
      </p>
    </section>
  );
}
