// The calendar module: month, week and day views over the calendars of every mailbox, the sidebar
// with two small months and the calendar list, colours, dragging, and the event editor.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { api, isLive, type KontoDto, type TerminDto } from "../api";
import { useRahmen } from "../rahmen/dienste";
import { useErstabgleich } from "../rahmen/erstabgleich";
import { monatsTitel, tagesTitel, tooltip, uhrzeit, verschiebeTag, wochenTitel, zahlDeutsch } from "./anzeige";
import { ErinnerungsVorlauf } from "./Erinnerungen";
import { farbeFuer, PALETTE, textFarbe } from "./farben";
import { fehlerText, jsonLesen, Kontextmenue, speicherLesen, speicherSchreiben } from "./gemeinsam";
import { Serienfrage, TerminEditor, type EditorAuftrag, type TerminArt } from "./TerminEditor";
import { behaltenerDes, gewuenschtNehmen, naechsterBehaltener, nochBehalten } from "../rahmen/behalten";
import {
  ablageZeit, balkenLayout, isoWoche, ladeFenster, mehrtaegig, monatPlus, monatsRaster, spanne, STUNDE_PX, TAG_PX,
  tageZwischen, tagesBloecke, tagesbeginn, tagesOrdnung, tagPlus, titelVon, ueberlapptTag, umTageVerschoben, wochenbeginn,
  wochentag, type Spanne,
} from "./zeit";

type Ansicht = "monat" | "woche" | "tag";
const SICHTBAR = "korbel.kalender.sichtbar";
const NEBENEINANDER = "korbel.kalender.nebeneinander";
const ARBEITSWOCHE = "korbel.arbeitswoche";
const TAGNAMEN = ["Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"];
const TAGKURZ = ["Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"];

interface Quelle {
  adresse: string;
  name: string;
  geteilt: boolean;
  farbe: string;
}

export interface Eintrag {
  termin: TerminDto;
  spanne: Spanne;
  farbe: string;
}

/** The visible set as stored: a list of texts, or null when absent or unreadable. */
export function sichtbarLesen(): string[] | null {
  const w = jsonLesen(SICHTBAR);
  return Array.isArray(w) ? w.filter((x): x is string => typeof x === "string") : null;
}

const zwei = (n: number) => String(n).padStart(2, "0");
const kurzDatum = (ms: number) => {
  const d = new Date(ms);
  return `${d.getDate()}.${d.getMonth() + 1}.`;
};
const langerTagKopf = new Intl.DateTimeFormat("de-DE", { weekday: "long", day: "2-digit", month: "long" });
const kopfTag = new Intl.DateTimeFormat("de-DE", { weekday: "short", day: "numeric", month: "numeric" });

interface Ziehen {
  termin: TerminDto;
  /** Day the item was picked up from (month view, all-day bars). */
  vonTag: number;
  /** Pixels between the block's top and the grab point (week grid). */
  greif: number;
  art: "chip" | "balken" | "block";
}

interface Hinweis {
  text: string;
  gut: boolean;
}

interface AnsichtProps {
  eintraege: Eintrag[];
  anker: number;
  arbeitswoche: boolean;
  heute: number;
  regeln: Record<string, string | null>;
  oeffnen: (t: TerminDto) => void;
  neu: (tag: number, stunde: number, art?: TerminArt) => void;
  zeigen: (anker: number, ansicht: Ansicht) => void;
  verschieben: (t: TerminDto, beginnMs: number, endeMs: number) => void;
  ziehen: React.MutableRefObject<Ziehen | null>;
  /** The event being dragged (drawn dimmed), and the setter that starts and ends a drag. */
  gezogen: TerminDto | null;
  anfassen: (z: Ziehen | null) => void;
  menue: (x: number, y: number, tag: number) => void;
}

const farbStil = (farbe: string): CSSProperties => ({ "--farbe": farbe, "--textfarbe": textFarbe(farbe) }) as CSSProperties;

function tageDerWoche(montag: number, arbeitswoche: boolean): number[] {
  return Array.from({ length: 7 }, (_, i) => tagPlus(montag, i)).filter((t) => !arbeitswoche || wochentag(t) < 5);
}

function Balkenzeile(p: AnsichtProps & { tage: number[]; oben: number; zeile: number; links: string }) {
  const balken = balkenLayout(p.eintraege, p.tage);
  const farbe = (t: TerminDto) => p.eintraege.find((e) => e.termin === t)?.farbe ?? "var(--ac)";
  const n = p.tage.length;
  return (
    <>
      {balken.map((b) => (
        <div
          key={`${b.termin.id}-${b.termin.beginnMs}`}
          className={`kal-balken${p.gezogen === b.termin ? " gezogen" : ""}`}
          data-tip={tooltip(b.termin, p.regeln[b.termin.serienMaster ?? ""])}
          draggable
          onDragStart={() => p.anfassen({ termin: b.termin, vonTag: tagesbeginn(spanne(b.termin).von), greif: 0, art: "balken" })}
          onDragEnd={() => p.anfassen(null)}
          onDoubleClick={() => p.oeffnen(b.termin)}
          style={{
            ...farbStil(farbe(b.termin)),
            top: p.oben + b.reihe * p.zeile,
            left: `calc(${p.links} + (100% - ${p.links}) * ${b.erste / n} + 2px)`,
            width: `calc((100% - ${p.links}) * ${(b.letzte - b.erste + 1) / n} - 4px)`,
            // Bars lie over the day cells: while something is dragged they let the pointer through to the cell below.
            pointerEvents: p.gezogen && p.gezogen !== b.termin ? "none" : undefined,
          }}
        >
          {b.vorher && <i aria-hidden className="ph ph-caret-left" />}
          {titelVon(b.termin)}
          {b.termin.serie && " ↻"}
          {b.nachher && <i aria-hidden className="ph ph-caret-right" style={{ float: "right" }} />}
        </div>
      ))}
    </>
  );
}

