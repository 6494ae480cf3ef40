// The quarantine of the user's own mailbox at the spam-filter relay: the page of the installed plug-in `sendrik`,
// served on its scheme and framed here, as the module "Spam" and in the settings section "Spamfilter".
import { useEffect, useRef, useState } from "react";
import { api, seitenUrsprung, type PluginListeDto } from "../api";
import { appElement, designNachricht, rahmenUrsprung } from "../plugins/design";
import "./spam.css";

/** The quarantine page's address, or null when the plug-in is not installed as this page needs it. */
export function quarantaeneAdresse(
  liste: PluginListeDto[],
  einstellungen: boolean,
  host: string = window.location.origin,
  erreichbar: (ursprung: string) => string | null = seitenUrsprung,
): string | null {
  const e = liste.find((p) => p.kennung === "sendrik" && !p.ui && !!p.ursprung && !p.klage);
  const u = e ? erreichbar(e.ursprung) : null;
  if (!u) return null;
  return `${u}/index.html?host=${encodeURIComponent(host)}${einstellungen ? "&ansicht=einstellungen" : ""}`;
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
  const ziel = rahmenUrsprung(adresse);
  // Addressed to the page's own origin only; a page without one gets nothing.
  const senden = () => ziel && rahmen.current?.contentWindow?.postMessage(designNachricht(), ziel);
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
