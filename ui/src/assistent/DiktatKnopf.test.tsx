// @vitest-environment jsdom
import { act, createRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const api = vi.hoisted(() => ({ diktatLage: vi.fn(), diktatHier: vi.fn() }));
vi.mock("../api", () => ({ api }));
const wav = vi.hoisted(() => ({ aufnahmeAlsWav: vi.fn() }));
vi.mock("./wav", () => wav);

import { DiktatKnopf, KEIN_MIKROFON } from "./DiktatKnopf";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let behaelter: HTMLDivElement;
let wurzel: Root;
beforeEach(() => {
  behaelter = document.createElement("div");
  document.body.append(behaelter);
  wurzel = createRoot(behaelter);
  Object.values(api).forEach((f) => f.mockReset());
  wav.aufnahmeAlsWav.mockReset();
});
afterEach(() => {
  act(() => wurzel.unmount());
  behaelter.remove();
  vi.unstubAllGlobals();
});

/** A recorder that hands over one chunk when stopped. */
class Rekorder {
  mimeType = "audio/webm";
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  start() {}
  stop() {
    this.ondataavailable?.({ data: new Blob([new Uint8Array([1, 2])]) });
    this.onstop?.();
  }
}

async function zeigen() {
  const ziel = createRef<HTMLTextAreaElement>();
  await act(async () =>
    wurzel.render(
      <>
        <textarea ref={ziel} defaultValue="Hallo " />
        <DiktatKnopf ziel={ziel} />
      </>,
    ),
  );
  return ziel;
}
const knopf = () => behaelter.querySelector(".diktat-knopf") as HTMLButtonElement;

describe("dictation button", () => {
  it.each([
    ["no model", () => Promise.resolve({ hier: false, name: "" })],
    ["a failed query", () => Promise.reject("kaputt")],
  ])("is not shown after %s", async (_, lage) => {
    api.diktatLage.mockImplementation(lage);
    await zeigen();
    expect(knopf()).toBeNull();
  });

  it("names the model in its tooltip and explains a denied microphone", async () => {
    api.diktatLage.mockResolvedValue({ hier: true, name: "Whisper tiny" });
    vi.stubGlobal("navigator", { mediaDevices: { getUserMedia: () => Promise.reject(Object.assign(new Error("nein"), { name: "NotAllowedError" })) } });
    await zeigen();
    expect(knopf().title).toBe("Diktieren — Whisper tiny rechnet auf diesem Rechner");
    await act(async () => knopf().click());
    expect(behaelter.querySelector(".diktat-fehler")?.textContent).toContain(KEIN_MIKROFON);
  });

  it("records, sends the WAV and inserts the text; a blank answer says nothing was understood", async () => {
    api.diktatLage.mockResolvedValue({ hier: true, name: "" });
    const stopp = vi.fn();
    vi.stubGlobal("navigator", { mediaDevices: { getUserMedia: () => Promise.resolve({ getTracks: () => [{ stop: stopp }] }) } });
    vi.stubGlobal("MediaRecorder", Rekorder);
    wav.aufnahmeAlsWav.mockResolvedValue(new Uint8Array([9]));
    api.diktatHier.mockResolvedValueOnce("Welt").mockResolvedValueOnce("  ");
    const ziel = await zeigen();
    ziel.current!.setSelectionRange(6, 6);
    expect(knopf().title).toBe("Diktieren — das Modell rechnet auf diesem Rechner");
    await act(async () => knopf().click());
    expect(knopf().title).toBe("Aufnahme beenden und einfügen");
    await act(async () => knopf().click());
    expect(api.diktatHier).toHaveBeenCalledWith({ aufnahme: new Uint8Array([9]) });
    expect(stopp).toHaveBeenCalled();
    expect(ziel.current!.value).toBe("Hallo Welt");
    await act(async () => knopf().click());
    await act(async () => knopf().click());
    expect(behaelter.querySelector(".diktat-fehler")?.textContent).toContain("Es war nichts zu verstehen.");
    expect(ziel.current!.value).toBe("Hallo Welt");
  });
});
