// The question overlay of the main window: approval questions of outside AI programs, answered once each.
import { useEffect, useState } from "react";
import { api } from "../api";
import "./mcp.css";

export interface McpFrage {
  marke: string;
  werkzeug: string;
  text: string;
  argumente: unknown;
}

const fehlerText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** `fragen` is the last answer of the frame's `mcp_fragen` poll, in the order the questions were asked;
 * `abfragefehler` the text of its latest failure, counted so that a repeated text shows again, or null once a later
 * poll succeeded (which clears the failure's text). */
export function McpFreigaben({ fragen, abfragefehler }: { fragen: unknown[]; abfragefehler?: { text: string; n: number } | null }) {
  const [beantwortet, setBeantwortet] = useState<Set<string>>(new Set());
  const [beschaeftigt, setBeschaeftigt] = useState(false);
  const [fehler, setFehler] = useState("");
  useEffect(() => {
    setFehler(abfragefehler ? abfragefehler.text : "");
  }, [abfragefehler]);
  const liste = (fragen as McpFrage[]).filter((f) => !beantwortet.has(f.marke));
  if (liste.length === 0) return null;

  const antworten = async (marke: string, ja: boolean) => {
    setBeschaeftigt(true);
    setFehler("");
    try {
      await api.mcpAntworten({ marke, ja });
      setBeantwortet((b) => new Set(b).add(marke));
    } catch (e) {
      setFehler(fehlerText(e));
    }
    setBeschaeftigt(false);
  };

  return (
    <aside className="mcp-freigaben" aria-label="MCP-Freigaben">
      <h3>MCP: Externes Programm möchte Änderungen ausführen</h3>
      {liste.map((f) => (
        <section key={f.marke} className="mcp-frage" data-marke={f.marke}>
          <p>{f.text}</p>
          {/* A line of its own, not run on after the sentence (also not for copying or a screen reader). */}
          {"\n"}
          <small>
            Werkzeug: <code>{f.werkzeug}</code>
          </small>
          <pre>{JSON.stringify(f.argumente, null, 2)}</pre>
          <div className="mcp-knoepfe">
            <button className="knopf" disabled={beschaeftigt} onClick={() => void antworten(f.marke, false)}>
              Ablehnen
            </button>
            <button className="knopf akzent" disabled={beschaeftigt} onClick={() => void antworten(f.marke, true)}>
              Einmal erlauben
            </button>
          </div>
        </section>
      ))}
      {fehler && (
        <p className="mcp-fehler" role="alert">
          {fehler}
        </p>
      )}
    </aside>
  );
}
