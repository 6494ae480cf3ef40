import { describe, expect, it } from "vitest";
import { wavKodieren, ziellaenge } from "./wav";

const le32 = (b: Uint8Array, i: number) => new DataView(b.buffer).getUint32(i, true);
const le16 = (b: Uint8Array, i: number) => new DataView(b.buffer).getUint16(i, true);
const probe = (b: Uint8Array, i: number) => new DataView(b.buffer).getInt16(44 + 2 * i, true);
const text = (b: Uint8Array, i: number) => String.fromCharCode(...b.slice(i, i + 4));

describe("WAV encoding", () => {
  it("writes the header the dictation command reads", () => {
    const b = wavKodieren(new Float32Array(3));
    expect(b.length).toBe(50);
    expect([text(b, 0), le32(b, 4), text(b, 8), text(b, 12), le32(b, 16)]).toEqual(["RIFF", 42, "WAVE", "fmt ", 16]);
    expect([le16(b, 20), le16(b, 22), le32(b, 24), le32(b, 28), le16(b, 32), le16(b, 34)]).toEqual([1, 1, 16000, 32000, 2, 16]);
    expect([text(b, 36), le32(b, 40)]).toEqual(["data", 6]);
  });

  it.each([
    [1, 32767],
    [-1, -32768],
    [2.5, 32767],
    [-7, -32768],
    [0.5, 16383],
    [-0.5, -16384],
    [0.00001, 0],
    [-0.00001, 0],
    [Number.NaN, 0],
  ])("sample %f becomes %i", (ein, aus) => {
    expect(probe(wavKodieren(new Float32Array([ein])), 0)).toBe(aus);
  });
});

describe("resampling length", () => {
  it.each([
    [48000, 48000, 16000],
    [44100, 44100, 16000],
    [1, 48000, 1],
    [0, 48000, 1],
    [3, 44100, 2],
    [16000, 16000, 16000],
    [8000, 8000, 16000],
  ])("%i samples at %i Hz give %i", (n, rate, aus) => {
    expect(ziellaenge(n, rate)).toBe(aus);
  });
});
