// The first-run connection dialog: opens by itself when the system has no account (and from the accounts
// section's "Anderes Konto"); connects Microsoft 365 or Exchange.
import { useEffect, useState } from "react";
import type { Ueberlagerung } from "../bildschirme";
import { useRahmen } from "../rahmen/dienste";
import { AufbewahrungWahl, Felder, Freigabe, LEERES_FORMULAR, useIdentitaet, useVerbinden, verbindbar, type Formular } from "./gemeinsam";
import "./konten.css";

export default function Ersteinrichtung({ offen, schliessen }: Ueberlagerung) {
  const { abgleichen } = useRahmen();
  const [f, setF] = useState<Formular>(LEERES_FORMULAR);
  const [verbunden, setVerbunden] = useState<string | null>(null);
  const { laeuft, fehler, los } = useVerbinden(f, setF, (adresse) => {
    setVerbunden(adresse);
    abgleichen();
  });
  const { status, windowsMoeglich } = useIdentitaetFuer(offen, setF);

  useEffect(() => {
    if (!offen) return;
    const taste = (e: KeyboardEvent) => e.key === "Escape" && !laeuft && schliessen();
    window.addEventListener("keydown", taste);
    return () => window.removeEventListener("keydown", taste);
  }, [offen, laeuft, schliessen]);

  if (!offen) return null;

  return (
    <div className="schleier" onMouseDown={(e) => e.target === e.currentTarget && !laeuft && schliessen()}>
      <div className="karte konten-dialog" role="dialog" aria-label={verbunden ? "Postfach verbunden" : "Konto verbinden"}>
        <div className="konten-kopf">
          <h2>{verbunden ? "Postfach verbunden" : "Konto verbinden"}</h2>
          <button className="kopf-knopf" aria-label="Schließen" onClick={schliessen} disabled={laeuft}>
            <i className="ph ph-x" />
          </button>
        </div>
        {verbunden ? (
          <>
            <p>Der erste Abgleich läuft. Wie weit er ist, steht unten in der Statusleiste.</p>
            <div className="konten-box" data-testid="verbunden">
              <strong>Verbunden</strong> {verbunden}
            </div>
            <div className="konten-box">
              Der Assistent rechnet erst, wenn in den Einstellungen unter „Assistent“ ein Endpunkt und ein Modell eingetragen
              sind. Er führt nichts aus, ohne dass du es freigibst.
            </div>
            <div className="karte-knoepfe">
              <button className="knopf" onClick={schliessen}>
                Fertig
              </button>
            </div>
          </>
        ) : (
          <>
            <p className="konten-status" data-testid="identitaet">
              {status}
            </p>
            <div className="konten-arten" role="radiogroup">
              {(["m365", "exchange"] as const).map((art) => (
                <button
                  key={art}
                  role="radio"
                  aria-checked={f.art === art}
                  className="knopf"
                  disabled={laeuft}
                  onClick={() => setF((alt) => ({ ...alt, art }))}
                >
                  {art === "m365" ? "Microsoft 365" : "Exchange"}
                </button>
              ))}
            </div>
            <Felder f={f} setzen={setF} windowsMoeglich={windowsMoeglich} gesperrt={laeuft} />
            <p className="konten-hinweis">
              {f.art === "m365"
                ? "Die Anmeldung läuft im Systembrowser. Ein Kennwort nimmt Vexo Pavon dabei nie entgegen."
                : f.windows
                  ? "Verwendet die Windows-Sitzung für diesen EWS-Server. Der Server muss Windows-Authentifizierung unterstützen."
                  : "Verbindet über EWS. Das Kennwort wird im Anmeldeinformationsspeicher von Windows gespeichert."}
            </p>
            <label className="konten-aufbewahrung">
              Davon aufbewahren <AufbewahrungWahl id="erst-aufbewahrung" wert={f.tage} setzen={(tage) => setF((alt) => ({ ...alt, tage }))} />{" "}
              gilt ab dem ersten Abgleich
            </label>
            {laeuft && f.art === "m365" && <p>Die Anmeldung läuft im Browser. Vexo Pavon wartet bis zu fünf Minuten.</p>}
            {fehler && <Freigabe fehler={fehler} adresse={f.adresse.trim()} danach={los} />}
            <div className="karte-knoepfe">
              <button className="knopf" onClick={schliessen} disabled={laeuft}>
                Abbrechen
              </button>
              <button className="knopf" data-testid="verbinden" disabled={laeuft || !verbindbar(f)} onClick={los}>
                {laeuft ? (f.art === "m365" ? "Warte auf die Anmeldung …" : "Prüfe Server und Anmeldung …") : "Verbinden"}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}

function useIdentitaetFuer(offen: boolean, setF: (f: (alt: Formular) => Formular) => void) {
  return useIdentitaet(offen, setF, {
    pruefen: "Windows-Kontodaten werden geprüft …",
    keine: "Keine AD-Domäne erkannt. Bitte die Kontodaten eintragen.",
  });
}
