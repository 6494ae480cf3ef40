// The notes module: mailboxes with their note folders, the note list, and an editor that saves by
// itself. It also fills the window `?fenster=notizen` (with `&konto=`), without the window button.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api, isLive, type EntwurfDto, type KontoDto, type NotizDto, type SammelordnerDto } from "../api";
import {
  Bestaetigungsdialog, fehlerText, jsonLesen, Kontextmenue, menueOrt, nachPostfachreihe, postfachZiehen, SortierMenue, speicherLesen,
  speicherSchreiben, useSpaltenbreite,
} from "../kalender/gemeinsam";
import { SERVER_WEG, serverWeg } from "../kalender/serverfehler";
import { neueMarke } from "../kalender/ungespeichert";
import { gewuenschtNehmen } from "../rahmen/behalten";
import { useRahmen } from "../rahmen/dienste";
import { DiktatKnopf } from "../assistent/DiktatKnopf";
import { NotizHilfe } from "../assistent/NotizHilfe";
import { druckblattDrucken } from "../mail/drucken";
import { Formatleiste } from "../mail/Formatleiste";
import { htmlReinigen as htmlBereinigen } from "../mail/html";
import {
  druckDokument, kurzLabel, langLabel, nurLokal, ORDNUNGEN, ordnerReihe, ordnungAus, sortieren, textAlsHtml, umsortieren, Warteschlange,
  type Ordnung,
} from "./logik";

const FAVORITEN = "korbel.notizen.favoriten";
const REIHE = "korbel.notizen.reihe";
const ZU = "korbel.notizen.zu";
const ORDNUNG = "korbel.notizen.ordnung";
const ZULETZT = "korbel.notizen.zuletzt";
/** How often a note the server did not take is tried again while it is shown. */
const NOCHMAL_MS = 15_000;

/** The note in the editor. `konto` is the mailbox it belongs to: saves, filings and deletions go there. */
interface Offen {
  id: string | null;
  konto: string | null;
  titel: string;
  text: string;
  html: string;
  schmutzig: boolean;
  erstelltMs: number;
  geaendertMs: number;
  /** Raised by every edit, so that a save can tell whether the note changed meanwhile. */
  fassung: number;
  /**
   * This editor's token: a save the server does not take leaves the note with the core under it, until a later save
   * gets through (also after leaving the module, closing the window or a restart).
   */
  marke: string;
  /** Whether the core keeps an unsaved version under the token. */
  behalten: boolean;
  /** The version the core keeps: while the editor still shows it, the core's own save of it is the only one needed. */
  behaltenBei?: number;
}

/** The editor's message after a failed save; the core keeps the note meanwhile. */
function nichtGespeichert(fehler: string): string {
  if (!serverWeg(fehler)) return `Die Notiz liess sich nicht speichern. ${fehler}`;
  return `Die Notiz liess sich nicht speichern. ${SERVER_WEG} Sie bleibt auf diesem Rechner und wird gespeichert, sobald er wieder antwortet.`;
}

/** What the core keeps under `marke` (none when nothing, or the core could not be asked: `undefined`). */
async function behaltenVon(marke: string, konto: string | null): Promise<EntwurfDto | null | undefined> {
  try {
    return (await api.entwuerfe({ art: "notiz", konto })).find((x) => x.marke === marke) ?? null;
  } catch {
    return undefined;
  }
}

/** Whether the core keeps the note saved under `marke` and saves it by itself once the server answers. */
async function wartetAufServer(marke: string, konto: string | null): Promise<boolean> {
  const e = await behaltenVon(marke, konto);
  return !!e && !e.abgewiesen;
}

function kartenLesen(schluessel: string): Record<string, string[]> {
  const w = jsonLesen(schluessel);
  if (!w || typeof w !== "object" || Array.isArray(w)) return {};
  const aus: Record<string, string[]> = {};
  for (const [k, v] of Object.entries(w)) if (Array.isArray(v)) aus[k] = v.filter((x): x is string => typeof x === "string");
  return aus;
}

function zuletztLesen(): Record<string, string> {
  const w = jsonLesen(ZULETZT);
  if (!w || typeof w !== "object" || Array.isArray(w)) return {};
  return Object.fromEntries(Object.entries(w).filter((e): e is [string, string] => typeof e[1] === "string"));
}

function fensterParameter(): { fenster: boolean; konto: string | null } {
  const q = new URLSearchParams(window.location.search);
  const fenster = q.get("fenster") === "notizen";
  const k = q.get("konto");
  return { fenster, konto: fenster && k && k.trim() !== "" ? k.trim() : null };
}


