// What the editors of events, contacts and notes could not save and the core keeps on this computer, for the status
// panel: each entry by its kind, title and mailbox with the reason in the user's words, to be opened in its editor or
// discarded. The buttons act by the entry's token and mailbox; the screen that opens it reads the content from the
// core itself.
// The reason is told apart by the core's judgement alone (refused, or still to be saved): the screens' reading of
// the server's text stays in their own chunk, and the editor shows it when the entry is opened.
import type { Api, EntwurfArt, EntwurfDto } from "../api";

export interface Behalten {
  marke: string;
  art: EntwurfArt;
  konto: string;
  /** "Termin „Planung“" — the kind and the entry's title. */
  was: string;
  /** Why it is not at the server yet and what happens next. */
  grund: string;
  /** The server refused it: it waits for the user, not for the server. */
  abgewiesen: boolean;
  geaendertMs: number;
}

type Ziel = "kalender" | "kontakte" | "notizen" | "aufgaben";

/** Each kind's name, the field of its title in the kept content, and the screen that shows it (none: the panel only). */
const ARTEN: Record<EntwurfArt, { name: string; feld: string; modul: Ziel | null }> = {
  termin: { name: "Termin", feld: "titel", modul: "kalender" },
  kontakt: { name: "Kontakt", feld: "name", modul: "kontakte" },
  notiz: { name: "Notiz", feld: "titel", modul: "notizen" },
  aufgabe: { name: "Aufgabe", feld: "titel", modul: "aufgaben" },
  antwort: { name: "Antwort auf eine Einladung", feld: "", modul: null },
  loeschung: { name: "Löschen", feld: "", modul: null },
  abwesenheit: { name: "Abwesenheit", feld: "", modul: null },
};

/** The screen whose editor or list takes an entry of the kind; null when only the panel shows it. */
export const modulVon = (art: EntwurfArt): Ziel | null => ARTEN[art]?.modul ?? null;

/** What a kept entry is, in the user's words: its kind and title, or what is to be deleted. */
function wasVon(e: EntwurfDto): string {
  const art = ARTEN[e.art] ?? ARTEN.termin;
  if (e.art === "loeschung") {
    const ziel = ARTEN[e.inhalt.art as EntwurfArt];
    const titel = typeof e.inhalt.titel === "string" ? e.inhalt.titel.trim() : "";
    const name = ziel ? ziel.name : "Eintrag";
    return titel ? `${name} „${titel}“ löschen` : `${name} löschen`;
  }
  if (!art.feld) return art.name;
  const wert = e.inhalt[art.feld];
  const titel = typeof wert === "string" && wert.trim() !== "" ? wert.trim() : "";
  return titel ? `${art.name} „${titel}“` : `${art.name} ohne Titel`;
}

/** One kept entry of the mailbox `konto` as the status panel names it. */
export function behaltenAus(konto: string, e: EntwurfDto): Behalten {
  // An answer or a delete has no editor to change it in: what the user can do is said here.
  const grund = e.abgewiesen
    ? e.art === "antwort"
      ? "Ob die Antwort beim Organisator ist, ist offen: Der Server hat sie abgelehnt, oder die Einladung ist nicht mehr im Postfach. Sieh den Termin im Kalender nach; die Antwort bleibt auf diesem Rechner, bis du sie verwirfst."
      : e.art === "loeschung"
        ? "Der Server hat das Löschen abgelehnt; der Eintrag bleibt im Postfach und kommt beim nächsten Abgleich wieder. Der Vermerk bleibt auf diesem Rechner, bis du ihn verwirfst."
        : e.art === "abwesenheit"
          ? "Der Server hat sie abgelehnt, oder sie ist inzwischen anderswo geändert worden. Sie bleibt auf diesem Rechner, bis du sie in den Einstellungen speicherst oder verwirfst."
          : "Der Server hat die Änderung abgelehnt. Sie bleibt auf diesem Rechner, bis du sie änderst oder verwirfst."
    : e.art === "loeschung"
      ? "Noch nicht im Postfach: Der Server konnte die Änderung nicht annehmen. Gelöscht wird, sobald er wieder antwortet."
      : e.art === "antwort"
        ? "Noch nicht beim Server: Die Antwort geht hinaus, sobald er wieder antwortet."
        : "Noch nicht im Postfach: Der Server konnte die Änderung nicht annehmen. Gespeichert wird, sobald er wieder antwortet.";
  return {
    marke: e.marke,
    art: e.art,
    konto,
    was: wasVon(e),
    grund,
    abgewiesen: e.abgewiesen,
    geaendertMs: e.geaendertMs,
  };
}

