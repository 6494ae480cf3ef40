import { describe, expect, it } from "vitest";
import type { Transport } from "../api";
import { tastenkuerzel } from "../einstellungen/Tastenkuerzel";
import { neueMailTaste } from "./tasten";

const taste = (key: string, mehr: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "shiftKey", boolean>> = {}, code = "KeyN") => ({
  key,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mehr,
});

describe("the key for a new mail", () => {
  it.each<{ transport: Transport; gelistet: string; faelle: [ReturnType<typeof taste>, boolean][] }>([
    // The desktop window gets Ctrl+N; Alt+N stays free for the page's fields there.
    { transport: "desktop", gelistet: "Strg+N", faelle: [[taste("n", { ctrlKey: true }), true], [taste("n", { altKey: true }), false]] },
    // A browser keeps Ctrl+N: Alt+N, by the key's place too (a layout may give another character with Alt).
    {
      transport: "browser",
      gelistet: "Alt+N",
      faelle: [
        [taste("n", { altKey: true }), true],
        [taste("ñ", { altKey: true }), true],
        [taste("N", { altKey: true, shiftKey: true }), false],
        [taste("n", { altKey: true, ctrlKey: true }), false],
        [taste("n"), false],
      ],
    },
    { transport: "demo", gelistet: "Alt+N", faelle: [[taste("n", { altKey: true }), true]] },
  ])("$transport: listed as $gelistet", ({ transport, gelistet, faelle }) => {
    const eintrag = tastenkuerzel(transport)
      .flatMap((b) => b.kuerzel)
      .find((k) => k.was === "Neue Mail schreiben");
    expect(eintrag?.tasten.join("+")).toBe(gelistet);
    for (const [t, ja] of faelle) expect(neueMailTaste(t, transport), JSON.stringify(t)).toBe(ja);
  });
});
