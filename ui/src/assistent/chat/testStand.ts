// A snapshot of the agent for the chat's tests: an idle agent with a model and nothing in the conversation.
import type { Stand } from "./logik";

export const T0 = Date.UTC(2026, 11, 14, 9, 30);

export function stand(teil: Partial<Stand> = {}): Stand {
  return {
    aktionen: [],
    anbindungen: [],
    aufrufe: 0,
    einstellungen: { aktiv: true, proaktiv: true, persoenlichkeit: "", tageslimit: 120 },
    entstehend: null,
    gespraech: 1,
    gespraeche: [],
    kontext: null,
    modell: "m",
    nachrichten: [],
    status: "Bereit",
    wartend: 0,
    wissen: [],
    ...teil,
  };
}
