// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BESCHAEFTIGT_MS, useBeschaeftigt } from "./Beschaeftigt";
import { SCHARF_NACH_MS, useZustimmung } from "./Zustimmung";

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
  function zeigen() {
    let dienst!: ReturnType<typeof useZustimmung>;
    function Probe() {
      dienst = useZustimmung();
      return <>{dienst.dialog}</>;
    }
    act(() => wurzel.render(<Probe />));
    return () => dienst;
  }
  const knopf = (text: string) => [...behaelter.querySelectorAll("button")].find((b) => b.textContent === text)!;
  const scharf = () => act(() => void vi.advanceTimersByTime(SCHARF_NACH_MS));

  it("answers Zulassen with true, a click on the dimmed background with false", async () => {
    vi.useFakeTimers();
    const dienst = zeigen();
    let antwort!: Promise<boolean>;
    act(() => void (antwort = dienst().zustimmungErfragen({ marke: "wz-1", plugin: "probe", werkzeug: "mail.senden", text: "Darf ich senden?" })));
    expect(behaelter.textContent).toContain("Das braucht deine Zustimmung");
    expect(behaelter.textContent).toContain("probe · mail.senden");
    scharf();
    act(() => knopf("Zulassen").click());
    await expect(antwort).resolves.toBe(true);
    expect(behaelter.textContent).toBe("");

    act(() => void (antwort = dienst().zustimmungErfragen({ marke: "wz-2", plugin: "probe", werkzeug: "x", text: "?" })));
    scharf();
    const schleier = behaelter.querySelector(".schleier")!;
    act(() => void schleier.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    await expect(antwort).resolves.toBe(false);
  });

  it("queues a second question behind the shown one and binds each answer to its own question", async () => {
    vi.useFakeTimers();
    const dienst = zeigen();
    const ergebnis: string[] = [];
    act(() => {
      void dienst().zustimmungErfragen({ marke: "wz-a", plugin: "probe", werkzeug: "mail.senden", text: "Erste Frage" }).then((ja) => ergebnis.push(`a:${ja}`));
      void dienst().zustimmungErfragen({ marke: "wz-b", plugin: "probe", werkzeug: "mail.entfernen", text: "Zweite Frage" }).then((ja) => ergebnis.push(`b:${ja}`));
    });
    expect(behaelter.textContent).toContain("Erste Frage");
    expect(behaelter.textContent).not.toContain("Zweite Frage");
    // Not yet armed: a click that was meant for something before does nothing.
    expect(knopf("Zulassen").disabled).toBe(true);
    act(() => knopf("Zulassen").click());
    await act(async () => undefined);
    expect(ergebnis).toEqual([]);

    scharf();
    const alterKnopf = knopf("Ablehnen");
    act(() => alterKnopf.click());
    await act(async () => undefined);
    expect(ergebnis).toEqual(["a:false"]);
    // The second question is shown now, its buttons not yet armed: the second click of a double click is lost.
    expect(behaelter.textContent).toContain("Zweite Frage");
    expect(behaelter.querySelector("[data-marke]")!.getAttribute("data-marke")).toBe("wz-b");
    act(() => knopf("Zulassen").click());
    act(() => alterKnopf.click());
    await act(async () => undefined);
    expect(ergebnis).toEqual(["a:false"]);
    scharf();
    act(() => knopf("Zulassen").click());
    await act(async () => undefined);
    expect(ergebnis).toEqual(["a:false", "b:true"]);
    expect(behaelter.textContent).toBe("");
  });
});
