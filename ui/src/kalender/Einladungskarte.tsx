// The invitation card of the reading pane: answers a meeting request that arrived as a message.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, type AnlassDto, type EntwurfDto } from "../api";
import { useRahmen } from "../rahmen/dienste";
import { fehlerText } from "./gemeinsam";
import { serverWeg, SERVER_WEG } from "./serverfehler";
import { inhaltText } from "./ungespeichert";

type Antwort = "zusagen" | "vorbehalt" | "absagen";
const ZUSTAND: Record<Antwort, string> = { zusagen: "zugesagt", vorbehalt: "vorbehalt", absagen: "abgesagt" };
const STAND_TEXT: Record<string, string> = {
  zugesagt: "Du hast zugesagt.",
  vorbehalt: "Du hast unter Vorbehalt zugesagt.",
  abgesagt: "Du hast abgesagt.",
  organisator: "Deine eigene Einladung — der Organisator sagt sich nicht zu.",
};

export function einladungsTitel(einladung: string | null): string {
  if (einladung === "absage") return "Besprechung abgesagt";
  if (einladung === "antwort") return "Antwort auf eine Besprechung";
  if (einladung === "aktualisierung") return "Besprechung geändert";
  return "Besprechungsanfrage";
}

/**
 * Shown for a message whose occasion is an event with an invitation kind. `wann` is the date, time
 * and place as the reading pane writes them beside the heading.
 */
