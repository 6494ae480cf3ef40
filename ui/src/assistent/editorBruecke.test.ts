import { afterEach, describe, expect, it, vi } from "vitest";
import { EditorBruecke } from "./editorBruecke";

const URSPRUNG = "editor://paket";

type Seite = { postMessage: ReturnType<typeof vi.fn<(n: unknown, u: string) => void>> };

function bruecke(seite: Seite | null = { postMessage: vi.fn<(n: unknown, u: string) => void>() }) {
  const ohne = vi.fn();
  return { b: new EditorBruecke(() => seite, URSPRUNG, ohne, 1000), seite, ohne };
}
const von = (data: unknown, origin = URSPRUNG) => ({ origin, data });

afterEach(() => vi.useRealTimers());

describe("editor page exchange", () => {
  it("reads the text, accepting only the page's own answers", async () => {
    const { b, seite } = bruecke();
    const lesen = b.lesen(true);
    expect(seite!.postMessage).toHaveBeenCalledWith({ art: "ki-lesen", auchLeer: true }, URSPRUNG);
    b.empfangen(von({ quelle: "korbel-editor", art: "ki-text", text: "falsch" }, "https://fremd.example"));
    b.empfangen(von({ quelle: "andere", art: "ki-text", text: "falsch" }));
    b.empfangen(von({ quelle: "korbel-editor", art: "ki-ersetzt" }));
    b.empfangen(von({ quelle: "korbel-editor", art: "ki-text", text: "Hallo", woher: "textfeld" }));
    await expect(lesen).resolves.toEqual({ text: "Hallo", woher: "textfeld" });
  });

  it.each([
    [{ text: "gesperrt" }, "gesperrt"],
    [{}, "Der Editor nannte keinen Grund."],
  ])("a failure answer %j fails the waiting request", async (zusatz, text) => {
    const { b } = bruecke();
    const ersetzen = b.ersetzen("neu");
    b.empfangen(von({ quelle: "korbel-editor", art: "fehler", wo: "ki", ...zusatz }));
    await expect(ersetzen).rejects.toBe(text);
  });

  it("shows a failure when nothing waits", () => {
    const { b, ohne } = bruecke();
    b.empfangen(von({ quelle: "korbel-editor", art: "fehler", wo: "ki", text: "kaputt" }));
    expect(ohne).toHaveBeenCalledWith("Assistent: kaputt");
  });

  it("gives up after the time limit and without a page", async () => {
    vi.useFakeTimers();
    const { b } = bruecke();
    const ersetzen = b.ersetzen("neu");
    vi.advanceTimersByTime(1000);
    await expect(ersetzen).rejects.toBe("Der Editor hat auf „Einsetzen“ nicht geantwortet.");
    await expect(bruecke(null).b.lesen()).rejects.toBe("Der Editor ist nicht erreichbar.");
  });
});
