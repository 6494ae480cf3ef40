// The invitation card of the reading pane: answers a meeting request that arrived as a message.
import { useEffect, useRef, useState } from "react";
import { api, type AnlassDto } from "../api";
import { fehlerText } from "./gemeinsam";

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
  const stand = antwort ? ZUSTAND[antwort] : (a.zusage ?? "offen");
  const antworten = async (x: Antwort, knopf: HTMLButtonElement) => {
    gedrueckt.current = knopf;
    setLaeuft(true);
    setFehler(null);
    try {
      await api.einladungBeantworten({ id: p.nachricht, antwort: x, senden, kommentar: senden && kommentar.trim() !== "" ? kommentar : null, konto: p.konto });
      setAntwort(x);
    } catch (e) {
      setFehler(`Die Antwort ging nicht hinaus: ${fehlerText(e)}`);
    } finally {
      setLaeuft(false);
    }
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
