// The left rail: built-in modules, plug-in entries and separators in the user's order.
import type { PluginBeitrag, PluginListeDto } from "../api";
import { SCHLUESSEL, schreiben } from "./aussehen";

export const MODULE = [
  { id: "mail", label: "Mail", titel: "Posteingang", icon: "ph-envelope-simple" },
  { id: "kalender", label: "Kalender", titel: "Kalender", icon: "ph-calendar-blank" },
  { id: "kontakte", label: "Kontakte", titel: "Kontakte", icon: "ph-address-book" },
  { id: "aufgaben", label: "Aufgaben", titel: "Aufgaben", icon: "ph-check-square" },
  { id: "notizen", label: "Notizen", titel: "Notizen", icon: "ph-note" },
  { id: "dateien", label: "Dateien", titel: "Dateien", icon: "ph-folder-open" },
  { id: "spam", label: "Spam", titel: "Spam", icon: "ph-shield-check" },
] as const;

export type ModulId = (typeof MODULE)[number]["id"];
/** What the main window can show: a module, a plug-in page or the settings. */
export type Ansicht = ModulId | "plugins" | "einstellungen";

export const MODUL_IDS: readonly string[] = MODULE.map((m) => m.id);

/** Title of the badge in the top bar. */
export function ansichtTitel(a: Ansicht): string {
  if (a === "plugins") return "Plugin";
  if (a === "einstellungen") return "Einstellungen";
  return MODULE.find((m) => m.id === a)!.titel;
}

const PLUGIN_EINTRAG = /^plugin:[a-z0-9-]+:[a-z0-9-]+$/;
const LINIE = /^linie-[a-zA-Z0-9-]+$/;
export const HOECHSTENS = 40;

export function istLinie(e: string): boolean {
  return LINIE.test(e);
}

/** Normalises a stored order: known entries only, no repeats, at most 40, then missing modules appended. */
export function navigationNormalisieren(liste: unknown): string[] {
  if (!Array.isArray(liste)) return [...MODUL_IDS];
  const aus: string[] = [];
  for (const e of liste) {
    if (aus.length >= HOECHSTENS) break;
    if (typeof e !== "string" || aus.includes(e)) continue;
    if (MODUL_IDS.includes(e) || PLUGIN_EINTRAG.test(e) || LINIE.test(e)) aus.push(e);
  }
  for (const m of MODUL_IDS) if (!aus.includes(m)) aus.push(m);
  return aus;
}

export function navigationAusText(roh: string | null): string[] {
  try {
    return navigationNormalisieren(roh === null ? null : JSON.parse(roh));
  } catch {
    return [...MODUL_IDS];
  }
}

export function navigationLesen(): string[] {
  try {
    return navigationAusText(localStorage.getItem(SCHLUESSEL.navigation));
  } catch {
    return [...MODUL_IDS];
  }
}

const hoerer = new Set<(liste: string[]) => void>();

/** Normalises and stores a new order, and shows it at once in every rail of this page. */
export function navigationSpeichern(liste: readonly string[]): string[] {
  const neu = navigationNormalisieren([...liste]);
  schreiben(SCHLUESSEL.navigation, JSON.stringify(neu));
  for (const h of hoerer) h(neu);
  return neu;
}

/** Follows changes of the order, in this page and in other windows. */
export function navigationFolgen(h: (liste: string[]) => void): () => void {
  hoerer.add(h);
  const aufSpeicher = (e: StorageEvent) => {
    if (e.key === SCHLUESSEL.navigation) h(navigationAusText(e.newValue));
  };
  window.addEventListener("storage", aufSpeicher);
  return () => {
    hoerer.delete(h);
    window.removeEventListener("storage", aufSpeicher);
  };
}

/** One offered contribution with its plug-in. */
export interface Beitrag extends PluginBeitrag {
  plugin: string;
  pluginName: string;
  /** The plug-in's origin ("NAME://localhost"). */
  ursprung: string;
}

/**
 * The contributions of running plug-ins with a UI of contract 1, in list order; a plug-in whose origin another one
 * claims as well contributes nothing.
 */
export function beitraegeAus(liste: readonly PluginListeDto[]): Beitrag[] {
  const zahl = new Map<string, number>();
  for (const p of liste) zahl.set(p.ursprung, (zahl.get(p.ursprung) ?? 0) + 1);
  const aus: Beitrag[] = [];
  for (const p of liste) {
    if (!p.laeuft || p.klage !== "" || !p.ursprung || zahl.get(p.ursprung) !== 1) continue;
    if (!p.ui || p.ui.vertrag !== 1 || !Array.isArray(p.ui.beitraege)) continue;
    for (const b of p.ui.beitraege) aus.push({ ...b, plugin: p.kennung, pluginName: p.name, ursprung: p.ursprung });
  }
  return aus;
}

export function beitragsEintrag(b: { plugin: string; id: string }): string {
  return `plugin:${b.plugin}:${b.id}`;
}

/**
 * The rail as shown: offered plug-in entries only, spam only while the relay plug-in's quarantine page is there and
 * the plug-in brings no pages of its own, new sidebar entries appended.
 */
export function sichtbareNavigation(liste: readonly string[], beitraege: readonly Beitrag[], quarantaeneDa = true): string[] {
  const leiste = beitraege.filter((b) => b.ort === "sidebar");
  const angeboten = new Set(leiste.map(beitragsEintrag));
  const sendrikEigen = beitraege.some((b) => b.plugin === "sendrik");
  const aus = liste.filter((e) => {
    if (e.startsWith("plugin:")) return angeboten.has(e);
    if (e === "spam") return quarantaeneDa && !sendrikEigen;
    return true;
  });
  for (const b of leiste) {
    const e = beitragsEintrag(b);
    if (!aus.includes(e)) aus.push(e);
  }
  return aus;
}

/**
 * Takes an edit of the rail as shown (`vorher` → `nachher`) back into the stored order: entries stored but not shown
 * (plug-ins that do not run now, a hidden `spam`) keep their place behind the shown entry they followed, or in front.
 */
export function sichtbarUebernehmen(gespeichert: readonly string[], vorher: readonly string[], nachher: readonly string[]): string[] {
  const gezeigt = new Set(vorher);
  const bleibt = new Set(nachher);
  const vorne: string[] = [];
  const hinter = new Map<string, string[]>();
  let anker: string | null = null;
  for (const e of gespeichert) {
    if (gezeigt.has(e)) {
      if (bleibt.has(e)) anker = e;
    } else if (anker === null) {
      vorne.push(e);
    } else {
      hinter.set(anker, [...(hinter.get(anker) ?? []), e]);
    }
  }
  return [...vorne, ...nachher.flatMap((e) => [e, ...(hinter.get(e) ?? [])])];
}

/** Editing the order in the settings. */
export const navigationBearbeiten = {
  verschieben(liste: readonly string[], index: number, richtung: -1 | 1): string[] {
    const ziel = index + richtung;
    if (index < 0 || index >= liste.length || ziel < 0 || ziel >= liste.length) return [...liste];
    const neu = [...liste];
    [neu[index], neu[ziel]] = [neu[ziel]!, neu[index]!];
    return neu;
  },
  linieEinfuegen(liste: readonly string[], nach: number): string[] {
    if (liste.length >= HOECHSTENS) return [...liste];
    const neu = [...liste];
    neu.splice(nach + 1, 0, `linie-${crypto.randomUUID()}`);
    return neu;
  },
  linieEntfernen(liste: readonly string[], eintrag: string): string[] {
    return liste.filter((e) => !(e === eintrag && istLinie(e)));
  },
  standard(): string[] {
    return [...MODUL_IDS];
  },
};
