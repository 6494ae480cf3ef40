// @vitest-environment jsdom
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { api, type MessageDetailDto, type UebernahmeStandDto } from "../api";
import { dom, testwurzel } from "./testwurzel";
import { Verfassen } from "./Verfassen";
import { ZITAT_TEXTE } from "./ZitatNotiz";
import { zitatUnvollstaendig } from "./zitat";

// A page with the core behind it: there is a server to load the whole message from.
vi.mock("../api/bruecke", async (original) => ({ ...(await original<object>()), isLive: true }));

testwurzel();
beforeEach(() => {
  vi.spyOn(api, "kontoAktuell").mockResolvedValue("ich@x.de");
  vi.spyOn(api, "konten").mockResolvedValue([]);
  vi.spyOn(api, "signaturen").mockResolvedValue([]);
  vi.spyOn(api, "adressen").mockResolvedValue([]);
  vi.spyOn(api, "hasModel").mockResolvedValue(false);
  vi.spyOn(api, "weiterleitungFreigeben").mockResolvedValue(undefined);
});

const NOTIZ = "Die Nachricht war zu groß und ist nur gekürzt gespeichert — Inhalt: 8.388.608 von 20.971.520 Zeichen.";
const nachricht = (teil: Partial<MessageDetailDto>) =>
  ({
    id: "M-3", subject: "Bericht", fromLabel: "Eva Berg", fromEmail: "eva@x.de", receivedAt: Date.UTC(2026, 2, 3, 9, 30),
    anListe: [], ccListe: [], html: null, body: ["Erster Teil"], anhaenge: [], hinweis: null, ...teil,
  }) as unknown as MessageDetailDto;
const GEKUERZT = nachricht({ body: ["Erster Teil"], hinweis: NOTIZ });
const GANZ = nachricht({ body: ["Erster Teil", "Zweiter Teil"] });

const editor = () => dom.behaelter.querySelector<HTMLElement>('[aria-label="Nachricht"]')!;
const notiz = () => dom.behaelter.querySelector(".verfassen-zitatnotiz");
/** The note's sentence and its buttons. */
const notizText = () => notiz()!.querySelector(".zitatnotiz-text")!.textContent!.trim();
const notizKnoepfe = () => Array.from(notiz()!.querySelectorAll("button")).map((b) => b.textContent);
const knopf = (text: string) => Array.from(dom.behaelter.querySelectorAll("button")).find((b) => b.textContent === text);
const klicken = (text: string) => act(async () => void knopf(text)!.click());

/** Opens the form on the cut message; `message` answers the cut copy first, then `danach`. */
async function oeffnen(modus: "antwort" | "weiter", danach: MessageDetailDto | null = GANZ) {
  const lesen = vi.spyOn(api, "message").mockResolvedValueOnce(GEKUERZT).mockResolvedValue(danach);
  await act(async () => dom.wurzel.render(<Verfassen modus={modus} mailId="M-3" konto="team@x.de" schliessen={vi.fn()} />));
  return lesen;
}

describe("which notes make a quote incomplete", () => {
  it.each([
    [NOTIZ, true],
    ["Die Nachricht war zu groß und ist nur gekürzt gespeichert — Inhalt und Anhänge fehlen.", true],
    ["Der Server gibt die Nachricht nicht heraus (ErrorAccessDenied) und sie ist nur gekürzt gespeichert — bekannt ist nur, dass es sie gibt. Jeder Abgleich fragt sie wieder an.", true],
    ["Die Nachricht war zu groß und ist nur gekürzt gespeichert — An: 4.995 von 50.000 Empfängern; einige Angaben der Nachricht fehlen.", true],
    ["Eine Angabe in einer Form, die diese Seite nicht kennt.", true],
    // Only the recipient lists are cut: the quote is whole (the note above the address lines says the rest).
    ["Die Nachricht war zu groß und ist nur gekürzt gespeichert — An: 4.995 von 50.000 Empfängern; Cc: 3 von 1.200 Empfängern.", false],
    [null, false],
  ])("%s", (hinweis, erwartet) => {
    expect(zitatUnvollstaendig("antwort", nachricht({ hinweis }))).toBe(erwartet);
    expect(zitatUnvollstaendig("entwurf", nachricht({ hinweis }))).toBe(false);
  });
});

