import { describe, expect, it } from "vitest";
import { hinweisTeile } from "./hinweis";

describe("hinweisTeile", () => {
  it("shows the sentence and keeps the server's answer for the details", () => {
    expect(
      hinweisTeile(
        "Der Server gibt die Nachricht nicht heraus — bekannt ist nur, dass es sie gibt.\n\nAntwort des Servers: ErrorAccessDenied",
      ),
    ).toEqual({
      satz: "Der Server gibt die Nachricht nicht heraus — bekannt ist nur, dass es sie gibt.",
      details: "Antwort des Servers: ErrorAccessDenied",
    });
  });
  it("leaves a note without details whole", () => {
    expect(hinweisTeile("Die Nachricht war zu groß — An: 5 von 9 Empfängern.")).toEqual({
      satz: "Die Nachricht war zu groß — An: 5 von 9 Empfängern.",
      details: null,
    });
  });
});