function MonatsAnsicht(p: AnsichtProps) {
  const raster = monatsRaster(p.anker);
  const monat = new Date(p.anker).getMonth();
  const ref = useRef<HTMLDivElement>(null);
  const [breit, setBreit] = useState(true);
  const [ziel, setZiel] = useState<number | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const b = new ResizeObserver(() => setBreit(el.clientWidth === 0 || el.clientWidth >= 760));
    b.observe(el);
    return () => b.disconnect();
  }, []);
  const spalten = p.arbeitswoche ? [0, 1, 2, 3, 4] : [0, 1, 2, 3, 4, 5, 6];
  const vorlage = `30px repeat(${spalten.length}, minmax(0, 1fr))`;
  const ablegen = (tag: number) => {
    const z = p.ziehen.current;
    setZiel(null);
    if (!z || z.art === "block") return;
    const n = tageZwischen(z.vonTag, tag);
    const neu = umTageVerschoben(z.termin, n);
    if (neu) p.verschieben(z.termin, neu.beginnMs, neu.endeMs);
  };
  return (
    <div className="kal-raster" ref={ref}>
      <div className="kal-monat" style={{ gridTemplateColumns: vorlage }}>
        <div className="kal-kopfzelle" data-tip="Kalenderwoche">
          KW
        </div>
        {spalten.map((i) => (
          <div key={i} className="kal-kopfzelle" data-tip={breit ? undefined : TAGNAMEN[i]}>
            {breit ? TAGNAMEN[i] : TAGKURZ[i]}
          </div>
        ))}
      </div>
      {Array.from({ length: raster.wochen }, (_, w) => {
        const montag = tagPlus(raster.start, w * 7);
        const tage = tageDerWoche(montag, p.arbeitswoche);
        const woche = p.eintraege.filter((e) => tage.some((t) => ueberlapptTag(e.spanne, t)));
        const mehr = woche.filter((e) => mehrtaegig(e.termin, e.spanne));
        const balken = balkenLayout(mehr, tage);
        const reihen = balken.reduce((m, b) => Math.max(m, b.reihe + 1), 0);
        return (
          <div key={montag} className="kal-monat" style={{ gridTemplateColumns: vorlage, position: "relative", minHeight: 96 + 19 * reihen }}>
            <button className="kal-kw" data-tip={`Kalenderwoche ${isoWoche(montag)} zeigen`} onClick={() => p.zeigen(montag, "woche")}>
              {isoWoche(montag)}
            </button>
            {tage.map((tag) => {
              const eigene = woche.filter((e) => !mehrtaegig(e.termin, e.spanne) && ueberlapptTag(e.spanne, tag)).sort((a, b) => tagesOrdnung(a.termin, b.termin));
              const belegt = balken.filter((b) => b.erste <= tage.indexOf(tag) && b.letzte >= tage.indexOf(tag)).reduce((m, b) => Math.max(m, b.reihe + 1), 0);
              const rest = eigene.length - 3;
              const klassen = ["kal-zelle", wochentag(tag) >= 5 && "wochenende", new Date(tag).getMonth() !== monat && "fremd", tag === p.heute && "heute", ziel === tag && "ziel"];
              return (
                <div
                  key={tag}
                  className={klassen.filter(Boolean).join(" ")}
                  data-tag={tag}
                  data-tip="Doppelklick: neuer Termin an diesem Tag"
                  onDoubleClick={(e) => e.target === e.currentTarget && p.neu(tag, 0)}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    p.menue(e.clientX, e.clientY, tag);
                  }}
                  onDragOver={(e) => {
                    const z = p.ziehen.current;
                    if (z && z.art !== "block" && z.vonTag !== tag) {
                      e.preventDefault();
                      setZiel(tag);
                    }
                  }}
                  onDragLeave={() => setZiel((z) => (z === tag ? null : z))}
                  onDrop={(e) => {
                    e.preventDefault();
                    ablegen(tag);
                  }}
                >
                  <div className="kal-datum">{new Date(tag).getDate()}</div>
                  <div style={{ height: belegt ? 8 + belegt * 19 : 0 }} />
                  {eigene.slice(0, 3).map((e) => {
                    const t = e.termin;
                    const beginntHier = e.spanne.von >= tag;
                    const endetHier = e.spanne.bis <= tagPlus(tag, 1);
                    return (
                      <div
                        key={`${t.id}-${t.beginnMs}`}
                        className={`kal-chip${p.gezogen === t ? " gezogen" : ""}`}
                        style={farbStil(e.farbe)}
                        data-tip={tooltip(t, p.regeln[t.serienMaster ?? ""])}
                        draggable
                        onDragStart={() => p.anfassen({ termin: t, vonTag: tag, greif: 0, art: "chip" })}
                        onDragEnd={() => p.anfassen(null)}
                        onDoubleClick={() => p.oeffnen(t)}
                      >
                        <span className="pim-blass">{beginntHier ? uhrzeit(t.beginnMs) : endetHier ? `bis ${uhrzeit(t.endeMs)}` : ""}</span>
                        {titelVon(t)}
                        {t.serie && " ↻"}
                      </div>
                    );
                  })}
                  {rest > 0 && <div className="kal-mehr">{rest === 1 ? `+ ${rest} weiterer` : `+ ${rest} weitere`}</div>}
                </div>
              );
            })}
            <Balkenzeile {...p} tage={tage} eintraege={mehr} oben={27} zeile={19} links="30px" />
          </div>
        );
      })}
    </div>
  );
}

