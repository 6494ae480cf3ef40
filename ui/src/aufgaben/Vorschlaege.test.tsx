// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const aufgabenZuNachricht = vi.fn();
const aufgabeMerken = vi.fn();
vi.mock("../api", () => ({
  api: { aufgabenZuNachricht: (a: unknown) => aufgabenZuNachricht(a), aufgabeMerken: (a: unknown) => aufgabeMerken(a) },
}));
const { AufgabenVorschlaege } = await import("./Vorschlaege");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let behaelter: HTMLDivElement;
let wurzel: Root;
beforeEach(() => {
  behaelter = document.createElement("div");
  document.body.append(behaelter);
  wurzel = createRoot(behaelter);
  aufgabenZuNachricht.mockReset();
  aufgabeMerken.mockReset();
});
afterEach(() => {
  act(() => wurzel.unmount());
  behaelter.remove();
});

const VORSCHLAEGE = [
  { title: "Angebot schicken", due: "bis Freitag" },
  { title: "Pläne prüfen", due: "ohne  Frist" },
  { title: "Rückruf", due: "" },
];
const box = (titel: string) => behaelter.querySelector<HTMLInputElement>(`input[aria-label="${titel} für die Aufgabenliste auswählen"]`)!;
const knopf = () => behaelter.querySelector<HTMLButtonElement>("button")!;

describe("task proposals of the assistant panel", () => {
  it("marks proposals already entered, enters the chosen ones and retries only the failed ones", async () => {
    aufgabenZuNachricht.mockResolvedValue([{ titel: "Rückruf" }]);
    await act(async () => wurzel.render(<AufgabenVorschlaege nachricht="m1" konto="a@x" vorschlaege={VORSCHLAEGE} />));
    expect(aufgabenZuNachricht).toHaveBeenCalledWith({ nachricht: "m1", konto: "a@x" });
    expect(box("Rückruf").disabled).toBe(true);
    expect(behaelter.textContent).toContain("Bereits angelegt");
    expect(behaelter.textContent).toContain("Die Fristangabe kommt in den Titel — ein Datum wird daraus nicht erraten.");
    expect(knopf().textContent).toBe("Aufgaben auswählen");

    act(() => box("Angebot schicken").click());
    act(() => box("Pläne prüfen").click());
    expect(knopf().textContent).toBe("2 Aufgaben übernehmen");
    aufgabeMerken.mockImplementation(async (a: { titel: string }) => {
      if (a.titel === "Pläne prüfen") throw "Postfach nicht verbunden.";
      return "id";
    });
    await act(async () => knopf().click());
    expect(aufgabeMerken.mock.calls.map((c) => c[0])).toEqual([
      { titel: "Angebot schicken (bis Freitag)", faelligMs: null, erledigt: false, quelle: "m1", ordner: null, konto: "a@x" },
      { titel: "Pläne prüfen", faelligMs: null, erledigt: false, quelle: "m1", ordner: null, konto: "a@x" },
    ]);
    expect(behaelter.textContent).toContain(
      "1 von 2 eingetragen, 1 nicht: „Pläne prüfen“: Postfach nicht verbunden. — ein zweiter Versuch nimmt nur die fehlenden.",
    );
    expect(knopf().textContent).toBe("1 ausgewählte erneut versuchen");

    aufgabeMerken.mockReset().mockResolvedValue("id");
    await act(async () => knopf().click());
    expect(aufgabeMerken).toHaveBeenCalledTimes(1);
    expect(behaelter.textContent).toContain("Diese Aufgaben sind bereits in der Aufgabenliste gespeichert.");
    expect(behaelter.textContent).toContain("1 Aufgabe in der Aufgabenliste");
  });

  it("offers no button when the check failed", async () => {
    aufgabenZuNachricht.mockRejectedValue("Kern beschäftigt");
    await act(async () => wurzel.render(<AufgabenVorschlaege nachricht="m1" konto={null} vorschlaege={VORSCHLAEGE} />));
    expect(behaelter.textContent).toContain("Bereits angelegte Aufgaben konnten nicht geprüft werden: Kern beschäftigt");
    expect(behaelter.querySelector("button")).toBeNull();
  });
});
