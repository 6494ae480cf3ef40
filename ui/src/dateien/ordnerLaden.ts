// Places and one folder listing at a time, as the files screen and the file chooser load them from the core.
// An answer that arrives after the folder changed again, or after the screen went away, is dropped.
import { useEffect, useState } from "react";
import { api } from "../api";
import { fehlerText } from "../mail/stand";
import { inhaltAus, orteAus, type Ordnerinhalt, type Ort } from "./dateilogik";

export interface OrdnerLaden {
  /** The start folder (stored by the screen); empty: the place `erster` picks once the places are known. */
  start: string;
  erster(orte: Ort[]): Ort | undefined;
  /** The error text of a failed listing. */
  gescheitert(ordner: string, text: string): string;
  geladen?(inhalt: Ordnerinhalt): void;
}

export function useOrdnerLaden({ start, erster, gescheitert, geladen }: OrdnerLaden) {
  const [orte, setOrte] = useState<Ort[] | null>(null);
  const [ordner, setOrdner] = useState(start);
  const [inhalt, setInhalt] = useState<Ordnerinhalt | null>(null);
  const [laedt, setLaedt] = useState(false);
  const [fehler, setFehler] = useState<string | null>(null);

  useEffect(() => {
    let aktiv = true;
    api.dateiorte().then(
      (x) => {
        if (!aktiv) return;
        const l = orteAus(x);
        setOrte(l);
        const e = erster(l);
        if (e) setOrdner((jetzt) => jetzt || e.pfad);
      },
      (e) => aktiv && setFehler(fehlerText(e)),
    );
    return () => {
      aktiv = false;
    };
    // Places are read once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (!ordner) return;
    let aktiv = true;
    setLaedt(true);
    setFehler(null);
    api.ordnerLesen({ pfad: ordner }).then(
      (x) => {
        if (!aktiv) return;
        const i = inhaltAus(x);
        setInhalt(i);
        setLaedt(false);
        geladen?.(i);
      },
      (e) => {
        if (!aktiv) return;
        setInhalt(null);
        setFehler(gescheitert(ordner, fehlerText(e)));
        setLaedt(false);
      },
    );
    return () => {
      aktiv = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ordner]);

  return { orte, ordner, setOrdner, inhalt, laedt, fehler, setFehler };
}