/** The kept entries of every mailbox, newest first; a mailbox that cannot be asked is left out this time. */
export async function behalteneLesen(api: Pick<Api, "konten" | "entwuerfe">): Promise<Behalten[]> {
  const konten = await api.konten().catch(() => []);
  const alle: Behalten[] = [];
  for (const k of konten) {
    const liste = await api.entwuerfe({ konto: k.adresse }).catch(() => [] as EntwurfDto[]);
    for (const e of liste) alle.push(behaltenAus(k.adresse, e));
  }
  return alle.sort((a, b) => b.geaendertMs - a.geaendertMs);
}

/** Which kept entry a screen is asked to bring into its editor; taken once by the screen of its kind. */
let gewuenscht: { art: EntwurfArt; konto: string; marke: string } | null = null;

export function oeffnenWuenschen(b: Pick<Behalten, "art" | "konto" | "marke">): void {
  gewuenscht = { art: b.art, konto: b.konto, marke: b.marke };
}

export function gewuenschtNehmen(art: EntwurfArt): { konto: string; marke: string } | null {
  if (gewuenscht?.art !== art) return null;
  const w = gewuenscht;
  gewuenscht = null;
  return { konto: w.konto, marke: w.marke };
}

/**
 * The kept entry of the kind a screen brings into its editor: the one asked for by the status panel when it is still
 * kept, else the newest of the first of the mailboxes `konten` that keeps one; null when none is kept.
 */
export async function naechsterBehaltener(
  api: Pick<Api, "entwuerfe">,
  art: EntwurfArt,
  konten: string[],
  wunsch: { konto: string; marke: string } | null,
): Promise<{ konto: string; entwurf: EntwurfDto } | null> {
  const reihe = wunsch ? [wunsch.konto, ...konten.filter((k) => k !== wunsch.konto)] : konten;
  let erster: { konto: string; entwurf: EntwurfDto } | null = null;
  for (const konto of reihe) {
    const liste = await api.entwuerfe({ art, konto }).catch(() => [] as EntwurfDto[]);
    const treffer = wunsch && konto === wunsch.konto ? liste.find((e) => e.marke === wunsch.marke) : undefined;
    if (treffer) return { konto, entwurf: treffer };
    if (!erster && liste[0]) erster = { konto, entwurf: liste[0] };
  }
  return erster;
}

/** Whether the core still keeps the entry (a failed question counts as kept: nothing is brought in its place). */
export async function nochBehalten(api: Pick<Api, "entwuerfe">, art: EntwurfArt, konto: string | null, marke: string): Promise<boolean> {
  try {
    return (await api.entwuerfe({ art, konto })).some((e) => e.marke === marke);
  } catch {
    return true;
  }
}

/**
 * The kept change of the stored entry `id` (the newest, should there be several); null when none is kept or the core
 * cannot be asked. The stored copy does not show it: an editor opened on the entry shows this instead and saves under
 * its token, so that a later change builds on the kept one rather than replacing it.
 */
export async function behaltenerDes(api: Pick<Api, "entwuerfe">, art: EntwurfArt, konto: string | null, id: string): Promise<EntwurfDto | null> {
  try {
    const liste = await api.entwuerfe({ art, konto });
    return liste.find((e) => (e.id ?? (typeof e.inhalt.id === "string" ? e.inhalt.id : null)) === id) ?? null;
  } catch {
    return null;
  }
}
