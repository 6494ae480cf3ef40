// @vitest-environment jsdom
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { dom, testwurzel } from "../mail/testwurzel";

const api = vi.hoisted(() => ({ anrede: vi.fn(), anredeSetzen: vi.fn(), anredeVergessen: vi.fn() }));
vi.mock("../api", () => ({ api }));
const { AnredeSchalter } = await import("./Lesebereich");

testwurzel();
beforeEach(() => Object.values(api).forEach((f) => f.mockReset()));

const knopf = (text: "DU" | "SIE") => [...dom.behaelter.querySelectorAll("button")].find((b) => b.textContent === text)!;
const zustand = () => (["DU", "SIE"] as const).map((t) => `${t}:${knopf(t).getAttribute("aria-pressed")}:${knopf(t).dataset.tip}`);
const FREI_DU = "DU:false:Festlegen, dass mit dieser Person geduzt wird";
const FREI_SIE = "SIE:false:Festlegen, dass mit dieser Person gesiezt wird";
const GESETZT_SIE = "SIE:true:Von dir festgelegt — noch einmal klicken, um es zurückzunehmen";
const ERSCHLOSSEN_SIE = "SIE:true:Aus dem Schriftverkehr erschlossen — klicken, um es festzulegen";

async function zeigen(adresse = "chef@firma.example") {
  await act(async () => dom.wurzel.render(<AnredeSchalter adresse={adresse} konto="ich@firma.example" />));
}

describe("salutation chip", () => {
  it("sets a learned form, forgets it on the second click and then shows what is left", async () => {
    api.anrede.mockResolvedValueOnce({ adresse: "chef@firma.example", anrede: "sie", gesetzt: false });
    await zeigen();
    expect(zustand()).toEqual([FREI_DU, ERSCHLOSSEN_SIE]);

    api.anredeSetzen.mockResolvedValueOnce(null);
    await act(async () => knopf("SIE").click());
    expect(api.anredeSetzen).toHaveBeenCalledWith({ adresse: "chef@firma.example", anrede: "sie", konto: "ich@firma.example" });
    expect(zustand()).toEqual([FREI_DU, GESETZT_SIE]);

    api.anredeVergessen.mockResolvedValueOnce(true);
    api.anrede.mockResolvedValueOnce(null);
    await act(async () => knopf("SIE").click());
    expect(api.anredeVergessen).toHaveBeenCalledWith({ adresse: "chef@firma.example", konto: "ich@firma.example" });
    expect(api.anrede).toHaveBeenCalledTimes(2);
    expect(zustand()).toEqual([FREI_DU, FREI_SIE]);
  });

  it("keeps its state when setting fails", async () => {
    api.anrede.mockResolvedValueOnce({ adresse: "chef@firma.example", anrede: "sie", gesetzt: false });
    await zeigen();
    api.anredeSetzen.mockRejectedValueOnce("Speicher: voll");
    await act(async () => knopf("DU").click());
    expect(zustand()).toEqual([FREI_DU, ERSCHLOSSEN_SIE]);
  });

  it("shows nothing for a new sender until its answer came, then that sender's form", async () => {
    api.anrede.mockResolvedValueOnce({ adresse: "chef@firma.example", anrede: "sie", gesetzt: true });
    await zeigen();
    let antworten: (a: unknown) => void = () => undefined;
    api.anrede.mockReturnValueOnce(new Promise((ok) => (antworten = ok)));
    await zeigen("kollegin@firma.example");
    expect(dom.behaelter.querySelector("button")).toBeNull();
    await act(async () => antworten({ adresse: "kollegin@firma.example", anrede: "du", gesetzt: true }));
    expect(zustand()).toEqual(["DU:true:Von dir festgelegt — noch einmal klicken, um es zurückzunehmen", FREI_SIE]);
    expect(api.anrede).toHaveBeenLastCalledWith({ adresse: "kollegin@firma.example", konto: "ich@firma.example" });
  });
});
