// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import type { UebernahmeAnhangDto, UebernahmeStandDto } from "../api";
import { Anhangbereich, type AnhangbereichProps } from "./Anhangbereich";
import { dom, testwurzel } from "./testwurzel";

testwurzel();

const stand = (anhaenge: Partial<UebernahmeAnhangDto>[], klage = ""): UebernahmeStandDto => ({
  marke: "wl-1",
  anhaenge: anhaenge.map((a, i) => ({ anhang: `a${i}`, name: `Datei${i}.pdf`, groesse: 2048, art: "application/pdf", zustand: "offen", klage: "", ...a })),
  laeuft: false,
  sendbar: true,
  klage,
});
const zeigen = (p: Partial<AnhangbereichProps>) =>
  act(() => dom.wurzel.render(<Anhangbereich eigene={[]} entfernen={vi.fn()} stand={null} fehler={null} erneut={vi.fn()} verwerfen={vi.fn()} {...p} />));
const chip = () => dom.behaelter.querySelector<HTMLElement>(".anhang")!;
const knopf = (titel: string) => chip().querySelector<HTMLButtonElement>(`button[data-tip="${titel}"]`);

const ERNEUT = "Noch einmal versuchen";
const WEG = "Nicht mitschicken — die Nachricht geht dann ohne ihn hinaus";

describe("taken-over attachments in compose", () => {
  it.each([
    // state,     label,            icon,               colour,                   border,       opacity, struck, retry, discard
    ["offen", "wartet", "ph-paperclip", "var(--fg3)", "", "", false, false, true],
    ["holt", "wird geholt …", "ph-circle-dashed", "var(--fg3)", "", "", false, false, true],
    ["bereit", "übernommen", "ph-paperclip", "var(--good, #4fb37a)", "", "", false, false, true],
    ["fehler", "kam nicht", "ph-paperclip", "var(--bad)", "var(--bad)", "", false, true, true],
    ["verworfen", "geht nicht mit", "ph-paperclip", "var(--fg3)", "", "0.55", true, false, false],
  ] as const)("%s: „%s“", async (zustand, label, icon, farbe, rand, deckung, durch, erneut, weg) => {
    await zeigen({ stand: stand([{ zustand }]) });
    const c = chip();
    expect(c.querySelector("em")!.textContent).toBe(label);
    expect(c.querySelector("em")!.style.color).toBe(farbe);
    const i = c.querySelector("i")!;
    expect(i.className).toBe(`ph ${icon}`);
    expect(i.style.color).toBe(farbe);
    expect(c.style.borderColor).toBe(rand);
    expect(c.style.opacity).toBe(deckung);
    expect(c.querySelector<HTMLElement>(".anhang-name")!.style.textDecoration).toBe(durch ? "line-through" : "");
    expect(!!knopf(ERNEUT)).toBe(erneut);
    expect(!!knopf(WEG)).toBe(weg);
  });

  it("shows a size only when there is one, and calls retry and discard for the item", async () => {
    const erneut = vi.fn();
    const verwerfen = vi.fn();
    await zeigen({ stand: stand([{ zustand: "fehler", groesse: 0 }]), erneut, verwerfen });
    expect(chip().textContent).toBe("Datei0.pdfkam nicht");
    expect(knopf(ERNEUT)!.querySelector("i")!.className).toBe("ph ph-arrow-clockwise");
    expect(knopf(ERNEUT)!.getAttribute("aria-label")).toBe(ERNEUT);
    act(() => knopf(ERNEUT)!.click());
    act(() => knopf(WEG)!.click());
    expect(erneut).toHaveBeenCalledTimes(1);
    expect(verwerfen).toHaveBeenCalledWith("a0");
    await zeigen({ stand: stand([{ groesse: 1_572_864 }]) });
    expect(chip().querySelector("small")!.textContent).toBe("1,5 MB");
  });

  it.each<[string, Partial<AnhangbereichProps>, string | null]>([
    ["nothing at all", {}, null],
    ["an empty store", { stand: stand([]) }, null],
    // The store is still looking the list up: no item yet, only its complaint.
    [
      "the list being looked up",
      { stand: stand([], "Diese Nachricht trägt Anhänge, deren Liste hier noch fehlt — Vexo Pavon schlägt sie beim Anbieter nach. Sie erscheinen gleich.") },
      "Diese Nachricht trägt Anhänge, deren Liste hier noch fehlt — Vexo Pavon schlägt sie beim Anbieter nach. Sie erscheinen gleich.",
    ],
    ["only the error line", { fehler: "Die Anhänge der Bezugsnachricht lassen sich nicht übernehmen: weg" }, "Die Anhänge der Bezugsnachricht lassen sich nicht übernehmen: weg"],
  ])("the area for %s", async (_, p, text) => {
    await zeigen(p);
    const bereich = dom.behaelter.querySelector(".anhaenge");
    expect(bereich?.textContent ?? null).toBe(text);
  });

  it("lists the complaints below the chips: the store's, each item's with its name in red, then the error line", async () => {
    await zeigen({
      eigene: [{ name: "Notiz.txt", art: "text/plain", daten: "", groesse: 0 }],
      stand: stand([{ zustand: "fehler", name: "Anhangliste", groesse: 0, klage: "Der Server antwortet nicht." }, { zustand: "bereit" }], "Liste fehlt."),
      fehler: "Noch einmal versuchen: kaputt",
    });
    const zeilen = Array.from(dom.behaelter.querySelectorAll(".anhang-text"));
    expect(zeilen.map((z) => z.textContent)).toEqual(["Liste fehlt.", "Anhangliste: Der Server antwortet nicht.", "Noch einmal versuchen: kaputt"]);
    expect(zeilen[1]!.querySelector("span")!.style.color).toBe("var(--bad)");
    expect(zeilen[2]!.getAttribute("role")).toBe("alert");
    // The user's own attachment first, then the taken-over ones in answer order.
    expect(Array.from(dom.behaelter.querySelectorAll(".anhang")).map((a) => a.textContent)).toEqual([" Notiz.txt 0 B×", "Anhanglistekam nicht", "Datei1.pdf2 KBübernommen"]);
  });
});
