// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { api } from "../api";
import { dom, testwurzel } from "../mail/testwurzel";
import { SchriftenBox, type SchriftenStandDto } from "./SchriftenBox";

testwurzel();

const stand = (s: Partial<SchriftenStandDto>): SchriftenStandDto => ({
  da: true, familien: 1, dateien: 1, quellen: ["/usr/share/fonts", "/home/u/.fonts"], ordner: "/home/u/.cache/korbel/schriften", klagen: [], ...s,
});
const text = () => dom.behaelter.textContent ?? "";
const knopf = (name: string) => [...dom.behaelter.querySelectorAll("button")].find((b) => b.textContent === name);
const zeigen = async () => act(async () => dom.wurzel.render(<SchriftenBox />));

describe("fonts box", () => {
  it("states the catalogue with singular and plural words", async () => {
    const faelle: [Partial<SchriftenStandDto>, string][] = [
      [{}, "Der Editor kennt die Schriften dieses Rechners: 1 Familie über den Grundstock hinaus, aus 1 Datei."],
      [{ familien: 3, dateien: 0 }, "Der Editor kennt die Schriften dieses Rechners: 3 Familien über den Grundstock hinaus, aus 0 Dateien."],
      [{ da: false, familien: 0, dateien: 0, quellen: [] }, "Der Editor benutzt nur den Grundstock des Pakets — Ersatzschriften mit denselben Breiten."],
    ];
    for (const [s, erwartet] of faelle) {
      vi.spyOn(api, "schriftenStand").mockResolvedValue(stand(s));
      await zeigen();
      expect(text()).toContain(erwartet);
      act(() => dom.wurzel.render(<></>));
    }
  });

  it("builds, shows five complaints and the rest as a number, and keeps the state on failure", async () => {
    vi.spyOn(api, "schriftenStand").mockResolvedValue(stand({ da: false, quellen: [] }));
    const klagen = ["a", "b", "c", "d", "e", "f", "g"].map((n) => `/f/${n}.ttf: keine lesbare Schrift darin`);
    vi.spyOn(api, "schriftenBauen").mockResolvedValueOnce(stand({ klagen })).mockRejectedValueOnce("Auf diesem Rechner ist kein Schriftordner zu finden.");
    await zeigen();
    expect(text()).toContain("Kein Schriftordner gefunden.");
    await act(async () => void knopf("Schriften einlesen")!.click());
    expect(text()).toContain(`Übergangen: ${klagen.slice(0, 5).join(" · ")} … und 2 weitere`);
    expect(text()).toContain("/usr/share/fonts · /home/u/.fonts");
    await act(async () => void knopf("Neu einlesen")!.click());
    expect(text()).toContain("Auf diesem Rechner ist kein Schriftordner zu finden.");
    expect(text()).toContain("1 Familie");
  });
});
