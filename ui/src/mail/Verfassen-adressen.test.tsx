// @vitest-environment jsdom
// The address lines of the compose form with a known address cache (a file of its own: the page loads the cache once).
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { api, type MessageDetailDto } from "../api";
import { dom, testwurzel } from "./testwurzel";
import { Verfassen } from "./Verfassen";

const SABINE = { name: "Sabine Roth", email: "sabine.roth@example.org" };
const PETER = { name: "Peter Roth", email: "peter.roth@example.org" };

testwurzel();
beforeEach(() => {
  vi.spyOn(api, "kontoAktuell").mockResolvedValue("ich@x.de");
  vi.spyOn(api, "konten").mockResolvedValue([]);
  vi.spyOn(api, "signaturen").mockResolvedValue([]);
  vi.spyOn(api, "adressen").mockResolvedValue([SABINE, PETER]);
  vi.spyOn(api, "hasModel").mockResolvedValue(false);
});

const feld = (name: string) => dom.behaelter.querySelector<HTMLInputElement>(`input[aria-label="${name}"]`)!;
const knopf = (text: string) => Array.from(dom.behaelter.querySelectorAll("button")).find((b) => b.textContent === text)!;
const chips = (zeile: string) =>
  Array.from(feld(zeile).closest(".chips-feld")!.querySelectorAll(".chip")).map((c) => ({
    titel: c.getAttribute("title") ?? c.getAttribute("data-tip"),
    falsch: c.classList.contains("falsch"),
  }));
/** The addresses of a line's chips, as their remove buttons name them. */
const adressen = (zeile: string) =>
  Array.from(feld(zeile).closest(".chips-feld")!.querySelectorAll(".chip button")).map((b) => b.getAttribute("aria-label")!.replace(/ entfernen$/, ""));
const tippen = (el: HTMLInputElement, wert: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, wert);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
const taste = (el: HTMLElement, key: string) => act(() => void el.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true })));
const einfuegen = (el: HTMLInputElement, text: string) =>
  act(() => {
    const e = new Event("paste", { bubbles: true, cancelable: true });
    Object.defineProperty(e, "clipboardData", { value: { getData: () => text } });
    el.dispatchEvent(e);
  });
const oeffnen = async () => {
  await act(async () => dom.wurzel.render(<Verfassen schliessen={vi.fn()} />));
  await act(async () => undefined);
};

