// The settings section "Erweiterungen": installed plug-ins with their checks, updates and removal, and the
// installation of a package from an https address or a local archive with its progress.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, type PluginListeDto } from "../api";
import { Bestaetigungsdialog } from "../kalender/gemeinsam";
import {
  entferntText, fehlerText, fortschritt, START_STAND, statusZeile,
  type Entfernt, type PluginHolStand, type PluginNachschub,
} from "./logik";
import "./erweiterungen.css";
import { SchriftenBox } from "../editor/SchriftenBox";

type Nachfrage = { art: "fragt" } | { art: "antwort"; wert: PluginNachschub } | { art: "fehler"; text: string };

export default function Erweiterungen() {
  const [liste, setListe] = useState<PluginListeDto[] | null>(null);
  const [quelle, setQuelle] = useState("");
  const [stand, setStand] = useState<PluginHolStand | null>(null);
  const [nachfragen, setNachfragen] = useState<Record<string, Nachfrage>>({});
  const [beschaeftigt, setBeschaeftigt] = useState<string | null>(null);
  const [entfernen, setEntfernen] = useState<string | null>(null);
  const [meldung, setMeldung] = useState<{ text: string; gut: boolean } | null>(null);
  const lebt = useRef(true);

  const laden = useCallback(() => {
    api.pluginListe().then(
      (l) => {
        if (!lebt.current) return;
        setListe(l);
        for (const e of l) {
          if (!e.kennung || !e.nachschub) continue;
          setNachfragen((n) => ({ ...n, [e.kennung]: n[e.kennung] ?? { art: "fragt" } }));
          api.pluginNachschub({ kennung: e.kennung }).then(
            (w) => lebt.current && setNachfragen((n) => ({ ...n, [e.kennung]: { art: "antwort", wert: w as PluginNachschub } })),
            (f) => lebt.current && setNachfragen((n) => ({ ...n, [e.kennung]: { art: "fehler", text: fehlerText(f) } })),
          );
        }
      },
      () => lebt.current && setListe([]),
    );
  }, []);

  useEffect(() => {
    lebt.current = true;
    laden();
    return () => {
      lebt.current = false;
    };
  }, [laden]);

  // While an installation started here runs, its state is asked every 700 ms.
  const laeuft = stand?.laeuft ?? false;
  useEffect(() => {
    if (!laeuft) return;
    let aus = false;
    let uhr: ReturnType<typeof setTimeout>;
    const fragen = () => {
      uhr = setTimeout(() => {
        api.pluginHolStand().then(
          (s) => {
            if (aus) return;
            const neu = s as PluginHolStand;
            setStand(neu);
            if (neu.laeuft) fragen();
            else laden();
          },
          () => !aus && fragen(),
        );
      }, 700);
    };
    fragen();
    return () => {
      aus = true;
      clearTimeout(uhr);
    };
  }, [laeuft, laden]);

  const einspielen = (q: string) => {
    setMeldung(null);
    api.pluginEinspielen({ quelle: q }).then(
      () => setStand(START_STAND),
      (f) => setMeldung({ text: fehlerText(f), gut: false }),
    );
  };

  const pruefen = (kennung: string) => {
    setBeschaeftigt(kennung);
    setMeldung(null);
    api.pluginPruefen({ kennung }).then(
      (t) => setMeldung({ text: String(t), gut: true }),
      (f) => setMeldung({ text: fehlerText(f), gut: false }),
    ).finally(() => setBeschaeftigt(null));
  };

  const entfernenBestaetigt = (kennung: string) => {
    setEntfernen(null);
    setBeschaeftigt(kennung);
    setMeldung(null);
    api.pluginEntfernen({ kennung }).then(
      (e) => {
        setBeschaeftigt(null);
        setMeldung({ text: entferntText(e as Entfernt), gut: true });
        laden();
      },
      (f) => {
        setBeschaeftigt(null);
        setMeldung({ text: fehlerText(f), gut: false });
      },
    );
  };

  const prozent = fortschritt(stand);
  return (
    <div className="erw">
      <h4 className="erw-kopf">Installiert</h4>
      <div className="erw-karte">
        {liste === null && <div className="erw-leise">wird gelesen …</div>}
        {liste?.length === 0 && (
          <div className="erw-leise">
            Es ist keine Erweiterung installiert. Ohne den Editor lassen sich Anhänge nur ansehen, nicht bearbeiten — und die
            Knöpfe dafür erscheinen gar nicht.
          </div>
        )}
        {liste?.map((e, i) => (
          <div className="erw-zeile" key={`${e.kennung}-${i}`} data-kennung={e.kennung}>
            <span className={`erw-kachel${e.klage ? " warnung" : ""}`}>
              <i className={`ph ${e.klage ? "ph-warning" : "ph-puzzle-piece"}`} aria-hidden="true" />
            </span>
            <div className="erw-mitte">
              <div>
                <b>{e.name}</b>
                {e.fassung && <span className="erw-mono"> {e.fassung}</span>}
                {e.lizenz && <span className="erw-mono"> {e.lizenz}</span>}
              </div>
              {e.klage ? (
                <div className="erw-warnung">{e.klage}</div>
              ) : (
                <>
                  <div className="erw-leise">{statusZeile(e.laeuft, e.endungen)}</div>
                  <div className="erw-ordner" title={e.ordner}>{e.ordner}</div>
                  <Nachschubzeile n={nachfragen[e.kennung]} laeuft={laeuft} einspielen={(paket) => { setQuelle(paket); einspielen(paket); }} />
                </>
              )}
            </div>
            {e.kennung && (
              <div className="erw-knoepfe">
                <button className="knopf" disabled={beschaeftigt === e.kennung} onClick={() => pruefen(e.kennung)}>
                  {beschaeftigt === e.kennung ? "prüft …" : "Prüfen"}
                </button>
                <button className="knopf" title="Das Paket mit allen Fassungen von der Platte nehmen" disabled={beschaeftigt !== null} onClick={() => setEntfernen(e.kennung)}>
                  Entfernen
                </button>
              </div>
            )}
          </div>
        ))}
      </div>

      <h4 className="erw-kopf">Einspielen</h4>
      <div className="erw-karte erw-einspielen">
        <label className="erw-quelle">
          <span>Quelle</span>
          <input spellCheck={false} value={quelle} onChange={(ev) => setQuelle(ev.target.value)} placeholder="https://… oder /Pfad/euro-office.zip" />
        </label>
        <div className="erw-reihe">
          <button className="knopf akzent" disabled={!quelle.trim() || laeuft} onClick={() => einspielen(quelle)}>
            {laeuft ? "läuft …" : "Einspielen"}
          </button>
          <span className="erw-eine-zeile">
            {stand?.text || "Aus dem Netz nur über https — geprüft werden die Prüfsummen und die Unterschrift des Herausgebers."}
          </span>
        </div>
        {prozent !== null && (
          <div className="erw-balken" role="progressbar" aria-valuenow={prozent}>
            <div style={{ width: `${prozent}%` }} />
          </div>
        )}
        {stand?.klage && <div className="erw-warnung">{stand.klage}</div>}
        {stand?.phase === "fertig" && stand.herausgeber && (
          <div className="erw-leise">
            {stand.neuVertraut ? "Neuer Herausgeber, ab jetzt für diese Erweiterung vermerkt: " : "Herausgeber wie bisher: "}
            <span className="erw-mono">{stand.herausgeber}</span>
          </div>
        )}
        {stand?.neustart && (
          <div>
            <b>Bitte Vexo Pavon neu starten.</b> Ein Plugin bekommt seinen eigenen Ursprung über ein eigenes Protokoll, und
            Protokolle meldet die Hülle beim Start an — vorher läuft die neue Fassung nicht.
          </div>
        )}
      </div>

      {meldung && <div className={`erw-karte erw-meldung${meldung.gut ? "" : " erw-warnung"}`}>{meldung.text}</div>}

      <SchriftenBox />

      {entfernen && (
        <Bestaetigungsdialog
          titel={`„${entfernen}“ entfernen?`}
          text="Das Paket wird mit allen Fassungen von der Platte genommen."
          hinweis="Wer es wieder braucht, lädt es erneut — bei einem Modellpaket ist das über ein Gigabyte."
          bestaetigen="Entfernen"
          gefahr
          onBestaetigen={() => entfernenBestaetigt(entfernen)}
          onAbbruch={() => setEntfernen(null)}
        />
      )}
    </div>
  );
}

function Nachschubzeile(p: { n: Nachfrage | undefined; laeuft: boolean; einspielen: (paket: string) => void }) {
  const { n } = p;
  if (!n) return null;
  if (n.art === "fragt") return <div className="erw-leise">sieht nach, welche Fassung gilt …</div>;
  if (n.art === "fehler") return <div className="erw-eine-zeile erw-leise" title={n.text}>Nachfrage: {n.text}</div>;
  if (!n.wert.da) return <div className="erw-leise">Es gilt die installierte Fassung.</div>;
  return (
    <div className="erw-reihe">
      <button className="knopf akzent" title={n.wert.paket} disabled={p.laeuft} onClick={() => p.einspielen(n.wert.paket)}>
        Fassung {n.wert.fassung} einspielen
      </button>
      {n.wert.hinweise && <span className="erw-eine-zeile erw-leise" title={n.wert.hinweise}>{n.wert.hinweise}</span>}
    </div>
  );
}
