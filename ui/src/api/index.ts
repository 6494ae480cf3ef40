// The API module: every call of the core goes through `api`.
import { befehleBauen, type KernBefehle } from "./befehle";
import { isLive, kernAufruf } from "./bruecke";
import { bearbeitbar, dokumentZeigbar } from "./helfer";

export interface Api extends KernBefehle {
  /** Equal to isLive. */
  readonly live: boolean;
  /** True when the editor can open the file (by its ending). Never calls the core. */
  bearbeitbar(name: string): boolean;
  /** True when the document viewer can show the file. Never calls the core. */
  dokumentZeigbar(name: string): boolean;
}

export const api: Api = Object.defineProperties(
  { ...befehleBauen(kernAufruf), bearbeitbar, dokumentZeigbar },
  { live: { get: () => isLive, enumerable: true } },
) as Api;

export { isLive, transportWaehlen, aktuellerTransport, seitenUrsprung, ohneVorsatz } from "./bruecke";
export type { Transport } from "./bruecke";
export {
  KONTO_TRENNER, POSTAUSGANG_WAHL, TREFFER_AUF, TREFFER_ZU, NUR_AUF_KLICK, ANSCHRIFT_LEER,
  zerlegeOrdner, verbindeOrdner, ausschnittTeile, anschriftLeer, editorEndungenSetzen,
  alsVerbindenFehler, anlassAus, groesseText, toMail, trefferZuMail,
} from "./helfer";
export type { Mail, AusschnittTeil } from "./helfer";
export { kontoOderNull } from "./argumente";
export type * from "./typen";
