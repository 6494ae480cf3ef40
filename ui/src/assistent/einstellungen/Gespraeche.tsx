// The settings panel "Pavon-Gespräche": the agent's conversations with create, rename, archive, reopen, open in
// the chat and copy-history actions. It does not poll; it reloads after each of its own actions.
import { useCallback, useEffect, useState } from "react";
import { api } from "../../api";

interface Gespraech {
  id: number;
  titel: string;
  archiviert: boolean;
}

const fehlerText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const imChatOeffnen = (gespraech: number) =>
  window.dispatchEvent(new CustomEvent("pavon-chat-oeffnen", { detail: { gespraech } }));

export function Gespraeche() {
  const [liste, setListe] = useState<Gespraech[]>([]);
  const [titel, setTitel] = useState<Record<number, string>>({});
  const [neu, setNeu] = useState("");
  const [beschaeftigt, setBeschaeftigt] = useState(false);
  const [fehler, setFehler] = useState("");
  const [status, setStatus] = useState("");

  const laden = useCallback(async () => {
    const s = (await api.agentStand({ gespraech: 1 })) as { gespraeche?: Gespraech[] };
    setListe(Array.isArray(s?.gespraeche) ? s.gespraeche : []);
  }, []);

  useEffect(() => {
    if (api.live) laden().catch((e) => setFehler(fehlerText(e)));
  }, [laden]);

  const handeln = async (f: () => Promise<void>) => {
    setBeschaeftigt(true);
    setFehler("");
    setStatus("");
    try {
      await f();
      await laden();
    } catch (e) {
      setFehler(fehlerText(e));
    } finally {
      setBeschaeftigt(false);
    }
  };

  const aendern = (g: Gespraech, archiviert: boolean, text = g.titel) =>
    api.agentGespraechAendern({ id: g.id, titel: text, archiviert });

  return (
    <section className="ki-karte" aria-label="Pavon-Gespräche">
      <h3>Pavon-Gespräche</h3>
      <p className="hinweis">
        Jeder Vorgang hat einen eigenen Verlauf und eigene Freigaben. Das persönliche Arbeitswissen gilt über Gespräche
        hinweg. Hintergrundmeldungen erscheinen im allgemeinen Gespräch.
      </p>
      {fehler && <p role="alert">{fehler}</p>}
      {status && <p role="status">{status}</p>}
      <div className="pavon-gespraech-zeile">
        <input
          aria-label="Titel für neues Gespräch"
          placeholder="Neuer Vorgang"
          maxLength={200}
          value={neu}
          onChange={(e) => setNeu(e.target.value)}
        />
        <button
          type="button"
          disabled={beschaeftigt || !api.live}
          onClick={() =>
            handeln(async () => {
              const id = await api.agentGespraechNeu({ titel: neu.trim() || "Neues Gespräch" });
              setNeu("");
              if (typeof id === "number") imChatOeffnen(id);
            })
          }
        >
          Neues Gespräch
        </button>
      </div>
      <ul className="pavon-gespraeche">
        {liste.map((g) => (
          <li key={g.id} className="pavon-gespraech-zeile">
            <span>{g.archiviert ? "Archiviert" : "Gespräch"}</span>
            <input
              aria-label={`Titel Gespräch ${g.id}`}
              maxLength={200}
              value={titel[g.id] ?? g.titel}
              onChange={(e) => setTitel((t) => ({ ...t, [g.id]: e.target.value }))}
            />
            <button type="button" disabled={beschaeftigt} onClick={() => handeln(async () => void (await aendern(g, g.archiviert, titel[g.id] ?? g.titel)))}>
              Titel speichern
            </button>
            <button
              type="button"
              disabled={beschaeftigt}
              onClick={() =>
                handeln(async () => {
                  if (g.archiviert) await aendern(g, false);
                  imChatOeffnen(g.id);
                })
              }
            >
              {g.archiviert ? "Wieder öffnen" : "Öffnen"}
            </button>
            {!g.archiviert && (
              <button type="button" disabled={beschaeftigt} onClick={() => handeln(async () => void (await aendern(g, true)))}>
                Archivieren
              </button>
            )}
            <button
              type="button"
              disabled={beschaeftigt}
              onClick={() =>
                handeln(async () => {
                  const verlauf = await api.agentExport({ gespraech: g.id });
                  await navigator.clipboard.writeText(JSON.stringify(verlauf, null, 2));
                  setStatus("Vollständiger Gesprächsverlauf und Aktionsprotokoll kopiert.");
                })
              }
            >
              Verlauf kopieren
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
