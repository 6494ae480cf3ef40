// The search overlay over the main window (Ctrl+K): scope, filters, hits with their marks.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { api, ausschnittTeile, type SuchergebnisDto, type SuchtrefferDto } from "../api";
import { useRahmen } from "../rahmen/dienste";
import { datum, MONATE, schluessel, uhrzeit, zerlegen } from "./liste";
import { cache, fehlerText, mailStand, ordnerName } from "./stand";

export interface SuchFilter {
  jahr: number | null;
  monat: number | null;
  absender: string;
  nurAnhang: boolean;
  nurBetreff: boolean;
}
export const KEIN_FILTER: SuchFilter = { jahr: null, monat: null, absender: "", nurAnhang: false, nurBetreff: false };

/** The time window of the year and month filters, in local time. */
export function zeitraum(f: Pick<SuchFilter, "jahr" | "monat">): { vonMs: number | null; bisMs: number | null } {
  if (f.jahr === null) return { vonMs: null, bisMs: null };
  if (f.monat === null) return { vonMs: new Date(f.jahr, 0, 1).getTime(), bisMs: new Date(f.jahr + 1, 0, 1).getTime() };
  return { vonMs: new Date(f.jahr, f.monat, 1).getTime(), bisMs: new Date(f.jahr, f.monat + 1, 1).getTime() };
}

export const filterZahl = (f: SuchFilter) => [f.jahr !== null, f.monat !== null, f.absender !== "", f.nurAnhang, f.nurBetreff].filter(Boolean).length;

/** The query's words for marking: German lower case, split at non-letters and non-digits, two characters or more. */
export function suchwoerter(frage: string): string[] {
  return frage
    .toLocaleLowerCase("de")
    .split(/[^\p{L}\p{N}]+/u)
    .filter((w) => w.length >= 2);
}

/** The text split into plain and marked pieces: every query word, case-insensitive, overlaps merged from the left. */
export function markieren(text: string, woerter: readonly string[]): { text: string; treffer: boolean }[] {
  const klein = text.toLocaleLowerCase("de");
  const bereiche: [number, number][] = [];
  for (const w of woerter) {
    let i = klein.indexOf(w);
    while (i >= 0) {
      bereiche.push([i, i + w.length]);
      i = klein.indexOf(w, i + 1);
    }
  }
  bereiche.sort((a, b) => a[0] - b[0] || b[1] - a[1]);
  const zusammen: [number, number][] = [];
  for (const b of bereiche) {
    const l = zusammen[zusammen.length - 1];
    if (l && b[0] <= l[1]) l[1] = Math.max(l[1], b[1]);
    else zusammen.push([b[0], b[1]]);
  }
  const aus: { text: string; treffer: boolean }[] = [];
  let pos = 0;
  for (const [a, e] of zusammen) {
    if (a > pos) aus.push({ text: text.slice(pos, a), treffer: false });
    aus.push({ text: text.slice(a, e), treffer: true });
    pos = e;
  }
  if (pos < text.length) aus.push({ text: text.slice(pos), treffer: false });
  return aus;
}

/** The count at the right of the scope. */
export function trefferZahl(e: SuchergebnisDto | null): string {
  if (!e || e.treffer.length === 0) return "";
  const volltext = e.treffer.filter((t) => t.quelle !== "bedeutung").length;
  if (volltext >= 60) return "über 60 Treffer";
  return `${e.treffer.length} Treffer`;
}

const teile = (t: { text: string; treffer: boolean }[]): ReactNode =>
  t.map((x, i) => (x.treffer ? <mark key={i}>{x.text}</mark> : <span key={i}>{x.text}</span>));

export function SuchUeberlagerung({ offen, schliessen }: { offen: boolean; schliessen: () => void }) {
  if (!offen) return null;
  return <SuchKarte schliessen={schliessen} />;
}

