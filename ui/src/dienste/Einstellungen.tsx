// The settings sections "Über" (about data, software brought along by plug-ins, data protection) and
// "Aktualisierung", and the performance-log box of the view settings.
import { useCallback, useEffect, useState } from "react";
import { api, type PluginListeDto } from "../api";
import { updatePruefenGeteilt } from "../rahmen/updateFlagge";
import { blockadeText, lizenzKnopf, updateTitel, updateZeile, type UpdateAntwort } from "./logik";
import { fehlerText, type DatenschutzStand, type ProtokollStand, type UeberDto } from "./typen";
import "./dienste.css";

export function UeberAbschnitt() {
  const [ueber, setUeber] = useState<UeberDto | null>(null);
  useEffect(() => {
    api.ueber().then((u) => setUeber(u as UeberDto), () => setUeber(null));
  }, []);
  return (
    <div className="di-abschnitt">
      <div className="di-klein">Vexo Pavon</div>
      <section className="di-karte" data-testid="ueber-karte">
        <div className="di-zeile">
          <img src="/vexo-pavon.png" alt="" width={30} height={30} />
          <div>
            <b>Vexo Pavon {ueber?.fassung ?? "…"}</b>
            <div className="di-leise">Herausgeber: {ueber?.herausgeber ?? "—"}</div>
          </div>
        </div>
        <hr />
        <div className="di-leise">Erweiterungen liegen unter</div>
        <code className="di-pfad">{ueber?.pluginordner ?? "—"}</code>
      </section>
      <MitgelieferteSoftware />
      <DatenschutzBox />
    </div>
  );
}

function MitgelieferteSoftware() {
  const [liste, setListe] = useState<PluginListeDto[]>([]);
  const [lizenz, setLizenz] = useState<{ titel: string; text: string } | null>(null);
  const [fehler, setFehler] = useState("");
  useEffect(() => {
    api.pluginListe().then((l) => setListe(l.filter((p) => p.kennung)), () => setListe([]));
  }, []);
  const lizenzZeigen = async (kennung: string, datei: string) => {
    try {
      const t = await api.pluginLizenzdatei({ kennung, datei });
      setLizenz({ titel: datei, text: typeof t === "string" ? t : JSON.stringify(t) });
      setFehler("");
    } catch (f) {
      setFehler(fehlerText(f));
    }
  };
  return (
    <>
      <div className="di-klein">Mitgelieferte Software</div>
      <section className="di-karte">
        {liste.length === 0 ? (
          <p className="di-leise">Es ist keine Erweiterung installiert — mitgeliefert wird nichts, was eine eigene Lizenz mitbringt.</p>
        ) : (
          liste.map((p) => (
            <div key={p.kennung} className="di-paket">
              <div className="di-zeile">
                <b>{p.name}</b> <code>{p.fassung}</code>
                <span className="di-akzent">{p.lizenz || "Lizenz nicht angegeben"}</span>
              </div>
              {p.quelltext && (
                <div className="di-leise">
                  Quelltext:{" "}
                  <a href={p.quelltext} onClick={(e) => {
                    e.preventDefault();
                    api.linkOeffnen({ url: p.quelltext }).catch((f) => setFehler(fehlerText(f)));
                  }}>
                    {p.quelltext}
                  </a>
                </div>
              )}
              {p.lizenzdateien.length === 0 ? (
                <p className="di-warnfarbe">Dieses Paket legt keinen Lizenztext bei.</p>
              ) : (
                <div className="di-zeile">
                  {p.lizenzdateien.map((d) => (
                    <button key={d} className="knopf" onClick={() => void lizenzZeigen(p.kennung, d)}>
                      {lizenzKnopf(d)}
                    </button>
                  ))}
                </div>
              )}
            </div>
          ))
        )}
        {lizenz && (
          <div>
            <div className="di-zeile">
              <b>{lizenz.titel}</b>
              <button className="di-schlicht" onClick={() => setLizenz(null)}>zu</button>
            </div>
            <pre className="di-lizenz">{lizenz.text}</pre>
          </div>
        )}
        {fehler !== "" && <p className="di-warnung">{fehler}</p>}
      </section>
    </>
  );
}

/**
 * The data-protection box. Linux has no per-file encryption of the EFS kind, so the box offers no button that could
 * only fail here: it says what protects the data instead and shows the state the core reports.
 */
export function DatenschutzBox() {
  const [stand, setStand] = useState<DatenschutzStand | null>(null);
  useEffect(() => {
    api.datenschutzStand().then((s) => setStand(s as DatenschutzStand), () => undefined);
  }, []);
  return (
    <section className="di-karte" aria-label="Lokale Daten schützen">
      <h3>Lokale Daten schützen</h3>
      <p className="di-leise">
        Die Dateiverschlüsselung des Systems würde Datenbank, Suchindex und Nebendateien verschlüsseln. Der Schlüssel gehörte zu deinem Benutzerkonto; Programme unter diesem Benutzerkonto könnten die Daten weiterhin lesen.
      </p>
      <p className="di-leise">
        Linux bietet keine Verschlüsselung einzelner Dateien wie EFS an. Wer seine Post auf der Platte geschützt haben will, verschlüsselt das Benutzerverzeichnis oder die ganze Platte (zum Beispiel mit LUKS).
      </p>
      {stand?.aktiv && <p>EFS-Schutz ist aktiviert und wird beim Start geprüft.</p>}
      {stand?.fehler && (
        <p className="di-fehler" role="alert">
          {stand.fehler}
        </p>
      )}
    </section>
  );
}

