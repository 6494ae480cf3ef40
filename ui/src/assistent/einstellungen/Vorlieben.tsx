// The assistant preferences of the settings ("Wofür der Assistent rechnet"): background work, the scope per
// mailbox, the length of drafted replies and the senders the assistant passes over.
import { useCallback, useEffect, useState } from "react";
import { api } from "../../api";
import { meldungAus } from "../DiktatKnopf";
import { sperrzeilen } from "../logik";

const UMFAENGE = [
  { wert: "aus", titel: "Aus", tipp: "gar nicht" },
  { wert: "knopf", titel: "Auf Klick", tipp: "nur wenn du es anstösst" },
  { wert: "voll", titel: "Voll", tipp: "auch im Hintergrund" },
] as const;

const LAENGEN = [
  { wert: "kurz", titel: "Kurz", hinweis: "höchstens drei Sätze, ein Absatz" },
  { wert: "mittel", titel: "Mittel", hinweis: "zwei Absätze, vier bis sieben Sätze" },
  { wert: "lang", titel: "Lang", hinweis: "drei bis vier Absätze, acht bis vierzehn Sätze" },
] as const;

interface Umfang {
  konto: string;
  wirksam: string;
  eigen: boolean;
}

function Automatisch() {
  const [an, setAn] = useState(true);
  useEffect(() => {
    api.kiAutomatisch().then((w) => setAn(w !== false), () => setAn(true));
  }, []);
  const umschalten = async () => {
    const neu = !an;
    setAn(neu);
    try {
      await api.kiAutomatischSetzen({ an: neu });
    } catch {
      setAn(!neu);
    }
  };
  return (
    <label className="ki-knopfzeile">
      <input type="checkbox" checked={an} onChange={() => void umschalten()} />
      <span>
        <b>Von selbst rechnen</b>
        <div className="ki-leise">
          Vexo Pavon arbeitet den Posteingang im Hintergrund ab — ungelesene zuerst, in kleinen Schritten und immer hinter dem, was du gerade offen hast. Abgeschaltet rechnet der Assistent nur, wenn du eine Nachricht öffnest.
        </div>
      </span>
    </label>
  );
}

function JePostfach() {
  const [liste, setListe] = useState<Umfang[]>([]);
  const lesen = useCallback(() => {
    api.kiUmfaenge().then(
      (l) => setListe(Array.isArray(l) ? (l as Umfang[]) : []),
      () => setListe([]),
    );
  }, []);
  useEffect(lesen, [lesen]);
  if (liste.length === 0) return null;
  const klick = async (z: Umfang, wert: string) => {
    try {
      await api.kiUmfangSetzen({ konto: z.konto, umfang: z.eigen && z.wirksam === wert ? null : wert });
      lesen();
    } catch {
      /* silent: the list stays as it was */
    }
  };
  return (
    <section className="ki-karte" aria-label="Je Postfach">
      <h3>Je Postfach</h3>
      <p className="ki-leise">Ohne eigene Wahl folgt ein Postfach der Einstellung oben. Noch einmal auf dieselbe Stufe klicken nimmt die eigene Wahl zurück.</p>
      {liste.map((z) => (
        <div key={z.konto} className="ki-knopfzeile" data-konto={z.konto}>
          <span>{z.konto}</span>
          {!z.eigen && <span className="ki-leise">folgt oben</span>}
          <span className="fuell" />
          {UMFAENGE.map((u) => (
            <button
              key={u.wert}
              className={`ki-knopf${z.wirksam === u.wert ? (z.eigen ? " an" : " wirksam") : ""}`}
              aria-pressed={z.wirksam === u.wert}
              title={u.tipp}
              onClick={() => void klick(z, u.wert)}
            >
              {u.titel}
            </button>
          ))}
        </div>
      ))}
    </section>
  );
}

