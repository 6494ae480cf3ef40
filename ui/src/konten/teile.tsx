// Pieces both account screens share: the retention choice, the Exchange fields and the consent box.
import { useEffect, useRef, useState } from "react";
import { api } from "../api";
import { hinweisTeile } from "../rahmen/statustexte";
import { AUFBEWAHRUNG, alsVerbindenFehler, fehlerInWorten, type Felder } from "./konten";
import "./konten.css";

/**
 * Calls `aktion` on Escape while `aktiv`. The listener stays registered across renders (the action is read from a
 * ref), so a re-render during the same key event cannot drop it.
 */
export function useEscape(aktiv: boolean, aktion: () => void) {
  const ref = useRef(aktion);
  ref.current = aktion;
  useEffect(() => {
    if (!aktiv) return;
    const taste = (e: KeyboardEvent) => e.key === "Escape" && ref.current();
    window.addEventListener("keydown", taste);
    return () => window.removeEventListener("keydown", taste);
  }, [aktiv]);
}

export function AufbewahrungWahl({ wert, setzen, label }: { wert: number; setzen: (tage: number) => void; label: string }) {
  return (
    <select className="konten-wahl" aria-label={label} value={wert} onChange={(e) => setzen(Number(e.target.value))}>
      {AUFBEWAHRUNG.map((a) => (
        <option key={a.tage} value={a.tage}>
          {a.label}
        </option>
      ))}
    </select>
  );
}

/** The Exchange fields: server, user and password (the latter two hidden with the Windows sign-in). */
export function ExchangeFelder({
  felder,
  setzen,
  windowsAngebot,
  gesperrt,
}: {
  felder: Felder;
  setzen: (f: Felder) => void;
  windowsAngebot: boolean;
  gesperrt: boolean;
}) {
  const feld = (k: keyof Felder) => (e: React.ChangeEvent<HTMLInputElement>) => setzen({ ...felder, [k]: e.target.value });
  return (
    <>
      <label className="konten-feld">
        <span>Server</span>
        <input value={felder.server} onChange={feld("server")} disabled={gesperrt} spellCheck={false} />
      </label>
      {windowsAngebot && (
        <label className="konten-haken">
          <input type="checkbox" checked={felder.windows} disabled={gesperrt} onChange={(e) => setzen({ ...felder, windows: e.target.checked })} />
          Mit der aktuellen Windows-Anmeldung verbinden
        </label>
      )}
      {!felder.windows && (
        <>
          <label className="konten-feld">
            <span>Benutzer</span>
            <input
              value={felder.benutzer}
              onChange={feld("benutzer")}
              disabled={gesperrt}
              placeholder="Benutzername (leer = E-Mail-Adresse)"
              spellCheck={false}
            />
          </label>
          <label className="konten-feld">
            <span>Kennwort</span>
            <input type="password" value={felder.kennwort} onChange={feld("kennwort")} disabled={gesperrt} />
          </label>
        </>
      )}
    </>
  );
}

export function AdressFeld({ felder, setzen, gesperrt }: { felder: Felder; setzen: (f: Felder) => void; gesperrt: boolean }) {
  return (
    <label className="konten-feld">
      <span>E-Mail-Adresse</span>
      <input type="email" value={felder.adresse} onChange={(e) => setzen({ ...felder, adresse: e.target.value })} disabled={gesperrt} spellCheck={false} />
    </label>
  );
}

const FREIGABE_ERKLAERUNG =
  "Das Postfach ist erreichbar — in diesem Mandanten hat nur noch niemand zugestimmt. Ein Administrator gibt Vexo Pavon einmal frei; danach meldet sich jeder ohne weitere Rückfrage an.";

/** A failed connect: the consent box when a link came along, else the error text. */
export function VerbindenFehlerAnzeige({
  fehler,
  adresse,
  kopieren,
  kopiert,
  nachFreigabe,
}: {
  fehler: { text: string; freigabe: string | null };
  adresse: string;
  kopieren: string;
  kopiert: string;
  nachFreigabe: () => void;
}) {
  const [wartet, setWartet] = useState(false);
  const [kopierStand, setKopierStand] = useState<"" | "ok" | string>("");
  const [freigabeFehler, setFreigabeFehler] = useState<string | null>(null);
  if (!fehler.freigabe) return <FehlerMitDetails text={fehler.text} />;
  const link = fehler.freigabe;
  const freigeben = async () => {
    setWartet(true);
    setFreigabeFehler(null);
    try {
      await api.freigabeStarten({ adresse: adresse.trim() });
      setWartet(false);
      nachFreigabe();
    } catch (e) {
      setWartet(false);
      setFreigabeFehler(alsVerbindenFehler(e).text);
    }
  };
  const linkKopieren = async () => {
    try {
      await navigator.clipboard.writeText(link);
      setKopierStand("ok");
    } catch (e) {
      setKopierStand(e instanceof Error ? e.message : String(e));
    }
  };
  return (
    <div className="konten-kasten konten-freigabe" role="alert">
      <p>{FREIGABE_ERKLAERUNG}</p>
      <div className="konten-reihe">
        <button className="knopf akzent" disabled={wartet} onClick={freigeben}>
          {wartet ? "Warte auf die Freigabe …" : "Ich bin Administrator — jetzt freigeben"}
        </button>
        <button className="knopf" onClick={linkKopieren}>
          {kopierStand === "ok" ? kopiert : kopieren}
        </button>
      </div>
      {kopierStand !== "" && kopierStand !== "ok" && <p className="fehler">Die Adresse liess sich nicht in die Zwischenablage legen: {kopierStand}</p>}
      <p className="konten-link">{link}</p>
      <p className="fehler">{freigabeFehler ?? fehler.text}</p>
    </div>
  );
}

/** The program's own text, shown and hidden again by a "Details" button. */
function Details({ text }: { text: string }) {
  const [offen, setOffen] = useState(false);
  return (
    <>
      <button className="knopf konten-details-knopf" aria-expanded={offen} onClick={() => setOffen((d) => !d)}>
        Details
      </button>
      {offen && <pre className="konten-details">{text}</pre>}
    </>
  );
}

/** A failure in the user's words; the core's own text behind "Details" when the words differ from it. */
export function FehlerMitDetails({ text }: { text: string }) {
  const worte = fehlerInWorten(text);
  return (
    <div className="konten-kasten fehler" role="alert">
      <p>{worte}</p>
      {worte !== text && <Details text={text} />}
    </div>
  );
}

/**
 * Why the program runs on a store in memory (the status's `storageGrund`), at the top of a connect dialog: what is
 * connected there is lost at exit. The user's words, the store's own text behind "Details".
 */
export function AblageWarnung({ grund }: { grund: string }) {
  const { worte, technisch } = hinweisTeile(grund);
  return (
    <div className="konten-kasten konten-warnung" role="note" data-testid="ablage-warnung">
      <p>
        <i className="ph ph-warning" aria-hidden="true" /> {worte}
      </p>
      {technisch !== "" && <Details text={technisch} />}
    </div>
  );
}
