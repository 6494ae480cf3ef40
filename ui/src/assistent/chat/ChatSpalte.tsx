// The floating chat with the background agent ("Pavon-Chat"): the conversation's messages, the answer being
// written, the agent's steps, approval cards and the input with slash commands. Everything goes to the agent as
// chat text through `agent_senden`, approvals included; the panel polls `agent_stand` for its conversation.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { api } from "../../api";
import {
  STARTER,
  ZUSAMMENFASSEN,
  arbeitet,
  freigabeKarte,
  istStand,
  kopfStatus,
  kurzzeit,
  schrittZeile,
  slashAuswahl,
  vorschauAktion,
  type Aktion,
  type Stand,
} from "./logik";
import "./chat.css";

const fehlerText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const gelesenSchluessel = (g: number) => `pavon-chat-gelesen-${g}`;
const HOECHSTLAENGE = 20_000;

function senden(text: string) {
  window.dispatchEvent(new CustomEvent("pavon-vorschlag", { detail: { text } }));
}

function Karte({ aktion, stand, eingeben }: { aktion: Aktion; stand: Stand; eingeben: (t: string) => void }) {
  const k = freigabeKarte(aktion, Date.now(), stand.anbindungen);
  return (
    <section className="pavon-freigabe" aria-label={`Freigabe ${k.id}`}>
      <h4>{k.titel}</h4>
      <p className="pavon-unterzeile">{k.unterzeile}</p>
      <dl>
        {k.zeilen.map((z, i) => (
          <div key={i} className={z.mehrzeilig ? "mehrzeilig" : undefined}>
            <dt>{z.beschriftung}</dt>
            <dd>{z.wert}</dd>
          </div>
        ))}
      </dl>
      {k.hinweis && <p className="pavon-hinweis">{k.hinweis}</p>}
      {k.knoepfe && (
        <div className="pavon-knoepfe">
          <button type="button" className="primaer" onClick={() => senden(k.knoepfe!.ja.senden)}>
            {k.knoepfe.ja.text}
          </button>
          <button type="button" onClick={() => eingeben(k.knoepfe!.aendern)}>
            Ändern lassen
          </button>
          <button type="button" onClick={() => senden(k.knoepfe!.nein)}>
            Nein
          </button>
        </div>
      )}
      {k.entwurf && (
        <button
          type="button"
          className="pavon-link"
          onClick={() => window.dispatchEvent(new CustomEvent("pavon-entwurf-oeffnen", { detail: k.entwurf }))}
        >
          {" In Verfassen öffnen und selbst bearbeiten"}
        </button>
      )}
    </section>
  );
}

/** Paragraphs of a message; empty lines separate them. */
function Text({ text }: { text: string }) {
  const absaetze = text.split(/\n{2,}/);
  return (
    <>
      {absaetze.map((a, i) => (
        <p key={i}>{a}</p>
      ))}
    </>
  );
}

