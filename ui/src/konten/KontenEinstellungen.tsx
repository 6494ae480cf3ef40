// The settings section "Konten": the connected mailbox with its counts and retention, disconnecting, the
// shared and further own mailboxes, removing one, and adding a new account.
import { useCallback, useEffect, useState } from "react";
import { api, type FolderDto, type KontoDto } from "../api";
import { useRahmen } from "../rahmen/dienste";
import { Ersteinrichtung } from "./Ersteinrichtung";
import {
  alsVerbindenFehler, aufbewahrungHinweis, bestandAus, geteiltZeile, geteilteMoeglich, hauptkontoFuer, istGeteilt,
  istMicrosoft, kontenArten, verlustListe, verlustZeile, zahl,
} from "./konten";
import { KontoHinzufuegen } from "./KontoHinzufuegen";
import { AufbewahrungWahl, VerbindenFehlerAnzeige, useEscape } from "./teile";

interface Stand {
  aktuell: string | null;
  ordner: FolderDto[];
  tage: number;
  konten: KontoDto[];
}

const LEER: Stand = { aktuell: null, ordner: [], tage: 0, konten: [] };

async function standLaden(): Promise<Stand> {
  const [aktuell, ordner, tage, konten] = await Promise.all([
    api.kontoAktuell().catch(() => null),
    api.folders({ konto: null }).catch(() => [] as FolderDto[]),
    api.aufbewahrung().catch(() => 0),
    api.konten().catch(() => [] as KontoDto[]),
  ]);
  return { aktuell, ordner, tage: typeof tage === "number" ? tage : 0, konten };
}

const VERLUST_TITEL = "Trennen nimmt Notizen und Aufgaben mit";
const VERLUST_LISTE = "Sie stehen nur auf diesem Rechner — Vexo Pavon gleicht sie mit keinem Anbieter ab. Nach dem Trennen sind sie endgültig weg:";
const VERLUST_UNBEKANNT =
  "Was dabei verlorengeht, liess sich gerade nicht nachsehen — der Kern gleicht ab. Notizen und Aufgaben stehen nur auf diesem Rechner; alles andere holt der nächste Abgleich zurück.";
const GETEILT_HINWEIS =
  "Ohne Kennwort — es gilt deine Anmeldung, das Postfach muss dir im Exchange mit Vollzugriff freigegeben sein. Bei Microsoft 365 muss zusätzlich die Freigabe für Graph zugestimmt sein.";
const ENTFERNEN_GETEILT =
  "Das freigegebene Postfach wird samt lokaler Kopie entfernt. Die Freigabe im Exchange bleibt bestehen — hinzufügen geht jederzeit wieder.";
const ENTFERNEN_EIGEN = "Die lokale Kopie wird gelöscht — Nachrichten, Volltextindex und alles, was daran hängt. Die Post bleibt beim Anbieter.";

