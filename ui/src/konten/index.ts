// The account screens: the first-run dialog (an overlay of the main window) and the settings section "Konten".
export { default as Ersteinrichtung } from "./Ersteinrichtung";
import KontenEinstellungen from "./KontenEinstellungen";

/** The settings sections of this folder, by section id. */
export const KONTEN_ABSCHNITTE = { konten: KontenEinstellungen };
