// @vitest-environment jsdom
import { act, useEffect, useState } from "react";
import { flushSync } from "react-dom";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../api";
import { dom, testwurzel } from "../mail/testwurzel";
import { Dateiwahl } from "./Dateiwahl";

testwurzel();
beforeEach(() => {
  localStorage.clear();
  vi.spyOn(api, "dateiorte").mockResolvedValue([{ name: "Dokumente", pfad: "/home/u/Dokumente", laufwerk: false }]);
  vi.spyOn(api, "ordnerLesen").mockResolvedValue({ pfad: "/home/u/Dokumente", name: "Dokumente", aufwaerts: "/home/u", eintraege: [], gekuerzt: false });
});

/**
 * A form that opens the chooser in save mode. Like the main window's frame, the window has an Escape handler of its
 * own that re-renders the whole tree at once; it is there before the chooser opens, so it runs first.
 */
function Fenster({ formTaste, frage }: { formTaste(): void; frage?: boolean }) {
  const [offen, setOffen] = useState(false);
  const [, setRunde] = useState(0);
  useEffect(() => {
    const taste = (e: KeyboardEvent) => e.key === "Escape" && flushSync(() => setRunde((r) => r + 1));
    window.addEventListener("keydown", taste);
    return () => window.removeEventListener("keydown", taste);
  }, []);
  return (
    <div className="form" onKeyDown={(e) => e.key === "Escape" && formTaste()}>
      <input aria-label="Betreff" />
      <button onClick={() => setOffen(true)}>Speichern unter …</button>
      <Dateiwahl offen={offen} modus="speichern" name="Bericht.pdf" schliessen={() => setOffen(false)} speichern={() => undefined} />
      {frage && <div role="alertdialog" aria-label="„Bericht.pdf“ gibt es dort schon" />}
    </div>
  );
}

const oeffnen = async (p: { formTaste(): void; frage?: boolean }) => {
  await act(async () => dom.wurzel.render(<Fenster {...p} />));
  await act(async () => void dom.behaelter.querySelector("button")!.click());
  expect(wahl()).not.toBeNull();
};
const wahl = () => dom.behaelter.querySelector('[role="dialog"][aria-label="Speichern unter"]');
/**
 * Presses Escape as the browser does: outside React's test batching, so that the frame's handler re-renders the tree
 * while the key is still being delivered; then lets React finish.
 */
const escape = async (ziel: Element) => {
  const g = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
  g.IS_REACT_ACT_ENVIRONMENT = false;
  try {
    ziel.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
  } finally {
    g.IS_REACT_ACT_ENVIRONMENT = true;
  }
  await act(async () => undefined);
};

describe("file chooser and Escape", () => {
  it.each([
    ["the name field", () => dom.behaelter.querySelector('.wahl-fuss input')!],
    ["the filter field", () => dom.behaelter.querySelector('input[aria-label="Im Ordner filtern"]')!],
    ["the page", () => document.body],
  ])("closes the chooser, and only the chooser, for a key pressed in %s", async (_, ziel) => {
    const formTaste = vi.fn();
    await oeffnen({ formTaste });
    await escape(ziel());
    expect(wahl()).toBeNull();
    expect(formTaste).not.toHaveBeenCalled();
    // Once the chooser is gone the key belongs to the form again.
    await escape(dom.behaelter.querySelector('input[aria-label="Betreff"]')!);
    expect(formTaste).toHaveBeenCalledTimes(1);
  });

  it("leaves Escape to a question standing above it", async () => {
    await oeffnen({ formTaste: () => undefined, frage: true });
    await escape(document.body);
    expect(wahl()).not.toBeNull();
  });
});
