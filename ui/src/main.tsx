// Start of a page: find the root, read the window kind, start the long-task report, pick the
// transport to the core, then render the window.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource/instrument-sans/400.css";
import "@fontsource/instrument-sans/500.css";
import "@fontsource/instrument-sans/600.css";
import "@fontsource/instrument-sans/700.css";
import "@fontsource/ibm-plex-mono/400.css";
import "@fontsource/ibm-plex-mono/500.css";
import "@phosphor-icons/web/regular";
import "./stil/rahmen.css";
import { api, transportWaehlen } from "./api";
import { zugangFolgen, zugangVerloren } from "./api/bruecke";
import { fensterLesen } from "./rahmen/fenster";
import { Hauptfenster } from "./rahmen/Hauptfenster";
import { langeAufgabenMelden } from "./rahmen/langeAufgaben";
import { NebenFenster } from "./rahmen/NebenFenster";
import { OhneZugang } from "./rahmen/OhneZugang";

async function starten() {
  const root = document.getElementById("root");
  if (!root) throw new Error("Wurzelelement #root fehlt");
  const fenster = fensterLesen(window.location.search);
  await transportWaehlen();
  const wurzel = createRoot(root);
  const ohneZugang = () => wurzel.render(<OhneZugang />);
  if (zugangVerloren()) return ohneZugang();
  // A page that loses the program later gives up its screens, and with them every poll.
  zugangFolgen(ohneZugang);
  langeAufgabenMelden((text) => api.protokollMarke({ text }));
  wurzel.render(<StrictMode>{fenster.art === "haupt" ? <Hauptfenster /> : <NebenFenster fenster={fenster} />}</StrictMode>);
  // The few filled icons come right after the first frame: their style sheet is as large as the
  // regular set's and would hold the first frame back.
  requestAnimationFrame(() => setTimeout(() => void import("@phosphor-icons/web/fill/style.css")));
}

void starten();
