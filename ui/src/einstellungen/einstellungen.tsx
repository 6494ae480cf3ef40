// The settings screens (their own bundle). Sections are added here as their subsystems are built.
import { useEffect, useState, type ComponentType } from "react";
import { api, type KontoDto } from "../api";
import { Platzhalter } from "../platzhalter/Platzhalter";
import SignaturenEinstellungen from "./Signaturen";

interface Abschnitt {
  id: string;
  titel: string;
  icon: string;
  Inhalt: ComponentType<{ konten: KontoDto[] }>;
}

/** The built sections, in the order of the settings rail (second after "Konten"). */
export const ABSCHNITTE: Abschnitt[] = [{ id: "signaturen", titel: "Signaturen", icon: "ph-signature", Inhalt: SignaturenEinstellungen }];

export default function Einstellungen() {
  const [konten, setKonten] = useState<KontoDto[]>([]);
  const [gewaehlt, setGewaehlt] = useState<string | null>(null);
  useEffect(() => {
    api.konten().then(setKonten, () => setKonten([]));
  }, []);
  const abschnitt = ABSCHNITTE.find((a) => a.id === gewaehlt);
  return (
    <div style={{ display: "flex", height: "100%", minHeight: 0 }}>
      <nav aria-label="Einstellungen" style={{ width: 200, padding: 10, borderRight: "1px solid var(--bd)", display: "flex", flexDirection: "column", gap: 4 }}>
        {ABSCHNITTE.map((a) => (
          <button key={a.id} className="knopf" aria-current={gewaehlt === a.id} style={{ textAlign: "left" }} onClick={() => setGewaehlt(a.id)}>
            <i className={`ph ${a.icon}`} /> {a.titel}
          </button>
        ))}
      </nav>
      <div style={{ flex: 1, overflow: "auto" }}>
        {abschnitt ? (
          <abschnitt.Inhalt konten={konten} />
        ) : (
          <Platzhalter
            titel="Einstellungen"
            icon="ph-gear-six"
            text="Konten, Signaturen, Kategorien, Spamfilter, Regeln, Abwesenheit, Assistent, Ansicht, Tastenkürzel, Anbindungen, MCP, Erweiterungen, Über und Updates kommen in späteren Ausbauten."
          />
        )}
      </div>
    </div>
  );
}
