// Turning a microphone recording into what the dictation command takes: 16 kHz, one channel, 16-bit
// samples in a RIFF/WAVE file.

export const ZIEL_RATE = 16000;

/** The sample count of a recording of `laenge` samples at `rate` after resampling to 16 kHz: rounded up, at least 1. */
export function ziellaenge(laenge: number, rate: number): number {
  return Math.max(1, Math.ceil((laenge * ZIEL_RATE) / rate));
}

/** A 16 kHz mono WAV file of the samples: 44-byte header, then each sample clamped to −1 … 1, scaled by 32768
 *  when negative and by 32767 otherwise, fraction dropped, as a signed 16-bit number (little-endian). */
export function wavKodieren(samples: Float32Array): Uint8Array {
  const n = samples.length;
  const puffer = new ArrayBuffer(44 + 2 * n);
  const d = new DataView(puffer);
  const text = (stelle: number, t: string) => {
    for (let i = 0; i < t.length; i++) d.setUint8(stelle + i, t.charCodeAt(i));
  };
  text(0, "RIFF");
  d.setUint32(4, 36 + 2 * n, true);
  text(8, "WAVE");
  text(12, "fmt ");
  d.setUint32(16, 16, true);
  d.setUint16(20, 1, true);
  d.setUint16(22, 1, true);
  d.setUint32(24, ZIEL_RATE, true);
  d.setUint32(28, ZIEL_RATE * 2, true);
  d.setUint16(32, 2, true);
  d.setUint16(34, 16, true);
  text(36, "data");
  d.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i++) {
    const s = Math.max(-1, Math.min(1, Number.isNaN(samples[i]!) ? 0 : samples[i]!));
    d.setInt16(44 + 2 * i, Math.trunc(s < 0 ? s * 32768 : s * 32767), true);
  }
  return new Uint8Array(puffer);
}

export const AUFNAHME_LEER = "Die Aufnahme ist leer.";

/** Decodes a recording with the browser's audio decoding and renders it to 16 kHz mono; the WAV bytes. */
export async function aufnahmeAlsWav(aufnahme: Blob): Promise<Uint8Array> {
  const kontext = new AudioContext();
  let dekodiert: AudioBuffer;
  try {
    dekodiert = await kontext.decodeAudioData(await aufnahme.arrayBuffer());
  } finally {
    void kontext.close();
  }
  if (dekodiert.length === 0) throw AUFNAHME_LEER;
  const offline = new OfflineAudioContext(1, ziellaenge(dekodiert.length, dekodiert.sampleRate), ZIEL_RATE);
  const quelle = offline.createBufferSource();
  quelle.buffer = dekodiert;
  quelle.connect(offline.destination);
  quelle.start();
  const gerendert = await offline.startRendering();
  return wavKodieren(gerendert.getChannelData(0));
}
