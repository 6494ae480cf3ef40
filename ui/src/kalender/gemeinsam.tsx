// Pieces the calendar, contacts, tasks and notes screens share: the confirmation dialog, the
// floating editor window, the error text of a rejected call and tolerant local storage.
import { useEffect, useLayoutEffect, useRef, useState, type DragEvent, type MouseEvent as RMouseEvent, type ReactNode } from "react";
import { menueFokussieren, menueTaste } from "../mail/menueTasten";
import { umsortieren } from "../notizen/logik";
import "./pim.css";

/** The text of a rejected core call: the message of an error object, else its text. */
export function fehlerText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}

export function speicherLesen(schluessel: string): string | null {
  try {
    return localStorage.getItem(schluessel);
  } catch {
    return null;
  }
}

export function speicherSchreiben(schluessel: string, wert: string): void {
  try {
    localStorage.setItem(schluessel, wert);
  } catch {
    /* storage refused: the choice lasts for this page only */
  }
}

/** A stored JSON value, or undefined when absent or unreadable. */
export function jsonLesen(schluessel: string): unknown {
  const roh = speicherLesen(schluessel);
  if (roh === null) return undefined;
  try {
    return JSON.parse(roh);
  } catch {
    return undefined;
  }
}

/** The stored order of the mailboxes shared by mail, contacts and notes. */
export const POSTFACHREIHE = "korbel.postfachreihe";

/** Orders addresses by the shared mailbox order; unknown ones follow in their own order. */
export function nachPostfachreihe<T>(liste: T[], adresse: (x: T) => string): T[] {
  const reihe = jsonLesen(POSTFACHREIHE);
  const r = Array.isArray(reihe) ? reihe.filter((x): x is string => typeof x === "string") : [];
  const rang = (x: T) => {
    const i = r.indexOf(adresse(x));
    return i < 0 ? r.length : i;
  };
  return liste.map((x, i) => ({ x, i })).sort((a, b) => rang(a.x) - rang(b.x) || a.i - b.i).map((e) => e.x);
}

/** Stores a new order of the shown mailboxes after those the screen does not show. */
export function postfachreiheSchreiben(gezeigt: string[]): void {
  const reihe = jsonLesen(POSTFACHREIHE);
  const alt = Array.isArray(reihe) ? reihe.filter((x): x is string => typeof x === "string" && !gezeigt.includes(x)) : [];
  speicherSchreiben(POSTFACHREIHE, JSON.stringify([...alt, ...gezeigt]));
}

/**
 * Drag properties for a mailbox block of a side rail: dropping another block on it moves that one
 * before or after it (by the lower half) in the shared order; `gezeigt` are the shown addresses in
 * their order, `neuZeichnen` makes the screen read the order again.
 */
export function postfachZiehen(adresse: string, gezeigt: () => string[], neuZeichnen: () => void) {
  return {
    draggable: true,
    onDragStart: (e: DragEvent) => e.dataTransfer.setData("text/x-postfach", adresse),
    onDragOver: (e: DragEvent) => e.dataTransfer.types.includes("text/x-postfach") && e.preventDefault(),
    onDrop: (e: DragEvent) => {
      const von = e.dataTransfer.getData("text/x-postfach");
      if (!von || von === adresse) return;
      e.preventDefault();
      const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
      postfachreiheSchreiben(umsortieren(gezeigt(), von, adresse, e.clientY > box.top + box.height / 2));
      neuZeichnen();
    },
  };
}

/**
 * Calls `tun` for a key pressed anywhere in the window. The listener stays registered for the
 * component's life and calls the latest `tun`: a listener re-registered on every render would be
 * removed while the frame's own handler of the same key re-renders the tree, and miss the key.
 */
/** An editor's error box at the end of its scrolling body, scrolled into sight whenever its text changes: the user
 * pressed a button in the foot and would otherwise not see why nothing closed. */
