import { afterEach, describe, expect, it, vi } from "vitest";
import { KEINE_KENNUNG, KEIN_PAPIERKORB, Nachzieher, zugZuruecknehmen, type Auftragstand, type ZugApi } from "./zurueck";

const ZUG = { marke: "ruecke-1", id: "m1", konto: "geteilt@x.de", ursprung: "inbox" };

/** An outbox that answers the given states in turn (the last one repeats). */
function ausgang(staende: Auftragstand[], verwerfen = true, zurueckgeholt = true) {
  const rufe: string[] = [];
  let i = 0;
  const a: ZugApi = {
    auftragStand: async () => (rufe.push("stand"), staende[Math.min(i++, staende.length - 1)]),
    auftragVerwerfen: async () => (rufe.push("verwerfen"), verwerfen),
    nachrichtZurueckholen: async (x) => (rufe.push(`holen ${x.id} ${x.konto}`), zurueckgeholt),
    verschieben: async (x) => void rufe.push(`verschieben ${x.id} ${x.konto} ${x.ziel}`),
  };
  const dienste = { neuLaden: () => void rufe.push("laden"), nachziehen: (o: string, k: string | null) => void rufe.push(`nachziehen ${o} ${k}`) };
  let t = 0;
  const uhr = { jetzt: () => t, warten: async (ms: number) => void (t += ms) };
  return { a, rufe, dienste, uhr, zeit: () => t };
}

const wartet = { vorhanden: true, erledigt: false, kennung: "" };
const erledigt = (kennung = "") => ({ vorhanden: true, erledigt: true, kennung });
const weg = { vorhanden: false, erledigt: false, kennung: "" };

describe("taking back a move or deletion", () => {
  it.each([
    ["a waiting entry is dropped and the message fetched back", [wartet], true, true, ["stand", "verwerfen", "holen m1 geteilt@x.de", "laden"], null],
    ["a message the server cannot refresh is back all the same", [wartet], true, false, ["stand", "verwerfen", "holen m1 geteilt@x.de", "laden"], null],
    ["a carried-out entry moves the new id back", [erledigt("neu-1")], true, true, ["stand", "verschieben neu-1 geteilt@x.de inbox", "nachziehen inbox geteilt@x.de"], null],
    ["an entry carried out between look and drop is asked again", [wartet, erledigt("neu-2")], false, true, ["stand", "verwerfen", "stand", "verschieben neu-2 geteilt@x.de inbox", "nachziehen inbox geteilt@x.de"], null],
    ["a vanished entry refreshes the origin folder", [weg], true, true, ["stand", "nachziehen inbox geteilt@x.de"], null],
  ] as const)("%s", async (_, staende, verwerfen, geholt, erwartet, fehler) => {
    const f = ausgang([...staende], verwerfen, geholt);
    const lauf = zugZuruecknehmen(f.a, ZUG, f.dienste, f.uhr);
    if (fehler) await expect(lauf).rejects.toBe(fehler);
    else await lauf;
    expect(f.rufe).toEqual(erwartet);
  });

  it("waits for the new id every 250 ms and gives up after 20 s", async () => {
    const f = ausgang([erledigt(), erledigt(), erledigt("spaet")]);
    await zugZuruecknehmen(f.a, ZUG, f.dienste, f.uhr);
    expect(f.rufe.at(-2)).toBe("verschieben spaet geteilt@x.de inbox");
    expect(f.zeit()).toBe(500);

    const nie = ausgang([erledigt()]);
    await expect(zugZuruecknehmen(nie.a, ZUG, nie.dienste, nie.uhr)).rejects.toBe(KEINE_KENNUNG);
    expect(nie.zeit()).toBe(20_000);
  });

  it("refuses an empty token: the message was deleted for good", async () => {
    const f = ausgang([wartet]);
    await expect(zugZuruecknehmen(f.a, { ...ZUG, marke: "" }, f.dienste, f.uhr)).rejects.toBe(KEIN_PAPIERKORB);
    expect(f.rufe).toEqual([]);
  });
});

describe("folder refresh", () => {
  afterEach(() => vi.useRealTimers());
  it("runs at once, then delays a request within 2 s to 2.5 s and merges further ones", () => {
    vi.useFakeTimers();
    const laeufe: string[] = [];
    const n = new Nachzieher((o, k) => laeufe.push(`${k}/${o}`), () => Date.now());
    n.anfordern("inbox", null);
    n.anfordern("inbox", null);
    n.anfordern("inbox", null);
    n.anfordern("inbox", "b@x.de");
    expect(laeufe).toEqual(["null/inbox", "b@x.de/inbox"]);
    vi.advanceTimersByTime(2499);
    expect(laeufe).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(laeufe).toEqual(["null/inbox", "b@x.de/inbox", "null/inbox"]);
  });
});
