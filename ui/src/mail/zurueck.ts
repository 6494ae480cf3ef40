// Taking back a move or a deletion through its outbox entry, and the throttled refresh of a folder.

export const KEIN_PAPIERKORB = "Vexo Pavon kennt den Papierkorb dieses Postfachs noch nicht und hat deshalb wirklich gelöscht.";
export const KEINE_KENNUNG = "Der Anbieter hat für den Zug keine neue Kennung genannt — die Nachricht liegt im Papierkorb.";

export interface Auftragstand {
  vorhanden: boolean;
  erledigt: boolean;
  kennung: string;
}

export interface ZugApi {
  auftragStand(a: { marke: string }): Promise<unknown>;
  auftragVerwerfen(a: { marke: string }): Promise<boolean>;
  nachrichtZurueckholen(a: { id: string; konto?: string | null }): Promise<boolean>;
  verschieben(a: { id: string; konto?: string | null; ziel: string }): Promise<unknown>;
}

export interface Zug {
  marke: string;
  id: string;
  konto: string | null;
  /** The folder the message came from. */
  ursprung: string;
}

const warten = (ms: number) => new Promise<void>((ok) => setTimeout(ok, ms));

function standAus(roh: unknown): Auftragstand {
  const o = (roh ?? {}) as Partial<Auftragstand>;
  return { vorhanden: o.vorhanden === true, erledigt: o.erledigt === true, kennung: typeof o.kennung === "string" ? o.kennung : "" };
}

/**
 * Takes a move or deletion back. `neuLaden` reloads the list; `nachziehen` refreshes the original
 * folder. Rejects with the German text of why it could not.
 */
export async function zugZuruecknehmen(
  a: ZugApi,
  z: Zug,
  dienste: { neuLaden: () => void; nachziehen: (ordner: string, konto: string | null) => void },
  uhr: { jetzt: () => number; warten: (ms: number) => Promise<void> } = { jetzt: Date.now, warten },
): Promise<void> {
  if (z.marke === "") throw KEIN_PAPIERKORB;
  let s = standAus(await a.auftragStand({ marke: z.marke }));
  if (s.vorhanden && !s.erledigt) {
    if (await a.auftragVerwerfen({ marke: z.marke })) {
      // Dropping the entry put the message back where it came from; the server's copy only refreshes it, and a
      // server that is away leaves it as it is here.
      await a.nachrichtZurueckholen({ id: z.id, konto: z.konto }).catch(() => false);
      dienste.neuLaden();
      return;
    }
    s = standAus(await a.auftragStand({ marke: z.marke }));
  }
  if (s.vorhanden && s.erledigt && s.kennung === "") {
    const ende = uhr.jetzt() + 20_000;
    while (s.vorhanden && s.kennung === "" && uhr.jetzt() < ende) {
      await uhr.warten(250);
      s = standAus(await a.auftragStand({ marke: z.marke }));
    }
  }
  if (!s.vorhanden) {
    dienste.nachziehen(z.ursprung, z.konto);
    return;
  }
  if (s.kennung === "") throw KEINE_KENNUNG;
  await a.verschieben({ id: s.kennung, konto: z.konto, ziel: z.ursprung });
  dienste.nachziehen(z.ursprung, z.konto);
}

/** Refreshes a folder at most once in 2 s per account and folder; a later request waits until 2.5 s and merges. */
export class Nachzieher {
  private zuletzt = new Map<string, number>();
  private wartend = new Map<string, ReturnType<typeof setTimeout>>();
  constructor(
    private readonly lauf: (ordner: string, konto: string | null) => void,
    private readonly jetzt: () => number = Date.now,
  ) {}

  anfordern(ordner: string, konto: string | null): void {
    const k = `${konto ?? ""}\u0001${ordner}`;
    if (this.wartend.has(k)) return;
    const seit = this.jetzt() - (this.zuletzt.get(k) ?? -Infinity);
    const los = () => {
      this.wartend.delete(k);
      this.zuletzt.set(k, this.jetzt());
      this.lauf(ordner, konto);
    };
    if (seit >= 2000) los();
    else this.wartend.set(k, setTimeout(los, 2500));
  }
}
