// @vitest-environment jsdom
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { dom, testwurzel } from "./testwurzel";
import { api, type SuchergebnisDto, type SuchtrefferDto } from "../api";
import { SuchUeberlagerung } from "./Suche";
import { mailStand } from "./stand";
import { RahmenKontext, type Rahmen } from "../rahmen/dienste";

testwurzel();
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(api, "kontakte").mockResolvedValue([]);
  vi.spyOn(api, "folders").mockResolvedValue([]);
  mailStand.setzen({ ordner: "geteilt@x.de\u0001f1" });
});

const treffer = (i: number, quelle: SuchtrefferDto["quelle"]): SuchtrefferDto => ({
  id: `m${i}`, konto: "geteilt@x.de", ordner: "f1", ordnerName: "Eingang", subject: `Angebot ${i}`, fromLabel: "Anna",
  receivedAt: 0, gelesen: true, ausschnitt: "", quelle, hatAnhang: false, anlass: null,
});
const ergebnis = (t: SuchtrefferDto[]): SuchergebnisDto => ({ treffer: t, gesamt: t.length, bedeutung: "beigetragen", klage: "", aufbauOffen: 0, bereich: "ordner" });

function tippen(el: HTMLInputElement | HTMLSelectElement, wert: string) {
  const setzer = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value")!.set!;
  act(() => {
    setzer.call(el, wert);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}

describe("search overlay", () => {
  it("sends one search 120 ms after the last key, in the open folder, and drops a year to nothing", async () => {
    const suche = vi.spyOn(api, "suche").mockResolvedValue(ergebnis([]));
    act(() => dom.wurzel.render(<SuchUeberlagerung offen schliessen={() => undefined} />));
    const feld = dom.behaelter.querySelector("input")!;
    for (const t of ["a", "an", "ang"]) {
      tippen(feld, t);
      act(() => vi.advanceTimersByTime(60));
    }
    expect(suche).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(60));
    expect(suche).toHaveBeenCalledTimes(1);
    expect(suche.mock.calls[0]![0]).toEqual({
      query: "ang", bereich: "ordner", konto: "geteilt@x.de", ordner: "f1", vonMs: null, bisMs: null, nurAnhang: false,
      vonAdresse: null, nurBetreff: false,
    });

    const [jahr, monat] = Array.from(dom.behaelter.querySelectorAll("select"));
    const j = jahr!.querySelectorAll("option")[2]!.value;
    tippen(jahr!, j);
    tippen(monat!, "2");
    await act(async () => vi.advanceTimersByTime(120));
    expect(suche.mock.lastCall![0]).toMatchObject({ vonMs: new Date(Number(j), 2, 1).getTime(), bisMs: new Date(Number(j), 3, 1).getTime() });
    tippen(jahr!, "");
    await act(async () => vi.advanceTimersByTime(120));
    expect(suche.mock.lastCall![0]).toMatchObject({ vonMs: null, bisMs: null });
    expect(monat!.value).toBe("");
  });

  it("counts sixty full-text hits as over sixty and labels meaning-search hits", async () => {
    const liste = [...Array.from({ length: 60 }, (_, i) => treffer(i, "volltext")), treffer(60, "bedeutung"), treffer(61, "bedeutung")];
    vi.spyOn(api, "suche").mockResolvedValue(ergebnis(liste));
    act(() => dom.wurzel.render(<SuchUeberlagerung offen schliessen={() => undefined} />));
    tippen(dom.behaelter.querySelector("input")!, "Angebot");
    await act(async () => vi.advanceTimersByTime(120));
    expect(dom.behaelter.querySelector(".such-bereich .zaehler")!.textContent).toBe("über 60 Treffer");
    const quellen = Array.from(dom.behaelter.querySelectorAll(".quelle")).map((q) => q.textContent);
    expect(quellen.filter((q) => q === "Vektor")).toHaveLength(2);
    expect(dom.behaelter.textContent).toContain("Unten stehen Treffer, die nur die Vektorsuche gefunden hat.");
  });

  it("opens the first hit with Enter, also when Enter came before the answer, and walks the hits with the arrows", async () => {
    vi.spyOn(api, "suche").mockResolvedValue(ergebnis([treffer(1, "volltext"), treffer(2, "volltext")]));
    const schliessen = vi.fn();
    const wechseln = vi.fn();
    const rahmen: Rahmen = {
      live: true, neuLaden: 0, status: null, nachricht: null, beschaeftigt: () => () => undefined, hinweisSetzen: vi.fn(),
      nachrichtWaehlen: vi.fn(), ansichtWechseln: wechseln, verfassenOeffnen: vi.fn(), adressbuch: async () => [],
      abgleichen: vi.fn(), pdfLaden: vi.fn(), zustimmungErfragen: async () => false,
    };
    act(() =>
      dom.wurzel.render(
        <RahmenKontext.Provider value={rahmen}>
          <SuchUeberlagerung offen schliessen={schliessen} />
        </RahmenKontext.Provider>,
      ),
    );
    const feld = dom.behaelter.querySelector("input")!;
    const taste = (el: Element, key: string) => act(() => void el.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })));
    tippen(feld, "Angebot");
    taste(feld, "Enter");
    expect(schliessen).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(120));
    expect(schliessen).toHaveBeenCalledTimes(1);
    expect(wechseln).toHaveBeenCalledWith("mail");
    expect(mailStand.lesen().nachricht).toBe("geteilt@x.de\u0001m1");

    feld.focus();
    taste(feld, "ArrowDown");
    const knoepfe = Array.from(dom.behaelter.querySelectorAll<HTMLButtonElement>("button.treffer"));
    expect(document.activeElement).toBe(knoepfe[0]);
    taste(knoepfe[0]!, "ArrowDown");
    expect(document.activeElement).toBe(knoepfe[1]);
    taste(knoepfe[1]!, "ArrowUp");
    taste(knoepfe[0]!, "ArrowUp");
    expect(document.activeElement).toBe(feld);
  });
});
