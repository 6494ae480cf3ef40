// The mail module: folder rail, message list and reading pane side by side (or the outbox view),
// with list search, selection, keyboard, context menu, optimistic actions and undo.
import { Fragment, memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent as RMouseEvent, type ReactNode } from "react";
import { flushSync } from "react-dom";
import {
  api, type FolderDto, type KategorieDto, type MessageDetailDto, type SuchergebnisDto, type SuchtrefferDto,
} from "../api";
import { useRahmen } from "../rahmen/dienste";
import { fensterOeffnen, fensterPfade } from "../rahmen/fenster";
import { ausschnittTeile } from "../api";
import { Ausstehend, KategorieWahl, Lesebereich, OrdnerWahl, RegelWahl, type ZeilenAktionen } from "./Lesebereich";
import {
  POSTAUSGANG_WAHL, SORTIER_HINWEIS, archivEintrag, bereich, datum, einmalig, filtern, gruppenSchluessel, gruppenBis, gruppieren, istListenTaste, istStandardSortierung, kuerzel, tastenZiel,
  schluessel, sortierLabel, sortieren, sortierungAus, uhrzeit, undoName, zahl, zeileAus, zeilenBehalten, zeitText, zerlegen,
  type Feld, type Filter, type Sortierung, type UndoLabel, type Zeile,
} from "./liste";
import { Ordnerleiste } from "./Ordnerleiste";
import { Postausgang } from "./Postausgang";
import { listeHolen } from "./listeHolen";
import { AssistentPanel, assistentAn, kiBreite } from "../assistent/Panel";
import { mailAuswahlMelden } from "../assistent/chat/auswahl";
import { cache, fehlerText, LS, mailStand, mailZug, ordnerVon, undo, useMailStand } from "./stand";
import { kopfTitel } from "../rahmen/kopftitel";
import { VerfassenDialog, Vorschau } from "./nachgeladen";
import { spamFrageStellen } from "./SpamFrage";
import type { Modus } from "./verfassen-logik";
import { Nachzieher, zugZuruecknehmen } from "./zurueck";
import { spaltenBreiten } from "./spalten";
import { useImFenster } from "../rahmen/imFenster";
import { menueFokussieren, menueTaste } from "./menueTasten";
import "./mail.css";
import type { Quelle } from "../dateien/ansicht";
import { beitragOeffnen, useBeitraege } from "../plugins/liste";

interface VerfassenAuftrag {
  modus: Modus;
  mailId: string | null;
  konto: string | null;
  an?: string;
  antworttext?: string;
}

interface Suche {
  an: boolean;
  text: string;
  bereich: "alles" | "postfach";
  laeuft: boolean;
  ergebnis: SuchergebnisDto | null;
  fehler: string | null;
}
const SUCHE_AUS: Suche = { an: false, text: "", bereich: "alles", laeuft: false, ergebnis: null, fehler: null };

const breite = (k: string, std: number, min: number, max: number) => {
  const n = Number(LS.lesen(k));
  return Number.isFinite(n) && n > 0 ? Math.min(max, Math.max(min, n)) : std;
};

function istEingabe(el: EventTarget | null): boolean {
  const e = el as HTMLElement | null;
  if (!e || !e.tagName) return false;
  return /^(INPUT|TEXTAREA|SELECT)$/.test(e.tagName) || e.isContentEditable;
}

/** A search hit as a list row; hits of the main account get the plain id as key. */
function trefferZeile(t: SuchtrefferDto): Zeile {
  const konto = t.konto && t.konto !== cache.adresse ? t.konto : null;
  return {
    key: schluessel(konto, t.id),
    konto,
    id: t.id,
    kuerzel: kuerzel(t.fromLabel),
    von: t.fromLabel,
    vonAdresse: "",
    an: "",
    betreff: t.subject,
    vorschau: ausschnittTeile(t.ausschnitt).map((x) => x.text).join(""),
    zeit: t.receivedAt,
    ungelesen: !t.gelesen,
    markiert: false,
    ordner: t.ordner,
    anhang: t.hatAnhang,
    antwort: "",
    anlass: t.anlass,
    kategorien: [],
    ausstehend: t.ausstehend === true,
  };
}

const SCHUB = 150;

/**
 * Settles after the next frame was drawn, at the latest after `hoechstens` ms (a hidden page draws no frames), at
 * once where the page draws none at all.
 */
function gezeichnet(hoechstens = 100): Promise<void> {
  if (typeof requestAnimationFrame === "undefined" || typeof MessageChannel === "undefined") return Promise.resolve();
  return new Promise((fertig) => {
    const uhr = setTimeout(fertig, hoechstens);
    requestAnimationFrame(() => {
      // A message posted in the frame's callback is taken after the frame's own work.
      const k = new MessageChannel();
      k.port1.onmessage = () => {
        k.port1.close();
        clearTimeout(uhr);
        fertig();
      };
      k.port2.postMessage(null);
    });
  });
}

/** Asks for the next batch of rows when it scrolls into view. */
function Nachschub({ mehr }: { mehr: () => void }) {
  const ref = useRef<HTMLParagraphElement>(null);
  const mehrRef = useRef(mehr);
  mehrRef.current = mehr;
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const b = new IntersectionObserver((e) => e.some((x) => x.isIntersecting) && mehrRef.current(), { rootMargin: "400px" });
    b.observe(el);
    return () => b.disconnect();
  }, []);
  return (
    <p ref={ref} className="liste-ende">
      Nachrichten werden geladen …
    </p>
  );
}

/** What decides a click on a row: the modifier keys (a key press on a focused row counts as a click). */
type Tasten = Pick<RMouseEvent, "ctrlKey" | "metaKey" | "shiftKey">;

interface ZeilenHandeln {
  klicken: (z: Zeile, e: Tasten) => void;
  ziehen: (z: Zeile, e: DragEvent) => void;
  fenster: (z: Zeile) => void;
  kontext: (z: Zeile, e: RMouseEvent) => void;
  /** The context menu asked for by the keyboard (Shift+F10 or the menu key) on the focused row `el`. */
  kontextTaste: (z: Zeile, el: HTMLElement) => void;
  lesen: (z: Zeile) => void;
  markieren: (z: Zeile) => void;
  antwort: (z: Zeile, e: RMouseEvent) => void;
}

/** The nearest element before or after `el` among its siblings that matches `wahl`. */
function nachbar(el: Element, richtung: "vor" | "zurueck", wahl: string): HTMLElement | null {
  for (let x = richtung === "vor" ? el.nextElementSibling : el.previousElementSibling; x; x = richtung === "vor" ? x.nextElementSibling : x.previousElementSibling) {
    if (x instanceof HTMLElement && x.matches(wahl)) return x;
  }
  return null;
}

