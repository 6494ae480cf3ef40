// The settings section "Konten": the connected mailbox, its counts and retention, shared and further own
// mailboxes, adding, renewing, disconnecting and removing.
import { useCallback, useEffect, useState } from "react";
import { alsVerbindenFehler, api, type FolderDto, type KontoDto, type VerlustDto } from "../api";
import { useRahmen } from "../rahmen/dienste";
import Ersteinrichtung from "./Ersteinrichtung";
import { AufbewahrungWahl, Felder, Freigabe, imKern, LEERES_FORMULAR, useIdentitaet, useVerbinden, verbindbar, type Fehler, type Formular } from "./gemeinsam";
import "./konten.css";

const zahl = (n: number) => n.toLocaleString("de-DE");
const istGeteilt = (k: KontoDto) => k.protokoll.endsWith("-geteilt");

function mehrzahl(n: number, eins: string, viele: string) {
  return `${n} ${n === 1 ? eins : viele}`;
}

export default function KontenEinstellungen() {
  const { neuLaden, abgleichen, beschaeftigt } = useRahmen();
  const [haupt, setHaupt] = useState<string | null>(null);
  const [ordner, setOrdner] = useState<FolderDto[]>([]);
  const [tage, setTage] = useState(0);
  const [konten, setKonten] = useState<KontoDto[]>([]);
  const [fehler, setFehler] = useState<Fehler | null>(null);
  const [erneuern, setErneuern] = useState(false);
  const [trennenPruefen, setTrennenPruefen] = useState(false);
  const [verlust, setVerlust] = useState<{ liste: VerlustDto[]; gescheitert: boolean } | null>(null);
  const [entfernen, setEntfernen] = useState<KontoDto | null>(null);
  const [neu, setNeu] = useState(false);
  const [anderes, setAnderes] = useState(false);

  const laden = useCallback(() => {
    api.kontoAktuell().then(setHaupt, () => setHaupt(null));
    api.folders({ konto: null }).then(setOrdner, () => setOrdner([]));
    api.aufbewahrung().then(setTage, () => setTage(0));
    api.konten().then(setKonten, () => setKonten([]));
  }, []);
  useEffect(laden, [laden, neuLaden]);

  const nachAenderung = () => {
    abgleichen();
    laden();
  };
  const hauptKonto = konten.find((k) => k.verbunden) ?? null;
  const m365 = hauptKonto?.protokoll === "graph";
  const geteilte = konten.filter(istGeteilt);
  const weitere = konten.filter((k) => !k.verbunden && !istGeteilt(k));

  const rechteErneuern = async () => {
    setErneuern(true);
    setFehler(null);
    try {
      await imKern(() => api.kontoVerbinden({ adresse: haupt, aufbewahrungTage: tage }));
      nachAenderung();
    } catch (e) {
      setFehler(alsVerbindenFehler(e));
    } finally {
      setErneuern(false);
    }
  };

  const trennen = async () => {
    setTrennenPruefen(true);
    let liste: VerlustDto[] = [];
    let gescheitert = false;
    try {
      liste = (await api.trennenVerlust()).filter(
        (v) => (v.notizen > 0 && !v.notizenBeimAnbieter) || (v.aufgaben > 0 && !v.aufgabenBeimAnbieter),
      );
    } catch {
      gescheitert = true;
    } finally {
      setTrennenPruefen(false);
    }
    if (liste.length === 0 && !gescheitert) await wirklichTrennen();
    else setVerlust({ liste, gescheitert });
  };
  const wirklichTrennen = async () => {
    setVerlust(null);
    setFehler(null);
    try {
      await imKern(() => api.kontoTrennen());
      setHaupt(null);
      nachAenderung();
    } catch (e) {
      setFehler(alsVerbindenFehler(e));
    }
  };

  const wirklichEntfernen = async (k: KontoDto) => {
    setEntfernen(null);
    setFehler(null);
    let freigeben: (() => void) | null = null;
    const uhr = setTimeout(
      () => (freigeben = beschaeftigt(`„${k.adresse}“ wird getrennt … Das kann bei einem grossen Postfach eine Weile dauern. Bitte nicht schliessen.`)),
      350,
    );
    try {
      await imKern(() => api.kontoEntfernen({ adresse: k.adresse }));
      nachAenderung();
    } catch (e) {
      setFehler(alsVerbindenFehler(e));
    } finally {
      clearTimeout(uhr);
      (freigeben as (() => void) | null)?.();
    }
  };

  const lokal = ordner.reduce((s, o) => s + o.total, 0);
  const beimAnbieter = ordner.reduce((s, o) => s + o.onlineTotal, 0);

  return (
    <div className="konten-abschnitt" data-testid="konten-abschnitt">
      <section>
        <h3>Verbundenes Postfach</h3>
        {haupt ? (
          <div className="konten-karte" data-testid="hauptkonto">
            <strong>{haupt}</strong>
            {m365 ? (
              <>
                <span className="abzeichen">Microsoft 365 · Graph</span>
                <span className="abzeichen">Abfrage</span>
              </>
            ) : (
              <>
                <span className="abzeichen">Exchange · EWS</span>
                <span className="abzeichen">Push</span>
              </>
            )}
            <span className="abzeichen">verbunden</span>
            <button className="knopf" title="Entfernt auch die lokale Kopie. Die Post bleibt beim Anbieter." onClick={trennen} disabled={trennenPruefen}>
              {trennenPruefen ? "wird geprüft …" : "Trennen"}
            </button>
          </div>
        ) : (
          <p data-testid="kein-konto">Noch kein Postfach verbunden. Bis dahin bleibt Vexo Pavon leer — erfundene Post zeigt es nicht.</p>
        )}
        {haupt && m365 && (
          <div>
            <button className="knopf" onClick={rechteErneuern} disabled={erneuern}>
              {erneuern ? "Warte auf Microsoft …" : "Microsoft-Rechte erneuern"}
            </button>
            <p className="konten-hinweis">Öffnet die Microsoft-Anmeldung. Deine lokale Post und Aufbewahrung bleiben erhalten.</p>
          </div>
        )}
        {fehler && <Freigabe fehler={fehler} adresse={haupt ?? ""} danach={rechteErneuern} kopierText="Adresse kopieren" kopiertText="Kopiert" />}
      </section>

      {haupt && (
        <section>
          <table className="konten-zahlen">
            <tbody>
              <tr>
                <td>Ordner</td>
                <td>{zahl(ordner.length)}</td>
                <td>von</td>
                <td>{zahl(ordner.length)}</td>
                <td>geholt ✓</td>
              </tr>
              <tr>
                <td>Nachrichten</td>
                <td data-testid="nachrichten-lokal">{zahl(lokal)}</td>
                <td>von</td>
                <td>{zahl(beimAnbieter)}</td>
                <td>geholt{lokal >= beimAnbieter ? " ✓" : ""}</td>
              </tr>
              <tr>
                <td>Kontakte</td>
                <td colSpan={4}>nicht angebunden</td>
              </tr>
              <tr>
                <td>Termine</td>
                <td colSpan={4}>nicht angebunden</td>
              </tr>
            </tbody>
          </table>
          {tage > 0 && (
            <p className="konten-hinweis">
              Rechts steht der Bestand beim Anbieter. Vexo Pavon holt die letzten {tage} Tage — Älteres bleibt dort liegen.
            </p>
          )}
        </section>
      )}

      <section>
        <label className="konten-aufbewahrung">
          Aufbewahren{" "}
          <AufbewahrungWahl
            id="konten-aufbewahrung"
            wert={tage}
            setzen={(t) => {
              setTage(t);
              api.setAufbewahrung({ tage: t }).catch((e) => setFehler(alsVerbindenFehler(e)));
            }}
          />{" "}
          greift beim nächsten Abgleich
        </label>
      </section>

      {hauptKonto && (hauptKonto.protokoll === "graph" || hauptKonto.protokoll === "ews") && (
        <GeteiltePostfaecher geteilte={geteilte} besitzer={konten.filter((k) => !istGeteilt(k))} haupt={hauptKonto.adresse} nachAenderung={nachAenderung} entfernen={setEntfernen} />
      )}

      {weitere.length > 0 && (
        <section>
          <h3>Weitere eigene Konten</h3>
          {weitere.map((k) => (
            <div className="konten-zeile" key={k.adresse} data-testid="weiteres-konto">
              <span className="konten-adresse">{k.adresse}</span>
              <span className="abzeichen">{k.protokoll === "graph" ? "Microsoft 365" : "Exchange"}</span>
              <span>
                {zahl(k.nachrichten)} Nachrichten in {zahl(k.ordner)} Ordnern
              </span>
              <button className="knopf" title="Löscht die lokale Kopie. Die Post bleibt beim Anbieter." onClick={() => setEntfernen(k)}>
                Entfernen
              </button>
            </div>
          ))}
        </section>
      )}

      <section>
        <button className="knopf" data-testid="neues-konto" onClick={() => setNeu(true)}>
          Neues Konto hinzufügen
        </button>
      </section>

      {verlust && (
        <div className="schleier">
          <div className="karte konten-dialog" role="dialog" aria-label="Trennen nimmt Notizen und Aufgaben mit">
            <h2>Trennen nimmt Notizen und Aufgaben mit</h2>
            {verlust.gescheitert ? (
              <p>
                Was dabei verlorengeht, liess sich gerade nicht nachsehen — der Kern gleicht ab. Notizen und Aufgaben stehen nur
                auf diesem Rechner; alles andere holt der nächste Abgleich zurück.
              </p>
            ) : (
              <>
                <p>Sie stehen nur auf diesem Rechner — Vexo Pavon gleicht sie mit keinem Anbieter ab. Nach dem Trennen sind sie endgültig weg:</p>
                <ul>
                  {verlust.liste.map((v) => (
                    <li key={v.konto}>
                      {v.konto}: {mehrzahl(v.notizen, "Notiz", "Notizen")} und {mehrzahl(v.aufgaben, "Aufgabe", "Aufgaben")}
                    </li>
                  ))}
                </ul>
              </>
            )}
            <p>Nachrichten, Kontakte und Termine kommen beim nächsten Verbinden wieder.</p>
            <div className="karte-knoepfe">
              <button className="knopf" onClick={() => setVerlust(null)}>
                Abbrechen
              </button>
              <button className="knopf" onClick={wirklichTrennen}>
                Trotzdem trennen
              </button>
            </div>
          </div>
        </div>
      )}

      {entfernen && (
        <div className="schleier" onKeyDown={(e) => e.key === "Escape" && setEntfernen(null)}>
          <div className="karte konten-dialog" role="dialog" aria-label={`„${entfernen.adresse}“ entfernen?`}>
            <h2>„{entfernen.adresse}“ entfernen?</h2>
            <p>
              {istGeteilt(entfernen)
                ? "Das freigegebene Postfach wird samt lokaler Kopie entfernt. Die Freigabe im Exchange bleibt bestehen — hinzufügen geht jederzeit wieder."
                : "Die lokale Kopie wird gelöscht — Nachrichten, Volltextindex und alles, was daran hängt. Die Post bleibt beim Anbieter."}
            </p>
            <p className="konten-hinweis">Das dauert eine halbe Minute und lässt sich nicht abbrechen. Notizen und Aufgaben dieses Postfachs gehen mit.</p>
            <div className="karte-knoepfe">
              <button className="knopf" autoFocus onClick={() => wirklichEntfernen(entfernen)}>
                Entfernen
              </button>
              <button className="knopf" onClick={() => setEntfernen(null)}>
                Abbrechen
              </button>
            </div>
          </div>
        </div>
      )}

      {neu && (
        <NeuesKonto
          schliessen={() => setNeu(false)}
          verbunden={(adresse) => {
            setHaupt(adresse);
            setNeu(false);
            nachAenderung();
          }}
          anderes={() => {
            setNeu(false);
            setAnderes(true);
          }}
        />
      )}
      <Ersteinrichtung
        offen={anderes}
        schliessen={() => {
          setAnderes(false);
          laden();
        }}
      />
    </div>
  );
}