export function ChatSpalte({ offen, stand: rahmenStand, schliessen }: { offen: boolean; stand: unknown; schliessen: () => void }) {
  const [gespraech, setGespraech] = useState(1);
  const [stand, setStand] = useState<Stand | null>(null);
  const [eingabe, setEingabe] = useState("");
  const [fehler, setFehler] = useState("");
  const [hinweis, setHinweis] = useState("");
  const [beschaeftigt, setBeschaeftigt] = useState(false);
  const [wahl, setWahl] = useState(0);
  const [schritte, setSchritte] = useState<string[]>([]);
  const [selbstOffen, setSelbstOffen] = useState(false);
  const sichtbar = offen || selbstOffen;
  const feld = useRef<HTMLTextAreaElement>(null);
  const ende = useRef<HTMLDivElement>(null);
  const abfrage = useRef(0);
  const gespraechRef = useRef(gespraech);
  gespraechRef.current = gespraech;
  const beschaeftigtRef = useRef(false);

  // The frame's poll covers conversation 1.
  useEffect(() => {
    if (gespraech === 1 && istStand(rahmenStand) && rahmenStand.gespraech === 1) setStand(rahmenStand);
  }, [rahmenStand, gespraech]);

  const abfragen = useCallback(async () => {
    const nummer = ++abfrage.current;
    const g = gespraechRef.current;
    try {
      const s = await api.agentStand({ gespraech: g });
      if (nummer === abfrage.current && g === gespraechRef.current && istStand(s)) setStand(s);
    } catch (e) {
      if (g === gespraechRef.current) setFehler(fehlerText(e));
    }
  }, []);

  const wartend = (stand?.wartend ?? 0) > 0;
  useEffect(() => {
    if (!sichtbar && gespraech === 1) return;
    void abfragen();
    const uhr = setInterval(() => !document.hidden && void abfragen(), wartend ? 1000 : sichtbar ? 2000 : 6000);
    return () => clearInterval(uhr);
  }, [sichtbar, gespraech, wartend, abfragen]);

  const handeln = useCallback(
    async (f: () => Promise<void>) => {
      if (beschaeftigtRef.current) return false;
      beschaeftigtRef.current = true;
      setBeschaeftigt(true);
      setFehler("");
      try {
        await f();
        await abfragen();
        return true;
      } catch (e) {
        setFehler(fehlerText(e));
        return false;
      } finally {
        beschaeftigtRef.current = false;
        setBeschaeftigt(false);
      }
    },
    [abfragen],
  );

  const schicken = useCallback(
    (text: string) => {
      if (!text) return Promise.resolve(false);
      return handeln(async () => {
        await api.agentSenden(gespraechRef.current === 1 ? { text } : { text, gespraech: gespraechRef.current });
      });
    },
    [handeln],
  );

  const waehlen = useCallback((g: number) => {
    setGespraech(g);
    setStand(null);
    setHinweis("");
    setFehler("");
    setEingabe("");
  }, []);

  const eingeben = useCallback((text: string) => {
    setEingabe(text);
    requestAnimationFrame(() => {
      const f = feld.current;
      if (f) {
        f.focus();
        f.setSelectionRange(text.length, text.length);
      }
    });
  }, []);

  // Window events of the launcher, the cards and the settings screens.
  useEffect(() => {
    const oeffnen = (e: Event) => {
      const g = (e as CustomEvent).detail?.gespraech;
      if (Number.isSafeInteger(g) && g > 0) waehlen(g);
      setSelbstOffen(true);
    };
    const vorschlag = (e: Event) => {
      const t = (e as CustomEvent).detail?.text;
      if (typeof t === "string") void schicken(t);
    };
    const eingabeEreignis = (e: Event) => {
      const t = (e as CustomEvent).detail?.text;
      if (typeof t === "string") eingeben(t);
    };
    window.addEventListener("pavon-chat-oeffnen", oeffnen);
    window.addEventListener("pavon-vorschlag", vorschlag);
    window.addEventListener("pavon-eingabe", eingabeEreignis);
    return () => {
      window.removeEventListener("pavon-chat-oeffnen", oeffnen);
      window.removeEventListener("pavon-vorschlag", vorschlag);
      window.removeEventListener("pavon-eingabe", eingabeEreignis);
    };
  }, [schicken, eingeben, waehlen]);

  // Steps of the current working phase.
  const amArbeiten = arbeitet(stand, beschaeftigt);
  useEffect(() => {
    if (!amArbeiten) return setSchritte([]);
    const s = stand?.status;
    if (s && s !== "Bereit") setSchritte((alt) => (alt.at(-1) === s ? alt : [...alt, s].slice(-12)));
  }, [amArbeiten, stand?.status]);

  // Reading: scroll to the end and remember the last message seen.
  const letzte = stand?.nachrichten.at(-1)?.id ?? 0;
  useEffect(() => {
    if (!sichtbar || !stand) return;
    ende.current?.scrollIntoView?.({ block: "end" });
    localStorage.setItem(gelesenSchluessel(gespraech), String(letzte));
  }, [sichtbar, letzte, stand?.aktionen.length, stand?.entstehend?.text, gespraech, stand]);

  useEffect(() => {
    if (sichtbar) feld.current?.focus();
  }, [sichtbar]);

  const auswahl = useMemo(() => slashAuswahl(eingabe), [eingabe]);
  const zu = () => {
    setSelbstOffen(false);
    schliessen();
  };

  if (!sichtbar) return null;

  const kopf = kopfStatus(stand, beschaeftigt, schritte);
  const archiviert = !!stand?.gespraeche.find((g) => g.id === gespraech)?.archiviert;
  const ohneModell = !stand || stand.modell === null;
  const anteil = stand?.kontext?.grenze ? (stand.kontext.genutzt ?? 0) / stand.kontext.grenze : 0;
  const prozent = Math.round(Math.min(1, Math.max(0, anteil)) * 100);

  const taste = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    e.stopPropagation();
    if (auswahl.length > 0) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        setWahl((w) => (w + (e.key === "ArrowDown" ? 1 : auswahl.length - 1)) % auswahl.length);
        return;
      }
      if ((e.key === "Enter" || e.key === "Tab") && !e.shiftKey) {
        e.preventDefault();
        eingeben(auswahl[wahl % auswahl.length].satz);
        setWahl(0);
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        setEingabe("");
        return;
      }
    }
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      const t = eingabe.trim();
      if (t && !beschaeftigt) void schicken(t).then((ok) => ok && setEingabe(""));
    }
  };

  const nachrichten = stand?.nachrichten ?? [];

  return (
    <div
      className="pavon-chat"
      role="dialog"
      aria-label="Pavon-Chat"
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          zu();
        }
      }}
    >
      <header className="pavon-kopf">
        <div className="pavon-figur" aria-hidden="true" data-stimmung={kopf.klasse} />
        <div className="pavon-titel">
          <h3>Pavon</h3>
          <span className={`pavon-status ${kopf.klasse}`}>{kopf.text}</span>
        </div>
        {anteil >= 0.5 && (
          <span
            className={`pavon-ring ${anteil >= 0.9 ? "voll" : anteil >= 0.75 ? "lang" : "gut"}`}
            aria-label={`Gesprächslänge ${prozent} %`}
            title={`Gesprächslänge: ${prozent} % des Kontexts${anteil >= 0.75 ? " – bald zusammenfassen" : ""}`}
          >
            {prozent} %
          </span>
        )}
        <button
          type="button"
          aria-label="Neues Gespräch beginnen"
          title="Neues Gespräch"
          disabled={beschaeftigt}
          onClick={() =>
            void handeln(async () => {
              const id = await api.agentGespraechNeu({ titel: "Neues Gespräch" });
              if (typeof id === "number") waehlen(id);
            })
          }
        >
          <i className="ph ph-plus" />
        </button>
        <button type="button" aria-label="Chat schließen" title="Schließen (Esc)" onClick={zu}>
          <i className="ph ph-x" />
        </button>
      </header>

      <div className="pavon-verlauf">
        {nachrichten.length === 0 && (
          <div className="pavon-leer">
            <h4>Woran soll ich mitarbeiten?</h4>
            <p>
              Sag mir, was ich tun oder mir merken soll – oder tippe <kbd>/</kbd> für Befehle. Bevor etwas nach außen
              geht, zeige ich dir die Vorschau und warte auf deine Antwort.
            </p>
            <div className="pavon-chips">
              {STARTER.map((s) => (
                <button key={s} type="button" disabled={beschaeftigt || ohneModell} onClick={() => void schicken(s)}>
                  {s}
                </button>
              ))}
            </div>
          </div>
        )}
        {nachrichten.map((n) => {
          if (n.rolle === "freigabe" && stand) {
            const a = vorschauAktion(n, stand.aktionen);
            if (a) return <Karte key={n.id} aktion={a} stand={stand} eingeben={eingeben} />;
          }
          return (
            <article key={n.id} className={`pavon-nachricht ${n.rolle === "nutzer" ? "nutzer" : "pavon"}`}>
              <div className="pavon-autor">
                {n.rolle === "nutzer" ? "Du" : "Pavon"} · {kurzzeit(n.zeit)}
              </div>
              <Text text={n.text} />
            </article>
          );
        })}
        {stand?.entstehend?.text && (
          <article className="pavon-nachricht pavon entstehend" aria-label="Entstehende Antwort" aria-live="polite">
            <div className="pavon-autor">Pavon · Antwort entsteht</div>
            <Text text={stand.entstehend.text} />
          </article>
        )}
        {amArbeiten &&
          (schritte.length > 0 ? (
            <details className="pavon-schritte" open>
              <summary>{schrittZeile(schritte.length, stand?.wartend ?? 0)}</summary>
              <ol>
                {schritte.map((s, i) => (
                  <li key={i} className={i === schritte.length - 1 ? "aktiv" : "fertig"}>
                    {s}
                  </li>
                ))}
              </ol>
            </details>
          ) : (
            <div className="pavon-tippt" aria-label="Pavon arbeitet">
              <span />
              <span />
              <span />
            </div>
          ))}
        {!amArbeiten && stand && stand.wartend > 0 && (
          <p className="pavon-wartend">
            {stand.status} · {stand.wartend} offene Arbeitsaufträge
          </p>
        )}
        {anteil >= 0.9 && !amArbeiten && (
          <div className="pavon-lang">
            <p>
              Das Gespräch wird lang ({prozent} %). Damit ich den Überblick behalte, fasse ich das Bisherige zusammen
              und arbeite damit weiter. {anteil >= 0.98 ? "Sonst mache ich es gleich selbst." : ""}
            </p>
            <button type="button" onClick={() => void schicken(ZUSAMMENFASSEN)}>
              {" Zusammenfassen und weitermachen"}
            </button>
          </div>
        )}
        <div ref={ende} />
      </div>

      {fehler && (
        <p className="pavon-fehler" role="alert">
          {fehler}
        </p>
      )}
      {hinweis && <p className="pavon-hinweis">{hinweis}</p>}
      {stand && stand.wartend > 0 && (
        <div className="pavon-bezug">
          <button type="button" onClick={() => void handeln(async () => void (await api.agentAbbrechen({ gespraech })))}>
            Aufträge stoppen
          </button>
        </div>
      )}

      <div className="pavon-eingabe">
        {auswahl.length > 0 && (
          <ul className="pavon-befehle" role="listbox" aria-label="Befehle">
            {auswahl.map((b, i) => (
              <li
                key={b.befehl}
                role="option"
                aria-selected={i === wahl % auswahl.length}
                onMouseDown={(e) => {
                  e.preventDefault();
                  eingeben(b.satz);
                  setWahl(0);
                }}
              >
                <i className={`ph ph-${b.icon}`} /> <b>{b.befehl}</b> {b.titel}
              </li>
            ))}
          </ul>
        )}
        <textarea
          ref={feld}
          aria-label="Nachricht an Pavon"
          placeholder="Frag Pavon oder tippe / für Befehle …"
          maxLength={HOECHSTLAENGE}
          rows={1}
          value={eingabe}
          onChange={(e) => {
            setEingabe(e.target.value);
            setWahl(0);
          }}
          onKeyDown={taste}
        />
        <button
          type="button"
          className="primaer"
          aria-label="Senden"
          title="Senden (Enter)"
          disabled={beschaeftigt || !eingabe.trim() || ohneModell || archiviert}
          onClick={() => void schicken(eingabe.trim()).then((ok) => ok && setEingabe(""))}
        >
          <i className="ph ph-paper-plane-right" />
        </button>
      </div>
    </div>
  );
}
