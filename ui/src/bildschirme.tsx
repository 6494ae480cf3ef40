// The one place where screens and overlays are plugged into the frame. Every entry is still a
// stand-in; replace it with the real component from its subsystem's folder (mail/, kalender/,
// kontakte/, aufgaben/, notizen/, dateien/, spam/, plugins/, assistent/, konten/, …).
import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from "react";
import { Ersteinrichtung } from "./konten/Ersteinrichtung";
import { Mail } from "./mail/Mail";
import { MailFenster } from "./mail/MailFenster";
import { SpamFrageDialog } from "./mail/SpamFrage";
import { VerfassenDialog, VerfassenFensterInhalt } from "./mail/nachgeladen";
import { allesVorladen, nachgeladen, nachgeladenerDialog } from "./rahmen/nachgeladen";
import type { MailBezug } from "./assistent/chat/ChatSpalte";
import { Starter } from "./assistent/chat/Starter";
import Spam from "./spam/Quarantaene";
import { ErinnerungsUeberlagerung } from "./kalender/Erinnerungen";
import { McpFreigaben as McpFreigabenUeberlagerung } from "./mcp/McpFreigaben";
import type { VerfassenVorgabe } from "./rahmen/dienste";
import type { Beitrag, ModulId } from "./rahmen/navigation";
import { PluginSeite as PluginRahmen } from "./plugins/PluginSeite";

type Bildschirm = ComponentType | LazyExoticComponent<ComponentType>;

// Screens other than mail, and the overlays and dialogs not open at start, are chunks of their own
// (`rahmen/nachgeladen.tsx`): the first frame waits only for the mail view.
const Kalender = nachgeladen(() => import("./kalender/Kalender"));
const Kontakte = nachgeladen(() => import("./kontakte/Kontakte"));
const Aufgaben = nachgeladen(() => import("./aufgaben/Aufgaben"));
const Notizen = nachgeladen(() => import("./notizen/Notizen"));
const Dateien = nachgeladen(() => import("./dateien/Dateien"));
const Chat = nachgeladen<ChatEigenschaften>(() =>
  import("./assistent/chat/ChatSpalte").then((m) => ({ default: m.ChatSpalte })),
);

/** Fetches the chunks of screens, overlays and dialogs (after the first frame); a chunk that fails is fetched again
 * when opened. */
export const bildschirmeVorladen = allesVorladen;

/** An overlay from its own chunk, mounted only while it is open (its chunk is not fetched ahead of the first frame). */
function nurOffen(Teil: ComponentType<Ueberlagerung>): ComponentType<Ueberlagerung> {
  return (p) => (p.offen ? <Teil {...p} /> : null);
}
const SuchUeberlagerung = nurOffen(
  nachgeladenerDialog(() => import("./mail/Suche").then((m) => ({ default: m.SuchUeberlagerung }))),
);
const AnsichtPanel = nurOffen(nachgeladenerDialog(() => import("./dienste/Ansicht").then((m) => ({ default: m.AnsichtPanel }))));
const RueckmeldungDialog = nurOffen(
  nachgeladenerDialog(() => import("./dienste/Rueckmeldung").then((m) => ({ default: m.RueckmeldungDialog }))),
);

/** The screen of each rail module. */
export const MODUL_BILDSCHIRME: Record<ModulId, Bildschirm> = {
  mail: Mail,
  kalender: Kalender.Bildschirm,
  kontakte: Kontakte.Bildschirm,
  aufgaben: Aufgaben.Bildschirm,
  notizen: Notizen.Bildschirm,
  dateien: Dateien.Bildschirm,
  spam: Spam,
};

/** The page of a plug-in contribution (the frame passes the remembered open request and the contribution list). */
export const PluginSeite: ComponentType<{ plugin: string; beitrag: string; kontext: unknown; beitraege: readonly Beitrag[] }> = PluginRahmen;

/** The settings screens: their own bundle, loaded when the settings are first opened. */
export const Einstellungen: LazyExoticComponent<ComponentType> = lazy(() => import("./einstellungen/einstellungen"));

/** Overlays above the main window. Each receives `offen` and `schliessen` where the frame opens it. */
export interface Ueberlagerung {
  offen: boolean;
  schliessen: () => void;
}

function VerfassenUeberlagerung({ offen, schliessen, vorgabe }: Ueberlagerung & { vorgabe?: VerfassenVorgabe }) {
  if (!offen) return null;
  return (
    <VerfassenDialog
      konto={vorgabe?.konto ?? null}
      modus="antwort"
      an={vorgabe?.an?.join(", ")}
      antworttext={vorgabe?.text}
      schliessen={schliessen}
    />
  );
}

/** The content of the secondary windows of kind "mail" and "verfassen". */
export const MailFensterInhalt: ComponentType<{ id: string; konto: string | null }> = MailFenster;
export const VerfassenFensterBildschirm: ComponentType<{ stand: unknown }> = VerfassenFensterInhalt;

export const UEBERLAGERUNGEN = {
  /** Search overlay (Ctrl+K). */
  palette: SuchUeberlagerung,
  /** Compose dialog (Ctrl+N); the frame passes the prefill as `vorgabe`. */
  verfassen: VerfassenUeberlagerung,
  /** View options ("Ansicht"). */
  ansicht: AnsichtPanel,
  /** Feedback dialog ("Rückmeldung geben"). */
  rueckmeldung: RueckmeldungDialog,
  /** Account onboarding, opened when no account exists. */
  einrichtung: Ersteinrichtung,
} satisfies Record<string, ComponentType<Ueberlagerung>>;

/** The reminder overlay; it asks for due reminders itself. */
export const Erinnerungen: ComponentType = ErinnerungsUeberlagerung;
/** Hosts fed by the frame's polls; they show nothing until their subsystems fill them. */
export const McpFreigaben: ComponentType<{ fragen: unknown[]; abfragefehler?: { text: string; n: number } | null }> =
  McpFreigabenUeberlagerung;
type ChatEigenschaften = {
  offen?: boolean;
  stand: unknown;
  schliessen?: () => void;
  mail: MailBezug | null;
  sichtbarMelden?: (sichtbar: boolean) => void;
};
/** The agent's chat column (its own chunk; nothing shows until it is there). */
export const AssistentSpalte: ComponentType<ChatEigenschaften> = (p) => (
  <Suspense fallback={null}>
    <Chat.Bildschirm {...p} />
  </Suspense>
);
/** The assistant's launcher in the rail, above the settings. */
export const AssistentStarter: ComponentType = Starter;
/** Listens to the `korbel-spam-frage` event itself. */
export const SpamFrage: ComponentType = SpamFrageDialog;
