// Reading a proposed time slot ("Di, 14.3. 10–11 Uhr") into date, start and end, in local time. Nothing is
// guessed: a slot that names no safe day gives no date and says why.

export const WOCHENTAGE = ["Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"] as const;
const KUERZEL = ["so", "mo", "di", "mi", "do", "fr", "sa"];

export interface Slot {
  /** Year, month (1–12) and day, or none. */
  datum: { j: number; m: number; t: number } | null;
  beginn: string | null;
  ende: string | null;
  /** Why the date is what it is ("Datum stand im Vorschlag", "heute", …); empty without a date. */
  grund: string;
  /** Without a date: the unclear time word found ("eine Kalenderwoche", …), or none. */
  unklar: string | null;
}

const zwei = (n: number) => String(n).padStart(2, "0");

function wochentagVon(wort: string): number {
  if (wort === "sonnabend") return 6;
  const voll = WOCHENTAGE.findIndex((w) => w.toLowerCase() === wort);
  if (voll >= 0) return voll;
  return KUERZEL.indexOf(wort);
}

function gibtEs(j: number, m: number, t: number): boolean {
  const d = new Date(j, m - 1, t);
  return d.getFullYear() === j && d.getMonth() === m - 1 && d.getDate() === t;
}

/** Reads one slot text; `jetzt` is the moment of choosing. */
export function slotLesen(slot: string, jetzt: Date = new Date()): Slot {
  let text = slot.toLowerCase();
  let datum: Slot["datum"] = null;
  let grund = "";
  const heute = new Date(jetzt.getFullYear(), jetzt.getMonth(), jetzt.getDate());

  const dm = /(?<!\d)(\d{1,2})\.\s*(\d{1,2})\.(?:\s*(\d{4})(?!\d))?/.exec(text);
  if (dm) {
    const t = Number(dm[1]);
    const m = Number(dm[2]);
    if (dm[3]) {
      const j = Number(dm[3]);
      if (gibtEs(j, m, t)) {
        datum = { j, m, t };
        grund = "Datum stand im Vorschlag";
      }
    } else {
      let j = jetzt.getFullYear();
      if (gibtEs(j, m, t) && new Date(j, m - 1, t) < heute) j += 1;
      if (gibtEs(j, m, t)) {
        datum = { j, m, t };
        grund = `Datum aus dem Vorschlag, Jahr ${j} ergänzt`;
      }
    }
    text = text.slice(0, dm.index) + " " + text.slice(dm.index + dm[0].length);
  }

  const zeiten: string[] = [];
  for (const z of text.matchAll(/(?<!\d)(\d{1,2})[:.](\d{2})(?!\d)/g)) {
    const h = Number(z[1]);
    const mi = Number(z[2]);
    if (h <= 23 && mi <= 59) zeiten.push(`${zwei(h)}:${zwei(mi)}`);
  }
  if (zeiten.length === 0) {
    const spanne = /(?<!\d)(\d{1,2})\s*[-–—]\s*(\d{1,2})\s*uhr/.exec(text);
    const einzeln = /(?<!\d)(\d{1,2})\s*uhr/.exec(text);
    for (const h of spanne ? [spanne[1], spanne[2]] : einzeln ? [einzeln[1]] : []) {
      if (Number(h) <= 23) zeiten.push(`${zwei(Number(h))}:00`);
    }
  }
  const beginn = zeiten[0] ?? null;
  const ende = zeiten[1] ?? null;

  const woerter = text.match(/[a-zäöüß0-9]+/g) ?? [];
  const tagIndex = woerter.findIndex((w) => wochentagVon(w) >= 0);
  const tag = tagIndex >= 0 ? wochentagVon(woerter[tagIndex]!) : -1;

  let unklar: string | null = null;
  if (datum) {
    if (tag >= 0 && new Date(datum.j, datum.m - 1, datum.t).getDay() !== tag) grund += `, doch der Vorschlag nennt ${WOCHENTAGE[tag]}`;
  } else {
    for (let i = 0; i < woerter.length && !unklar; i++) {
      const w = woerter[i]!;
      const naechstes = woerter[i + 1] ?? "";
      if ((w === "kw" || w === "kalenderwoche") && /^\d+$/.test(naechstes)) unklar = "eine Kalenderwoche";
      else if (/^kw\d+$/.test(w)) unklar = "eine Kalenderwoche";
      else if (w === "woche" || w === "wochen" || w.startsWith("übernächst") || w.startsWith("uebernaechst")) unklar = "eine Wochenangabe";
      else if ((w.startsWith("nächst") || w.startsWith("naechst") || w.startsWith("kommend")) && wochentagVon(naechstes) < 0) unklar = "eine Wochenangabe";
      else if (w === "anfang" || w === "mitte" || w === "ende") unklar = "eine ungefähre Monats- oder Wochenangabe";
    }
    if (tag >= 0 && !unklar) {
      let abstand = (tag - heute.getDay() + 7) % 7;
      if (abstand === 0 && beginn) {
        const [h, mi] = beginn.split(":").map(Number);
        if (new Date(heute.getFullYear(), heute.getMonth(), heute.getDate(), h, mi) <= jetzt) abstand = 7;
      }
      const d = new Date(heute.getFullYear(), heute.getMonth(), heute.getDate() + abstand);
      datum = { j: d.getFullYear(), m: d.getMonth() + 1, t: d.getDate() };
      grund = abstand === 0 ? "heute" : `nächster ${WOCHENTAGE[tag]}`;
    }
  }
  return { datum, beginn, ende, grund, unklar };
}

/** One hour after the start, at most "23:59". */
export function eineStundeSpaeter(beginn: string): string {
  const [h, m] = beginn.split(":").map(Number);
  const minuten = Math.min(h! * 60 + m! + 60, 23 * 60 + 59);
  return `${zwei(Math.floor(minuten / 60))}:${zwei(minuten % 60)}`;
}

/** "Di. 14.03.2026" */
export function datumText(d: { j: number; m: number; t: number }): string {
  const kurz = WOCHENTAGE[new Date(d.j, d.m - 1, d.t).getDay()]!.slice(0, 2);
  return `${kurz}. ${zwei(d.t)}.${zwei(d.m)}.${d.j}`;
}
