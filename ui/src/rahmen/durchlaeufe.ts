// The main window's polling passes, apart from React so that their rules can be tested alone.
import { aufgegebenHinweis, ausgangHinweis } from "../mail/ausgangGrund";
import { ohneVorsatz, type Api, type FortschrittDto, type StatusDto } from "../api";
import type { Erstabgleich } from "./erstabgleich";
import { Wiederholer, type Uhr } from "./wiederholung";

/** Notice titles in the order the status panel lists them. */
export const HINWEIS_TITEL = [
  "Abgleich fehlgeschlagen",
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
    r.hinweis("Freigegebenes Postfach", e.teilFehler);
    r.hinweis("Abgleich fehlgeschlagen", null);
  } catch (fehler) {
    r.hinweis("Abgleich fehlgeschlagen", String(fehler));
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
  for (const k of konten) {
    try {
      const z = await api.syncZubehoer({ konto: k.adresse });
      summe += z.kontakte + z.termine + z.aufgaben;
      for (const klage of z.klagen) klagen.push(`${k.adresse}: ${klage}`);
    } catch (fehler) {
      klagen.push(`${k.adresse}: ${String(fehler)}`);
    } finally {
      erst?.gespiegelt(k.adresse);
    }
  }
  r.hinweis("Kontakte, Termine, Aufgaben", klagen.length ? klagen.join(" · ") : null);
  if (summe > 0) r.neuLaden();
}
