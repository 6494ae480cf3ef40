// The usage view of the assistant settings: what the endpoint reported, per period, mailbox and occasion.
import { useEffect, useState } from "react";
import { api, type VerbrauchDto } from "../../api";
import { abMs, anlassTitel, zahl, ZEITRAEUME, type Zeitraum } from "../logik";

export function Verbrauch() {
  const [zeitraum, setZeitraum] = useState<Zeitraum>("monat");
  const [daten, setDaten] = useState<VerbrauchDto | null>(null);
  useEffect(() => {
    let aktiv = true;
    setDaten(null);
    api.verbrauch({ abMs: abMs(zeitraum) }).then(
      (d) => aktiv && setDaten(d),
      () => aktiv && setDaten(null),
    );
    return () => {
      aktiv = false;
    };
  }, [zeitraum]);
  const wert = (n: number | undefined) => (daten && n !== undefined ? zahl(n) : "–");
  return (
    <>
      <section className="ki-karte" aria-label="Verbrauch">
        <div className="ki-knopfzeile">
          <h3>Verbrauch</h3>
          <span className="fuell" />
          <select aria-label="Zeitraum" value={zeitraum} onChange={(e) => setZeitraum(e.target.value as Zeitraum)}>
            {ZEITRAEUME.map((z) => (
              <option key={z.wert} value={z.wert}>
                {z.titel}
              </option>
            ))}
          </select>
        </div>
        <div className="ki-zahlen">
          <div>
            <span className="ki-leise">Eingabe</span>
            <b>{wert(daten?.eingabeToken)}</b>
          </div>
          <div>
            <span className="ki-leise">Ausgabe</span>
            <b>{wert(daten?.ausgabeToken)}</b>
          </div>
          <div>
            <span className="ki-leise">Gesamt</span>
            <b>{wert(daten ? daten.eingabeToken + daten.ausgabeToken : undefined)}</b>
          </div>
          <div>
            <span className="ki-leise">Aufrufe</span>
            <b>{wert(daten?.aufrufe)}</b>
          </div>
        </div>
        {daten && daten.zeilen.length === 0 && <div className="ki-leise">In diesem Zeitraum hat der Assistent nichts gerechnet.</div>}
        {daten && daten.zeilen.length > 0 && (
          <div className="ki-tabelle">
            {daten.zeilen.map((z) => (
              <div key={`${z.konto}/${z.anlass}`} style={{ display: "contents" }}>
                <span>{z.konto}</span>
                <span>{anlassTitel(z.anlass)}</span>
                <span>{zahl(z.aufrufe)}×</span>
                <span>{zahl(z.eingabeToken + z.ausgabeToken)}</span>
              </div>
            ))}
          </div>
        )}
      </section>
      <p className="ki-leise">Gezählt wird, was der Endpunkt selbst meldet. Nennt er keine Zahlen, bleibt die Buchung aus — geschätzt wird hier nichts.</p>
    </>
  );
}