export default function KontenEinstellungen() {
  const { neuLaden, abgleichen, beschaeftigt } = useRahmen();
  const [stand, setStand] = useState<Stand>(LEER);
  const [fehler, setFehler] = useState<string | null>(null);
  const [pruefen, setPruefen] = useState(false);
  // True from the loss check until the disconnect answered: a second press would disconnect twice.
  const [trennt, setTrennt] = useState(false);
  const [verlust, setVerlust] = useState<{ zeilen: string[]; unbekannt: boolean } | null>(null);
  const [erneuern, setErneuern] = useState<{ laeuft: boolean; fehler: { text: string; freigabe: string | null } | null }>({ laeuft: false, fehler: null });
  const [entfernen, setEntfernen] = useState<KontoDto | null>(null);
  const [hinzufuegen, setHinzufuegen] = useState(false);
  const [ersteinrichtung, setErsteinrichtung] = useState(false);

  const laden = useCallback(() => {
    let aus = false;
    standLaden().then((s) => !aus && setStand(s));
    return () => {
      aus = true;
    };
  }, []);
  useEffect(() => laden(), [laden, neuLaden]);

  const arten = kontenArten(stand.konten);
  const haupt = stand.aktuell;
  const hauptKonto = arten.haupt;
  const microsoft = hauptKonto !== null && istMicrosoft(hauptKonto);

  const trennen = async () => {
    setFehler(null);
    setTrennt(true);
    try {
      await api.kontoTrennen();
      setVerlust(null);
      setStand((s) => ({ ...s, aktuell: null, ordner: [], konten: [] }));
      abgleichen();
    } catch (e) {
      setVerlust(null);
      setFehler(alsVerbindenFehler(e).text);
    } finally {
      setTrennt(false);
    }
  };
  const trennenPruefen = async () => {
    setPruefen(true);
    setFehler(null);
    let zeilen: string[] = [];
    let unbekannt = false;
    try {
      zeilen = verlustListe(await api.trennenVerlust()).map(verlustZeile);
    } catch {
      unbekannt = true;
    }
    setPruefen(false);
    if (!unbekannt && zeilen.length === 0) await trennen();
    else setVerlust({ zeilen, unbekannt });
  };

  const rechteErneuern = async () => {
    setErneuern({ laeuft: true, fehler: null });
    try {
      const adresse = await api.kontoVerbinden({ adresse: haupt, aufbewahrungTage: stand.tage });
      setErneuern({ laeuft: false, fehler: null });
      if (typeof adresse === "string" && adresse !== "") setStand((s) => ({ ...s, aktuell: adresse }));
      abgleichen();
    } catch (e) {
      setErneuern({ laeuft: false, fehler: alsVerbindenFehler(e) });
    }
  };

  const aufbewahrungSetzen = (tage: number) => {
    setStand((s) => ({ ...s, tage }));
    api.setAufbewahrung({ tage }).catch((e) => setFehler(alsVerbindenFehler(e).text));
  };

  const entfernenBestaetigt = async (k: KontoDto) => {
    setEntfernen(null);
    setFehler(null);
    const fertig = beschaeftigt(`„${k.adresse}“ wird getrennt …`);
    try {
      await api.kontoEntfernen({ adresse: k.adresse });
      setStand((s) => ({ ...s, konten: s.konten.filter((x) => x.adresse !== k.adresse) }));
      abgleichen();
    } catch (e) {
      setFehler(alsVerbindenFehler(e).text);
    } finally {
      fertig();
    }
  };

  const hinweis = aufbewahrungHinweis(stand.tage);
  return (
    <section className="konten-einstellungen" data-abschnitt-inhalt="konten">
      <h2>Konten</h2>
      <h3>Verbundenes Postfach</h3>
      {haupt ? (
        <div className="konten-karte" data-testid="hauptkonto">
          <div className="konten-karte-kopf">
            <strong data-testid="hauptkonto-adresse">{haupt}</strong>
            <span className="konten-abzeichen">{microsoft ? "Microsoft 365 · Graph" : "Exchange · EWS"}</span>
            <span className="konten-abzeichen">{microsoft ? "Abfrage" : "Push"}</span>
            <span className="konten-abzeichen konten-gut">verbunden</span>
            <button className="knopf" data-tip="Entfernt auch die lokale Kopie. Die Post bleibt beim Anbieter." disabled={pruefen || trennt} onClick={trennenPruefen}>
              {pruefen ? "wird geprüft …" : "Trennen"}
            </button>
          </div>
          {microsoft && (
            <div className="konten-erneuern">
              <button className="knopf" disabled={erneuern.laeuft} onClick={rechteErneuern}>
                {erneuern.laeuft ? "Warte auf Microsoft …" : "Microsoft-Rechte erneuern"}
              </button>
              <span className="konten-leise">Öffnet die Microsoft-Anmeldung. Deine lokale Post und Aufbewahrung bleiben erhalten.</span>
              {erneuern.fehler && (
                <VerbindenFehlerAnzeige fehler={erneuern.fehler} adresse={haupt} kopieren="Adresse kopieren" kopiert="Kopiert" nachFreigabe={rechteErneuern} />
              )}
            </div>
          )}
          <table className="konten-bestand">
            <tbody>
              {bestandAus(stand.ordner).map((b) => (
                <tr key={b.titel} data-bestand={b.titel}>
                  <th>{b.titel}</th>
                  {b.hier === null ? (
                    <td colSpan={4} className="konten-leise">
                      nicht angebunden
                    </td>
                  ) : (
                    <>
                      <td className="konten-zahl">{zahl(b.hier)}</td>
                      <td className="konten-leise">von</td>
                      <td className="konten-zahl">{zahl(b.dort ?? 0)}</td>
                      <td className="konten-leise">
                        geholt{b.voll && <i className="ph ph-check konten-haken-zeichen" aria-label="vollständig" />}
                      </td>
                    </>
                  )}
                </tr>
              ))}
            </tbody>
          </table>
          {hinweis && <p className="konten-leise">{hinweis}</p>}
          <div className="konten-reihe">
            <span>Aufbewahren</span>
            <AufbewahrungWahl wert={stand.tage} setzen={aufbewahrungSetzen} label="Aufbewahren" />
            <span className="konten-leise">greift beim nächsten Abgleich</span>
          </div>
        </div>
      ) : (
        <p className="konten-leer">Noch kein Postfach verbunden. Bis dahin bleibt Vexo Pavon leer — erfundene Post zeigt es nicht.</p>
      )}
      {fehler && (
        <p className="fehler" role="alert">
          {fehler}
        </p>
      )}

      {geteilteMoeglich(hauptKonto) && (
        <GeteilteBlock konten={stand.konten} geteilt={arten.geteilt} haupt={haupt} entfernen={setEntfernen} abgleichen={abgleichen} />
      )}

      {arten.weitere.length > 0 && (
        <>
          <h3>Weitere eigene Konten</h3>
          <ul className="konten-liste" data-testid="weitere-konten">
            {arten.weitere.map((k) => (
              <li key={k.adresse} data-konto={k.adresse}>
                <strong>{k.adresse}</strong>
                <span className="konten-abzeichen">{istMicrosoft(k) ? "Microsoft 365" : "Exchange"}</span>
                <span className="konten-leise">{geteiltZeile(k)}</span>
                <button className="knopf" data-tip="Löscht die lokale Kopie. Die Post bleibt beim Anbieter." onClick={() => setEntfernen(k)}>
                  Entfernen
                </button>
              </li>
            ))}
          </ul>
        </>
      )}

      <div className="konten-reihe">
        <button className="knopf akzent" onClick={() => setHinzufuegen(true)}>
          Neues Konto hinzufügen
        </button>
      </div>

      {verlust && (
        <Bestaetigung titel={VERLUST_TITEL} abbrechen={() => setVerlust(null)} ok="Trotzdem trennen" bestaetigen={trennen} gesperrt={trennt}>
          {verlust.unbekannt ? (
            <p>{VERLUST_UNBEKANNT}</p>
          ) : (
            <>
              <p>{VERLUST_LISTE}</p>
              <ul>
                {verlust.zeilen.map((z) => (
                  <li key={z}>{z}</li>
                ))}
              </ul>
            </>
          )}
          <p className="konten-leise">Nachrichten, Kontakte und Termine kommen beim nächsten Verbinden wieder.</p>
        </Bestaetigung>
      )}
      {entfernen && (
        <Bestaetigung titel={`„${entfernen.adresse}“ entfernen?`} abbrechen={() => setEntfernen(null)} ok="Entfernen" bestaetigen={() => entfernenBestaetigt(entfernen)} okZuerst>
          <p>{istGeteilt(entfernen) ? ENTFERNEN_GETEILT : ENTFERNEN_EIGEN}</p>
          <p className="konten-leise">Das dauert eine halbe Minute und lässt sich nicht abbrechen. Notizen und Aufgaben dieses Postfachs gehen mit.</p>
        </Bestaetigung>
      )}
      <KontoHinzufuegen
        offen={hinzufuegen}
        schliessen={() => setHinzufuegen(false)}
        verbunden={(adresse) => {
          setHinzufuegen(false);
          setStand((s) => ({ ...s, aktuell: adresse }));
          laden();
          abgleichen();
        }}
        anderesKonto={() => {
          setHinzufuegen(false);
          setErsteinrichtung(true);
        }}
      />
      <Ersteinrichtung
        offen={ersteinrichtung}
        schliessen={() => {
          setErsteinrichtung(false);
          laden();
        }}
      />
    </section>
  );
}