describe("ending what was typed in an address line", () => {
  const faelle: [string, string, string[], string][] = [
    // What was typed, the keys, and the address that becomes the chip.
    ["a typed address beside an offered other person, Tab", "roth@example.org", ["Tab"], "roth@example.org"],
    ["a typed address beside an offered other person, Enter", "roth@example.org", ["Enter"], "roth@example.org"],
    ["the entry chosen with the arrow keys, Tab", "roth", ["ArrowDown", "ArrowDown", "Tab"], PETER.email],
    ["the entry chosen with the arrow keys, Enter", "roth@example.org", ["ArrowDown", "Enter"], SABINE.email],
    ["a name that only one entry fits, Tab", "sabine", ["Tab"], SABINE.email],
    ["a name that only one entry fits, Enter", "sabine", ["Enter"], SABINE.email],
    ["a name that two entries fit, Tab", "roth", ["Tab"], "roth"],
    // A typed separator keeps the text as typed, even where Tab would take the one entry or the chosen one.
    ["a name that only one entry fits, a typed comma", "sabine", [","], "sabine"],
    ["the entry chosen with the arrow keys, a typed semicolon", "roth", ["ArrowDown", ";"], "roth"],
    ["a typed address beside an offered other person, a typed comma", "roth@example.org", [","], "roth@example.org"],
  ];
  it.each(faelle)("%s", async (_, text, tasten, erwartet) => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    await oeffnen();
    // Typed into the focused line: Tab moves the focus on, and the line is left while the chosen entry is taken.
    act(() => feld("An").focus());
    tippen(feld("An"), text);
    expect(dom.behaelter.querySelectorAll('[role="option"]').length).toBeGreaterThan(0);
    for (const t of tasten) {
      if (t === "," || t === ";") tippen(feld("An"), feld("An").value + t);
      else taste(feld("An"), t);
    }
    expect(adressen("An")).toEqual([erwartet]);
    expect(feld("An").value).toBe("");
  });

  it.each(["Enter", "Tab"])("takes the person chosen with the arrow keys by %s, also when a fresh address list sorts another in front", async (t) => {
    const ANNA = { name: "Anna Roth", email: "anna.roth@example.org" };
    await oeffnen();
    await act(async () => dom.wurzel.render(<></>));
    let antworten!: (l: (typeof ANNA)[]) => void;
    vi.spyOn(api, "adressen").mockReturnValue(new Promise((ok) => (antworten = ok)));
    await oeffnen();
    act(() => feld("An").focus());
    tippen(feld("An"), "roth");
    taste(feld("An"), "ArrowDown");
    expect(dom.behaelter.querySelector('[aria-selected="true"]')!.textContent).toContain(SABINE.name);
    // The answer of the address list asked for at the open comes only now, with a new contact in front.
    await act(async () => antworten([ANNA, SABINE, PETER]));
    expect(dom.behaelter.querySelector('[aria-selected="true"]')!.textContent).toContain(SABINE.name);
    taste(feld("An"), t);
    expect(adressen("An")).toEqual([SABINE.email]);
  });

  it("keeps what was typed when the line is left, and leaves it waiting when the window is left", async () => {
    const fenster = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    await oeffnen();
    tippen(feld("An"), "roth@example.org,");
    expect(adressen("An")).toEqual(["roth@example.org"]);
    tippen(feld("An"), "sabine");
    // Another window takes the focus: what was typed waits for the user.
    await act(async () => {
      feld("An").focus();
      feld("An").blur();
    });
    expect(adressen("An")).toEqual(["roth@example.org"]);
    expect(feld("An").value).toBe("sabine");
    fenster.mockReturnValue(true);
    await act(async () => {
      feld("An").focus();
      feld("Betreff").focus();
    });
    expect(adressen("An")).toEqual(["roth@example.org", "sabine"]);
    expect(chips("An").map((c) => c.falsch)).toEqual([false, true]);
  });

  it("keeps a name typed as a directory writes it, „Roth, Sabine“, and Senden names both parts", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const senden = vi.spyOn(api, "senden").mockResolvedValue(null);
    await oeffnen();
    tippen(feld("An"), "Roth");
    tippen(feld("An"), "Roth,");
    tippen(feld("An"), " Sabine");
    expect(dom.behaelter.querySelectorAll('[role="option"]')).toHaveLength(1);
    // Senden clicked straight away: the line is left by the click.
    await act(async () => {
      feld("An").focus();
      knopf("Senden").focus();
      knopf("Senden").click();
    });
    expect(adressen("An")).toEqual(["Roth", "Sabine"]);
    expect(senden).not.toHaveBeenCalled();
    expect(dom.behaelter.querySelector(".verfassen-hinweis")!.textContent).toBe("„Roth“ und „Sabine“ sind keine E-Mail-Adressen.");
  });
});

describe("chips once made", () => {
  it.each([
    // What was done, and the chips that stand afterwards.
    ["a bare name, then a name with its address typed behind it", ["Meier,", "Sabine <s@x.de>", "Enter"], ["Meier", "Sabine <s@x.de>"]],
    ["a name of two words, then a name with its address", ["Hans Meier,", "Sabine Roth <s@x.de>", "Enter"], ["Hans Meier", "Sabine Roth <s@x.de>"]],
    ["both pasted in one go", ["paste:Hans Meier, Sabine Roth <s@x.de>"], ["Hans Meier", "Sabine Roth <s@x.de>"]],
    ["the chip between them removed", ["paste:Meier; a@x.de; Sabine <s@x.de>;", "remove:a@x.de"], ["Meier", "Sabine <s@x.de>"]],
  ])("stay apart: %s", async (_, schritte, erwartet) => {
    await oeffnen();
    for (const s of schritte) {
      if (s === "Enter") taste(feld("An"), "Enter");
      else if (s.startsWith("paste:")) await einfuegen(feld("An"), s.slice(6));
      else if (s.startsWith("remove:")) act(() => dom.behaelter.querySelector<HTMLButtonElement>(`button[aria-label="${s.slice(7)} entfernen"]`)!.click());
      else if (s.endsWith(",")) {
        tippen(feld("An"), s.slice(0, -1));
        tippen(feld("An"), s);
      } else tippen(feld("An"), s);
    }
    expect(adressen("An")).toEqual(erwartet);
    expect(chips("An").map((c) => c.falsch)).toEqual(erwartet.map((e) => !e.includes("@")));
  });
});

