// The first-run connection dialog: opens by itself while no mailbox is connected (and from the accounts
// settings' "Anderes Konto"), connects Microsoft 365 or Exchange and starts the first synchronisation.
import { useEffect, useState } from "react";
import { useRahmen } from "../rahmen/dienste";
import { useVerbindenFormular } from "./formular";
import { ANWENDUNGS_ID_FEHLT, ersteinrichtungIdentitaet, exchangeBereit, microsoftBereit } from "./konten";
import { AblageWarnung, AdressFeld, AufbewahrungWahl, ExchangeFelder, VerbindenFehlerAnzeige, useEscape } from "./teile";

/** Where the password goes on this system: the desktop's keychain (Secret Service). */
export const KENNWORT_HINWEIS = "Verbindet über EWS. Das Kennwort wird im Schlüsselbund der Arbeitsumgebung gespeichert.";

export const ASSISTENT_HINWEIS =
  "Der Assistent rechnet erst, wenn in den Einstellungen unter „Assistent“ ein Endpunkt und ein Modell eingetragen sind. Er führt nichts aus, ohne dass du es freigibst.";

export function Ersteinrichtung({ offen, schliessen }: { offen: boolean; schliessen: () => void }) {
  const { abgleichen, status: stand } = useRahmen();
  const [verbunden, setVerbunden] = useState<string | null>(null);
  const { microsoft, setMicrosoft, anwendungsId, felder, setFelder, tage, setTage, status, windowsAngebot, laeuft, fehler, verbinden: anmelden } =
    useVerbindenFormular(offen, true, "Windows-Kontodaten werden geprüft …", ersteinrichtungIdentitaet);

  useEffect(() => {
    if (offen) setVerbunden(null);
  }, [offen]);

  useEscape(offen, schliessen);

  if (!offen) return null;

  const bereit = microsoft ? microsoftBereit(felder.adresse, anwendungsId) : exchangeBereit(felder);
  // On a store that cannot keep anything, connecting is not what the dialog invites: first the file, then a mailbox.
  const nurSitzung = Boolean(stand?.storageGrund);
  const verbinden = () =>
    anmelden((adresse) => {
      setVerbunden(adresse);
      abgleichen();
    });

  return (
    <div className="schleier" onMouseDown={(e) => e.target === e.currentTarget && schliessen()}>
      <div className="karte konten-dialog" role="dialog" aria-label={verbunden === null ? "Konto verbinden" : "Postfach verbunden"} data-testid="ersteinrichtung">
        <div className="konten-kopf">
          <h2>{verbunden === null ? "Konto verbinden" : "Postfach verbunden"}</h2>
          {verbunden === null && (
            <button className="konten-zu" aria-label="Schließen" onClick={schliessen}>
              <i className="ph ph-x" aria-hidden="true" />
            </button>
          )}
        </div>
        {/* On a store in memory nothing connected here outlives the program: said before anyone connects. */}
        {stand?.storageGrund && <AblageWarnung grund={stand.storageGrund} />}
        {nurSitzung && verbunden === null && (
          <p className="konten-intro" data-testid="nur-sitzung">
            Ein Postfach, das du jetzt verbindest, ist nur bis zum Beenden da — sein Abgleich wird nicht gespeichert und
            beginnt beim nächsten Start von vorn. Bring besser zuerst die Postfachdatei in Ordnung und starte Vexo Pavon
            dann neu.
          </p>
        )}
        {verbunden !== null ? (
          <>
            <p className="konten-intro">Der erste Abgleich läuft. Wie weit er ist, steht unten in der Statusleiste.</p>
            <div className="konten-kasten konten-gut">
              <strong>Verbunden</strong>
              <div data-testid="verbunden-adresse">{verbunden}</div>
            </div>
            <div className="konten-kasten">{ASSISTENT_HINWEIS}</div>
            <div className="karte-knoepfe">
              <button className="knopf akzent" onClick={schliessen}>
                Fertig
              </button>
            </div>
          </>
        ) : (
          <>
            <p className="konten-status" data-testid="identitaet-status">
              {status}
            </p>
            <div className="konten-modus" role="radiogroup">
              {[true, false].map((m) => (
                <button key={String(m)} role="radio" aria-checked={microsoft === m} className={microsoft === m ? "an" : ""} disabled={laeuft} onClick={() => setMicrosoft(m)}>
                  {m ? "Microsoft 365" : "Exchange"}
                </button>
              ))}
            </div>
            <AdressFeld felder={felder} setzen={setFelder} gesperrt={laeuft} />
            {!microsoft && <ExchangeFelder felder={felder} setzen={setFelder} windowsAngebot={windowsAngebot} gesperrt={laeuft} />}
            <p className="konten-hinweis">
              {microsoft
                ? "Die Anmeldung läuft im Systembrowser. Ein Kennwort nimmt Vexo Pavon dabei nie entgegen."
                : felder.windows
                  ? "Verwendet die Windows-Sitzung für diesen EWS-Server. Der Server muss Windows-Authentifizierung unterstützen."
                  : KENNWORT_HINWEIS}
            </p>
            {microsoft && !anwendungsId && (
              <p className="konten-kasten" role="note" data-testid="anwendungs-id-fehlt">
                {ANWENDUNGS_ID_FEHLT}
              </p>
            )}
            <div className="konten-reihe">
              <span>Davon aufbewahren</span>
              <AufbewahrungWahl wert={tage} setzen={setTage} label="Davon aufbewahren" />
              <span className="konten-leise">gilt ab dem ersten Abgleich</span>
            </div>
            {laeuft && microsoft && <p className="konten-hinweis">Die Anmeldung läuft im Browser. Vexo Pavon wartet bis zu fünf Minuten.</p>}
            {fehler && (
              <VerbindenFehlerAnzeige
                fehler={fehler}
                adresse={felder.adresse}
                kopieren="Adresse für die IT kopieren"
                kopiert="kopiert"
                nachFreigabe={verbinden}
              />
            )}
            <div className="karte-knoepfe">
              <button className={nurSitzung ? "knopf akzent" : "knopf"} onClick={schliessen}>
                {nurSitzung ? "Schließen" : "Abbrechen"}
              </button>
              <button className={nurSitzung ? "knopf" : "knopf akzent"} disabled={!bereit || laeuft} onClick={verbinden}>
                {laeuft
                  ? microsoft
                    ? "Warte auf die Anmeldung …"
                    : "Prüfe Server und Anmeldung …"
                  : nurSitzung
                    ? "Nur für diese Sitzung verbinden"
                    : "Verbinden"}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
