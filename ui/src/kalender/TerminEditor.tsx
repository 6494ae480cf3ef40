// The event editor (floating window), the attendee input with suggestions, and the series question.
import { useEffect, useMemo, useRef, useState } from "react";
import { api, type AdresseDto, type EntwurfDto, type TerminDto } from "../api";
import { useRahmen } from "../rahmen/dienste";
import { Bestaetigungsdialog, Fehlerkasten, fehlerText, SchwebeFenster, useTaste } from "./gemeinsam";
import {
  beginnVerschoben, formularAus, formularDauer, formularGrund, formularZeiten, speichernGrund, leereWiederholung, neuesFormular, regelBauen, regelLesen,
  TAGES_CODES, teilnehmerAus, teilnehmerFehler, type Formular, type Takt, type Wiederholung,
} from "./regel";
import { inhaltText, inhaltTexte, useUngespeichert } from "./ungespeichert";
import { titelVon } from "./zeit";
import { blankeAdresse, zeileZerlegen } from "../mail/adresszeile";

export type TerminArt = "termin" | "besprechung" | "serie";

export interface EditorAuftrag {
  /** The event to change, or null for a new one. */
  termin: TerminDto | null;
  art: TerminArt;
  /** Default day (local midnight) and hour of a new event. */
  tag: number;
  stunde: number;
  /** What the core kept of this editor's event after a save the server did not take, and its mailbox. */
  entwurf?: EntwurfDto | null;
  konto?: string | null;
}

/** The event kept content stands for, as the form reads it. */
function terminAusEntwurf(e: EntwurfDto): TerminDto {
  const zahl = (feld: string) => (typeof e.inhalt[feld] === "number" ? (e.inhalt[feld] as number) : 0);
  const ort = inhaltText(e, "ort");
  return {
    id: "", konto: "", titel: inhaltText(e, "titel"), beginnMs: zahl("beginnMs"), endeMs: zahl("endeMs"), ganztaegig: e.inhalt.ganztaegig === true,
    // A text the change left alone stays null: saved, it leaves the server's text as it is.
    ort: ort === "" ? null : ort, nachricht: typeof e.inhalt.nachricht === "string" ? e.inhalt.nachricht : null, organisator: null, teilnehmer: [], serie: false, serienMaster: null,
    wiederholung: null, hinweis: null,
  };
}

const NEU_TITEL: Record<TerminArt, string> = { termin: "Neuer Termin", besprechung: "Neue Besprechung", serie: "Neuer Serientermin" };
const TAKTE: [Takt, string, string][] = [
  ["", "Einmalig", ""],
  ["taeglich", "Täglich", "Tag"],
  ["woechentlich", "Wöchentlich", "Woche"],
  ["monatlich", "Monatlich", "Monat"],
  ["jaehrlich", "Jährlich", "Jahr"],
];
const TAG_KURZ = ["Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"];

/** The last entry being typed in an address field and the suggestions for it (at most 6). */
export function adressVorschlaege(text: string, adressen: AdresseDto[]): AdresseDto[] {
  const { chips, fragment } = zeileZerlegen(text);
  const letzter = fragment.trim().toLowerCase();
  if (letzter.length < 2) return [];
  const schon = new Set(chips.map((t) => blankeAdresse(t).toLowerCase()));
  return adressen
    .filter((a) => !schon.has(a.email.toLowerCase()))
    .filter((a) => a.email.toLowerCase().includes(letzter) || (a.name ?? "").toLowerCase().includes(letzter))
    .slice(0, 6);
}

/** The field with the entry being typed replaced by the address; the entries before it stay as they stand. */
export function vorschlagEinsetzen(text: string, adresse: string): string {
  const vorne = text.slice(0, text.length - zeileZerlegen(text).fragment.length);
  return `${vorne}${vorne && !/\s$/.test(vorne) ? " " : ""}${adresse}, `;
}

