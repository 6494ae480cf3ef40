// The settings screens (their own bundle): the section list and the selected section. Sections are
// registered here as their subsystems are built; the others still show a stand-in.
import { useState, type ComponentType } from "react";
import KontenEinstellungen from "../konten/KontenEinstellungen";
import { Platzhalter } from "../platzhalter/Platzhalter";

export const ABSCHNITTE: readonly { id: string; titel: string }[] = [
  { id: "konten", titel: "Konten" },
  { id: "signaturen", titel: "Signaturen" },
  { id: "kategorien", titel: "Kategorien" },
  { id: "spamfilter", titel: "Spamfilter" },
  { id: "regeln", titel: "Regeln" },
  { id: "abwesenheit", titel: "Abwesenheit" },
  { id: "ki", titel: "Assistent" },
  { id: "ansicht", titel: "Ansicht" },
  { id: "tasten", titel: "Tastenkürzel" },
  { id: "anbindungen", titel: "Anbindungen" },
  { id: "mcp", titel: "MCP" },
  { id: "erweiterungen", titel: "Erweiterungen" },
  { id: "ueber", titel: "Über" },
];

const GEBAUT: Record<string, ComponentType> = {
  konten: KontenEinstellungen,
};

export default function Einstellungen() {
  const [gewaehlt, setGewaehlt] = useState(ABSCHNITTE[0]!.id);
  const Abschnitt = GEBAUT[gewaehlt];
  const titel = ABSCHNITTE.find((a) => a.id === gewaehlt)?.titel ?? gewaehlt;
  return (
    <div className="einstellungen" style={{ display: "flex", height: "100%", minHeight: 0 }}>
      <nav
        className="einstellungen-liste"
        aria-label="Einstellungen"
        style={{ width: 200, flex: "none", padding: 10, borderRight: "1px solid var(--bd)", display: "flex", flexDirection: "column", gap: 2 }}
      >
        <h2 style={{ fontSize: 15, margin: "6px 10px 10px" }}>Einstellungen</h2>
        {ABSCHNITTE.map((a) => (
          <button
            key={a.id}
            className="knopf"
            data-abschnitt={a.id}
            aria-current={a.id === gewaehlt ? "page" : undefined}
            style={{ textAlign: "left", background: a.id === gewaehlt ? "var(--sel)" : "transparent", borderColor: "transparent" }}
            onClick={() => setGewaehlt(a.id)}
          >
            {a.titel}
          </button>
        ))}
      </nav>
      <div className="einstellungen-inhalt" style={{ flex: 1, minWidth: 0, overflow: "auto" }}>
        {Abschnitt ? <Abschnitt key={gewaehlt} /> : <Platzhalter titel={titel} icon="ph-gear-six" text={`${titel} kommt in einem späteren Ausbau.`} />}
      </div>
    </div>
  );
}
