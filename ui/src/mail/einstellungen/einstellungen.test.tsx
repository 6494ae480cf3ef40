// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { dom, testwurzel } from "../testwurzel";
import { api, type AbwesenheitDto, type EntwurfDto } from "../../api";
import { Abwesenheit } from "./Abwesenheit";
import { Regeln } from "./Regeln";

testwurzel();

const knopf = (text: string) => Array.from(dom.behaelter.querySelectorAll("button")).find((b) => b.textContent === text)!;
const klick = async (el: Element) => act(async () => void (el as HTMLElement).click());

describe("rules section", () => {
  it("cancels the deletion with Escape without sending, and deletes after confirming", async () => {
    vi.spyOn(api, "regeln").mockResolvedValue([{ id: "r1", name: "Von a@x nach Archiv", aktiv: true, von: ["a@x"], ziel: "z" }]);
    vi.spyOn(api, "folders").mockResolvedValue([]);
    const loeschen = vi.spyOn(api, "regelLoeschen").mockRejectedValue("Der Kern gleicht gerade ab — gleich noch einmal versuchen.");
    await act(async () => dom.wurzel.render(<Regeln />));
    expect(dom.behaelter.textContent).toContain("Von a@x → (Ordner)");

    await klick(dom.behaelter.querySelector('[aria-label="Regel Von a@x nach Archiv löschen"]')!);
    const dialog = dom.behaelter.querySelector('[role="alertdialog"]')!;
    expect(document.activeElement?.textContent).toBe("Abbrechen");
    act(() => void dialog.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(dom.behaelter.querySelector('[role="alertdialog"]')).toBeNull();
    expect(loeschen).not.toHaveBeenCalled();

    await klick(dom.behaelter.querySelector('[aria-label="Regel Von a@x nach Archiv löschen"]')!);
    await klick(knopf("Löschen"));
    expect(loeschen).toHaveBeenCalledWith({ konto: null, id: "r1" });
    expect(dom.behaelter.querySelector(".fehler-box")!.textContent).toBe("Der Kern gleicht gerade ab — gleich noch einmal versuchen.");
  });
});

describe("out-of-office section", () => {
  const aus: AbwesenheitDto = { stand: "aus", vonMs: null, bisMs: null, innen: "", aussen: "", aussenkreis: "bekannte" };

  it("keeps the audience the user chose when switching back on, and keeps the form when saving fails", async () => {
    vi.spyOn(api, "signaturen").mockResolvedValue([]);
    vi.spyOn(api, "kannAbwesenheit").mockResolvedValue(true);
    vi.spyOn(api, "abwesenheit").mockResolvedValue(aus);
    vi.spyOn(api, "entwuerfe").mockResolvedValue([]);
    const setzen = vi.spyOn(api, "abwesenheitSetzen").mockRejectedValue("Die Antwort im Haus darf nicht leer sein.");
    await act(async () => dom.wurzel.render(<Abwesenheit />));
    const auswahl = () => dom.behaelter.querySelector("select")!;

    await klick(knopf("An"));
    expect(auswahl().value).toBe("alle");
    const setzer = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!;
    act(() => {
      setzer.call(auswahl(), "bekannte");
      auswahl().dispatchEvent(new Event("change", { bubbles: true }));
    });
    await klick(knopf("Aus"));
    await klick(knopf("An"));
    expect(auswahl().value).toBe("bekannte");

    await klick(knopf("Speichern"));
    expect(setzen).toHaveBeenCalledWith({ neu: { ...aus, stand: "an", aussenkreis: "bekannte" }, konto: null, basis: aus });
    expect(dom.behaelter.querySelector(".fehler-box")!.textContent).toBe("Die Antwort im Haus darf nicht leer sein.");
    expect(knopf("An").getAttribute("aria-checked")).toBe("true");
  });

  const WEG = "Anbieter: Netzwerkfehler: Keine Verbindung zu 127.0.0.1:4443";
  const behalten = (inhalt: Partial<AbwesenheitDto>, abgewiesen = false): EntwurfDto => ({
    marke: "abwesenheit",
    art: "abwesenheit",
    id: null,
    inhalt: { ...aus, ...inhalt },
    fehler: abgewiesen ? "Anbieter: Zugriff verweigert (403): nein" : WEG,
    abgewiesen,
    geaendertMs: 1,
  });
  const meldung = () => dom.behaelter.querySelector("[role=alert]")?.textContent ?? null;
  const KEIN_SERVER =
    "Die Abwesenheit liess sich nicht speichern. Der Server ist gerade nicht erreichbar. Sie bleibt auf diesem Rechner und wird gespeichert, sobald der Server wieder antwortet.";

  it("says that a setting the server did not take waits on this computer, and shows it again when the user comes back", async () => {
    vi.spyOn(api, "signaturen").mockResolvedValue([]);
    vi.spyOn(api, "kannAbwesenheit").mockResolvedValue(true);
    const lesen = vi.spyOn(api, "abwesenheit").mockResolvedValue(aus);
    const entwuerfe = vi.spyOn(api, "entwuerfe").mockResolvedValue([]);
    vi.spyOn(api, "abwesenheitSetzen").mockImplementation(async () => {
      entwuerfe.mockResolvedValue([behalten({ stand: "an", aussenkreis: "alle" })]);
      throw WEG;
    });
    await act(async () => dom.wurzel.render(<Abwesenheit />));
    await klick(knopf("An"));
    await klick(knopf("Speichern"));
    expect(meldung()).toBe(KEIN_SERVER);
    expect(dom.behaelter.querySelectorAll(".fehler-box")).toHaveLength(1);

    // Leaving the settings and coming back (also after a restart): the kept setting, not the server's.
    act(() => dom.wurzel.render(<></>));
    lesen.mockClear();
    await act(async () => dom.wurzel.render(<Abwesenheit />));
    expect(knopf("An").getAttribute("aria-checked")).toBe("true");
    expect(meldung()).toBe(KEIN_SERVER);
    expect(lesen).not.toHaveBeenCalled();
  });

  it("names a refusal, and discards what was kept before reading the server's state again", async () => {
    vi.spyOn(api, "signaturen").mockResolvedValue([]);
    vi.spyOn(api, "kannAbwesenheit").mockResolvedValue(true);
    vi.spyOn(api, "abwesenheit").mockResolvedValue(aus);
    const entwuerfe = vi.spyOn(api, "entwuerfe").mockResolvedValue([behalten({ stand: "an", innen: "Weg." }, true)]);
    const verwerfen = vi.spyOn(api, "entwurfVerwerfen").mockImplementation(async () => {
      entwuerfe.mockResolvedValue([]);
      return true;
    });
    await act(async () => dom.wurzel.render(<Abwesenheit />));
    expect(meldung()).toBe(
      "Die Abwesenheit liess sich nicht speichern — der Server hat die Änderung abgelehnt: Anbieter: Zugriff verweigert (403): nein. Sie bleibt auf diesem Rechner, bis du sie änderst oder verwirfst.",
    );
    await klick(knopf("Verwerfen"));
    expect(verwerfen).toHaveBeenCalledWith({ marke: "abwesenheit", konto: null });
    expect(meldung()).toBeNull();
    expect(knopf("Aus").getAttribute("aria-checked")).toBe("true");
  });

  it("names the error of a new setting the core did not keep, beside an older one it keeps, and leaves a newer kept one", async () => {
    vi.spyOn(api, "signaturen").mockResolvedValue([]);
    vi.spyOn(api, "kannAbwesenheit").mockResolvedValue(true);
    vi.spyOn(api, "abwesenheit").mockResolvedValue(aus);
    const alt = behalten({ stand: "an", innen: "Weg." });
    const entwuerfe = vi.spyOn(api, "entwuerfe").mockResolvedValue([alt]);
    const setzen = vi.spyOn(api, "abwesenheitSetzen").mockRejectedValue("Ohne Text verschickt der Assistent leere Antworten. Schreib wenigstens einen Satz.");
    const verwerfen = vi.spyOn(api, "entwurfVerwerfen").mockResolvedValue(true);
    await act(async () => dom.wurzel.render(<Abwesenheit />));
    await klick(knopf("Im Zeitraum"));
    await klick(knopf("Speichern"));
    // The kept one had no basis of the form's: the core carries it.
    expect(setzen).toHaveBeenCalledWith({ neu: expect.objectContaining({ stand: "geplant" }), konto: null, basis: null });
    expect(Array.from(dom.behaelter.querySelectorAll(".fehler-box")).map((b) => b.textContent)).toContain(
      "Ohne Text verschickt der Assistent leere Antworten. Schreib wenigstens einen Satz.",
    );

    // Another window kept a newer setting meanwhile: "Verwerfen" shows it instead of dropping it unseen.
    entwuerfe.mockResolvedValue([{ ...alt, inhalt: { ...alt.inhalt, innen: "Doch erst Dienstag." }, geaendertMs: 2 }]);
    await klick(knopf("Verwerfen"));
    expect(verwerfen).not.toHaveBeenCalled();
    expect(dom.behaelter.textContent).toContain("Doch erst Dienstag.");
  });

  it("sends the server's setting the form started from with a save", async () => {
    vi.spyOn(api, "signaturen").mockResolvedValue([]);
    vi.spyOn(api, "kannAbwesenheit").mockResolvedValue(true);
    vi.spyOn(api, "abwesenheit").mockResolvedValue(aus);
    vi.spyOn(api, "entwuerfe").mockResolvedValue([]);
    const setzen = vi.spyOn(api, "abwesenheitSetzen").mockResolvedValue(undefined);
    await act(async () => dom.wurzel.render(<Abwesenheit />));
    await klick(knopf("Aus"));
    await klick(knopf("Speichern"));
    expect(setzen).toHaveBeenCalledWith({ neu: aus, konto: null, basis: aus });
  });

  // The reading pane fetches nothing from outside; the editors of a kept or the server's text do not either, and the
  // text goes back to the server as it was. A signature put in from the list is treated the same.
  it.each([
    ["kept on this computer", true],
    ["read from the server", false],
  ])("loads no picture from outside for a text %s, and saves it unchanged", async (_, kept) => {
    const BILD = "https://bilder.example/logo.png?f=1&amp;g=2";
    const aussen = `<p>Bin weg.</p><p><img src="${BILD}" alt="Logo"><img src="data:image/png;base64,AAAA" alt="klein"></p>`;
    const innen = "<p>Im Haus.</p>";
    const stand: AbwesenheitDto = { ...aus, stand: "an", aussen, innen, aussenkreis: "alle" };
    vi.spyOn(api, "signaturen").mockResolvedValue([{ name: "Gruss", html: '<p>Gruss <img src="http://x.example/s.gif"></p>' }] as never);
    vi.spyOn(api, "kannAbwesenheit").mockResolvedValue(true);
    vi.spyOn(api, "abwesenheit").mockResolvedValue(kept ? aus : stand);
    vi.spyOn(api, "entwuerfe").mockResolvedValue(kept ? [behalten(stand)] : []);
    const setzen = vi.spyOn(api, "abwesenheitSetzen").mockResolvedValue(undefined);
    await act(async () => dom.wurzel.render(<Abwesenheit />));

    const fern = () =>
      Array.from(document.querySelectorAll("img")).filter((b) => b.hasAttribute("src") && !b.getAttribute("src")!.startsWith("data:"));
    const draussen = dom.behaelter.querySelector('[aria-label="Antwort nach draussen"]')!;
    expect(draussen.querySelectorAll("img")).toHaveLength(2);
    expect(fern()).toEqual([]);
    expect(draussen.querySelector("img[alt=klein]")!.getAttribute("src")).toBe("data:image/png;base64,AAAA");

    // A signature from the list loads nothing either.
    const signatur = dom.behaelter.querySelectorAll("select[aria-label='Signatur anhängen …']")[1] as HTMLSelectElement;
    const setzer = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!;
    act(() => {
      setzer.call(signatur, "Gruss");
      signatur.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(draussen.querySelectorAll("img")).toHaveLength(3);
    expect(fern()).toEqual([]);

    await klick(knopf("Speichern"));
    const gesendet = setzen.mock.calls[0][0].neu;
    expect(gesendet.innen).toBe(innen);
    expect(gesendet.aussen.startsWith(aussen)).toBe(true);
    expect(gesendet.aussen).toContain('<img src="http://x.example/s.gif">');
    expect(gesendet.aussen).not.toContain("data-fern-src");
    expect(fern()).toEqual([]);
  });

  it("shows only the note for a mailbox without the setting", async () => {
    vi.spyOn(api, "signaturen").mockResolvedValue([]);
    vi.spyOn(api, "kannAbwesenheit").mockResolvedValue(false);
    const lesen = vi.spyOn(api, "abwesenheit");
    await act(async () => dom.wurzel.render(<Abwesenheit />));
    expect(dom.behaelter.textContent).toBe("AbwesenheitDieses Postfach führt keinen Abwesenheits-Assistenten, den Vexo Pavon einstellen könnte.");
    expect(lesen).not.toHaveBeenCalled();
  });
});
