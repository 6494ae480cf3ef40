// Why a mail waits in the outbox, in the user's words: the stored error of its last try is the core's or the
// server's text (status codes, operation names, the web layer's answer), which stays available as the details.
import type { PostausgangDto } from "../api";
import { istRueckfrage } from "./rueckfrage";

export interface AusgangGrund {
  /** A few words for the folder rail. */
  kurz: string;
  /** One sentence for the outbox view. */
  satz: string;
}

const NICHT_ERREICHBAR: AusgangGrund = {
  kurz: "Server nicht erreichbar",
  satz: "Der Server war gerade nicht erreichbar und hat die Nachricht nicht angenommen. Sie wartet auf diesem Rechner.",
};
// A gateway in front of the server answered for it (502, 503, 504). Such an answer comes only after the request went
// out, and the gateway may have passed it on before it gave up: whether the mail arrived is open until it is looked
// for, which happens before it goes out again.
const WEITERGEREICHT: AusgangGrund = {
  kurz: "Server nicht erreichbar",
  satz: "Der Server war gerade nicht erreichbar. Ob die Nachricht ihn kurz davor noch erreicht hat, ist offen: Bevor sie erneut gesendet wird, wird nachgesehen, ob sie schon angekommen ist. Sie wartet bis dahin auf diesem Rechner.",
};
const ANMELDUNG: AusgangGrund = {
  kurz: "Anmeldung abgelehnt",
  satz: "Der Server hat die Anmeldung abgelehnt, deshalb ging die Nachricht nicht hinaus. Sie wartet auf diesem Rechner, bis die Anmeldung wieder gelingt.",
};
const KEIN_RECHT: AusgangGrund = {
  kurz: "Senden nicht erlaubt",
  satz: "Der Server verweigert das Senden: Dem Konto fehlt die Berechtigung, etwa für einen fremden Absender. Von selbst geht die Nachricht nicht hinaus; sende sie mit einem anderen Absender neu, oder lass dir die Berechtigung geben.",
};
const AUSGELASTET: AusgangGrund = {
  kurz: "Server ausgelastet",
  satz: "Der Server war gerade ausgelastet und hat die Nachricht noch nicht angenommen. Sie wartet auf diesem Rechner und wird später erneut gesendet.",
};
const SERVERFEHLER: AusgangGrund = {
  kurz: "Fehler am Server",
  satz: "Der Server hatte einen Fehler und hat die Nachricht nicht angenommen. Sie wartet auf diesem Rechner.",
};
const ABGEWIESEN: AusgangGrund = {
  kurz: "Vom Server abgewiesen",
  satz: "Der Server hat die Nachricht abgewiesen, von selbst geht sie nicht hinaus. Was er bemängelt, steht unter „Einzelheiten“; sende sie danach geändert neu.",
};
const KEINE_VERBINDUNG: AusgangGrund = {
  kurz: "Keine Verbindung",
  satz: "Zum Server bestand keine Verbindung, deshalb ging die Nachricht nicht hinaus. Sie wartet auf diesem Rechner.",
};
const SCHWEIGT: AusgangGrund = {
  kurz: "Server antwortet nicht",
  satz: "Der Server hat die Anfrage angenommen, aber nicht beantwortet; ob er sie ausgeführt hat, ist offen.",
};
const SONST: AusgangGrund = {
  kurz: "Vom Server abgewiesen",
  satz: "Der Server hat die Nachricht nicht angenommen. Sie wartet auf diesem Rechner; was er antwortete, steht unter „Einzelheiten“.",
};

/**
 * How the core begins the error of an entry it gave up on because the server put it off every time while it answered
 * other requests; the server's own words follow on the next line.
 */
const ZURUECKGESTELLT = "Der Server hat diesen Auftrag immer wieder zurückgestellt";
const ZURUECKGESTELLT_SATZ =
  "Der Server hat diese Nachricht immer wieder zurückgestellt, während er andere Anfragen beantwortet hat. Von selbst wird sie nicht mehr gesendet: „Erneut versuchen“ versucht es noch einmal, „Verwerfen“ entfernt sie.";

/** The reason a server's answer gives by its status code. */
function nachStatus(s: number): AusgangGrund {
  if (s === 401) return ANMELDUNG;
  if (s === 403) return KEIN_RECHT;
  if (s === 429) return AUSGELASTET;
  if (s === 502 || s === 503 || s === 504) return WEITERGEREICHT;
  if (s >= 500) return SERVERFEHLER;
  return ABGEWIESEN;
}

/**
 * The reason of a failed try as the user reads it; null without an error and for the question whether to send again.
 * The status is the one the core writes in front of the server's text ("… Fehler (503): …"); a number in brackets
 * further on is part of what the server said and no status.
 */
