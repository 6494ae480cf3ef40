// What the first-run dialog and the accounts section share: retention choices, the connect form for Exchange and
// Microsoft 365, and the administrator-consent box.
import { useEffect, useState } from "react";
import { alsVerbindenFehler, api, isLive } from "../api";

export const AUFBEWAHRUNG: readonly { label: string; tage: number }[] = [
  { label: "1 Monat", tage: 30 },
  { label: "3 Monate", tage: 90 },
  { label: "6 Monate", tage: 180 },
  { label: "1 Jahr", tage: 365 },
  { label: "3 Jahre", tage: 1095 },
  { label: "5 Jahre", tage: 1825 },
  { label: "Alle", tage: 0 },
];

export const NUR_IN_DER_HUELLE = "Ein Postfach lässt sich nur in der Vexo Pavon-Hülle verbinden, nicht im Browser.";

export type Fehler = { text: string; freigabe: string | null };

/** Runs a connect or removal command; outside the shell it fails with the shell-only text. */
export async function imKern<T>(aufruf: () => Promise<T>): Promise<T> {
  if (!isLive) throw NUR_IN_DER_HUELLE;
  return aufruf();
}

export function AufbewahrungWahl({ wert, setzen, id }: { wert: number; setzen: (t: number) => void; id: string }) {
  return (
    <select id={id} data-testid="aufbewahrung" value={wert} onChange={(e) => setzen(Number(e.target.value))}>
      {AUFBEWAHRUNG.map((a) => (
        <option key={a.tage} value={a.tage}>
          {a.label}
        </option>
      ))}
    </select>
  );
}

/** The consent box: the explanation, "become administrator and grant", copy the link, the link and the error. */
export function Freigabe({
  fehler,
  adresse,
  danach,
  kopierText = "Adresse für die IT kopieren",
  kopiertText = "kopiert",
}: {
  fehler: Fehler;
  adresse: string;
  danach: () => void;
  kopierText?: string;
  kopiertText?: string;
}) {
  const [laeuft, setLaeuft] = useState(false);
  const [kopiert, setKopiert] = useState(false);
  const [meldung, setMeldung] = useState<string | null>(null);
  if (!fehler.freigabe) {
    return (
      <div className="konten-fehler" role="alert">
        {fehler.text}
      </div>
    );
  }
  const freigeben = async () => {
    setLaeuft(true);
    setMeldung(null);
    try {
      await imKern(() => api.freigabeStarten({ adresse }));
      danach();
    } catch (e) {
      setMeldung(alsVerbindenFehler(e).text);
    } finally {
      setLaeuft(false);
    }
  };
  const kopieren = async () => {
    try {
      await navigator.clipboard.writeText(fehler.freigabe!);
      setKopiert(true);
    } catch (e) {
      setMeldung(`Die Adresse liess sich nicht in die Zwischenablage legen: ${e instanceof Error ? e.message : String(e)}`);
    }
  };
  return (
    <div className="konten-freigabe" role="alert">
      <p>
        Das Postfach ist erreichbar — in diesem Mandanten hat nur noch niemand zugestimmt. Ein Administrator gibt Vexo
        Pavon einmal frei; danach meldet sich jeder ohne weitere Rückfrage an.
      </p>
      <div className="karte-knoepfe">
        <button className="knopf" disabled={laeuft} onClick={freigeben}>
          {laeuft ? "Warte auf die Freigabe …" : "Ich bin Administrator — jetzt freigeben"}
        </button>
        <button className="knopf" onClick={kopieren}>
          {kopiert ? kopiertText : kopierText}
        </button>
      </div>
      <code className="konten-link">{fehler.freigabe}</code>
      <div className="konten-fehler">{meldung ?? fehler.text}</div>
    </div>
  );
}

export type Art = "m365" | "exchange";

export interface Formular {
  art: Art;
  adresse: string;
  server: string;
  benutzer: string;
  kennwort: string;
  windows: boolean;
  tage: number;
}

export const LEERES_FORMULAR: Formular = { art: "m365", adresse: "", server: "", benutzer: "", kennwort: "", windows: false, tage: 0 };

/** Whether "Verbinden" may be pressed. */
export function verbindbar(f: Formular): boolean {
  if (f.art === "m365") return true;
  return f.server.trim() !== "" && f.adresse.trim() !== "" && (f.windows || f.kennwort !== "");
}

