// The settings section "ki" (Assistent): the model card, the assistant preferences and the usage view.
// Its styles travel inside the settings bundle as text: importing `../assistent.css` as a style sheet would split
// a second sheet off the bundle, and the sheet moves into the main bundle once the assistant column is mounted there.
import type { ComponentType } from "react";
import { ModellKarte } from "./ModellKarte";
import { Verbrauch } from "./Verbrauch";
import { Vorlieben } from "./Vorlieben";
import { Gespraeche } from "./Gespraeche";
import stil from "../assistent.css?raw";

export function KiEinstellungen({ eingerichtet }: { eingerichtet?: () => void }) {
  return (
    <div className="ki-einstellungen">
      <style>{stil}</style>
      <ModellKarte eingerichtet={eingerichtet} />
      <Vorlieben />
      <Verbrauch />
      <Gespraeche />
    </div>
  );
}

/** The settings sections of the assistant, by section id. */
export const KI_ABSCHNITTE: Record<string, ComponentType> = { ki: KiEinstellungen };
