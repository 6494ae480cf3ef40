// Due states, views, the relative date label and the due choices of the tasks screen.
import type { AufgabeDto, EntwurfDto, SammelordnerDto } from "../api";
import { TAG_MS, tagesbeginn, tagPlus, wochentag } from "../kalender/zeit";

export type Zustand = "ueberfaellig" | "heute" | "morgen" | "woche" | "spaeter" | "ohne" | "erledigt";
export type Sicht = "offen" | "ueberfaellig" | "heute" | "woche" | "ohne" | "erledigt";

export const GRUPPEN: Record<Zustand, { titel: string; icon: string; farbe: string }> = {
  ueberfaellig: { titel: "Überfällig", icon: "ph ph-warning", farbe: "var(--bad)" },
  heute: { titel: "Heute", icon: "ph ph-sun-horizon", farbe: "var(--warn)" },
  morgen: { titel: "Morgen", icon: "ph ph-arrow-right", farbe: "var(--fg2)" },
  woche: { titel: "Diese Woche", icon: "ph ph-calendar-blank", farbe: "var(--fg2)" },
  spaeter: { titel: "Später", icon: "ph ph-calendar-blank", farbe: "var(--fg3)" },
  ohne: { titel: "Ohne Frist", icon: "ph ph-tray", farbe: "var(--fg3)" },
  erledigt: { titel: "Erledigt", icon: "ph ph-check-circle", farbe: "var(--good)" },
};
const RANG: Zustand[] = ["ueberfaellig", "heute", "morgen", "woche", "spaeter", "ohne"];

export const SICHTEN: { id: Sicht; label: string; icon: string; farbe: string }[] = [
  { id: "offen", label: "Offen", icon: "ph ph-list-checks", farbe: "var(--ac)" },
  { id: "ueberfaellig", label: "Überfällig", icon: "ph ph-warning", farbe: "var(--bad)" },
  { id: "heute", label: "Heute", icon: "ph ph-sun-horizon", farbe: "var(--warn)" },
  { id: "woche", label: "Diese Woche", icon: "ph ph-calendar-blank", farbe: "var(--fg3)" },
  { id: "ohne", label: "Ohne Frist", icon: "ph ph-tray", farbe: "var(--fg3)" },
  { id: "erledigt", label: "Erledigt", icon: "ph ph-check-circle", farbe: "var(--good)" },
];

/** The due state of a due time against `jetzt`. */
export function zustand(faelligMs: number | null, jetzt: number): Exclude<Zustand, "erledigt"> {
  if (faelligMs === null) return "ohne";
  const heute = tagesbeginn(jetzt);
  const tag = tagesbeginn(faelligMs);
  if (tag < heute) return "ueberfaellig";
  if (tag === heute) return "heute";
  if (tag === tagPlus(heute, 1)) return "morgen";
  if (tag <= tagPlus(heute, 6 - wochentag(heute))) return "woche";
  return "spaeter";
}

export function passtZurSicht(a: AufgabeDto, sicht: Sicht, jetzt: number): boolean {
  if (sicht === "erledigt") return a.erledigt;
  if (a.erledigt) return false;
  const z = zustand(a.faelligMs, jetzt);
  switch (sicht) {
    case "offen":
      return true;
    case "ueberfaellig":
    case "heute":
    case "ohne":
      return z === sicht;
    case "woche":
      return z === "heute" || z === "morgen" || z === "woche";
  }
}

/** Folder filter: a task passes an exact match, or the standard folder when its folder is empty. */
export function imOrdner(ordnerId: string, gewaehlt: string | null, ordner: SammelordnerDto[]): boolean {
  if (gewaehlt === null) return true;
  if (ordnerId === gewaehlt) return true;
  return ordnerId === "" && ordner.some((o) => o.id === gewaehlt && o.standard);
}

/** Sorted rows of a view, each with the group it belongs to. */
export function zeilen(liste: AufgabeDto[], sicht: Sicht, jetzt: number): { a: AufgabeDto; gruppe: Zustand }[] {
  const mit = liste.map((a, i) => ({ a, i, gruppe: sicht === "erledigt" ? ("erledigt" as Zustand) : zustand(a.faelligMs, jetzt) }));
  if (sicht === "erledigt") mit.sort((x, y) => (y.a.faelligMs ?? 0) - (x.a.faelligMs ?? 0) || x.i - y.i);
  else mit.sort((x, y) => RANG.indexOf(x.gruppe) - RANG.indexOf(y.gruppe) || (x.a.faelligMs ?? 0) - (y.a.faelligMs ?? 0) || x.i - y.i);
  return mit.map(({ a, gruppe }) => ({ a, gruppe }));
}

