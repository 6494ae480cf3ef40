// The settings screens (their own bundle). Sections are added here as their subsystems are built.
import { Platzhalter } from "../platzhalter/Platzhalter";

export default function Einstellungen() {
  return (
    <Platzhalter
      titel="Einstellungen"
      icon="ph-gear-six"
      text="Konten, Signaturen, Kategorien, Spamfilter, Regeln, Abwesenheit, Assistent, Ansicht, Tastenkürzel, Anbindungen, MCP, Erweiterungen, Über und Updates kommen in späteren Ausbauten."
    />
  );
}
