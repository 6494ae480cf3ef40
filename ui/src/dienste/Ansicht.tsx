// The settings section "Ansicht": module rail order, behaviour switches (some kept by the core), look, edition,
// assistant, mail list and the feedback target.
import { useEffect, useState } from "react";
import { api, type MeldungKontoDto } from "../api";
import {
  SCHLUESSEL, aussehenLesen, aussehenSetzen, editionSetzen, schalterAn, zeilenstilLesen, type Aussehen, type Zeilenstil,
} from "../rahmen/aussehen";
import { pluginListeEinmal } from "../plugins/liste";
import {
  MODULE, beitraegeAus, beitragsEintrag, istLinie, navigationBearbeiten, navigationLesen, navigationSpeichern,
  sichtbarUebernehmen, sichtbareNavigation, HOECHSTENS, type Beitrag,
} from "../rahmen/navigation";
import { quarantaeneAdresse } from "../spam/Quarantaene";
import { LeistungsprotokollBox } from "./Einstellungen";
import { RueckmeldungsZiel } from "./Rueckmeldung";
import { fehlerText } from "./typen";
import "./dienste.css";

export const AKZENT_PALETTE = [
  { wert: "", titel: "Violett", farbe: "oklch(0.62 0.17 276)" },
  { wert: "teal", titel: "Teal", farbe: "oklch(0.62 0.12 195)" },
  { wert: "moos", titel: "Moos", farbe: "oklch(0.6 0.13 150)" },
  { wert: "bernstein", titel: "Bernstein", farbe: "oklch(0.7 0.14 68)" },
  { wert: "rose", titel: "Rosé", farbe: "oklch(0.64 0.16 350)" },
  { wert: "stahl", titel: "Stahl", farbe: "oklch(0.58 0.08 245)" },
] as const;