function GeteilteBlock({
  konten,
  geteilt,
  haupt,
  entfernen,
  abgleichen,
}: {
  konten: KontoDto[];
  geteilt: KontoDto[];
  haupt: string | null;
  entfernen: (k: KontoDto) => void;
  abgleichen: () => void;
}) {
  const eigene = konten.filter((k) => !istGeteilt(k));
  const [besitzer, setBesitzer] = useState("");
  const [adresse, setAdresse] = useState("");
  const [laeuft, setLaeuft] = useState(false);
  const [fehler, setFehler] = useState<string | null>(null);
  const gewaehlt = hauptkontoFuer(besitzer, haupt, eigene) ?? "";
  const hinzu = async () => {
    setLaeuft(true);
    setFehler(null);
    try {
      await api.geteiltesPostfach({ adresse: adresse.trim(), hauptkonto: gewaehlt || undefined });
      setAdresse("");
      abgleichen();
    } catch (e) {
      setFehler(alsVerbindenFehler(e).text);
    } finally {
      setLaeuft(false);
    }
  };
  return (
    <>
      <h3>Freigegebene Postfächer</h3>
      <ul className="konten-liste" data-testid="geteilte-konten">
        {geteilt.map((k) => (
          <li key={k.adresse} data-konto={k.adresse}>
            <strong>{k.adresse}</strong>
            <span className="konten-leise">{geteiltZeile(k)}</span>
            <button className="knopf" data-tip="Entfernt das Postfach samt lokaler Kopie. Die Freigabe im Exchange bleibt." onClick={() => entfernen(k)}>
              Entfernen
            </button>
          </li>
        ))}
      </ul>
      <div className="konten-reihe">
        <select className="konten-wahl" aria-label="Besitzer" value={gewaehlt} onChange={(e) => setBesitzer(e.target.value)}>
          {eigene.map((k) => (
            <option key={k.adresse} value={k.adresse}>
              {k.adresse}
            </option>
          ))}
        </select>
        <input className="konten-eingabe" aria-label="Adresse des freigegebenen Postfachs" value={adresse} onChange={(e) => setAdresse(e.target.value)} spellCheck={false} />
        <button className="knopf" disabled={adresse.trim() === "" || laeuft} onClick={hinzu}>
          {laeuft ? "Prüfe Freigabe …" : "Hinzufügen"}
        </button>
      </div>
      {fehler && <p className="fehler">{fehler}</p>}
      <p className="konten-leise">{GETEILT_HINWEIS}</p>
    </>
  );
}

/** A confirmation dialog; Escape cancels. */
function Bestaetigung({
  titel,
  children,
  ok,
  bestaetigen,
  abbrechen,
  okZuerst,
  gesperrt,
}: {
  titel: string;
  children: React.ReactNode;
  ok: string;
  bestaetigen: () => void;
  abbrechen: () => void;
  okZuerst?: boolean;
  gesperrt?: boolean;
}) {
  useEscape(true, abbrechen);
  const okKnopf = (
    <button key="ok" className="knopf akzent" disabled={gesperrt} onClick={bestaetigen}>
      {ok}
    </button>
  );
  const zurueck = (
    <button key="ab" className="knopf" onClick={abbrechen}>
      Abbrechen
    </button>
  );
  return (
    <div className="schleier" onMouseDown={(e) => e.target === e.currentTarget && abbrechen()}>
      <div className="karte konten-dialog" role="dialog" aria-label={titel}>
        <h2>{titel}</h2>
        {children}
        <div className="karte-knoepfe">{okZuerst ? [okKnopf, zurueck] : [zurueck, okKnopf]}</div>
      </div>
    </div>
  );
}