function Adresseingabe(p: { wert: string; setzen: (s: string) => void; fokus: boolean }) {
  const { adressbuch } = useRahmen();
  const [adressen, setAdressen] = useState<AdresseDto[]>([]);
  const ref = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    adressbuch().then(setAdressen, () => setAdressen([]));
    if (p.fokus) ref.current?.focus();
  }, [adressbuch, p.fokus]);
  const vorschlaege = adressVorschlaege(p.wert, adressen);
  return (
    <div style={{ position: "relative" }}>
      <textarea ref={ref} rows={2} value={p.wert} onChange={(e) => p.setzen(e.target.value)} style={{ width: "100%", boxSizing: "border-box" }} />
      {vorschlaege.length > 0 && (
        <div className="pim-menue" style={{ position: "absolute", top: "100%", left: 0 }}>
          {vorschlaege.map((a) => (
            <button key={a.email} onMouseDown={(e) => (e.preventDefault(), p.setzen(vorschlagEinsetzen(p.wert, a.email)))}>
              {a.name ? `${a.name} <${a.email}>` : a.email}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function Wiederholungswahl(p: { w: Wiederholung; setzen: (w: Wiederholung) => void; master: boolean }) {
  const { w, setzen } = p;
  const einheit = TAKTE.find((t) => t[0] === w.takt)?.[2] ?? "";
  const regel = regelBauen(w);
  return (
    <div className="pim-kasten" style={{ display: "flex", flexDirection: "column", gap: 8 }}>
      {p.master && <div className="pim-fehler">Änderungen hier treffen alle Termine der Reihe — auch die vergangenen.</div>}
      <div className="pim-feld-reihe" role="radiogroup" aria-label="Wiederholung">
        {TAKTE.map(([t, name]) => (
          <button key={name} className={`pim-knopf${w.takt === t ? " an" : ""}`} role="radio" aria-checked={w.takt === t} onClick={() => setzen({ ...w, takt: t })}>
            {name}
          </button>
        ))}
      </div>
      {w.takt !== "" && (
        <>
          <div className="pim-feld-reihe">
            Jede/n
            <input type="number" min={1} max={99} value={w.abstand} aria-label="Abstand" style={{ width: 60 }}
              onChange={(e) => setzen({ ...w, abstand: Math.min(99, Math.max(1, Number(e.target.value) || 1)) })} />
            {einheit}
          </div>
          {w.takt === "woechentlich" && (
            <div className="pim-feld-reihe">
              {TAGES_CODES.map((c, i) => (
                <button key={c} className={`pim-knopf${w.tage.includes(c) ? " an" : ""}`} aria-pressed={w.tage.includes(c)}
                  onClick={() => setzen({ ...w, tage: w.tage.includes(c) ? w.tage.filter((x) => x !== c) : [...w.tage, c] })}>
                  {TAG_KURZ[i]}
                </button>
              ))}
            </div>
          )}
          <div className="pim-feld-reihe">
            <select value={w.ende} aria-label="Ende der Reihe" onChange={(e) => setzen({ ...w, ende: e.target.value as Wiederholung["ende"] })}>
              <option value="nie">Ohne Ende</option>
              <option value="nach">Endet nach …</option>
              <option value="bis">Endet am …</option>
            </select>
            {w.ende === "nach" && (
              <>
                <input type="number" min={1} max={999} value={w.male} aria-label="Anzahl" style={{ width: 70 }}
                  onChange={(e) => setzen({ ...w, male: Math.min(999, Math.max(1, Number(e.target.value) || 1)) })} />
                Terminen
              </>
            )}
            {w.ende === "bis" && <input type="date" value={w.bisDatum} aria-label="Letzter Tag der Reihe" onChange={(e) => setzen({ ...w, bisDatum: e.target.value })} />}
          </div>
        </>
      )}
      {regel && <code className="pim-blass" data-testid="regeltext">{regel}</code>}
    </div>
  );
}

/** The event editor over the calendar. `konto` is the mailbox it writes to. */
export function TerminEditor(p: {
  auftrag: EditorAuftrag;
  konto: string | null;
  kalenderName: string;
  schliessen: () => void;
  gespeichert: () => void;
}) {
  const { termin, art } = p.auftrag;
  const entwurf = p.auftrag.entwurf ?? null;
  // The event's id: the shown one's, or the one the kept content belongs to (none for a new event).
  const bestehend = termin?.id ?? entwurf?.id ?? (entwurf ? inhaltText(entwurf, "id") || null : null);
  const neu = bestehend === null;
  const master = !!termin && termin.serie && termin.serienMaster === null;
  const vorkommen = !!termin && termin.serie && termin.serienMaster !== null;
  const lesbareRegel = useMemo(() => (master && termin?.wiederholung ? regelLesen(termin.wiederholung) : null), [master, termin]);
  const [f, setF] = useState<Formular>(() =>
    entwurf ? formularAus(terminAusEntwurf(entwurf)) : termin ? formularAus(termin) : neuesFormular(p.auftrag.tag, p.auftrag.stunde),
  );
  const [w, setW] = useState<Wiederholung>(
    () => (entwurf ? regelLesen(inhaltText(entwurf, "serie")) : null) ?? lesbareRegel ?? leereWiederholung(art === "serie" ? "woechentlich" : ""),
  );
  const [teilnehmer, setTeilnehmer] = useState(() => (entwurf ? inhaltTexte(entwurf, "teilnehmer").join(", ") : ""));
  // What the editor opened with (the fetched text included): Escape asks before it throws away anything else.
  const anfang = useRef({ f, w, teilnehmer });
  const geaendert = JSON.stringify({ f, w, teilnehmer }) !== JSON.stringify(anfang.current);
  const [verlassen, setVerlassen] = useState(false);
  // The event's length as the form last had it: moving the start moves the end along.
  const dauer = useRef(formularDauer(f));
  const formSetzen = (neu: Formular) => {
    dauer.current = formularDauer(neu) ?? dauer.current;
    setF(neu);
  };
  // The event's text: "holt" while fetched, "fehlt" when the fetch failed (then an untouched empty
  // field never replaces the server's text), "da" otherwise. Kept content without the text stands as a failed fetch.
  const [text, setText] = useState<"holt" | "fehlt" | "da">(() =>
    entwurf ? (typeof entwurf.inhalt.nachricht === "string" ? "da" : "fehlt") : termin && termin.nachricht === null ? "holt" : "da",
  );
  const [textGetippt, setTextGetippt] = useState(false);
  const [laeuft, setLaeuft] = useState<"" | "speichern" | "loeschen">("");
  const [fehler, setFehler] = useState<string | null>(null);
  const [frage, setFrage] = useState(false);
  const titelFeld = useRef<HTMLInputElement>(null);

  useEffect(() => {
    // Kept content brings its own text, which the server's must not replace.
    if (!termin || termin.nachricht !== null || entwurf) return;
    let aktiv = true;
    api.terminHolen({ id: termin.id, konto: termin.konto }).then(
      (t) => {
        if (!aktiv) return;
        if (t && t.nachricht) {
          const nachricht = t.nachricht;
          setF((alt) => ({ ...alt, nachricht }));
          anfang.current = { ...anfang.current, f: { ...anfang.current.f, nachricht } };
          setText("da");
        } else setText(t ? "da" : "fehlt");
      },
      () => aktiv && setText("fehlt"),
    );
    return () => {
      aktiv = false;
    };
  }, [termin, entwurf]);

  const zeiten = formularZeiten(f);
  const grund = formularGrund(f);
  // An attendee entry that is no address is said below the field, and nothing is sent until it is mended.
  const falscheTeilnehmer = neu ? teilnehmerFehler(teilnehmer) : null;
  const kannSpeichern = zeiten !== null && laeuft === "" && text !== "holt" && falscheTeilnehmer === null;
  // Why "Speichern" is grey: what the form lacks (said on the button and below the fields), or the text being fetched.
  const fehlt = speichernGrund(f);
  const warum = laeuft !== "" ? null : (fehlt ?? falscheTeilnehmer ?? (text === "holt" ? "Die Nachricht wird noch geholt." : null));
  // An end before the start is said at the end field already, a wrong attendee at the attendees.
  const warumImFuss = warum !== grund && warum !== falscheTeilnehmer ? warum : null;
  const liste = teilnehmerAus(teilnehmer);
  const setze = (k: keyof Formular) => (e: { target: { value: string } }) => formSetzen({ ...f, [k]: e.target.value });
  const beginnSetzen = (k: "vonDatum" | "vonZeit") => (e: { target: { value: string } }) =>
    formSetzen(beginnVerschoben(f, { [k]: e.target.value }, dauer.current));

  // The save command's arguments from the form; null while the form cannot be saved.
  const argumente = () => {
    if (!zeiten) return null;
    let serie: string | null = null;
    if (neu) serie = regelBauen(w);
    // "Einmalig" on a stored series must reach the core as an empty rule (which it refuses clearly), never as
    // null, which would keep the series unchanged behind a success.
    else if (master && lesbareRegel) serie = regelBauen(w) ?? "";
    const ohneText = text === "fehlt" && !textGetippt && f.nachricht === "";
    return {
      id: bestehend,
      titel: f.titel.trim(),
      beginnMs: zeiten.beginnMs,
      endeMs: zeiten.endeMs,
      ganztaegig: f.ganztaegig,
      ort: f.ort.trim() === "" ? null : f.ort.trim(),
      nachricht: ohneText ? null : f.nachricht,
      teilnehmer: neu ? liste : null,
      serie,
      konto: p.konto,
    };
  };
  const ungespeichert = useUngespeichert({
    was: "Der Termin",
    nicht: "Der Termin liess sich nicht speichern. ",
    art: "termin",
    entwurf,
    konto: p.konto,
    inhalt: JSON.stringify(argumente()),
    speichern: async (marke) => {
      const a = argumente();
      if (a) await api.terminSpeichern({ ...a, marke });
    },
  });
  const speichern = async () => {
    setVerlassen(false);
    const a = argumente();
    if (!a || !kannSpeichern) return;
    setLaeuft("speichern");
    setFehler(null);
    try {
      await api.terminSpeichern({ ...a, marke: ungespeichert.marke });
      ungespeichert.gelungen();
      p.gespeichert();
      p.schliessen();
    } catch (e) {
      ungespeichert.gescheitert(e);
      setLaeuft("");
    }
  };
  const verwerfen = async () => {
    await ungespeichert.verwerfen();
    p.schliessen();
  };

  const loeschen = async () => {
    if (!termin) return;
    setLaeuft("loeschen");
    try {
      await api.terminEntfernen({ id: termin.id, konto: p.konto });
      p.gespeichert();
      p.schliessen();
    } catch (e) {
      setFrage(false);
      setFehler(`Der Termin liess sich nicht löschen. ${fehlerText(e)}`);
      setLaeuft("");
    }
  };

  const titel = neu ? NEU_TITEL[art] : master ? "Reihe bearbeiten" : "Termin bearbeiten";
  return (
    <SchwebeFenster
      schluessel="zarn.fenster.termin"
      titel={titel}
      untertitel={p.kalenderName}
      icon="ph-calendar-plus"
      schliessen={p.schliessen}
      escape={() => {
        if (laeuft !== "") return;
        if (geaendert) setVerlassen(true);
        else p.schliessen();
      }}
      fuss={
        <>
          <button className="pim-knopf akzent" disabled={!kannSpeichern} title={warum ?? undefined}
            aria-describedby={warumImFuss ? "termin-warum" : undefined} onClick={speichern}>
            {laeuft === "speichern" ? "Speichert …" : "Speichern"}
          </button>
          <button className="pim-knopf" onClick={p.schliessen}>
            Abbrechen
          </button>
          {ungespeichert.behalten && (
            <button className="pim-knopf" data-tip="Wirft weg, was dieser Rechner für den Server aufbewahrt" onClick={() => void verwerfen()}>
              Verwerfen
            </button>
          )}
          {warumImFuss && (
            <small id="termin-warum" className="pim-blass pim-warum">
              {warumImFuss}
            </small>
          )}
          {termin && (
            <button className="pim-icon pim-rechts" data-tip="Verschiebt den Termin in den Papierkorb des Postfachs" aria-label="Termin löschen"
              disabled={laeuft !== ""} onClick={() => setFrage(true)}>
              <i aria-hidden className="ph ph-trash" />
            </button>
          )}
        </>
      }
    >
      <label className="pim-feld">
        <span>Titel</span>
        <input ref={titelFeld} type="text" value={f.titel} placeholder="Worum geht es?" autoFocus={art !== "besprechung"} onChange={setze("titel")} />
      </label>
      <label className="pim-feld-reihe">
        <input type="checkbox" checked={f.ganztaegig} onChange={(e) => formSetzen({ ...f, ganztaegig: e.target.checked })} /> Ganztägig
      </label>
      <div className="pim-feld">
        <span>Beginn</span>
        <div className="pim-feld-reihe">
          <input type="date" aria-label="Beginn Datum" value={f.vonDatum} onChange={beginnSetzen("vonDatum")} />
          {!f.ganztaegig && <input type="time" aria-label="Beginn Uhrzeit" value={f.vonZeit} onChange={beginnSetzen("vonZeit")} />}
        </div>
      </div>
      <div className="pim-feld">
        <span>{f.ganztaegig ? "Letzter Tag" : "Ende"}</span>
        <div className="pim-feld-reihe">
          <input type="date" aria-label="Ende Datum" value={f.bisDatum} onChange={setze("bisDatum")} />
          {!f.ganztaegig && <input type="time" aria-label="Ende Uhrzeit" value={f.bisZeit} onChange={setze("bisZeit")} />}
        </div>
        {f.ganztaegig && <small className="pim-blass">Der genannte Tag gehört noch dazu. Ein einzelner Tag hat hier zweimal dasselbe Datum.</small>}
        {grund && (
          <small className="pim-fehler" role="alert">
            {grund}
          </small>
        )}
      </div>
      <label className="pim-feld">
        <span>Ort</span>
        <input type="text" value={f.ort} placeholder="Raum, Adresse, Link" onChange={setze("ort")} />
      </label>
      <label className="pim-feld">
        <span>Nachricht</span>
        <textarea
          rows={4}
          value={f.nachricht}
          disabled={text === "holt"}
          placeholder={text === "holt" ? undefined : "Einwahldaten, Tagesordnung, Hinweise …"}
          onChange={(e) => {
            setTextGetippt(true);
            formSetzen({ ...f, nachricht: e.target.value });
          }}
        />
        {text === "holt" && <small className="pim-blass">Wird geholt — der Kalender trägt sie nicht mit, dafür wäre sie zu gross.</small>}
      </label>
      {neu && (
        <div className="pim-feld">
          <span>Teilnehmende</span>
          <Adresseingabe wert={teilnehmer} setzen={setTeilnehmer} fokus={art === "besprechung"} />
          {falscheTeilnehmer !== null ? (
            <small className="pim-fehler" role="alert">
              {falscheTeilnehmer}
            </small>
          ) : (
            <small className="pim-blass">
              {liste.length === 0 ? "Leer: ein Eintrag im eigenen Kalender, ohne Einladung." : `${liste.length} Eingeladene — beim Speichern geht eine Einladung hinaus.`}
            </small>
          )}
        </div>
      )}
      {(neu || (master && lesbareRegel)) && <Wiederholungswahl w={w} setzen={setW} master={master} />}
      {master && !lesbareRegel && (
        <div className="pim-kasten">
          <strong>Wiederholung</strong>
          <p style={{ margin: "4px 0 0" }}>
            Diese Reihe folgt einem Muster, das Vexo Pavon nicht schreiben kann (etwa „jeden dritten Freitag"). Es <strong>bleibt unverändert</strong> — Titel, Zeit und Ort lassen sich trotzdem für die ganze Reihe ändern.
          </p>
        </div>
      )}
      <div className="pim-kasten">
        <strong>{p.kalenderName}</strong>
        <div className="pim-blass">Standardkalender dieses Postfachs</div>
      </div>
      {termin && termin.teilnehmer.length > 0 && (
        <div className="pim-kasten">
          {termin.hinweis && (
            <p className="termin-unvollstaendig" role="note">
              <i className="ph ph-scissors" aria-hidden="true" /> {termin.hinweis}
            </p>
          )}
          <ul className="pim-liste">
            {termin.teilnehmer.map((t) => (
              <li key={t}>{t}</li>
            ))}
          </ul>
          <small className="pim-blass">Die Liste bleibt unverändert — aber beim Speichern geht eine Aktualisierung an alle Genannten, und beim Löschen eine Absage.</small>
        </div>
      )}
      {vorkommen && (
        <div className="pim-kasten">Gehört zu einer Wiederholung. Änderungen treffen diesen Termin, nicht die Reihe — und manche Server lehnen das ab. Dann steht der Grund hier.</div>
      )}
      <Fehlerkasten text={fehler ?? ungespeichert.meldung} />
      {verlassen && (
        <Verlassenfrage
          neu={neu}
          kannSpeichern={kannSpeichern}
          warum={warum}
          zurueck={() => titelFeld.current}
          speichern={() => void speichern()}
          verwerfen={() => {
            setVerlassen(false);
            p.schliessen();
          }}
          weiter={() => setVerlassen(false)}
        />
      )}
      {frage && termin && (
        <Bestaetigungsdialog
          titel={`„${titelVon(termin)}“ löschen?`}
          text={termin.teilnehmer.length > 0 ? "Der Termin geht in den Papierkorb des Postfachs — und alle Eingeladenen bekommen eine Absage." : "Der Termin geht in den Papierkorb des Postfachs."}
          hinweis={termin.serie ? "Dies ist ein Termin aus einer Reihe. Gelöscht wird, was hier offen steht." : undefined}
          laeuft={laeuft === "loeschen"}
          onBestaetigen={loeschen}
          onAbbruch={() => setFrage(false)}
        />
      )}
    </SchwebeFenster>
  );
}

/** Asked when Escape would throw away what was typed into the editor. */
function Verlassenfrage(p: {
  neu: boolean;
  kannSpeichern: boolean;
  warum: string | null;
  /** Where typing goes on when the field the user was in is gone. */
  zurueck: () => HTMLElement | null;
  speichern: () => void;
  verwerfen: () => void;
  weiter: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const zurueck = useRef(p.zurueck);
  useTaste("Escape", p.weiter);
  useEffect(() => {
    // Back in the editor, typing goes on where it stopped: the field the user was in, else the title.
    const vorher = document.activeElement;
    ref.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
    return () => {
      const ziel = vorher instanceof HTMLElement && vorher !== document.body && vorher.isConnected ? vorher : zurueck.current();
      ziel?.focus();
    };
  }, []);
  const titel = p.neu ? "Termin behalten?" : "Änderungen behalten?";
  return (
    <div className="schleier" onMouseDown={(e) => e.target === e.currentTarget && p.weiter()}>
      <div className="karte" role="alertdialog" aria-label={titel} ref={ref}>
        <h3 style={{ marginTop: 0 }}>{titel}</h3>
        <p>{p.neu ? "Der Termin ist noch nirgends gespeichert." : "Die Änderungen sind noch nicht gespeichert."}</p>
        <div className="karte-knoepfe">
          <button className="knopf akzent" disabled={!p.kannSpeichern} title={p.warum ?? undefined} onClick={p.speichern}>
            Speichern
          </button>
          <button className="knopf" onClick={p.verwerfen}>
            Verwerfen
          </button>
          <button className="knopf" onClick={p.weiter}>
            Weiter bearbeiten
          </button>
        </div>
      </div>
    </div>
  );
}

const tagLang = new Intl.DateTimeFormat("de-DE", { weekday: "long", day: "numeric", month: "long", year: "numeric" });
const tagOhneJahr = new Intl.DateTimeFormat("de-DE", { weekday: "long", day: "numeric", month: "long" });
const uhr = new Intl.DateTimeFormat("de-DE", { hour: "2-digit", minute: "2-digit" });

/** Asks, before an occurrence of a series opens, whether it or the whole series is meant. */
export function Serienfrage(p: {
  termin: TerminDto;
  nurDieser: () => void;
  ganzeReihe: (master: TerminDto) => void;
  scheitern: (text: string) => void;
  schliessen: () => void;
}) {
  const [holt, setHolt] = useState(false);
  const t = p.termin;
  const titel = titelVon(t);
  const wann = t.ganztaegig
    ? tagLang.format(new Date(t.beginnMs))
    : `${tagOhneJahr.format(new Date(t.beginnMs))}, ${uhr.format(new Date(t.beginnMs))} – ${uhr.format(new Date(t.endeMs))}`;
  const reihe = async () => {
    setHolt(true);
    try {
      const m = await api.terminHolen({ id: t.serienMaster!, konto: t.konto });
      if (m) p.ganzeReihe(m);
      else p.scheitern(`Die Reihe zu „${titel}" gibt es beim Anbieter nicht mehr. Der einzelne Termin lässt sich weiter öffnen.`);
    } catch (e) {
      p.scheitern(`Die Reihe zu „${titel}" liess sich nicht holen. ${fehlerText(e)}`);
    }
  };
  return (
    <div className="schleier" onMouseDown={(e) => e.target === e.currentTarget && !holt && p.schliessen()}>
      <div className="karte" role="dialog" aria-label={`„${titel}" gehört zu einer Reihe`}>
        <h3 style={{ marginTop: 0 }}>„{titel}" gehört zu einer Reihe</h3>
        <p className="pim-blass">{wann}</p>
        <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
          <button className="knopf" style={{ textAlign: "left" }} disabled={holt} onClick={p.nurDieser}>
            <strong>Nur dieser Termin</strong>
            <div className="pim-blass">Die übrigen der Reihe bleiben, wie sie sind.</div>
          </button>
          <button className="knopf" style={{ textAlign: "left" }} disabled={holt} onClick={reihe}>
            <strong>Die ganze Reihe</strong>
            <div className="pim-blass">
              Ändert alle Termine der Reihe — auch die vergangenen. Geöffnet wird dafür der <strong>Anfang</strong> der Reihe, nicht dieser Tag.
            </div>
          </button>
          {holt && <p className="pim-blass">Reihe wird geholt …</p>}
        </div>
        <div className="karte-knoepfe">
          <button className="knopf" disabled={holt} onClick={p.schliessen}>
            Abbrechen
          </button>
        </div>
      </div>
    </div>
  );
}
