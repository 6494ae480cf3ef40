// The main window's side of the plug-in page bridge: plug-in frames ask for the design, their context, their tools
// and tool calls by window messages. The calling plug-in is known by the message's origin alone (never by what the
// message says), the message must come from a frame of this window showing that origin, and every answer goes to
// that frame at that origin only. Consequential calls are put to the user through the consent dialog.
import { seitenUrsprung, type PluginListeDto } from "../api";
import { appElement, designNachricht, rahmenUrsprung } from "./design";

export const OHNE_NAMEN = "Ohne Werkzeugnamen geht das nicht.";

export interface ZustimmungsFrage {
  marke: string;
  plugin: string;
  werkzeug: string;
  text: string;
}

/** What the bridge needs of the core and the frame. */
export interface BrueckenDienste {
  werkzeugListe(a: { plugin: string }): Promise<unknown>;
  werkzeugRufen(a: { plugin: string; werkzeug: string; argumente: unknown }): Promise<unknown>;
  werkzeugFreigeben(a: { marke: string; ja: boolean }): Promise<unknown>;
  zustimmungErfragen(frage: ZustimmungsFrage): Promise<boolean>;
}

type Erreichbar = (ursprung: string) => string | null;

/**
 * The plug-ins by the origin their pages reach this window from: every plug-in with an origin and without a
 * complaint; an origin claimed by two of them belongs to neither.
 */
export function ursprungsKarte(liste: readonly PluginListeDto[], erreichbar: Erreichbar = seitenUrsprung): Map<string, string> {
  const karte = new Map<string, string>();
  const doppelt = new Set<string>();
  for (const p of liste) {
    if (!p.ursprung || p.klage) continue;
    const u = erreichbar(p.ursprung);
    if (!u) continue;
    if (karte.has(u)) doppelt.add(u);
    karte.set(u, p.kennung);
  }
  for (const u of doppelt) karte.delete(u);
  return karte;
}

/** The plug-ins that may read the mail a page was opened with. */
export function kontextLeser(liste: readonly PluginListeDto[]): Set<string> {
  return new Set(liste.filter((p) => Array.isArray(p.rechte) && p.rechte.some((r) => r?.[0] === "mail-lesen")).map((p) => p.kennung));
}

function fehlerText(f: unknown): string {
  if (typeof f === "string") return f;
  if (f instanceof Error) return f.message;
  return String(f);
}

function feld(wert: unknown, name: string): unknown {
  return wert && typeof wert === "object" ? (wert as Record<string, unknown>)[name] : undefined;
}

/** Installs the bridge on `fenster`; answers the function that removes it again. */
export function brueckeInstallieren(liste: readonly PluginListeDto[], dienste: BrueckenDienste, fenster: Window = window, erreichbar: Erreichbar = seitenUrsprung): () => void {
  const karte = ursprungsKarte(liste, erreichbar);
  const leser = kontextLeser(liste);
  const dokument = fenster.document;

  const rahmenVon = (quelle: MessageEventSource | null, ursprung: string): HTMLIFrameElement | null => {
    if (!quelle) return null;
    for (const r of Array.from(dokument.querySelectorAll("iframe"))) {
      if (r.contentWindow === quelle) return rahmenUrsprung(r.src) === ursprung ? r : null;
    }
    return null;
  };

  const aufNachricht = (e: MessageEvent) => {
    const plugin = karte.get(e.origin);
    if (!plugin) return;
    const d = (e.data ?? {}) as Record<string, unknown>;
    if (typeof d !== "object" || d.korbel !== 1 || typeof d.marke !== "string") return;
    // Only the frame that shows this plug-in's page may ask, and only it hears the answer.
    const rahmen = rahmenVon(e.source, e.origin);
    if (!rahmen) return;
    const marke = d.marke;
    const ursprung = e.origin;
    const antworten = (teil: { ok: true; wert: unknown } | { ok: false; fehler: string }) => {
      const ziel = rahmen.contentWindow;
      if (ziel && ziel === e.source) ziel.postMessage({ korbel: 1, marke, ...teil }, ursprung);
    };
    const gelungen = (wert: unknown) => antworten({ ok: true, wert });
    const gescheitert = (f: unknown) => antworten({ ok: false, fehler: fehlerText(f) });

    switch (d.art) {
      case "ansicht":
        if (appElement()) gelungen(designNachricht());
        return;
      case "kontext": {
        let wert: unknown = {};
        if (rahmen.getAttribute("data-korbel-plugin") === plugin && leser.has(plugin)) {
          try {
            wert = JSON.parse(rahmen.getAttribute("data-plugin-context") ?? "");
          } catch {
            wert = {};
          }
        }
        gelungen(wert ?? {});
        return;
      }
      case "werkzeuge":
        dienste.werkzeugListe({ plugin }).then(gelungen, gescheitert);
        return;
      case "rufen": {
        if (typeof d.name !== "string") return gescheitert(OHNE_NAMEN);
        const argumente = d.argumente === undefined || d.argumente === null ? {} : d.argumente;
        (async () => {
          const antwort = await dienste.werkzeugRufen({ plugin, werkzeug: d.name as string, argumente });
          const frage = feld(antwort, "rueckfrage");
          if (!frage) return feld(antwort, "ergebnis") ?? null;
          const f = { marke: String(feld(frage, "marke")), werkzeug: String(feld(frage, "werkzeug")), text: String(feld(frage, "text")) };
          const ja = await dienste.zustimmungErfragen({ ...f, plugin });
          return feld(await dienste.werkzeugFreigeben({ marke: f.marke, ja }), "ergebnis") ?? null;
        })().then(gelungen, gescheitert);
        return;
      }
      default:
        return;
    }
  };

  // The design follows every change of the application element into the plug-in frames.
  const beobachter = new MutationObserver(() => {
    const nachricht = designNachricht();
    for (const r of Array.from(dokument.querySelectorAll("iframe"))) {
      const u = rahmenUrsprung(r.src);
      if (u && karte.has(u)) r.contentWindow?.postMessage(nachricht, u);
    }
  });
  const el = appElement();
  if (el) beobachter.observe(el, { attributes: true });
  fenster.addEventListener("message", aufNachricht);
  return () => {
    beobachter.disconnect();
    fenster.removeEventListener("message", aufNachricht);
  };
}