describe("a reply or forward of a message stored cut", () => {
  it("says so, loads the whole message and puts its quote in place of the untouched cut one, below what was typed", async () => {
    const holen = vi.spyOn(api, "nachrichtZurueckholen").mockResolvedValue(true);
    vi.spyOn(api, "beantwortet").mockResolvedValue(undefined);
    const senden = vi.spyOn(api, "senden").mockResolvedValue(null);
    const lesen = await oeffnen("antwort");
    expect(notizText()).toBe(`Das Zitat ist unvollständig: ${NOTIZ}`);
    expect(notizKnoepfe()).toEqual(["Ganze Nachricht laden"]);
    expect(editor().innerHTML).toContain("<blockquote");
    editor().insertAdjacentHTML("afterbegin", "<div>Danke, Eva!</div>");

    await klicken("Ganze Nachricht laden");
    expect(holen).toHaveBeenCalledWith({ id: "M-3", konto: "team@x.de" });
    expect(lesen).toHaveBeenLastCalledWith({ id: "M-3", konto: "team@x.de" });
    expect(notizText()).toBe(ZITAT_TEXTE.ersetzt);
    expect(notizKnoepfe()).toEqual([]);
    expect(editor().innerHTML).toMatch(/^<div>Danke, Eva!<\/div><div><br><\/div><div><br><\/div><div data-zarn-zitat="">.*<div>Erster Teil<\/div><div>Zweiter Teil<\/div><\/blockquote><\/div>$/);
    expect(editor().querySelectorAll("[data-zarn-zitat]")).toHaveLength(1);
    await klicken("Senden");
    expect(senden.mock.calls[0]![0].html).toContain("<div>Zweiter Teil</div>");
  });

  it("never replaces a quote the user changed: it offers the whole one below it", async () => {
    vi.spyOn(api, "nachrichtZurueckholen").mockResolvedValue(true);
    await oeffnen("weiter");
    const gekuerzt = editor().querySelector("[data-zarn-zitat]")!;
    gekuerzt.insertAdjacentHTML("beforeend", "<div>Siehe oben, Punkt 2.</div>");
    const vorher = editor().innerHTML;

    await klicken("Ganze Nachricht laden");
    expect(notizText()).toBe(ZITAT_TEXTE.angeboten);
    expect(notizKnoepfe()).toEqual(["Vollständiges Zitat darunter einfügen"]);
    expect(editor().innerHTML).toBe(vorher);
    await klicken("Vollständiges Zitat darunter einfügen");
    expect(editor().innerHTML.startsWith(vorher)).toBe(true);
    const zitate = editor().querySelectorAll("[data-zarn-zitat]");
    expect(zitate).toHaveLength(2);
    expect(zitate[1]!.textContent).toContain("-------- Weitergeleitete Nachricht --------");
    expect(zitate[1]!.textContent).toContain("Zweiter Teil");
    expect(notizText()).toBe(ZITAT_TEXTE.eingefuegt);
  });

  it.each([
    ["the core fails (no connection)", () => Promise.reject("Das Zurueckholen brach ab: Netzwerk: keine Verbindung"), GANZ, ZITAT_TEXTE.fehler, "EinzelheitenDas Zurueckholen brach ab: Netzwerk: keine Verbindung"],
    ["the server does not hand it out", () => Promise.resolve(false), GANZ, ZITAT_TEXTE.nichtDa, null],
    ["the server hands it out cut again", () => Promise.resolve(true), nachricht({ hinweis: "Die Nachricht ließ sich am Server nicht ganz lesen (ErrorCorruptData) und ist nur gekürzt gespeichert — Inhalt und Anhänge fehlen." }), ZITAT_TEXTE.nurGekuerzt, null],
    ["it is gone meanwhile", () => Promise.resolve(true), null, ZITAT_TEXTE.nichtDa, null],
  ] as const)("says so and keeps the quote when %s, and may try again", async (_, antwort, danach, text, grund) => {
    const holen = vi.spyOn(api, "nachrichtZurueckholen").mockImplementation(antwort);
    await oeffnen("antwort", danach);
    const vorher = editor().innerHTML;
    await klicken("Ganze Nachricht laden");
    expect(notizText()).toBe(text);
    expect(notiz()!.querySelector("details")?.textContent ?? null).toBe(grund);
    expect(notizKnoepfe()).toEqual(["Noch einmal versuchen"]);
    expect(editor().innerHTML).toBe(vorher);
    await klicken("Noch einmal versuchen");
    expect(holen).toHaveBeenCalledTimes(2);
  });

  it("takes over a forward's attachments once the whole message brings them", async () => {
    vi.spyOn(api, "nachrichtZurueckholen").mockResolvedValue(true);
    const stand = (marke: string, anhaenge: UebernahmeStandDto["anhaenge"]): UebernahmeStandDto => ({ marke, anhaenge, laeuft: false, sendbar: true, klage: "" });
    const plan = { anhang: "a1", name: "Plan.pdf", groesse: 4096, art: "application/pdf", zustand: "bereit" as const, klage: "" };
    const vorbereiten = vi.spyOn(api, "weiterleitungVorbereiten").mockResolvedValueOnce(stand("wl-1", [])).mockResolvedValueOnce(stand("wl-2", [plan]));
    const freigeben = vi.spyOn(api, "weiterleitungFreigeben");
    await oeffnen("weiter", nachricht({ body: ["Alles"], anhaenge: [{ id: "a1", name: "Plan.pdf" }] as MessageDetailDto["anhaenge"] }));
    await klicken("Ganze Nachricht laden");
    expect(vorbereiten).toHaveBeenCalledTimes(2);
    expect(freigeben).toHaveBeenCalledWith({ marke: "wl-1" });
    expect(dom.behaelter.querySelector(".anhaenge")!.textContent).toContain("Plan.pdf");
  });

  it("says nothing of the quote when only recipient lists were cut, or in a continued draft", async () => {
    const nurEmpfaenger = nachricht({ hinweis: "Die Nachricht war zu groß und ist nur gekürzt gespeichert — An: 4 von 50.000 Empfängern." });
    for (const [modus, m] of [["allen", nurEmpfaenger], ["entwurf", GEKUERZT]] as const) {
      vi.spyOn(api, "message").mockResolvedValue(m);
      await act(async () => dom.wurzel.render(<Verfassen modus={modus} mailId="M-3" schliessen={vi.fn()} />));
      expect(notiz()).toBeNull();
    }
  });
});
