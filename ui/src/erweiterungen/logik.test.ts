import { describe, expect, it } from "vitest";
import { entferntText, fortschritt, START_STAND, statusZeile } from "./logik";

describe("Erweiterungen", () => {
  it("meldet das Entfernen mit gerundeten MB", () => {
    const faelle: [string[], number, string][] = [
      [["1.0"], 0.4 * 1048576, "„chat“ ist entfernt (1.0, 0 MB frei)."],
      [["1.0", ".neu-2"], 1.6 * 1048576, "„chat“ ist entfernt (1.0, .neu-2, 2 MB frei)."],
      [[], 0, "„chat“ ist entfernt (keine Fassung, 0 MB frei)."],
    ];
    for (const [fassungen, bytes, text] of faelle) expect(entferntText({ kennung: "chat", fassungen, bytes })).toBe(text);
  });

  it("nennt den Stand und den Balken", () => {
    expect(statusZeile(true, ["docx", "xlsx"])).toBe("Läuft. Öffnet .docx, .xlsx.");
    expect(statusZeile(false, [])).toBe("Eingespielt, aber noch nicht geladen — dafür muss Vexo Pavon einmal neu starten.");
    expect(fortschritt(null)).toBeNull();
    expect(fortschritt(START_STAND)).toBeNull();
    expect(fortschritt({ ...START_STAND, geholt: 1, gesamt: 3 })).toBe(33);
    expect(fortschritt({ ...START_STAND, geholt: 5, gesamt: 3 })).toBe(100);
  });
});
