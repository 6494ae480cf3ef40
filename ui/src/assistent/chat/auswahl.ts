// The mail selected in the mail module, for the chat's mail reference. The mail view reports it; the main window
// hands it to the chat panel.
import { useSyncExternalStore } from "react";
import type { MailBezug } from "./ChatSpalte";

let auswahl: MailBezug | null = null;
const hoerer = new Set<() => void>();

export function mailAuswahlMelden(m: { kennung: string; konto: string | null; titel?: string } | null) {
  const neu = m ? { art: "mail" as const, kennung: m.kennung, konto: m.konto, titel: m.titel } : null;
  if (neu?.kennung === auswahl?.kennung && neu?.konto === auswahl?.konto && neu?.titel === auswahl?.titel) return;
  auswahl = neu;
  for (const h of hoerer) h();
}

const folgen = (h: () => void) => {
  hoerer.add(h);
  return () => void hoerer.delete(h);
};
export const useMailAuswahl = () => useSyncExternalStore(folgen, () => auswahl);
