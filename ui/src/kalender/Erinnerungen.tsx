// Calendar reminders in the main window: the overlay of due reminders (lower right) and the
// lead-time control of the calendar's toolbar.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, isLive } from "../api";
import { fehlerText } from "./gemeinsam";

export interface Erinnerung {
  schluessel: string;
  konto: string;
  titel: string;
  beginnMs: number;
  ganztaegig: boolean;
  ort: string | null;
  gemeldet: boolean;
}

export const TAKT_MS = 15_000;
const ganzerTag = new Intl.DateTimeFormat("de-DE", { day: "numeric", month: "long", year: "numeric" });
const mitZeit = new Intl.DateTimeFormat("de-DE", { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });

export function erinnerungsZeit(e: Pick<Erinnerung, "beginnMs" | "ganztaegig">): string {
  const d = new Date(e.beginnMs);
  return e.ganztaegig ? `${ganzerTag.format(d)} · Ganztägig` : mitZeit.format(d);
}

/** The overlay of due reminders; it refreshes itself every 15 s and when the page becomes visible. */
export function ErinnerungsUeberlagerung() {
  const [liste, setListe] = useState<Erinnerung[]>([]);
  const [fehler, setFehler] = useState<string | null>(null);
  const [beschaeftigt, setBeschaeftigt] = useState(false);
  const laeuft = useRef(false);
  const generation = useRef(0);

  const auffrischen = useCallback(async () => {
    if (!isLive || laeuft.current) return;
    laeuft.current = true;
    const g = generation.current;
    try {
      const l = (await api.erinnerungen()) as Erinnerung[];
      if (g === generation.current) {
        setListe(Array.isArray(l) ? l : []);
        setFehler(null);
      }
    } catch (e) {
      if (g === generation.current) setFehler(fehlerText(e));
    } finally {
      laeuft.current = false;
    }
  }, []);

  useEffect(() => {
    if (!isLive) return;
    void auffrischen();
    const uhr = setInterval(() => void auffrischen(), TAKT_MS);
    const sichtbar = () => {
      if (!document.hidden) void auffrischen();
    };
    document.addEventListener("visibilitychange", sichtbar);
    return () => {
      generation.current++;
      clearInterval(uhr);
      document.removeEventListener("visibilitychange", sichtbar);
    };
  }, [auffrischen]);

  const quittieren = async (e: Erinnerung, schlummern: boolean) => {
    setBeschaeftigt(true);
    generation.current++;
    try {
      await api.erinnerungQuittieren({ konto: e.konto, schluessel: e.schluessel, schlummerMinuten: schlummern ? 5 : null });
      setListe((l) => l.filter((x) => x.schluessel !== e.schluessel));
      setFehler(null);
    } catch (x) {
      setFehler(fehlerText(x));
    } finally {
      setBeschaeftigt(false);
    }
  };

  if (liste.length === 0 && fehler === null) return null;
  return (
    <aside className="erinnerungen" aria-label="Kalendererinnerungen" aria-live="polite">
      <h2>Kalendererinnerungen</h2>
      {fehler && (
        <p className="pim-fehler" role="alert">
          {fehler}
        </p>
      )}
      {liste.map((e) => (
        <div className="erinnerung" key={e.schluessel}>
          <strong>{e.titel === "" ? "Ohne Titel" : e.titel}</strong>
          <span>{erinnerungsZeit(e)}</span>
          <small>
            {e.konto}
            {e.ort ? ` · ${e.ort}` : ""}
          </small>
          <div className="pim-feld-reihe">
            <button className="pim-knopf" disabled={beschaeftigt} onClick={() => quittieren(e, true)}>
              In 5 Minuten
            </button>
            <button className="pim-knopf" disabled={beschaeftigt} onClick={() => quittieren(e, false)}>
              Schließen
            </button>
          </div>
        </div>
      ))}
    </aside>
  );
}

export const VORLAEUFE: [number, string][] = [
  [-1, "Aus"],
  [0, "Zum Beginn"],
  [5, "5 Minuten vorher"],
  [10, "10 Minuten vorher"],
  [15, "15 Minuten vorher"],
  [30, "30 Minuten vorher"],
  [60, "1 Stunde vorher"],
  [1440, "1 Tag vorher"],
];

/** The toolbar's disclosure "Erinnerungen": every account's lead time. */
export function ErinnerungsVorlauf() {
  const [offen, setOffen] = useState(false);
  const [zeilen, setZeilen] = useState<{ adresse: string; minuten: number }[] | null>(null);
  const [fehler, setFehler] = useState<string | null>(null);
  const [schreibt, setSchreibt] = useState(false);
  const lauf = useRef(0);

  const umschalten = async () => {
    const neu = !offen;
    setOffen(neu);
    const l = ++lauf.current;
    if (!neu) return;
    setZeilen(null);
    setFehler(null);
    try {
      const konten = await api.konten();
      const minuten = await Promise.all(konten.map((k) => api.erinnerungVorlauf({ konto: k.adresse })));
      if (l === lauf.current) setZeilen(konten.map((k, i) => ({ adresse: k.adresse, minuten: minuten[i] })));
    } catch (e) {
      if (l === lauf.current) {
        setFehler(fehlerText(e));
        setZeilen([]);
      }
    }
  };

  const waehlen = async (adresse: string, minuten: number) => {
    setSchreibt(true);
    try {
      await api.erinnerungEinstellen({ konto: adresse, minuten });
      setZeilen((z) => z?.map((r) => (r.adresse === adresse ? { ...r, minuten } : r)) ?? null);
      setFehler(null);
    } catch (e) {
      setFehler(fehlerText(e));
    } finally {
      setSchreibt(false);
    }
  };

  return (
    <div className="kal-erinnerung">
      <button className="pim-knopf" aria-expanded={offen} onClick={umschalten}>
        <i aria-hidden className="ph ph-bell" /> Erinnerungen
      </button>
      {offen && (
        <div className="pim-menue" style={{ position: "absolute", padding: 10 }}>
          <p style={{ marginTop: 0 }}>Vorlauf für alle Termine des jeweiligen Kalenders auf diesem Rechner. Vexo Pavon muss geöffnet sein, auch minimiert.</p>
          {zeilen === null && <p className="pim-blass">Wird geladen …</p>}
          {fehler && (
            <p className="pim-fehler" role="alert">
              {fehler}
            </p>
          )}
          {zeilen?.map((z) => (
            <label key={z.adresse} className="pim-feld">
              <span>{z.adresse}</span>
              <select aria-label={`Erinnerung für ${z.adresse}`} value={z.minuten} disabled={schreibt} onChange={(e) => waehlen(z.adresse, Number(e.target.value))}>
                {VORLAEUFE.map(([v, t]) => (
                  <option key={v} value={v}>
                    {t}
                  </option>
                ))}
              </select>
            </label>
          ))}
        </div>
      )}
    </div>
  );
}
