import { describe, expect, it, vi } from "vitest";
import { type Bereich, ERSTE_ZEILEN, LISTENGRENZE, listeHolen, stueckBereiche, stueckeFuegen } from "./listeHolen";

type Z = { id: string };
const zeilen = (n: number, vorne = "m"): Z[] => Array.from({ length: n }, (_, i) => ({ id: `${vorne}${i}` }));
/** What the core answers for a range of `liste`. */
const schnitt = (liste: Z[], b: Bereich = {}) =>
  liste.slice(b.ab ?? 0).slice(0, Math.min(b.erste ?? LISTENGRENZE, LISTENGRENZE - (b.ab ?? 0)));

/** A fetch whose answers the test releases one by one, in any order, each cut from the list as it is then. */
function steuerbar(anfang: Z[]) {
  let liste = anfang;
  const offen: { bereich: Bereich | undefined; ok: (z: Z[]) => void; nein: (e: unknown) => void }[] = [];
  const rufe: (Bereich | undefined)[] = [];
  const holen = (bereich?: Bereich) => {
    rufe.push(bereich);
    return new Promise<Z[]>((ok, nein) => offen.push({ bereich, ok, nein }));
  };
  const finden = (ganz: boolean, ab?: number) => {
    const i = offen.findIndex((o) => (ganz ? o.bereich === undefined : o.bereich !== undefined && (o.bereich.ab ?? 0) === ab));
    expect(i).toBeGreaterThanOrEqual(0);
    return offen.splice(i, 1)[0];
  };
  return {
    holen,
    rufe,
    aendern: (neu: Z[]) => (liste = neu),
    jetzt: () => liste,
    /** Answers the range call starting at `ab` from the list as it is now. */
    stueck: (ab: number) => {
      const o = finden(false, ab);
      o.ok(schnitt(liste, o.bereich));
    },
    stueckFehlt: (ab: number) => finden(false, ab).nein("Die Liste liess sich nicht holen: weg"),
    /** Answers every open range call (the first rows' too), last first. */
    alleStuecke: () => {
      for (const o of offen.filter((o) => o.bereich !== undefined).reverse()) {
        offen.splice(offen.indexOf(o), 1);
        o.ok(schnitt(liste, o.bereich));
      }
    },
    ganz: () => finden(true).ok(schnitt(liste)),
    ganzFehlt: () => finden(true).nein("Die Liste liess sich nicht holen: weg"),
    offen: () => offen.length,
  };
}

const ruhe = () => new Promise((ok) => setTimeout(ok, 0));

describe("stueckBereiche", () => {
  it.each([
    [undefined, 4],
    [10_000, 4],
    [25_000, 4],
    [3_100, 3],
    [1_500, 1],
    [0, 1],
    [51, 1],
  ])("covers every row after the first screen, each range overlapping the one before by a row (%s rows)", (anzahl, k) => {
    const b = stueckBereiche(anzahl, 4);
    expect(b).toHaveLength(k);
    expect(b[0].ab).toBe(ERSTE_ZEILEN - 1);
    for (let j = 1; j < b.length; j++) expect(b[j].ab).toBe(b[j - 1].ab! + b[j - 1].erste! - 1);
    expect(b[b.length - 1].erste).toBeUndefined();
  });
});

describe("stueckeFuegen", () => {
  const liste = zeilen(3_000);
  const bereiche = stueckBereiche(3_000, 3);
  const kopf = schnitt(liste, { erste: ERSTE_ZEILEN });
  /** The pieces as cut from `l`; `j`, when given, cut from `anders` instead (a change between the calls). */
  const teileVon = (l: Z[], j = -1, anders: Z[] = l) => bereiche.map((b, i) => schnitt(i === j ? anders : l, b));
  const teile = teileVon(liste);

  it.each<[string, Z[], Z[][], Z[] | null]>([
    ["an unchanged list", kopf, teile, liste],
    ["a list shorter than the pieces expected", kopf, teileVon(liste.slice(0, 400)), liste.slice(0, 400)],
    ["a list of the first screen's length", kopf, teileVon(kopf), kopf],
    ["a short list", kopf.slice(0, 7), teileVon(kopf.slice(0, 7)), kopf.slice(0, 7)],
    ["an empty folder", [], teileVon([]), []],
    ["a new message at the top between the calls", kopf, teileVon(liste, 1, [{ id: "neu" }, ...liste]), null],
    ["a message deleted above a seam between the calls", kopf, teileVon(liste, 1, liste.slice(1)), null],
    ["the list emptied between the calls", kopf, teileVon(liste, 0, []), null],
    ["rows after a short first screen", kopf.slice(0, 7), teile, null],
    ["a list that ended in a piece and grew again", kopf, teileVon(liste.slice(0, 400), 1, liste), null],
  ])("%s", (_fall, k, t, erwartet) => {
    expect(stueckeFuegen(k, t, bereiche)).toEqual(erwartet);
  });
});