const WOCHENTAGE = ["Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"];
const KURZ = ["So.", "Mo.", "Di.", "Mi.", "Do.", "Fr.", "Sa."];

/** "Heute", "Morgen", "Seit gestern", a weekday name, or a short date. */
export function relativesDatum(d: number, jetzt: number): string {
  const n = Math.round((tagesbeginn(d) - tagesbeginn(jetzt)) / TAG_MS);
  if (n === -1) return "Seit gestern";
  if (n < -1) return `Seit ${-n} Tagen`;
  if (n === 0) return "Heute";
  if (n === 1) return "Morgen";
  const t = new Date(d);
  if (n <= 6) return WOCHENTAGE[t.getDay()];
  const jahr = t.getFullYear() !== new Date(jetzt).getFullYear() ? ` ${t.getFullYear()}` : "";
  return `${KURZ[t.getDay()]} ${t.getDate()}.${t.getMonth() + 1}.${jahr}`;
}

const mittag = (tag: number) => {
  const d = new Date(tag);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), 12).getTime();
};

/** The due choices (value 0 = none); a current due time that is none of them is inserted second. */
export function fristWahl(jetzt: number, aktuell: number | null = null): { wert: number; label: string }[] {
  const heute = tagesbeginn(jetzt);
  const w = wochentag(heute);
  const l = [
    { wert: 0, label: "Ohne Frist" },
    { wert: mittag(heute), label: "Heute" },
    { wert: mittag(tagPlus(heute, 1)), label: "Morgen" },
  ];
  if (w < 4) l.push({ wert: mittag(tagPlus(heute, 4 - w)), label: "Freitag" });
  l.push({ wert: mittag(tagPlus(heute, 7 - w)), label: "Nächsten Montag" });
  if (aktuell !== null && aktuell !== 0 && !l.some((x) => x.wert === aktuell)) l.splice(1, 0, { wert: aktuell, label: relativesDatum(aktuell, jetzt) });
  return l;
}

/** The title under which an assistant's task proposal is entered. */
export function eintragsTitel(titel: string, frist: string): string {
  const f = frist.trim();
  if (f === "" || /^ohne\s+frist$/i.test(f)) return titel;
  return `${titel} (${f})`;
}

/** A task change the server has not taken yet: kept on this computer with why its last save failed. */
export interface Wartend {
  fehler: string;
  /** The server refused it: it waits for the user, not for the server. */
  abgewiesen: boolean;
}

/** A row of the list: a task as the core lists it, or as the user left it while the server did not take it. */
export interface Zeile extends AufgabeDto {
  vorlaeufig?: boolean;
  /** The row's token: its changes are saved and kept under it. */
  marke?: string;
  wartet?: Wartend;
}

const NEU = "noch-nicht-beim-server:";

/** The row id of a new task the server does not hold yet. */
export const behalteneKennung = (marke: string) => NEU + marke;

/** The id a row's save sends: none for a new task the server does not hold yet. */
export const serverKennung = (z: Zeile): string | null => (z.id.startsWith(NEU) ? null : z.id);

/** The token a row's changes are saved under: its own, or one per task. */
export const zeilenMarke = (z: Zeile): string => z.marke ?? `aufgabe:${z.id}`;

/**
 * The list as the user left it: each kept task change (newest first, as the core lists them) shown in place of the
 * task it changes, a kept new task appended. Kept content that does not read as a task is left out.
 */
export function mitBehaltenen(liste: AufgabeDto[], behalten: EntwurfDto[]): Zeile[] {
  const zeilen: Zeile[] = [...liste];
  const gesehen = new Set<string>();
  for (const e of behalten) {
    if (e.art !== "aufgabe" || typeof e.inhalt.titel !== "string") continue;
    const id = e.id ?? behalteneKennung(e.marke);
    if (gesehen.has(id)) continue;
    gesehen.add(id);
    const i = zeilen.findIndex((a) => a.id === id);
    const bisher: AufgabeDto = i >= 0 ? zeilen[i] : { id, titel: "", faelligMs: null, erledigt: false, quelle: null, ordner: "", nurHier: false };
    const f = e.inhalt.faelligMs;
    const zeile: Zeile = {
      ...bisher,
      titel: e.inhalt.titel,
      faelligMs: typeof f === "number" ? f : null,
      erledigt: e.inhalt.erledigt === true,
      quelle: typeof e.inhalt.quelle === "string" ? e.inhalt.quelle : bisher.quelle,
      ordner: i < 0 && typeof e.inhalt.ordner === "string" ? e.inhalt.ordner : bisher.ordner,
      marke: e.marke,
      wartet: { fehler: e.fehler, abgewiesen: e.abgewiesen },
    };
    if (i >= 0) zeilen[i] = zeile;
    else zeilen.push(zeile);
  }
  return zeilen;
}
