// The assistant column right of the reading pane: the assessment of the open message, why the assistant
// passed it over, the sections Aufgaben, Termin, Kontakt and Übersetzen, and the reply drafting.
//
// The mail screen mounts it (see `AssistentPanelProps`) while a folder other than the outbox is shown and
// `assistentAn()` is true.
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { api, type AssistDto, type EntwurfVermerkDto } from "../api";
import { kiFehlerInWorten, meldungAus, sperrEintraege, sperrlisteMit } from "./logik";
import { datumText, eineStundeSpaeter, slotLesen } from "./termin";
import { AufgabenVorschlaege } from "../aufgaben/Vorschlaege";
import { KontaktUebernahme } from "../kontakte/Lesebereich";
import "./assistent.css";

export interface AssistentPanelProps {
  /** The open message; none when nothing is selected. `von` is the sender's address. */
  nachricht: { id: string; konto: string | null; von: string; betreff: string } | null;
  /** After a fresh assessment: the list fetches its marks (assessments, drafts) again. */
  markenNeuLaden?: () => void;
  /** Opens the compose window as a reply to the open message with this text. */
  antwortOeffnen?: (text: string) => void;
  /** The widest the panel may be drawn now (a narrow window); its own width stays as the user dragged it. */
  hoechstens?: number;
  /** Told the panel's own width whenever it changes. */
  breiteMelden?: (breite: number) => void;
}

/** Whether the view settings' assistant switch is on (local storage `korbel.assistent` not "aus"). */
export function assistentAn(): boolean {
  try {
    return localStorage.getItem("korbel.assistent") !== "aus";
  } catch {
    return true;
  }
}

const BREITE_SCHLUESSEL = "korbel.kiW";
export const breiteBegrenzen = (w: number) => Math.min(720, Math.max(260, Math.round(w)));
/** The panel's width as the user last left it. */
export const kiBreite = () => breiteBegrenzen(Number(localStorage.getItem(BREITE_SCHLUESSEL)) || 330);

const PRIORITAET: Record<string, { klasse: string; tipp: string }> = {
  Hoch: { klasse: "hoch", tipp: "Eilt: Es steht eine Frist in den nächsten Tagen an, oder etwas bleibt liegen, bis du handelst." },
  Mittel: { klasse: "mittel", tipp: "Eine Antwort wird erwartet, aber ohne Frist — es steht nichts still." },
  Niedrig: { klasse: "niedrig", tipp: "Zur Kenntnis. Du musst nichts tun." },
};
const NUR_AUF_KLICK = "Für dieses Postfach rechnet der Assistent nur auf Klick";
const ZIELSPRACHEN = ["Deutsch", "Englisch", "Französisch"] as const;
const ANTWORTEN = [
  { art: "erledigt", titel: "Bereits erledigt", wirkung: "Bestätigen, dass das Anliegen schon erledigt ist." },
  { art: "zusage", titel: "Werde ich umsetzen", wirkung: "Zusagen, dass ich mich um die Umsetzung kümmern werde." },
  { art: "weiterleiten", titel: "Werde ich weiter geben", wirkung: "Ankündigen, dass ich das Anliegen weitergeben werde." },
  { art: "rueckfrage", titel: "Ich brauche mehr Informationen", wirkung: "Gezielt nach den noch fehlenden Angaben fragen." },
  { art: "absage", titel: "Kann ich leider nicht machen", wirkung: "Höflich mitteilen, dass ich die Anfrage nicht umsetzen kann." },
] as const;
type Abschnitt = "aufgaben" | "termin" | "kontakt" | "uebersetzen";
interface Lauf {
  ergebnis?: Record<string, unknown>;
  laeuft: boolean;
  fehler?: string;
  schluessel: string;
}

/** What the window remembers for as long as it lives: the slots entered into the calendar. */
const eingetragen = new Set<string>();

function Klappe({ titel, icon, offen, laeuft, umschalten, children }: { titel: string; icon: string; offen: boolean; laeuft: boolean; umschalten: () => void; children: ReactNode }) {
  return (
    <div className="ki-abschnitt" data-abschnitt={titel}>
      <button onClick={umschalten} aria-expanded={offen}>
        <i className={`ph ${icon}`} /> {titel}
        <span className="fuell" />
        {laeuft && <span className="ki-leise">rechnet …</span>}
        <i className={`ph ${offen ? "ph-caret-up" : "ph-caret-down"}`} />
      </button>
      {offen && <div>{children}</div>}
    </div>
  );
}

