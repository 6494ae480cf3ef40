// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import type { PluginListeDto } from "../api";
import { beitraegeAus } from "../rahmen/navigation";
import { OHNE_NAMEN, brueckeInstallieren, ursprungsKarte, type BrueckenDienste } from "./bruecke";
import { rahmenUrsprung } from "./design";
import { seitenAdresse } from "./PluginSeite";

const eintrag = (p: Partial<PluginListeDto>): PluginListeDto =>
  ({
    kennung: "probe", name: "Probe", fassung: "1", lizenz: "", quelltext: "", endungen: [], ordner: "", laeuft: true, klage: "",
    lizenzdateien: [], nachschub: "", ursprung: "probe://localhost", rechte: [], ui: { vertrag: 1, beitraege: [] }, ...p,
  }) as PluginListeDto;

// In the browser each scheme has a listener of its own.
const erreichbar = (u: string) => {
  const m = /^([a-z]+):\/\/localhost$/.exec(u);
  return m ? `http://${m[1]}0.localhost:4712` : null;
};

describe("origin map and contributions", () => {
  it("leaves out ambiguous origins, complaints and plug-ins without an origin", () => {
    const liste = [
      eintrag({ kennung: "a", ursprung: "eins://localhost" }),
      eintrag({ kennung: "b", ursprung: "eins://localhost" }),
      eintrag({ kennung: "c", ursprung: "zwei://localhost" }),
      eintrag({ kennung: "d", ursprung: "drei://localhost", klage: "beschädigt" }),
      eintrag({ kennung: "e", ursprung: "" }),
    ];
    expect([...ursprungsKarte(liste, erreichbar)]).toEqual([["http://zwei0.localhost:4712", "c"]]);
    const b = { id: "x", ort: "sidebar", titel: "X", icon: "star", seite: "x.html" };
    const mit = (p: Partial<PluginListeDto>) => eintrag({ ui: { vertrag: 1, beitraege: [b] }, ...p });
    expect(
      beitraegeAus([
        mit({ kennung: "a", ursprung: "eins://localhost" }),
        mit({ kennung: "b", ursprung: "eins://localhost" }),
        mit({ kennung: "c", ursprung: "zwei://localhost", laeuft: false }),
        mit({ kennung: "d", ursprung: "drei://localhost", ui: { vertrag: 2, beitraege: [b] } }),
        mit({ kennung: "e", ursprung: "vier://localhost" }),
      ]).map((x) => x.plugin),
    ).toEqual(["e"]);
  });
});

describe("frame addresses", () => {
  it.each([
    ["http://abc.localhost:4712/x.html?host=y", "http://abc.localhost:4712"],
    ["quarantaene://localhost/index.html?host=korbel%3A%2F%2Flocalhost", "quarantaene://localhost"],
    ["about:blank", null],
    ["kaputt", null],
  ])("addresses messages for %s to %s", (src, ursprung) => {
    expect(rahmenUrsprung(src)).toBe(ursprung);
  });

  it("puts the host and the contribution into the page's address", () => {
    const b = { ursprung: "probe://localhost", seite: "a/b.html", id: "start" };
    expect(seitenAdresse(b, "http://127.0.0.1:4711", erreichbar)).toBe("http://probe0.localhost:4712/a/b.html?host=http%3A%2F%2F127.0.0.1%3A4711&beitrag=start");
    expect(seitenAdresse(b, "http://127.0.0.1:4711", () => null)).toBeNull();
  });
});