/** Connects with the form; answers the connected address. */
export async function verbinden(f: Formular): Promise<string> {
  if (f.art === "m365") {
    const adresse = f.adresse.trim();
    return String(await imKern(() => api.kontoVerbinden({ adresse: adresse === "" ? null : adresse, aufbewahrungTage: f.tage })));
  }
  return String(
    await imKern(() =>
      api.exchangeVerbinden({
        server: f.server.trim(),
        adresse: f.adresse.trim(),
        benutzer: f.benutzer.trim(),
        kennwort: f.kennwort,
        aufbewahrungTage: f.tage,
        windowsAnmeldung: f.windows,
      }),
    ),
  );
}

interface Identitaet {
  adresse: string | null;
  benutzer: string;
  domaene: string | null;
  ewsServer: string | null;
  windows: boolean;
}

/** Asks `windows_identitaet` once; pre-fills empty fields when a domain came along. Answers the status line. */
export function useIdentitaet(
  offen: boolean,
  setzen: (f: (alt: Formular) => Formular) => void,
  texte: { pruefen: string; keine: string; fehler?: string },
): { status: string; windowsMoeglich: boolean } {
  const [status, setStatus] = useState(texte.pruefen);
  const [windowsMoeglich, setWindowsMoeglich] = useState(false);
  useEffect(() => {
    if (!offen) return;
    let aktiv = true;
    setStatus(texte.pruefen);
    api.windowsIdentitaet().then(
      (antwort) => {
        if (!aktiv) return;
        const i = (antwort ?? {}) as Partial<Identitaet>;
        if (!i.domaene) {
          setStatus(texte.keine);
          setWindowsMoeglich(false);
          return;
        }
        setWindowsMoeglich(Boolean(i.windows));
        setzen((f) => ({
          ...f,
          adresse: f.adresse || i.adresse || "",
          benutzer: f.benutzer || i.benutzer || "",
          server: f.server || i.ewsServer || "",
          windows: Boolean(i.windows && i.adresse && i.ewsServer),
        }));
        setStatus(`Windows-Konto erkannt: ${i.benutzer ?? ""}@${i.domaene}.${i.ewsServer ? " Exchange-Server gefunden." : ""}`);
      },
      (e) => aktiv && setStatus(texte.fehler ?? alsVerbindenFehler(e).text),
    );
    return () => {
      aktiv = false;
    };
  }, [offen]);
  return { status, windowsMoeglich };
}

/** The fields of the connect form. */
export function Felder({
  f,
  setzen,
  windowsMoeglich,
  gesperrt,
}: {
  f: Formular;
  setzen: (f: (alt: Formular) => Formular) => void;
  windowsMoeglich: boolean;
  gesperrt: boolean;
}) {
  const feld = (k: keyof Formular) => (e: React.ChangeEvent<HTMLInputElement>) => {
    const wert = e.target.type === "checkbox" ? e.target.checked : e.target.value;
    setzen((alt) => ({ ...alt, [k]: wert }));
  };
  return (
    <div className="konten-felder">
      <label>
        E-Mail-Adresse
        <input data-testid="adresse" type="email" value={f.adresse} onChange={feld("adresse")} disabled={gesperrt} />
      </label>
      {f.art === "exchange" && (
        <>
          <label>
            Server
            <input data-testid="server" value={f.server} onChange={feld("server")} disabled={gesperrt} />
          </label>
          {windowsMoeglich && (
            <label className="konten-haken">
              <input type="checkbox" checked={f.windows} onChange={feld("windows")} disabled={gesperrt} />
              Mit der aktuellen Windows-Anmeldung verbinden
            </label>
          )}
          {!f.windows && (
            <>
              <label>
                Benutzer
                <input
                  data-testid="benutzer"
                  placeholder="Benutzername (leer = E-Mail-Adresse)"
                  value={f.benutzer}
                  onChange={feld("benutzer")}
                  disabled={gesperrt}
                />
              </label>
              <label>
                Kennwort
                <input data-testid="kennwort" type="password" value={f.kennwort} onChange={feld("kennwort")} disabled={gesperrt} />
              </label>
            </>
          )}
        </>
      )}
    </div>
  );
}

/** The connect button's run: connects with the form, empties the password and hands the address on. */
export function useVerbinden(f: Formular, setF: (f: (alt: Formular) => Formular) => void, erfolg: (adresse: string) => void) {
  const [laeuft, setLaeuft] = useState(false);
  const [fehler, setFehler] = useState<Fehler | null>(null);
  const los = async () => {
    setLaeuft(true);
    setFehler(null);
    try {
      const adresse = await verbinden(f);
      setF((alt) => ({ ...alt, kennwort: "" }));
      erfolg(adresse);
    } catch (e) {
      setFehler(alsVerbindenFehler(e));
    } finally {
      setLaeuft(false);
    }
  };
  return { laeuft, fehler, los };
}
