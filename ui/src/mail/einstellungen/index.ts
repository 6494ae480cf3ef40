// The mail sections of the settings screen.
import type { ComponentType } from "react";
import { Abwesenheit } from "./Abwesenheit";
import { Kategorien } from "./Kategorien";
import { Regeln } from "./Regeln";

export const MAIL_ABSCHNITTE: Record<string, ComponentType> = {
  kategorien: Kategorien,
  regeln: Regeln,
  abwesenheit: Abwesenheit,
};