/** A failure where the result would stand: in the user's words, the core's own text behind "Details". */
function KiFehler({ text, icon }: { text: string; icon?: string }) {
  const [details, setDetails] = useState(false);
  const worte = kiFehlerInWorten(text);
  return (
    <div className="ki-fehler">
      {icon && (
        <>
          <i className={`ph ${icon}`} />{" "}
        </>
      )}
      {worte}
      {worte !== text && (
        <>
          {" "}
          <button type="button" className="ki-details-knopf" aria-expanded={details} onClick={() => setDetails((d) => !d)}>
            Details
          </button>
          {details && <pre className="ki-details">{text}</pre>}
        </>
      )}
    </div>
  );
}

function Aufgaben({ lauf, id, konto }: { lauf: Lauf; id: string; konto: string | null }) {
  if (lauf.laeuft) return <div className="ki-leise">Der Assistent arbeitet …</div>;
  if (lauf.fehler) return <KiFehler text={lauf.fehler} />;
  const tasks = (lauf.ergebnis?.tasks as { title: string; due?: string }[] | undefined) ?? [];
  return <AufgabenVorschlaege nachricht={id} konto={konto} vorschlaege={tasks.map((t) => ({ title: t.title, due: t.due ?? "" }))} />;
}

function zoneText(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "Ortszeit dieses Rechners";
  } catch {
    return "Ortszeit dieses Rechners";
  }
}