/** One row of the list; drawn again only when its row, its state or its marks change. */
const ListenZeile = memo(function ListenZeile({
  z, gewaehlt, offen, tabStopp, empfaenger, assist, entwurf, kategorien, handeln,
}: {
  z: Zeile;
  gewaehlt: boolean;
  offen: boolean;
  /** The list's one stop for the Tab key (the open row, else the first); the arrow keys move on from it. */
  tabStopp: boolean;
  empfaenger: boolean;
  assist: boolean;
  entwurf: boolean;
  kategorien: KategorieDto[];
  handeln: ZeilenHandeln;
  /** Today's date: a row's time is written differently from the next day on, so a new day draws it again. */
  heute: string;
}) {
  const farbe = (name: string) => kategorien.find((k) => k.name === name)?.farbe || "#9aa3ad";
  return (
    <div
      data-zeile={z.key}
      className={`zeile${z.ungelesen ? " ungelesen" : ""}${gewaehlt ? " gewaehlt" : ""}${offen ? " offen" : ""}`}
      role="option"
      aria-selected={gewaehlt}
      tabIndex={tabStopp ? 0 : -1}
      draggable
      onDragStart={(e) => handeln.ziehen(z, e)}
      onDragEnd={() => (mailZug.aktuell = null)}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || e.altKey || e.ctrlKey || e.metaKey) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          handeln.klicken(z, e);
        } else if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
          e.preventDefault();
          handeln.kontextTaste(z, e.currentTarget);
        } else if (e.key === "ArrowLeft" && !e.shiftKey) {
          // Up to the row's date group, whose keys fold it.
          const kopf = nachbar(e.currentTarget, "zurueck", ".gruppe");
          if (!kopf) return;
          e.preventDefault();
          kopf.focus();
        }
      }}
      onClick={(e) => handeln.klicken(z, e)}
      onDoubleClick={() => handeln.fenster(z)}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        // The menu key's own event after the key itself opened the menu.
        if (e.button !== 2 && document.querySelector(".kontextmenue.per-taste")) return;
        handeln.kontext(z, e);
      }}
    >
      <button
        className="lese-punkt"
        tabIndex={-1}
        aria-label={z.ungelesen ? "Als gelesen markieren" : "Als ungelesen markieren"}
        onClick={(e) => {
          e.stopPropagation();
          handeln.lesen(z);
        }}
      />
      <span className="kuerzel">{z.kuerzel}</span>
      <div className="zeile-inhalt">
        <div className="zeile-oben">
          {z.antwort && (
            <button className="antwort-marke" tabIndex={-1} title="Die Antwort darauf" aria-label="Die Antwort darauf" onClick={(e) => handeln.antwort(z, e)}>
              <i className={`ph ${z.antwort === "weitergeleitet" ? "ph-arrow-bend-up-right" : z.antwort === "allen" ? "ph-arrow-bend-double-up-left" : "ph-arrow-bend-up-left"}`} />
            </button>
          )}
          {assist && <i className="ph ph-sparkle marke" title="Eine Einschätzung liegt schon vor — sie kostet nichts mehr" />}
          {entwurf && <i className="ph ph-note-pencil marke" title="Daraus hast du einen Entwurf gemacht" />}
          <span className="zeile-von">{empfaenger ? `An: ${z.an}` : z.von}</span>
          {/* A stand-in of which only the id is known has no time, not the first of January 1970. */}
          <time>{z.zeit > 0 ? zeitText(z.zeit) : ""}</time>
        </div>
        <div className="zeile-mitte">
          <span className="zeile-betreff">{z.betreff}</span>
          {z.anhang && <i className="ph ph-paperclip" aria-label="Anhang" />}
          <button
            className={`stern${z.markiert ? " an" : ""}`}
            tabIndex={-1}
            aria-label={z.markiert ? "Markierung lösen" : "Markieren"}
            onClick={(e) => {
              e.stopPropagation();
              handeln.markieren(z);
            }}
          >
            <i className={`ph${z.markiert ? "-fill" : ""} ph-star`} />
          </button>
        </div>
        <div className="zeile-vorschau">{z.vorschau}</div>
        {z.ausstehend && <Ausstehend />}
        {z.anlass && (
          <div className="zeile-anlass">
            <i className={`ph ${z.anlass.art === "termin" ? "ph-calendar-blank" : "ph-check-square"}`} /> {z.anlass.art === "termin" ? "Termin" : "Aufgabe"}
            {z.anlass.start ? ` · ${zeitText(z.anlass.start)}` : ""}
            {z.anlass.ort ? ` · ${z.anlass.ort}` : ""}
          </div>
        )}
        {z.kategorien.length > 0 && (
          <div className="chips">
            {z.kategorien.map((k) => (
              <span key={k} className="chip" style={{ borderColor: farbe(k), color: farbe(k) }}>
                {k}
              </span>
            ))}
          </div>
        )}
      </div>
    </div>
  );
});

