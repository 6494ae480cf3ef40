// Mailboxes connected while the page is open whose contacts, calendar and tasks have not been mirrored yet: until
// their first mirror the calendar says it is still loading, rather than showing what little the store holds as the
// whole calendar. The mailboxes of the page's first pass were there before the page: the store holds them already.
import { useSyncExternalStore } from "react";

export class Erstabgleich {
  private bekannt: Set<string> | null = null;
  private ausstehend: ReadonlySet<string> = new Set();
  private readonly hoerer = new Set<() => void>();

  /** The mailboxes there when the page started: their calendars are in the store already. */
  seitenbeginn(konten: string[]): void {
    this.bekannt ??= new Set(konten);
  }

  /**
   * A pass is about to mirror `konten`; those neither there at the start nor mirrored since are being filled for the
   * first time. Without a record of the start, the first pass stands for it.
   */
  vorDemLauf(konten: string[]): void {
    if (this.bekannt === null) {
      this.bekannt = new Set(konten);
      return;
    }
    const neu = konten.filter((k) => !this.bekannt!.has(k) && !this.ausstehend.has(k));
    if (neu.length > 0) this.setzen(new Set([...this.ausstehend, ...neu]));
  }

  /** The mirror of `konto` ended (also when it failed: there is nothing more to wait for). */
  gespiegelt(konto: string): void {
    this.bekannt?.add(konto);
    if (!this.ausstehend.has(konto)) return;
    const rest = new Set(this.ausstehend);
    rest.delete(konto);
    this.setzen(rest);
  }

  readonly lesen = (): ReadonlySet<string> => this.ausstehend;

  readonly folgen = (h: () => void): (() => void) => {
    this.hoerer.add(h);
    return () => void this.hoerer.delete(h);
  };

  private setzen(neu: ReadonlySet<string>): void {
    this.ausstehend = neu;
    for (const h of this.hoerer) h();
  }
}

/** The page's one record, kept by the frame's mirror passes. */
export const erstabgleich = new Erstabgleich();

/** The mailboxes waiting for their first mirror. */
export const useErstabgleich = (): ReadonlySet<string> => useSyncExternalStore(erstabgleich.folgen, erstabgleich.lesen);
