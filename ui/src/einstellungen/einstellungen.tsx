// The settings screens (their own bundle): the section list and the selected section. Sections are
// registered here as their subsystems are built; the others still show a stand-in.
import { useEffect, useState, type ComponentType } from "react";
import { api, type KontoDto } from "../api";
import { KI_ABSCHNITTE } from "../assistent/einstellungen";
import KontenEinstellungen from "../konten/KontenEinstellungen";
import { MAIL_ABSCHNITTE } from "../mail/einstellungen";
import McpEinstellungen from "../mcp/McpEinstellungen";
import Erweiterungen from "../erweiterungen/Erweiterungen";
import { Platzhalter } from "../platzhalter/Platzhalter";
import SignaturenEinstellungen from "./Signaturen";
import { AnsichtAbschnitt } from "../dienste/Ansicht";
import { SpamfilterAbschnitt } from "../spam/Quarantaene";
import { AktualisierungAbschnitt, UeberAbschnitt } from "../dienste/Einstellungen";
import { updateFolgen, updatePruefenGeteilt, updateVerfuegbar } from "../rahmen/updateFlagge";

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

/** The signature settings with the accounts they are written for. */
function Signaturen() {
  const [konten, setKonten] = useState<KontoDto[]>([]);
  useEffect(() => {
    api.konten().then(setKonten, () => setKonten([]));
  }, []);
  return <SignaturenEinstellungen konten={konten} />;
}

const GEBAUT: Record<string, ComponentType> = {
  ...MAIL_ABSCHNITTE,
  ...KI_ABSCHNITTE,
  konten: KontenEinstellungen,
  signaturen: Signaturen,
  mcp: McpEinstellungen,
  erweiterungen: Erweiterungen,
  spamfilter: SpamfilterAbschnitt,
  ansicht: AnsichtAbschnitt,
  ueber: UeberAbschnitt,
  update: AktualisierungAbschnitt,
};

export default function Einstellungen() {
  const [gewaehlt, setGewaehlt] = useState(ABSCHNITTE[0]!.id);
  const [updateDa, setUpdateDa] = useState(updateVerfuegbar);
  useEffect(() => {
    const aus = updateFolgen(setUpdateDa);
    updatePruefenGeteilt().catch(() => undefined);
    return () => {
      aus();
    };
  }, []);
  const Abschnitt = GEBAUT[gewaehlt];
  const titel = gewaehlt === "update" ? "Aktualisierung" : (ABSCHNITTE.find((a) => a.id === gewaehlt)?.titel ?? gewaehlt);
  return (
    <div className="einstellungen">
      <nav className="einstellungen-liste" aria-label="Einstellungen">
        {ABSCHNITTE.map((a) => (
          <button key={a.id} data-abschnitt={a.id} aria-current={a.id === gewaehlt ? "page" : undefined} onClick={() => setGewaehlt(a.id)}>
            {a.titel}
          </button>
        ))}
        {(updateDa || gewaehlt === "update") && (
          <>
            <hr className="einstellungen-trenner" />
            <button data-abschnitt="update" aria-current={gewaehlt === "update" ? "page" : undefined} onClick={() => setGewaehlt("update")}>
              <i className="ph ph-download-simple" aria-hidden="true" /> {updateDa ? "Update verfügbar" : "Aktualisierung"}
            </button>
          </>
        )}
      </nav>
      <div className="einstellungen-inhalt">
        {Abschnitt ? <Abschnitt key={gewaehlt} /> : <Platzhalter titel={titel} icon="ph-gear-six" text={`${titel} kommt in einem späteren Ausbau.`} />}
      </div>
    </div>
  );
}
