// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { api, type PostausgangDto } from "../api";
import { Postausgang, RUECKFRAGE_SENDEN } from "./Postausgang";
import { dom, testwurzel } from "./testwurzel";

testwurzel();

const eintrag = (marke: string, e: Partial<PostausgangDto>): PostausgangDto => ({
  marke, text: "", betreff: "", an: "", versuche: 0, fehler: null, haengt: false, eingereihtMs: 0, ...e,
});
const klick = async (el: Element) => act(async () => void (el as HTMLElement).click());
const knopf = (text: string) => Array.from(dom.behaelter.querySelectorAll("button")).find((b) => b.textContent === text)!;

describe("outbox view", () => {
  it("lists mails and queued changes, shows a hanging entry's state, retries and discards without asking", async () => {
    let liste = [
      eintrag("zarn-1", { betreff: "Angebot", an: "bob@x.de", text: "x".repeat(120), versuche: 5, fehler: "Postfach voll", haengt: true }),
      eintrag("weg-2", { betreff: "Löschen", versuche: 1 }),
    ];
    vi.spyOn(api, "postausgang").mockImplementation(async () => liste);
    const erneut = vi.spyOn(api, "postausgangErneut").mockResolvedValue(null);
    const verwerfen = vi.spyOn(api, "postausgangVerwerfen").mockImplementation(async ({ marke }) => {
      liste = liste.filter((e) => e.marke !== marke);
      return null;
    });
    await act(async () => dom.wurzel.render(<Postausgang />));

    const zeilen = () => Array.from(dom.behaelter.querySelectorAll(".zeile"));
    expect(zeilen().map((z) => z.querySelector(".zeile-von")!.textContent)).toEqual(["an bob@x.de", "Auftrag"]);
    expect(zeilen()[0]!.className).toContain("ungelesen");
    expect(zeilen()[0]!.querySelector(".zeile-vorschau")!.textContent).toHaveLength(90);

    await klick(zeilen()[1]!);
    expect(dom.behaelter.textContent).toContain("1 Versuch · geht mit dem nächsten Abgleich hinaus");
    expect(dom.behaelter.textContent).toContain("Dieser Auftrag trägt keinen Nachrichtentext.");

    await klick(zeilen()[0]!);
    expect(dom.behaelter.textContent).toContain("5 Versuche · wartet auf dich");
    // The reason in the user's words; the stored text behind "Einzelheiten".
    const kasten = dom.behaelter.querySelector(".ausgang-fehler.haengt")!;
    expect(kasten.querySelector("p")!.textContent).toMatch(/^Der Server hat die Nachricht nicht angenommen\./);
    expect(kasten.querySelector("details summary")!.textContent).toBe("Einzelheiten");
    expect(kasten.querySelector("details pre")!.textContent).toBe("Postfach voll");
    await klick(knopf("Erneut versuchen"));
    expect(erneut).toHaveBeenCalledWith({ marke: "zarn-1" });
    expect(dom.behaelter.textContent).toContain("Wird erneut versucht — das Ergebnis zeigt der nächste Abgleich.");

    await klick(knopf("Verwerfen"));
    expect(verwerfen).toHaveBeenCalledWith({ marke: "zarn-1" });
    expect(zeilen()).toHaveLength(1);
    expect(dom.behaelter.querySelector(".lesebereich")).toBeNull();
  });

  it("names the message of a queued change and says in its own words whether it waits or was given up", async () => {
    const liste = [
      eintrag("zug-1", { betreff: "Nachricht verschieben", text: "„Angebot Halle“ nach „Archiv“", versuche: 5, haengt: true, fehler: "Der Server meldet einen Fehler (400): Verschieben (MoveItem): ErrorMoveCopyFailed" }),
      eintrag("lesen-2", { betreff: "Gelesen-Markierung", text: "„Bericht“ in „Posteingang“", fehler: "Netzwerkfehler: Verbindung abgelehnt" }),
    ];
    vi.spyOn(api, "postausgang").mockImplementation(async () => liste);
    await act(async () => dom.wurzel.render(<Postausgang />));
    const zeilen = () => Array.from(dom.behaelter.querySelectorAll(".zeile"));
    expect(zeilen().map((z) => z.querySelector(".zeile-vorschau")!.textContent)).toEqual(["„Angebot Halle“ nach „Archiv“", "„Bericht“ in „Posteingang“"]);

    await klick(zeilen()[0]!);
    expect(dom.behaelter.querySelector(".lese-an")!.textContent).toBe("„Angebot Halle“ nach „Archiv“");
    expect(dom.behaelter.querySelector(".ausgang-fehler.haengt p")!.textContent).toMatch(/^Der Server hat diese Änderung abgelehnt, von selbst wird sie nicht mehr versucht\./);
    await klick(zeilen()[1]!);
    expect(dom.behaelter.querySelector(".ausgang-fehler p")!.textContent).toBe(
      "Der Server war gerade nicht erreichbar. Die Änderung wartet auf diesem Rechner und geht hinaus, sobald er wieder antwortet.",
    );
  });

  it("looks once at what waits when it opens, and shows what that look finished", async () => {
    let liste = [eintrag("s-1", { betreff: "Angebot", an: "bob@x.de", versuche: 1, fehler: RUECKFRAGE_SENDEN, haengt: true })];
    vi.spyOn(api, "postausgang").mockImplementation(async () => liste);
    const anstossen = vi.spyOn(api, "postausgangAnstossen").mockImplementation(async () => {
      liste = [];
      return 1;
    });
    await act(async () => dom.wurzel.render(<Postausgang />));
    expect(anstossen).toHaveBeenCalledTimes(1);
    expect(dom.behaelter.querySelectorAll(".zeile")).toHaveLength(0);
    await act(async () => dom.wurzel.render(<Postausgang />));
    expect(anstossen).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the plain question", RUECKFRAGE_SENDEN],
    [
      "the question with why the server cannot tell",
      `${RUECKFRAGE_SENDEN}\nDer Server lässt sich nicht fragen, ob sie schon hinausging (Zugriff verweigert). Sieh in „Gesendete Elemente“ oder beim Empfänger nach: Ist sie angekommen, verwirf den Auftrag, sonst sende sie erneut.`,
    ],
  ])("asks before sending again a mail that may already have gone out: %s", async (_, fehler) => {
    vi.spyOn(api, "postausgang").mockResolvedValue([
      eintrag("s-1", { betreff: "Angebot", an: "bob@x.de", versuche: 5, fehler, haengt: true }),
    ]);
    const erneut = vi.spyOn(api, "postausgangErneut").mockResolvedValue(null);
    await act(async () => dom.wurzel.render(<Postausgang />));
    await klick(dom.behaelter.querySelector(".zeile")!);

    expect(dom.behaelter.querySelector(".ausgang-fehler")!.textContent).toBe(fehler);
    expect(knopf("Erneut versuchen")).toBeUndefined();
    await klick(knopf("Erneut senden"));
    expect(erneut).toHaveBeenCalledWith({ marke: "s-1" });
    expect(dom.behaelter.textContent).toContain("Wird erneut gesendet — das Ergebnis zeigt der nächste Abgleich.");
  });
});
