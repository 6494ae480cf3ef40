// Light frames of the secondary windows: the look read once from local storage, the tooltip layer
// and the screen. They run none of the main window's polls.
import { Suspense, useEffect, useRef, useState, type ReactNode } from "react";
import { api } from "../api";
import { MODUL_BILDSCHIRME, MailFensterInhalt, VerfassenFensterBildschirm } from "../bildschirme";
import { aussehenLesen, wurzelSetzen } from "./aussehen";
import { entwurfAbholen, type Fenster } from "./fenster";
import { nachgeladen } from "./nachgeladen";
import { TooltipSchicht } from "./Tooltips";

/** The plug-in editor window (a chunk of its own). */
const EditorFenster = nachgeladen<{ schluessel: string }>(() => import("../editor/EditorFenster").then((m) => ({ default: m.EditorFenster })));

function LeichterRahmen({ art, children }: { art: string; children: ReactNode }) {
  const wurzel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (wurzel.current) wurzelSetzen(wurzel.current, aussehenLesen());
  }, []);
  return (
    <div className="app neben" ref={wurzel} data-fenster={art}>
      {children}
      <TooltipSchicht />
    </div>
  );
}

export const KEINE_NACHRICHT = "Diese Nachricht gibt es nicht mehr.";
export const KEIN_ZWISCHENSTAND = "Der Zwischenstand dieses Fensters ist nicht mehr da — bitte im Hauptfenster neu beginnen.";
export const MCP_LAEDT = "Vorbereitete Nachricht wird geladen …";

const mcpGefragt = new Set<string>();

function VerfassenFenster({ token }: { token: string }) {
  const [entwurf, setEntwurf] = useState<{ art: "laedt" } | { art: "fehlt" } | { art: "da"; wert: unknown }>(() => {
    if (token.startsWith("mcp-")) return { art: "laedt" };
    const e = entwurfAbholen(token);
    return e === null ? { art: "fehlt" } : { art: "da", wert: e };
  });
  useEffect(() => {
    if (!token.startsWith("mcp-") || mcpGefragt.has(token)) return;
    mcpGefragt.add(token);
    api.mcpFensterinhalt({ token }).then(
      // An MCP mail is a new one: no source message, and the current account unless the client named one.
      (wert) =>
        setEntwurf(
          wert == null
            ? { art: "fehlt" }
            : { art: "da", wert: { ...(wert as object), mailId: null, konto: (wert as { konto?: string }).konto || null } },
        ),
      () => setEntwurf({ art: "fehlt" }),
    );
  }, [token]);
  if (entwurf.art === "laedt")
    return (
      <p className="leer">
        <i className="ph ph-plug" aria-hidden="true" /> {MCP_LAEDT}
      </p>
    );
  if (entwurf.art === "fehlt") return <p className="leer">{KEIN_ZWISCHENSTAND}</p>;
  return <VerfassenFensterBildschirm stand={entwurf.wert} />;
}

export function NebenFenster({ fenster }: { fenster: Exclude<Fenster, { art: "haupt" }> }) {
  let inhalt: ReactNode;
  switch (fenster.art) {
    case "mail":
      inhalt = <MailFensterInhalt id={fenster.id} konto={fenster.konto} />;
      break;
    case "verfassen":
      inhalt = <VerfassenFenster token={fenster.token} />;
      break;
    case "bearbeiten":
      inhalt = (
        <Suspense fallback={<p className="leer">Wird geladen …</p>}>
          <EditorFenster.Bildschirm schluessel={fenster.schluessel} />
        </Suspense>
      );
      break;
    case "notizen": {
      const Notizen = MODUL_BILDSCHIRME.notizen;
      inhalt = (
        <Suspense fallback={<p className="leer">Wird geladen …</p>}>
          <Notizen />
        </Suspense>
      );
      break;
    }
  }
  return <LeichterRahmen art={fenster.art}>{inhalt}</LeichterRahmen>;
}
