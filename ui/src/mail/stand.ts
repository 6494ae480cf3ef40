// What the mail view keeps for the life of the window: the caches, the undo stack, the open
// folder (which the search overlay reads), and the rail's folder lists.
import { useSyncExternalStore } from "react";
import { api, type FolderDto } from "../api";
import { DetailSpeicher, UndoStapel, type Zeile } from "./liste";

export interface AnderesPostfach {
  adresse: string;
  protokoll: string;
  ordner: FolderDto[];
}

export const cache = {
  listen: new Map<string, Zeile[]>(),
  details: new DetailSpeicher(),
  ordner: [] as FolderDto[],
  adresse: null as string | null,
  geholt: false,
  andere: [] as AnderesPostfach[],
};

export const undo = new UndoStapel();

/**
 * Messages being dragged from the list: their account (null = main), the folders they lie in, and how to move them.
 * The rail offers a drop only on another folder of the same account; set while a drag runs, else null.
 */
export interface MailZug {
  konto: string | null;
  herkunft: readonly string[];
  verschieben(ziel: FolderDto): void;
  /** Says why the drag was let go where nothing takes it. */
  ablehnen(grund: string): void;
}
export const mailZug: { aktuell: MailZug | null } = { aktuell: null };

/** Whether the dragged messages can move into the folder `ordner` of the account `konto` (null = main). */
export function ablegbar(zug: MailZug | null, konto: string | null, ordner: string): zug is MailZug {
  return !!zug && imPostfach(zug, konto) && zug.herkunft.some((h) => h !== ordner);
}

/** Whether the dragged messages belong to the mailbox of the account `konto` (null = main). */
export function imPostfach(zug: MailZug, konto: string | null): boolean {
  const gleich = (a: string | null) => (a === null || a === cache.adresse ? null : a);
  return gleich(zug.konto) === gleich(konto);
}

/** Why a folder of another mailbox takes no dragged message. */
export const NUR_IM_POSTFACH = "Nachrichten lassen sich nur innerhalb eines Postfachs verschieben.";

/** Clears list and details caches (the main account changed). */
export function cacheLeeren(): void {
  cache.listen.clear();
  cache.details.leeren();
}

/** The folders of an account (null = main), or null while they are not known. */
export function ordnerVon(konto: string | null): FolderDto[] | null {
  if (!konto) return cache.geholt ? cache.ordner : null;
  return cache.andere.find((a) => a.adresse === konto)?.ordner ?? null;
}

interface Offen {
  /** The open folder key (or the outbox's), null before one is open. */
  ordner: string | null;
  /** A message to open once its folder's list shows (from the search overlay or another screen). */
  nachricht: string | null;
  /** Raised when the rail or the view changed something the other should reload for. */
  runde: number;
}

let offen: Offen = { ordner: null, nachricht: null, runde: 0 };
const hoerer = new Set<() => void>();

export const mailStand = {
  lesen: () => offen,
  setzen(teil: Partial<Offen>) {
    offen = { ...offen, ...teil };
    for (const h of hoerer) h();
  },
  /** Tells the rail and the list to reload. */
  geaendert() {
    mailStand.setzen({ runde: offen.runde + 1 });
  },
  folgen(h: () => void) {
    hoerer.add(h);
    return () => void hoerer.delete(h);
  },
};

export function useMailStand(): Offen {
  return useSyncExternalStore(mailStand.folgen, mailStand.lesen);
}

/** The name of a folder key, when its folder list is known. */
export function ordnerName(key: string | null): string | null {
  if (!key) return null;
  const i = key.indexOf("\u0001");
  const konto = i < 0 ? null : key.slice(0, i);
  const id = i < 0 ? key : key.slice(i + 1);
  return ordnerVon(konto)?.find((o) => o.id === id)?.name ?? null;
}

export const LS = {
  lesen(k: string): string | null {
    try {
      return localStorage.getItem(k);
    } catch {
      return null;
    }
  },
  schreiben(k: string, v: string): boolean {
    try {
      localStorage.setItem(k, v);
      return true;
    } catch {
      return false;
    }
  },
  liste(k: string): string[] {
    try {
      const o = JSON.parse(LS.lesen(k) ?? "[]");
      return Array.isArray(o) ? o.filter((x): x is string => typeof x === "string") : [];
    } catch {
      return [];
    }
  },
};

/** A rejection as its text. */
export const fehlerText = (e: unknown): string =>
  typeof e === "string" ? e : e instanceof Error ? e.message : e && typeof e === "object" && "text" in e ? String((e as { text: unknown }).text) : String(e);

/**
 * After a draft was saved: carries the outbox to the server at once and brings that mailbox's drafts folder in,
 * so that the draft stands in "Entwürfe" without waiting for the next synchronisation. Failures stay silent: the
 * next synchronisation brings the draft as always.
 */
export async function entwuerfeNachziehen(konto: string | null): Promise<void> {
  const ordner = ordnerVon(konto) ?? (await api.folders({ konto }).catch(() => []));
  const entwuerfe = ordner.find((o) => o.role === "drafts");
  if (!entwuerfe) return;
  await api.postausgangAnstossen().catch(() => 0);
  await api.ordnerNachziehen({ ordner: entwuerfe.id, konto }).catch(() => 0);
  mailStand.geaendert();
}

/** The event and storage key by which a compose form, in this window or another, says that it handed a mail over. */
export const VERSAND_EREIGNIS = "korbel-versand";
const VERSAND_SCHLUESSEL = "korbel.versand";

/** Says that a mail was handed to the outbox: the rail then watches the outbox until its fate shows. */
export function versandMelden(): void {
  window.dispatchEvent(new Event(VERSAND_EREIGNIS));
  // Other windows of the program hear it through their storage event.
  LS.schreiben(VERSAND_SCHLUESSEL, String(Date.now()));
}

/** Calls `h` when a mail was handed over in this window or another; answers how to stop. */
export function versandFolgen(h: () => void): () => void {
  const ausSpeicher = (e: StorageEvent) => e.key === VERSAND_SCHLUESSEL && h();
  window.addEventListener(VERSAND_EREIGNIS, h);
  window.addEventListener("storage", ausSpeicher);
  return () => {
    window.removeEventListener(VERSAND_EREIGNIS, h);
    window.removeEventListener("storage", ausSpeicher);
  };
}

/**
 * When the outbox is looked at after a mail was handed over, in ms after it: the replay runs on its own and says
 * nothing when the server refuses, so the rail looks, less often as time goes on, until nothing waits untried.
 */
export const VERSAND_BLICKE_MS = [1_000, 2_000, 4_000, 8_000, 16_000, 32_000, 64_000];

