// The mail view's dialogs from chunks of their own: compose (with its editor help), the document preview and the
// file chooser are not part of the first frame.
import type { ComponentProps } from "react";
import type * as V from "./Verfassen";
import type * as D from "../dateien/Vorschau";
import type * as W from "../dateien/Dateiwahl";
import { nachgeladenerDialog } from "../rahmen/nachgeladen";

export const VerfassenDialog = nachgeladenerDialog<ComponentProps<typeof V.VerfassenDialog>>(() =>
  import("./Verfassen").then((m) => ({ default: m.VerfassenDialog })),
);
export const VerfassenFensterInhalt = nachgeladenerDialog<ComponentProps<typeof V.VerfassenFensterInhalt>>(() =>
  import("./Verfassen").then((m) => ({ default: m.VerfassenFensterInhalt })),
);
export const Vorschau = nachgeladenerDialog<ComponentProps<typeof D.Vorschau>>(() =>
  import("../dateien/Vorschau").then((m) => ({ default: m.Vorschau })),
);
export const Dateiwahl = nachgeladenerDialog<ComponentProps<typeof W.Dateiwahl>>(() =>
  import("../dateien/Dateiwahl").then((m) => ({ default: m.Dateiwahl })),
);