export function Fehlerkasten(p: { text: string | null | undefined }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (p.text) ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [p.text]);
  if (!p.text) return null;
  return (
    <div ref={ref} className="pim-kasten fehler" role="alert">
      {p.text}
    </div>
  );
}

export function useTaste(taste: string, tun: () => void): void {
  const aktuell = useRef(tun);
  aktuell.current = tun;
  useEffect(() => {
    const h = (e: KeyboardEvent) => {
      if (e.key === taste) aktuell.current();
    };
    window.addEventListener("keydown", h);
    return () => window.removeEventListener("keydown", h);
  }, [taste]);
}

export interface BestaetigungProps {
  titel: string;
  text?: ReactNode;
  hinweis?: ReactNode;
  bestaetigen?: string;
  abbrechen?: string;
  gefahr?: boolean;
  laeuft?: boolean;
  icon?: string;
  onBestaetigen: () => void;
  onAbbruch: () => void;
}

/** The confirmation dialog; Escape and a click beside it cancel unless it is running. */
export function Bestaetigungsdialog(p: BestaetigungProps) {
  const { laeuft = false, onAbbruch } = p;
  useTaste("Escape", () => {
    if (!laeuft) onAbbruch();
  });
  return (
    <div className="schleier" onMouseDown={(e) => e.target === e.currentTarget && !laeuft && onAbbruch()}>
      <div className="karte" role="alertdialog" aria-label={p.titel}>
        <h3 style={{ marginTop: 0 }}>
          {p.icon && <i aria-hidden className={`ph ${p.icon}`} />} {p.titel}
        </h3>
        {p.text && <p>{p.text}</p>}
        {p.hinweis && <p className="pim-blass">{p.hinweis}</p>}
        <div className="karte-knoepfe">
          <button className="knopf" disabled={laeuft} onClick={onAbbruch}>
            {p.abbrechen ?? "Abbrechen"}
          </button>
          <button
            className="knopf akzent"
            style={p.gefahr ?? true ? { background: "var(--bad)" } : undefined}
            disabled={laeuft}
            onClick={p.onBestaetigen}
          >
            {p.bestaetigen ?? "Löschen"}
          </button>
        </div>
      </div>
    </div>
  );
}

interface Platz {
  x: number;
  y: number;
  w: number;
  h: number;
}

function platzLesen(schluessel: string): Platz {
  const W = window.innerWidth;
  const H = window.innerHeight;
  const w0 = Math.min(430, W * 0.94);
  const h0 = Math.min(660, H * 0.88);
  const mitte = { x: Math.max(8, (W - w0) / 2), y: Math.max(8, (H - h0) / 2), w: w0, h: h0 };
  const p = jsonLesen(schluessel) as Partial<Platz> | undefined;
  if (!p || typeof p !== "object") return mitte;
  const { x, y, w, h } = p;
  if (![x, y, w, h].every((v) => typeof v === "number" && Number.isFinite(v))) return mitte;
  if (x! > W - 120 || y! > H - 60 || x! < 0 || y! < 0) return { ...mitte, w: w!, h: h! };
  return { x: x!, y: y!, w: w!, h: h! };
}

/** `platz` as drawn in a window of `W`×`H`: never larger than the window and never past its edges, so that the head
 *  and the buttons at the foot stay within reach after the window became smaller. */
export function imFenster(platz: Platz, W: number, H: number): Platz {
  const w = Math.max(0, Math.min(platz.w, W - 8));
  const h = Math.max(0, Math.min(platz.h, H - 8));
  return { x: Math.max(4, Math.min(platz.x, W - w - 4)), y: Math.max(4, Math.min(platz.y, H - h - 4)), w, h };
}

/**
 * A floating panel dragged by its head, resizable, closed by Escape (or handing Escape to `escape`); its place is
 * stored under `schluessel`.
 */
