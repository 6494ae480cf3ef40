// The quarantine of the user's own mailbox at the spam-filter relay: the page of the installed plug-in `sendrik`,
// served on its scheme and framed here, as the module "Spam" and in the settings section "Spamfilter".
import { useEffect, useRef, useState } from "react";
import { api, type PluginListeDto } from "../api";
import "./spam.css";

const FARBEN = ["bg0", "bg1", "bg2", "sel", "fg", "fg2", "fg3", "fgPostfach", "fgOrdner", "fgOrdnerAn", "bd", "bdS", "hover", "ac", "bad"] as const;
const MASSE = ["rowPy", "colPx", "secGap", "sideW", "fsList"] as const;

const appElement = () => document.querySelector<HTMLElement>('[data-app="korbel"]');

/** The design message for a page frame: colours, measures and theme of the application element. */
export function designNachricht(el: HTMLElement | null = appElement()) {
  const stil = el ? getComputedStyle(el) : null;
  const wert = (name: string) => (stil ? stil.getPropertyValue(`--${name}`).trim() : "");
  const farben: Record<string, string> = {};
  for (const f of FARBEN) farben[f] = wert(f);
  farben.bg = farben.bg0 ?? "";
  const masse: Record<string, string> = {};
  for (const m of MASSE) masse[m] = wert(m);
  return { art: "korbel-design", farben, masse, theme: el?.getAttribute("data-theme") === "light" ? "light" : "dark" };
}

/**
 * Where a page scheme's origin is reachable from this page: as it is in the desktop window; under the browser
 * front-end's scheme path when the UI runs in a browser, which cannot open custom schemes.
 */
export function erreichbarerUrsprung(ursprung: string, ort: Pick<Location, "protocol" | "origin"> = window.location): string {
  const treffer = /^([a-z][a-z0-9+.-]*):\/\/localhost$/.exec(ursprung);
  if (!treffer || (ort.protocol !== "http:" && ort.protocol !== "https:")) return ursprung;
  return `${ort.origin}/__korbel/schema/${treffer[1]}`;
}

/** The quarantine page's address, or null when the plug-in is not installed as this page needs it. */
export function quarantaeneAdresse(
  liste: PluginListeDto[],
  einstellungen: boolean,
  ort: Pick<Location, "protocol" | "origin"> = window.location,
): string | null {
  const e = liste.find((p) => p.kennung === "sendrik" && !p.ui && !!p.ursprung && !p.klage);
  if (!e) return null;
  return `${erreichbarerUrsprung(e.ursprung, ort)}/index.html?host=${encodeURIComponent(ort.origin)}${einstellungen ? "&ansicht=einstellungen" : ""}`;
}

/** Looks the plug-in up once per mounting; failures leave the page absent. */
export function useQuarantaeneAdresse(einstellungen: boolean): { adresse: string | null; gesucht: boolean } {
  const [stand, setStand] = useState<{ adresse: string | null; gesucht: boolean }>({ adresse: null, gesucht: false });
  useEffect(() => {
    let aktiv = true;
    api.pluginListe().then(
      (liste) => aktiv && setStand({ adresse: quarantaeneAdresse(liste ?? [], einstellungen), gesucht: true }),
      () => aktiv && setStand({ adresse: null, gesucht: true }),
    );
    return () => {
      aktiv = false;
    };
  }, [einstellungen]);
  return stand;
}

function QuarantaeneRahmen({ adresse, durchsichtig }: { adresse: string; durchsichtig: boolean }) {
  const rahmen = useRef<HTMLIFrameElement>(null);
  const ziel = (() => {
    try {
      return new URL(adresse).origin;
    } catch {
      return "*";
    }
  })();
  const senden = () => rahmen.current?.contentWindow?.postMessage(designNachricht(), ziel === "null" ? "*" : ziel);
  useEffect(() => {
    const el = appElement();
    if (!el) return;
    const beobachter = new MutationObserver(() => senden());
    beobachter.observe(el, { attributes: true });
    return () => beobachter.disconnect();
  });
  return (
    <section className={`spam-seite${durchsichtig ? " durchsichtig" : ""}`} aria-label="Spam">
      <iframe ref={rahmen} src={adresse} title="Quarantäne des eigenen Postfachs" sandbox="allow-scripts allow-same-origin" onLoad={senden} />
    </section>
  );
}

/** The module "Spam". */
export default function Spam() {
  const { adresse } = useQuarantaeneAdresse(false);
  return adresse ? <QuarantaeneRahmen adresse={adresse} durchsichtig={false} /> : null;
}

/** The settings section "Spamfilter". */
export function SpamfilterAbschnitt() {
  const { adresse, gesucht } = useQuarantaeneAdresse(true);
  if (!adresse) {
    return gesucht ? <p className="spam-fehlt">Bitte zuerst das Sendrik-Plugin unter Erweiterungen installieren.</p> : null;
  }
  return (
    <div className="spam-einstellungen">
      <QuarantaeneRahmen adresse={adresse} durchsichtig />
    </div>
  );
}
