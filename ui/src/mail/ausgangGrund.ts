// Why a mail waits in the outbox, in the user's words: the stored error of its last try is the core's or the
// server's text (status codes, operation names, the web layer's answer), which stays available as the details.
import { istRueckfrage } from "./rueckfrage";

export interface AusgangGrund {
  /** A few words for the folder rail. */
  kurz: string;
  /** One sentence for the outbox view. */
  satz: string;
}

const GRUENDE: { passt: (status: number | null, text: string) => boolean; grund: AusgangGrund }[] = [
  {
    passt: (s, t) => s === 502 || s === 503 || s === 504 || /nicht erreichbar/i.test(t),
    grund: {
      kurz: "Server nicht erreichbar",
      satz: "Der Server war gerade nicht erreichbar und hat die Nachricht nicht angenommen. Sie wartet auf diesem Rechner.",
    },
  },
  {
    passt: (s, t) => s === 401 || s === 403 || /Anmeld|Kennwort|Zugang/i.test(t),
    grund: {
      kurz: "Anmeldung abgelehnt",
      satz: "Der Server hat die Anmeldung abgelehnt, deshalb ging die Nachricht nicht hinaus. Sie wartet auf diesem Rechner, bis die Anmeldung wieder gelingt.",
    },
  },
  {
    passt: (s) => s !== null && s >= 500,
    grund: {
      kurz: "Fehler am Server",
      satz: "Der Server hatte einen Fehler und hat die Nachricht nicht angenommen. Sie wartet auf diesem Rechner.",
    },
  },
  {
    passt: (s, t) => s === null && /Netz|Verbindung|Zeit(überschreitung|limit)|keine Antwort/i.test(t),
    grund: {
      kurz: "Keine Verbindung",
      satz: "Zum Server bestand keine Verbindung, deshalb ging die Nachricht nicht hinaus. Sie wartet auf diesem Rechner.",
    },
  },
];

const SONST: AusgangGrund = {
  kurz: "Vom Server abgewiesen",
  satz: "Der Server hat die Nachricht nicht angenommen. Sie wartet auf diesem Rechner; was er antwortete, steht unter „Einzelheiten“.",
};

/** The reason of a failed try as the user reads it; null without an error and for the question whether to send again. */
export function ausgangGrund(fehler: string | null | undefined): AusgangGrund | null {
  if (!fehler || istRueckfrage(fehler)) return null;
  const m = /\((\d{3})\)/.exec(fehler);
  const status = m ? Number(m[1]) : null;
  return GRUENDE.find((g) => g.passt(status, fehler))?.grund ?? SONST;
}
