// The settings screens (their own bundle): the section list and the selected section. Sections are
// registered here as their subsystems are built; the others still show a stand-in.
import { useEffect, useState, type ComponentType } from "react";
import { api, type KontoDto } from "../api";
import AnbindungenEinstellungen from "../anbindungen/AnbindungenEinstellungen";
import { KI_ABSCHNITTE } from "../assistent/einstellungen";
import KontenEinstellungen from "../konten/KontenEinstellungen";
import { MAIL_ABSCHNITTE } from "../mail/einstellungen";
import McpEinstellungen from "../mcp/McpEinstellungen";
import Erweiterungen from "../erweiterungen/Erweiterungen";
import GedaechtnisPanel from "../assistent/gedaechtnis/Gedaechtnis";
import { Platzhalter } from "../platzhalter/Platzhalter";
import SignaturenEinstellungen from "./Signaturen";
import Tastenkuerzel from "./Tastenkuerzel";
import { AnsichtAbschnitt } from "../dienste/Ansicht";
import { SpamfilterAbschnitt } from "../spam/Quarantaene";
import { AktualisierungAbschnitt, UeberAbschnitt } from "../dienste/Einstellungen";
import { updateFolgen, updatePruefenGeteilt, updateVerfuegbar } from "../rahmen/updateFlagge";
import { useBeitraege } from "../plugins/liste";
import { PluginSeite } from "../plugins/PluginSeite";

export const ABSCHNITTE: readonly { id: string; titel: string }[] = [
  { id: "konten", titel: "Konten" },
  { id: "signaturen", titel: "Signaturen" },
  { id: "kategorien", titel: "Kategorien" },
  { id: "spamfilter", titel: "Spamfilter" },
  { id: "regeln", titel: "Regeln" },
  { id: "abwesenheit", titel: "Abwesenheit" },
  { id: "ki", titel: "Assistent" },
  { id: "gedaechtnis", titel: "Kontext und Gedächtnis" },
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
  anbindungen: AnbindungenEinstellungen,
  erweiterungen: Erweiterungen,
  gedaechtnis: GedaechtnisPanel,
  spamfilter: SpamfilterAbschnitt,
  ansicht: AnsichtAbschnitt,
  tasten: Tastenkuerzel,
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
  // Settings pages of plug-ins follow the built-in sections; the relay plug-in's own one replaces "Spamfilter".
  const alleBeitraege = useBeitraege();
  const pluginAbschnitte = alleBeitraege.filter((b) => b.ort === "einstellungen");
  const abschnitte = pluginAbschnitte.some((b) => b.plugin === "sendrik") ? ABSCHNITTE.filter((a) => a.id !== "spamfilter") : ABSCHNITTE;
  const pluginGewaehlt = pluginAbschnitte.find((b) => `plugin:${b.plugin}:${b.id}` === gewaehlt);
  const Abschnitt = GEBAUT[gewaehlt];
  const titel = pluginGewaehlt
    ? pluginGewaehlt.titel
    : gewaehlt === "update"
      ? "Aktualisierung"
      : (ABSCHNITTE.find((a) => a.id === gewaehlt)?.titel ?? gewaehlt);
  return (
    <div className="einstellungen">
      <nav className="einstellungen-liste" aria-label="Einstellungen">
        {abschnitte.map((a) => (
          <button key={a.id} data-abschnitt={a.id} aria-current={a.id === gewaehlt ? "page" : undefined} onClick={() => setGewaehlt(a.id)}>
            {a.titel}
          </button>
        ))}
        {pluginAbschnitte.map((b) => {
          const id = `plugin:${b.plugin}:${b.id}`;
          return (
            <button key={id} data-abschnitt={id} aria-current={id === gewaehlt ? "page" : undefined} onClick={() => setGewaehlt(id)}>
              <i className={`ph ph-${b.icon} plugin-icon`} aria-hidden="true" /> {b.titel}
            </button>
          );
        })}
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
        {pluginGewaehlt ? (
          <section className="einstellungen-plugin" aria-label={titel}>
            <h2>{titel}</h2>
            <PluginSeite plugin={pluginGewaehlt.plugin} beitrag={pluginGewaehlt.id} kontext={null} beitraege={alleBeitraege} />
          </section>
        ) : Abschnitt ? (
          <Abschnitt key={gewaehlt} />
        ) : (
          <Platzhalter titel={titel} icon="ph-gear-six" text={`${titel} kommt in einem späteren Ausbau.`} />
        )}
      </div>
    </div>
  );
}
