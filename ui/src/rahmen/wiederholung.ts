// Polls that never overlap: the next pass starts only after the previous one has ended.

export interface Uhr {
  setTimeout(f: () => void, ms: number): unknown;
  clearTimeout(h: unknown): void;
}

const echteUhr: Uhr = {
  setTimeout: (f, ms) => setTimeout(f, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface Takt {
  /** Milliseconds to the next pass after a pass ended; null stops the poll. */
  abstand: () => number | null;
  /** Delay before the first pass (0: at once). */
  erstes?: number;
}

/** Runs `lauf` on a schedule until stopped; a pass that fails does not stop the poll. */
export class Wiederholer {
  private handle: unknown = null;
  private aus = false;
  private laeuft = false;
  private nachholen = false;

  constructor(
    private readonly lauf: () => Promise<unknown> | unknown,
    private readonly takt: Takt,
    private readonly uhr: Uhr = echteUhr,
  ) {}

  start(): this {
    this.planen(this.takt.erstes ?? 0);
    return this;
  }

  /** Runs a pass now unless one is running; answers whether it started one. */
  jetzt(): boolean {
    if (this.laeuft || this.aus) return false;
    if (this.handle !== null) this.uhr.clearTimeout(this.handle);
    this.handle = null;
    void this.durchlauf();
    return true;
  }

  /** Runs a pass now, or once more right after the running one ends (a request during a pass is not lost). */
  danach(): void {
    if (!this.jetzt() && this.laeuft) this.nachholen = true;
  }

  stopp(): void {
    this.aus = true;
    if (this.handle !== null) this.uhr.clearTimeout(this.handle);
    this.handle = null;
  }

  private planen(ms: number | null): void {
    if (this.aus || ms === null) return;
    this.handle = this.uhr.setTimeout(() => {
      this.handle = null;
      void this.durchlauf();
    }, ms);
  }

  private async durchlauf(): Promise<void> {
    this.laeuft = true;
    try {
      await this.lauf();
    } catch {
      // Errors of a pass are the pass's own business.
    } finally {
      this.laeuft = false;
    }
    const gleich = this.nachholen;
    this.nachholen = false;
    this.planen(gleich ? 0 : this.takt.abstand());
  }
}
