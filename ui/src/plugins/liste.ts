// The plug-in list as the main window reads it: once per window (plug-ins installed or changed later take effect
// after a restart), shared by the frame, the bridge, the mail list's menu and the settings. A failed call gives
// an empty list, silently.
import { useEffect, useState } from "react";
import { api, type PluginListeDto } from "../api";
import { beitraegeAus, type Beitrag } from "../rahmen/navigation";

let geladen: Promise<PluginListeDto[]> | null = null;

export function pluginListeEinmal(): Promise<PluginListeDto[]> {
  geladen ??= api.pluginListe().then(
    (l) => (Array.isArray(l) ? l : []),
    () => [],
  );
  return geladen;
}

/** The contributions of the plug-in list (empty until it has arrived). */
export function useBeitraege(): Beitrag[] {
  const [beitraege, setBeitraege] = useState<Beitrag[]>([]);
  useEffect(() => {
    let aktiv = true;
    pluginListeEinmal().then((l) => aktiv && setBeitraege(beitraegeAus(l)));
    return () => {
      aktiv = false;
    };
  }, []);
  return beitraege;
}

/** Opens a contribution's page in the main window. */
export function beitragOeffnen(b: Pick<Beitrag, "plugin" | "id">, kontext: unknown = null): void {
  window.dispatchEvent(new CustomEvent("korbel-plugin-oeffnen", { detail: { plugin: b.plugin, beitrag: b.id, kontext } }));
}

/** For tests: read the list anew on next use. */
export function pluginListeVergessen(): void {
  geladen = null;
}
