// The fonts box of the extensions settings: the state of the editor's font catalogue, building and discarding it.
import { useEffect, useState } from "react";
import { api } from "../api";
import { fehlerText } from "../mail/stand";
import "../dienste/dienste.css";
import "./editor.css";

export interface SchriftenStandDto {
  da: boolean;
  familien: number;
  dateien: number;
  quellen: string[];
  ordner: string;
  klagen: string[];
}

export function SchriftenBox() {
  const [stand, setStand] = useState<SchriftenStandDto | null>(null);
  const [laeuft, setLaeuft] = useState(false);
  const [fehler, setFehler] = useState<string | null>(null);
  useEffect(() => {
    api.schriftenStand().then(
      (s) => setStand(s as SchriftenStandDto),
      () => undefined,
    );
  }, []);
  const ausfuehren = async (befehl: () => Promise<unknown>) => {
    setLaeuft(true);
    setFehler(null);
    try {
      setStand((await befehl()) as SchriftenStandDto);
    } catch (f) {
      setFehler(fehlerText(f));
    } finally {
      setLaeuft(false);
    }
  };
  const klagen = stand?.klagen ?? [];
  return (
    <div className="di-abschnitt" data-testid="schriften-box">
      <div className="di-klein">Schriften</div>
      <section className="di-karte">
        {!stand ? (
          <p className="di-leise">wird gelesen …</p>
        ) : stand.da ? (
          <p>
            Der Editor kennt die Schriften dieses Rechners: <b>{stand.familien}</b> {stand.familien === 1 ? "Familie" : "Familien"} über den
            Grundstock hinaus, aus {stand.dateien} {stand.dateien === 1 ? "Datei" : "Dateien"}.
          </p>
        ) : (
          <p>
            Der Editor benutzt nur den Grundstock des Pakets — Ersatzschriften mit denselben Breiten. Die Umbrüche stimmen damit, die Namen im
            Menü sind andere.
          </p>
        )}
        <div className="di-zeile">
          <button className="knopf klein akzent" disabled={laeuft || !stand} onClick={() => void ausfuehren(api.schriftenBauen)}>
            {laeuft ? "liest …" : stand?.da ? "Neu einlesen" : "Schriften einlesen"}
          </button>
          {stand?.da && (
            <button className="knopf klein" disabled={laeuft} onClick={() => void ausfuehren(api.schriftenVerwerfen)}>
              Verwerfen
            </button>
          )}
          <span className="di-leise schriften-quellen">
            {stand && stand.quellen.length ? stand.quellen.join(" · ") : "Kein Schriftordner gefunden."}
          </span>
        </div>
        {stand?.da && (
          <>
            <p className="di-leise">
              Die Schriftdateien werden <b>nicht kopiert</b> — der Katalog merkt sich, wo sie liegen. Wird eine deinstalliert, fehlt sie im
              Editor; einmal neu einlesen bringt die Liste wieder in Ordnung.
            </p>
            <code className="di-pfad">{stand.ordner}</code>
          </>
        )}
        {klagen.length > 0 && (
          <p className="schriften-warnung">
            Übergangen: {klagen.slice(0, 5).join(" · ")}
            {klagen.length > 5 ? ` … und ${klagen.length - 5} weitere` : ""}
          </p>
        )}
        {fehler && <p className="schriften-warnung">{fehler}</p>}
      </section>
    </div>
  );
}