/** A switch whose value the core keeps: read once, flipped at once, flipped back when writing fails. */
function KernSchalter(p: {
  titel: string;
  text: string;
  lesen: () => Promise<boolean>;
  setzen: (an: boolean) => Promise<unknown>;
  icon?: [string, string];
  kinder?: (an: boolean) => React.ReactNode;
}) {
  const [an, setAn] = useState(true);
  useEffect(() => {
    p.lesen().then((w) => setAn(w), () => setAn(true));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const flip = async () => {
    const neu = !an;
    setAn(neu);
    try {
      await p.setzen(neu);
    } catch {
      setAn(!neu);
    }
  };
  return (
    <>
      <Schalter titel={p.titel} text={p.text} an={an} flip={() => void flip()} icon={p.icon} />
      {p.kinder?.(an)}
    </>
  );
}

function Schalter(p: { titel: string; text?: string; an: boolean; flip: () => void; icon?: [string, string]; aus?: boolean; tip?: string }) {
  return (
    <label className="di-schalterzeile" data-tip={p.tip || undefined}>
      {p.icon && <i className={`ph ${p.an ? p.icon[0] : p.icon[1]}`} aria-hidden="true" />}
      <span className="di-schaltertext">
        <b>{p.titel}</b>
        {p.text && <span className="di-leise">{p.text}</span>}
      </span>
      <input type="checkbox" role="switch" checked={p.an} disabled={p.aus} onChange={p.flip} aria-label={p.titel} />
    </label>
  );
}

function Postfaecher() {
  const [liste, setListe] = useState<MeldungKontoDto[] | null>(null);
  const [ladefehler, setLadefehler] = useState("");
  const [fehler, setFehler] = useState("");
  useEffect(() => {
    api.meldungenPostfaecher().then(setListe, (f) => setLadefehler(fehlerText(f)));
  }, []);
  if (ladefehler === "" && (!liste || liste.length < 2)) return null;
  const flip = async (k: MeldungKontoDto) => {
    const neu = !k.an;
    setListe((l) => l?.map((x) => (x.adresse === k.adresse ? { ...x, an: neu } : x)) ?? l);
    try {
      await api.meldungenFuerSetzen({ adresse: k.adresse, an: neu });
      setFehler("");
    } catch (f) {
      setListe((l) => l?.map((x) => (x.adresse === k.adresse ? { ...x, an: !neu } : x)) ?? l);
      setFehler(`„${k.name}“ liess sich nicht umstellen. ${fehlerText(f)}`);
    }
  };
  return (
    <div className="di-postfaecher" aria-label="Von welchen Postfächern?">
      <div className="di-klein">Von welchen Postfächern?</div>
      {ladefehler !== "" && <p className="di-fehler">Die Postfächer liessen sich nicht laden. {ladefehler}</p>}
      {liste?.map((k) => (
        <button key={k.adresse} className="di-postfach" role="checkbox" aria-checked={k.an} onClick={() => void flip(k)}>
          <i className={`ph ${k.an ? "ph-check-square" : "ph-square"}`} aria-hidden="true" />
          <b>{k.name}</b> <span className="di-leise">{k.adresse}</span>
        </button>
      ))}
      {fehler !== "" && <p className="di-fehler">{fehler}</p>}
    </div>
  );
}

function Wahl<T extends string>(p: { titel: string; werte: readonly { wert: T; titel: string }[]; wert: T; setzen: (w: T) => void }) {
  return (
    <div className="di-gruppe" aria-label={p.titel}>
      <div className="di-klein">{p.titel}</div>
      <div className="di-arten" role="radiogroup" aria-label={p.titel}>
        {p.werte.map((w) => (
          <button key={w.wert || "leer"} role="radio" aria-checked={p.wert === w.wert} className={p.wert === w.wert ? "an" : ""} onClick={() => p.setzen(w.wert)}>
            {w.titel}
          </button>
        ))}
      </div>
    </div>
  );
}

/** The icon and label of a rail entry in the order editor; plug-in entries by their contribution. */
function eintragsZeile(e: string, beitraege: readonly Beitrag[]): { icon: string; label: string } {
  const m = MODULE.find((x) => x.id === e);
  if (m) return { icon: `ph ${m.icon}`, label: m.label };
  const b = beitraege.find((x) => beitragsEintrag(x) === e);
  if (b) return { icon: `ph ph-${b.icon}`, label: b.titel };
  return { icon: "ph ph-puzzle-piece", label: e };
}

export function Navigation() {
  const [gespeichert, setGespeichert] = useState(navigationLesen);
  const [plugins, setPlugins] = useState<{ beitraege: Beitrag[]; quarantaeneDa: boolean }>({ beitraege: [], quarantaeneDa: false });
  useEffect(() => {
    let aktiv = true;
    pluginListeEinmal().then((l) => aktiv && setPlugins({ beitraege: beitraegeAus(l), quarantaeneDa: quarantaeneAdresse(l, false) !== null }));
    return () => {
      aktiv = false;
    };
  }, []);
  // The editor shows the rail as the main window does and keeps what it does not show in its place.
  const liste = sichtbareNavigation(gespeichert, plugins.beitraege, plugins.quarantaeneDa);
  const aendern = (neu: string[]) => setGespeichert(navigationSpeichern(sichtbarUebernehmen(gespeichert, liste, neu)));
  return (
    <div className="di-gruppe" aria-label="Navigation">
      <div className="di-klein">Navigation</div>
      <p className="di-leise">Reihenfolge mit den Pfeilen ändern. Änderungen werden sofort gespeichert.</p>
      {liste.map((e, i) => {
        const z = eintragsZeile(e, plugins.beitraege);
        return (
          <div key={e} className="di-navzeile" data-eintrag={e}>
            {istLinie(e) ? (
              <span className="di-leise">Trennlinie</span>
            ) : (
              <span>
                <i className={z.icon} aria-hidden="true" /> {z.label}
              </span>
            )}
            <span className="fuell" />
            <button className="di-schlicht" data-tip="Nach oben" aria-label="Nach oben" disabled={i === 0} onClick={() => aendern(navigationBearbeiten.verschieben(liste, i, -1))}>
              <i className="ph ph-arrow-up" aria-hidden="true" />
            </button>
            <button className="di-schlicht" data-tip="Nach unten" aria-label="Nach unten" disabled={i === liste.length - 1} onClick={() => aendern(navigationBearbeiten.verschieben(liste, i, 1))}>
              <i className="ph ph-arrow-down" aria-hidden="true" />
            </button>
            <button className="di-schlicht" data-tip="Trennlinie danach einfügen" aria-label="Trennlinie danach einfügen" disabled={liste.length >= HOECHSTENS} onClick={() => aendern(navigationBearbeiten.linieEinfuegen(liste, i))}>
              <i className="ph ph-plus" aria-hidden="true" />
            </button>
            {istLinie(e) && (
              <button className="di-schlicht" aria-label="Trennlinie entfernen" onClick={() => aendern(navigationBearbeiten.linieEntfernen(liste, e))}>
                <i className="ph ph-x" aria-hidden="true" />
              </button>
            )}
          </div>
        );
      })}
      <button className="knopf" onClick={() => setGespeichert(navigationSpeichern(navigationBearbeiten.standard()))}>Standard wiederherstellen</button>
    </div>
  );
}

function Farbwahl(p: { titel: string; wert: string; vorgabe: string; setzen: (w: string) => void; tip?: string }) {
  return (
    <span className="di-zeile">
      <label className="di-zeile" data-tip={p.tip || undefined}>
        {p.titel && <span>{p.titel}</span>}
        <input type="color" value={p.wert || p.vorgabe} aria-label={p.titel || "Farbe"} onChange={(e) => p.setzen(e.target.value)} />
      </label>
      {p.wert !== "" && <button className="di-schlicht" onClick={() => p.setzen("")}>Zurücksetzen</button>}
    </span>
  );
}

function Listenzeile({ stil, setzen, theme }: { stil: Zeilenstil; setzen: (z: Zeilenstil) => void; theme: "dark" | "light" }) {
  const schritt = (k: "absenderPt" | "betreffPt", d: number) => {
    const jetzt = stil[k] || 13.5;
    setzen({ ...stil, [k]: Math.min(20, Math.max(10, jetzt + d)) });
  };
  const farbe = (k: "absender" | "betreff" | "vorschau", w: string) =>
    setzen({ ...stil, farben: { ...stil.farben, [theme]: { ...stil.farben[theme], [k]: w } } });
  const f = stil.farben[theme];
  const swatch = (k: "absender" | "betreff" | "vorschau", tip: string) => (
    <span className="di-zeile">
      <input type="color" data-tip={tip} aria-label={tip} value={f[k] || "#888888"} onChange={(e) => farbe(k, e.target.value)} />
      {f[k] === "" ? <span className="di-leise">—</span> : (
        <button className="di-schlicht" data-tip="Auf die eingebaute Farbe zurück" aria-label="Auf die eingebaute Farbe zurück" onClick={() => farbe(k, "")}>✕</button>
      )}
    </span>
  );
  const standard = JSON.stringify(zeilenstilLesen(null)) === JSON.stringify(stil);
  const text = (
    <p className="di-leise">
      Zeilen und nicht Wörter: Die Spalte lässt sich ziehen, und dieselbe Wortzahl wäre mal zwei und mal vier Zeilen hoch. Die Farben gelten für das {theme === "dark" ? "dunkle" : "helle"} Thema — im {theme === "dark" ? "hellen" : "dunklen"} steht eine eigene.
    </p>
  );
  return (
    <div className="di-gruppe" aria-label="Listenzeile">
      <div className="di-klein">Listenzeile</div>
      {(["absenderPt", "betreffPt"] as const).map((k) => (
        <div key={k} className="di-zeile">
          <span className="di-breite">{k === "absenderPt" ? "Absender" : "Betreff"}</span>
          <span className="di-zeile" data-tip={k === "absenderPt" ? "Schriftgrad des Absenders" : "Schriftgrad des Betreffs"}>
            <button className="di-schlicht" onClick={() => schritt(k, -0.5)}>−</button>
            <span>{stil[k] || 13.5}</span>
            <button className="di-schlicht" onClick={() => schritt(k, 0.5)}>+</button>
          </span>
          {swatch(k === "absenderPt" ? "absender" : "betreff", k === "absenderPt" ? "Farbe des Absenders" : "Farbe des Betreffs")}
        </div>
      ))}
      <div className="di-zeile">
        <span className="di-breite">Vorschau</span>
        {[1, 2, 3, 4].map((n) => (
          <button key={n} className={stil.vorschauZeilen === n ? "di-schlicht an" : "di-schlicht"} data-tip={`${n}${n === 1 ? " Zeile" : " Zeilen"}`} onClick={() => setzen({ ...stil, vorschauZeilen: n })}>
            {n}
          </button>
        ))}
        {swatch("vorschau", "Farbe des Vorschautexts")}
      </div>
      {text}
      {!standard && <button className="knopf" onClick={() => setzen(zeilenstilLesen(null))}>Alles zurücksetzen</button>}
    </div>
  );
}

export function AnsichtAbschnitt() {
  const [a, setA] = useState<Aussehen>(aussehenLesen);
  const [assistent, setAssistent] = useState(() => schalterAn(SCHLUESSEL.assistent));
  const [vorschau, setVorschau] = useState(() => schalterAn(SCHLUESSEL.vorschau));
  const [arbeitswoche, setArbeitswoche] = useState(() => {
    try {
      return localStorage.getItem("korbel.arbeitswoche") === "an";
    } catch {
      return false;
    }
  });
  const setzen = (k: string, w: string) => {
    aussehenSetzen(k, w);
    setA(aussehenLesen());
    setAssistent(schalterAn(SCHLUESSEL.assistent));
    setVorschau(schalterAn(SCHLUESSEL.vorschau));
  };
  const hinweisNutzbar = assistent && a.edition === "ai";
  return (
    <div className="di-abschnitt" data-testid="ansicht">
      <Navigation />
      <div className="di-gruppe" aria-label="Verhalten">
        <div className="di-klein">Verhalten</div>
        <KernSchalter
          titel="Meldung bei neuer Post"
          text="Der Desktop zeigt Absender und Betreff, sobald etwas im Posteingang ankommt — auch bei Freigaben."
          icon={["ph-bell-ringing", "ph-bell-slash"]}
          lesen={() => api.meldungenAn()}
          setzen={(an) => api.meldungenSetzen({ an })}
          kinder={(an) => (an ? <Postfaecher /> : null)}
        />
        <LeistungsprotokollBox />
        <KernSchalter
          titel="Rufnummer anrufen statt kopieren"
          text="Ein Klick auf eine Telefonnummer im Kontakt übergibt sie als tel:-Verweis ans System — dorthin, wo dein Telefon hängt. Abgeschaltet landet sie in der Zwischenablage."
          lesen={() => api.telefonWaehlt()}
          setzen={(an) => api.telefonWaehltSetzen({ an })}
        />
        <Schalter
          titel="Nur die Arbeitswoche"
          text="Der Kalender zeigt Montag bis Freitag; Samstag und Sonntag bleiben aussen vor. Termine am Wochenende verschwinden nicht — sie stehen weiter in der Tagesansicht."
          an={arbeitswoche}
          flip={() => {
            aussehenSetzen("korbel.arbeitswoche", arbeitswoche ? "aus" : "an");
            setArbeitswoche(!arbeitswoche);
          }}
        />
        <KernSchalter
          titel="Anklicken markiert als gelesen"
          text="Abgeschaltet bleibt die Vorschau ungelesen — als gelesen gilt erst das Öffnen im eigenen Fenster (Doppelklick) oder der Rechtsklick."
          lesen={() => api.klickLiest()}
          setzen={(an) => api.klickLiestSetzen({ an })}
        />
      </div>
      <Wahl titel="Erscheinung" werte={[{ wert: "dark", titel: "Dunkel" }, { wert: "light", titel: "Hell" }] as const} wert={a.theme} setzen={(w) => setzen(SCHLUESSEL.theme, w)} />
      <Wahl titel="Dichte der Listen" werte={[{ wert: "kompakt", titel: "Kompakt" }, { wert: "", titel: "Normal" }, { wert: "weit", titel: "Weit" }]} wert={a.dichte} setzen={(w) => setzen(SCHLUESSEL.dichte, w)} />
      <div className="di-gruppe" aria-label="Farbpalette">
        <div className="di-klein">Farbpalette</div>
        <div className="di-zeile">
          {AKZENT_PALETTE.map((p) => (
            <button key={p.wert || "violett"} className={a.akzent === p.wert ? "di-farbe an" : "di-farbe"} aria-pressed={a.akzent === p.wert} onClick={() => setzen(SCHLUESSEL.akzent, p.wert)}>
              <span style={{ background: p.farbe }} /> {p.titel}
            </button>
          ))}
          <label className={a.akzent === "eigen" ? "di-farbe an" : "di-farbe"}>
            <input type="color" value={a.akzentEigen} aria-label="Eigene" onChange={(e) => {
              aussehenSetzen(SCHLUESSEL.akzentEigen, e.target.value);
              setzen(SCHLUESSEL.akzent, "eigen");
            }} /> Eigene
          </label>
        </div>
      </div>
      <div className="di-gruppe" aria-label="Trennlinien">
        <Wahl titel="Trennlinien" werte={[{ wert: "", titel: "Dezent" }, { wert: "deutlich", titel: "Deutlich" }, { wert: "stark", titel: "Stark" }]} wert={a.linien} setzen={(w) => setzen(SCHLUESSEL.linien, w)} />
        <p className="di-leise">Die Vorgabe ist absichtlich leise — Linien sollen ordnen, nicht auffallen. Auf einem hellen Schirm oder in einem hellen Raum verschwinden sie dabei ganz, und dann ist „leise“ nur ein anderes Wort für „nicht da“.</p>
      </div>
      <div className="di-gruppe" aria-label="Schriftfarbe">
        <div className="di-klein">Schriftfarbe</div>
        <Farbwahl titel="" wert={a.schrift} vorgabe="#f2f2f5" setzen={(w) => setzen(SCHLUESSEL.schrift, w)} />
        <p className="di-leise">Gewählt wird die Hauptschrift; die beiden gedämpften Stufen leiten sich daraus ab. Drei Felder wären drei Gelegenheiten, die Abstufung zu zerstören — und ohne sie liest sich keine Liste mehr.</p>
      </div>
      <div className="di-gruppe" aria-label="Postfächer und Ordner">
        <div className="di-klein">Postfächer und Ordner</div>
        <div className="di-zeile">
          <Farbwahl titel="Postfächer" tip="Die Schrift der Postfächer in Mails, Kontakten und Notizen" wert={a.fgPostfach} vorgabe="#bcbcc4" setzen={(w) => setzen(SCHLUESSEL.fgPostfach, w)} />
          <Farbwahl titel="Ordner" tip="Die Schrift der Ordner in Mails, Kontakten und Notizen" wert={a.fgOrdner} vorgabe="#bcbcc4" setzen={(w) => setzen(SCHLUESSEL.fgOrdner, w)} />
        </div>
        <p className="di-leise">Gilt in allen drei Spalten zugleich — Mails, Kontakte, Notizen. Zwei Einstellungen für dieselbe Art Zeile wären zwei Gelegenheiten, sie auseinanderlaufen zu lassen. Solange nichts gewählt ist, gilt die Vorgabe, und die ist genau das, was vorher dastand.</p>
      </div>
      <Listenzeile stil={a.zeilenstil} theme={a.theme} setzen={(z) => setzen(SCHLUESSEL.zeilenstil, JSON.stringify(z))} />
      <div className="di-gruppe" aria-label="Edition">
        <Wahl titel="Edition" werte={[{ wert: "ai", titel: "Pavon AI" }, { wert: "office", titel: "Pavon Office" }] as const} wert={a.edition} setzen={(w) => {
          editionSetzen(w);
          setzen(SCHLUESSEL.edition, w);
        }} />
        <p className="di-leise">
          {a.edition === "ai"
            ? "Der Assistent steht im Mittelpunkt: Spalte rechts, Einschätzung in der Mailliste, KI-Farbe deutlich."
            : "Schlichter: Der Assistent kommt auf Knopfdruck (Funken oben rechts), die Mailliste bleibt ohne Einschätzung, die KI-Farbe tritt zurück. Alle Funktionen bleiben erreichbar."}
        </p>
      </div>
      <div className="di-gruppe" aria-label="Assistent">
        <div className="di-klein">Assistent</div>
        <Schalter titel="Assistent anzeigen" an={assistent} flip={() => setzen(SCHLUESSEL.assistent, assistent ? "aus" : "an")} />
        <p className="di-leise">Aus heisst weg: Die Spalte rechts, die Einschätzung in der Liste und der Schreibhelfer im Verfassen-Fenster verschwinden zusammen. Was schon gerechnet ist, bleibt liegen — beim Wiedereinschalten steht es wieder da.</p>
      </div>
      <div className="di-gruppe" aria-label="Mailliste">
        <div className="di-klein">Mailliste</div>
        <Schalter
          titel="Assistenten-Hinweis in der Liste"
          an={hinweisNutzbar}
          aus={!hinweisNutzbar}
          tip={hinweisNutzbar ? "" : a.edition === "office" ? "In Pavon Office bleibt die Einschätzung aus" : "Der Assistent ist ausgeblendet"}
          flip={() => undefined}
        />
        <Schalter titel="Vorschautext anzeigen" an={vorschau} flip={() => setzen(SCHLUESSEL.vorschau, vorschau ? "aus" : "an")} />
      </div>
      <RueckmeldungsZiel />
    </div>
  );
}

/** The quick "Ansicht" panel behind the sliders button of the top bar. */
export function AnsichtPanel({ offen, schliessen }: { offen: boolean; schliessen: () => void }) {
  const [a, setA] = useState<Aussehen>(aussehenLesen);
  const [assistent, setAssistent] = useState(() => schalterAn(SCHLUESSEL.assistent));
  const [vorschau, setVorschau] = useState(() => schalterAn(SCHLUESSEL.vorschau));
  const [namen, setNamen] = useState(() => schalterAn(SCHLUESSEL.leistennamen));
  useEffect(() => {
    if (!offen) return;
    setA(aussehenLesen());
    setAssistent(schalterAn(SCHLUESSEL.assistent));
    setVorschau(schalterAn(SCHLUESSEL.vorschau));
    setNamen(schalterAn(SCHLUESSEL.leistennamen));
  }, [offen]);
  if (!offen) return null;
  const setzen = (k: string, w: string) => {
    aussehenSetzen(k, w);
    setA(aussehenLesen());
    setAssistent(schalterAn(SCHLUESSEL.assistent));
    setVorschau(schalterAn(SCHLUESSEL.vorschau));
    setNamen(schalterAn(SCHLUESSEL.leistennamen));
  };
  const hinweisNutzbar = assistent && a.edition === "ai";
  return (
    <div className="di-panel-schleier" onMouseDown={(e) => e.target === e.currentTarget && schliessen()}>
      <aside className="di-panel" role="dialog" aria-label="Ansicht">
        <Wahl titel="Edition" werte={[{ wert: "ai", titel: "Pavon AI" }, { wert: "office", titel: "Pavon Office" }] as const} wert={a.edition} setzen={(w) => {
          editionSetzen(w);
          setzen(SCHLUESSEL.edition, w);
        }} />
        <Wahl titel="Erscheinung" werte={[{ wert: "dark", titel: "Dunkel" }, { wert: "light", titel: "Hell" }] as const} wert={a.theme} setzen={(w) => setzen(SCHLUESSEL.theme, w)} />
        <Wahl titel="Dichte" werte={[{ wert: "kompakt", titel: "Kompakt" }, { wert: "", titel: "Normal" }, { wert: "weit", titel: "Weit" }]} wert={a.dichte} setzen={(w) => setzen(SCHLUESSEL.dichte, w)} />
        <div className="di-gruppe" aria-label="Farbpalette">
          <div className="di-klein">Farbpalette</div>
          <div className="di-zeile">
            {AKZENT_PALETTE.map((p) => (
              <button key={p.wert || "violett"} className={a.akzent === p.wert ? "di-farbe an" : "di-farbe"} data-tip={p.titel} aria-label={p.titel} aria-pressed={a.akzent === p.wert} onClick={() => setzen(SCHLUESSEL.akzent, p.wert)}>
                <span style={{ background: p.farbe }} />
              </button>
            ))}
            <label className={a.akzent === "eigen" ? "di-farbe an" : "di-farbe"} data-tip="Eigene">
              <input type="color" value={a.akzentEigen} aria-label="Eigene" onChange={(e) => {
                aussehenSetzen(SCHLUESSEL.akzentEigen, e.target.value);
                setzen(SCHLUESSEL.akzent, "eigen");
              }} />
            </label>
          </div>
        </div>
        <Wahl titel="Trennlinien" werte={[{ wert: "", titel: "Dezent" }, { wert: "deutlich", titel: "Deutlich" }, { wert: "stark", titel: "Stark" }]} wert={a.linien} setzen={(w) => setzen(SCHLUESSEL.linien, w)} />
        <div className="di-gruppe" aria-label="Schriftfarbe">
          <div className="di-klein">Schriftfarbe</div>
          <span className="di-zeile">
            <input type="color" aria-label="Schriftfarbe" value={a.schrift || "#f2f2f5"} onChange={(e) => setzen(SCHLUESSEL.schrift, e.target.value)} />
            {a.schrift === "" ? <span className="di-leise">Die eingebaute</span> : <button className="di-schlicht" onClick={() => setzen(SCHLUESSEL.schrift, "")}>Zurücksetzen</button>}
          </span>
        </div>
        <Listenzeile stil={a.zeilenstil} theme={a.theme} setzen={(z) => setzen(SCHLUESSEL.zeilenstil, JSON.stringify(z))} />
        <Schalter titel="Assistent anzeigen" an={assistent} flip={() => setzen(SCHLUESSEL.assistent, assistent ? "aus" : "an")} />
        <Schalter titel="Assistenten-Hinweis in der Liste" an={hinweisNutzbar} aus={!hinweisNutzbar}
          tip={hinweisNutzbar ? "" : a.edition === "office" ? "In Pavon Office bleibt die Einschätzung aus" : "Der Assistent ist ausgeblendet"} flip={() => undefined} />
        <Schalter titel="Vorschautext anzeigen" an={vorschau} flip={() => setzen(SCHLUESSEL.vorschau, vorschau ? "aus" : "an")} />
        <Schalter titel="Namen unter den Zeichen der Leiste" an={namen} flip={() => setzen(SCHLUESSEL.leistennamen, namen ? "aus" : "an")} />
      </aside>
    </div>
  );
}
