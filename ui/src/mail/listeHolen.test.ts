import { describe, expect, it, vi } from "vitest";
import { ERSTE_ZEILEN, listeHolen } from "./listeHolen";

/** A fetch whose answers the test releases one by one, in any order. */
function steuerbar() {
  const offen = new Map<string, { ok: (z: number[]) => void; nein: (e: unknown) => void }>();
  const rufe: (number | undefined)[] = [];
  const holen = (erste?: number) => {
    rufe.push(erste);
    return new Promise<number[]>((ok, nein) => offen.set(erste === undefined ? "ganz" : "erste", { ok, nein }));
  };
  const ganz = Array.from({ length: 300 }, (_, i) => i);
  return {
    holen,
    rufe,
    erste: () => offen.get("erste")!.ok(ganz.slice(0, ERSTE_ZEILEN)),
    ersteFehlt: () => offen.get("erste")!.nein("Die Liste liess sich nicht holen: weg"),
    ganz: () => offen.get("ganz")!.ok(ganz),
    ganzFehlt: () => offen.get("ganz")!.nein("Die Liste liess sich nicht holen: weg"),
    liste: ganz,
  };
}

const ruhe = () => new Promise((ok) => setTimeout(ok, 0));

describe("listeHolen", () => {
  it("shows the newest rows, and only then asks for the whole list", async () => {
    const s = steuerbar();
    const zeigen = vi.fn();
    const ergebnis = listeHolen(s.holen, { aktuell: () => true, zeigen });
    expect(s.rufe).toEqual([ERSTE_ZEILEN]);
    s.erste();
    await ruhe();
    expect(zeigen).toHaveBeenCalledWith(s.liste.slice(0, ERSTE_ZEILEN));
    expect(s.rufe).toEqual([ERSTE_ZEILEN, undefined]);
    s.ganz();
    expect(await ergebnis).toEqual(s.liste);
    expect(zeigen).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the user moved to another folder", false, (s: ReturnType<typeof steuerbar>) => s.erste()],
    ["the first rows failed", true, (s: ReturnType<typeof steuerbar>) => s.ersteFehlt()],
  ])("shows no first rows when %s, and still answers the whole list", async (_fall, aktuell, ablauf) => {
    const s = steuerbar();
    const zeigen = vi.fn();
    const ergebnis = listeHolen(s.holen, { aktuell: () => aktuell, zeigen });
    ablauf(s);
    await ruhe();
    s.ganz();
    expect(await ergebnis).toEqual(s.liste);
    expect(zeigen).not.toHaveBeenCalled();
  });

  it("asks once for the whole list without a first screen, and passes its error on", async () => {
    const s = steuerbar();
    const ergebnis = listeHolen(s.holen, null);
    expect(s.rufe).toEqual([undefined]);
    s.ganzFehlt();
    await expect(ergebnis).rejects.toBe("Die Liste liess sich nicht holen: weg");
  });
});
