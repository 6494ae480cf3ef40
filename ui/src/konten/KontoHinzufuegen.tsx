// The settings' "Neues Konto hinzufügen" dialog: Exchange (preset) or Microsoft 365; IMAP is announced only.
import { useVerbindenFormular } from "./formular";
import { exchangeBereit, hinzufuegenIdentitaet } from "./konten";
import { AdressFeld, AufbewahrungWahl, ExchangeFelder, VerbindenFehlerAnzeige } from "./teile";

export function KontoHinzufuegen({
  offen,
  schliessen,
  verbunden,
  anderesKonto,
}: {
  offen: boolean;
  schliessen: () => void;
  verbunden: (adresse: string) => void;
  anderesKonto: () => void;
}) {
  const { microsoft, setMicrosoft, felder, setFelder, tage, setTage, status, windowsAngebot, laeuft, fehler, verbinden: anmelden } =
    useVerbindenFormular(offen, false, "Windows-Domäne und Exchange-Daten werden geprüft …", hinzufuegenIdentitaet);

  if (!offen) return null;
  const zu = () => !laeuft && schliessen();
  const verbinden = () => anmelden(verbunden);

  return (
    <div className="schleier" onMouseDown={(e) => e.target === e.currentTarget && zu()}>
      <div className="karte konten-dialog" role="dialog" aria-label="Neues Konto hinzufügen" data-testid="konto-hinzufuegen">
        <div className="konten-kopf">
          <h2>Neues Konto hinzufügen</h2>
          <button className="konten-zu" aria-label="Schließen" onClick={zu}>
            <i className="ph ph-x" aria-hidden="true" />
          </button>
        </div>
        <p className="konten-status">{status}</p>
        <div className="konten-modus" role="radiogroup">
          <button role="radio" aria-checked={!microsoft} className={!microsoft ? "an" : ""} disabled={laeuft} onClick={() => setMicrosoft(false)}>
            Exchange
          </button>
          <button role="radio" aria-checked={false} disabled data-tip="Gibt es noch nicht — Vexo Pavon spricht Exchange und Microsoft 365.">
            IMAP / SMTP <span className="konten-abzeichen">folgt</span>
          </button>
          <button role="radio" aria-checked={microsoft} className={microsoft ? "an" : ""} disabled={laeuft} onClick={() => setMicrosoft(true)}>
            Microsoft 365
          </button>
        </div>
        <AdressFeld felder={felder} setzen={setFelder} gesperrt={laeuft} />
        {!microsoft && (
          <>
            <ExchangeFelder felder={felder} setzen={setFelder} windowsAngebot={windowsAngebot} gesperrt={laeuft} />
            <p className="konten-hinweis">
              {felder.windows
                ? "Verwendet die aktuelle Windows-Sitzung für diesen EWS-Server. Der Server muss Windows-Authentifizierung unterstützen."
                : "Verbindet über EWS. Das Kennwort geht in den Schlüsselbund der Arbeitsumgebung; neue Post meldet der Server von selbst (Push)."}
            </p>
          </>
        )}
        <div className="konten-reihe">
          <span>Davon aufbewahren</span>
          <AufbewahrungWahl wert={tage} setzen={setTage} label="Davon aufbewahren" />
          <span className="konten-leise">gilt ab dem ersten Abgleich</span>
        </div>
        {fehler && (
          <VerbindenFehlerAnzeige fehler={fehler} adresse={felder.adresse} kopieren="Adresse für die IT kopieren" kopiert="kopiert" nachFreigabe={verbinden} />
        )}
        <div className="karte-knoepfe">
          {microsoft ? (
            <>
              <button className="knopf" disabled={laeuft} onClick={anderesKonto}>
                Anderes Konto
              </button>
              <button className="knopf akzent" disabled={laeuft} onClick={verbinden}>
                {laeuft ? "Warte auf die Anmeldung …" : "Microsoft-Postfach verbinden"}
              </button>
            </>
          ) : (
            <button className="knopf akzent" disabled={laeuft || !exchangeBereit(felder)} onClick={verbinden}>
              {laeuft ? "Prüfe Server und Anmeldung …" : "Exchange-Postfach verbinden"}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