export function Einladungskarte(p: { nachricht: string; konto: string | null; anlass: AnlassDto | null; wann?: string }) {
  const [antwort, setAntwort] = useState<Antwort | null>(null);
  const [senden, setSenden] = useState(true);
  const [kommentar, setKommentar] = useState("");
  const [laeuft, setLaeuft] = useState(false);
  const [fehler, setFehler] = useState<string | null>(null);
  // An answer the server did not take yet: kept on this computer by the core, which sends it once the server answers.
  const [behalten, setBehalten] = useState<EntwurfDto | null>(null);
  const { neuLaden } = useRahmen();
  const behaltenLesen = useCallback(async () => {
    try {
      const e = (await api.entwuerfe({ art: "antwort", konto: p.konto })).find((x) => x.id === p.nachricht) ?? null;
      setBehalten(e);
      return e;
    } catch {
      return null;
    }
  }, [p.nachricht, p.konto]);
  useEffect(() => {
    void behaltenLesen();
  }, [behaltenLesen, neuLaden]);
  // The buttons are grey while the answer goes out, which takes the focus from the pressed one: it comes back there
  // once they are enabled again (not before: a disabled button takes no focus), where the user decides anew or goes
  // on with Tab.
  const gedrueckt = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    const knopf = gedrueckt.current;
    if (laeuft || !knopf) return;
    gedrueckt.current = null;
    const jetzt = document.activeElement;
    if (knopf.isConnected && (!jetzt || jetzt === document.body)) knopf.focus();
  }, [laeuft]);
  useEffect(() => {
    setAntwort(null);
    setSenden(true);
    setKommentar("");
    setFehler(null);
  }, [p.nachricht]);
  const a = p.anlass;
  if (!a || a.art !== "termin" || !a.einladung) return null;
  const gemerkt = behalten ? (inhaltText(behalten, "antwort") as Antwort) : null;
  const stand = gemerkt && ZUSTAND[gemerkt] ? ZUSTAND[gemerkt] : antwort ? ZUSTAND[antwort] : (a.zusage ?? "offen");
  const antworten = async (x: Antwort, knopf: HTMLButtonElement, mit = { senden, kommentar: senden && kommentar.trim() !== "" ? kommentar : null }) => {
    gedrueckt.current = knopf;
    setLaeuft(true);
    setFehler(null);
    try {
      await api.einladungBeantworten({ id: p.nachricht, antwort: x, senden: mit.senden, kommentar: mit.kommentar, konto: p.konto });
      setAntwort(x);
      setBehalten(null);
    } catch (e) {
      // Kept by the core when the server could not take it now (or refused it: then the reason shows below).
      const kept = await behaltenLesen();
      if (kept) setAntwort(x);
      else setFehler(`Die Antwort ging nicht hinaus: ${fehlerText(e)}`);
    } finally {
      setLaeuft(false);
    }
  };
  const verwerfen = async () => {
    if (!behalten) return;
    try {
      await api.entwurfVerwerfen({ marke: behalten.marke, konto: p.konto });
      setAntwort(null);
    } catch (e) {
      setFehler(`Die gemerkte Antwort liess sich nicht verwerfen: ${fehlerText(e)}`);
    }
    await behaltenLesen();
  };
  let text: string | null = null;
  if (a.einladung === "absage") text = "Der Termin ist beim Organisator gestrichen. Hier gibt es nichts mehr zuzusagen.";
  else if (a.einladung === "antwort") text = "Ein Teilnehmer hat geantwortet. Deine eigene Zusage steht an der Einladung.";
  else if (stand !== "offen" && STAND_TEXT[stand]) text = STAND_TEXT[stand] + (a.beantwortbar ? " Umentscheiden geht — wähle einfach neu." : "");
  return (
    <div className="pim-kasten" role="region" aria-label={einladungsTitel(a.einladung)} style={{ display: "flex", flexDirection: "column", gap: 8 }}>
      <div className="pim-feld-reihe">
        <i aria-hidden className="ph ph-calendar-check" />
        <strong>{einladungsTitel(a.einladung)}</strong>
        {p.wann && <span className="pim-blass">{p.wann}</span>}
      </div>
      {text && <div>{text}</div>}
      {behalten && !behalten.abgewiesen && (
        <div className="pim-blass" role="status">
          {serverWeg(behalten.fehler) ? `${SERVER_WEG} ` : ""}Die Antwort ist noch nicht beim Server. Sie bleibt auf diesem Rechner und geht hinaus, sobald er wieder antwortet.
        </div>
      )}
      {behalten && behalten.abgewiesen && (
        <div className="pim-fehler" role="alert">
          <div>Der Server hat die Antwort abgelehnt: {behalten.fehler}</div>
          <div className="pim-feld-reihe">
            <button
              className="pim-knopf"
              disabled={laeuft || !gemerkt}
              onClick={(e) => {
                const mit = { senden: behalten.inhalt.senden !== false, kommentar: inhaltText(behalten, "kommentar") || null };
                if (gemerkt) void antworten(gemerkt, e.currentTarget, mit);
              }}
            >
              Erneut versuchen
            </button>
            <button className="pim-knopf" disabled={laeuft} onClick={() => void verwerfen()}>
              Verwerfen
            </button>
          </div>
        </div>
      )}
      {a.beantwortbar && (
        <>
          <div className="pim-feld-reihe">
            {(
              [
                ["zusagen", "Zusagen"],
                ["vorbehalt", "Mit Vorbehalt"],
                ["absagen", "Absagen"],
              ] as const
            ).map(([x, label]) => (
              <button key={x} className={`pim-knopf${stand === ZUSTAND[x] ? " an" : ""}`} disabled={laeuft} onClick={(e) => void antworten(x, e.currentTarget)}>
                {label}
              </button>
            ))}
            <label className="pim-feld-reihe" data-tip={senden ? "Der Organisator bekommt deine Antwort per Mail" : "Nur der eigene Kalender wird nachgetragen — der Organisator erfährt nichts"}>
              <input type="checkbox" checked={senden} onChange={(e) => setSenden(e.target.checked)} /> Antwort senden
            </label>
          </div>
          {senden && <input type="text" placeholder="Ein Wort dazu (freiwillig)" aria-label="Ein Wort dazu (freiwillig)" value={kommentar} onChange={(e) => setKommentar(e.target.value)} />}
        </>
      )}
      {fehler && (
        <div className="pim-fehler" role="alert">
          {fehler}
        </div>
      )}
    </div>
  );
}
