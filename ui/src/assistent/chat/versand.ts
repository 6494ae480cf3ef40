// What became of a mail the user approved in the chat. Running the approved call only queues the mail in the
// outbox; whether it left is the outbox's word, so the card reads it there and tells the same story as the outbox
// view, also after a restart.
import { useEffect, useState } from "react";
import type { Api } from "../../api";
import { istRueckfrage } from "../../mail/rueckfrage";
import { Wiederholer } from "../../rahmen/wiederholung";
import type { Aktion } from "./logik";

/** On its way; waits for the user with the question whether to send once more; given up; sent; discarded. */
export type Versand = "unterwegs" | "frage" | "haengt" | "gesendet" | "verworfen";

export const VERSAND_TEXT: Record<Versand, string> = {
  unterwegs: "Wird gesendet",
  frage: "Möglicherweise gesendet – wartet auf dich im Postausgang",
  haengt: "Nicht gesendet – wartet auf dich im Postausgang",
  gesendet: "Gesendet",
  verworfen: "Nicht gesendet – verworfen",
};

/** The line under the card's fields, for the states the user has to look at. */
export const VERSAND_HINWEIS: Partial<Record<Versand, string>> = {
  frage:
    "Der Server hat den Versand nicht bestätigt, und im Postfach findet sich keine Kopie. Sieh beim Empfänger oder in „Gesendete Elemente“ nach; im Postausgang entscheidest du, ob sie noch einmal gesendet wird.",
  haengt: "Die Mail ging nicht hinaus. Im Postausgang steht, warum; dort kannst du sie erneut versuchen oder verwerfen.",
};

const ENDGUELTIG: ReadonlySet<Versand> = new Set(["gesendet", "verworfen"]);
export const VERSAND_TAKT_MS = 2_000;

/** The outbox mark of an approved mail that was queued, or null for every other card. */
export function versandMarke(a: Aktion): string | null {
  if (a.werkzeug !== "mail.senden" || a.status !== "erledigt") return null;
  const e = a.ergebnis;
  if (!e || typeof e !== "object") return null;
  const marke = (e as Record<string, unknown>).marke;
  return typeof marke === "string" && marke ? marke : null;
}

/** Asks the outbox about one mail: its waiting entry if it has one, else whether it was carried out. */
export async function versandHolen(api: Pick<Api, "postausgang" | "auftragStand">, marke: string): Promise<Versand> {
  const eintrag = (await api.postausgang()).find((e) => e.marke === marke);
  if (eintrag) return eintrag.haengt ? (istRueckfrage(eintrag.fehler) ? "frage" : "haengt") : "unterwegs";
  const stand = (await api.auftragStand({ marke })) as { vorhanden?: unknown; erledigt?: unknown } | null;
  if (stand?.erledigt === true) return "gesendet";
  return stand?.vorhanden === true ? "unterwegs" : "verworfen";
}

/** The card's sub-line with the mail's state in place of its last part ("Freigabe 3 · 12.05. 10:00 · …"). */
export function mitVersand(unterzeile: string, v: Versand): string {
  const i = unterzeile.lastIndexOf(" · ");
  return `${i < 0 ? unterzeile : unterzeile.slice(0, i)} · ${VERSAND_TEXT[v]}`;
}

/** The state of the card's mail, asked again every two seconds until it was sent or discarded; null for others. */
export function useVersand(a: Aktion, api: Pick<Api, "postausgang" | "auftragStand">): Versand | null {
  const marke = versandMarke(a);
  const [versand, setVersand] = useState<Versand | null>(null);
  useEffect(() => {
    setVersand(null);
    if (!marke) return;
    let zuletzt: Versand | null = null;
    let aus = false;
    const w = new Wiederholer(
      async () => {
        zuletzt = await versandHolen(api, marke);
        if (!aus) setVersand(zuletzt);
      },
      { abstand: () => (zuletzt && ENDGUELTIG.has(zuletzt) ? null : VERSAND_TAKT_MS) },
    ).start();
    return () => {
      aus = true;
      w.stopp();
    };
  }, [marke, api]);
  // Until the outbox answered, the mail counts as on its way: the approved call only queued it.
  return marke ? (versand ?? "unterwegs") : null;
}