function Laenge() {
  const [laenge, setLaenge] = useState("mittel");
  const [fehler, setFehler] = useState<string | null>(null);
  useEffect(() => {
    api.kiLaenge().then(
      (l) => setLaenge(typeof l === "string" ? l : "mittel"),
      (e) => setFehler(`Die eingestellte Länge liess sich nicht lesen. ${meldungAus(e)} Angezeigt ist die Vorgabe, nicht unbedingt das, was im Kern steht.`),
    );
  }, []);
  const waehlen = async (neu: string) => {
    const alt = laenge;
    setLaenge(neu);
    setFehler(null);
    try {
      await api.kiLaengeSetzen({ laenge: neu });
    } catch (e) {
      setLaenge(alt);
      setFehler(`Die Länge liess sich nicht speichern. ${meldungAus(e)}`);
    }
  };
  return (
    <section className="ki-karte" aria-label="Wie lang eine entworfene Antwort wird">
      <h3>Wie lang eine entworfene Antwort wird</h3>
      <p className="ki-leise">Anrede und Grussformel zählen nicht mit. Die Sätze und Absätze gehen als Zahlen an das Modell — „kurz“ allein wäre keine Anweisung.</p>
      <p className="ki-leise">
        Ist zu einem Kontakt „Du“ oder „Sie“ vermerkt, verschiebt sich die Stufe um eine: beim Duzen eine kürzer und freundlicher im Ton, beim Siezen eine länger und sachlicher. Diese Wahl bleibt der Ausgangspunkt — steht keine Anrede fest, geht sie unverändert hinaus.
      </p>
      <div className="ki-chips">
        {LAENGEN.map((l) => (
          <button key={l.wert} className={`ki-knopf${laenge === l.wert ? " an" : ""}`} aria-pressed={laenge === l.wert} onClick={() => void waehlen(l.wert)}>
            {l.titel} <span className="ki-leise">{l.hinweis}</span>
          </button>
        ))}
      </div>
      {fehler && <div className="ki-fehler">{fehler}</div>}
    </section>
  );
}

const BEISPIEL_ADRESSE = "newsletter@beispiel.de";
const BEISPIEL_DOMAENE = "@rundschreiben.example";

function Sperrliste() {
  const [text, setText] = useState("");
  const [gemerkt, setGemerkt] = useState("");
  const [meldung, setMeldung] = useState<{ gut: boolean; text: string } | null>(null);
  useEffect(() => {
    api.kiGesperrt().then(
      (l) => {
        const t = (Array.isArray(l) ? l : []).join("\n");
        setText(t);
        setGemerkt(t);
      },
      () => {},
    );
  }, []);
  const merken = async () => {
    const zeilen = sperrzeilen(text);
    try {
      await api.kiGesperrtSetzen({ liste: zeilen });
      const t = zeilen.join("\n");
      setText(t);
      setGemerkt(t);
      setMeldung({ gut: true, text: zeilen.length ? `${zeilen.length} Einträge gemerkt.` : "Die Liste ist leer." });
    } catch (e) {
      setMeldung({ gut: false, text: meldungAus(e) });
    }
  };
  return (
    <section className="ki-karte" aria-label="Diese Absender übergeht der Assistent">
      <h3>Diese Absender übergeht der Assistent</h3>
      <p className="ki-leise">
        Eine Adresse oder Domäne je Zeile — {BEISPIEL_ADRESSE} oder {BEISPIEL_DOMAENE}. Rundschreiben erkennt Vexo Pavon ohnehin selbst; hier steht, was die Erkennung nicht trifft.
      </p>
      <textarea rows={5} value={text} placeholder={`${BEISPIEL_ADRESSE}\n${BEISPIEL_DOMAENE}`} onChange={(e) => setText(e.target.value)} />
      <div className="ki-knopfzeile">
        <button className="ki-knopf" disabled={text === gemerkt} onClick={() => void merken()}>
          Liste merken
        </button>
        {meldung && <span className={meldung.gut ? "ki-gut" : "ki-fehler"}>{meldung.text}</span>}
      </div>
    </section>
  );
}

export function Vorlieben() {
  return (
    <div className="ki-vorlieben">
      <h3>Wofür der Assistent rechnet</h3>
      <Automatisch />
      <JePostfach />
      <Laenge />
      <Sperrliste />
    </div>
  );
}
