// @vitest-environment jsdom
import { act } from "react";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { allesVorladen } from "../rahmen/nachgeladen";
import { api, type MessageDetailDto } from "../api";
import { Anhaenge } from "./Lesebereich";
import { dom, testwurzel } from "./testwurzel";

testwurzel();
// The page fetches the file chooser's chunk right after its first frame.
beforeAll(() => allesVorladen());
beforeEach(() => {
  localStorage.clear();
  vi.spyOn(api, "dateiorte").mockResolvedValue([{ name: "Downloads", pfad: "/home/u/Downloads", laufwerk: false }]);
  vi.spyOn(api, "ordnerLesen").mockResolvedValue({ pfad: "/home/u/Downloads", name: "Downloads", aufwaerts: "/home/u", eintraege: [], gekuerzt: false });
});

const m = {
  id: "m1",
  anhaenge: [
    { id: "a1", name: "Angebot.pdf", groesse: 2048, art: "application/pdf" },
    { id: "a2", name: "Liste.csv", groesse: 0, art: "text/csv" },
  ],
} as unknown as MessageDetailDto;

const knopf = (name: string) =>
  [...dom.behaelter.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.getAttribute("aria-label") === name || b.title === name || b.dataset.tip === name || b.textContent === name)!;
const klick = (el: Element) => act(async () => void el.dispatchEvent(new MouseEvent("click", { bubbles: true })));
const text = () => dom.behaelter.textContent ?? "";

describe("attachment chips", () => {
  it("saves, asks before replacing and shows the path the command answered", async () => {
    const ablegen = vi
      .spyOn(api, "anhangAblegen")
      .mockRejectedValueOnce("SCHON_DA:/home/u/Downloads/Angebot.pdf")
      .mockResolvedValueOnce("/home/u/Downloads/Angebot.pdf");
    await act(async () => dom.wurzel.render(<Anhaenge m={m} konto={null} />));
    expect(text()).toContain("2 KB");
    await klick(knopf("Angebot.pdf speichern unter …"));
    await klick(knopf("Hier speichern"));
    expect(ablegen).toHaveBeenLastCalledWith({ id: "m1", konto: null, anhang: "a1", name: "Angebot.pdf", ordner: "/home/u/Downloads", wunschname: "Angebot.pdf", ueberschreiben: false });
    const frage = dom.behaelter.querySelector('[role="alertdialog"]')!;
    expect(frage.textContent).toContain("„Angebot.pdf“ gibt es dort schon");
    expect(frage.textContent).toContain("Die vorhandene Datei wird ersetzt. Ihr bisheriger Inhalt ist danach weg.");
    await klick([...frage.querySelectorAll("button")].find((b) => b.textContent === "Ersetzen")!);
    expect(ablegen).toHaveBeenLastCalledWith(expect.objectContaining({ ueberschreiben: true }));
    expect(dom.behaelter.querySelector('[role="dialog"]')).toBeNull();
    expect(text()).toContain("Gespeichert: /home/u/Downloads/Angebot.pdf");
  });

  it("shows that a long save works: the button waits and says so until the answer", async () => {
    let fertig: (v: unknown) => void = () => undefined;
    const ablegen = vi.spyOn(api, "anhangAblegen").mockReturnValueOnce(new Promise((ok) => (fertig = ok)));
    await act(async () => dom.wurzel.render(<Anhaenge m={m} konto={null} />));
    await klick(knopf("Angebot.pdf speichern unter …"));
    await klick(knopf("Hier speichern"));
    const dialog = dom.behaelter.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute("aria-busy")).toBe("true");
    expect(knopf("Wird gespeichert …").disabled).toBe(true);
    await klick(knopf("Wird gespeichert …"));
    expect(ablegen).toHaveBeenCalledTimes(1);
    await act(async () => fertig("/home/u/Downloads/Angebot.pdf"));
    expect(dom.behaelter.querySelector('[role="dialog"]')).toBeNull();
    expect(text()).toContain("Gespeichert: /home/u/Downloads/Angebot.pdf");
  });

  it("shows other failures as the error note and ignores clicks while one attachment is busy", async () => {
    let fertig: (v: unknown) => void = () => undefined;
    const oeffnen = vi.spyOn(api, "anhangOeffnen").mockReturnValueOnce(new Promise((ok) => (fertig = ok))).mockRejectedValueOnce("kaputt");
    await act(async () => dom.wurzel.render(<Anhaenge m={m} konto="k@x.de" />));
    await klick(knopf("Im Standardprogramm öffnen"));
    expect(dom.behaelter.querySelector(".ph-circle-dashed")).not.toBeNull();
    await klick(dom.behaelter.querySelectorAll('button[data-tip="Im Standardprogramm öffnen"]')[1]);
    expect(oeffnen).toHaveBeenCalledTimes(1);
    await act(async () => fertig(null));
    await klick(dom.behaelter.querySelectorAll('button[data-tip="Im Standardprogramm öffnen"]')[1]);
    expect(text()).toContain("Liste.csv: kaputt");
  });
});