export function SchwebeFenster(p: {
  schluessel: string;
  titel: string;
  untertitel: string;
  icon: string;
  schliessen: () => void;
  escape?: () => void;
  fuss: ReactNode;
  children: ReactNode;
}) {
  const [platz, setPlatz] = useState<Platz>(() => platzLesen(p.schluessel));
  const [fenster, setFenster] = useState(() => ({ W: window.innerWidth, H: window.innerHeight }));
  const ref = useRef<HTMLDivElement>(null);
  const gezeigt = imFenster(platz, fenster.W, fenster.H);
  const gezeigtRef = useRef(gezeigt);
  gezeigtRef.current = gezeigt;
  useEffect(() => {
    const neu = () => setFenster({ W: window.innerWidth, H: window.innerHeight });
    window.addEventListener("resize", neu);
    return () => window.removeEventListener("resize", neu);
  }, []);
  const { schliessen, schluessel } = p;
  useTaste("Escape", () => {
    if (!document.querySelector("[role=alertdialog]")) (p.escape ?? schliessen)();
  });
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    let erstes = true;
    const beobachter = new ResizeObserver(() => {
      if (erstes) {
        erstes = false;
        return;
      }
      const w = Math.round(el.offsetWidth);
      const h = Math.round(el.offsetHeight);
      // A size the window forced on the panel is not the user's choice: keep the stored one.
      if (w === Math.round(gezeigtRef.current.w) && h === Math.round(gezeigtRef.current.h)) return;
      setPlatz((alt) => {
        const neu = { ...alt, w, h };
        speicherSchreiben(schluessel, JSON.stringify(neu));
        return neu;
      });
    });
    beobachter.observe(el);
    return () => beobachter.disconnect();
  }, [schluessel]);
  const ziehen = (e: React.PointerEvent) => {
    if ((e.target as HTMLElement).closest("button")) return;
    const start = { mx: e.clientX, my: e.clientY, x: gezeigt.x, y: gezeigt.y };
    let letzt = { ...platz, x: gezeigt.x, y: gezeigt.y };
    const bewegen = (ev: PointerEvent) => {
      const x = Math.min(Math.max(4, start.x + ev.clientX - start.mx), window.innerWidth - 120);
      const y = Math.min(Math.max(4, start.y + ev.clientY - start.my), window.innerHeight - 60);
      letzt = { ...letzt, x: Math.round(x), y: Math.round(y) };
      setPlatz(letzt);
    };
    const los = () => {
      window.removeEventListener("pointermove", bewegen);
      window.removeEventListener("pointerup", los);
      speicherSchreiben(schluessel, JSON.stringify(letzt));
    };
    window.addEventListener("pointermove", bewegen);
    window.addEventListener("pointerup", los);
  };
  return (
    <div ref={ref} className="pim-fenster" role="dialog" aria-label={p.titel} style={{ left: gezeigt.x, top: gezeigt.y, width: gezeigt.w, height: gezeigt.h }}>
      <div className="pim-fenster-kopf" onPointerDown={ziehen}>
        <i aria-hidden className={`ph ${p.icon}`} />
        <div style={{ flex: 1 }}>
          <h3>{p.titel}</h3>
          <small>{p.untertitel}</small>
        </div>
        <button className="pim-icon" aria-label="Schließen" onClick={schliessen}>
          <i aria-hidden className="ph ph-x" />
        </button>
      </div>
      <div className="pim-fenster-rumpf">{p.children}</div>
      <div className="pim-fenster-fuss">{p.fuss}</div>
    </div>
  );
}

/** Where a menu opened by the click `e` stands: at the pointer, or, for a button pressed with a key, below the button. */
export function menueOrt(e: RMouseEvent<HTMLElement>): { x: number; y: number; perTaste: boolean } {
  // A click a key made has no pointer: its count is 0 and its position the window's corner.
  if (e.detail !== 0) return { x: e.clientX, y: e.clientY, perTaste: false };
  const r = e.currentTarget.getBoundingClientRect();
  return { x: r.left, y: r.bottom + 4, perTaste: true };
}

/**
 * A context menu at the pointer; any click elsewhere closes it. The arrow keys move among its entries; opened from
 * the keyboard (`perTaste`) its first entry takes the focus, which goes back where it was once the menu is closed.
 */
