// The feedback dialog ("Rückmeldung geben") and the feedback-target box of the view settings.
import { useEffect, useRef, useState } from "react";
import { api } from "../api";
import { ARTEN, kannSenden, kopierText, type Art } from "./logik";
import { fehlerText, type RueckmeldungUmstaende, type Vorgang } from "./typen";
import "./dienste.css";

export function RueckmeldungDialog({ offen, schliessen }: { offen: boolean; schliessen: () => void }) {
  if (!offen) return null;
  return <Dialog schliessen={schliessen} />;
}

function Dialog({ schliessen }: { schliessen: () => void }) {
  const [art, setArt] = useState<Art>("fehler");
  const [titel, setTitel] = useState("");
  const [text, setText] = useState("");
  const [mitProtokoll, setMitProtokoll] = useState(false);
  const [umstaende, setUmstaende] = useState<RueckmeldungUmstaende | null>(null);
  const [auszugZeigen, setAuszugZeigen] = useState(false);
  const [sendet, setSendet] = useState(false);
  const [fehler, setFehler] = useState("");
  const [vorgang, setVorgang] = useState<Vorgang | null>(null);
  const [kopiert, setKopiert] = useState(false);
  const kopiertUhr = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    api.rueckmeldungUmstaende().then(
      (u) => setUmstaende(u as RueckmeldungUmstaende),
      () => setUmstaende(null),
    );
    return () => {
      if (kopiertUhr.current) clearTimeout(kopiertUhr.current);
    };
  }, []);

  const absenden = async () => {
    setSendet(true);
    setFehler("");
    try {
      const v = (await api.rueckmeldungSenden({ titel: titel.trim(), text: text.trim(), art, mitProtokoll })) as Vorgang;
      setVorgang(v);
    } catch (f) {
      setFehler(fehlerText(f));
    } finally {
      setSendet(false);
    }
  };
  const kopieren = async () => {
    try {
      await navigator.clipboard.writeText(kopierText(titel, text, umstaende, mitProtokoll));
      setKopiert(true);
      if (kopiertUhr.current) clearTimeout(kopiertUhr.current);
      kopiertUhr.current = setTimeout(() => setKopiert(false), 1800);
    } catch {
      /* the clipboard refused; nothing to show */
    }
  };

  const auszug = umstaende?.protokoll ?? "";
  const punkte = (w: string | undefined) => (umstaende ? w : "…");
  return (
    <div className="schleier di-schleier" onMouseDown={(e) => e.target === e.currentTarget && schliessen()}>
      <div className="di-dialog" role="dialog" aria-label="Rückmeldung">
        <header className="di-kopf">
          <i className="ph ph-chat-dots" aria-hidden="true" />
          <b>Rückmeldung</b>
          <span className="fuell" />
          <button className="di-zu" aria-label="Schließen" data-tip="Schließen" onClick={schliessen}>
            <i className="ph ph-x" aria-hidden="true" />
          </button>
        </header>
        {vorgang ? (
          <div className="di-erfolg" data-testid="rueckmeldung-erfolg">
            <p>
              <i className="ph ph-check-circle" aria-hidden="true" /> Angelegt
              {vorgang.nummer !== 0 ? ` als Vorgang #${vorgang.nummer}` : ""}. Danke — was daraus wird, steht dort.
            </p>
            {vorgang.url !== "" && (
              <button className="knopf" onClick={() => void api.linkOeffnen({ url: vorgang.url }).catch(() => undefined)}>
                Vorgang öffnen
              </button>
            )}
          </div>
        ) : (
          <>
            <div className="di-arten" role="radiogroup" aria-label="Art">
              {ARTEN.map((a) => (
                <button key={a.wert} role="radio" aria-checked={art === a.wert} className={art === a.wert ? "an" : ""} onClick={() => setArt(a.wert)}>
                  {a.titel}
                </button>
              ))}
            </div>
            <input
              className="di-feld"
              autoFocus
              value={titel}
              placeholder="In einer Zeile: was ist passiert?"
              onChange={(e) => setTitel(e.target.value)}
            />
            <textarea
              className="di-feld di-text"
              rows={7}
              value={text}
              placeholder="Was hast du getan, was hast du erwartet, was ist stattdessen passiert?"
              onChange={(e) => setText(e.target.value)}
            />
            <hr />
            <div className="di-klein">Geht mit</div>
            <p className="di-leise">
              Fassung {punkte(umstaende?.fassung)} · {punkte(umstaende?.system)} · {punkte(umstaende?.postfaecher)}
              <br />
              Keine Mailinhalte, keine Adressen, keine Betreffzeilen.
            </p>
            {auszug !== "" && (
              <>
                <label className="di-schalter">
                  <input type="checkbox" checked={mitProtokoll} onChange={(e) => setMitProtokoll(e.target.checked)} />
                  Auszug aus dem Leistungsprotokoll mitschicken
                </label>
                <button className="di-schlicht" onClick={() => setAuszugZeigen((z) => !z)}>
                  {auszugZeigen ? "Auszug ausblenden" : "Auszug ansehen …"}
                </button>
                {auszugZeigen && <pre className="di-auszug">{auszug}</pre>}
              </>
            )}
            {umstaende && umstaende.ziel.trim() === "" && (
              <p className="di-warnung">
                <i className="ph ph-warning" aria-hidden="true" /> Für Rückmeldungen ist noch keine Adresse hinterlegt — sie steht unter Einstellungen → Ansicht. Bis dahin lässt sich der Text kopieren.
              </p>
            )}
            {fehler !== "" && (
              <p className="di-fehler" role="alert">
                <i className="ph ph-warning" aria-hidden="true" /> {fehler}
              </p>
            )}
            <footer className="di-fuss">
              <button className="knopf akzent" disabled={!kannSenden(titel, text, sendet, umstaende)} onClick={() => void absenden()}>
                {sendet ? (
                  <>
                    <i className="ph ph-circle-dashed" aria-hidden="true" /> Wird angelegt …
                  </>
                ) : (
                  <>
                    <i className="ph ph-paper-plane-tilt" aria-hidden="true" /> Absenden
                  </>
                )}
              </button>
              <button className="knopf" onClick={() => void kopieren()}>
                {kopiert ? "Kopiert" : "Text kopieren"}
              </button>
            </footer>
          </>
        )}
      </div>
    </div>
  );
}

