// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BESCHAEFTIGT_MS, useBeschaeftigt } from "./Beschaeftigt";
import { useZustimmung } from "./Zustimmung";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let behaelter: HTMLDivElement;
let wurzel: Root;
beforeEach(() => {
  behaelter = document.createElement("div");
  document.body.append(behaelter);
  wurzel = createRoot(behaelter);
});
afterEach(() => {
  act(() => wurzel.unmount());
  behaelter.remove();
  vi.useRealTimers();
});

function beschaeftigtZeigen() {
  const dienst = {} as ReturnType<typeof useBeschaeftigt>;
  function Probe() {
    Object.assign(dienst, useBeschaeftigt());
    return <>{dienst.karte}</>;
  }
  act(() => wurzel.render(<Probe />));
  return dienst;
}

describe("busy overlay", () => {
  it("shows after 350 ms and is removed only by the release of the current announcement", () => {
    vi.useFakeTimers();
    const dienst = beschaeftigtZeigen();
    let alt!: () => void;
    act(() => void (alt = dienst.beschaeftigt("Ordner wird geleert …")));
    act(() => void vi.advanceTimersByTime(BESCHAEFTIGT_MS - 1));
    expect(behaelter.textContent).toBe("");
    act(() => void vi.advanceTimersByTime(1));
    expect(behaelter.textContent).toContain("Ordner wird geleert …");
    expect(behaelter.textContent).toContain("Das kann bei einem grossen Postfach eine Weile dauern. Bitte nicht schliessen.");
    let neu!: () => void;
    act(() => void (neu = dienst.beschaeftigt("Index wird gebaut …")));
    act(() => alt());
    act(() => void vi.advanceTimersByTime(BESCHAEFTIGT_MS));
    expect(behaelter.textContent).toContain("Index wird gebaut …");
    act(() => neu());
    expect(behaelter.textContent).toBe("");
  });

  it("never shows an announcement released within 350 ms", () => {
    vi.useFakeTimers();
    const dienst = beschaeftigtZeigen();
    act(() => dienst.beschaeftigt("Kurz")());
    act(() => void vi.advanceTimersByTime(1000));
    expect(behaelter.textContent).toBe("");
  });
});

describe("consent question", () => {
  it("answers Zulassen with true, a click on the dimmed background with false", async () => {
    let dienst!: ReturnType<typeof useZustimmung>;
    function Probe() {
      dienst = useZustimmung();
      return <>{dienst.dialog}</>;
    }
    act(() => wurzel.render(<Probe />));
    let antwort!: Promise<boolean>;
    act(() => void (antwort = dienst.zustimmungErfragen({ plugin: "chat", werkzeug: "mail.senden", text: "Darf ich senden?" })));
    expect(behaelter.textContent).toContain("Das braucht deine Zustimmung");
    expect(behaelter.textContent).toContain("chat · mail.senden");
    const zulassen = [...behaelter.querySelectorAll("button")].find((b) => b.textContent === "Zulassen")!;
    act(() => zulassen.click());
    await expect(antwort).resolves.toBe(true);
    expect(behaelter.textContent).toBe("");

    act(() => void (antwort = dienst.zustimmungErfragen({ plugin: "chat", werkzeug: "x", text: "?" })));
    const schleier = behaelter.querySelector(".schleier")!;
    act(() => void schleier.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    await expect(antwort).resolves.toBe(false);
  });
});