describe("listeHolen", () => {
  it("shows the newest rows, then, once they are drawn, asks for the rest in pieces side by side and joins them", async () => {
    const liste = zeilen(10_000);
    const s = steuerbar(liste);
    let gezeichnet = () => {};
    const zeigen = vi.fn(() => new Promise<void>((ok) => (gezeichnet = ok)));
    const ergebnis = listeHolen(s.holen, { aktuell: () => true, zeigen }, 10_000, 4);
    expect(s.rufe).toEqual([{ erste: ERSTE_ZEILEN }]);
    s.stueck(0);
    await ruhe();
    expect(zeigen).toHaveBeenCalledWith(liste.slice(0, ERSTE_ZEILEN));
    expect(s.rufe).toHaveLength(1);
    gezeichnet();
    await ruhe();
    expect(s.rufe.slice(1)).toEqual(stueckBereiche(10_000, 4));
    s.alleStuecke();
    expect(await ergebnis).toEqual(liste);
    expect(s.rufe).toHaveLength(5);
  });

  it("asks for the first rows and the pieces at once without a first screen", async () => {
    const liste = zeilen(120);
    const s = steuerbar(liste);
    const ergebnis = listeHolen(s.holen, null, 120);
    expect(s.rufe).toEqual([{ erste: ERSTE_ZEILEN }, { ab: ERSTE_ZEILEN - 1 }]);
    s.alleStuecke();
    expect(await ergebnis).toEqual(liste);
  });

  it.each([
    ["a new message arrives between the first rows and the pieces", (s: ReturnType<typeof steuerbar>, l: Z[]) => s.aendern([{ id: "neu" }, ...l])],
    ["a message is deleted between the pieces", (s: ReturnType<typeof steuerbar>, l: Z[]) => s.aendern(l.filter((z) => z.id !== "m3"))],
    ["a piece fails", (s: ReturnType<typeof steuerbar>) => s.stueckFehlt(49)],
  ])("asks once more for the whole list when %s", async (_fall, ablauf) => {
    const liste = zeilen(3_000);
    const s = steuerbar(liste);
    const ergebnis = listeHolen(s.holen, { aktuell: () => true, zeigen: () => undefined }, 3_000, 3);
    s.stueck(0);
    await ruhe();
    ablauf(s, liste);
    s.alleStuecke();
    await ruhe();
    expect(s.rufe[s.rufe.length - 1]).toBeUndefined();
    s.ganz();
    const ganz = await ergebnis;
    expect(new Set(ganz.map((z) => z.id)).size).toBe(ganz.length);
    expect(ganz).toEqual(schnitt(s.jetzt()));
    expect(s.offen()).toBe(0);
  });

  it("shows no first rows of a folder the user has left, and still answers the whole list", async () => {
    const liste = zeilen(300);
    const s = steuerbar(liste);
    const zeigen = vi.fn();
    const ergebnis = listeHolen(s.holen, { aktuell: () => false, zeigen }, 300);
    s.stueck(0);
    await ruhe();
    s.alleStuecke();
    expect(await ergebnis).toEqual(liste);
    expect(zeigen).not.toHaveBeenCalled();
  });

  it("passes the whole list's error on when the first rows failed", async () => {
    const s = steuerbar(zeilen(300));
    const zeigen = vi.fn();
    const ergebnis = listeHolen(s.holen, { aktuell: () => true, zeigen }, 300);
    s.stueckFehlt(0);
    await ruhe();
    expect(s.rufe).toEqual([{ erste: ERSTE_ZEILEN }, undefined]);
    s.ganzFehlt();
    await expect(ergebnis).rejects.toBe("Die Liste liess sich nicht holen: weg");
    expect(zeigen).not.toHaveBeenCalled();
  });
});