function GeteiltePostfaecher({
  geteilte,
  besitzer,
  haupt,
  nachAenderung,
  entfernen,
}: {
  geteilte: KontoDto[];
  besitzer: KontoDto[];
  haupt: string;
  nachAenderung: () => void;
  entfernen: (k: KontoDto) => void;
}) {
  const [adresse, setAdresse] = useState("");
  const [inhaber, setInhaber] = useState(haupt);
  const [laeuft, setLaeuft] = useState(false);
  const [fehler, setFehler] = useState<string | null>(null);
  const hinzufuegen = async () => {
    setLaeuft(true);
    setFehler(null);
    try {
      await imKern(() => api.geteiltesPostfach({ adresse: adresse.trim(), hauptkonto: inhaber || haupt }));
      setAdresse("");
      nachAenderung();
    } catch (e) {
      setFehler(alsVerbindenFehler(e).text);
    } finally {
      setLaeuft(false);
    }
  };
  return (
    <section>
      <h3>Freigegebene Postfächer</h3>
      {geteilte.map((k) => (
        <div className="konten-zeile" key={k.adresse} data-testid="geteiltes-postfach">
          <span className="konten-adresse">{k.adresse}</span>
          <span>
            {zahl(k.nachrichten)} Nachrichten in {zahl(k.ordner)} Ordnern
          </span>
          <button className="knopf" title="Entfernt das Postfach samt lokaler Kopie. Die Freigabe im Exchange bleibt." onClick={() => entfernen(k)}>
            Entfernen
          </button>
        </div>
      ))}
      <div className="konten-zeile">
        <select value={inhaber} onChange={(e) => setInhaber(e.target.value)} aria-label="Konto mit der Freigabe">
          {besitzer.map((k) => (
            <option key={k.adresse} value={k.adresse}>
              {k.adresse}
            </option>
          ))}
        </select>
        <input data-testid="geteilt-adresse" placeholder="team@firma.de" value={adresse} onChange={(e) => setAdresse(e.target.value)} disabled={laeuft} />
        <button className="knopf" disabled={laeuft || adresse.trim() === ""} onClick={hinzufuegen}>
          {laeuft ? "Prüfe Freigabe …" : "Hinzufügen"}
        </button>
      </div>
      {fehler && <div className="konten-fehler">{fehler}</div>}
      <p className="konten-hinweis">
        Ohne Kennwort — es gilt deine Anmeldung, das Postfach muss dir im Exchange mit Vollzugriff freigegeben sein. Bei Microsoft
        365 muss zusätzlich die Freigabe für Graph zugestimmt sein.
      </p>
    </section>
  );
}

