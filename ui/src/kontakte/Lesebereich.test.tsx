// @vitest-environment jsdom
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { dom, testwurzel } from "../mail/testwurzel";

const api = vi.hoisted(() => ({ anrede: vi.fn(), anredeSetzen: vi.fn(), anredeVergessen: vi.fn(), signaturkontaktAbgleich: vi.fn(), signaturkontaktUebernehmen: vi.fn() }));
vi.mock("../api", () => ({ api }));
const { AnredeSchalter, KontaktUebernahme } = await import("./Lesebereich");

testwurzel();
beforeEach(() => Object.values(api).forEach((f) => f.mockReset()));

const knopfMit = (text: string) => [...dom.behaelter.querySelectorAll("button")].find((b) => b.textContent?.includes(text));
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

const feld = (label: string) => dom.behaelter.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!.parentElement!.querySelector<HTMLInputElement>('input[type="text"]')!;
const haken = (label: string) => dom.behaelter.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
/** The field labels under each group heading, in order. */
const gruppen = () =>
  [...dom.behaelter.querySelectorAll(".pim-gruppe")].map((g) => `${g.textContent}: ${[...g.parentElement!.querySelectorAll('input[type="checkbox"]')].map((c) => c.getAttribute("aria-label")).join(",")}`);
const aendern = (el: HTMLInputElement, wert: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, wert);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
const DATEN = { name: "Anna Berg", email: "anna@berg.example", telefon: " +49 30 1 ", firma: "Berg AG", ort: "" };

describe("contact take-over", () => {
  it("groups by the comparison, moves an edited field to the new ones and sends the present address unticked", async () => {
    api.signaturkontaktAbgleich.mockResolvedValueOnce({
      kontakt: { name: "Anna Berg" },
      felder: [
        { schluessel: "name", wert: "Anna Berg", vorhanden: "Anna Berg", lage: "vorhanden" },
        { schluessel: "email", wert: "anna@berg.example", vorhanden: "anna@berg.example", lage: "vorhanden" },
        { schluessel: "telefon", wert: "+49 30 1", vorhanden: "", lage: "neu" },
        { schluessel: "firma", wert: "Berg AG", vorhanden: "", lage: "kein" },
      ],
    });
    await act(async () => dom.wurzel.render(<KontaktUebernahme nachricht="m1" konto="ich@x.example" daten={DATEN} />));
    expect(api.signaturkontaktAbgleich).toHaveBeenCalledWith({ id: "m1", konto: "ich@x.example", kontakt: { name: "Anna Berg", email: "anna@berg.example", telefon: "+49 30 1", firma: "Berg AG" } });
    expect(gruppen()).toEqual(["Neue Informationen: Telefon", "Bereits vorhanden: Name,E-Mail", "Wofür der Kontakt kein Feld hat: Firma"]);
    expect([haken("Telefon").checked, haken("E-Mail").checked, haken("Firma").disabled]).toEqual([true, false, true]);
    expect(knopfMit("aktualisieren")!.textContent).toBe("Anna Berg aktualisieren");

    await aendern(feld("Name"), "Anna Berg-Sommer");
    expect(gruppen()).toEqual(["Neue Informationen: Name,Telefon", "Bereits vorhanden: E-Mail", "Wofür der Kontakt kein Feld hat: Firma"]);
    await aendern(feld("Name"), " Anna Berg ");
    expect(gruppen()[1]).toBe("Bereits vorhanden: Name,E-Mail");

    api.signaturkontaktUebernehmen.mockResolvedValueOnce({ angelegt: false, kontakt: { name: "Anna Berg" }, ergaenzt: ["Telefon: +49 30 1"], uebergangen: [] });
    await act(async () => knopfMit("aktualisieren")!.click());
    expect(api.signaturkontaktUebernehmen).toHaveBeenCalledWith({ id: "m1", kontakt: { telefon: "+49 30 1", email: "anna@berg.example" }, ordner: null, konto: "ich@x.example" });
    expect(dom.behaelter.textContent).toContain("Ergänzt: Anna BergDazugekommenTelefon: +49 30 1");

    api.signaturkontaktAbgleich.mockResolvedValue({ kontakt: null, felder: [] });
    await act(async () => dom.wurzel.render(<KontaktUebernahme key="m2" nachricht="m2" konto="ich@x.example" daten={DATEN} />));
    await act(async () => dom.wurzel.render(<KontaktUebernahme key="m1" nachricht="m1" konto="ich@x.example" daten={DATEN} />));
    expect(dom.behaelter.textContent).toContain("In dieser Sitzung schon ins Adressbuch übernommen.");
    expect(knopfMit("aktualisieren")).toBeUndefined();
  });

  it("ticks every filled field when the comparison fails and shows a failed take-over", async () => {
    api.signaturkontaktAbgleich.mockRejectedValueOnce("Speicher: gesperrt");
    await act(async () => dom.wurzel.render(<KontaktUebernahme nachricht="m3" konto={null} daten={DATEN} />));
    expect(["Name", "E-Mail", "Telefon", "Firma"].map((l) => haken(l).checked)).toEqual([true, true, true, true]);
    api.signaturkontaktUebernehmen.mockRejectedValueOnce("Ablage: nicht verbunden");
    await act(async () => knopfMit("erstellen")!.click());
    expect(dom.behaelter.textContent).toContain("Der Kontakt liess sich nicht übernehmen. Ablage: nicht verbunden");
    expect(knopfMit("Anna Berg erstellen")!.disabled).toBe(false);
  });

  it.each([
    ["no signature data", null, "Der Assistent hat zu dieser Nachricht keine Signaturangaben geliefert."],
    ["only empty fields", { name: " ", email: "" }, "Keine Signatur erkannt — unter dieser Nachricht standen keine Angaben zur Person."],
  ])("%s", async (_, daten, text) => {
    await act(async () => dom.wurzel.render(<KontaktUebernahme nachricht="m4" konto={null} daten={daten} />));
    expect(dom.behaelter.textContent).toBe(text);
  });
});