export function Kontextmenue(p: { x: number; y: number; perTaste?: boolean; schliessen: () => void; children: ReactNode }) {
  const { schliessen, perTaste } = p;
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (!perTaste) return;
    const vorher = document.activeElement;
    menueFokussieren(ref.current);
    return () => {
      // Once drawn without the menu, unless an entry put the focus somewhere (a field, a dialog).
      requestAnimationFrame(() => {
        const jetzt = document.activeElement;
        if ((!jetzt || jetzt === document.body || !jetzt.isConnected) && vorher instanceof HTMLElement && vorher.isConnected) vorher.focus();
      });
    };
  }, [perTaste]);
  useEffect(() => {
    const zu = (e: MouseEvent) => {
      if (!(e.target as HTMLElement).closest?.(".pim-menue")) schliessen();
    };
    // Listen only after the click that opened the menu has gone by, or that click closes it again.
    const uhr = setTimeout(() => {
      window.addEventListener("mousedown", zu);
      window.addEventListener("contextmenu", zu);
    }, 0);
    return () => {
      clearTimeout(uhr);
      window.removeEventListener("mousedown", zu);
      window.removeEventListener("contextmenu", zu);
    };
  }, [schliessen]);
  useTaste("Escape", schliessen);
  const x = Math.max(8, Math.min(p.x, window.innerWidth - 220));
  const y = Math.max(8, Math.min(p.y, window.innerHeight - 200));
  return (
    <div ref={ref} className="pim-menue" role="menu" style={{ left: x, top: y }} onKeyDown={(e) => menueTaste(e, schliessen)}>
      {p.children}
    </div>
  );
}

/** A stored column width: a positive number, held inside `min`…`max`; anything else gives `start`. */
export function breiteAus(wert: string | null, start: number, min: number, max: number): number {
  const n = wert === null || wert.trim() === "" ? NaN : Number(wert);
  return Number.isFinite(n) && n > 0 ? Math.min(max, Math.max(min, Math.round(n))) : start;
}

/**
 * A column whose width the user drags with the handle at its right edge; the width is kept under
 * `schluessel` in local storage.
 */
export function useSpaltenbreite(schluessel: string, start: number, min: number, max: number): [number, ReactNode] {
  const [breite, setBreite] = useState(() => breiteAus(speicherLesen(schluessel), start, min, max));
  const anfassen = (e: React.MouseEvent) => {
    e.preventDefault();
    const x0 = e.clientX;
    const b0 = breite;
    const bewegen = (ev: MouseEvent) => {
      const b = Math.min(max, Math.max(min, b0 + ev.clientX - x0));
      setBreite(b);
      speicherSchreiben(schluessel, String(b));
    };
    const los = () => {
      window.removeEventListener("mousemove", bewegen);
      window.removeEventListener("mouseup", los);
    };
    window.addEventListener("mousemove", bewegen);
    window.addEventListener("mouseup", los);
  };
  return [breite, <div key="griff" className="pim-griff" role="separator" aria-orientation="vertical" onMouseDown={anfassen} />];
}

/** The menu "Sortieren nach" of a list: one radio entry per order; choosing one calls `waehlen` and closes. */
export function SortierMenue<T extends string>(p: {
  x: number;
  y: number;
  ordnungen: readonly (readonly [T, string])[];
  ordnung: T;
  perTaste?: boolean;
  waehlen: (o: T) => void;
  schliessen: () => void;
  children?: ReactNode;
}) {
  return (
    <Kontextmenue x={p.x} y={p.y} perTaste={p.perTaste} schliessen={p.schliessen}>
      <h4>Sortieren nach</h4>
      {p.ordnungen.map(([o, label]) => (
        <button key={o} role="menuitemradio" aria-checked={o === p.ordnung} onClick={() => (p.waehlen(o), p.schliessen())}>
          {label}
        </button>
      ))}
      {p.children}
    </Kontextmenue>
  );
}