export default function Notizen(p: { konto?: string | null }) {
  const rahmen = useRahmen();
  const [{ fenster, konto: fensterKonto }] = useState(fensterParameter);
  const neuLaden = fenster ? 0 : rahmen.neuLaden;
  const [konten, setKonten] = useState<KontoDto[]>([]);
  const [ueber, setUeber] = useState<{ id: string; marke: "ziel" | "davor" | "danach" } | null>(null);
  const [ordnerBreite, ordnerGriff] = useSpaltenbreite("korbel.notizenSpalte", 178, 150, 400);
  const [listenBreite, listenGriff] = useSpaltenbreite("korbel.notizenListe", 300, 262, 640);
  // A kept note the status panel asked to open: its mailbox is shown and the note comes into the editor.
  const [wunsch] = useState(() => gewuenschtNehmen("notiz"));
  const [gewaehltesKonto, setGewaehltesKonto] = useState<string | null>(wunsch?.konto ?? p.konto ?? fensterKonto);
  const [notizen, setNotizen] = useState<NotizDto[] | null>(null);
  const [ordner, setOrdner] = useState<SammelordnerDto[]>([]);
  const [ordnerJeKonto, setOrdnerJeKonto] = useState<Record<string, SammelordnerDto[]>>({});
  const [gewaehlt, setGewaehlt] = useState<string | null>(null);
  const [suche, setSuche] = useState<{ offen: boolean; text: string; bereich: "postfach" | "ordner" }>({ offen: false, text: "", bereich: "postfach" });
  const [ordnung, setOrdnung] = useState<Ordnung>(() => ordnungAus(speicherLesen(ORDNUNG)));
  const [offen, setOffen] = useState<Offen | null>(null);
  const [nurHier, setNurHier] = useState(false);
  const [speichert, setSpeichert] = useState(false);
  // The editor is on its way to another note: the one open is saved first and takes no more input meanwhile, which
  // would be dropped with it.
  const [wechselt, setWechselt] = useState(false);
  /** Saves the open note before the editor moves on; resolves whether it may. */
  const vorDemWechsel = async () => {
    setWechselt(true);
    try {
      const r = await speichern();
      if (r.geschrieben) setNachladen((x) => x + 1);
      return r.ok;
    } finally {
      setWechselt(false);
    }
  };
  const [editorFehler, setEditorFehler] = useState<string | null>(null);
  const [gespeichertUm, setGespeichertUm] = useState<number | null>(null);
  const [meldung, setMeldung] = useState<string | null>(null);
  const [loeschFrage, setLoeschFrage] = useState<NotizDto | null>(null);
  const [favoriten, setFavoriten] = useState(() => kartenLesen(FAVORITEN));
  const [reihe, setReihe] = useState(() => kartenLesen(REIHE));
  const [zu, setZu] = useState<string[]>(() => {
    const w = jsonLesen(ZU);
    return Array.isArray(w) ? w.filter((x): x is string => typeof x === "string") : [];
  });
  const [neuerOrdner, setNeuerOrdner] = useState<{ konto: string; text: string } | null>(null);
  const [menue, setMenue] = useState<{ x: number; y: number; konto: string; ordner: SammelordnerDto | null } | null>(null);
  const [ordnungMenue, setOrdnungMenue] = useState<{ x: number; y: number; perTaste: boolean } | null>(null);
  const [ablageMenue, setAblageMenue] = useState<{ x: number; y: number; perTaste: boolean } | null>(null);
  const [ordnerFrage, setOrdnerFrage] = useState<SammelordnerDto | null>(null);
  const [nachladen, setNachladen] = useState(0);
  const [editorFassung, setEditorFassung] = useState(0);
  const [kopiert, setKopiert] = useState<boolean | null>(null);
  const [jetzt] = useState(Date.now());
  const koerper = useRef<HTMLDivElement>(null);
  const titelFeld = useRef<HTMLInputElement>(null);
  const offenRef = useRef<Offen | null>(null);
  offenRef.current = offen;
  const schlange = useRef(new Warteschlange());
  const lauf = useRef(0);
  const ersteLadung = useRef(true);
  const uhr = useRef<ReturnType<typeof setTimeout> | null>(null);

  const verbunden = konten.find((k) => k.verbunden);
  const speicherKonto = gewaehltesKonto ?? verbunden?.adresse ?? konten[0]?.adresse ?? "";
  const arbeitsKonto = konten.find((k) => k.adresse === (gewaehltesKonto ?? verbunden?.adresse));
  const m365 = arbeitsKonto?.protokoll === "graph";

  useEffect(() => {
    api.konten().then(setKonten, () => setKonten([]));
  }, [neuLaden]);

  useEffect(() => {
    for (const k of konten)
      api.notizordner({ konto: k.adresse }).then(
        (o) => setOrdnerJeKonto((alt) => ({ ...alt, [k.adresse]: o })),
        () => undefined,
      );
  }, [konten, neuLaden]);

  // The list: 180 ms after a change of the search text, at once otherwise.
  useEffect(() => {
    const l = ++lauf.current;
    const text = suche.text.trim();
    const warte = setTimeout(
      () => {
        api.notizen({ suche: text === "" ? null : text, konto: gewaehltesKonto }).then(
          (liste) => {
            if (l !== lauf.current) return;
            setNotizen(liste);
            setMeldung(null);
            if (ersteLadung.current) {
              ersteLadung.current = false;
              const zuletzt = zuletztLesen()[speicherKonto];
              const n = liste.find((x) => x.id === zuletzt);
              if (n && !offenRef.current) oeffnenOhneSpeichern(n);
            }
            api.notizordner({ konto: gewaehltesKonto }).then(
              (o) => l === lauf.current && setOrdner(o),
              () => undefined,
            );
          },
          (e) => {
            if (l !== lauf.current) return;
            setNotizen([]);
            setMeldung(`Die Notizen liessen sich nicht laden. ${fehlerText(e)}`);
          },
        );
      },
      text === "" ? 0 : 180,
    );
    return () => {
      clearTimeout(warte);
      lauf.current++;
    };
    // The last-opened note is looked up once; speicherKonto follows the accounts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [suche.text, nachladen, neuLaden, gewaehltesKonto]);

  // Fill the editor when another note is opened.
  useEffect(() => {
    const el = koerper.current;
    const n = offenRef.current;
    if (!el) return;
    el.innerHTML = !n ? "" : n.html !== "" ? htmlBereinigen(n.html) : textAlsHtml(n.text);
  }, [editorFassung]);

  /** The mailbox a note opened now belongs to: the chosen one, else the connected one. */
  const kontoFuerNotiz = () => gewaehltesKonto ?? verbunden?.adresse ?? null;

  const zuletztMerken = (id: string | null) => {
    const neu = zuletztLesen();
    if (id === null) delete neu[speicherKonto];
    else neu[speicherKonto] = id;
    speicherSchreiben(ZULETZT, JSON.stringify(neu));
  };

  function oeffnenOhneSpeichern(n: NotizDto) {
    setEditorFehler(null);
    setGespeichertUm(null);
    setOffen({ id: n.id, konto: kontoFuerNotiz(), titel: n.titel, text: n.text, html: n.html, schmutzig: false, erstelltMs: n.erstelltMs, geaendertMs: n.geaendertMs, fassung: 0, marke: neueMarke(), behalten: false });
    setEditorFassung((v) => v + 1);
    zuletztMerken(n.id);
  }

  const ablegen = useCallback(
    async (id: string, konto: string | null, ziel: string, stumm = false) => {
      const t = ziel.trim();
      const jetzigeZeile = (notizen ?? []).find((n) => n.id === id);
      if (jetzigeZeile && jetzigeZeile.ordner === t) return;
      if (!stumm) setMeldung(null);
      try {
        const neu = String(await api.notizAblegen({ id, ordner: t, konto }));
        setNotizen((l) => (l ?? []).map((n) => (n.id === id ? { ...n, id: neu, ordner: t } : n)));
        setOffen((o) => (o && o.id === id ? { ...o, id: neu } : o));
        if (offenRef.current?.id === id && neu !== id) zuletztMerken(neu);
        api.notizordner({ konto: gewaehltesKonto }).then(setOrdner, () => undefined);
      } catch (e) {
        if (!stumm) setMeldung(`Die Ablage liess sich nicht ändern. ${fehlerText(e)}`);
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [notizen, gewaehltesKonto],
  );

  /** Saves the open note when it is dirty; resolves whether the editor may move on, and whether anything was written. */
  const speichern = useCallback((): Promise<{ ok: boolean; geschrieben: boolean }> => {
    return schlange.current.anhaengen(async () => {
      const n = offenRef.current;
      if (!n || !n.schmutzig) return { ok: true, geschrieben: false };
      const titel = n.titel.trim();
      if (titel === "" && n.text.trim() === "") {
        if (n.id === null) {
          const fokus = document.activeElement;
          const imText = !!fokus && (fokus.tagName === "INPUT" || fokus.tagName === "TEXTAREA" || (fokus as HTMLElement).isContentEditable);
          if (!imText) setOffen(null);
          // Emptied, it is no note any more: what the core kept of it must not come back.
          if (n.behalten) {
            await api.notizentwurfVerwerfen({ marke: n.marke, konto: n.konto }).catch(() => undefined);
            setOffen((o) => (o && o.marke === n.marke ? { ...o, behalten: false } : o));
          }
          return { ok: true, geschrieben: false };
        }
        setEditorFehler("Eine Notiz ohne Titel und ohne Text nimmt der Kern nicht an. Schreib etwas hinein — oder lösch sie in der Liste.");
        return { ok: false, geschrieben: false };
      }
      setSpeichert(true);
      setEditorFehler(null);
      const neu = n.id === null;
      try {
        const id = String(
          await api.notizMerken({ id: n.id, titel, text: n.text, html: n.html, konto: n.konto, nurLokal: neu && nurHier, marke: n.marke }),
        );
        const jetzt = Date.now();
        setOffen((o) => {
          if (!o) return o;
          if (o.fassung === n.fassung && o.id === n.id) return { ...o, id, schmutzig: false, behalten: false, erstelltMs: o.erstelltMs || jetzt, geaendertMs: jetzt };
          if (o.id === null && n.id === null) return { ...o, id, behalten: false, erstelltMs: o.erstelltMs || jetzt, geaendertMs: jetzt };
          return o;
        });
        if (offenRef.current) offenRef.current = { ...offenRef.current, id };
        setGespeichertUm(jetzt);
        if (neu) {
          const ord = gewaehlt ?? "";
          setNotizen((l) => [{ id, titel, text: n.text, html: n.html, erstelltMs: jetzt, geaendertMs: jetzt, ordner: ord, nurHier: nurLokal(id) }, ...(l ?? []).filter((x) => x.id !== id)]);
          zuletztMerken(id);
          if (gewaehlt) void ablegen(id, n.konto, gewaehlt, true);
        } else {
          setNotizen((l) => (l ?? []).map((x) => (x.id === id ? { ...x, titel, text: n.text, html: n.html, geaendertMs: jetzt } : x)));
        }
        return { ok: true, geschrieben: true };
      } catch (e) {
        setEditorFehler(nichtGespeichert(fehlerText(e)));
        // The core keeps the note under the token until a save gets through.
        setOffen((o) => (o && o.marke === n.marke ? { ...o, behalten: true, behaltenBei: n.fassung } : o));
        // Kept until the server answers, nothing typed is lost when the editor moves on to another note: the list
        // shows it as typed, so that opening it again goes on from there.
        if (await wartetAufServer(n.marke, n.konto)) {
          if (!neu) setNotizen((l) => (l ?? []).map((x) => (x.id === n.id ? { ...x, titel, text: n.text, html: n.html } : x)));
          return { ok: true, geschrieben: false };
        }
        return { ok: false, geschrieben: false };
      } finally {
        setSpeichert(false);
      }
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [nurHier, gewaehlt, ablegen]);

  // Autosave 800 ms after the last change; a dirty note is saved when the module closes.
  useEffect(() => {
    if (!offen?.schmutzig) return;
    uhr.current = setTimeout(() => void speichern(), 800);
    return () => {
      if (uhr.current) clearTimeout(uhr.current);
    };
  }, [offen, speichern]);
  const speichernRef = useRef(speichern);
  speichernRef.current = speichern;
  useEffect(() => {
    // Closing the window saves as leaving the module does; what the server does not take the core keeps.
    const weg = () => void speichernRef.current();
    window.addEventListener("pagehide", weg);
    return () => {
      window.removeEventListener("pagehide", weg);
      weg();
    };
  }, []);

  // A note the server did not take is tried again while it is shown: now and then, and after each synchronisation.
  // When the core has saved it by itself meanwhile and the editor still shows what it kept, that save was the one:
  // the editor takes it as saved instead of writing the same note again.
  const nochmalSpeichern = async () => {
    const n = offenRef.current;
    if (!n?.schmutzig || !n.behalten) return;
    if (n.fassung === n.behaltenBei && (await behaltenVon(n.marke, n.konto)) === null) {
      setOffen((o) => (o && o.marke === n.marke && o.fassung === n.fassung ? { ...o, schmutzig: false, behalten: false } : o));
      setEditorFehler(null);
      setNachladen((x) => x + 1);
      return;
    }
    void speichernRef.current();
  };
  const nochmalRef = useRef(nochmalSpeichern);
  nochmalRef.current = nochmalSpeichern;
  const nochmal = !!editorFehler && !!offen && offen.schmutzig && offen.behalten;
  useEffect(() => {
    if (!nochmal) return;
    const uhr = setInterval(() => void nochmalRef.current(), NOCHMAL_MS);
    return () => clearInterval(uhr);
  }, [nochmal]);
  const neuLadenGesehen = useRef(neuLaden);
  useEffect(() => {
    if (neuLadenGesehen.current === neuLaden) return;
    neuLadenGesehen.current = neuLaden;
    void nochmalRef.current();
  }, [neuLaden]);

  // What the core kept of notes the server did not take comes back into the editor with its message, also after a
  // restart; the last one written first (the others the core saves by itself once the server answers).
  const entwuerfeGeholt = useRef(false);
  useEffect(() => {
    if (entwuerfeGeholt.current || !isLive) return;
    entwuerfeGeholt.current = true;
    api.notizentwuerfe({ konto: gewaehltesKonto }).then(
      (liste) => {
        const e = liste.find((x) => x.marke === wunsch?.marke) ?? liste[0];
        if (!e || offenRef.current?.schmutzig) return;
        setEditorFehler(nichtGespeichert(e.fehler));
        setGespeichertUm(null);
        setOffen({
          id: e.id, konto: kontoFuerNotiz(), titel: e.titel, text: e.text, html: e.html, schmutzig: true, erstelltMs: 0,
          geaendertMs: e.geaendertMs, fassung: 0, marke: e.marke, behalten: true,
        });
        setEditorFassung((v) => v + 1);
        if (e.id === null) setNurHier(e.nurLokal);
      },
      () => undefined,
    );
    // Once per module instance, for the account it starts with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const bearbeiten = (teil: Partial<Offen>) => setOffen((o) => (o ? { ...o, ...teil, schmutzig: true, fassung: o.fassung + 1 } : o));
  const koerperGeaendert = () => {
    const el = koerper.current;
    if (el) bearbeiten({ text: el.innerText, html: el.innerHTML });
  };

  const waehlen = async (n: NotizDto) => {
    setLoeschFrage(null);
    if (offen && offen.id === n.id) return;
    if (!(await vorDemWechsel())) return;
    oeffnenOhneSpeichern(n);
  };

  const neueNotiz = async () => {
    if (!(await vorDemWechsel())) return;
    setEditorFehler(null);
    setOffen({ id: null, konto: kontoFuerNotiz(), titel: "", text: "", html: "", schmutzig: false, erstelltMs: 0, geaendertMs: 0, fassung: 0, marke: neueMarke(), behalten: false });
    setEditorFassung((v) => v + 1);
    setTimeout(() => titelFeld.current?.focus(), 0);
  };

  const loeschen = (n: NotizDto) => {
    setLoeschFrage(null);
    setMeldung(null);
    const konto = offen?.id === n.id ? offen.konto : gewaehltesKonto;
    if (offen?.id === n.id) {
      setOffen(null);
      offenRef.current = null;
      zuletztMerken(null);
      setEditorFehler(null);
      setEditorFassung((v) => v + 1);
    }
    void schlange.current
      .anhaengen(() => api.notizLoeschen({ id: n.id, konto }))
      .then(
        (a) => {
          setNotizen((l) => (l ?? []).filter((x) => x.id !== n.id));
          if (a.weg && a.hinweis) setMeldung(a.hinweis);
          if (!a.weg) setMeldung("Diese Notiz lag schon nicht mehr da.");
        },
        (e) => setMeldung(`Die Notiz liess sich nicht löschen. ${fehlerText(e)}`),
      );
  };

  const ordnerAnlegen = async (konto: string, text: string) => {
    setNeuerOrdner(null);
    const name = text.trim();
    if (name === "") return;
    setMeldung(null);
    try {
      const o = await api.notizordnerAnlegen({ name, konto });
      setOrdner((l) => [...l, o]);
      setOrdnerJeKonto((alt) => ({ ...alt, [konto]: [...(alt[konto] ?? []), o] }));
      setGewaehlt(o.id);
      if (offen?.id) void ablegen(offen.id, offen.konto, o.id);
    } catch (e) {
      setMeldung(`Der Ordner liess sich nicht anlegen. ${fehlerText(e)}`);
    }
  };

  const ordnerEntfernen = async (o: SammelordnerDto) => {
    setOrdnerFrage(null);
    setMeldung(null);
    try {
      await api.notizordnerEntfernen({ id: o.id, konto: o.konto || gewaehltesKonto });
      setOrdner((l) => l.filter((x) => x.id !== o.id));
      setOrdnerJeKonto((alt) => Object.fromEntries(Object.entries(alt).map(([k, l]) => [k, l.filter((x) => x.id !== o.id)])));
      if (gewaehlt === o.id) setGewaehlt(null);
    } catch (e) {
      setMeldung(`„${o.name}" liess sich nicht wegnehmen. ${fehlerText(e)}`);
    }
  };

  const favoritUmschalten = (id: string) => {
    const alt = favoriten[speicherKonto] ?? [];
    const neu = { ...favoriten, [speicherKonto]: alt.includes(id) ? alt.filter((x) => x !== id) : [...alt, id] };
    setFavoriten(neu);
    speicherSchreiben(FAVORITEN, JSON.stringify(neu));
  };

  const ordnerUmsortieren = (gezogenId: string, ziel: string, danach: boolean) => {
    const basis = ordnerReihe(ordnerJeKonto[speicherKonto] ?? ordner, reihe[speicherKonto] ?? []).map((o) => o.id);
    const ohne = umsortieren(basis, gezogenId, ziel, danach);
    const neu = { ...reihe, [speicherKonto]: ohne };
    setReihe(neu);
    speicherSchreiben(REIHE, JSON.stringify(neu));
    api.notizordnerRang({ kennungen: ohne, konto: gewaehltesKonto }).catch(() => undefined);
  };

  const koerperAnfangFokussieren = () => {
    const el = koerper.current;
    if (!el) return;
    el.focus();
    const r = document.createRange();
    r.setStart(el, 0);
    r.collapse(true);
    const s = window.getSelection();
    s?.removeAllRanges();
    s?.addRange(r);
  };

  /** The writing help's answer replaces the whole body as one undoable edit. */
  const textErsetzen = (text: string) => {
    const el = koerper.current;
    if (!el) return;
    el.focus();
    document.execCommand("selectAll");
    document.execCommand("insertText", false, text);
    koerperGeaendert();
  };

  const kopieren = async () => {
    if (!offen) return;
    const teile = [offen.titel.trim(), offen.text.trim()].filter((x) => x !== "");
    try {
      await navigator.clipboard.writeText(teile.join("\n\n"));
      setKopiert(true);
    } catch {
      setKopiert(false);
    }
    setTimeout(() => setKopiert(null), 1600);
  };

  const drucken = async () => {
    if (!offen) return;
    const ordnerName = ordner.find((o) => o.id === (notizen ?? []).find((n) => n.id === offen.id)?.ordner)?.name ?? null;
    try {
      await druckblattDrucken(druckDokument(offen, ordnerName));
    } catch (e) {
      setMeldung(fehlerText(e));
    }
  };

  const eigenesFenster = async () => {
    try {
      const k = gewaehltesKonto ? `&konto=${encodeURIComponent(gewaehltesKonto)}` : "";
      await api.fensterOeffnen({ pfad: `index.html?fenster=notizen${k}`, titel: "Notizen", art: "notizen" });
    } catch (e) {
      setMeldung(fehlerText(e));
    }
  };

  // What the list shows.
  const standard = ordner.find((o) => o.standard);
  const imOrdner = (n: NotizDto) => gewaehlt === null || n.ordner === gewaehlt || (n.ordner === "" && standard?.id === gewaehlt);
  const sucht = suche.text.trim() !== "";
  const gezeigt = useMemo(() => {
    const l = (notizen ?? []).filter((n) => n.id === offen?.id || gewaehlt === null || (sucht && suche.bereich === "postfach") || imOrdner(n));
    return sortieren(l, ordnung);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [notizen, gewaehlt, sucht, suche.bereich, ordnung, offen?.id, standard]);
  const offeneZeile = offen?.id ? (notizen ?? []).find((n) => n.id === offen.id) : undefined;
  const offenerOrdner = offeneZeile ? ordner.find((o) => o.id === offeneZeile.ordner || (offeneZeile.ordner === "" && o.standard)) : undefined;
  const offenLokal = nurLokal(offen?.id);
  const kontenSortiert = nachPostfachreihe(konten, (k) => k.adresse);
  const favs = favoriten[speicherKonto] ?? [];
  const eigeneOrdner = ordnerReihe(ordnerJeKonto[speicherKonto] ?? [], reihe[speicherKonto] ?? []);

  const ordnerZeile = (o: SammelordnerDto, konto: string, eigen: boolean) => (
    <div
      key={`${konto}-${o.id}`}
      className={`pim-zeile${gewaehlt === o.id && (gewaehltesKonto ?? verbunden?.adresse) === konto ? " gewaehlt" : ""}${eigen && ueber?.id === o.id ? ` ${ueber.marke}` : ""}`}
      draggable={eigen}
      onDragStart={(e) => {
        e.dataTransfer.setData("text/x-notizordner", o.id);
      }}
      onDragOver={(e) => {
        if (!eigen) return;
        e.preventDefault();
        // A note is taken in (dashed outline); a folder goes before or after by the pointer's half (line).
        const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
        const marke = e.dataTransfer.types.includes("text/x-notiz") ? "ziel" : e.clientY > box.top + box.height / 2 ? "danach" : "davor";
        if (ueber?.id !== o.id || ueber.marke !== marke) setUeber({ id: o.id, marke });
      }}
      onDragLeave={() => setUeber((u) => (u?.id === o.id ? null : u))}
      onDragEnd={() => setUeber(null)}
      onDrop={(e) => {
        e.preventDefault();
        setUeber(null);
        const ord = e.dataTransfer.getData("text/x-notizordner");
        const notiz = e.dataTransfer.getData("text/x-notiz");
        if (notiz) void ablegen(notiz, gewaehltesKonto, o.id);
        else if (ord && ord !== o.id) {
          const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
          ordnerUmsortieren(ord, o.id, e.clientY > box.top + box.height / 2);
        }
      }}
      onClick={() => {
        setGewaehltesKonto(konto === verbunden?.adresse && gewaehltesKonto === null ? null : konto);
        setGewaehlt(o.id);
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        setMenue({ x: e.clientX, y: e.clientY, konto, ordner: o });
      }}
    >
      <i aria-hidden className="ph ph-folder" />
      <span style={{ flex: 1 }}>{o.name}</span>
      <span className="pim-blass">{o.anzahl}</span>
      {eigen && (
        <button className="pim-icon" data-tip={favs.includes(o.id) ? "Nicht mehr oben anheften" : "Oben anheften"} aria-label={favs.includes(o.id) ? "Nicht mehr oben anheften" : "Oben anheften"}
          onClick={(e) => (e.stopPropagation(), favoritUmschalten(o.id))}>
          <i aria-hidden className={favs.includes(o.id) ? "ph-fill ph-star" : "ph ph-star"} />
        </button>
      )}
    </div>
  );

  return (
    <div className="pim" data-modul="notizen">
      <aside className="pim-seite" style={{ width: ordnerBreite, boxSizing: "border-box" }}>
        <button className="pim-knopf akzent" onClick={() => void neueNotiz()}>
          <i aria-hidden className="ph ph-plus" /> Neue Notiz
        </button>
        {favs.length > 0 && (
          <div>
            <div className="pim-gruppe">Favoriten</div>
            {eigeneOrdner.filter((o) => favs.includes(o.id)).map((o) => ordnerZeile(o, speicherKonto, true))}
          </div>
        )}
        {kontenSortiert.map((k) => {
          const eigen = k.adresse === speicherKonto;
          const liste = eigen ? eigeneOrdner.filter((o) => !favs.includes(o.id)) : (ordnerJeKonto[k.adresse] ?? []);
          const zugeklappt = zu.includes(k.adresse);
          const aktiv = (gewaehltesKonto ?? verbunden?.adresse) === k.adresse;
          const summe = (ordnerJeKonto[k.adresse] ?? []).reduce((s, o) => s + o.anzahl, 0);
          return (
            <div
              key={k.adresse}
              {...postfachZiehen(k.adresse, () => kontenSortiert.map((x) => x.adresse), () => setKonten((alt) => [...alt]))}
            >
              <button
                className="pim-gruppe"
                style={{ background: "none", border: "none", width: "100%", padding: 0 }}
                data-tip={zugeklappt ? "Aufklappen — Rechtsklick legt einen Ordner an" : "Zuklappen — Rechtsklick legt einen Ordner an"}
                onClick={() => {
                  const neu = zugeklappt ? zu.filter((x) => x !== k.adresse) : [...zu, k.adresse];
                  setZu(neu);
                  speicherSchreiben(ZU, JSON.stringify(neu));
                }}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setMenue({ x: e.clientX, y: e.clientY, konto: k.adresse, ordner: null });
                }}
              >
                <i aria-hidden className={`ph ph-caret-${zugeklappt ? "right" : "down"}`} /> {k.name || k.adresse}
                {zugeklappt && <span className="pim-blass">{(ordnerJeKonto[k.adresse] ?? []).length}</span>}
              </button>
              {!zugeklappt && (
                <>
                  <div
                    className={`pim-zeile${aktiv && gewaehlt === null ? " gewaehlt" : ""}`}
                    onClick={() => {
                      setGewaehltesKonto(k.adresse === verbunden?.adresse && gewaehltesKonto === null ? null : k.adresse);
                      setGewaehlt(null);
                    }}
                  >
                    <i aria-hidden className="ph ph-notepad" />
                    <span style={{ flex: 1 }}>Alle Notizen</span>
                    <span className="pim-blass">{aktiv ? (notizen ?? []).length : summe}</span>
                  </div>
                  {liste.map((o) => ordnerZeile(o, k.adresse, eigen))}
                  {neuerOrdner?.konto === k.adresse && (
                    <input
                      type="text"
                      autoFocus
                      placeholder="Name des Ordners"
                      value={neuerOrdner.text}
                      onChange={(e) => setNeuerOrdner({ konto: k.adresse, text: e.target.value })}
                      onKeyDown={(e) => {
                        if (e.key === "Enter") void ordnerAnlegen(k.adresse, neuerOrdner.text);
                        if (e.key === "Escape") setNeuerOrdner(null);
                      }}
                      onBlur={() => neuerOrdner && void ordnerAnlegen(k.adresse, neuerOrdner.text)}
                    />
                  )}
                </>
              )}
            </div>
          );
        })}
        <p className="pim-blass" style={{ marginTop: "auto", fontSize: 11.5 }}>
          {m365 ? "Microsoft 365 speichert Notizen im Standardordner" : "Dieselben Ordner wie in Outlook"}
        </p>
      </aside>
      {ordnerGriff}
      <section style={{ width: listenBreite, boxSizing: "border-box", flex: "none", borderRight: "1px solid var(--bd)", display: "flex", flexDirection: "column", minHeight: 0 }}>
        <div className="pim-leiste">
          <h2>Notizen</h2>
          <span className="zahl">{sucht ? `${gezeigt.length} Treffer` : gezeigt.length}</span>
          <div className="pim-rechts">
            {!fenster && (
              <button className="pim-icon" data-tip="Notizen in einem eigenen Fenster öffnen — für den zweiten Bildschirm" aria-label="Notizen in einem eigenen Fenster öffnen" onClick={() => void eigenesFenster()}>
                <i aria-hidden className="ph ph-arrow-square-out" />
              </button>
            )}
            <button
              className="pim-icon"
              data-tip={suche.offen ? "Suche schliessen" : "In Titel und Text suchen"}
              aria-label={suche.offen ? "Suche schliessen" : "In Titel und Text suchen"}
              onClick={() => setSuche((s) => (s.offen ? { ...s, offen: false, text: "" } : { ...s, offen: true }))}
            >
              <i aria-hidden className="ph ph-magnifying-glass" />
            </button>
            <button className="pim-icon" data-tip={`Sortierung: ${ORDNUNGEN.find(([o]) => o === ordnung)![1]}`} aria-label="Sortierung" onClick={(e) => setOrdnungMenue(menueOrt(e))}>
              <i aria-hidden className="ph ph-sort-ascending" />
            </button>
          </div>
        </div>
        {suche.offen && (
          <div className="pim-leiste">
            <input type="search" autoFocus style={{ flex: 1 }} placeholder="In Titel und Text suchen" value={suche.text}
              onChange={(e) => setSuche({ ...suche, text: e.target.value })} />
            {suche.text !== "" && (
              <button className="pim-icon" data-tip="Suche zurücknehmen" aria-label="Suche zurücknehmen" onClick={() => setSuche({ ...suche, text: "" })}>
                <i aria-hidden className="ph ph-x" />
              </button>
            )}
            {sucht && gewaehlt !== null && (
              <div className="pim-feld-reihe">
                <button className={`pim-knopf${suche.bereich === "ordner" ? " an" : ""}`} onClick={() => setSuche({ ...suche, bereich: "ordner" })}>
                  Dieser Ordner
                </button>
                <button className={`pim-knopf${suche.bereich === "postfach" ? " an" : ""}`} onClick={() => setSuche({ ...suche, bereich: "postfach" })}>
                  Dieses Postfach
                </button>
              </div>
            )}
          </div>
        )}
        {!isLive && <div className="pim-hinweis pim-blass">Ohne die Vexo Pavon-Hülle gibt es keinen Kern. Hier lässt sich nichts speichern.</div>}
        {meldung && (
          <div className="pim-hinweis schlecht" role="alert">
            {meldung}
          </div>
        )}
        <div style={{ overflow: "auto", flex: 1 }}>
          {notizen === null ? (
            <p className="pim-leer">Notizen werden geladen …</p>
          ) : (
            <>
              <div className="pim-gruppe" style={{ padding: "0 10px" }}>
                {sucht ? "Treffer" : "Zuletzt bearbeitet"}
              </div>
              {offen && offen.id === null && (
                <div className="not-zeile gewaehlt">
                  <strong>{offen.titel.trim() || "Neue Notiz"}</strong>
                  <small className="pim-blass">noch nicht gespeichert</small>
                  <span className="not-vorschau">{offen.text.trim() || "—"}</span>
                </div>
              )}
              {gezeigt.length === 0 && !(offen && offen.id === null) && (
                <p className="pim-leer">
                  {sucht
                    ? `Keine Notiz enthält „${suche.text.trim()}“ — weder im Titel noch im Text.`
                    : "Noch keine Notiz. Es gibt kein Protokoll für Notizen: Sie liegen nur auf diesem Rechner, und kein Abgleich bringt welche mit."}
                </p>
              )}
              {gezeigt.map((n) => (
                <div
                  key={n.id}
                  className={`not-zeile${offen?.id === n.id ? " gewaehlt" : ""}`}
                  draggable
                  onDragStart={(e) => e.dataTransfer.setData("text/x-notiz", n.id)}
                  onClick={() => void waehlen(n)}
                  data-notiz={n.id}
                >
                  <div className="pim-feld-reihe">
                    <strong style={{ flex: 1 }}>{n.titel.trim() || "Ohne Titel"}</strong>
                    {nurLokal(n.id) && (
                      <span className="not-abzeichen" data-tip="Liegt nur auf diesem Rechner — in keinem Postfach">
                        nur hier
                      </span>
                    )}
                    <button className="pim-icon" data-tip="Löschen" aria-label="Löschen" onClick={(e) => (e.stopPropagation(), setLoeschFrage(n))}>
                      <i aria-hidden className="ph ph-trash" />
                    </button>
                  </div>
                  <small className="pim-blass">
                    {gewaehlt === null && ordner.find((o) => o.id === n.ordner)?.name ? `${ordner.find((o) => o.id === n.ordner)!.name} · ` : ""}
                    <span data-tip={`Zuletzt geändert: ${langLabel(n.geaendertMs)}`}>{kurzLabel(n.geaendertMs, jetzt)}</span>
                  </small>
                  <span className="not-vorschau">{n.text.replace(/\s+/g, " ").trim() || "—"}</span>
                </div>
              ))}
            </>
          )}
        </div>
      </section>
      {listenGriff}
      <section
        className="not-editor"
        onKeyDown={(e) => {
          if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "s") {
            e.preventDefault();
            void speichern();
          }
        }}
      >
        {!offen ? (
          <p className="pim-leer">Keine Notiz gewählt. Links eine anklicken — oder oben eine neue anlegen.</p>
        ) : (
          <>
            <div className="pim-leiste">
              {offen.id === null ? (
                <label className="pim-feld-reihe" data-tip="Diese Notiz bleibt auf diesem Rechner und geht in kein Postfach">
                  <input type="checkbox" checked={nurHier} onChange={(e) => setNurHier(e.target.checked)} /> Nur auf diesem Rechner
                </label>
              ) : (
                <>
                  <button className="pim-icon" data-tip={offenerOrdner ? `Verschieben — liegt in „${offenerOrdner.name}"` : "Verschieben"} aria-label="Verschieben"
                    onClick={(e) => setAblageMenue(menueOrt(e))}>
                    <i aria-hidden className="ph ph-folder-simple-dashed" />
                  </button>
                  <button className="pim-icon" aria-label="Kopieren"
                    data-tip={kopiert === false ? "Die Zwischenablage hat abgelehnt — das Fenster muss dafür im Vordergrund sein" : "Titel und Text in die Zwischenablage"}
                    onClick={() => void kopieren()}>
                    <i aria-hidden className={kopiert ? "ph ph-check" : "ph ph-copy"} />
                  </button>
                  <button className="pim-icon" data-tip="Drucken" aria-label="Drucken" onClick={() => void drucken()}>
                    <i aria-hidden className="ph ph-printer" />
                  </button>
                  <button className="pim-icon" data-tip="Löschen" aria-label="Notiz löschen" onClick={() => setLoeschFrage(offeneZeile ?? ({ id: offen.id, titel: offen.titel } as NotizDto))}>
                    <i aria-hidden className="ph ph-trash" />
                  </button>
                  {offenLokal && (
                    <span className="not-abzeichen" data-tip="Diese Notiz liegt nur auf diesem Rechner und ist in Outlook nicht zu finden">
                      nur hier
                    </span>
                  )}
                </>
              )}
              <div className="pim-rechts">
                <NotizHilfe text={offen.text} titel={offen.titel} konto={offen.konto} ersetzen={textErsetzen} />
              </div>
            </div>
            <input ref={titelFeld} type="text" className="not-titel" placeholder="Titel" aria-label="Titel" value={offen.titel} readOnly={wechselt}
              onChange={(e) => bearbeiten({ titel: e.target.value })} onBlur={() => void speichern()}
              onKeyDown={(e) => {
                // As in any editor: Enter and Tab end the title and go on in the text, at its start.
                const weiter = (e.key === "Enter" || (e.key === "Tab" && !e.shiftKey)) && !e.nativeEvent.isComposing;
                if (!weiter || e.ctrlKey || e.metaKey || e.altKey) return;
                e.preventDefault();
                koerperAnfangFokussieren();
              }} />
            <small className="pim-blass" style={{ padding: "0 16px" }}>
              {offen.id ? `geändert ${kurzLabel(offen.geaendertMs, Date.now())}` : "noch nicht gespeichert"}
              {offen.erstelltMs > 0 && ` · angelegt ${kurzLabel(offen.erstelltMs, Date.now())}`}
              {offenerOrdner && (
                <>
                  {" · "}
                  <i aria-hidden className="ph ph-folder" /> {offenerOrdner.name}
                </>
              )}
            </small>
            <Formatleiste geaendert={koerperGeaendert}>
              <span className="not-diktat">
                <DiktatKnopf ziel={koerper} klein />
              </span>
            </Formatleiste>
            <div
              ref={koerper}
              className="not-koerper"
              contentEditable={!wechselt}
              suppressContentEditableWarning
              role="textbox"
              aria-label="Text"
              aria-multiline
              data-platzhalter="Text"
              onInput={koerperGeaendert}
              onBlur={() => void speichern()}
            />
            <div className="not-fuss">
              {editorFehler ? (
                <>
                  <span className="pim-fehler" role="alert">
                    {editorFehler}
                  </span>
                  <button className="pim-knopf" onClick={() => void speichern()}>
                    Nochmal versuchen
                  </button>
                </>
              ) : speichert ? (
                "wird gespeichert …"
              ) : offen.schmutzig ? (
                "nicht gespeichert — wird gleich geschrieben"
              ) : gespeichertUm ? (
                `gespeichert ${kurzLabel(gespeichertUm, Date.now())}`
              ) : (
                "Änderungen werden von selbst gespeichert."
              )}
            </div>
          </>
        )}
      </section>
      {ordnungMenue && (
        <SortierMenue x={ordnungMenue.x} y={ordnungMenue.y} perTaste={ordnungMenue.perTaste} ordnungen={ORDNUNGEN} ordnung={ordnung} schliessen={() => setOrdnungMenue(null)}
          waehlen={(o) => (setOrdnung(o), speicherSchreiben(ORDNUNG, o))} />
      )}
      {ablageMenue && offen?.id && (
        <Kontextmenue x={ablageMenue.x} y={ablageMenue.y} perTaste={ablageMenue.perTaste} schliessen={() => setAblageMenue(null)}>
          <h4>Ablegen in</h4>
          {ordner.length === 0 && <small>{m365 ? "Microsoft 365 bietet nur den Standardordner für Notizen." : "Noch keine Ordner geholt — ein Abgleich bringt sie."}</small>}
          {ordner.map((o) => (
            <button key={o.id} onClick={() => (setAblageMenue(null), void ablegen(offen.id!, offen.konto, o.id))}>
              <i aria-hidden className="ph ph-folder" /> {o.name}
            </button>
          ))}
          <small>Verschoben wird im Postfach — Outlook zeigt es genauso.</small>
        </Kontextmenue>
      )}
      {menue && (
        <Kontextmenue x={menue.x} y={menue.y} schliessen={() => setMenue(null)}>
          {!m365 && (
            <button
              onClick={() => {
                setMenue(null);
                setGewaehltesKonto(menue.konto);
                setZu((z) => z.filter((x) => x !== menue.konto));
                setNeuerOrdner({ konto: menue.konto, text: "" });
              }}
            >
              Neuer Ordner
            </button>
          )}
          {menue.ordner && menue.konto === speicherKonto && (
            <button onClick={() => (setMenue(null), favoritUmschalten(menue.ordner!.id))}>{favs.includes(menue.ordner.id) ? "Nicht mehr oben anheften" : "Oben anheften"}</button>
          )}
          {menue.ordner && menue.konto === speicherKonto && menue.ordner.anzahl === 0 && !menue.ordner.standard && (
            <button style={{ color: "var(--bad)" }} onClick={() => (setMenue(null), setOrdnerFrage(menue.ordner))}>
              Leeren Ordner wegnehmen
            </button>
          )}
          <small>
            {m365
              ? "Microsoft 365 speichert Notizen im Postfach; zusätzliche Notizordner sind über Graph nicht verfügbar."
              : "Die Ordner liegen im Postfach — angelegt, umbenannt oder gelöscht sind sie auch in Outlook."}
          </small>
        </Kontextmenue>
      )}
      {loeschFrage && (
        <Bestaetigungsdialog
          titel={loeschFrage.titel.trim() ? `„${loeschFrage.titel.trim()}“ löschen?` : "Notiz löschen?"}
          text="Die Notiz wird endgültig gelöscht."
          hinweis={nurLokal(loeschFrage.id) ? "Notizen liegen nur auf diesem Rechner. Kein Abgleich holt sie zurück." : undefined}
          onBestaetigen={() => loeschen(loeschFrage)}
          onAbbruch={() => setLoeschFrage(null)}
        />
      )}
      {ordnerFrage && (
        <Bestaetigungsdialog
          titel={`Ordner „${ordnerFrage.name}" wegnehmen?`}
          text="Der Ordner wird im Postfach gelöscht — er verschwindet damit auch aus Outlook."
          hinweis="Er ist leer; was darin läge, würde Vexo Pavon gar nicht erst löschen."
          bestaetigen="Wegnehmen"
          onBestaetigen={() => void ordnerEntfernen(ordnerFrage)}
          onAbbruch={() => setOrdnerFrage(null)}
        />
      )}
    </div>
  );
}