export function AktualisierungAbschnitt() {
  const [antwort, setAntwort] = useState<UpdateAntwort | null>(null);
  const [pruefend, setPruefend] = useState(false);
  const [spielt, setSpielt] = useState(false);
  const [fehler, setFehler] = useState("");
  const pruefen = useCallback(async () => {
    setPruefend(true);
    try {
      setAntwort(await updatePruefenGeteilt());
      setFehler("");
    } catch (f) {
      setFehler(fehlerText(f));
    } finally {
      setPruefend(false);
    }
  }, []);
  useEffect(() => {
    void pruefen();
  }, [pruefen]);
  const einspielen = async () => {
    setSpielt(true);
    try {
      await api.updateEinspielen();
    } catch (f) {
      setFehler(fehlerText(f));
      setSpielt(false);
    }
  };
  return (
    <div className="di-abschnitt">
      <div className="di-klein">Aktualisierung</div>
      <section className="di-karte" data-testid="update-karte">
        <div className="di-zeile">
          <span className={antwort?.verfuegbar ? "di-symbol an" : "di-symbol"}>
            <i className={antwort?.verfuegbar ? "ph ph-download-simple" : "ph ph-check"} aria-hidden="true" />
          </span>
          <div>
            <b data-testid="update-titel">{updateTitel(pruefend, antwort)}</b>
            <div className="di-leise">{updateZeile(antwort)}</div>
          </div>
          <span className="fuell" />
          {antwort?.verfuegbar ? (
            <button className="knopf akzent" disabled={spielt || pruefend} onClick={() => void einspielen()}>
              {spielt ? "Wird eingespielt …" : "Einspielen und neu starten"}
            </button>
          ) : antwort && !antwort.eingerichtet ? null : (
            <button className="knopf" disabled={pruefend} onClick={() => void pruefen()}>
              <i className="ph ph-arrows-clockwise" aria-hidden="true" /> Nachsehen
            </button>
          )}
        </div>
        {antwort?.hinweise && (
          <>
            <hr />
            <p className="di-hinweise">{antwort.hinweise}</p>
          </>
        )}
        {fehler !== "" && (
          <p className="di-warnung" role="alert">
            <i className="ph ph-warning-circle" aria-hidden="true" /> {fehler}
          </p>
        )}
        <p className="di-leise">
          Aktualisierungen sind signiert; eine unsignierte oder fremd signierte Fassung lehnt Vexo Pavon ab. Eingespielt wird nur auf Klick — nie von selbst.
        </p>
      </section>
    </div>
  );
}

export function LeistungsprotokollBox() {
  const [stand, setStand] = useState<ProtokollStand | null>(null);
  const [meldung, setMeldung] = useState("");
  const lesen = useCallback(() => {
    api.protokollStand().then((s) => setStand(s as ProtokollStand), () => undefined);
  }, []);
  useEffect(lesen, [lesen]);
  const hakt = async () => {
    const zeit = new Date().toLocaleTimeString("de-DE", { hour: "2-digit", minute: "2-digit", second: "2-digit" });
    try {
      await api.protokollMarke({ text: `von Hand gesetzt (${zeit})` });
      setMeldung(`Marke gesetzt um ${zeit}. Sie steht jetzt im Protokoll.`);
      lesen();
    } catch (f) {
      setMeldung(fehlerText(f));
    }
  };
  const zeigen = async () => {
    try {
      await api.protokollZeigen();
    } catch (f) {
      setMeldung(fehlerText(f));
    }
  };
  const lang = (stand?.laengsteBlockadeMs ?? 0) > 1000;
  return (
    <section className="di-karte" aria-label="Leistungsprotokoll" data-testid="leistungsprotokoll">
      <div className="di-zeile">
        <i className={`ph ph-pulse ${lang ? "di-fehlerfarbe" : "di-akzent"}`} aria-hidden="true" />
        <b>Leistungsprotokoll</b>
      </div>
      <p className="di-leise">
        Vexo Pavon merkt sich, wann das Fenster stand und worauf es wartete — Namen und Zahlen, keine Post. {blockadeText(stand?.laengsteBlockadeMs)}
      </p>
      <div className="di-zeile">
        <button className="knopf" onClick={() => void hakt()}>Es hakt gerade</button>
        <button className="knopf" onClick={() => void zeigen()}>Ordner zeigen</button>
        <span className="di-leise">{stand ? `${stand.zeilen} Zeilen` : "…"}</span>
      </div>
      {stand && stand.pfad !== "" && (
        <code className="di-pfad di-abgeschnitten" data-tip={stand.pfad} title={stand.pfad}>
          {stand.pfad}
        </code>
      )}
      {meldung !== "" && <p className="di-leise" data-testid="protokoll-meldung">{meldung}</p>}
    </section>
  );
}