function Termin({ lauf, id, konto, antwortOeffnen }: { lauf: Lauf; id: string; konto: string | null; antwortOeffnen?: (text: string) => void }) {
  const r = lauf.ergebnis as { title?: string; note?: string; slots?: string[] } | undefined;
  const [slot, setSlot] = useState<string | null>(null);
  const [tag, setTag] = useState("");
  const [von, setVon] = useState("");
  const [bis, setBis] = useState("");
  const [endeGesetzt, setEndeGesetzt] = useState(false);
  const [hinweis, setHinweis] = useState("");
  const [laeuft, setLaeuft] = useState(false);
  const [meldung, setMeldung] = useState<{ gut: boolean; text: string } | null>(null);
  if (lauf.laeuft) return <div className="ki-leise">Der Assistent arbeitet …</div>;
  if (lauf.fehler) return <KiFehler text={lauf.fehler} />;
  if (!r || !r.slots) return <div className="ki-leise">Kein Termin erkennbar.</div>;
  const zone = zoneText();
  const waehlen = (s: string) => {
    const g = slotLesen(s);
    setSlot(s);
    setMeldung(null);
    setTag(g.datum ? `${g.datum.j}-${String(g.datum.m).padStart(2, "0")}-${String(g.datum.t).padStart(2, "0")}` : "");
    setVon(g.beginn ?? "");
    setBis(g.ende ?? (g.beginn ? eineStundeSpaeter(g.beginn) : ""));
    setEndeGesetzt(!g.ende && !!g.beginn);
    setHinweis(
      g.datum
        ? `Wird angelegt am ${datumText(g.datum)}${g.grund ? ` — ${g.grund}` : ""}. Stimmt das nicht, oben ändern.`
        : g.unklar
          ? `Aus „${s}“ liess sich kein sicherer Tag rechnen: Der Vorschlag nennt ${g.unklar}, und gerechnet wird hier nur der nächste Wochentag — der wäre ein anderer. Bitte selbst eintragen.`
          : `Aus „${s}“ liess sich kein Tag lesen — bitte selbst eintragen. Geraten wird hier nichts.`,
    );
  };
  const anlegen = async () => {
    if (!tag || !von || !bis) {
      setMeldung({ gut: false, text: "Datum, Beginn und Ende müssen vollständig dastehen — geraten wird hier nichts." });
      return;
    }
    const beginn = new Date(`${tag}T${von}`);
    const ende = new Date(`${tag}T${bis}`);
    if (!(ende > beginn)) {
      setMeldung({ gut: false, text: "Der Termin endet vor seinem Beginn." });
      return;
    }
    setLaeuft(true);
    try {
      await api.terminSpeichern({ id: null, titel: r.title ?? "", beginnMs: beginn.getTime(), endeMs: ende.getTime(), ganztaegig: false, ort: null, nachricht: null, teilnehmer: null, serie: null, konto });
      eingetragen.add(`${konto ?? ""}/${id}/${slot}`);
      const [j, m, t] = tag.split("-").map(Number);
      setMeldung({ gut: true, text: `Im Kalender: ${datumText({ j: j!, m: m!, t: t! })}, ${von}–${bis} Uhr (${zone})` });
    } catch (e) {
      setMeldung({ gut: false, text: `Der Termin liess sich nicht eintragen. ${meldungAus(e)}` });
    } finally {
      setLaeuft(false);
    }
  };
  const antwort = () => {
    let t = `Vorschlag für „${r.title ?? ""}“:\n`;
    if (slot) {
      t += slot;
      if (tag) {
        const [j, m, d] = tag.split("-").map(Number);
        t += ` (${datumText({ j: j!, m: m!, t: d! })}${von ? `, ${von}–${bis} Uhr` : ""})`;
      }
    } else t += r.slots!.map((s) => `- ${s}`).join("\n");
    if (r.note) t += `\n\n${r.note}`;
    antwortOeffnen?.(t);
  };
  const schonDa = slot !== null && eingetragen.has(`${konto ?? ""}/${id}/${slot}`) && !meldung?.gut;
  return (
    <>
      <b>{r.title}</b>
      {r.note && <div>{r.note}</div>}
      <div className="ki-leise">Vorgeschlagene Zeiten</div>
      <div className="ki-chips">
        {r.slots.map((s) => (
          <button key={s} className={`ki-knopf${slot === s ? " an" : ""}`} onClick={() => waehlen(s)}>
            {s}
          </button>
        ))}
      </div>
      {slot === null ? (
        <div className="ki-leise">Eine Zeit wählen — dann steht hier, auf welchen Tag sie fällt.</div>
      ) : schonDa ? (
        <div className="ki-leise">Dieses Zeitfenster steht schon im Kalender — in dieser Sitzung eingetragen.</div>
      ) : (
        <>
          <div className="ki-knopfzeile">
            <label>
              Tag <input type="date" value={tag} onChange={(e) => setTag(e.target.value)} />
            </label>
            <label>
              Zeit <input type="time" value={von} onChange={(e) => setVon(e.target.value)} />
            </label>
            <label>
              bis{" "}
              <input
                type="time"
                value={bis}
                onChange={(e) => {
                  setBis(e.target.value);
                  setEndeGesetzt(false);
                }}
              />
            </label>
          </div>
          <div className="ki-leise">{hinweis}</div>
          {endeGesetzt && <div className="ki-leise">Ein Ende nennt der Vorschlag nicht — die Stunde steht hier, damit der Kalendereintrag eine Dauer hat. In die Antwort an den Absender geht sie nicht mit.</div>}
          <button className="ki-knopf" disabled={laeuft} onClick={() => void anlegen()}>
            {laeuft ? "wird eingetragen …" : meldung && !meldung.gut && meldung.text.startsWith("Der Termin liess") ? "Noch einmal versuchen" : "Termin anlegen"}
          </button>
        </>
      )}
      {meldung && <div className={meldung.gut ? "ki-gut" : "ki-fehler"}>{meldung.text}</div>}
      <div className="ki-leise">
        Landet im Standardkalender dieses Postfachs. Ohne Ort — der Vorschlag nennt keinen — und ohne Einladung an andere. Die Uhrzeit gilt in {zone}; nennt der Vorschlag eine andere Zone, wird sie nicht umgerechnet.
      </div>
      {antwortOeffnen && (
        <>
          <button className="ki-knopf" onClick={antwort}>
            Antwort mit Terminvorschlag
          </button>
          <div className="ki-leise">Öffnet eine Antwort — gesendet wird nichts.</div>
        </>
      )}
    </>
  );
}

function Kontakt({ lauf, id, konto }: { lauf: Lauf; id: string; konto: string | null }) {
  if (lauf.laeuft) return <div className="ki-leise">Der Assistent arbeitet …</div>;
  if (lauf.fehler) return <KiFehler text={lauf.fehler} />;
  const daten = (lauf.ergebnis?.kontakt as Record<string, string> | null | undefined) ?? null;
  return <KontaktUebernahme nachricht={id} konto={konto} daten={daten} />;
}