/** The box "Rückmeldungen" of the view settings: the service's address. */
export function RueckmeldungsZiel() {
  const [ziel, setZiel] = useState("");
  const [geladen, setGeladen] = useState(false);
  const [meldung, setMeldung] = useState("");
  useEffect(() => {
    api.rueckmeldungUmstaende().then(
      (u) => {
        setZiel((u as RueckmeldungUmstaende).ziel);
        setGeladen(true);
      },
      () => setGeladen(true),
    );
  }, []);
  const merken = async () => {
    const wert = ziel.trim();
    try {
      await api.rueckmeldungZielSetzen({ ziel: wert });
      setMeldung(wert !== "" ? "Eingetragen." : "Rückmeldungen sind jetzt abgeschaltet.");
    } catch (f) {
      setMeldung(fehlerText(f));
    }
  };
  return (
    <section className="di-karte" aria-label="Rückmeldungen">
      <h3>Rückmeldungen</h3>
      <p className="di-leise">
        Die Adresse des Dienstes, der aus einer Rückmeldung einen Vorgang im Fehlerbuch macht. Der Schlüssel dazu liegt dort und nicht hier. Leer heisst: abgeschaltet.
      </p>
      <div className="di-zeile" style={{ maxWidth: 470 }}>
        <input
          className="di-feld"
          spellCheck={false}
          value={ziel}
          placeholder={geladen ? "https://…/rueckmeldung.php" : "wird geladen …"}
          onChange={(e) => setZiel(e.target.value)}
        />
        <button className="knopf" onClick={() => void merken()}>
          Merken
        </button>
      </div>
      {meldung !== "" && <p className="di-leise" data-testid="ziel-meldung">{meldung}</p>}
    </section>
  );
}
