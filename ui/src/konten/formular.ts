// The form state both connect dialogs share: kind, fields, retention, the sign-in identity check when the
// dialog opens, and the connect call itself.
import { useEffect, useRef, useState } from "react";
import { api } from "../api";
import {
  LEERE_FELDER, alsVerbindenFehler, exchangeArgumente, identitaetLesen, microsoftAdresse, type Felder, type Identitaet,
  type IdentitaetsFolge,
} from "./konten";

export function useVerbindenFormular(
  offen: boolean,
  mitMicrosoft: boolean,
  pruefText: string,
  auswerten: (f: Felder, antwort: Identitaet | null, fehler?: string) => IdentitaetsFolge,
) {
  const [microsoft, setMicrosoft] = useState(mitMicrosoft);
  const [felder, setFelder] = useState<Felder>(LEERE_FELDER);
  const [tage, setTage] = useState(0);
  const [status, setStatus] = useState("");
  const [windowsAngebot, setWindowsAngebot] = useState(false);
  const [anwendungsId, setAnwendungsId] = useState(true);
  const [laeuft, setLaeuft] = useState(false);
  const [fehler, setFehler] = useState<{ text: string; freigabe: string | null } | null>(null);
  const felderRef = useRef(felder);
  felderRef.current = felder;
  const auswertenRef = useRef(auswerten);
  auswertenRef.current = auswerten;

  useEffect(() => {
    if (!offen) return;
    let aus = false;
    setMicrosoft(mitMicrosoft);
    setFelder(LEERE_FELDER);
    setTage(0);
    setWindowsAngebot(false);
    setLaeuft(false);
    setFehler(null);
    setStatus(pruefText);
    const uebernehmen = (folge: IdentitaetsFolge) => {
      if (aus) return;
      setFelder(folge.felder);
      setWindowsAngebot(folge.windowsAngebot);
      setStatus(folge.status);
    };
    api.windowsIdentitaet().then(
      (a) => {
        const i = identitaetLesen(a);
        if (!aus) setAnwendungsId(i.anwendungsId);
        uebernehmen(auswertenRef.current(felderRef.current, i));
      },
      (e) => uebernehmen(auswertenRef.current(felderRef.current, null, alsVerbindenFehler(e).text)),
    );
    return () => {
      aus = true;
    };
  }, [offen, mitMicrosoft, pruefText]);

  /** Connects with the fields; on success the password is emptied and `erfolg` gets the answered address. */
  const verbinden = async (erfolg: (adresse: string) => void) => {
    setLaeuft(true);
    setFehler(null);
    try {
      const adresse = microsoft
        ? await api.kontoVerbinden({ adresse: microsoftAdresse(felder.adresse), aufbewahrungTage: tage })
        : await api.exchangeVerbinden(exchangeArgumente(felder, tage));
      setFelder((f) => ({ ...f, kennwort: "" }));
      setLaeuft(false);
      erfolg(typeof adresse === "string" ? adresse : felder.adresse.trim());
    } catch (e) {
      setLaeuft(false);
      setFehler(alsVerbindenFehler(e));
    }
  };

  // A failure belongs to the kind it was made with: switching the kind clears it.
  const artWaehlen = (m: boolean) => {
    setMicrosoft(m);
    setFehler(null);
  };

  return { microsoft, setMicrosoft: artWaehlen, anwendungsId, felder, setFelder, tage, setTage, status, windowsAngebot, laeuft, fehler, verbinden };
}