function zeitText(ms: number): string {
  const d = new Date(ms);
  const z = (n: number) => String(n).padStart(2, "0");
  return `${z(d.getDate())}.${z(d.getMonth() + 1)}.${d.getFullYear()} um ${z(d.getHours())}:${z(d.getMinutes())}`;
}

interface Beitrag {
  von: "assistent" | "ich";
  text?: string;
  entwurf?: { subject: string; text: string };
}

function Entwerfen({ id, konto, antwortOeffnen }: { id: string; konto: string | null; antwortOeffnen?: (text: string) => void }) {
  const [laenge, setLaenge] = useState("mittel");
  const [vermerk, setVermerk] = useState<EntwurfVermerkDto | null>(null);
  const [neuesGespraech, setNeuesGespraech] = useState(false);
  const [verlauf, setVerlauf] = useState<Beitrag[]>([]);
  const [denkt, setDenkt] = useState(false);
  const [fehler, setFehler] = useState<string | null>(null);
  const [eingabe, setEingabe] = useState("");
  const gefragt = useRef(false);
  const vermerkLesen = useCallback(async () => {
    const v = await api.entwurfVermerk({ id, konto });
    setVermerk(v);
    return v;
  }, [id, konto]);
  useEffect(() => {
    api.kiLaenge().then((l) => setLaenge(typeof l === "string" ? l : "mittel"), () => {});
    vermerkLesen().then(
      (v) => {
        if (!v) void optionen();
      },
      () => void optionen(),
    );
  }, []);
  const optionen = async () => {
    if (gefragt.current) return;
    gefragt.current = true;
    setDenkt(true);
    try {
      const r = (await api.assistTask({ id, konto, task: { art: "options" } })) as { request?: string };
      setVerlauf([{ von: "assistent", text: r.request ?? "" }]);
    } catch (e) {
      setFehler(meldungAus(e));
    } finally {
      setDenkt(false);
    }
  };
  const senden = async (wahl: string) => {
    if (!wahl.trim()) return;
    setVerlauf((v) => [...v, { von: "ich", text: wahl }]);
    setDenkt(true);
    setFehler(null);
    try {
      const r = (await api.assistTask({ id, konto, task: { art: "reply", choice: wahl, details: "", length: laenge } })) as { subject?: string; text?: string };
      setVerlauf((v) => [...v, { von: "assistent", entwurf: { subject: r.subject ?? "", text: r.text ?? "" } }]);
    } catch (e) {
      setFehler(meldungAus(e));
    } finally {
      setDenkt(false);
    }
  };
  const oeffnen = async (e: { subject: string; text: string }) => {
    antwortOeffnen?.(e.text);
    try {
      await api.entwurfVermerken({ id, konto, betreff: e.subject, text: e.text });
      await vermerkLesen();
    } catch (x) {
      setFehler(`Der Entwurf steht im Verfassen-Fenster. Der Vermerk dazu liess sich nicht ablegen oder nicht wieder lesen: ${meldungAus(x)}`);
    }
  };
  const kopieren = async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch (x) {
      setFehler(`Der Text liess sich nicht in die Zwischenablage legen: ${meldungAus(x)}`);
    }
  };
  if (vermerk && !neuesGespraech && verlauf.length === 0) {
    return (
      <>
        <div>Daraus hast du am {zeitText(vermerk.wannMs)} einen Entwurf gemacht.</div>
        <b>{vermerk.betreff}</b>
        <div className="ki-blase">{vermerk.text}</div>
        <div className="ki-knopfzeile">
          <button className="ki-knopf" onClick={() => antwortOeffnen?.(vermerk.text)}>
            Erneut im Verfassen öffnen
          </button>
          <button className="ki-knopf" onClick={() => void kopieren(vermerk.text)}>
            Kopieren
          </button>
          <button
            className="ki-knopf"
            onClick={() => {
              setNeuesGespraech(true);
              void optionen();
            }}
          >
            Neues Gespräch beginnen
          </button>
        </div>
        <div className="ki-leise">Der Text kommt aus der Ablage — dieses Öffnen kostet nichts. Ein neues Gespräch fragt das Modell erneut.</div>
        {fehler && <KiFehler text={fehler} />}
      </>
    );
  }
  return (
    <>
      {verlauf.map((b, i) =>
        b.entwurf ? (
          <div key={i} className="ki-blase" style={vermerk && vermerk.text.trim() === b.entwurf.text.trim() ? { outline: "1px solid var(--ac)" } : undefined}>
            <b>{b.entwurf.subject}</b>
            {vermerk && vermerk.text.trim() === b.entwurf.text.trim() && <span className="ki-leise"> bereits übernommen</span>}
            <div>{b.entwurf.text}</div>
            <div className="ki-knopfzeile">
              <button className="ki-knopf" onClick={() => void oeffnen(b.entwurf!)}>
                {vermerk && vermerk.text.trim() === b.entwurf.text.trim() ? "Erneut im Verfassen öffnen" : "Im Verfassen öffnen"}
              </button>
              <button className="ki-knopf" onClick={() => void kopieren(b.entwurf!.text)}>
                Kopieren
              </button>
            </div>
          </div>
        ) : (
          <div key={i} className={`ki-blase${b.von === "ich" ? " ich" : ""}`}>
            {b.text}
          </div>
        ),
      )}
      {verlauf.length === 1 && verlauf[0]!.von === "assistent" && (
        <div className="ki-chips">
          {ANTWORTEN.map((a) => (
            <button key={a.art} className="ki-knopf" title={a.wirkung} onClick={() => void senden(a.titel)}>
              {a.titel}
            </button>
          ))}
        </div>
      )}
      {denkt && <div className="ki-leise">Der Assistent überlegt …</div>}
      {fehler && <KiFehler text={fehler} />}
      <div className="ki-knopfzeile">
        <textarea
          rows={2}
          value={eingabe}
          placeholder="Oder sag selbst, was du antworten willst …"
          onChange={(e) => setEingabe(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              void senden(eingabe);
              setEingabe("");
            }
          }}
        />
        <button
          className="ki-knopf"
          title="Senden"
          onClick={() => {
            void senden(eingabe);
            setEingabe("");
          }}
        >
          <i className="ph ph-paper-plane-right" />
        </button>
      </div>
    </>
  );
}

