// Reports tasks of the page that blocked it for a second or more, at most 20 in a minute.

export const SCHWELLE_MS = 1000;
export const HOECHSTENS = 20;
export const FENSTER_MS = 60_000;

/** Rate limit of the reports: at most 20 within a window of 60 s that starts anew after it has passed. */
export class Meldebremse {
  private beginn = -Infinity;
  private anzahl = 0;

  darf(jetzt: number): boolean {
    if (jetzt - this.beginn > FENSTER_MS) {
      this.beginn = jetzt;
      this.anzahl = 0;
    }
    if (this.anzahl >= HOECHSTENS) return false;
    this.anzahl += 1;
    return true;
  }
}

interface Eintrag {
  duration: number;
  attribution?: { name?: string }[];
}

export function meldeText(e: Eintrag): string {
  const name = e.attribution?.[0]?.name || "unbekannt";
  return `Oberfläche stand ${Math.round(e.duration)} ms (${name})`;
}

/** Starts the report where the browser offers long-task entries. */
export function langeAufgabenMelden(melden: (text: string) => Promise<unknown>): void {
  if (typeof PerformanceObserver === "undefined") return;
  if (!PerformanceObserver.supportedEntryTypes?.includes("longtask")) return;
  const bremse = new Meldebremse();
  try {
    new PerformanceObserver((liste) => {
      for (const e of liste.getEntries() as unknown as Eintrag[]) {
        if (e.duration < SCHWELLE_MS || !bremse.darf(Date.now())) continue;
        melden(meldeText(e)).catch(() => undefined);
      }
    }).observe({ type: "longtask", buffered: true });
  } catch {
    // Without long-task entries there is nothing to report.
  }
}
