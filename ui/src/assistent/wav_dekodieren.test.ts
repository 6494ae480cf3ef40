import { afterEach, describe, expect, it, vi } from "vitest";
import { AUFNAHME_LEER, aufnahmeAlsWav } from "./wav";

afterEach(() => vi.unstubAllGlobals());

describe("recording to WAV", () => {
  it("refuses a recording that decodes to no samples and closes its audio context", async () => {
    const schliessen = vi.fn(() => Promise.resolve());
    vi.stubGlobal(
      "AudioContext",
      class {
        decodeAudioData = () => Promise.resolve({ length: 0, sampleRate: 48000 });
        close = schliessen;
      },
    );
    const offline = vi.fn();
    vi.stubGlobal("OfflineAudioContext", offline);
    await expect(aufnahmeAlsWav(new Blob([new Uint8Array([1, 2, 3])]))).rejects.toBe(AUFNAHME_LEER);
    expect(schliessen).toHaveBeenCalled();
    expect(offline).not.toHaveBeenCalled();
  });

  it("renders at 16 kHz mono with the rounded-up length", async () => {
    const geforderte: unknown[] = [];
    vi.stubGlobal(
      "AudioContext",
      class {
        decodeAudioData = () => Promise.resolve({ length: 3, sampleRate: 44100 });
        close = () => Promise.resolve();
      },
    );
    vi.stubGlobal(
      "OfflineAudioContext",
      class {
        destination = {};
        constructor(...a: unknown[]) {
          geforderte.push(a);
        }
        createBufferSource = () => ({ connect: () => {}, start: () => {}, buffer: null });
        startRendering = () => Promise.resolve({ getChannelData: () => new Float32Array([0.5, -1]) });
      },
    );
    const wav = await aufnahmeAlsWav(new Blob([new Uint8Array([1])]));
    expect(geforderte).toEqual([[1, 2, 16000]]);
    expect(wav.length).toBe(48);
  });
});
