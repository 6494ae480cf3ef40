// The exchange with the document editor page (an embedded page of the editor plug-in) for the writing help:
// reading the marked part or the whole document, and putting the new text in its place. Only messages from the
// page's own origin and with `quelle` "korbel-editor" count.

export const EDITOR_FRIST_MS = 30_000;

export interface EditorText {
  text: string;
  /** "leer", "dokument", "textfeld", or otherwise the marked part. */
  woher: string;
}

interface Wartend {
  art: "ki-text" | "ki-ersetzt";
  erfuellen: (wert: unknown) => void;
  ablehnen: (text: string) => void;
  uhr: ReturnType<typeof setTimeout>;
}

export class EditorBruecke {
  private wartend: Wartend | null = null;

  constructor(
    private readonly ziel: () => { postMessage: (nachricht: unknown, ursprung: string) => void } | null,
    private readonly ursprung: string,
    private readonly ohneAnfrage: (text: string) => void,
    private readonly fristMs = EDITOR_FRIST_MS,
  ) {}

  /** Feed every `message` event of the window here. */
  empfangen(e: { origin: string; data: unknown }): void {
    if (e.origin !== this.ursprung) return;
    const d = e.data as { quelle?: unknown; art?: unknown; text?: unknown; woher?: unknown; wo?: unknown } | null;
    if (!d || d.quelle !== "korbel-editor") return;
    if (d.art === "fehler") {
      // Failures elsewhere in the editor (saving) are the window's.
      if (d.wo !== "ki") return;
      const text = typeof d.text === "string" && d.text ? d.text : null;
      if (this.wartend) this.beenden().ablehnen(text ?? "Der Editor nannte keinen Grund.");
      else this.ohneAnfrage(`Assistent: ${text ?? "unbekannter Fehler"}`);
      return;
    }
    if (!this.wartend || d.art !== this.wartend.art) return;
    const w = this.beenden();
    w.erfuellen(d.art === "ki-text" ? { text: typeof d.text === "string" ? d.text : "", woher: typeof d.woher === "string" ? d.woher : "dokument" } : undefined);
  }

  /** The text to work on; with `auchLeer` an empty page answers too (for the writing wish). */
  lesen(auchLeer = false): Promise<EditorText> {
    return this.fragen("ki-text", "Lesen", auchLeer ? { art: "ki-lesen", auchLeer: true } : { art: "ki-lesen" }) as Promise<EditorText>;
  }

  ersetzen(text: string): Promise<void> {
    return this.fragen("ki-ersetzt", "Einsetzen", { art: "ki-ersetzen", text }) as Promise<void>;
  }

  private beenden(): Wartend {
    const w = this.wartend!;
    clearTimeout(w.uhr);
    this.wartend = null;
    return w;
  }

  private fragen(art: Wartend["art"], name: string, nachricht: unknown): Promise<unknown> {
    const seite = this.ziel();
    if (!seite) return Promise.reject("Der Editor ist nicht erreichbar.");
    return new Promise((erfuellen, ablehnen) => {
      if (this.wartend) this.beenden().ablehnen("Eine neue Anfrage hat die alte abgelöst.");
      const uhr = setTimeout(() => {
        this.wartend = null;
        ablehnen(`Der Editor hat auf „${name}“ nicht geantwortet.`);
      }, this.fristMs);
      this.wartend = { art, erfuellen, ablehnen, uhr };
      seite.postMessage(nachricht, this.ursprung);
    });
  }
}
