// The outbox view: its entries in place of the list rows, the chosen entry in place of the reading pane.
import { useCallback, useEffect, useState } from "react";
import { api, type PostausgangDto } from "../api";
import { useRahmen } from "../rahmen/dienste";
import { zeitText } from "./liste";
import { istRueckfrage, RUECKFRAGE_SENDEN } from "./rueckfrage";
import { auftragSatz, ausgangGrund } from "./ausgangGrund";
import { fehlerText, mailStand, useMailStand } from "./stand";

export { RUECKFRAGE_SENDEN };

export function Postausgang() {
  const rahmen = useRahmen();
  const { runde } = useMailStand();
  const [liste, setListe] = useState<PostausgangDto[] | null>(null);
  const [gewaehlt, setGewaehlt] = useState<string | null>(null);
  const [text, setText] = useState<string | null>(null);
  const [fehler, setFehler] = useState<string | null>(null);

  const laden = useCallback(() => {
    api.postausgang().then(setListe, (e) => {
      setListe([]);
      setFehler(fehlerText(e));
    });
  }, []);
  useEffect(laden, [laden, rahmen.neuLaden, runde]);
  // Opening the outbox looks at once whether what waits went out meanwhile (an answer lost on the way): long after
  // the send, nothing else looks for it until the next synchronisation.
  useEffect(() => {
    api.postausgangAnstossen().then(laden, () => undefined);
  }, [laden]);

  const eintrag = liste?.find((e) => e.marke === gewaehlt) ?? null;
  // A queued change of a message (no recipients) has its own words; a mail says why it did not go out.
  const satz = eintrag && !eintrag.an ? auftragSatz(eintrag.fehler, eintrag.haengt) : (ausgangGrund(eintrag?.fehler)?.satz ?? null);
  useEffect(() => {
    setText(null);
    setFehler(null);
  }, [gewaehlt]);

  const erneut = async (e: PostausgangDto) => {
    setFehler(null);
    try {
      await api.postausgangErneut({ marke: e.marke });
      setText(
        istRueckfrage(e.fehler)
          ? "Wird erneut gesendet — das Ergebnis zeigt der nächste Abgleich."
          : "Wird erneut versucht — das Ergebnis zeigt der nächste Abgleich.",
      );
    } catch (x) {
      setFehler(fehlerText(x));
    }
    laden();
    mailStand.geaendert();
  };
  const verwerfen = async (e: PostausgangDto) => {
    setFehler(null);
    try {
      await api.postausgangVerwerfen({ marke: e.marke });
      setGewaehlt(null);
      setListe((l) => l?.filter((x) => x.marke !== e.marke) ?? l);
    } catch (x) {
      setFehler(fehlerText(x));
    }
    laden();
    mailStand.geaendert();
  };

  return (
    <>
      <section className="liste" aria-label="Postausgang">
        <header className="liste-kopf">
          <div className="liste-titel">
            <h2>Postausgang</h2>
            <span className="zaehler">{liste ? liste.length : ""}</span>
          </div>
        </header>
        <div className="liste-rollbar" role="listbox">
          {liste === null ? (
            <p className="leer">Nachrichten werden geladen …</p>
          ) : liste.length === 0 ? (
            <p className="leer">In dieser Ansicht ist nichts.</p>
          ) : (
            liste.map((e) => (
              <div
                key={e.marke}
                role="option"
                aria-selected={gewaehlt === e.marke}
                data-zeile={e.marke}
                className={`zeile${e.haengt ? " ungelesen" : ""}${gewaehlt === e.marke ? " gewaehlt offen" : ""}`}
                onClick={() => setGewaehlt(e.marke)}
              >
                <span className="lese-punkt" />
                <span className="kuerzel">
                  <i className="ph ph-tray-arrow-up" />
                </span>
                <div className="zeile-inhalt">
                  <div className="zeile-oben">
                    <span className="zeile-von">{e.an ? `an ${e.an}` : "Auftrag"}</span>
                    <time>{zeitText(e.eingereihtMs)}</time>
                  </div>
                  <div className="zeile-mitte">
                    <span className="zeile-betreff">{e.betreff}</span>
                  </div>
                  <div className="zeile-vorschau">{e.text.slice(0, 90)}</div>
                </div>
              </div>
            ))
          )}
        </div>
      </section>
      <div className="trenner" />
      <section className="lesespalte" aria-label="Auftrag">
        {eintrag ? (
          <article className="lesebereich ausgang">
            <div className="lese-rollbar">
              <header className="lese-kopf">
                <h1>{eintrag.betreff}</h1>
                <p className="lese-an">{eintrag.an ? `an ${eintrag.an}` : eintrag.text}</p>
                <p>
                  {eintrag.versuche} {eintrag.versuche === 1 ? "Versuch" : "Versuche"} ·{" "}
                  {eintrag.haengt ? <span className="warnfarbe">wartet auf dich</span> : "geht mit dem nächsten Abgleich hinaus"}
                </p>
              </header>
              {eintrag.fehler && (satz ? (
                <div className={`ausgang-fehler${eintrag.haengt ? " haengt" : ""}`}>
                  <p>{satz}</p>
                  <details>
                    <summary>Einzelheiten</summary>
                    <pre>{eintrag.fehler}</pre>
                  </details>
                </div>
              ) : (
                <pre className={`ausgang-fehler${eintrag.haengt ? " haengt" : ""}`}>{eintrag.fehler}</pre>
              ))}
              <div className="knopfreihe">
                {istRueckfrage(eintrag.fehler) ? (
                  <button
                    className="knopf"
                    title="Sendet die Nachricht noch einmal. Sieh vorher beim Empfänger oder in „Gesendete Elemente“ nach, ob sie schon angekommen ist."
                    onClick={() => void erneut(eintrag)}
                  >
                    Erneut senden
                  </button>
                ) : (
                  <button className="knopf" onClick={() => void erneut(eintrag)}>
                    Erneut versuchen
                  </button>
                )}
                <button className="knopf" title="Entfernt den Auftrag endgültig. Die Nachricht wird nicht gesendet." onClick={() => void verwerfen(eintrag)}>
                  Verwerfen
                </button>
              </div>
              {text && <p role="status">{text}</p>}
              {fehler && <p className="fehler">{fehler}</p>}
              <div className="text-koerper">
                {eintrag.text ? eintrag.text.split("\n").map((z, i) => <p key={i}>{z}</p>) : <p>Dieser Auftrag trägt keinen Nachrichtentext.</p>}
              </div>
            </div>
          </article>
        ) : (
          fehler && <p className="leer fehler">{fehler}</p>
        )}
      </section>
    </>
  );
}