export function ausgangGrund(fehler: string | null | undefined): AusgangGrund | null {
  if (!fehler || istRueckfrage(fehler)) return null;
  // The core's own words come first; the transport's, which may name a status, follow in brackets.
  if (fehler.startsWith("Der Server hat die Anfrage angenommen, aber nicht beantwortet")) return SCHWEIGT;
  // Put off every time: the reason is the server's answer on the next line, the sentence says what is left to do.
  if (fehler.startsWith(ZURUECKGESTELLT)) {
    const grund = ausgangGrund(fehler.slice(fehler.indexOf("\n") + 1));
    return { kurz: grund && grund !== SONST ? grund.kurz : AUSGELASTET.kurz, satz: ZURUECKGESTELLT_SATZ };
  }
  const m = /^[^()]*\(([1-5]\d\d)\):/.exec(fehler);
  if (m) return nachStatus(Number(m[1]));
  if (/nicht erreichbar/i.test(fehler)) return NICHT_ERREICHBAR;
  if (/Zu viele Anfragen/i.test(fehler)) return AUSGELASTET;
  if (/Anmeld|Kennwort|Zugang/i.test(fehler)) return ANMELDUNG;
  if (/Netz|Verbindung|Zeit(überschreitung|limit)|keine Antwort/i.test(fehler)) return KEINE_VERBINDUNG;
  return SONST;
}

/**
 * The outbox view's sentence for a queued change of a message (no mail to send): given up when `haengt`, else
 * waiting; null without an error.
 */
export function auftragSatz(fehler: string | null | undefined, haengt: boolean): string | null {
  if (!fehler) return null;
  if (haengt && fehler.startsWith(ZURUECKGESTELLT)) {
    return "Der Server hat diese Änderung immer wieder zurückgestellt, während er andere Anfragen beantwortet hat. Von selbst wird sie nicht mehr versucht: „Erneut versuchen“ schickt sie noch einmal, „Verwerfen“ entfernt sie.";
  }
  if (haengt && ausgangGrund(fehler) === SCHWEIGT) {
    return "Der Server hat auf diese Änderung mehrmals nicht geantwortet; ob er sie ausgeführt hat, ist offen. Von selbst wird sie nicht mehr versucht: „Erneut versuchen“ schickt sie noch einmal, oder verwirf sie.";
  }
  if (haengt) {
    return "Der Server hat diese Änderung abgelehnt, von selbst wird sie nicht mehr versucht. Die Liste zeigt die Nachricht wieder so, wie der Server sie hat; was er bemängelt, steht unter „Einzelheiten“.";
  }
  const g = ausgangGrund(fehler);
  if (g === NICHT_ERREICHBAR || g === WEITERGEREICHT || g === KEINE_VERBINDUNG || g === AUSGELASTET) {
    return "Der Server war gerade nicht erreichbar. Die Änderung wartet auf diesem Rechner und geht hinaus, sobald er wieder antwortet.";
  }
  return "Der Server hat die Änderung noch nicht angenommen; sie wird erneut versucht. Was er antwortete, steht unter „Einzelheiten“.";
}

/** How the core's background notice of a failed outbox replay begins; the core's error follows. */
const AUSGANG_HINWEIS = "Die Nachricht liegt im Postausgang, ging aber noch nicht hinaus";

/**
 * A background notice in the user's words: that of a failed outbox replay says the reason as the outbox does, and
 * the core's error goes after a line break (the status bar shows it behind "Details"). Other notices as they are.
 */
export function ausgangHinweis(text: string): string {
  if (!text.startsWith(`${AUSGANG_HINWEIS}: `)) return text;
  const roh = text.slice(AUSGANG_HINWEIS.length + 2);
  const g = ausgangGrund(roh);
  return `${AUSGANG_HINWEIS}${g && g !== SONST ? `: ${g.kurz}` : ""}.\n${roh}`;
}

/**
 * The status panel's notice of what the outbox gave up on (the server refused it every time; no question whether to
 * send once more): the first such entry named with its message and the reason in the user's words, the server's
 * text after a line break (behind "Details"); null when nothing was given up.
 */
export function aufgegebenHinweis(liste: PostausgangDto[]): string | null {
  const aufgegeben = liste.filter((e) => e.haengt && !istRueckfrage(e.fehler));
  const e = aufgegeben[0];
  if (!e) return null;
  const was = e.an ? `Nachricht „${e.betreff}“ an ${e.an}` : e.text ? `${e.betreff} (${e.text})` : e.betreff;
  const weitere = aufgegeben.length === 1 ? "" : aufgegeben.length === 2 ? " und ein weiterer Auftrag" : ` und ${aufgegeben.length - 1} weitere Aufträge`;
  const grund = ausgangGrund(e.fehler)?.kurz ?? "Vom Server abgewiesen";
  return `Nicht ausgeführt: ${was}${weitere}. Grund: ${grund}. Von selbst wird es nicht mehr versucht.${e.fehler ? `\n${e.fehler}` : ""}`;
}
