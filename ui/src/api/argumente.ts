// Argument rules shared by every command method.

/** Byte content as a screen holds it; the core takes it as an array of numbers 0 to 255. */
export type Bytes = Uint8Array | ArrayBuffer | readonly number[];

/** An account argument: absent, empty or blank is null (the core then uses the current account), else trimmed. */
export function kontoOderNull(konto: string | null | undefined): string | null {
  if (konto == null) return null;
  const t = konto.trim();
  return t === "" ? null : t;
}

/** A text that is null when absent or blank, else unchanged. */
export function leerAlsNull(text: string | null | undefined): string | null {
  return text == null || text.trim() === "" ? null : text;
}

/** Byte content as the array of numbers the core reads. */
export function alsZahlen(inhalt: Bytes): number[] {
  if (inhalt instanceof ArrayBuffer) return Array.from(new Uint8Array(inhalt));
  return Array.from(inhalt);
}