describe("a pasted column of addresses and wrong entries", () => {
  const SPALTE = ["gerd.hahn@example.org", "ina.jung@example.org", "karl.lenz@example.org", "olga.berg@example.org", "paul.wirt@example.org"];

  it("makes one chip per line of a pasted column and sends them as five addresses", async () => {
    const senden = vi.spyOn(api, "senden").mockResolvedValue(null);
    await oeffnen();
    await einfuegen(feld("An"), SPALTE.join("\r\n") + "\r\n");
    expect(chips("An")).toEqual(SPALTE.map((titel) => ({ titel, falsch: false })));
    tippen(feld("Betreff"), "Liste");
    await act(async () => knopf("Senden").click());
    expect(senden.mock.calls[0]![0]).toMatchObject({ an: SPALTE, betreff: "Liste" });
  });

  it("marks a wrong entry at once with its reason, and Senden names every wrong one without asking the core", async () => {
    const senden = vi.spyOn(api, "senden").mockResolvedValue(null);
    await oeffnen();
    await einfuegen(feld("An"), "gerd.hahn@example.org\tina.jung\njörg@example.org\n");
    expect(chips("An")).toEqual([
      { titel: "gerd.hahn@example.org", falsch: false },
      { titel: "„ina.jung“ ist keine E-Mail-Adresse. Es fehlt das „@“.", falsch: true },
      { titel: "„jörg@example.org“ ist keine E-Mail-Adresse. Vexo Pavon sendet nur an Adressen aus Buchstaben ohne Umlaute und Akzente, Ziffern und Zeichen wie .\u00a0-\u00a0_\u00a0+; „ö“ gehört nicht dazu.", falsch: true },
    ]);
    await act(async () => knopf("Cc").click());
    tippen(feld("Cc"), "karl lenz,");
    await act(async () => knopf("Senden").click());
    expect(senden).not.toHaveBeenCalled();
    expect(dom.behaelter.querySelector(".verfassen-hinweis")!.textContent).toBe(
      "„ina.jung“, „jörg@example.org“ und „karl lenz“ sind keine E-Mail-Adressen.",
    );
    const speichern = vi.spyOn(api, "entwurfSpeichern").mockResolvedValue(null);
    await act(async () => knopf("Entwurf speichern").click());
    expect(speichern).not.toHaveBeenCalled();
  });
});

describe("where the focus goes and what a reply to all says", () => {
  it.each(["Cc", "Bcc"])("clicking %s puts the focus into that line", async (zeile) => {
    await oeffnen();
    await act(async () => knopf(zeile).click());
    expect(document.activeElement).toBe(feld(zeile));
  });

  it("says above the recipients that a reply to all reaches only the stored part of a cut list", async () => {
    const bezug = {
      id: "M-5", subject: "Rundschreiben", fromLabel: "Verband", fromEmail: "info@verband.example", receivedAt: Date.UTC(2026, 2, 3, 9, 30),
      anListe: [{ name: null, email: "a@x.de" }], ccListe: [], html: null, body: ["An alle."], anhaenge: [],
      hinweis: "Die Nachricht war zu groß und ist nur gekürzt gespeichert — An: 4.995 von 50.000 Empfängern.",
    } as unknown as MessageDetailDto;
    vi.spyOn(api, "message").mockResolvedValue(bezug);
    await act(async () => dom.wurzel.render(<Verfassen modus="allen" mailId="M-5" schliessen={vi.fn()} />));
    await act(async () => undefined);
    const note = dom.behaelter.querySelector(".verfassen-felder [role='note']")!;
    expect(note.textContent!.trim()).toBe(
      "Die Empfängerliste der Nachricht ist nur gekürzt gespeichert (An: 4.995 von 50.000) — die Antwort geht nur an die gespeicherten Empfänger.",
    );
    expect(note.compareDocumentPosition(feld("An")) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });
});
