// @vitest-environment jsdom
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { AnlassDto, EntwurfDto } from "../api";
import { dom, testwurzel } from "../mail/testwurzel";

const api = vi.hoisted(() => ({ einladungBeantworten: vi.fn(), entwuerfe: vi.fn(), entwurfVerwerfen: vi.fn() }));
vi.mock("../api", () => ({ api }));
const { Einladungskarte } = await import("./Einladungskarte");

testwurzel();
beforeEach(() => {
  for (const f of Object.values(api)) f.mockReset();
  api.entwuerfe.mockResolvedValue([]);
});

const anlass = (a: Partial<AnlassDto>): AnlassDto => ({ art: "termin", start: 1, ende: 2, ort: null, einladung: "anfrage", zusage: "offen", beantwortbar: true, ...a });
const knopf = (text: string) => [...dom.behaelter.querySelectorAll("button")].find((b) => b.textContent === text);
const text = () => dom.behaelter.textContent ?? "";
async function zeigen(a: AnlassDto | null, nachricht = "m1") {
  await act(async () => dom.wurzel.render(<Einladungskarte nachricht={nachricht} konto="ich@firma.example" anlass={a} wann="Mo 4. Mai · 09:00–10:00 · Raum 2" />));
}

describe("invitation card", () => {
  it.each([
    ["an open request offers the answers", anlass({}), "Besprechungsanfrage", "", true],
    ["an accepted update says so and offers a change", anlass({ einladung: "aktualisierung", zusage: "zugesagt" }), "Besprechung geändert", "Du hast zugesagt. Umentscheiden geht — wähle einfach neu.", true],
    ["a cancellation", anlass({ einladung: "absage", beantwortbar: false }), "Besprechung abgesagt", "Der Termin ist beim Organisator gestrichen. Hier gibt es nichts mehr zuzusagen.", false],
    ["an attendee's answer", anlass({ einladung: "antwort", beantwortbar: false }), "Antwort auf eine Besprechung", "Ein Teilnehmer hat geantwortet. Deine eigene Zusage steht an der Einladung.", false],
    ["the own invitation cannot be answered", anlass({ zusage: "organisator", beantwortbar: false }), "Besprechungsanfrage", "Deine eigene Einladung — der Organisator sagt sich nicht zu.", false],
  ])("%s", async (_, a, titel, stand, knoepfe) => {
    await zeigen(a);
    expect(text()).toContain(titel);
    expect(text()).toContain("Mo 4. Mai · 09:00–10:00 · Raum 2");
    expect(text()).toContain(stand);
    expect(knopf("Zusagen") !== undefined).toBe(knoepfe);
  });

  it("shows nothing for a message without an invitation", async () => {
    await zeigen(anlass({ einladung: null }));
    expect(text()).toBe("");
    await zeigen(null);
    expect(text()).toBe("");
  });

  it("answers without mail and comment when the switch is off, and marks the chosen answer", async () => {
    await zeigen(anlass({}));
    await act(async () => (dom.behaelter.querySelector('input[type="checkbox"]') as HTMLInputElement).click());
    expect(dom.behaelter.querySelector('input[aria-label="Ein Wort dazu (freiwillig)"]')).toBeNull();
    let fertig: (x: unknown) => void = () => undefined;
    api.einladungBeantworten.mockReturnValueOnce(new Promise((ok) => (fertig = ok)));
    await act(async () => knopf("Mit Vorbehalt")!.click());
    expect(api.einladungBeantworten).toHaveBeenCalledWith({ id: "m1", antwort: "vorbehalt", senden: false, kommentar: null, konto: "ich@firma.example" });
    expect(["Zusagen", "Mit Vorbehalt", "Absagen"].map((t) => knopf(t)!.disabled)).toEqual([true, true, true]);
    await act(async () => fertig(null));
    expect(text()).toContain("Du hast unter Vorbehalt zugesagt. Umentscheiden geht — wähle einfach neu.");
    expect(knopf("Mit Vorbehalt")!.className).toContain("an");
    expect(knopf("Zusagen")!.className).not.toContain(" an");
  });

  it("sends the comment as typed and shows a failure, then starts afresh for another message", async () => {
    await zeigen(anlass({}));
    const feld = dom.behaelter.querySelector('input[aria-label="Ein Wort dazu (freiwillig)"]') as HTMLInputElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(feld, " bin dabei ");
      feld.dispatchEvent(new Event("input", { bubbles: true }));
    });
    api.einladungBeantworten.mockRejectedValueOnce("Postfach nicht verbunden.");
    await act(async () => knopf("Zusagen")!.click());
    expect(api.einladungBeantworten).toHaveBeenCalledWith({ id: "m1", antwort: "zusagen", senden: true, kommentar: " bin dabei ", konto: "ich@firma.example" });
    expect(text()).toContain("Die Antwort ging nicht hinaus: Postfach nicht verbunden.");
    await zeigen(anlass({}), "m2");
    expect(text()).not.toContain("Die Antwort ging nicht hinaus");
    expect((dom.behaelter.querySelector('input[aria-label="Ein Wort dazu (freiwillig)"]') as HTMLInputElement).value).toBe("");
  });

  const gemerkt = (e: Partial<EntwurfDto>): EntwurfDto => ({ marke: "antwort:m1", art: "antwort", id: "m1", inhalt: { antwort: "zusagen", kommentar: "Gern", senden: true }, fehler: "Netzwerkfehler: Keine Verbindung", abgewiesen: false, geaendertMs: 1, ...e });

  it.each([
    ["kept while the server is away", gemerkt({}), "Du hast zugesagt. Umentscheiden geht — wähle einfach neu.Der Server ist gerade nicht erreichbar. Die Antwort ist noch nicht beim Server.", false],
    ["refused by the server", gemerkt({ abgewiesen: true, fehler: "Zugriff verweigert." }), "Der Server hat die Antwort abgelehnt: Zugriff verweigert.", true],
  ])("shows an answer the core keeps as given: %s", async (_, e, satz, abgewiesen) => {
    api.entwuerfe.mockResolvedValue([gemerkt({ id: "anders" }), e]);
    await zeigen(anlass({}));
    expect(api.entwuerfe).toHaveBeenCalledWith({ art: "antwort", konto: "ich@firma.example" });
    expect(text()).toContain(satz);
    expect(knopf("Zusagen")!.className).toContain("an");
    expect(knopf("Verwerfen") !== undefined).toBe(abgewiesen);
  });

  it("takes an answer the core kept after a failure as given, and retries or discards a refused one", async () => {
    await zeigen(anlass({}));
    api.einladungBeantworten.mockRejectedValueOnce("Netzwerkfehler: Keine Verbindung");
    api.entwuerfe.mockResolvedValue([gemerkt({ inhalt: { antwort: "absagen", kommentar: null, senden: false } })]);
    await act(async () => knopf("Absagen")!.click());
    expect(text()).not.toContain("Die Antwort ging nicht hinaus");
    expect(text()).toContain("Du hast abgesagt.");
    expect(text()).toContain("Die Antwort ist noch nicht beim Server.");

    api.entwuerfe.mockResolvedValue([gemerkt({ abgewiesen: true, fehler: "Zugriff verweigert." })]);
    await zeigen(anlass({}), "m1-neu");
    await zeigen(anlass({}));
    api.einladungBeantworten.mockResolvedValueOnce(null);
    await act(async () => knopf("Erneut versuchen")!.click());
    expect(api.einladungBeantworten).toHaveBeenLastCalledWith({ id: "m1", antwort: "zusagen", senden: true, kommentar: "Gern", konto: "ich@firma.example" });
    expect(text()).not.toContain("abgelehnt");

    await act(async () => dom.wurzel.render(<></>));
    api.entwuerfe.mockResolvedValueOnce([gemerkt({ abgewiesen: true, fehler: "Zugriff verweigert." })]).mockResolvedValue([]);
    await zeigen(anlass({}));
    await act(async () => knopf("Verwerfen")!.click());
    expect(api.entwurfVerwerfen).toHaveBeenCalledWith({ marke: "antwort:m1", konto: "ich@firma.example" });
    expect(text()).not.toContain("abgelehnt");
    expect(knopf("Zusagen")!.className).not.toContain(" an");
  });
});