function NeuesKonto({ schliessen, verbunden, anderes }: { schliessen: () => void; verbunden: (adresse: string) => void; anderes: () => void }) {
  const [f, setF] = useState<Formular>({ ...LEERES_FORMULAR, art: "exchange" });
  const { status, windowsMoeglich } = useIdentitaet(true, setF, {
    pruefen: "Windows-Domäne und Exchange-Daten werden geprüft …",
    keine: "Keine Windows-Domäne erkannt. Exchange-Daten bitte selbst eintragen.",
    fehler: "Domänendaten derzeit nicht verfügbar. Angaben bitte selbst eintragen.",
  });
  const { laeuft, fehler, los } = useVerbinden(f, setF, verbunden);
  return (
    <div className="schleier" onMouseDown={(e) => e.target === e.currentTarget && !laeuft && schliessen()}>
      <div className="karte konten-dialog" role="dialog" aria-label="Neues Konto hinzufügen">
        <div className="konten-kopf">
          <h2>Neues Konto hinzufügen</h2>
          <button className="kopf-knopf" aria-label="Schließen" onClick={schliessen} disabled={laeuft}>
            <i className="ph ph-x" />
          </button>
        </div>
        <p className="konten-status">{status}</p>
        <div className="konten-arten" role="radiogroup">
          <button role="radio" aria-checked={f.art === "exchange"} className="knopf" disabled={laeuft} onClick={() => setF((a) => ({ ...a, art: "exchange" }))}>
            Exchange
          </button>
          <button role="radio" aria-checked={false} className="knopf" disabled title="Gibt es noch nicht — Vexo Pavon spricht Exchange und Microsoft 365.">
            IMAP / SMTP <span className="abzeichen">folgt</span>
          </button>
          <button role="radio" aria-checked={f.art === "m365"} className="knopf" disabled={laeuft} onClick={() => setF((a) => ({ ...a, art: "m365" }))}>
            Microsoft 365
          </button>
        </div>
        <Felder f={f} setzen={setF} windowsMoeglich={windowsMoeglich} gesperrt={laeuft} />
        {f.art === "exchange" && (
          <p className="konten-hinweis">
            {f.windows
              ? "Verwendet die aktuelle Windows-Sitzung für diesen EWS-Server. Der Server muss Windows-Authentifizierung unterstützen."
              : "Verbindet über EWS. Das Kennwort geht in den Anmeldeinformationsspeicher von Windows; neue Post meldet der Server von selbst (Push)."}
          </p>
        )}
        <label className="konten-aufbewahrung">
          Davon aufbewahren <AufbewahrungWahl id="neu-aufbewahrung" wert={f.tage} setzen={(tage) => setF((a) => ({ ...a, tage }))} /> gilt ab dem
          ersten Abgleich
        </label>
        {fehler && <Freigabe fehler={fehler} adresse={f.adresse.trim()} danach={los} />}
        <div className="karte-knoepfe">
          {f.art === "m365" && (
            <button className="knopf" onClick={anderes} disabled={laeuft}>
              Anderes Konto
            </button>
          )}
          <button className="knopf" data-testid="neu-verbinden" disabled={laeuft || !verbindbar(f)} onClick={los}>
            {laeuft
              ? f.art === "m365"
                ? "Warte auf die Anmeldung …"
                : "Prüfe Server und Anmeldung …"
              : f.art === "m365"
                ? "Microsoft-Postfach verbinden"
                : "Exchange-Postfach verbinden"}
          </button>
        </div>
      </div>
    </div>
  );
}
