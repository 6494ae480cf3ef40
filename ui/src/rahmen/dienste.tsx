// Services the main frame offers every screen (through useRahmen) and the secondary frames a subset of.
import { createContext, useContext } from "react";
import type { AdresseDto, StatusDto } from "../api";
import type { HinweisTitel } from "./durchlaeufe";
import type { Ansicht } from "./navigation";

export interface VerfassenVorgabe {
  konto?: string | null;
  an?: string[];
  text?: string;
  /** Reply mode without a source message (as the assistant's draft requests open it). */
  antwortModus?: boolean;
}

export interface Rahmen {
  /** True when a core answers (desktop shell or browser bridge). */
  live: boolean;
  /** Raised after each synchronisation, a changed change counter and new calendar/contact/task data: reload when it changes. */
  neuLaden: number;
  /** The last status of the core (null before the first). */
  status: StatusDto | null;
  /** Announces a long operation; the returned function ends it. The card shows after 350 ms. */
  beschaeftigt(text: string): () => void;
  /** Sets or clears (null) one of the frame's notices. */
  hinweisSetzen(titel: HinweisTitel, text: string | null): void;
  /** The selected message (composite id), e.g. after a `pavon-oeffnen` event. */
  nachricht: string | null;
  nachrichtWaehlen(id: string | null): void;
  /** Switches the main window to a module, a plug-in page or the settings. */
  ansichtWechseln(a: Ansicht): void;
  /** Opens the compose dialog, empty or prefilled. */
  verfassenOeffnen(vorgabe?: VerfassenVorgabe): void;
  /** The address book, fetched once 4 s after start; a failed fetch is asked again on the next use. */
  adressbuch(): Promise<AdresseDto[]>;
  /**
   * Starts a synchronisation now (after onboarding or an account switch), or right after the one running; the
   * contacts, calendar and tasks of the accounts follow.
   */
  abgleichen(): void;
  /** Loads the PDF engine (with its worker) on first use. */
  pdfLaden(): Promise<typeof import("../dateien/pdf")>;
  /** Asks the user's consent for a plug-in's tool call; resolves true for "Zulassen". */
  zustimmungErfragen(frage: { marke?: string; plugin: string; werkzeug: string; text: string }): Promise<boolean>;
}

export const pdfLaden = () => import("../dateien/pdf");

const ohneRahmen = (): never => {
  throw new Error("Dieser Dienst gibt es nur im Hauptfenster.");
};

export const RahmenKontext = createContext<Rahmen>({
  live: false,
  neuLaden: 0,
  status: null,
  beschaeftigt: () => () => undefined,
  hinweisSetzen: () => undefined,
  nachricht: null,
  nachrichtWaehlen: () => undefined,
  ansichtWechseln: ohneRahmen,
  verfassenOeffnen: ohneRahmen,
  adressbuch: async () => [],
  abgleichen: () => undefined,
  zustimmungErfragen: async () => false,
  pdfLaden,
});

/** The frame's services for the screen that calls it. */
export function useRahmen(): Rahmen {
  return useContext(RahmenKontext);
}