function WochenAnsicht(p: AnsichtProps) {
  const montag = wochenbeginn(p.anker);
  const tage = tageDerWoche(montag, p.arbeitswoche);
  const vorlage = `30px 58px repeat(${tage.length}, minmax(0, 1fr))`;
  const scroll = useRef<HTMLDivElement>(null);
  const [jetzt, setJetzt] = useState(Date.now());
  const [ablage, setAblage] = useState<{ tag: number; zeit: number } | null>(null);
  // The all-day cell an all-day bar would land on (its new first day).
  const [ganzZiel, setGanzZiel] = useState<number | null>(null);
  useEffect(() => {
    const uhr = setInterval(() => setJetzt(Date.now()), 60_000);
    const vorbei = () => (setAblage(null), setGanzZiel(null));
    window.addEventListener("dragend", vorbei);
    return () => (clearInterval(uhr), window.removeEventListener("dragend", vorbei));
  }, []);
  const ganz = p.eintraege.filter((e) => e.termin.ganztaegig && tage.some((t) => ueberlapptTag(e.spanne, t)));
  const zeitlich = p.eintraege.filter((e) => !e.termin.ganztaegig);
  const reihen = balkenLayout(ganz, tage).reduce((m, b) => Math.max(m, b.reihe + 1), 0);
  // Scroll to the earliest whole hour once per week, and once more when its events arrived.
  const gescrollt = useRef<{ woche: number; geladen: boolean }>({ woche: -1, geladen: false });
  useEffect(() => {
    const s = gescrollt.current;
    const geladen = zeitlich.length > 0;
    if (s.woche === montag && (s.geladen || !geladen)) return;
    gescrollt.current = { woche: montag, geladen };
    let frueh = 8;
    let gefunden = false;
    for (const tag of tage)
      for (const e of zeitlich)
        if (ueberlapptTag(e.spanne, tag)) {
          const h = e.spanne.von < tag ? 0 : new Date(e.spanne.von).getHours();
          frueh = gefunden ? Math.min(frueh, h) : h;
          gefunden = true;
        }
    if (scroll.current) scroll.current.scrollTop = Math.max(0, frueh * STUNDE_PX - 10);
  });
  const ueber = (e: React.DragEvent, tag: number) => {
    const z = p.ziehen.current;
    if (!z || z.art !== "block") return;
    e.preventDefault();
    const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
    setAblage({ tag, zeit: ablageZeit(tag, e.clientY - box.top - z.greif) });
  };
  const ablegen = (e: React.DragEvent, tag: number) => {
    e.preventDefault();
    const z = p.ziehen.current;
    const a = ablage;
    setAblage(null);
    if (!z || z.art !== "block" || !a || a.tag !== tag) return;
    if (a.zeit === z.termin.beginnMs) return;
    p.verschieben(z.termin, a.zeit, a.zeit + Math.max(0, z.termin.endeMs - z.termin.beginnMs));
  };
  return (
    <div className="kal-raster" style={{ display: "flex", flexDirection: "column", overflow: "hidden" }}>
      <div className="kal-woche" style={{ gridTemplateColumns: vorlage }}>
        <div className="kal-kopfzelle" data-tip="Kalenderwoche">
          {isoWoche(montag)}
        </div>
        <div className="kal-kopfzelle" />
        {tage.map((t) => (
          <button key={t} className="kal-kopfzelle" style={{ background: "none", border: "none", borderBottom: "1px solid var(--bd)", fontWeight: t === p.heute ? 700 : 400 }}
            data-tip="Diesen Tag einzeln zeigen" onClick={() => p.zeigen(t, "tag")}>
            {kopfTag.format(new Date(t))}
          </button>
        ))}
      </div>
      <div className="kal-woche" style={{ gridTemplateColumns: vorlage, position: "relative", minHeight: Math.min(108, Math.max(1, reihen) * 20 + 8), maxHeight: 108, overflowY: "auto", borderBottom: "1px solid var(--bd)" }}>
        <div />
        <div className="kal-kopfzelle" data-tip="Termine ohne Uhrzeit">
          Ganztägig
        </div>
        {tage.map((tag) => (
          <div
            key={tag}
            data-ganztag={tag}
            style={{ borderRight: "1px solid var(--bd)", minHeight: reihen * 20 + 8, position: "relative" }}
            onDragOver={(e) => {
              const z = p.ziehen.current;
              if (z && z.art === "balken" && z.termin.ganztaegig && z.vonTag !== tag) {
                e.preventDefault();
                setGanzZiel(tag);
              } else setGanzZiel(null);
            }}
            onDragLeave={() => setGanzZiel(null)}
            onDrop={(e) => {
              e.preventDefault();
              setGanzZiel(null);
              const z = p.ziehen.current;
              if (!z || z.art !== "balken") return;
              const neu = umTageVerschoben(z.termin, tageZwischen(z.vonTag, tag));
              if (neu) p.verschieben(z.termin, neu.beginnMs, neu.endeMs);
            }}
          >
            {ganzZiel === tag && (
              <div className="kal-ablage-tag" data-testid="ganztag-ablage">
                {kopfTag.format(new Date(tag))}
              </div>
            )}
          </div>
        ))}
        <Balkenzeile {...p} tage={tage} eintraege={ganz} oben={4} zeile={20} links="88px" />
      </div>
      <div ref={scroll} style={{ overflowY: "auto", flex: 1 }}>
        <div className="kal-woche" style={{ gridTemplateColumns: vorlage }}>
          <div />
          <div className="kal-spalte" style={{ borderRight: "1px solid var(--bd)" }}>
            {Array.from({ length: 24 }, (_, h) => (
              <span key={h} className="kal-zeitlabel" style={{ top: h * STUNDE_PX }}>
                {h === 0 ? "" : `${zwei(h)}:00`}
              </span>
            ))}
          </div>
          {tage.map((tag) => {
            const bloecke = tagesBloecke(zeitlich.filter((e) => ueberlapptTag(e.spanne, tag)), tag);
            return (
              <div
                key={tag}
                className="kal-spalte"
                data-tag={tag}
                onClick={(e) => {
                  if (e.target !== e.currentTarget) return;
                  const box = e.currentTarget.getBoundingClientRect();
                  p.neu(tag, Math.min(23, Math.max(0, Math.floor((e.clientY - box.top) / STUNDE_PX))));
                }}
                onDragOver={(e) => ueber(e, tag)}
                onDragLeave={(e) => !e.currentTarget.contains(e.relatedTarget as Node | null) && setAblage(null)}
                onDrop={(e) => ablegen(e, tag)}
              >
                {Array.from({ length: 24 }, (_, h) => (
                  <div key={h}>
                    <div className="kal-stunde" style={{ top: h * STUNDE_PX }} />
                    <div className="kal-halb" style={{ top: h * STUNDE_PX + STUNDE_PX / 2 }} />
                  </div>
                ))}
                {bloecke.map((b) => {
                  const e = zeitlich.find((x) => x.termin === b.termin)!;
                  const t = b.termin;
                  const vorher = t.beginnMs < tag;
                  const nachher = t.endeMs > tagPlus(tag, 1);
                  return (
                    <div
                      key={`${t.id}-${t.beginnMs}`}
                      className={`kal-block${p.gezogen === t ? " gezogen" : ""}`}
                      style={{ ...farbStil(e.farbe), top: b.oben, height: b.hoehe, left: `${b.links * 100}%`, width: `${b.breite * 100}%` }}
                      data-tip={tooltip(t, p.regeln[t.serienMaster ?? ""])}
                      draggable
                      onDragStart={(ev) => {
                        const box = (ev.currentTarget as HTMLElement).getBoundingClientRect();
                        p.anfassen({ termin: t, vonTag: tag, greif: ev.clientY - box.top, art: "block" });
                      }}
                      onDragEnd={() => {
                        p.anfassen(null);
                        setAblage(null);
                      }}
                      onDoubleClick={() => p.oeffnen(t)}
                    >
                      {b.hoehe < 34 ? (
                        <span>
                          {uhrzeit(t.beginnMs)} {titelVon(t)}
                        </span>
                      ) : (
                        <>
                          <strong>
                            {titelVon(t)}
                            {t.serie && " ↻"}
                          </strong>
                          <div>
                            {vorher ? `${kurzDatum(t.beginnMs)} ` : ""}
                            {uhrzeit(t.beginnMs)} – {nachher ? `${kurzDatum(t.endeMs)} ` : ""}
                            {uhrzeit(t.endeMs)}
                          </div>
                          {b.hoehe >= 58 && t.ort && <div>{t.ort}</div>}
                        </>
                      )}
                    </div>
                  );
                })}
                {tag === p.heute && <div className="kal-jetzt" style={{ top: ((jetzt - tag) / 3_600_000) * STUNDE_PX }} />}
                {ablage?.tag === tag && (
                  <div className="kal-ablage" style={{ top: Math.min(TAG_PX, ((ablage.zeit - tag) / 3_600_000) * STUNDE_PX) }}>
                    {uhrzeit(ablage.zeit)}
                  </div>
                )}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

function TagesAnsicht(p: AnsichtProps & { namenZeigen: boolean; namen: Record<string, string>; fensterVoll: boolean }) {
  const [offen, setOffen] = useState<string | null>(null);
  const tag = tagesbeginn(p.anker);
  const liste = p.eintraege.filter((e) => ueberlapptTag(e.spanne, tag)).sort((a, b) => tagesOrdnung(a.termin, b.termin));
  if (liste.length === 0) return <p className="pim-leer">{p.fensterVoll ? "Für diesen Tag ist nichts eingetragen." : ""}</p>;
  return (
    <div className="kal-raster">
      {liste.map(({ termin: t, spanne: s, farbe }) => {
        const schluessel = `${t.id}-${t.beginnMs}`;
        const n = t.teilnehmer.length;
        return (
          <div key={schluessel} className="kal-tag-zeile" style={farbStil(farbe)} data-tip={tooltip(t, p.regeln[t.serienMaster ?? ""])}>
            <div className="kal-tag-zeit">
              {t.ganztaegig ? (
                <>
                  Ganztägig
                  {tagesbeginn(s.von) !== tagesbeginn(s.bis - 1) && (
                    <div>
                      {kurzDatum(s.von)}–{kurzDatum(s.bis - 1)}
                    </div>
                  )}
                </>
              ) : (
                <>
                  <div>
                    {t.beginnMs < tag ? `${kurzDatum(t.beginnMs)} ` : ""}
                    {uhrzeit(t.beginnMs)}
                  </div>
                  <div className="pim-blass">
                    bis {t.endeMs > tagPlus(tag, 1) ? `${kurzDatum(t.endeMs)} ` : ""}
                    {uhrzeit(t.endeMs)}
                  </div>
                </>
              )}
            </div>
            <div style={{ flex: 1, minWidth: 0 }}>
              <div className="pim-feld-reihe">
                <strong>{titelVon(t)}</strong>
                <button className="pim-icon" aria-label="Termin bearbeiten" data-tip="Termin bearbeiten" onClick={() => p.oeffnen(t)}>
                  <i aria-hidden className="ph ph-pencil-simple" />
                </button>
                {t.serie && (
                  <span className="not-abzeichen" data-tip="Gehört zu einer Wiederholung">
                    Serie
                  </span>
                )}
                {p.namenZeigen && <span style={{ color: farbe }}>{p.namen[t.konto] ?? t.konto}</span>}
              </div>
              {t.ort && <div className="pim-blass">{t.ort}</div>}
              {(t.organisator || n > 0) && (
                <button
                  className="pim-icon"
                  style={{ paddingLeft: 0 }}
                  data-tip={offen === schluessel ? "Teilnehmende einklappen" : "Teilnehmende zeigen"}
                  onClick={() => setOffen(offen === schluessel ? null : schluessel)}
                >
                  {t.organisator}
                  {n > 0 && ` · ${n === 1 ? `${n} Teilnehmer` : `${n} Teilnehmende`}`} <i aria-hidden className={`ph ph-caret-${offen === schluessel ? "up" : "down"}`} />
                </button>
              )}
              {offen === schluessel && (
                <ul className="pim-liste">
                  {t.teilnehmer.map((x) => (
                    <li key={x}>{x}</li>
                  ))}
                </ul>
              )}
              {t.hinweis && (
                <div className="pim-blass termin-unvollstaendig" role="note">
                  <i className="ph ph-scissors" aria-hidden="true" /> {t.hinweis}
                </div>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}

function MiniMonat(p: { monat: number; anker: number; heute: number; waehlen: (tag: number) => void; woche: (montag: number) => void }) {
  const r = monatsRaster(p.monat);
  const m = new Date(p.monat).getMonth();
  return (
    <div>
      <div style={{ fontWeight: 600, marginBottom: 4 }}>{monatsTitel(p.monat)}</div>
      <div className="kal-mini">
        <span />
        {["MO", "DI", "MI", "DO", "FR", "SA", "SO"].map((d) => (
          <span key={d} className="pim-blass">
            {d}
          </span>
        ))}
        {Array.from({ length: r.wochen }, (_, w) => {
          const montag = tagPlus(r.start, w * 7);
          return [
            <button key={`w${montag}`} className="pim-blass" onClick={() => p.woche(montag)} data-tip={`Kalenderwoche ${isoWoche(montag)} zeigen`}>
              {isoWoche(montag)}
            </button>,
            ...Array.from({ length: 7 }, (_, i) => {
              const t = tagPlus(montag, i);
              const k = [new Date(t).getMonth() !== m && "fremd", t === tagesbeginn(p.anker) && "anker", t === p.heute && "heute"].filter(Boolean).join(" ");
              return (
                <button key={t} className={k} onClick={() => p.waehlen(t)}>
                  {new Date(t).getDate()}
                </button>
              );
            }),
          ];
        })}
      </div>
    </div>
  );
}

export default function Kalender() {
  const { neuLaden } = useRahmen();
  const heute = tagesbeginn(Date.now());
  const [anker, setAnker] = useState(heute);
  const [ansicht, setAnsicht] = useState<Ansicht>("monat");
  const [leiste, setLeiste] = useState(true);
  const [nachladen, setNachladen] = useState(0);
  const [konten, setKonten] = useState<KontoDto[] | null>(null);
  const [kontenFehler, setKontenFehler] = useState<string | null>(null);
  const [farben, setFarben] = useState<Record<string, string>>({});
  const [sichtbar, setSichtbar] = useState<string[] | null>(sichtbarLesen);
  const [nebeneinander, setNebeneinander] = useState(() => speicherLesen(NEBENEINANDER) === "1");
  const [arbeitswoche] = useState(() => speicherLesen(ARBEITSWOCHE) === "an");
  const [termine, setTermine] = useState<TerminDto[]>([]);
  const [laedt, setLaedt] = useState(false);
  const [fehler, setFehler] = useState<Record<string, string>>({});
  const [bestand, setBestand] = useState<number | null>(null);
  const [regeln, setRegeln] = useState<Record<string, string | null>>({});
  const [editor, setEditor] = useState<EditorAuftrag | null>(null);
  const [frage, setFrage] = useState<TerminDto | null>(null);
  const [hinweis, setHinweis] = useState<Hinweis | null>(null);
  const [menue, setMenue] = useState<{ x: number; y: number; tag: number } | null>(null);
  const [farbwahl, setFarbwahl] = useState<{ x: number; y: number; adresse: string } | null>(null);
  const ziehen = useRef<Ziehen | null>(null);
  const [gezogen, setGezogen] = useState<TerminDto | null>(null);
  const anfassen = useCallback((z: Ziehen | null) => {
    ziehen.current = z;
    setGezogen(z?.termin ?? null);
  }, []);
  // A drag ends also when its element went away meanwhile (a reload during the drag).
  useEffect(() => {
    const aus = () => anfassen(null);
    window.addEventListener("dragend", aus);
    window.addEventListener("drop", aus);
    return () => (window.removeEventListener("dragend", aus), window.removeEventListener("drop", aus));
  }, [anfassen]);
  const lauf = useRef(0);

  useEffect(() => {
    let aktiv = true;
    api.konten().then(
      (k) => {
        if (!aktiv) return;
        setKonten(k);
        setKontenFehler(null);
        setSichtbar((s) => {
          if (s !== null) return s;
          const v = k.find((x) => x.verbunden) ?? k[0];
          return v ? [v.adresse] : [];
        });
      },
      (e) => {
        if (!aktiv) return;
        setKonten([]);
        setKontenFehler(fehlerText(e));
      },
    );
    return () => {
      aktiv = false;
    };
  }, [neuLaden]);

  useEffect(() => {
    api.kalenderFarben().then((f) => setFarben(f ?? {}), () => undefined);
  }, []);

  const quellen: Quelle[] = useMemo(
    () =>
      (konten ?? []).map((k) => ({
        adresse: k.adresse,
        name: k.name.trim() === "" ? k.adresse : k.name,
        geteilt: k.protokoll.endsWith("-geteilt"),
        farbe: farben[k.adresse] ?? farbeFuer(k.adresse),
      })),
    [konten, farben],
  );
  const sichtbare = useMemo(() => sichtbar ?? [], [sichtbar]);
  const sichtKey = [...sichtbare].sort().join("\n");
  // A visible calendar of a mailbox connected a moment ago is still being fetched for the first time: the view is
  // loading, not empty, and it loads again once the fetch is done.
  const erst = useErstabgleich();
  const fuellt = sichtbare.some((a) => erst.has(a));
  const fenster = ladeFenster(anker);

  useEffect(() => {
    const l = ++lauf.current;
    setFehler({});
    if (sichtbare.length === 0) {
      setTermine([]);
      setLaedt(false);
      return;
    }
    setLaedt(true);
    Promise.all(
      sichtbare.map((adresse) =>
        api.termine({ vonMs: fenster.vonMs, bisMs: fenster.bisMs, konto: adresse }).then(
          (t) => ({ adresse, t, f: null as string | null }),
          (e) => ({ adresse, t: [] as TerminDto[], f: fehlerText(e) }),
        ),
      ),
    ).then((antworten) => {
      if (l !== lauf.current) return;
      const f: Record<string, string> = {};
      for (const a of antworten) if (a.f !== null) f[a.adresse] = a.f;
      setFehler(f);
      setTermine(antworten.flatMap((a) => a.t));
      setLaedt(false);
    });
    return () => {
      lauf.current++;
    };
  }, [fenster.vonMs, fenster.bisMs, sichtKey, nachladen, neuLaden, fuellt]);

  useEffect(() => {
    api.bestand({ konto: null }).then((b) => setBestand(b.termine), () => setBestand(null));
  }, [nachladen, neuLaden]);

  useEffect(() => {
    const fehlend = [...new Set(termine.filter((t) => t.serie && t.serienMaster).map((t) => `${t.konto}\n${t.serienMaster}`))].filter(
      (k) => !(k.split("\n")[1] in regeln),
    );
    for (const k of fehlend) {
      const [konto, id] = k.split("\n");
      setRegeln((r) => ({ ...r, [id]: null }));
      api.terminHolen({ id, konto }).then(
        (m) => setRegeln((r) => ({ ...r, [id]: m?.wiederholung ?? null })),
        () => undefined,
      );
    }
  }, [termine, regeln]);

  useEffect(() => {
    if (!hinweis?.gut) return;
    const uhr = setTimeout(() => setHinweis(null), 6000);
    return () => clearTimeout(uhr);
  }, [hinweis]);

  const farbeVon = useCallback((konto: string) => quellen.find((q) => q.adresse === konto)?.farbe ?? "var(--ac)", [quellen]);
  const eintraege: Eintrag[] = useMemo(() => termine.map((t) => ({ termin: t, spanne: spanne(t), farbe: farbeVon(t.konto) })), [termine, farbeVon]);

  const sichtbarSetzen = (adresse: string) => {
    const neu = sichtbare.includes(adresse) ? sichtbare.filter((a) => a !== adresse) : [...sichtbare, adresse];
    setSichtbar(neu);
    speicherSchreiben(SICHTBAR, JSON.stringify(neu));
  };

  const verbundene = konten?.find((k) => k.verbunden);
  const zielKonto = sichtbare.length === 1 ? sichtbare[0] : (verbundene?.adresse ?? null);
  const quelleVon = (adresse: string | null) => quellen.find((q) => q.adresse === adresse);
  const editorKonto = editor?.termin ? editor.termin.konto : editor?.entwurf ? (editor.konto ?? zielKonto) : zielKonto;

  // An event the server did not take comes back into the editor with its message, also after a restart: the one
  // the status panel asked for, else the last one written of the connected mailboxes. Once it is saved or discarded,
  // the next one comes (one the user only closed stays kept and waits in the status panel).
  const behalteneZeigen = useCallback(
    (wunsch: { konto: string; marke: string } | null) => {
      const reihe = (konten ?? []).filter((k) => k.verbunden).map((k) => k.adresse);
      void naechsterBehaltener(api, "termin", reihe, wunsch).then((n) => {
        if (!n) return;
        setEditor((alt) => alt ?? { termin: null, art: "termin", tag: 0, stunde: 0, entwurf: n.entwurf, konto: n.konto });
      });
    },
    [konten],
  );
  const entwurfGeholt = useRef(false);
  useEffect(() => {
    if (entwurfGeholt.current || !isLive || konten === null) return;
    entwurfGeholt.current = true;
    behalteneZeigen(gewuenschtNehmen("termin"));
  }, [konten, behalteneZeigen]);
  const editorSchliessen = () => {
    const war = editor?.entwurf;
    const warKonto = editorKonto;
    setEditor(null);
    if (!war || !isLive) return;
    void nochBehalten(api, "termin", warKonto, war.marke).then((noch) => noch || behalteneZeigen(null));
  };
  const editorName = quelleVon(editorKonto)?.name ?? editorKonto ?? "Kein Postfach";

  // A change of the event kept while the server was away is not in the stored copy: the editor shows it and saves
  // under its token, so that what the user changes now builds on it.
  const oeffnen = (t: TerminDto) => {
    if (t.serie && t.serienMaster) {
      setFrage(t);
      return;
    }
    if (!isLive) {
      setEditor({ termin: t, art: "termin", tag: 0, stunde: 0 });
      return;
    }
    void behaltenerDes(api, "termin", t.konto, t.id).then((entwurf) =>
      setEditor(entwurf ? { termin: t, art: "termin", tag: 0, stunde: 0, entwurf, konto: t.konto } : { termin: t, art: "termin", tag: 0, stunde: 0 }),
    );
  };
  const neu = (tag: number, stunde: number, art: TerminArt = "termin") => setEditor({ termin: null, art, tag, stunde });
  const zeigen = (a: number, v: Ansicht) => {
    setAnker(tagesbeginn(a));
    setAnsicht(v);
  };

  const verschieben = async (t: TerminDto, beginnMs: number, endeMs: number) => {
    const titel = titelVon(t);
    const tag = verschiebeTag(t, beginnMs);
    setHinweis({ text: `„${titel}" wird auf ${tag} verschoben …`, gut: true });
    try {
      await api.terminSpeichern({ id: t.id, titel: t.titel, beginnMs, endeMs, ganztaegig: t.ganztaegig, ort: t.ort, konto: t.konto });
      const n = t.teilnehmer.length;
      const zusatz = n === 0 ? "" : n === 1 ? " Der Eingeladene bekommt eine Aktualisierung." : ` Die ${n} Eingeladenen bekommen eine Aktualisierung.`;
      setHinweis({ text: `„${titel}" liegt jetzt auf ${tag}.${zusatz}`, gut: true });
      setNachladen((n) => n + 1);
    } catch (e) {
      setHinweis({ text: `„${titel}" liess sich nicht verschieben. ${fehlerText(e)}`, gut: false });
    }
  };

  const farbeSetzen = async (adresse: string, farbe: string | null) => {
    const vorher = farben;
    const neu = { ...farben };
    if (farbe === null) delete neu[adresse];
    else neu[adresse] = farbe;
    setFarben(neu);
    setFarbwahl(null);
    try {
      await api.kalenderFarbeSetzen({ adresse, farbe });
    } catch (e) {
      setFarben(vorher);
      setFehler((f) => ({ ...f, [adresse]: `Die Farbe liess sich nicht merken: ${fehlerText(e)}` }));
    }
  };

  const schritt = (r: number) =>
    setAnker((a) => (ansicht === "monat" ? monatPlus(a, r) : tagPlus(a, ansicht === "woche" ? 7 * r : r)));

  // Counting and notices.
  const montag = wochenbeginn(anker);
  const fehlerDa = Object.keys(fehler).length > 0;
  const ankerMonat = new Date(anker);
  const zaehl =
    ansicht === "monat"
      ? eintraege.filter((e) => {
          const d = new Date(e.spanne.von);
          return d.getMonth() === ankerMonat.getMonth() && d.getFullYear() === ankerMonat.getFullYear();
        }).length
      : ansicht === "woche"
        ? eintraege.filter((e) => e.spanne.von < tagPlus(montag, 7) && e.spanne.bis > montag).length
        : eintraege.filter((e) => ueberlapptTag(e.spanne, anker)).length;
  const titel = ansicht === "monat" ? monatsTitel(anker) : ansicht === "woche" ? wochenTitel(montag) : tagesTitel(anker);
  const verbundenName = verbundene ? (quelleVon(verbundene.adresse)?.name ?? verbundene.adresse) : null;
  let leerErklaerung: string | null = null;
  const laedtGerade = laedt || fuellt;
  if (!laedtGerade && !fehlerDa && eintraege.length === 0) {
    const vorne = ansicht === "monat" ? `Kein Termin im ${monatsTitel(anker)}. ` : ansicht === "woche" ? `Kein Termin in ${wochenTitel(montag)}. ` : "Für diesen Tag ist nichts eingetragen. ";
    let grund: string;
    if (kontenFehler !== null) grund = `Welche Kalender es gibt, liess sich nicht abrufen: ${kontenFehler}`;
    else if (sichtbare.length === 0) grund = "Es ist kein Kalender angehakt — links auswählen, welche gezeigt werden sollen.";
    else if (!isLive) grund = "Vexo Pavon läuft gerade ohne seinen Kern (Attrappen-Betrieb). Termine gibt es nur in der Vexo Pavon-Hülle.";
    else if (bestand === null || verbundenName === null) grund = "Gezeigt wird, was der Abgleich hergeholt hat.";
    else if (bestand === 0) grund = `Im Postfach ${verbundenName} liegt kein einziger Termin — sein Kalender ist noch nicht abgeglichen.`;
    else grund = `Im Postfach ${verbundenName} liegen ${zahlDeutsch(bestand)} Termine, nur eben keiner in diesem Zeitraum.`;
    leerErklaerung = vorne + grund;
  }

  const spalten = nebeneinander && sichtbare.length >= 2;
  const namen = Object.fromEntries(quellen.map((q) => [q.adresse, q.name]));
  const ansichtProps = (e: Eintrag[]): AnsichtProps => ({
    eintraege: e, anker, arbeitswoche, heute, regeln, oeffnen, neu, zeigen, verschieben, ziehen, gezogen, anfassen,
    menue: (x, y, tag) => setMenue({ x, y, tag }),
  });
  const ansichtFuer = (e: Eintrag[], mehrere: boolean): ReactNode =>
    ansicht === "monat" ? (
      <MonatsAnsicht {...ansichtProps(e)} />
    ) : ansicht === "woche" ? (
      <WochenAnsicht {...ansichtProps(e)} />
    ) : (
      <TagesAnsicht {...ansichtProps(e)} namenZeigen={mehrere} namen={namen} fensterVoll={eintraege.length > 0} />
    );
  const gruppen: [string, Quelle[]][] = [["Meine Kalender", quellen.filter((q) => !q.geteilt)]];
  if (quellen.some((q) => q.geteilt)) gruppen.push(["Freigegebene Kalender", quellen.filter((q) => q.geteilt)]);
  const naechsterMonat = monatPlus(new Date(new Date(anker).getFullYear(), new Date(anker).getMonth(), 1).getTime(), 1);

  return (
    <div className="pim" data-modul="kalender">
      {leiste && (
        <aside className="pim-seite">
          <MiniMonat monat={anker} anker={anker} heute={heute} waehlen={(t) => setAnker(t)} woche={(m) => zeigen(m, "woche")} />
          <MiniMonat monat={naechsterMonat} anker={anker} heute={heute} waehlen={(t) => setAnker(t)} woche={(m) => zeigen(m, "woche")} />
          {kontenFehler !== null && <p className="pim-fehler">Welche Kalender es gibt, liess sich nicht abrufen. {kontenFehler}</p>}
          {gruppen.map(([g, qs]) => (
            <div key={g}>
              <div className="pim-gruppe">{g}</div>
              {qs.length === 0 && <p className="pim-blass">Keiner angebunden.</p>}
              {qs.map((q) => (
                <button
                  key={q.adresse}
                  className="kal-kalender"
                  style={farbStil(q.farbe)}
                  data-tip={`${q.adresse} — Rechtsklick färbt`}
                  aria-pressed={sichtbare.includes(q.adresse)}
                  onClick={() => sichtbarSetzen(q.adresse)}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    setFarbwahl({ x: e.clientX, y: e.clientY, adresse: q.adresse });
                  }}
                >
                  <span className={`kal-haken${sichtbare.includes(q.adresse) ? " an" : ""}`} />
                  <span style={{ flex: 1 }}>{q.name}</span>
                  {fehler[q.adresse] && <i aria-hidden className="ph ph-warning pim-fehler" data-tip={fehler[q.adresse]} />}
                </button>
              ))}
            </div>
          ))}
        </aside>
      )}
      <section className="pim-haupt">
        <h1 className="pim-unsichtbar">Kalender</h1>
        <div className="pim-leiste">
          <button className="pim-icon" data-tip={leiste ? "Leiste einklappen" : "Leiste ausklappen"} aria-label={leiste ? "Leiste einklappen" : "Leiste ausklappen"} onClick={() => setLeiste(!leiste)}>
            <i aria-hidden className="ph ph-sidebar" />
          </button>
          <button className="pim-knopf" data-tip="Zurück zum heutigen Tag" onClick={() => setAnker(heute)}>
            Heute
          </button>
          <button className="pim-icon" aria-label="Zurück" onClick={() => schritt(-1)}>
            <i aria-hidden className="ph ph-caret-left" />
          </button>
          <button className="pim-icon" aria-label="Weiter" onClick={() => schritt(1)}>
            <i aria-hidden className="ph ph-caret-right" />
          </button>
          <h2 data-testid="kalender-titel">
            {titel}
            {ansicht === "tag" && anker === heute && (
              <span className="not-abzeichen" style={{ marginLeft: 6 }}>
                Heute
              </span>
            )}
          </h2>
          <span className="zahl" data-testid="kalender-zahl">
            {laedtGerade ? "wird geladen …" : fehlerDa ? "" : zaehl === 1 ? `${zaehl} Termin` : `${zaehl} Termine`}
          </span>
          <div className="pim-rechts">
            <ErinnerungsVorlauf />
            <button className="pim-knopf akzent" data-tip="Legt einen Termin im gewaehlten Kalender an"
              onClick={() => neu(anker, Math.min(23, new Date().getHours() + 1))}>
              <i aria-hidden className="ph ph-plus" /> Neu
            </button>
            <button
              className={`pim-icon${nebeneinander ? " an" : ""}`}
              disabled={sichtbare.length < 2}
              aria-label={nebeneinander ? "Kalender wieder übereinanderlegen" : "Jeden Kalender in eine eigene Spalte"}
              data-tip={
                sichtbare.length < 2
                  ? "Nebeneinander: erst ab zwei angehakten Kalendern — links auswählen"
                  : nebeneinander
                    ? "Kalender wieder übereinanderlegen"
                    : "Jeden Kalender in eine eigene Spalte"
              }
              onClick={() => {
                speicherSchreiben(NEBENEINANDER, nebeneinander ? "0" : "1");
                setNebeneinander(!nebeneinander);
              }}
            >
              <i aria-hidden className="ph ph-columns" />
            </button>
            <div role="tablist" className="pim-feld-reihe">
              {(["monat", "woche", "tag"] as const).map((v) => (
                <button key={v} role="tab" aria-selected={ansicht === v} className={`pim-knopf${ansicht === v ? " an" : ""}`} onClick={() => setAnsicht(v)}>
                  {v === "monat" ? "Monat" : v === "woche" ? "Woche" : "Tag"}
                </button>
              ))}
            </div>
          </div>
        </div>
        {laedtGerade && !fehlerDa && (
          <div className="pim-hinweis" data-testid="kalender-laedt" data-erstabgleich={fuellt ? "" : undefined}>
            Termine werden geladen …
          </div>
        )}
        {hinweis && (
          <div className={`pim-hinweis ${hinweis.gut ? "gut" : "schlecht"}`} role={hinweis.gut ? "status" : "alert"}>
            {hinweis.text}
            {!hinweis.gut && (
              <button className="pim-knopf" onClick={() => setHinweis(null)}>
                Verstanden
              </button>
            )}
          </div>
        )}
        {fehlerDa && (
          <div className="pim-hinweis schlecht" role="alert">
            <div style={{ flex: 1 }}>
              {Object.entries(fehler).map(([a, f]) => (
                <div key={a}>
                  <strong>{quelleVon(a)?.name ?? a}</strong>: {f}
                </div>
              ))}
            </div>
            <button className="pim-knopf" onClick={() => setNachladen((n) => n + 1)}>
              Nochmal versuchen
            </button>
          </div>
        )}
        {leerErklaerung && <div className="pim-hinweis pim-blass" data-testid="kalender-leer">{leerErklaerung}</div>}
        {spalten ? (
          <div className="kal-spalten">
            {quellen
              .filter((q) => sichtbare.includes(q.adresse))
              .map((q) => {
                const eigene = eintraege.filter((e) => e.termin.konto === q.adresse);
                return (
                  <section key={q.adresse} style={{ minWidth: ansicht === "monat" ? 420 : ansicht === "woche" ? 400 : 260, flex: 1 }}>
                    <div className="pim-leiste">
                      <span className="kal-haken an" style={farbStil(q.farbe)} />
                      <strong>{q.name}</strong>
                      {q.geteilt && <span className="not-abzeichen">FREIGABE</span>}
                      <span className="pim-blass">{eigene.length}</span>
                    </div>
                    {ansichtFuer(eigene, false)}
                  </section>
                );
              })}
          </div>
        ) : (
          ansichtFuer(eintraege, sichtbare.length > 1)
        )}
      </section>
      {menue && (
        <Kontextmenue x={menue.x} y={menue.y} schliessen={() => setMenue(null)}>
          <h4>{langerTagKopf.format(new Date(menue.tag))}</h4>
          {(
            [
              ["termin", "Neuer Termin"],
              ["besprechung", "Neue Besprechung"],
              ["serie", "Neuer Serientermin"],
            ] as const
          ).map(([art, text]) => (
            <button key={art} onClick={() => (setMenue(null), neu(menue.tag, 0, art))}>
              {text}
            </button>
          ))}
        </Kontextmenue>
      )}
      {farbwahl && (
        <Kontextmenue x={farbwahl.x} y={farbwahl.y} schliessen={() => setFarbwahl(null)}>
          <h4>{farbwahl.adresse}</h4>
          <div className="kal-farben">
            {PALETTE.map((f) => {
              const an = (quelleVon(farbwahl.adresse)?.farbe ?? "").toLowerCase() === f;
              return (
                <button key={f} className={`kal-farbe${an ? " an" : ""}`} style={{ background: f }} aria-label={f} aria-pressed={an} onClick={() => farbeSetzen(farbwahl.adresse, f)}>
                  {an && <i aria-hidden className="ph ph-check" style={{ color: textFarbe(f) }} />}
                </button>
              );
            })}
          </div>
          <button onClick={() => farbeSetzen(farbwahl.adresse, null)}>Vorgabe</button>
        </Kontextmenue>
      )}
      {frage && (
        <Serienfrage
          termin={frage}
          nurDieser={() => {
            setEditor({ termin: frage, art: "termin", tag: 0, stunde: 0 });
            setFrage(null);
          }}
          ganzeReihe={(m) => {
            setEditor({ termin: m, art: "termin", tag: 0, stunde: 0 });
            setFrage(null);
          }}
          scheitern={(text) => {
            setFrage(null);
            setHinweis({ text, gut: false });
          }}
          schliessen={() => setFrage(null)}
        />
      )}
      {editor && (
        <TerminEditor
          key={`${editor.termin?.id ?? "neu"}-${editor.art}-${editor.tag}-${editor.stunde}-${editor.entwurf?.marke ?? ""}`}
          auftrag={editor}
          konto={editorKonto}
          kalenderName={editorName}
          schliessen={editorSchliessen}
          gespeichert={() => setNachladen((n) => n + 1)}
        />
      )}
    </div>
  );
}