export function AssistentPanel({ nachricht, markenNeuLaden, antwortOeffnen, hoechstens, breiteMelden }: AssistentPanelProps) {
  const [breite, setBreite] = useState(kiBreite);
  useEffect(() => breiteMelden?.(breite), [breite, breiteMelden]);
  const [antwort, setAntwort] = useState<{ dto?: AssistDto; fehler?: string } | null>(null);
  const [erzwungen, setErzwungen] = useState<string | null>(null);
  const [offen, setOffen] = useState<Set<Abschnitt>>(new Set());
  const [laeufe, setLaeufe] = useState<Partial<Record<Abschnitt, Lauf>>>({});
  const [ziel, setZiel] = useState<string>("Englisch");
  const [menue, setMenue] = useState(false);
  const [gesperrt, setGesperrt] = useState(false);
  const [entwerfen, setEntwerfen] = useState(false);
  // The drafting stays mounted (and keeps its conversation) while the same message is open.
  const [entwurfOffen, setEntwurfOffen] = useState(false);
  const aktuell = useRef<string | null>(null);
  const id = nachricht?.id ?? null;
  const konto = nachricht?.konto?.trim() ? nachricht.konto.trim() : null;
  const schluessel = id ? `${konto ?? ""}/${id}` : null;

  useEffect(() => {
    aktuell.current = schluessel;
    setAntwort(null);
    setErzwungen(null);
    setOffen(new Set());
    setLaeufe({});
    setMenue(false);
    setGesperrt(false);
    setEntwerfen(false);
    setEntwurfOffen(false);
  }, [schluessel]);

  const erzwingen = id !== null && erzwungen === id;
  useEffect(() => {
    if (!id || !schluessel) return;
    setAntwort(null);
    api.assist({ id, konto, erzwingen }).then(
      (dto) => {
        if (aktuell.current !== schluessel) return;
        setAntwort({ dto });
        if (!dto.ausAblage && dto.uebergangen === null) markenNeuLaden?.();
      },
      (e) => aktuell.current === schluessel && setAntwort({ fehler: meldungAus(e) }),
    );
  }, [schluessel, erzwingen]);

  const aufgabeStarten = (a: Abschnitt, zielsprache = ziel) => {
    if (!id || !schluessel) return;
    const task = a === "aufgaben" ? { art: "tasks" } : a === "termin" ? { art: "meeting" } : a === "kontakt" ? { art: "contact" } : { art: "translation", target: zielsprache };
    const lauf = JSON.stringify(task);
    if (laeufe[a]?.schluessel === lauf) return;
    setLaeufe((l) => ({ ...l, [a]: { laeuft: true, schluessel: lauf } }));
    api.assistTask({ id, konto, task }).then(
      (r) => aktuell.current === schluessel && setLaeufe((l) => ({ ...l, [a]: { laeuft: false, ergebnis: r as Record<string, unknown>, schluessel: lauf } })),
      (e) => aktuell.current === schluessel && setLaeufe((l) => ({ ...l, [a]: { laeuft: false, fehler: meldungAus(e), schluessel: lauf } })),
    );
  };
  const umschalten = (a: Abschnitt) => {
    const n = new Set(offen);
    if (n.has(a)) n.delete(a);
    else {
      n.add(a);
      aufgabeStarten(a);
    }
    setOffen(n);
  };
  const sperren = async (eintrag: string) => {
    try {
      const liste = await api.kiGesperrt();
      const neu = sperrlisteMit(liste, eintrag);
      if (!neu) return;
      await api.kiGesperrtSetzen({ liste: neu });
      setGesperrt(true);
      setMenue(false);
      setAntwort((a) => (a?.dto ? { dto: { ...a.dto, uebergangen: `${eintrag} steht auf der Sperrliste` } } : a));
    } catch {
      /* silent */
    }
  };
  const ziehen = (start: ReactMouseEvent) => {
    const x0 = start.clientX;
    const w0 = breite;
    const bewegen = (e: MouseEvent) => setBreite(breiteBegrenzen(w0 + (x0 - e.clientX)));
    const los = () => {
      window.removeEventListener("mousemove", bewegen);
      window.removeEventListener("mouseup", los);
      setBreite((w) => {
        localStorage.setItem(BREITE_SCHLUESSEL, String(w));
        return w;
      });
    };
    window.addEventListener("mousemove", bewegen);
    window.addEventListener("mouseup", los);
  };

  const dto = antwort?.dto;
  const prio = dto && !dto.uebergangen && dto.priority ? PRIORITAET[dto.priority] : undefined;
  const eintraege = nachricht ? sperrEintraege(nachricht.von) : null;
  return (
    <aside className="ki-panel" style={{ width: hoechstens ? Math.min(breite, hoechstens) : breite, position: "relative" }} aria-label="Zu dieser Mail">
      <div style={{ position: "absolute", left: -3, top: 0, bottom: 0, width: 6, cursor: "col-resize" }} onMouseDown={ziehen} />
      <div className="ki-panel-kopf">
        <i className="ph ph-sparkle" />
        <span>{entwerfen ? "Antwort entwerfen" : "Zu dieser Mail"}</span>
        {prio && (
          <span className={`ki-chip ${prio.klasse}`} title={prio.tipp}>
            {dto!.priority}
          </span>
        )}
        <span className="fuell" />
        {nachricht && (
          <button className="ki-knopf" title={gesperrt ? "Für diesen Absender rechnet der Assistent nicht mehr" : "Für solche Nachrichten keine KI mehr"} onClick={() => setMenue(!menue)}>
            <i className="ph ph-prohibit" />
          </button>
        )}
      </div>
      {menue && eintraege && (
        <div className="ki-menue" role="menu">
          <b>Keine KI mehr für …</b>
          <button className="ki-knopf" onClick={() => void sperren(eintraege.absender)}>
            diesen Absender <span className="ki-leise">{eintraege.absender}</span>
          </button>
          <button className="ki-knopf" onClick={() => void sperren(eintraege.stelle)}>
            alle von dieser Stelle <span className="ki-leise">{eintraege.stelle}</span>
          </button>
          <div className="ki-leise">Landet in den Einstellungen unter „Diese Absender übergeht der Assistent“ — dort auch wieder zu lösen.</div>
        </div>
      )}
      <div className="ki-panel-inhalt">
        {!nachricht || !id ? (
          <div className="ki-leise">Öffne eine Nachricht, und hier stehen Kurzfassung, Antwortentwürfe und Aufgaben dazu.</div>
        ) : (
          <>
            {entwurfOffen && (
              <div style={{ display: entwerfen ? "flex" : "none", flexDirection: "column", gap: 10 }}>
                <Entwerfen key={schluessel} id={id} konto={konto} antwortOeffnen={antwortOeffnen} />
                <button className="ki-knopf" onClick={() => setEntwerfen(false)}>
                  Zurück zur Übersicht
                </button>
              </div>
            )}
          </>
        )}
        {nachricht && id && !entwerfen && (
          <>
            {!antwort ? (
              <div className="ki-leise">{erzwungen === id ? "Der Assistent rechnet …" : "Der Assistent liest die Nachricht …"}</div>
            ) : antwort.fehler !== undefined ? (
              <KiFehler icon="ph-plug" text={antwort.fehler} />
            ) : dto!.uebergangen !== null ? (
              dto!.uebergangen === NUR_AUF_KLICK ? (
                <>
                  <div>Für dieses Postfach rechnet der Assistent nur, wenn du es willst.</div>
                  <button className="ki-knopf" onClick={() => setErzwungen(id)}>
                    Jetzt einschätzen
                  </button>
                </>
              ) : (
                <>
                  <div className="ki-leise">Ohne Assistent</div>
                  <div>{dto!.uebergangen}</div>
                  <button className="ki-knopf" onClick={() => setErzwungen(id)}>
                    Trotzdem einschätzen
                  </button>
                </>
              )
            ) : (
              <>
                <ul>
                  {dto!.bullets.map((b, i) => (
                    <li key={i}>{b}</li>
                  ))}
                </ul>
                <div className="ki-leise">
                  {dto!.model}
                  {dto!.ausAblage ? " · gemerkt, kostete nichts" : ""}
                </div>
              </>
            )}
            <Klappe titel="Aufgaben" icon="ph-check-square" offen={offen.has("aufgaben")} laeuft={!!laeufe.aufgaben?.laeuft} umschalten={() => umschalten("aufgaben")}>
              {laeufe.aufgaben && <Aufgaben lauf={laeufe.aufgaben} id={id} konto={konto} />}
            </Klappe>
            <Klappe titel="Termin" icon="ph-calendar-plus" offen={offen.has("termin")} laeuft={!!laeufe.termin?.laeuft} umschalten={() => umschalten("termin")}>
              {laeufe.termin && <Termin lauf={laeufe.termin} id={id} konto={konto} antwortOeffnen={antwortOeffnen} />}
            </Klappe>
            <Klappe titel="Kontakt" icon="ph-identification-card" offen={offen.has("kontakt")} laeuft={!!laeufe.kontakt?.laeuft} umschalten={() => umschalten("kontakt")}>
              {laeufe.kontakt && <Kontakt lauf={laeufe.kontakt} id={id} konto={konto} />}
            </Klappe>
            <Klappe titel="Übersetzen" icon="ph-translate" offen={offen.has("uebersetzen")} laeuft={!!laeufe.uebersetzen?.laeuft} umschalten={() => umschalten("uebersetzen")}>
              <div className="ki-chips">
                {ZIELSPRACHEN.map((s) => (
                  <button
                    key={s}
                    className={`ki-knopf${ziel === s ? " an" : ""}`}
                    onClick={() => {
                      setZiel(s);
                      aufgabeStarten("uebersetzen", s);
                    }}
                  >
                    {s}
                  </button>
                ))}
              </div>
              {laeufe.uebersetzen?.laeuft ? (
                <div className="ki-leise">Der Assistent arbeitet …</div>
              ) : laeufe.uebersetzen?.fehler ? (
                <KiFehler text={laeufe.uebersetzen.fehler} />
              ) : (
                laeufe.uebersetzen?.ergebnis && <div className="ki-blase">{String(laeufe.uebersetzen.ergebnis.text ?? "")}</div>
              )}
              <div className="ki-leise">Im Rechenzentrum übersetzt · Original bleibt erhalten</div>
            </Klappe>
            <button
              className="ki-knopf"
              onClick={() => {
                setEntwerfen(true);
                setEntwurfOffen(true);
              }}
            >
              <i className="ph ph-pencil-simple-line" /> Antwort entwerfen
            </button>
          </>
        )}
      </div>
    </aside>
  );
}
