// A React root in jsdom for the screen tests: `wurzel.render(…)` inside act, `behaelter` to look.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, vi } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export const dom = { behaelter: null as unknown as HTMLDivElement, wurzel: null as unknown as Root };

/**
 * Gives each test a fresh root and takes it down afterwards, with the spies and timers. The mock functions of
 * `attrappen` (a test's stand-in API object) are reset before each test.
 */
export function testwurzel(attrappen?: object): void {
  beforeEach(() => {
    dom.behaelter = document.createElement("div");
    document.body.append(dom.behaelter);
    dom.wurzel = createRoot(dom.behaelter);
    for (const f of Object.values(attrappen ?? {})) if (vi.isMockFunction(f)) f.mockReset();
  });
  afterEach(() => {
    act(() => dom.wurzel.unmount());
    dom.behaelter.remove();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });
}
