// A plug-in page in the main window: the contribution's page on the plug-in's own origin, in a sandboxed frame
// that learns the main window's origin and the contribution from its address, and the design once it has loaded
// (later changes are pushed by the bridge).
import { useRef } from "react";
import { seitenUrsprung } from "../api";
import type { Beitrag } from "../rahmen/navigation";
import { designNachricht, rahmenUrsprung } from "./design";

export const NICHT_VERFUEGBAR = "Plugin nicht verfügbar. Nach dem Einspielen Vexo Pavon neu starten.";

/** The frame's address, or null when the plug-in's scheme is not reachable from this window. */
export function seitenAdresse(b: Pick<Beitrag, "ursprung" | "seite" | "id">, host: string = window.location.origin, erreichbar = seitenUrsprung): string | null {
  const u = erreichbar(b.ursprung);
  if (!u) return null;
  return `${u}/${b.seite}?host=${encodeURIComponent(host)}&beitrag=${encodeURIComponent(b.id)}`;
}

interface Props {
  plugin: string;
  beitrag: string;
  kontext: unknown;
  beitraege: readonly Beitrag[];
}

export function PluginSeite({ plugin, beitrag, kontext, beitraege }: Props) {
  const rahmen = useRef<HTMLIFrameElement>(null);
  const b = beitraege.find((x) => x.plugin === plugin && x.id === beitrag);
  const adresse = b ? seitenAdresse(b) : null;
  if (!b || !adresse) return <p className="leer">{NICHT_VERFUEGBAR}</p>;
  const ziel = rahmenUrsprung(adresse);
  return (
    <iframe
      ref={rahmen}
      key={`${b.plugin}:${b.id}`}
      className="plugin-rahmen"
      src={adresse}
      title={b.titel}
      data-korbel-plugin={b.plugin}
      data-plugin-context={JSON.stringify(kontext ?? {})}
      sandbox="allow-scripts allow-same-origin"
      onLoad={() => ziel && rahmen.current?.contentWindow?.postMessage(designNachricht(), ziel)}
    />
  );
}
