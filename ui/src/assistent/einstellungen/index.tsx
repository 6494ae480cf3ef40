// The settings section "ki" (Assistent): the model card, the assistant preferences and the usage view.
// Its styles (`../assistent.css`) come with the assistant column and the dictation button, which the main bundle
// holds; importing them here as well would split a second style sheet off the settings bundle.
import type { ComponentType } from "react";
import { ModellKarte } from "./ModellKarte";
import { Verbrauch } from "./Verbrauch";
import { Vorlieben } from "./Vorlieben";

export function KiEinstellungen({ eingerichtet }: { eingerichtet?: () => void }) {
  return (
    <div className="ki-einstellungen">
      <ModellKarte eingerichtet={eingerichtet} />
      <Vorlieben />
      <Verbrauch />
    </div>
  );
}

/** The settings sections of the assistant, by section id. */
export const KI_ABSCHNITTE: Record<string, ComponentType> = { ki: KiEinstellungen };
