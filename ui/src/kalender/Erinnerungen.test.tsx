// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Erinnerung } from "./Erinnerungen";

const erinnerungen = vi.fn();
const erinnerungQuittieren = vi.fn();
vi.mock("../api", () => ({
  isLive: true,
  api: { erinnerungen: () => erinnerungen(), erinnerungQuittieren: (a: unknown) => erinnerungQuittieren(a) },
}));
const { ErinnerungsUeberlagerung, erinnerungsZeit } = await import("./Erinnerungen");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let behaelter: HTMLDivElement;
let wurzel: Root;
beforeEach(() => {
  behaelter = document.createElement("div");
  document.body.append(behaelter);
  wurzel = createRoot(behaelter);
  erinnerungen.mockReset();
  erinnerungQuittieren.mockReset();
});
afterEach(() => {
  act(() => wurzel.unmount());
  behaelter.remove();
  vi.useRealTimers();
});

const erinnerung = (e: Partial<Erinnerung>): Erinnerung => ({
  schluessel: '["a@x","t1",1]', konto: "a@x", titel: "Planung", beginnMs: new Date(2026, 4, 4, 9, 5).getTime(), ganztaegig: false, ort: "Raum 2", gemeldet: true, ...e,
});
const knopf = (text: string) => [...behaelter.querySelectorAll("button")].find((b) => b.textContent === text)!;

describe("reminder overlay", () => {
  it("drops a refresh that was running when a reminder was snoozed, so it does not flash back", async () => {
    vi.useFakeTimers();
    erinnerungen.mockResolvedValueOnce([erinnerung({})]);
    await act(async () => wurzel.render(<ErinnerungsUeberlagerung />));
    expect(behaelter.textContent).toContain("Planung");
    expect(behaelter.textContent).toContain("a@x · Raum 2");

    let spaet!: (l: Erinnerung[]) => void;
    erinnerungen.mockReturnValueOnce(new Promise((r) => (spaet = r)));
    await act(async () => void vi.advanceTimersByTime(15_000));
    erinnerungQuittieren.mockResolvedValue(null);
    await act(async () => knopf("In 5 Minuten").click());
    expect(erinnerungQuittieren).toHaveBeenCalledWith({ konto: "a@x", schluessel: '["a@x","t1",1]', schlummerMinuten: 5 });
    expect(behaelter.textContent).toBe("");
    await act(async () => spaet([erinnerung({})]));
    expect(behaelter.textContent).toBe("");
  });

  it("keeps the list and shows the failure of a refresh and of an acknowledgement", async () => {
    vi.useFakeTimers();
    erinnerungen.mockResolvedValueOnce([erinnerung({ titel: "" })]);
    await act(async () => wurzel.render(<ErinnerungsUeberlagerung />));
    expect(behaelter.textContent).toContain("Ohne Titel");
    erinnerungen.mockRejectedValueOnce("Kalendererinnerungen nicht lesbar: kaputt");
    await act(async () => void vi.advanceTimersByTime(15_000));
    expect(behaelter.querySelector('[role="alert"]')?.textContent).toBe("Kalendererinnerungen nicht lesbar: kaputt");
    expect(behaelter.textContent).toContain("Ohne Titel");
    erinnerungQuittieren.mockRejectedValue("Diese Erinnerung ist nicht mehr verfügbar.");
    await act(async () => knopf("Schließen").click());
    expect(erinnerungQuittieren).toHaveBeenCalledWith({ konto: "a@x", schluessel: '["a@x","t1",1]', schlummerMinuten: null });
    expect(behaelter.querySelector('[role="alert"]')?.textContent).toBe("Diese Erinnerung ist nicht mehr verfügbar.");
  });

  it("writes all-day reminders with the long date", () => {
    expect(erinnerungsZeit({ beginnMs: new Date(2026, 2, 3).getTime(), ganztaegig: true })).toBe("3. März 2026 · Ganztägig");
  });
});