export function Mail() {
  const rahmen = useRahmen();
  const { ordner: ordnerKey, nachricht: gewuenscht, runde } = useMailStand();
  const [zeilen, setZeilenRoh] = useState<Zeile[] | null>(null);
  const zeilenRef = useRef<Zeile[] | null>(null);
  const [ladeFehler, setLadeFehler] = useState<string | null>(null);
  // Only the newest rows of the folder are in so far: the whole list is on its way.
  const [vorab, setVorab] = useState(false);
  // Long lists are drawn in batches as the user scrolls (or moves with the keys) towards their end.
  const [grenze, setGrenze] = useState(SCHUB);
  const [offen, setOffen] = useState<string | null>(null);
  const [details, setDetails] = useState<{ key: string; m: MessageDetailDto | null; fehler?: string } | null>(null);
  const [fokusWunsch, setFokusWunsch] = useState<string | null>(null);
  const [auswahl, setAuswahl] = useState<string[]>([]);
  const anker = useRef<string | null>(null);
  const [filter, setFilter] = useState<Filter>("alle");
  const [sortierung, setSortierung] = useState<Sortierung>(() => sortierungAus(LS.lesen("zarn.sortierung")));
  const sortierungRef = useRef(sortierung);
  sortierungRef.current = sortierung;
  const [sortMenue, setSortMenue] = useState(false);
  const [gruppenZu, setGruppenZu] = useState<string[]>(() => LS.liste("zarn.gruppenZu"));
  const [suche, setSuche] = useState<Suche>(SUCHE_AUS);
  const [kategorien, setKategorien] = useState<KategorieDto[]>([]);
  const [eigen, setEigen] = useState("");
  const klickLiest = useRef(true);
  const [markierte, setMarkierte] = useState<{ assist: Set<string>; entwurf: Set<string> }>({ assist: new Set(), entwurf: new Set() });
  const [meldung, setMeldung] = useState<string | null>(null);
  // `zeile`: the row the menu belongs to, which the focus returns to; `perTaste`: opened from the keyboard.
  const [kontext, setKontext] = useState<{
    x: number;
    y: number;
    keys: string[];
    unter: "verschieben" | "kategorien" | "regel" | null;
    zeile: string;
    perTaste: boolean;
  } | null>(null);
  const mailBeitraege = useBeitraege().filter((b) => b.ort === "mail-kontext");
  const [antwortPanel, setAntwortPanel] = useState<{ key: string; x: number; y: number; inhalt: ReactNode } | null>(null);
  const [verfassen, setVerfassen] = useState<VerfassenAuftrag | null>(null);
  const [vorschau, setVorschau] = useState<Quelle | null>(null);
  const [sideW, setSideW] = useState(() => breite("korbel.sideW", 246, 170, 520));
  const [listW, setListW] = useState(() => breite("korbel.listW", 378, 260, 760));
  const [ladeRunde, setLadeRunde] = useState(0);
  const sucheFeld = useRef<HTMLInputElement>(null);
  // The view's own width, so that the columns can give way in a narrow window.
  const ansichtRef = useRef<HTMLDivElement>(null);
  const [verfuegbar, setVerfuegbar] = useState(0);
  const [kiW, setKiW] = useState(kiBreite);
  const kontextRef = useImFenster<HTMLDivElement>();
  const antwortRef = useImFenster<HTMLDivElement>();
  useEffect(() => {
    const el = ansichtRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const b = new ResizeObserver(() => setVerfuegbar(el.clientWidth));
    b.observe(el);
    setVerfuegbar(el.clientWidth);
    return () => b.disconnect();
  }, []);

  const setZeilen = useCallback((z: Zeile[] | null) => {
    zeilenRef.current = z;
    setZeilenRoh(z);
  }, []);

  const ordnerOeffnen = useCallback((key: string) => {
    // Choosing a folder, the open one too, leaves a search in the list: the list shows that folder again.
    setSuche((s) => (s.an ? { ...SUCHE_AUS, bereich: s.bereich } : s));
    setSucheTreffer(null);
    if (key !== mailStand.lesen().ordner) {
      setAuswahl([]);
      setOffen(null);
      setDetails(null);
    }
    mailStand.setzen({ ordner: key });
  }, []);

  const istAusgang = ordnerKey === POSTAUSGANG_WAHL;
  const { konto: ordnerKonto, id: ordnerId } = ordnerKey && !istAusgang ? zerlegen(ordnerKey) : { konto: null, id: "" };
  const ordnerListe = ordnerVon(ordnerKonto);
  const offenerOrdner = ordnerListe?.find((o) => o.id === ordnerId) ?? null;
  const empfaengerOrdner = offenerOrdner?.role === "sent" || offenerOrdner?.role === "drafts";
  // The top bar names the open folder, not the module.
  const kopf = istAusgang ? "Postausgang" : (offenerOrdner?.name ?? null);
  useEffect(() => kopfTitel.setzen(kopf), [kopf]);
  useEffect(() => () => kopfTitel.setzen(null), []);

  // ---- Loading ----

  const listeLaden = useCallback(async () => {
    const key = mailStand.lesen().ordner;
    if (!key || key === POSTAUSGANG_WAHL) {
      setZeilen(cache.geholt ? [] : null);
      return;
    }
    const { konto, id } = zerlegen(key);
    // Nothing of the folder shown yet: its newest rows first, when they are also the first rows of the list as
    // sorted.
    const ersteZeigen = zeilenRef.current === null && istStandardSortierung(sortierungRef.current);
    try {
      const roh = await listeHolen(
        (bereich) => api.messages({ folder: id, konto, ...bereich }),
        ersteZeigen
          ? {
              aktuell: () => mailStand.lesen().ordner === key && zeilenRef.current === null,
              zeigen: (erste) => {
                flushSync(() => {
                  setVorab(true);
                  // The whole list then draws no more rows than these until the user scrolls on.
                  if (erste.length > 0) setGrenze(Math.min(SCHUB, erste.length));
                  setZeilen(erste.map((m) => zeileAus(m, konto)));
                });
                // The rest is asked for once these rows are drawn: its answers, unpacked and read as they come,
                // would otherwise hold up the frame of the first rows.
                return gezeichnet();
              },
            }
          : null,
        ordnerVon(konto)?.find((o) => o.id === id)?.total,
      );
      if (mailStand.lesen().ordner !== key) return;
      const liste = zeilenBehalten(zeilenRef.current, roh.map((m) => zeileAus(m, konto)));
      cache.listen.set(key, liste);
      setVorab(false);
      setZeilen(liste);
      setLadeFehler(null);
    } catch (e) {
      if (mailStand.lesen().ordner !== key) return;
      setVorab(false);
      setZeilen([]);
      setLadeFehler(`Die Nachrichten liessen sich nicht laden. ${fehlerText(e)}`);
    }
  }, [setZeilen]);

  // The list marks: messages with an assessment and messages a draft was made from.
  const markenLaden = useCallback(() => {
    if (!ordnerKey || istAusgang) return;
    const { konto, id } = zerlegen(ordnerKey);
    Promise.all([
      api.assistVorhanden({ folder: id, konto }).catch(() => []),
      api.entwuerfeVorhanden({ folder: id, konto }).catch(() => []),
    ]).then(([a, e]) =>
      setMarkierte({ assist: new Set(Array.isArray(a) ? a.map(String) : []), entwurf: new Set(Array.isArray(e) ? e.map(String) : []) }),
    );
  }, [ordnerKey, istAusgang]);

  useEffect(() => {
    if (!ordnerKey || istAusgang) return;
    setZeilen(cache.listen.get(ordnerKey) ?? null);
    setVorab(false);
    setLadeFehler(null);
    setFilter("alle");
    markenLaden();
  }, [ordnerKey, istAusgang, setZeilen, markenLaden]);

  useEffect(() => {
    void listeLaden();
  }, [listeLaden, ordnerKey, rahmen.neuLaden, runde, ladeRunde]);

  useEffect(() => {
    api.kategorieFarben().then(setKategorien, () => undefined);
    api.kontoAktuell().then((k) => setEigen(k ?? ""), () => undefined);
    api.klickLiest().then((k) => (klickLiest.current = k), () => (klickLiest.current = true));
  }, [rahmen.neuLaden]);

  // A message asked for from elsewhere (search overlay, another screen).
  useEffect(() => {
    if (gewuenscht) {
      setOffen(gewuenscht);
      setAuswahl([gewuenscht]);
      anker.current = gewuenscht;
      setFokusWunsch(gewuenscht);
      mailStand.setzen({ nachricht: null });
    }
  }, [gewuenscht]);
  useEffect(() => {
    if (rahmen.nachricht) {
      setOffen(rahmen.nachricht);
      rahmen.nachrichtWaehlen(null);
    }
  }, [rahmen]);

  const zeileAendern = useCallback(
    (key: string, teil: Partial<Zeile>) => {
      const z = zeilenRef.current;
      const neu = z ? z.map((x) => (x.key === key ? { ...x, ...teil } : x)) : z;
      if (neu) setZeilen(neu);
      const k = mailStand.lesen().ordner;
      if (neu && k && cache.listen.has(k)) cache.listen.set(k, neu);
      setSucheTreffer((t) => t?.map((x) => (x.key === key ? { ...x, ...teil } : x)) ?? t);
    },
    [setZeilen],
  );

  const zeilenEntfernen = useCallback(
    (keys: string[]) => {
      const z = zeilenRef.current;
      const neu = z ? z.filter((x) => !keys.includes(x.key)) : z;
      const k = mailStand.lesen().ordner;
      if (neu) {
        setZeilen(neu);
        if (k) cache.listen.set(k, neu);
      }
      setSucheTreffer((t) => t?.filter((x) => !keys.includes(x.key)) ?? t);
      setAuswahl((a) => a.filter((x) => !keys.includes(x)));
    },
    [setZeilen],
  );

  // The open message is the chat's mail to refer to.
  const gezeigt = details?.m && details.key === offen ? details : null;
  useEffect(() => {
    if (!gezeigt?.m) return mailAuswahlMelden(null);
    const k = zerlegen(gezeigt.key);
    mailAuswahlMelden({ kennung: k.id, konto: k.konto ?? ordnerKonto, titel: gezeigt.m.subject });
  }, [gezeigt, ordnerKonto]);
  useEffect(() => () => mailAuswahlMelden(null), []);

  // Opening a message. It is marked read once per opening, by the first answer: the reloads while it stays open
  // leave alone what the user marked since ("Als ungelesen markieren" stays until the message is opened again).
  const zuLesen = useRef<string | null>(null);
  const zuletztOffen = useRef<string | null>(null);
  const [oeffnung, setOeffnung] = useState(0);
  useEffect(() => {
    if (zuletztOffen.current !== offen) zuLesen.current = offen;
    zuletztOffen.current = offen;
    if (!offen) return;
    let aktiv = true;
    const vorhanden = cache.details.holen(offen);
    if (vorhanden) setDetails({ key: offen, m: vorhanden });
    else setDetails((d) => (d?.key === offen ? d : null));
    const { konto, id } = zerlegen(offen);
    api.message({ id, konto }).then(
      (m) => {
        if (!aktiv) return;
        if (!m) {
          setDetails({ key: offen, m: null, fehler: "Diese Nachricht gibt es nicht mehr." });
          return;
        }
        cache.details.setzen(offen, m);
        setDetails({ key: offen, m });
        if (zuLesen.current !== offen) return;
        zuLesen.current = null;
        if (!m.isRead && klickLiest.current) {
          api.gelesen({ id, konto, gelesen: true }).catch(() => undefined);
          zeileAendern(offen, { ungelesen: false });
        }
      },
      (e) => aktiv && setDetails({ key: offen, m: null, fehler: `Die Nachricht liess sich nicht öffnen. ${fehlerText(e)}` }),
    );
    return () => {
      aktiv = false;
    };
  }, [offen, oeffnung, rahmen.neuLaden, zeileAendern]);

  // ---- Search in the list ----

  const [sucheTreffer, setSucheTreffer] = useState<Zeile[] | null>(null);
  const sucheNr = useRef(0);
  const suchen = useCallback(
    async (text: string, bereichWahl: Suche["bereich"], nachDatum: boolean) => {
      const q = text.trim();
      const nr = ++sucheNr.current;
      if (q === "") {
        setSuche((s) => ({ ...s, ergebnis: null, fehler: null, laeuft: false }));
        setSucheTreffer(null);
        return;
      }
      setSuche((s) => ({ ...s, laeuft: true, fehler: null }));
      const konto = ordnerKey && !istAusgang ? zerlegen(ordnerKey).konto : null;
      try {
        const e = await api.suche({ query: q, bereich: bereichWahl, konto, nachDatum });
        if (nr !== sucheNr.current) return;
        setSuche((s) => ({ ...s, laeuft: false, ergebnis: e }));
        setSucheTreffer(einmalig(e.treffer.map(trefferZeile)));
      } catch (x) {
        if (nr !== sucheNr.current) return;
        setSuche((s) => ({ ...s, laeuft: false, fehler: fehlerText(x), ergebnis: null }));
        setSucheTreffer([]);
      }
    },
    [ordnerKey, istAusgang],
  );
  const sucheUmschalten = () => {
    setOffen(null);
    setDetails(null);
    setAuswahl([]);
    setSucheTreffer(null);
    setSuche((s) => (s.an ? SUCHE_AUS : { ...SUCHE_AUS, an: true, bereich: s.bereich }));
    setTimeout(() => sucheFeld.current?.focus(), 0);
  };

  // ---- Rows as shown ----

  const imSuchergebnis = suche.an && sucheTreffer !== null;
  const basis = imSuchergebnis ? sucheTreffer : (zeilen ?? []);
  const sortiert = useMemo(
    () => sortieren(filtern(basis, filter), sortierung, empfaengerOrdner, !imSuchergebnis),
    [basis, filter, sortierung, empfaengerOrdner, imSuchergebnis],
  );
  const gruppen = useMemo(
    () => (istStandardSortierung(sortierung) ? gruppieren(sortiert) : [{ name: "", zeilen: sortiert }]),
    [sortiert, sortierung],
  );
  const sichtbar = useMemo(
    () => gruppen.filter((g) => g.name === "" || !gruppenZu.includes(g.name)).flatMap((g) => g.zeilen),
    [gruppen, gruppenZu],
  );
  useEffect(() => setGrenze(SCHUB), [ordnerKey, filter, sortierung, suche.an]);
  const gezeigteGruppen = useMemo(() => gruppenBis(gruppen, gruppenZu, grenze), [gruppen, gruppenZu, grenze]);
  const sichtbarRef = useRef(sichtbar);
  sichtbarRef.current = sichtbar;
  // The rows by key, worked out when first asked for after the rows changed (a selection of every row looks up each).
  const nachSchluessel = useRef<{ von: readonly Zeile[]; karte: Map<string, Zeile> } | null>(null);
  const zeileVon = (key: string) => {
    if (nachSchluessel.current?.von !== basis) {
      const karte = new Map<string, Zeile>();
      for (const z of basis) if (!karte.has(z.key)) karte.set(z.key, z);
      nachSchluessel.current = { von: basis, karte };
    }
    return nachSchluessel.current.karte.get(key) ?? zeilenRef.current?.find((z) => z.key === key);
  };
  const gewaehlteMenge = useMemo(() => new Set(auswahl), [auswahl]);

  // ---- Actions ----

  const nachzieher = useRef(
    new Nachzieher((ordner, konto) => {
      api.ordnerNachziehen({ ordner, konto }).catch(() => undefined).finally(() => setLadeRunde((n) => n + 1));
    }),
  );

  const aktion = {
    lesen(zs: Zeile[], gelesen: boolean) {
      setMeldung(null);
      undo.runde(() => {
        for (const z of zs) {
          const alt = !z.ungelesen;
          zeileAendern(z.key, { ungelesen: !gelesen });
          api.gelesen({ id: z.id, konto: z.konto, gelesen }).catch((e) => {
            zeileAendern(z.key, { ungelesen: !alt });
            setMeldung(`${gelesen ? "Als gelesen" : "Als ungelesen"} markieren ging nicht. ${fehlerText(e)}`);
          });
          undo.erfassen(gelesen ? "Als gelesen markieren" : "Als ungelesen markieren", async () => {
            zeileAendern(z.key, { ungelesen: !alt });
            await api.gelesen({ id: z.id, konto: z.konto, gelesen: alt });
          });
        }
      });
    },
    markieren(zs: Zeile[], markiert: boolean) {
      setMeldung(null);
      undo.runde(() => {
        for (const z of zs) {
          const alt = z.markiert;
          zeileAendern(z.key, { markiert });
          api.markiert({ id: z.id, konto: z.konto, markiert }).catch((e) => {
            zeileAendern(z.key, { markiert: alt });
            setMeldung(`Das Markieren ging nicht. ${fehlerText(e)}`);
          });
          undo.erfassen(markiert ? "Markieren" : "Markierung lösen", async () => {
            zeileAendern(z.key, { markiert: alt });
            await api.markiert({ id: z.id, konto: z.konto, markiert: alt });
          });
        }
      });
    },
    kategorie(zs: Zeile[], name: string) {
      setMeldung(null);
      const dazu = !zs[0]?.kategorien.includes(name);
      undo.runde(() => {
        for (const z of zs) {
          const alt = z.kategorien;
          const neu = dazu ? (alt.includes(name) ? alt : [...alt, name]) : alt.filter((k) => k !== name);
          zeileAendern(z.key, { kategorien: neu });
          api.kategorienSetzen({ id: z.id, konto: z.konto, kategorien: neu }).catch((e) => {
            zeileAendern(z.key, { kategorien: alt });
            setMeldung(`Die Kategorien liessen sich nicht setzen. ${fehlerText(e)}`);
          });
          undo.erfassen("Kategorien setzen", async () => {
            zeileAendern(z.key, { kategorien: alt });
            await api.kategorienSetzen({ id: z.id, konto: z.konto, kategorien: alt });
          });
        }
      });
    },
    /**
     * Moves or deletes `zs`. Started from the keyboard (`perTaste`) on the row `bezug` (the open one for Delete, the
     * menu's row for its entries), the row after it (else the one before) is opened once it is gone, and takes the
     * focus where the keys had it, so that the next key acts on the row the user sees.
     */
    wegbewegen(zs: Zeile[], art: "verschieben" | "loeschen", ziel: FolderDto | null, perTaste: boolean, bezug: string | null = offen) {
      setMeldung(null);
      const label: UndoLabel = art === "loeschen" ? "Löschen" : "Verschieben";
      const offenVorher = offen;
      const liste = sichtbarRef.current;
      const folgt = perTaste && bezug !== null && zs.some((z) => z.key === bezug);
      let danach: string | null = null;
      if (folgt) {
        const weg = new Set(zs.map((z) => z.key));
        const i = liste.findIndex((z) => z.key === bezug);
        danach = liste.slice(i + 1).find((z) => !weg.has(z.key))?.key ?? liste.slice(0, i).reverse().find((z) => !weg.has(z.key))?.key ?? null;
      }
      const ursprungOrdner = ordnerKey && !istAusgang ? zerlegen(ordnerKey).id : "";
      undo.runde(() => {
        for (const z of zs) {
          const marke = (art === "loeschen" ? api.loeschen({ id: z.id, konto: z.konto }) : api.verschieben({ id: z.id, konto: z.konto, ziel: ziel!.id })).then(
            (m) => {
              zeilenEntfernen([z.key]);
              if (folgt && z.key === bezug) {
                setDetails(null);
                setOffen(danach);
                if (danach) {
                  setAuswahl([danach]);
                  setFokusWunsch(danach);
                }
              } else if (z.key === offenVorher) {
                // Nothing is open afterwards, unless the keys opened another meanwhile.
                setDetails((d) => (d?.key === z.key ? null : d));
                setOffen((o) => (o === z.key ? null : o));
              }
              mailStand.geaendert();
              listeFokussieren(danach ?? undefined);
              return typeof m === "string" ? m : "";
            },
            (e) => {
              setMeldung(`${art === "loeschen" ? "Löschen" : "Verschieben"} ging nicht. ${fehlerText(e)}`);
              throw e;
            },
          );
          marke.catch(() => undefined);
          undo.erfassen(label, async () => {
            const mk = await marke;
            await zugZuruecknehmen(
              api,
              { marke: mk, id: z.id, konto: z.konto, ursprung: z.ordner || ursprungOrdner },
              { neuLaden: () => setLadeRunde((n) => n + 1), nachziehen: (o, k) => nachzieher.current.anfordern(o, k) },
            );
          });
        }
      });
    },
    regel(z: Zeile, ziel: FolderDto) {
      setMeldung(null);
      const name = `Von ${z.vonAdresse} nach ${ziel.name}`;
      api.regelAnlegen({ konto: z.konto, name, von: z.vonAdresse, ziel: ziel.id }).then(
        () => setMeldung(`Regel angelegt: „${name}“ — sie greift ab jetzt für neue Post, auch in Outlook sichtbar.`),
        (e) => setMeldung(`Die Regel liess sich nicht anlegen. ${fehlerText(e)}`),
      );
    },
    fenster(z: Zeile) {
      fensterOeffnen(fensterPfade.mail(z.id, z.konto), z.betreff || "(ohne Betreff)", "mail").catch((e) => setMeldung(fehlerText(e)));
      zeileAendern(z.key, { ungelesen: false });
    },
  };

  const zuruecknehmen = useCallback(async () => {
    const e = undo.nehmen();
    if (!e) return;
    const name = undoName(e);
    setMeldung(`${name} wird zurückgenommen …`);
    try {
      for (const z of e.zurueck) await z();
      setMeldung(`Zurückgenommen: ${name}.`);
    } catch (x) {
      setMeldung(`${name} liess sich nicht zurücknehmen. ${fehlerText(x)}`);
    }
    listeFokussieren();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // ---- Selection and keyboard ----

  const klicken = (z: Zeile, e: Tasten) => {
    if (e.ctrlKey || e.metaKey) {
      setAuswahl((a) => (a.includes(z.key) ? a.filter((k) => k !== z.key) : [...a, z.key]));
      anker.current = z.key;
      return;
    }
    if (e.shiftKey) {
      const dazu = bereich(sichtbar.map((x) => x.key), anker.current, z.key);
      setAuswahl((a) => [...new Set([...a, ...dazu])]);
      return;
    }
    setAuswahl([z.key]);
    anker.current = z.key;
    setOffen(z.key);
    // A click on the open message opens it again.
    if (z.key === offen) {
      zuLesen.current = z.key;
      setOeffnung((n) => n + 1);
    }
  };

  const aufZeile = () => document.activeElement instanceof HTMLElement && document.activeElement.matches("[data-zeile]");
  const tastenRef = useRef<(e: KeyboardEvent) => void>(() => undefined);
  tastenRef.current = (e: KeyboardEvent) => {
    if (e.key === "Escape" && kontext) {
      // A menu opened with the mouse closes with Escape too (one opened from the keyboard handles its own keys).
      setKontext(null);
      return;
    }
    if (istEingabe(e.target)) return;
    const strg = e.ctrlKey || e.metaKey;
    if (strg && !e.shiftKey && e.key.toLowerCase() === "z") {
      e.preventDefault();
      void zuruecknehmen();
      return;
    }
    if (strg && e.key.toLowerCase() === "a") {
      e.preventDefault();
      setAuswahl(sichtbar.map((z) => z.key));
      return;
    }
    if (verfassen) return;
    if (e.key === "Delete") {
      if (istAusgang) {
        setMeldung("In dieser Ansicht lässt sich nichts löschen.");
        return;
      }
      const zs = auswahl.length > 0 ? auswahl.map(zeileVon).filter((z): z is Zeile => !!z) : offen ? [zeileVon(offen)].filter((z): z is Zeile => !!z) : [];
      if (zs.length > 0) {
        fokusFolgt.current = aufZeile();
        aktion.wegbewegen(zs, "loeschen", null, true);
      }
      return;
    }
    if (!istListenTaste(e.key) || strg || e.shiftKey || e.altKey) return;
    // The arrows work wherever the focus is outside a field; the page keys, Pos1 and Ende only in the list, so that
    // they still scroll the reading pane and the rest of the page.
    const inListe = document.activeElement instanceof HTMLElement && !!document.activeElement.closest(".liste-rollbar");
    if (!e.key.startsWith("Arrow") && !inListe) return;
    const i = offen ? sichtbar.findIndex((z) => z.key === offen) : -1;
    const j = tastenZiel(e.key, i, sichtbar.length, zeilenJeSeite());
    if (j === null) return;
    e.preventDefault();
    const z = sichtbar[j]!;
    if (j >= grenze) setGrenze(j + SCHUB);
    setAuswahl([]);
    anker.current = z.key;
    fokusFolgt.current = inListe;
    zeigen.current = true;
    setOffen(z.key);
    // Already open (the first row and Pos1): the focus still comes back to it.
    if (z.key === offen) zeileErreichen(z.key);
  };
  /** How many rows of the open one's height the list shows at once: one page of the page keys. */
  const zeilenJeSeite = () => {
    const rollbar = document.querySelector<HTMLElement>(".liste .liste-rollbar");
    const zeile = (offen && document.querySelector<HTMLElement>(`[data-zeile="${CSS.escape(offen)}"]`)) || document.querySelector<HTMLElement>("[data-zeile]");
    if (!rollbar || !zeile || zeile.offsetHeight === 0) return 1;
    return Math.floor(rollbar.clientHeight / zeile.offsetHeight) - 1;
  };
  // A row that has the focus hands it on to the row the keys open next (after a move, or after its own deletion);
  // a row the keys reached is scrolled into view once it is drawn.
  const fokusFolgt = useRef(false);
  const zeigen = useRef(false);
  const zeileErreichen = (key: string) => {
    const el = document.querySelector<HTMLElement>(`[data-zeile="${CSS.escape(key)}"]`);
    if (zeigen.current) el?.scrollIntoView({ block: "nearest" });
    if (fokusFolgt.current) el?.focus({ preventScroll: true });
    zeigen.current = false;
    fokusFolgt.current = false;
  };
  useEffect(() => {
    if (offen) zeileErreichen(offen);
  }, [offen]);
  // A row that is to take the focus once it is drawn (a message opened from the search card, the row after one moved
  // by key): it takes it when the focus was left nowhere, as the control the user worked went away.
  useEffect(() => {
    if (!fokusWunsch) return;
    const j = sichtbar.findIndex((z) => z.key === fokusWunsch);
    if (j >= grenze) setGrenze(j + SCHUB);
    const el = document.querySelector<HTMLElement>(`.liste [data-zeile="${CSS.escape(fokusWunsch)}"]`);
    if (!el) return;
    setFokusWunsch(null);
    const jetzt = document.activeElement;
    if (jetzt && jetzt !== document.body && jetzt.isConnected) return;
    el.scrollIntoView({ block: "nearest" });
    el.focus({ preventScroll: true });
  }, [fokusWunsch, sichtbar, grenze, gezeigteGruppen]);
  /**
   * After an action whose control went away (a menu, a moved row, the search field), the focus goes where the user
   * goes on: the row `key` when it is still there, else the list's own stop (the open row, else the first). Only
   * when the focus was left nowhere; once drawn.
   */
  const listeFokussieren = (key?: string) =>
    requestAnimationFrame(() => {
      const jetzt = document.activeElement;
      if (jetzt && jetzt !== document.body && jetzt.isConnected) return;
      const rollbar = document.querySelector<HTMLElement>(".liste .liste-rollbar");
      const ziel =
        (key && rollbar?.querySelector<HTMLElement>(`[data-zeile="${CSS.escape(key)}"]`)) ||
        rollbar?.querySelector<HTMLElement>('[data-zeile][tabindex="0"]') ||
        rollbar?.querySelector<HTMLElement>("[data-zeile]");
      ziel?.focus({ preventScroll: true });
    });
  // A menu opened from the keyboard takes the focus on its first entry.
  useLayoutEffect(() => {
    if (kontext?.perTaste) menueFokussieren(kontextRef.current);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [kontext?.perTaste, kontext?.zeile, kontext?.x, kontext?.y]);
  useEffect(() => {
    const t = (e: KeyboardEvent) => tastenRef.current(e);
    window.addEventListener("keydown", t);
    return () => window.removeEventListener("keydown", t);
  }, []);
  useEffect(() => {
    const zu = () => {
      setKontext(null);
      setSortMenue(false);
    };
    window.addEventListener("click", zu);
    return () => window.removeEventListener("click", zu);
  }, []);

  // ---- Pieces ----

  const zeilenAktionen = (z: Zeile): ZeilenAktionen => {
    const ordner = ordnerVon(z.konto);
    return {
      zeile: z,
      lesen: (g) => aktion.lesen([z], g),
      markieren: (m) => aktion.markieren([z], m),
      kategorie: (n) => aktion.kategorie([z], n),
      verschieben: (o) => aktion.wegbewegen([z], "verschieben", o, false),
      archiv: archivEintrag(ordner, suche.an ? z.ordner : ordnerId),
      loeschen: () => aktion.wegbewegen([z], "loeschen", null, false),
      regel: (o) => aktion.regel(z, o),
      fenster: () => aktion.fenster(z),
      ordner,
      kategorien,
    };
  };

  const antwortSuchen = async (z: Zeile, e: RMouseEvent) => {
    e.stopPropagation();
    const x = e.clientX;
    const y = e.clientY;
    setAntwortPanel({ key: z.key, x, y, inhalt: <p className="menue-text">Wird im lokalen Bestand gesucht …</p> });
    try {
      const r = await api.antwortSuchen({ id: z.id, konto: z.konto });
      if (r.treffer.length === 1 && !r.hinweis) {
        setAntwortPanel(null);
        const t = r.treffer[0]!;
        ordnerOeffnen(schluessel(z.konto, t.folder));
        mailStand.setzen({ nachricht: schluessel(z.konto, t.id) });
        return;
      }
      setAntwortPanel({
        key: z.key,
        x,
        y,
        inhalt: (
          <>
            {r.treffer.map((t) => (
              <button
                key={t.id}
                role="menuitem"
                onClick={() => {
                  setAntwortPanel(null);
                  ordnerOeffnen(schluessel(z.konto, t.folder));
                  mailStand.setzen({ nachricht: schluessel(z.konto, t.id) });
                }}
              >
                <b>{t.subject || "(ohne Betreff)"}</b>
                <small>
                  {datum(new Date(t.receivedAt))}, {uhrzeit(new Date(t.receivedAt))} · {t.folderName}
                  {t.woher === "eigen" ? " · von dir" : ""}
                  {t.an ? ` · an ${t.an}` : ""}
                </small>
              </button>
            ))}
            {(r.hinweis || r.treffer.length === 0) && <p className="menue-text">{r.hinweis || "Im lokalen Bestand steht dazu keine Antwort."}</p>}
          </>
        ),
      });
    } catch (x2) {
      setAntwortPanel({ key: z.key, x, y, inhalt: <p className="menue-text fehler">Die Antwort liess sich nicht suchen. {fehlerText(x2)}</p> });
    }
  };

  // With the assistant switched off the list shows none of its marks.
  const kiAn = assistentAn();
  // The rows' handlers through one object that stays the same across renders, so that a drawn row whose data and
  // state did not change is not drawn again (when the whole list replaces the first rows, say).
  const zeilenHandelnRef = useRef<ZeilenHandeln>(null!);
  zeilenHandelnRef.current = {
    klicken,
    fenster: (z) => aktion.fenster(z),
    kontext: (z, e) => {
      const keys = auswahl.length > 1 && auswahl.includes(z.key) ? auswahl : [z.key];
      setKontext({ x: e.clientX, y: e.clientY, keys, unter: null, zeile: z.key, perTaste: false });
    },
    kontextTaste: (z, el) => {
      const keys = auswahl.length > 1 && auswahl.includes(z.key) ? auswahl : [z.key];
      const r = el.getBoundingClientRect();
      setKontext({ x: r.left + 24, y: r.top + Math.min(r.height, 28), keys, unter: null, zeile: z.key, perTaste: true });
    },
    lesen: (z) => aktion.lesen([z], z.ungelesen),
    markieren: (z) => aktion.markieren([z], !z.markiert),
    antwort: (z, e) => void antwortSuchen(z, e),
    ziehen: (z, e) => {
      // The rows a drag carries: the selection it starts in, else the row alone; onto a folder of their own account.
      const zs = (auswahl.length > 1 && auswahl.includes(z.key) ? auswahl : [z.key]).map(zeileVon).filter((x): x is Zeile => !!x);
      const herkunft = (x: Zeile) => x.ordner || ordnerId;
      e.dataTransfer.effectAllowed = "move";
      e.dataTransfer.setData("text/plain", z.betreff);
      mailZug.aktuell =
        zs.length > 0 && zs.every((x) => x.konto === z.konto)
          ? {
              konto: z.konto,
              herkunft: zs.map(herkunft),
              verschieben: (ziel) =>
                aktion.wegbewegen(
                  zs.filter((x) => herkunft(x) !== ziel.id),
                  "verschieben",
                  ziel,
                  false,
                ),
              ablehnen: setMeldung,
            }
          : null;
    },
  };
  const zeilenHandeln = useMemo<ZeilenHandeln>(
    () => ({
      klicken: (z, e) => zeilenHandelnRef.current.klicken(z, e),
      fenster: (z) => zeilenHandelnRef.current.fenster(z),
      kontext: (z, e) => zeilenHandelnRef.current.kontext(z, e),
      kontextTaste: (z, el) => zeilenHandelnRef.current.kontextTaste(z, el),
      lesen: (z) => zeilenHandelnRef.current.lesen(z),
      markieren: (z) => zeilenHandelnRef.current.markieren(z),
      antwort: (z, e) => zeilenHandelnRef.current.antwort(z, e),
      ziehen: (z, e) => zeilenHandelnRef.current.ziehen(z, e),
    }),
    [],
  );
  const heute = new Date().toDateString();
  const tabStopp = offen && sichtbar.some((z) => z.key === offen) ? offen : (sichtbar[0]?.key ?? null);
  const zeileZeigen = (z: Zeile) => (
    <ListenZeile
      key={z.key}
      z={z}
      gewaehlt={gewaehlteMenge.has(z.key) || offen === z.key}
      offen={offen === z.key}
      tabStopp={tabStopp === z.key}
      empfaenger={empfaengerOrdner}
      assist={kiAn && markierte.assist.has(z.id)}
      entwurf={kiAn && markierte.entwurf.has(z.id)}
      kategorien={kategorien}
      handeln={zeilenHandeln}
      heute={heute}
    />
  );

  const kontextMenue = () => {
    if (!kontext) return null;
    const zs = kontext.keys.map(zeileVon).filter((z): z is Zeile => !!z);
    if (zs.length === 0) return null;
    const mehrere = zs.length > 1;
    const n = mehrere ? ` (${zs.length})` : "";
    const z = zs[0]!;
    const ordner = ordnerVon(z.konto);
    const archiv = archivEintrag(ordner, suche.an ? z.ordner : ordnerId);
    // Closing hands the focus, when it was in the menu, back to the row (or, once that is gone, the list).
    const zu = () => {
      const drin = !!kontextRef.current?.contains(document.activeElement);
      const zeile = kontext.zeile;
      setKontext(null);
      if (drin) listeFokussieren(zeile);
    };
    // From a menu opened by key, the focus goes on as after Delete: to the row after the menu's, which opens.
    const wegPerMenue = (zs2: Zeile[], art: "verschieben" | "loeschen", o: FolderDto | null) =>
      aktion.wegbewegen(zs2, art, o, kontext.perTaste, kontext.zeile);
    const unter = (u: "verschieben" | "kategorien" | "regel") => (e: RMouseEvent) => {
      e.stopPropagation();
      setKontext({ ...kontext, unter: kontext.unter === u ? null : u });
    };
    return (
      <div
        ref={kontextRef}
        className={`kontextmenue${kontext.perTaste ? " per-taste" : ""}`}
        style={{ left: kontext.x, top: kontext.y }}
        role="menu"
        aria-label="Aktionen"
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => menueTaste(e, zu)}
      >
        {!mehrere && (
          <>
            <button role="menuitem" onClick={() => (zu(), aktion.fenster(z))}>
              Im eigenen Fenster öffnen
            </button>
            <button role="menuitem" onClick={() => (zu(), setVerfassen({ modus: "antwort", mailId: z.id, konto: z.konto }))}>
              Antworten
            </button>
            <button role="menuitem" onClick={() => (zu(), setVerfassen({ modus: "allen", mailId: z.id, konto: z.konto }))}>
              Allen antworten
            </button>
            <button role="menuitem" onClick={() => (zu(), setVerfassen({ modus: "weiter", mailId: z.id, konto: z.konto }))}>
              Weiterleiten
            </button>
            <hr />
          </>
        )}
        {(mehrere || z.ungelesen) && (
          <button role="menuitem" onClick={() => (zu(), aktion.lesen(zs, true))}>
            Als gelesen markieren{n}
          </button>
        )}
        {(mehrere || !z.ungelesen) && (
          <button role="menuitem" onClick={() => (zu(), aktion.lesen(zs, false))}>
            Als ungelesen markieren{n}
          </button>
        )}
        <button role="menuitem" aria-expanded={kontext.unter === "verschieben"} onClick={unter("verschieben")}>
          Verschieben{n} <i className="ph ph-caret-right" />
        </button>
        {kontext.unter === "verschieben" && (
          <div className="untermenue">
            <OrdnerWahl ordner={ordner} ohne={suche.an ? null : ordnerId} waehlen={(o) => (zu(), wegPerMenue(zs, "verschieben", o))} />
          </div>
        )}
        <button role="menuitem" aria-expanded={kontext.unter === "kategorien"} onClick={unter("kategorien")}>
          Kategorien{n} <i className="ph ph-caret-right" />
        </button>
        {kontext.unter === "kategorien" && (
          <div className="untermenue">
            <KategorieWahl alle={kategorien} gesetzt={z.kategorien} umschalten={(k) => aktion.kategorie(zs, k)} />
          </div>
        )}
        {!mehrere && (
          <>
            <button role="menuitem" aria-expanded={kontext.unter === "regel"} onClick={unter("regel")}>
              Regeln <i className="ph ph-caret-right" />
            </button>
            {kontext.unter === "regel" && (
              <div className="untermenue">
                <RegelWahl adresse={z.vonAdresse} ordner={ordner} waehlen={(o) => (zu(), aktion.regel(z, o))} />
              </div>
            )}
          </>
        )}
        <button role="menuitem" disabled={!archiv.ziel} onClick={() => archiv.ziel && (zu(), wegPerMenue(zs, "verschieben", archiv.ziel))}>
          {archiv.text}
          {archiv.ziel ? n : ""}
        </button>
        <button role="menuitem" onClick={() => (zu(), wegPerMenue(zs, "loeschen", null))}>
          Löschen{n}
        </button>
        {!mehrere &&
          mailBeitraege.map((b) => (
            <button
              key={`${b.plugin}:${b.id}`}
              role="menuitem"
              className="plugin-eintrag"
              onClick={() => (zu(), beitragOeffnen(b, { id: z.id, konto: z.konto ?? "" }))}
            >
              <i className={`ph ph-${b.icon}`} aria-hidden="true" />
              <span>{b.titel}</span>
              <small>{b.pluginName}</small>
            </button>
          ))}
        {!mehrere && (
          <>
            <hr />
            {([
              ["Als Spam markieren", "report-spam"],
              ["Absender blockieren", "block-sender"],
            ] as const).map(([label, action]) => (
              <button
                key={action}
                role="menuitem"
                onClick={() => {
                  zu();
                  spamFrageStellen({
                    adresse: z.vonAdresse,
                    action,
                    ausfuehren: () => api.smtpMailFeedback({ id: z.id, action, konto: z.konto }),
                  });
                }}
              >
                {label}
              </button>
            ))}
          </>
        )}
      </div>
    );
  };

  const sortierMenue = (
    <div className="kontextmenue unter rechtsbuendig" role="menu" onClick={(e) => e.stopPropagation()}>
      <p className="menue-text">Sortieren nach</p>
      {(["datum", "absender", "betreff", "anhang"] as Feld[]).flatMap((feld) =>
        [true, false].map((ab) => {
          const s = { feld, ab };
          const an = sortierung.feld === feld && sortierung.ab === ab;
          return (
            <button
              key={`${feld}${ab}`}
              role="menuitemradio"
              aria-checked={an}
              onClick={() => {
                setSortierung(s);
                LS.schreiben("zarn.sortierung", JSON.stringify(s));
                setSortMenue(false);
                if (suche.an && suche.text.trim()) void suchen(suche.text, suche.bereich, istStandardSortierung(s));
              }}
            >
              {an ? <i className="ph ph-check" /> : <span className="platz" />} {sortierLabel(s, empfaengerOrdner)}
            </button>
          );
        }),
      )}
      <p className="menue-text klein">{SORTIER_HINWEIS}</p>
    </div>
  );

  const sucheZeile = () => {
    const e = suche.ergebnis;
    if (!e) return null;
    const teile: string[] = [];
    if (e.aufbauOffen > 0) teile.push(`${zahl(e.aufbauOffen)} Nachrichten stehen noch nicht im Volltext`);
    if (e.bedeutung === "beigetragen") teile.push("Bedeutungssuche hat beigetragen");
    if (e.bedeutung === "besetzt") teile.push("Bedeutungssuche übersprungen — der Kern gleicht gerade ab");
    if (e.bedeutung === "unverfuegbar") teile.push("Bedeutungssuche noch nicht bereit");
    if (e.klage) teile.push(e.klage);
    return teile.length > 0 ? <p className="suche-lage">{teile.join(" · ")}</p> : null;
  };

  const ziehenStart = (art: "side" | "list") => (e: RMouseEvent) => {
    e.preventDefault();
    const start = e.clientX;
    const w0 = art === "side" ? sideW : listW;
    const bewegen = (ev: MouseEvent) => {
      const w = art === "side" ? Math.min(520, Math.max(170, w0 + ev.clientX - start)) : Math.min(760, Math.max(260, w0 + ev.clientX - start));
      (art === "side" ? setSideW : setListW)(w);
      LS.schreiben(art === "side" ? "korbel.sideW" : "korbel.listW", String(w));
    };
    const los = () => {
      window.removeEventListener("mousemove", bewegen);
      window.removeEventListener("mouseup", los);
    };
    window.addEventListener("mousemove", bewegen);
    window.addEventListener("mouseup", los);
  };

  const titel = suche.an ? "Suche" : (offenerOrdner?.name ?? "");
  const zaehler = suche.an
    ? suche.ergebnis
      ? suche.ergebnis.gesamt > sortiert.length
        ? `${zahl(sortiert.length)} von ${zahl(suche.ergebnis.gesamt)} Treffern`
        : `${zahl(sortiert.length)} Treffer`
      : ""
    : vorab
      ? ""
      : `${zahl(sortiert.length)} von ${zahl(basis.length)}`;
  const auswahlZeilen = auswahl.map(zeileVon).filter((z): z is Zeile => !!z);
  const offeneZeile = offen ? zeileVon(offen) : undefined;

  const mitKi = !istAusgang && assistentAn();
  const spalten = spaltenBreiten(verfuegbar, { side: sideW, list: listW, ki: mitKi ? kiW : null });

  return (
    <div ref={ansichtRef} className="mail" style={{ gridTemplateColumns: `${spalten.side}px 4px ${spalten.list}px 4px minmax(0, 1fr)${mitKi ? " auto" : ""}` }}>
      <Ordnerleiste offen={ordnerKey} oeffnen={ordnerOeffnen} verfassen={() => setVerfassen({ modus: "antwort", mailId: null, konto: ordnerKonto })} />
      <div className="trenner" onMouseDown={ziehenStart("side")} />
      {istAusgang ? (
        <Postausgang />
      ) : (
        <>
          <section className="liste" aria-label="Nachrichten">
            <header className="liste-kopf">
              <div className="liste-titel">
                <h2>{titel}</h2>
                <span className="zaehler">{zaehler}</span>
                <button className={`werkzeug${suche.an ? " an" : ""}`} title={suche.an ? "Suche schliessen" : "In den Nachrichten suchen"} aria-label={suche.an ? "Suche schliessen" : "In den Nachrichten suchen"} onClick={sucheUmschalten}>
                  <i className="ph ph-magnifying-glass" />
                </button>
                <span className="ausklapp">
                  <button
                    className={`werkzeug${istStandardSortierung(sortierung) ? "" : " an"}`}
                    aria-label="Sortieren nach"
                    title={sortierLabel(sortierung, empfaengerOrdner)}
                    onClick={(e) => {
                      e.stopPropagation();
                      setSortMenue(!sortMenue);
                    }}
                  >
                    <i className="ph ph-sort-descending" />
                  </button>
                  {sortMenue && sortierMenue}
                </span>
              </div>
              {suche.an && (
                <div className="liste-suche">
                  <div className="suchzeile">
                    <i className={`ph ${suche.laeuft ? "ph-spinner drehend" : "ph-magnifying-glass"}`} />
                    <input
                      ref={sucheFeld}
                      placeholder="Suchen und Eingabe drücken"
                      value={suche.text}
                      onChange={(e) => setSuche({ ...suche, text: e.target.value })}
                      onKeyDown={(e) => {
                        if (e.key === "Enter") void suchen(suche.text, suche.bereich, istStandardSortierung(sortierung));
                        if (e.key === "Escape") {
                          // Escape leaves the search, its text and hits with it; the list shows the folder again.
                          e.stopPropagation();
                          sucheUmschalten();
                          listeFokussieren();
                        }
                      }}
                    />
                    {suche.text !== "" && (
                      <button
                        aria-label="Suchtext leeren"
                        onClick={() => {
                          setSuche({ ...suche, text: "", ergebnis: null, fehler: null });
                          setSucheTreffer(null);
                          sucheFeld.current?.focus();
                        }}
                      >
                        ×
                      </button>
                    )}
                  </div>
                  <div className="umschalter" role="radiogroup" aria-label="Bereich">
                    {(["alles", "postfach"] as const).map((b) => (
                      <button
                        key={b}
                        role="radio"
                        aria-checked={suche.bereich === b}
                        onClick={() => {
                          setSuche({ ...suche, bereich: b });
                          if (suche.ergebnis || suche.fehler) void suchen(suche.text, b, istStandardSortierung(sortierung));
                        }}
                      >
                        {b === "alles" ? "Alle Postfächer" : "Dieses Postfach"}
                      </button>
                    ))}
                  </div>
                  {sucheZeile()}
                </div>
              )}
              <div className="reiter" role="tablist">
                {(["alle", "ungelesen", "markiert"] as const).map((f) => (
                  <button
                    key={f}
                    role="tab"
                    aria-selected={filter === f}
                    onClick={() => {
                      setFilter(f);
                      setAuswahl([]);
                    }}
                  >
                    {f === "alle" ? "Alle" : f === "ungelesen" ? "Ungelesen" : "Markiert"}
                  </button>
                ))}
              </div>
              {auswahl.length > 1 && (
                <div className="auswahl-leiste">
                  <span>{zahl(auswahl.length)} ausgewählt</span>
                  <button title="Alle als gelesen markieren" aria-label="Alle als gelesen markieren" onClick={() => aktion.lesen(auswahlZeilen, true)}>
                    <i className="ph ph-envelope-open" />
                  </button>
                  <button title="Auswahl löschen (Entf)" aria-label="Auswahl löschen (Entf)" onClick={() => aktion.wegbewegen(auswahlZeilen, "loeschen", null, false)}>
                    <i className="ph ph-trash" />
                  </button>
                  <button title="Alle auswählen" aria-label="Alle auswählen" onClick={() => setAuswahl(sichtbar.map((z) => z.key))}>
                    <i className="ph ph-checks" />
                  </button>
                  <button title="Auswahl aufheben" aria-label="Auswahl aufheben" onClick={() => setAuswahl([])}>
                    <i className="ph ph-x" />
                  </button>
                </div>
              )}
              {meldung && (
                <p className="meldung" role="status">
                  {meldung}
                  <button aria-label="Meldung schließen" onClick={() => setMeldung(null)}>
                    ×
                  </button>
                </p>
              )}
            </header>
            <div className="liste-rollbar" role="listbox" aria-multiselectable="true">
              {suche.an && suche.fehler ? (
                <p className="leer fehler">{suche.fehler}</p>
              ) : !suche.an && zeilen === null ? (
                <p className="leer">{ordnerKey ? "Nachrichten werden geladen …" : ""}</p>
              ) : ladeFehler && !suche.an ? (
                <p className="leer fehler">{ladeFehler}</p>
              ) : sortiert.length === 0 ? (
                <p className="leer">{basis.length === 0 ? "Noch keine Nachrichten im Postfach." : "In dieser Ansicht ist nichts."}</p>
              ) : (
                <>
                  {gezeigteGruppen.map((g, i) => (
                    <Fragment key={gruppenSchluessel(g, i)}>
                      {g.name !== "" && (
                        <button
                          className="gruppe"
                          tabIndex={tabStopp === null && i === 0 ? 0 : -1}
                          aria-expanded={!gruppenZu.includes(g.name)}
                          onKeyDown={(e) => {
                            // A date group's head in the list's keys: up and down to the row or head beside it
                            // (a row reached so is opened), left and right fold and unfold the group.
                            if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
                            const zu = gruppenZu.includes(g.name);
                            if (e.key === "ArrowDown" || e.key === "ArrowUp") {
                              const ziel = nachbar(e.currentTarget, e.key === "ArrowDown" ? "vor" : "zurueck", ".zeile, .gruppe");
                              if (ziel) {
                                ziel.focus();
                                if (ziel.matches(".zeile")) ziel.click();
                              }
                            } else if ((e.key === "ArrowLeft" && !zu) || (e.key === "ArrowRight" && zu)) {
                              e.currentTarget.click();
                            } else {
                              return;
                            }
                            e.preventDefault();
                            e.stopPropagation();
                          }}
                          onClick={() => {
                            const neu = gruppenZu.includes(g.name) ? gruppenZu.filter((x) => x !== g.name) : [...gruppenZu, g.name];
                            setGruppenZu(neu);
                            LS.schreiben("zarn.gruppenZu", JSON.stringify(neu));
                          }}
                        >
                          <i className={`ph ${gruppenZu.includes(g.name) ? "ph-caret-right" : "ph-caret-down"}`} /> {g.name} {!(vorab && !imSuchergebnis) && <span>{g.zeilen.length}</span>}
                        </button>
                      )}
                      {(g.name === "" || !gruppenZu.includes(g.name)) && g.gezeigt.map(zeileZeigen)}
                    </Fragment>
                  ))}
                  {grenze < sichtbar.length ? (
                    <Nachschub mehr={() => setGrenze((n) => n + SCHUB)} />
                  ) : vorab && !imSuchergebnis ? (
                    <p className="liste-ende">Nachrichten werden geladen …</p>
                  ) : (
                    <p className="liste-ende">Alle Nachrichten geladen</p>
                  )}
                </>
              )}
            </div>
          </section>
          <div className="trenner" onMouseDown={ziehenStart("list")} />
          <section className="lesespalte" aria-label="Lesebereich">
            {details?.m ? (
              <Lesebereich
                m={details.m}
                konto={zerlegen(details.key).konto ?? ordnerKonto}
                eigen={eigen}
                entwurfsOrdner={offenerOrdner?.role === "drafts"}
                aktionen={offeneZeile ? zeilenAktionen(offeneZeile) : undefined}
                verfassen={(modus, an) => {
                  const k = zerlegen(details.key);
                  setVerfassen(an ? { modus: "antwort", mailId: null, konto: k.konto, an } : { modus: modus as Modus, mailId: k.id, konto: k.konto });
                }}
                ansehen={setVorschau}
              />
            ) : details?.fehler ? (
              <p className="leer">{details.fehler}</p>
            ) : offen ? (
              <p className="leer">Wird geladen …</p>
            ) : (
              <p className="leer">
                <i className="ph ph-envelope-simple-open gross" />
              </p>
            )}
          </section>
          {mitKi && (
            <AssistentPanel
              hoechstens={spalten.ki ?? undefined}
              breiteMelden={setKiW}
              nachricht={
                details?.m
                  ? { id: zerlegen(details.key).id, konto: zerlegen(details.key).konto ?? ordnerKonto, von: details.m.fromEmail, betreff: details.m.subject }
                  : null
              }
              markenNeuLaden={markenLaden}
              antwortOeffnen={(text) => {
                if (!details) return;
                const k = zerlegen(details.key);
                setVerfassen({ modus: "antwort", mailId: k.id, konto: k.konto ?? ordnerKonto, antworttext: text });
              }}
            />
          )}
        </>
      )}
      {kontextMenue()}
      {antwortPanel && (
        <div ref={antwortRef} className="kontextmenue antwort-panel" style={{ left: antwortPanel.x, top: antwortPanel.y }} role="dialog" aria-label="Die Antwort darauf" onClick={(e) => e.stopPropagation()}>
          <p className="menue-titel">
            Die Antwort darauf
            <button aria-label="Schließen" onClick={() => setAntwortPanel(null)}>
              ×
            </button>
          </p>
          {antwortPanel.inhalt}
        </div>
      )}
      {verfassen && (
        <VerfassenDialog
          mailId={verfassen.mailId}
          konto={verfassen.konto}
          modus={verfassen.modus}
          an={verfassen.an}
          antworttext={verfassen.antworttext}
          schliessen={() => {
            setVerfassen(null);
            mailStand.geaendert();
          }}
        />
      )}
      {vorschau && <Vorschau quelle={vorschau} schliessen={() => setVorschau(null)} />}
    </div>
  );
}