function SuchKarte({ schliessen }: { schliessen: () => void }) {
  const rahmen = useRahmen();
  const ordnerKey = mailStand.lesen().ordner;
  const offenerOrdner = ordnerKey && !ordnerKey.startsWith("\u0002") ? zerlegen(ordnerKey) : null;
  const [frage, setFrage] = useState("");
  const [bereich, setBereich] = useState<"ordner" | "postfach" | "alles">(offenerOrdner ? "ordner" : "postfach");
  const [filter, setFilter] = useState<SuchFilter>(KEIN_FILTER);
  const [ergebnis, setErgebnis] = useState<SuchergebnisDto | null>(null);
  const [fehler, setFehler] = useState<string | null>(null);
  const [absender, setAbsender] = useState<{ name: string; adresse: string }[]>([]);
  const [name, setName] = useState<string | null>(ordnerName(ordnerKey));
  const nr = useRef(0);
  // The search whose answer stands, and an Enter pressed before the answer to what is typed came.
  const [beantwortet, setBeantwortet] = useState(0);
  const enterWartet = useRef(false);
  const trefferListe = useRef<HTMLDivElement>(null);
  const feld = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const konto = offenerOrdner?.konto ?? null;
    api.kontakte({ konto }).then(
      (l) => {
        const a = l.flatMap((k) => k.adressen.map((adresse) => ({ name: k.name || adresse, adresse })));
        const c = new Intl.Collator("de");
        setAbsender(a.sort((x, y) => c.compare(x.name, y.name)));
      },
      () => undefined,
    );
    if (offenerOrdner)
      api.folders({ konto }).then(
        (l) => setName(l.find((o) => o.id === offenerOrdner.id)?.name ?? null),
        () => undefined,
      );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const meine = ++nr.current;
    enterWartet.current = false;
    if (frage.trim() === "") {
      setErgebnis(null);
      setFehler(null);
      return;
    }
    const t = setTimeout(() => {
      const { vonMs, bisMs } = zeitraum(filter);
      api
        .suche({
          query: frage,
          bereich,
          konto: offenerOrdner?.konto ?? null,
          ordner: offenerOrdner?.id ?? null,
          vonMs,
          bisMs,
          nurAnhang: filter.nurAnhang,
          vonAdresse: filter.absender || null,
          nurBetreff: filter.nurBetreff,
        })
        .then(
          (e) => {
            if (meine !== nr.current) return;
            setErgebnis(e);
            setBeantwortet(meine);
            setFehler(null);
          },
          (e) => {
            if (meine !== nr.current) return;
            setErgebnis(null);
            setFehler(fehlerText(e));
          },
        );
    }, 120);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [frage, bereich, filter]);

  // Enter pressed while the answer was on its way opens its first hit once it comes.
  useEffect(() => {
    if (!enterWartet.current || beantwortet !== nr.current) return;
    enterWartet.current = false;
    const erster = ergebnis?.treffer[0];
    if (erster) oeffnen(erster);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [beantwortet, ergebnis]);

  // The hits as buttons, for the arrow keys: ↓ from the field goes to the first, ↑ from the first back to the field.
  const trefferKnoepfe = () => Array.from(trefferListe.current?.querySelectorAll<HTMLButtonElement>("button.treffer") ?? []);
  const imFeld = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && !e.nativeEvent.isComposing) {
      e.preventDefault();
      if (frage.trim() === "") return;
      const erster = beantwortet === nr.current ? ergebnis?.treffer[0] : undefined;
      if (erster) oeffnen(erster);
      else if (beantwortet !== nr.current) enterWartet.current = true;
    } else if (e.key === "ArrowDown") {
      const erster = trefferKnoepfe()[0];
      if (erster) {
        e.preventDefault();
        erster.focus();
      }
    }
  };
  const inTreffern = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    const knoepfe = trefferKnoepfe();
    const i = knoepfe.indexOf(document.activeElement as HTMLButtonElement);
    if (i < 0) return;
    e.preventDefault();
    if (e.key === "ArrowDown") knoepfe[Math.min(i + 1, knoepfe.length - 1)]!.focus();
    else if (i === 0) feld.current?.focus();
    else knoepfe[i - 1]!.focus();
  };

  const woerter = useMemo(() => suchwoerter(frage), [frage]);
  const jahr = new Date().getFullYear();
  const n = filterZahl(filter);

  const oeffnen = (t: SuchtrefferDto) => {
    const konto = t.konto && t.konto !== cache.adresse ? t.konto : null;
    mailStand.setzen({ ordner: schluessel(konto, t.ordner), nachricht: schluessel(konto, t.id) });
    rahmen.ansichtWechseln("mail");
    schliessen();
  };

  const hinweise: string[] = [];
  if (ergebnis) {
    if (ergebnis.aufbauOffen > 0)
      hinweise.push(`${ergebnis.aufbauOffen.toLocaleString("de-DE")} ältere Nachrichten stehen noch nicht im Volltext — sie sind dort nicht auffindbar. Ob der Aufbau noch läuft, meldet der Kern hier nicht.`);
    if (ergebnis.klage) hinweise.push(ergebnis.klage);
    else if (ergebnis.bedeutung === "unverfuegbar") hinweise.push("Vektorsuche nicht verfügbar — gesucht wurde im Volltext.");
    else if (ergebnis.bedeutung === "besetzt") hinweise.push("Es läuft ein Abgleich; die Vektorsuche war so lange nicht zu fragen. Der Volltext steht.");
    else if (ergebnis.bedeutung === "beigetragen")
      hinweise.push("Unten stehen Treffer, die nur die Vektorsuche gefunden hat. Ob ein Einbettungsmodell dahintersteht, meldet der Kern nicht — bis er es tut, ist das keine Bedeutungssuche.");
  }

  return (
    <div className="schleier oben" onMouseDown={(e) => e.target === e.currentTarget && schliessen()}>
      <div
        className="karte suchkarte"
        role="dialog"
        aria-label="Suche"
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            schliessen();
          }
        }}
      >
        <div className="suchzeile gross">
          <i className="ph ph-magnifying-glass" />
          <input ref={feld} autoFocus placeholder="Betreff, Person, Text …" aria-label="Suchen" value={frage} onChange={(e) => setFrage(e.target.value)} onKeyDown={imFeld} />
        </div>
        <div className="such-bereich">
          <span className="klein">Suchen in</span>
          <div className="umschalter" role="radiogroup" aria-label="Suchen in">
            {offenerOrdner ? (
              <button role="radio" aria-checked={bereich === "ordner"} onClick={() => setBereich("ordner")}>
                Ordner: {name ?? "Ordner"}
              </button>
            ) : (
              <span className="klein" title="Der Ordnerbereich braucht einen geöffneten Ordner.">
                kein Ordner offen
              </span>
            )}
            <button role="radio" aria-checked={bereich === "postfach"} onClick={() => setBereich("postfach")}>
              Aktuelles Postfach
            </button>
            <button role="radio" aria-checked={bereich === "alles"} onClick={() => setBereich("alles")}>
              Alle Postfächer
            </button>
          </div>
          <span className="zaehler">{trefferZahl(ergebnis)}</span>
        </div>
        <div className="such-filter">
          <label>
            Jahr
            <select
              value={filter.jahr ?? ""}
              onChange={(e) => setFilter({ ...filter, jahr: e.target.value === "" ? null : Number(e.target.value), monat: e.target.value === "" ? null : filter.monat })}
            >
              <option value="">Jedes Jahr</option>
              {Array.from({ length: 8 }, (_, i) => jahr - i).map((j) => (
                <option key={j} value={j}>
                  {j}
                </option>
              ))}
            </select>
          </label>
          <label title={filter.jahr === null ? "Erst ein Jahr wählen" : undefined}>
            Monat
            <select disabled={filter.jahr === null} value={filter.monat ?? ""} onChange={(e) => setFilter({ ...filter, monat: e.target.value === "" ? null : Number(e.target.value) })}>
              <option value="">Ganzes Jahr</option>
              {MONATE.map((m, i) => (
                <option key={m} value={i}>
                  {m}
                </option>
              ))}
            </select>
          </label>
          <label>
            Absender
            <select value={filter.absender} onChange={(e) => setFilter({ ...filter, absender: e.target.value })}>
              <option value="">Von jedem</option>
              {absender.map((a) => (
                <option key={a.adresse} value={a.adresse}>
                  {a.name}
                </option>
              ))}
            </select>
          </label>
          <label className="menue-wahl">
            <input type="checkbox" checked={filter.nurAnhang} onChange={(e) => setFilter({ ...filter, nurAnhang: e.target.checked })} /> Nur mit Anhang
          </label>
          <label className="menue-wahl">
            <input type="checkbox" checked={filter.nurBetreff} onChange={(e) => setFilter({ ...filter, nurBetreff: e.target.checked })} /> Nur Betreff
          </label>
          {n > 0 && (
            <button className="klein-knopf" onClick={() => setFilter(KEIN_FILTER)}>
              {n > 1 ? `${n} Filter aufheben` : "Filter aufheben"}
            </button>
          )}
        </div>
        <div className="such-treffer" ref={trefferListe} onKeyDown={inTreffern}>
          {frage.trim() === "" ? (
            <div className="klein">
              <p>Volltextsuche über Betreff, Person und Text.</p>
              <p>Ein Treffer im Betreff wiegt am schwersten, dann die Person, dann der Text.</p>
            </div>
          ) : fehler ? (
            <p className="fehler">{fehler}</p>
          ) : ergebnis && ergebnis.treffer.length === 0 ? (
            <p className="leer">Nichts gefunden</p>
          ) : ergebnis ? (
            <>
              <h4 className="abschnitt-titel">Nachrichten</h4>
              {ergebnis.treffer.map((t) => {
                const d = new Date(t.receivedAt);
                const heute = new Date().toDateString() === d.toDateString();
                return (
                  <button key={`${t.konto}-${t.id}`} className="treffer" onClick={() => oeffnen(t)}>
                    <i className={`ph ${t.gelesen ? "ph-envelope-simple-open" : "ph-envelope-simple"}`} />
                    <span className="treffer-inhalt">
                      <span className="treffer-kopf">
                        <b>{teile(markieren(t.subject || "(ohne Betreff)", woerter))}</b>
                        <span>{teile(markieren(t.fromLabel, woerter))}</span>
                        <span className="klein">{t.ordnerName}</span>
                        <time>{heute ? uhrzeit(d) : datum(d).replace(/\.(\d\d)(\d\d)$/, ".$2")}</time>
                        <span className="quelle">{t.quelle === "bedeutung" ? "Vektor" : "Volltext"}</span>
                      </span>
                      <span className="klein">{teile(ausschnittTeile(t.ausschnitt))}</span>
                    </span>
                  </button>
                );
              })}
            </>
          ) : null}
          {hinweise.map((h) => (
            <p key={h} className="klein hinweis">
              {h}
            </p>
          ))}
        </div>
      </div>
    </div>
  );
}
