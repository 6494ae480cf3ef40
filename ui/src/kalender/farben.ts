// The colour palette of the calendar and contact screens and the readable text colour on it.

export const PALETTE = ["#5fa9d9", "#6fbf73", "#8f7fd9", "#d9975f", "#d96a6a", "#5fc2b8", "#d97fb8", "#c9b458", "#9aa3ad"];

/** The default colour of a text: a 32-bit hash over its UTF-16 code units picks a palette entry. */
export function farbeFuer(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return PALETTE[h % PALETTE.length];
}

function kanal(c: number): number {
  const s = c / 255;
  return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
}

/** Dark or white text on a colour, whichever contrasts better; unreadable colours get white. */
export function textFarbe(farbe: string): string {
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(farbe.trim());
  if (!m) return "#ffffff";
  const hex = m[1].length === 3 ? [...m[1]].map((c) => c + c).join("") : m[1];
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const l = 0.2126 * kanal(r) + 0.7152 * kanal(g) + 0.0722 * kanal(b);
  return (l + 0.05) / 0.0616 >= 1.05 / (l + 0.05) ? "#1a1a1a" : "#ffffff";
}
