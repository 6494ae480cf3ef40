// @vitest-environment jsdom
// Mail that the program stores while the main window starts — before, between or after the window's first reads —
// shows in the list on its own, without waiting for a later change; the first poll compares against a counter read
// before any list was asked for.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MessageDto } from "../api/typen";

const BETREFF = "Eingetroffen während des Starts";
const protokoll: string[] = [];
// The stand-in core: a sync counter and one new mail, stored when the command named `ablegenBei` is asked for.
const kern = { stand: 1, abgelegt: false, ablegenBei: "" as string, ablegenNach: "" as string };

function ablegen() {
  if (kern.abgelegt) return;
  kern.abgelegt = true;
  kern.stand += 1;
}

vi.mock("../demo/antworten", async (original) => {
  const echt = await original<typeof import("../demo/antworten")>();
  return {
    ...echt,
    demoAntwort: async (cmd: string, a: Record<string, unknown> = {}) => {
      protokoll.push(cmd);
      if (cmd === kern.ablegenBei) ablegen();
      let antwort = cmd === "sync_stand" ? kern.stand : await echt.demoAntwort(cmd, a);
      if (cmd === "messages" && kern.abgelegt && Array.isArray(antwort) && antwort.length > 0) {
        const vorlage = antwort[0] as MessageDto;
        const neu: MessageDto = { ...vorlage, id: "neu-beim-start", thread: "neu-beim-start", subject: BETREFF, receivedAt: Date.now(), isRead: false };
        antwort = [neu, ...antwort];
      }
      // Stored right after this answer was read, before anything else is asked.
      if (cmd === kern.ablegenNach) ablegen();
      return antwort;
    },
  };
});

const { Hauptfenster, TAKT } = await import("./Hauptfenster");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let behaelter: HTMLDivElement;
let wurzel: Root;
const taktVorher = TAKT.stand;
beforeEach(() => {
  protokoll.length = 0;
  Object.assign(kern, { stand: 1, abgelegt: false, ablegenBei: "", ablegenNach: "" });
  TAKT.stand = 40;
  behaelter = document.createElement("div");
  document.body.append(behaelter);
  wurzel = createRoot(behaelter);
  window.matchMedia ??= ((q: string) =>
    ({ matches: false, media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }) as unknown as MediaQueryList);
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});
afterEach(() => {
  act(() => wurzel.unmount());
  behaelter.remove();
  TAKT.stand = taktVorher;
});

async function bis(bedingung: () => boolean, ms = 5000) {
  const ende = Date.now() + ms;
  while (!bedingung() && Date.now() < ende) await act(() => new Promise((f) => setTimeout(f, 20)));
  return bedingung();
}

describe("new mail while the main window starts", () => {
  it.each([
    ["before the window first looks", "", ""],
    ["as the first sync starts", "sync_now", ""],
    ["while the folders are read", "folders", ""],
    ["right after the first list was read", "", "messages"],
    ["right after the first look at the counter", "", "sync_stand"],
  ])("a mail stored %s shows in the list", async (_wann, bei, nach) => {
    Object.assign(kern, { ablegenBei: bei, ablegenNach: nach });
    if (!bei && !nach) ablegen();
    await act(async () => wurzel.render(<Hauptfenster />));
    expect(await bis(() => protokoll.includes("messages"))).toBe(true);
    expect(kern.abgelegt).toBe(true);
    expect(await bis(() => behaelter.textContent!.includes(BETREFF))).toBe(true);
    // The counter the polls compare against was read before any list was asked for.
    expect(protokoll.indexOf("sync_stand")).toBeLessThan(protokoll.indexOf("messages"));
  }, 20_000);
});