describe("page bridge", () => {
  let rahmen: HTMLIFrameElement;
  let app: HTMLDivElement;
  let antworten: { nachricht: unknown; ziel: string }[];
  let dienste: { [K in keyof BrueckenDienste]: Mock };
  let aus: () => void;
  const URSPRUNG = "http://probe0.localhost:4712";

  beforeEach(() => {
    app = document.createElement("div");
    app.setAttribute("data-app", "korbel");
    document.body.append(app);
    rahmen = document.createElement("iframe");
    rahmen.src = `${URSPRUNG}/seite.html?host=x`;
    rahmen.setAttribute("data-korbel-plugin", "probe");
    rahmen.setAttribute("data-plugin-context", '{"id":"m1","konto":"k"}');
    document.body.append(rahmen);
    antworten = [];
    vi.spyOn(rahmen.contentWindow!, "postMessage").mockImplementation(((nachricht: unknown, ziel: string) => {
      antworten.push({ nachricht, ziel });
    }) as typeof window.postMessage);
    dienste = {
      werkzeugListe: vi.fn(async () => [{ name: "mail.liste" }]),
      werkzeugRufen: vi.fn(async (a: { werkzeug: string }) =>
        a.werkzeug === "mail.senden"
          ? { ergebnis: null, rueckfrage: { marke: "wz-1", werkzeug: "mail.senden", text: "Senden?" } }
          : { ergebnis: { gelesen: a.werkzeug }, rueckfrage: null },
      ),
      werkzeugFreigeben: vi.fn(async (a: { ja: boolean }) => ({ ergebnis: a.ja ? { gesendet: true } : { abgelehnt: true, werkzeug: "mail.senden" }, rueckfrage: null })),
      zustimmungErfragen: vi.fn(async () => true),
    };
    const liste = [eintrag({ rechte: [["mail-lesen", "…"]] }), eintrag({ kennung: "andere", ursprung: "andere://localhost" })];
    aus = brueckeInstallieren(liste, dienste, window, erreichbar);
  });
  afterEach(() => {
    aus();
    rahmen.remove();
    app.remove();
    vi.restoreAllMocks();
  });

  const senden = (data: unknown, origin = URSPRUNG, source: MessageEventSource | null = rahmen.contentWindow) =>
    window.dispatchEvent(new MessageEvent("message", { data, origin, source }));
  const fertig = () => new Promise((r) => setTimeout(r, 0));

  it("answers reading calls at once, to the asking frame at its origin only", async () => {
    senden({ korbel: 1, marke: "m1", art: "rufen", name: "mail.liste", argumente: null, plugin: "andere" });
    senden({ korbel: 1, marke: "m2", art: "werkzeuge" });
    senden({ korbel: 1, marke: "m3", art: "kontext" });
    await fertig();
    expect(dienste.werkzeugRufen).toHaveBeenCalledWith({ plugin: "probe", werkzeug: "mail.liste", argumente: {} });
    expect(dienste.zustimmungErfragen).not.toHaveBeenCalled();
    const marke = (a: { nachricht: unknown }) => (a.nachricht as { marke: string }).marke;
    expect(antworten.sort((a, b) => marke(a).localeCompare(marke(b)))).toEqual([
      { nachricht: { korbel: 1, marke: "m1", ok: true, wert: { gelesen: "mail.liste" } }, ziel: URSPRUNG },
      { nachricht: { korbel: 1, marke: "m2", ok: true, wert: [{ name: "mail.liste" }] }, ziel: URSPRUNG },
      { nachricht: { korbel: 1, marke: "m3", ok: true, wert: { id: "m1", konto: "k" } }, ziel: URSPRUNG },
    ]);
  });

  it("asks before a writing call and hands the answer of the approval to the page", async () => {
    dienste.zustimmungErfragen.mockResolvedValueOnce(false);
    senden({ korbel: 1, marke: "m1", art: "rufen", name: "mail.senden", argumente: { an: "x@y" } });
    await fertig();
    expect(dienste.zustimmungErfragen).toHaveBeenCalledWith({ marke: "wz-1", plugin: "probe", werkzeug: "mail.senden", text: "Senden?" });
    expect(dienste.werkzeugFreigeben).toHaveBeenCalledWith({ marke: "wz-1", ja: false });
    expect(antworten).toEqual([{ nachricht: { korbel: 1, marke: "m1", ok: true, wert: { abgelehnt: true, werkzeug: "mail.senden" } }, ziel: URSPRUNG }]);
  });

  it("ignores strangers, malformed requests and frames that show another origin", async () => {
    const fremd = document.createElement("iframe");
    document.body.append(fremd);
    const faelle: [unknown, string, MessageEventSource | null][] = [
      [{ korbel: 1, marke: "m", art: "werkzeuge" }, "http://127.0.0.1:4711", rahmen.contentWindow],
      [{ korbel: 1, marke: "m", art: "werkzeuge" }, "null", rahmen.contentWindow],
      [{ korbel: 1, marke: "m", art: "werkzeuge" }, "http://andere0.localhost:4712", rahmen.contentWindow],
      [{ korbel: 1, marke: "m", art: "werkzeuge" }, URSPRUNG, fremd.contentWindow],
      [{ korbel: 1, marke: "m", art: "werkzeuge" }, URSPRUNG, null],
      [{ korbel: 2, marke: "m", art: "werkzeuge" }, URSPRUNG, rahmen.contentWindow],
      [{ korbel: 1, marke: 7, art: "werkzeuge" }, URSPRUNG, rahmen.contentWindow],
      [{ korbel: 1, marke: "m", art: "loeschen" }, URSPRUNG, rahmen.contentWindow],
      ["korbel", URSPRUNG, rahmen.contentWindow],
    ];
    for (const [data, origin, source] of faelle) senden(data, origin, source);
    await fertig();
    expect(dienste.werkzeugListe).not.toHaveBeenCalled();
    expect(antworten).toEqual([]);
    fremd.remove();
  });

  it("refuses a call without a tool name without asking the core", async () => {
    senden({ korbel: 1, marke: "m1", art: "rufen", name: 5 });
    await fertig();
    expect(dienste.werkzeugRufen).not.toHaveBeenCalled();
    expect(antworten).toEqual([{ nachricht: { korbel: 1, marke: "m1", ok: false, fehler: OHNE_NAMEN }, ziel: URSPRUNG }]);
  });

  it("gives the context only to a plug-in with the right to read mail, in its own frame", async () => {
    rahmen.setAttribute("data-korbel-plugin", "andere");
    senden({ korbel: 1, marke: "m1", art: "kontext" });
    rahmen.setAttribute("data-korbel-plugin", "probe");
    rahmen.setAttribute("data-plugin-context", "{kaputt");
    senden({ korbel: 1, marke: "m2", art: "kontext" });
    await fertig();
    expect(antworten.map((a) => (a.nachricht as { wert: unknown }).wert)).toEqual([{}, {}]);
  });

  it("pushes the design to plug-in frames when the application element changes", async () => {
    app.setAttribute("data-theme", "light");
    await fertig();
    expect(antworten).toEqual([{ nachricht: expect.objectContaining({ art: "korbel-design", theme: "light" }), ziel: URSPRUNG }]);
  });
});
