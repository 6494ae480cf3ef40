// What an editor of the calendar or the contacts does with a save the server did not take: the core keeps the
// content under the editor's token on this computer (also after leaving the editor, closing the window or a
// restart) and saves it once the server answers; a change the server refused waits for its user to change or
// discard it.
import { useEffect, useRef, useState } from "react";
import { api, type EntwurfArt, type EntwurfDto } from "../api";
import { fehlerText } from "./gemeinsam";
import { SERVER_WEG, serverWeg } from "./serverfehler";

/** A fresh editor token. */
export function neueMarke(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

/**
 * The editor's message after a save the server did not take. `was` is the entry with its article ("Der Termin",
 * "Der Kontakt"), `nicht` the editor's own sentence that it could not be saved; both are kept by the core meanwhile.
 */
export function nichtGespeichert(was: string, nicht: string, fehler: string, abgewiesen: boolean): string {
  if (serverWeg(fehler)) {
    return `${nicht}${SERVER_WEG} ${was} bleibt auf diesem Rechner und wird gespeichert, sobald der Server wieder antwortet.`;
  }
  if (abgewiesen) {
    return `${was} liess sich nicht speichern — der Server hat die Änderung abgelehnt: ${fehler} Sie bleibt auf diesem Rechner, bis du sie änderst oder verwirfst.`;
  }
  return `${nicht}${fehler}`;
}

/** A text field of kept content, or the fallback. */
export function inhaltText(e: EntwurfDto | null | undefined, feld: string, sonst = ""): string {
  const w = e?.inhalt[feld];
  return typeof w === "string" ? w : sonst;
}

/** A list of texts of kept content. */
export function inhaltTexte(e: EntwurfDto | null | undefined, feld: string): string[] {
  const w = e?.inhalt[feld];
  return Array.isArray(w) ? w.filter((x): x is string => typeof x === "string") : [];
}

/**
 * An editor's token and what the core keeps under it. `entwurf` is the kept content the editor opened with;
 * `inhalt` is the editor's current content in any stable text form; `speichern(marke)` saves it under the token.
 * After a save the server did not take, leaving the editor or closing the window saves once more when something was
 * typed since, so that it is kept as well; content left as the core keeps it is not sent again from here.
 */
export function useUngespeichert(p: {
  was: string;
  nicht: string;
  art: EntwurfArt;
  entwurf: EntwurfDto | null;
  konto: string | null;
  inhalt: string;
  speichern: (marke: string) => Promise<unknown>;
}) {
  const marke = useRef(p.entwurf?.marke ?? neueMarke()).current;
  const [behalten, setBehalten] = useState(p.entwurf !== null);
  const [meldung, setMeldung] = useState<string | null>(p.entwurf ? nichtGespeichert(p.was, p.nicht, p.entwurf.fehler, p.entwurf.abgewiesen) : null);
  const stand = useRef({ behalten: p.entwurf !== null, erledigt: false, speichern: p.speichern, inhalt: p.inhalt, gesichert: p.inhalt });
  stand.current.speichern = p.speichern;
  stand.current.behalten = behalten;
  stand.current.inhalt = p.inhalt;
  useEffect(() => {
    const weg = () => {
      const s = stand.current;
      if (!s.behalten || s.erledigt || s.inhalt === s.gesichert) return;
      s.erledigt = true;
      void s.speichern(marke).catch(() => undefined);
    };
    window.addEventListener("pagehide", weg);
    return () => {
      window.removeEventListener("pagehide", weg);
      weg();
    };
  }, [marke]);
  return {
    marke,
    behalten,
    meldung,
    /** A save failed: the core keeps the content under the token. */
    gescheitert(e: unknown) {
      const text = fehlerText(e);
      stand.current.gesichert = stand.current.inhalt;
      // Until the core says what it kept, an absent server is named as such, without the core's transfer details.
      setMeldung(`${p.nicht}${serverWeg(text) ? SERVER_WEG : text}`);
      // What the core kept, and whether the server refused it, the core alone knows.
      void api
        .entwuerfe({ art: p.art, konto: p.konto })
        .then((liste) => liste.find((x) => x.marke === marke) ?? null)
        .catch(() => null)
        .then((kept) => {
          if (!kept) return;
          setBehalten(true);
          setMeldung(nichtGespeichert(p.was, p.nicht, text, kept.abgewiesen));
        });
    },
    /** A save went through: nothing is kept any more. */
    gelungen() {
      stand.current.erledigt = true;
      setBehalten(false);
      setMeldung(null);
    },
    /** The user drops the kept content. */
    async verwerfen() {
      stand.current.erledigt = true;
      await api.entwurfVerwerfen({ marke, konto: p.konto }).catch(() => undefined);
      setBehalten(false);
    },
  };
}
