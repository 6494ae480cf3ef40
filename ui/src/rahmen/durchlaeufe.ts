// The main window's polling passes, apart from React so that their rules can be tested alone.
import { aufgegebenHinweis, ausgangHinweis } from "../mail/ausgangGrund";
import { ohneVorsatz, type Api, type FortschrittDto, type StatusDto } from "../api";
import type { Erstabgleich } from "./erstabgleich";
import { SERVER_WEG, serverWeg } from "./serverweg";
import { Wiederholer, type Uhr } from "./wiederholung";

/** Notice titles in the order the status panel lists them. */
export const HINWEIS_TITEL = [
  "Abgleich fehlgeschlagen",
  "Eigenes Postfach",
  "Postausgang",
  "Freigegebenes Postfach",
  "Kontakte, Termine, Aufgaben",
  "Hinweis",
  "Neues Dokument",
] as const;
export type HinweisTitel = (typeof HINWEIS_TITEL)[number];

export interface Rueckmeldungen {
  status(s: StatusDto): void;
  fortschritt(f: FortschrittDto | null): void;
  wiederhergestellt(n: number): void;
  hinweis(titel: HinweisTitel, text: string | null): void;
  neuLaden(): void;
}

export const FORTSCHRITT_MS = 400;

async function statusHolen(api: Pick<Api, "status">, r: Rueckmeldungen): Promise<void> {
  try {
    r.status(await api.status());
  } catch {
    // The status bar keeps the last status.
  }
}

const GETEILT = "Freigegebenes Postfach ";

/**
 * A synchronisation's note split by mailbox: the core puts each shared mailbox's note on a line of its own that begins
 * with "Freigegebenes Postfach", after the main mailbox's note; lines that follow such a line belong to it. The notice
 * shows its first line and keeps the rest behind "Details", so the shared mailboxes' first lines stand side by side
 * in it and their further lines follow below.
 */
export function teilHinweise(text: string | null): { eigen: string | null; geteilt: string | null } {
  const eigen: string[] = [];
  const geteilt: string[][] = [];
  for (const zeile of (text ?? "").split("\n")) {
    if (zeile.startsWith(GETEILT)) {
      geteilt.push([zeile]);
    } else if (geteilt.length > 0) {
      geteilt[geteilt.length - 1].push(zeile);
    } else {
      eigen.push(zeile);
    }
  }
  const eigenText = eigen.join("\n");
  const weitere = geteilt.flatMap((b) => b.slice(1)).filter((z) => z.trim() !== "");
  const geteiltText = [geteilt.map((b) => b[0]).join(" · "), ...weitere].join("\n");
  return { eigen: eigenText.trim() ? eigenText : null, geteilt: geteilt.length > 0 ? geteiltText : null };
}

/** What stays usable while the server cannot be reached. */
const NOCH_DA = "Die Post auf diesem Rechner bleibt lesbar; abgeglichen wird, sobald er wieder antwortet.";

/** One synchronisation with progress polling; the caller makes sure two never run at once. */
export async function abgleichLauf(
  api: Pick<Api, "sync" | "status" | "syncFortschritt">,
  r: Rueckmeldungen,
  uhr?: Uhr,
): Promise<void> {
  const fortschritt = new Wiederholer(
    async () => {
      const f = await api.syncFortschritt();
      r.fortschritt(f && f.laeuft ? f : null);
    },
    { abstand: () => FORTSCHRITT_MS, erstes: FORTSCHRITT_MS },
    uhr,
  ).start();
  try {
    const e = await api.sync();
    await statusHolen(api, r);
    r.wiederhergestellt(e.restored);
    const teile = teilHinweise(e.teilFehler);
    r.hinweis("Eigenes Postfach", teile.eigen);
    r.hinweis("Freigegebenes Postfach", teile.geteilt);
    r.hinweis("Abgleich fehlgeschlagen", null);
  } catch (fehler) {
    // A server that cannot be reached is said in the user's words; the core's text follows behind the details.
    const text = String(fehler);
    r.hinweis("Abgleich fehlgeschlagen", serverWeg(text) ? `${SERVER_WEG} ${NOCH_DA}\n${text}` : text);
    await statusHolen(api, r);
  } finally {
    fortschritt.stopp();
    r.fortschritt(null);
  }
  r.neuLaden();
}

/** Change watch: a changed counter refreshes the status and reloads the lists; the notice follows `hinweis`. */
export async function standLauf(
  api: Pick<Api, "syncStand" | "status" | "hinweis">,
  gesehen: { wert: number | null },
  r: Pick<Rueckmeldungen, "status" | "hinweis" | "neuLaden">,
): Promise<void> {
  try {
    const stand = await api.syncStand();
    const vorher = gesehen.wert;
    gesehen.wert = stand;
    if (vorher !== null && vorher !== stand) {
      await statusHolen(api, r as Rueckmeldungen);
      r.neuLaden();
    }
  } catch {
    // Ignored; the next pass asks again.
  }
  try {
    const hinweis = await api.hinweis();
    r.hinweis("Hinweis", hinweis === null ? null : ausgangHinweis(ohneVorsatz(hinweis)));
  } catch {
    // Ignored.
  }
}

/** Outbox watch: what the outbox gave up on becomes the notice "Postausgang"; a failed read leaves it as it was. */
export async function ausgangLauf(api: Pick<Api, "postausgang">, r: Pick<Rueckmeldungen, "hinweis">): Promise<void> {
  try {
    r.hinweis("Postausgang", aufgegebenHinweis(await api.postausgang()));
  } catch {
    // Ignored; the next pass asks again.
  }
}

/**
 * Contacts, calendar and tasks of every account; per-account failures become one notice. `erst` learns which
 * accounts the pass mirrors and when each is done.
 */
export async function zubehoerLauf(
  api: Pick<Api, "konten" | "syncZubehoer">,
  r: Pick<Rueckmeldungen, "hinweis" | "neuLaden">,
  erst?: Erstabgleich,
): Promise<void> {
  let konten: { adresse: string }[] = [];
  try {
    konten = await api.konten();
  } catch {
    konten = [];
  }
  erst?.vorDemLauf(konten.map((k) => k.adresse));
  let summe = 0;
  const klagen: string[] = [];
  // What a complaint carries after a blank line (the server's own code) goes behind the notice's details.
  const einzelheiten: string[] = [];
  const klageNehmen = (konto: string, klage: string) => {
    const i = klage.indexOf("\n\n");
    klagen.push(`${konto}: ${i < 0 ? klage : klage.slice(0, i)}`);
    if (i >= 0 && klage.slice(i + 2).trim() !== "") einzelheiten.push(`${konto}: ${klage.slice(i + 2).trim()}`);
  };
  for (const k of konten) {
    try {
      const z = await api.syncZubehoer({ konto: k.adresse });
      summe += z.kontakte + z.termine + z.aufgaben;
      for (const klage of z.klagen) klageNehmen(k.adresse, klage);
    } catch (fehler) {
      klageNehmen(k.adresse, String(fehler));
    } finally {
      erst?.gespiegelt(k.adresse);
    }
  }
  const text = klagen.join(" · ") + (einzelheiten.length ? `\n${einzelheiten.join("\n")}` : "");
  r.hinweis("Kontakte, Termine, Aufgaben", klagen.length ? text : null);
  if (summe > 0) r.neuLaden();
}
