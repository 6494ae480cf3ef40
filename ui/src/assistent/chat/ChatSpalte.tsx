// The floating chat with the background agent ("Pavon-Chat"): the conversation's messages, the answer being
// written, the agent's steps, approval cards and the input with slash commands. Messages go to the agent as chat
// text through `agent_senden`; an approval only through the card's own buttons (`agent_entscheiden`), never as
// text, so that no suggestion chip can answer one. No button puts stored text into the user's mouth: the rule card
// forgets by id (`agent_vergessen`), and a chip's text goes with the answer it came from. The panel polls
// `agent_stand` for its conversation.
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
  meldungsText,
  neueHinweise,
  schrittZeile,
  slashAuswahl,
  sucht,
  vorschauAktion,
  type Aktion,
  type Stand,
} from "./logik";
import { Markup, Quellen, Zusammenfassung } from "./Markup";
import { Figur } from "./Starter";
import { starterSetzen, type Stimmung } from "./starterStand";
import { VERSAND_HINWEIS, mitVersand, useVersand } from "./versand";
import "./chat.css";

const fehlerText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const gelesenSchluessel = (g: number) => `pavon-chat-gelesen-${g}`;
const HOECHSTLAENGE = 20_000;

function Karte({
  aktion,
  stand,
  eingeben,
  entscheiden,
}: {
  aktion: Aktion;
  stand: Stand;
  eingeben: (t: string) => void;
  entscheiden: (id: number, erlauben: boolean) => void;
}) {
  const k = freigabeKarte(aktion, Date.now(), stand.anbindungen);
  // An approved mail tells what the outbox knows of it, not merely that it was queued.
  const versand = useVersand(aktion, api);
  const versandHinweis = versand ? VERSAND_HINWEIS[versand] : undefined;
  return (
    <section className="pavon-freigabe" aria-label={`Freigabe ${k.id}`}>
      <h4>{k.titel}</h4>
      <p className="pavon-unterzeile">{versand ? mitVersand(k.unterzeile, versand) : k.unterzeile}</p>
      <dl>
        {k.zeilen.map((z, i) => (
          <div key={i} className={z.mehrzeilig ? "mehrzeilig" : undefined}>
            <dt>{z.beschriftung}</dt>
            <dd>{z.wert}</dd>
          </div>
        ))}
      </dl>
      {k.hinweis && <p className="pavon-hinweis">{k.hinweis}</p>}
      {versandHinweis && <p className="pavon-hinweis">{versandHinweis}</p>}
      {k.knoepfe && (
        <div className="pavon-knoepfe">
          <button type="button" className="primaer" onClick={() => entscheiden(k.id, true)}>
            {k.knoepfe.ja}
          </button>
          <button type="button" onClick={() => eingeben(k.knoepfe!.aendern)}>
            Ändern lassen
          </button>
          <button type="button" onClick={() => entscheiden(k.id, false)}>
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

/** The mail selected in the mail module, as the main window passes it. */
export interface MailBezug {
  art: "mail";
  kennung: string;
  konto: string | null;
  titel?: string;
}

const speicherZahl = (schluessel: string) => {
  try {
    const n = Number(localStorage.getItem(schluessel) ?? 0);
    return Number.isFinite(n) ? n : 0;
  } catch {
    return 0;
  }
};

/** The id of the newest message that is not the user's, or 0. */
const letzteAntwort = (s: Stand) => s.nachrichten.reduce((m, n) => (n.rolle !== "nutzer" && n.id > m ? n.id : m), 0);

export function ChatSpalte({
  offen = false,
  stand: rahmenStand,
  schliessen,
  mail = null,
  sichtbarMelden,
}: {
  offen?: boolean;
  stand: unknown;
  schliessen?: () => void;
  mail?: MailBezug | null;
  /** Told whether the column shows, whenever that changes (the frame polls faster while it does). */
  sichtbarMelden?: (sichtbar: boolean) => void;
}) {
  const [gespraech, setGespraech] = useState(1);
  const [stand, setStand] = useState<Stand | null>(null);
  const [eingabe, setEingabe] = useState("");
  const [fehler, setFehler] = useState("");
  const [hinweis, setHinweis] = useState("");
  const [beschaeftigt, setBeschaeftigt] = useState(false);
  const [wahl, setWahl] = useState(0);
  const [schritte, setSchritte] = useState<string[]>([]);
  const [selbstOffen, setSelbstOffen] = useState(false);
  const [bezug, setBezug] = useState<MailBezug | null>(null);
  const [menue, setMenue] = useState<"kopf" | "plus" | null>(null);
  const [laune, setLaune] = useState<"ruhe" | "spricht" | "freut">("ruhe");
  const [gelesen, setGelesen] = useState(() => speicherZahl("pavon-chat-gelesen"));
  const sichtbar = offen || selbstOffen;
  useEffect(() => {
    sichtbarMelden?.(sichtbar);
  }, [sichtbar, sichtbarMelden]);
  const feld = useRef<HTMLTextAreaElement>(null);
  const ende = useRef<HTMLDivElement>(null);
  const menueRef = useRef<HTMLDivElement>(null);
  const abfrage = useRef(0);
  const gespraechRef = useRef(gespraech);
  gespraechRef.current = gespraech;
  const bezugRef = useRef(bezug);
  bezugRef.current = bezug;
  const beschaeftigtRef = useRef(false);
  const vorher = useRef<{ letzte: number; antwort: number } | null>(null);

  // The frame's poll covers conversation 1.
  useEffect(() => {
    if (gespraech === 1 && istStand(rahmenStand) && rahmenStand.gespraech === 1) setStand(rahmenStand);
  }, [rahmenStand, gespraech]);

  const abfragen = useCallback(async () => {
    if (!api.live) return;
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
    (text: string, vorschlag?: number) => {
      if (!text) return Promise.resolve(false);
      return handeln(async () => {
        const g = gespraechRef.current;
        const b = bezugRef.current;
        const aus = vorschlag === undefined ? {} : { vorschlag };
        await api.agentSenden(g === 1 && !b ? { text, ...aus } : { text, gespraech: g, kontext: b ?? undefined, ...aus });
      });
    },
    [handeln],
  );

  const vergessen = useCallback(
    (id: number) =>
      void handeln(async () => {
        await api.agentVergessen({ id });
      }),
    [handeln],
  );

  const entscheiden = useCallback(
    (id: number, erlauben: boolean) =>
      void handeln(async () => {
        await api.agentEntscheiden({ id, erlauben, gespraech: gespraechRef.current });
      }),
    [handeln],
  );

  const waehlen = useCallback((g: number) => {
    setGespraech(g);
    setStand(null);
    setBezug(null);
    setHinweis("");
    setFehler("");
    setEingabe("");
    setGelesen(speicherZahl(gelesenSchluessel(g)));
    vorher.current = null;
  }, []);
  // The first conversation's read marker.
  useEffect(() => setGelesen(speicherZahl(gelesenSchluessel(1))), []);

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
      const aus = (e as CustomEvent).detail?.aus;
      if (typeof t === "string") void schicken(t, Number.isSafeInteger(aus) ? aus : undefined);
    };
    const vergessenEreignis = (e: Event) => {
      const id = (e as CustomEvent).detail?.id;
      if (Number.isSafeInteger(id)) vergessen(id);
    };
    const eingabeEreignis = (e: Event) => {
      const t = (e as CustomEvent).detail?.text;
      if (typeof t === "string") eingeben(t);
    };
    window.addEventListener("pavon-chat-oeffnen", oeffnen);
    window.addEventListener("pavon-vorschlag", vorschlag);
    window.addEventListener("pavon-vergessen", vergessenEreignis);
    window.addEventListener("pavon-eingabe", eingabeEreignis);
    return () => {
      window.removeEventListener("pavon-chat-oeffnen", oeffnen);
      window.removeEventListener("pavon-vorschlag", vorschlag);
      window.removeEventListener("pavon-vergessen", vergessenEreignis);
      window.removeEventListener("pavon-eingabe", eingabeEreignis);
    };
  }, [schicken, vergessen, eingeben, waehlen]);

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
    setGelesen(letzte);
    try {
      localStorage.setItem(gelesenSchluessel(gespraech), String(letzte));
    } catch {
      /* a full or blocked storage only costs the marker */
    }
  }, [sichtbar, letzte, stand?.aktionen.length, stand?.entstehend?.text, gespraech, stand]);

  // A new notice for the bubble, and the figure's mood after a new answer.
  useEffect(() => {
    if (!stand) return;
    const alt = vorher.current;
    const antwort = letzteAntwort(stand);
    vorher.current = { letzte, antwort };
    if (!alt) return;
    if (letzte > alt.letzte && !sichtbar) {
      const n = stand.nachrichten.at(-1)!;
      const text = meldungsText(n);
      starterSetzen({ meldung: text === null ? null : { id: n.id, text } });
    }
    if (antwort > alt.antwort) {
      setLaune("spricht");
      const a = setTimeout(() => setLaune("freut"), 2_400);
      const b = setTimeout(() => setLaune("ruhe"), 3_800);
      return () => {
        clearTimeout(a);
        clearTimeout(b);
      };
    }
  }, [stand]); // eslint-disable-line react-hooks/exhaustive-deps

  const stimmung: Stimmung = sucht(stand, beschaeftigt) ? "sucht" : amArbeiten ? "denkt" : laune;
  const hinweise = neueHinweise(stand, gelesen);
  useEffect(() => {
    starterSetzen({ hinweise, auftraege: stand?.wartend ?? 0, stimmung });
  }, [hinweise, stand?.wartend, stimmung]);

  useEffect(() => {
    if (!sichtbar) return;
    feld.current?.focus();
    starterSetzen({ meldung: null });
  }, [sichtbar]);

  // Escape with nothing focused (the page itself) closes the open panel too, unless a dialog above it takes it.
  useEffect(() => {
    if (!sichtbar) return;
    const taste = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      if (document.activeElement && document.activeElement !== document.body) return;
      if (document.querySelector('[role="alertdialog"], [aria-modal="true"]')) return;
      zuRef.current();
    };
    window.addEventListener("keydown", taste);
    return () => window.removeEventListener("keydown", taste);
  }, [sichtbar]);

  // A click outside an open pop-up menu closes it.
  useEffect(() => {
    if (!menue) return;
    const weg = (e: MouseEvent) => {
      if (!menueRef.current?.contains(e.target as Node)) setMenue(null);
    };
    document.addEventListener("mousedown", weg);
    return () => document.removeEventListener("mousedown", weg);
  }, [menue]);

  const auswahl = useMemo(() => slashAuswahl(eingabe), [eingabe]);
  const zu = () => {
    setSelbstOffen(false);
    setMenue(null);
    schliessen?.();
  };
  const zuRef = useRef(zu);
  zuRef.current = zu;

  if (!sichtbar) return null;

  const kopf = kopfStatus(stand, beschaeftigt, schritte);
  const archiviert = !!stand?.gespraeche.find((g) => g.id === gespraech)?.archiviert;
  const ohneModell = !stand || stand.modell === null;
  const anteil = stand?.kontext?.grenze ? (stand.kontext.genutzt ?? 0) / stand.kontext.grenze : 0;
  const prozent = Math.round(Math.min(1, Math.max(0, anteil)) * 100);
  const pausiert = stand ? !stand.einstellungen.aktiv : false;

  const einbeziehen = () =>
    void handeln(async () => {
      setMenue(null);
      if (!mail) return;
      const konto = mail.konto || (await api.kontoAktuell());
      if (!konto) throw new Error("Bitte zuerst ein Postfach verbinden.");
      setBezug({ ...mail, konto });
    });

  const neuesGespraech = () =>
    void handeln(async () => {
      const id = await api.agentGespraechNeu({ titel: "Neues Gespräch" });
      if (typeof id === "number") waehlen(id);
    });

  const kopieren = () =>
    void handeln(async () => {
      const e = (await api.agentExport({ gespraech })) as { nachrichten?: { rolle: string; zeit: number; text: string }[] } | null;
      const text = (e?.nachrichten ?? []).map((n) => `${n.rolle} · ${kurzzeit(n.zeit)}\n${n.text}`).join("\n\n");
      await navigator.clipboard.writeText(text);
      setHinweis("Der Gesprächsverlauf wurde kopiert.");
    });

  const kopfEintraege: [string, () => void][] = [
    ["Gespräch zusammenfassen", () => void schicken(ZUSAMMENFASSEN)],
    ["Was machst du im Hintergrund?", () => void schicken("Was machst du gerade im Hintergrund?")],
    ["Meine Regeln", () => void schicken("Welche Regeln hast du dir gemerkt?")],
    ["Verlauf kopieren", kopieren],
    pausiert
      ? ["Hintergrundarbeit fortsetzen", () => void schicken("Setze deine Hintergrundarbeit bitte fort.")]
      : ["Hintergrundarbeit pausieren", () => void schicken("Pausiere bitte deine Hintergrundarbeit.")],
  ];

  const taste = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    // Escape without the slash menu belongs to the panel: it closes it, as its close button says.
    if (e.key === "Escape" && auswahl.length === 0) return;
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
  const zusammenfassung = nachrichten.reduce((m, n) => (n.rolle === "zusammenfassung" && n.id > m ? n.id : m), 0);
  const aelter = zusammenfassung ? nachrichten.filter((n) => n.id < zusammenfassung).length : 0;
  const neuesteAntwort = stand ? letzteAntwort(stand) : 0;

  return (
    <div
      className="pavon-chat"
      role="dialog"
      aria-label="Pavon-Chat"
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          if (menue) setMenue(null);
          else zu();
        }
      }}
    >
      <header className="pavon-kopf">
        <Figur stimmung={stimmung} />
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
            <svg viewBox="0 0 20 20" width={16} height={16} aria-hidden="true">
              <circle cx={10} cy={10} r={8} className="grund" />
              <circle cx={10} cy={10} r={8} className="teil" strokeDasharray={`${(prozent / 100) * 50.27} 50.27`} />
            </svg>
            {prozent} %
          </span>
        )}
        <button type="button" aria-label="Neues Gespräch beginnen" title="Neues Gespräch" disabled={beschaeftigt} onClick={neuesGespraech}>
          <i className="ph ph-plus" />
        </button>
        <div className="pavon-menue-ort" ref={menue === "kopf" ? menueRef : undefined}>
          <button
            type="button"
            aria-label="Weitere Aktionen"
            title="Weitere Aktionen"
            aria-haspopup="menu"
            aria-expanded={menue === "kopf"}
            onClick={() => setMenue((m) => (m === "kopf" ? null : "kopf"))}
          >
            <i className="ph ph-dots-three" />
          </button>
          {menue === "kopf" && (
            <ul className="pavon-menue am-kopf" role="menu" aria-label="Weitere Aktionen">
              {kopfEintraege.map(([titel, tun]) => (
                <li key={titel} role="none">
                  <button
                    type="button"
                    role="menuitem"
                    disabled={beschaeftigt}
                    onClick={() => {
                      setMenue(null);
                      tun();
                    }}
                  >
                    {titel}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        <button type="button" aria-label="Chat schließen" title="Schließen (Esc)" onClick={zu}>
          <i className="ph ph-x" />
        </button>
      </header>

      <div className="pavon-verlauf">
        {nachrichten.length === 0 && (
          <div className="pavon-leer">
            <Figur stimmung={stimmung} folgen={false} groesse={44} />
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
          const blass = n.id < zusammenfassung ? " blass" : "";
          if (n.rolle === "zusammenfassung")
            return (
              <div key={n.id} className={blass || undefined}>
                <Zusammenfassung text={n.text} stand={stand} aelter={n.id === zusammenfassung ? aelter : null} />
              </div>
            );
          if (n.rolle === "quellen")
            return (
              <div key={n.id} className={blass || undefined}>
                <Quellen text={n.text} />
              </div>
            );
          if (n.rolle === "freigabe" && stand) {
            const a = vorschauAktion(n, stand.aktionen);
            if (a)
              return (
                <div key={n.id} className={blass || undefined}>
                  <Karte aktion={a} stand={stand} eingeben={eingeben} entscheiden={entscheiden} />
                </div>
              );
          }
          return (
            <article key={n.id} className={`pavon-nachricht ${n.rolle === "nutzer" ? "nutzer" : "pavon"}${blass}`}>
              <div className="pavon-autor">
                {n.rolle === "nutzer" ? "Du" : "Pavon"} · {kurzzeit(n.zeit)}
              </div>
              <Markup text={n.text} stand={stand} vorschlaege={n.id === neuesteAntwort && !amArbeiten} nachricht={n.id} />
            </article>
          );
        })}
        {stand?.entstehend?.text && (
          <article className="pavon-nachricht pavon entstehend" aria-label="Entstehende Antwort" aria-live="polite">
            <div className="pavon-autor">Pavon · Antwort entsteht</div>
            <Markup text={stand.entstehend.text} stand={stand} vorschlaege={false} />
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
            <button type="button" onClick={neuesGespraech}>
              {" Neues Gespräch"}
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
      {(mail || bezug || (stand && stand.wartend > 0)) && (
        <div className="pavon-bezug">
          {mail && !bezug && (
            <button type="button" disabled={beschaeftigt} onClick={einbeziehen}>
              <i className="ph ph-envelope-simple" aria-hidden="true" /> Aktuelle Mail einbeziehen
            </button>
          )}
          {bezug && (
            <span className="pavon-bezug-chip">
              <i className="ph ph-envelope-simple" aria-hidden="true" /> <span>{bezug.titel || bezug.kennung}</span>
              <button type="button" aria-label="Mailbezug entfernen" title="Mailbezug entfernen" onClick={() => setBezug(null)}>
                ×
              </button>
            </span>
          )}
          {stand && stand.wartend > 0 && (
            <button type="button" onClick={() => void handeln(async () => void (await api.agentAbbrechen({ gespraech })))}>
              Aufträge stoppen
            </button>
          )}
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
        <div className="pavon-menue-ort" ref={menue === "plus" ? menueRef : undefined}>
          <button
            type="button"
            className="pavon-plus"
            aria-label="Hinzufügen"
            title="Hinzufügen"
            aria-haspopup="menu"
            aria-expanded={menue === "plus"}
            onClick={() => setMenue((m) => (m === "plus" ? null : "plus"))}
          >
            <i className="ph ph-plus-circle" />
          </button>
          {menue === "plus" && (
            <ul className="pavon-menue an-eingabe" role="menu" aria-label="Hinzufügen">
              <li role="none">
                <button type="button" role="menuitem" disabled={!mail || !!bezug || beschaeftigt} onClick={einbeziehen}>
                  <i className="ph ph-envelope-simple" aria-hidden="true" /> Geöffnete Mail einbeziehen
                </button>
              </li>
              <li role="none">
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    setMenue(null);
                    eingeben("/");
                    setWahl(0);
                  }}
                >
                  <i className="ph ph-terminal-window" aria-hidden="true" /> Befehle anzeigen
                </button>
              </li>
            </ul>
          )}
        </div>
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
