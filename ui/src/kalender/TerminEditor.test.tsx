// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EntwurfDto, TerminDto } from "../api";

const terminHolen = vi.fn();
const terminSpeichern = vi.fn();
const entwurfVerwerfen = vi.fn();
const entwuerfe = vi.fn();
vi.mock("../api", () => ({
  api: {
    terminHolen: (a: unknown) => terminHolen(a),
    terminSpeichern: (a: unknown) => terminSpeichern(a),
    entwurfVerwerfen: (a: unknown) => entwurfVerwerfen(a),
    entwuerfe: (a: unknown) => entwuerfe(a),
  },
}));
const { TerminEditor } = await import("./TerminEditor");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let behaelter: HTMLDivElement;
let wurzel: Root;
beforeEach(() => {
  behaelter = document.createElement("div");
  document.body.append(behaelter);
  wurzel = createRoot(behaelter);
  terminHolen.mockReset();
  terminSpeichern.mockReset().mockResolvedValue("id-1");
  entwurfVerwerfen.mockReset().mockResolvedValue(true);
  // The core keeps what a failed save sent, under its token, as not refused.
  entwuerfe.mockReset().mockImplementation(async () =>
    terminSpeichern.mock.calls.map((c) => ({ marke: c[0].marke, art: "termin", id: null, fehler: "", abgewiesen: false, geaendertMs: 1, inhalt: {} })),
  );
  schliessen.mockReset();
  localStorage.clear();
});
afterEach(() => {
  act(() => wurzel.unmount());
  behaelter.remove();
});

const termin = (t: Partial<TerminDto>): TerminDto => ({
  id: "t1", konto: "ich@x.example", titel: "Planung", beginnMs: Date.UTC(2026, 4, 4, 8), endeMs: Date.UTC(2026, 4, 4, 9),
  ganztaegig: false, ort: null, nachricht: null, organisator: null, teilnehmer: [], serie: false, serienMaster: null, wiederholung: null, hinweis: null, ...t,
});

const schliessen = vi.fn();

async function zeigen(t: TerminDto | null, entwurf: EntwurfDto | null = null) {
  await act(async () =>
    wurzel.render(
      <TerminEditor auftrag={{ termin: t, art: "termin", tag: new Date(2026, 4, 4).getTime(), stunde: 9, entwurf }} konto="ich@x.example" kalenderName="Ich" schliessen={schliessen} gespeichert={() => undefined} />,
    ),
  );
  await act(async () => undefined);
}

const knopf = (text: string) => [...behaelter.querySelectorAll("button")].find((b) => b.textContent?.trim() === text)!;
const textfeld = () => behaelter.querySelector("textarea")!;

function tippen(feld: HTMLTextAreaElement | HTMLInputElement, wert: string) {
  const setzer = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(feld), "value")!.set!;
  setzer.call(feld, wert);
  feld.dispatchEvent(new Event("input", { bubbles: true }));
}

describe("event editor and the event's text", () => {
  it.each([
    ["fetch fails, field untouched: the server's text stays", () => terminHolen.mockRejectedValue("Server weg"), null, null],
    ["fetch finds no event: the server's text stays", () => terminHolen.mockResolvedValue(null), null, null],
    ["fetch fails, user writes a text: it is saved", () => terminHolen.mockRejectedValue("Server weg"), "Neue Agenda", "Neue Agenda"],
    ["fetch answers a text: it is saved back", () => terminHolen.mockResolvedValue(termin({ nachricht: "Agenda" })), null, "Agenda"],
    ["fetch answers an empty text, user clears nothing: empty is saved", () => terminHolen.mockResolvedValue(termin({ nachricht: "" })), null, ""],
  ])("%s", async (_, holen, getippt, gesendet) => {
    holen();
    await zeigen(termin({}));
    expect(terminHolen).toHaveBeenCalledWith({ id: "t1", konto: "ich@x.example" });
    expect(textfeld().disabled).toBe(false);
    if (getippt !== null) act(() => tippen(textfeld(), getippt));
    await act(async () => knopf("Speichern").click());
    expect(terminSpeichern).toHaveBeenCalledTimes(1);
    expect(terminSpeichern.mock.calls[0][0].nachricht).toBe(gesendet);
  });

  it("keeps saving disabled while the text is fetched", async () => {
    terminHolen.mockReturnValue(new Promise(() => undefined));
    await zeigen(termin({}));
    expect(textfeld().disabled).toBe(true);
    expect(knopf("Speichern").disabled).toBe(true);
    expect(behaelter.textContent).toContain("Wird geholt — der Kalender trägt sie nicht mit, dafür wäre sie zu gross.");
  });
});

describe("event editor and series", () => {
  it.each([
    ["a master saved unchanged sends its rule", "FREQ=WEEKLY;BYDAY=MO", null, "FREQ=WEEKLY;BYDAY=MO"],
    ["a master set to Einmalig sends an empty rule (never a silent keep)", "FREQ=WEEKLY;BYDAY=MO", "Einmalig", ""],
    ["a master with an unreadable rule sends none", "FREQ=MONTHLY;BYDAY=2FR", null, null],
  ])("%s", async (_, regel, klick, serie) => {
    await zeigen(termin({ serie: true, wiederholung: regel, nachricht: "" }));
    if (klick) act(() => knopf(klick).click());
    await act(async () => knopf("Speichern").click());
    expect(terminSpeichern.mock.calls[0][0].serie).toBe(serie);
    expect(terminHolen).not.toHaveBeenCalled();
  });
});

describe("event editor and Escape", () => {
  const escape = () => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  const frage = () => behaelter.querySelector('[role="alertdialog"]');
  const titelFeld = () => behaelter.querySelector<HTMLInputElement>('input[placeholder="Worum geht es?"]')!;

  it.each<[string, TerminDto | null]>([
    ["a new event nobody typed into", null],
    ["an event whose fetched text is all that came in", termin({})],
  ])("closes at once: %s", async (_, t) => {
    terminHolen.mockResolvedValue(termin({ nachricht: "Agenda" }));
    await zeigen(t);
    escape();
    expect(frage()).toBe(null);
    expect(schliessen).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["Verwerfen", 1, 0],
    ["Weiter bearbeiten", 0, 0],
    ["Speichern", 1, 1],
  ])("asks before a typed event goes: %s", async (knopfText, geschlossen, gespeichert) => {
    await zeigen(null);
    act(() => tippen(titelFeld(), "Planung"));
    escape();
    expect(frage()?.textContent).toContain("Termin behalten?Der Termin ist noch nirgends gespeichert.");
    expect(schliessen).not.toHaveBeenCalled();
    await act(async () => [...frage()!.querySelectorAll("button")].find((b) => b.textContent === knopfText)!.click());
    expect(frage()).toBe(null);
    expect(schliessen).toHaveBeenCalledTimes(geschlossen);
    expect(terminSpeichern).toHaveBeenCalledTimes(gespeichert);
    expect(titelFeld()?.value ?? "Planung").toBe("Planung");
  });

  it("Escape on the question goes back to the editor; a changed event is asked about as changes", async () => {
    await zeigen(termin({ nachricht: "" }));
    act(() => tippen(titelFeld(), "Planung neu"));
    escape();
    expect(frage()?.getAttribute("aria-label")).toBe("Änderungen behalten?");
    escape();
    expect(frage()).toBe(null);
    expect(titelFeld().value).toBe("Planung neu");
    expect(schliessen).not.toHaveBeenCalled();
  });
});

describe("an event whose attendees were stored only in part", () => {
  it.each([
    ["cut: the note stands over the attendees", "Nur ein Teil der Teilnehmer ist gespeichert — 4.994 von 6.000."],
    ["whole: no note", null],
  ])("%s", async (_fall, hinweis) => {
    terminHolen.mockResolvedValue(null);
    await zeigen(termin({ nachricht: "", teilnehmer: ["a@x.example", "b@x.example"], hinweis }));
    const notizen = [...behaelter.querySelectorAll(".termin-unvollstaendig")].map((n) => n.textContent?.trim());
    expect(notizen).toEqual(hinweis ? [hinweis] : []);
  });
});

describe("event editor and its attendees", () => {
  const titelFeld = () => behaelter.querySelector<HTMLInputElement>('input[placeholder="Worum geht es?"]')!;
  const teilnehmerFeld = () => [...behaelter.querySelectorAll("textarea")].find((t) => t.closest(".pim-feld")?.textContent?.includes("Teilnehmende"))!;

  it.each([
    ["directory names are one attendee each, sent as their addresses", "Roth, Sabine <s@x.de>; Keller, Jonas <j@x.de>", null, ["s@x.de", "j@x.de"]],
    ["a name without address is said, and nothing is sent", "Hans Meier, Sabine Roth <s@x.de>", "„Hans Meier“ ist keine E-Mail-Adresse.", null],
  ])("%s", async (_, text, fehler, gesendet) => {
    await zeigen(null);
    act(() => tippen(titelFeld(), "Planung"));
    act(() => tippen(teilnehmerFeld(), text));
    expect(behaelter.querySelector('[role="alert"]')?.textContent ?? null).toBe(fehler);
    expect(knopf("Speichern").disabled).toBe(fehler !== null);
    await act(async () => knopf("Speichern").click());
    expect(terminSpeichern.mock.calls[0]?.[0].teilnehmer ?? null).toEqual(gesendet);
  });
});


describe("an event the server does not take", () => {
  const titelFeld = () => behaelter.querySelector<HTMLInputElement>('input[placeholder="Worum geht es?"]')!;
  const meldung = () => behaelter.querySelector('[role="alert"]')?.textContent ?? "";

  it("names the absent server in the user's words also before the core told what it keeps", async () => {
    terminSpeichern.mockRejectedValue("Postfach: Netzwerkfehler: Termin anlegen (CreateItem): Keine Verbindung zu 127.0.0.1.");
    let antworten = () => {};
    entwuerfe.mockImplementation(() => new Promise((ok) => (antworten = () => ok([{ marke: terminSpeichern.mock.calls[0]![0].marke, art: "termin", id: null, fehler: "", abgewiesen: false, geaendertMs: 1, inhalt: {} }]))));
    await zeigen(null);
    act(() => tippen(titelFeld(), "Planung"));
    await act(async () => knopf("Speichern").click());
    await vi.waitFor(() => expect(meldung()).toBe("Der Termin liess sich nicht speichern. Der Server ist gerade nicht erreichbar."));
    await act(async () => antworten());
    await vi.waitFor(() => expect(meldung()).toMatch(/Der Termin bleibt auf diesem Rechner und wird gespeichert, sobald der Server wieder antwortet\.$/));
  });

  it("stays with the core under the editor's token: leaving the editor saves what was typed since under it", async () => {
    terminSpeichern.mockRejectedValue("Postfach: Keine Verbindung zu 127.0.0.1:8443.");
    await zeigen(null);
    act(() => tippen(titelFeld(), "Planung"));
    await act(async () => knopf("Speichern").click());
    await vi.waitFor(() =>
      expect(meldung()).toBe(
        "Der Termin liess sich nicht speichern. Der Server ist gerade nicht erreichbar. Der Termin bleibt auf diesem Rechner und wird gespeichert, sobald der Server wieder antwortet.",
      ),
    );
    act(() => tippen(titelFeld(), "Planung mit Eva"));
    act(() => wurzel.unmount());
    wurzel = createRoot(behaelter);
    expect(terminSpeichern).toHaveBeenCalledTimes(2);
    const [erst, dann] = terminSpeichern.mock.calls.map((c) => c[0]);
    expect(erst.marke).toBeTruthy();
    expect(dann).toMatchObject({ marke: erst.marke, titel: "Planung mit Eva", id: null });
  });

  it("is not sent again from an editor left as the core keeps it, which may be older than the server's copy by then", async () => {
    const entwurf: EntwurfDto = {
      marke: "m-3", art: "termin", id: "T-1", fehler: "Postfach: Keine Verbindung zu 127.0.0.1:8443.", abgewiesen: false, geaendertMs: 1,
      inhalt: { id: "T-1", titel: "Planung", beginnMs: Date.UTC(2026, 4, 4, 8), endeMs: Date.UTC(2026, 4, 4, 9), ganztaegig: false, ort: "", nachricht: "", teilnehmer: [], serie: null },
    };
    await zeigen(null, entwurf);
    expect(titelFeld().value).toBe("Planung");
    act(() => wurzel.unmount());
    wurzel = createRoot(behaelter);
    expect(terminSpeichern).not.toHaveBeenCalled();
    // Typed into, it is.
    await zeigen(null, { ...entwurf, marke: "m-4" });
    act(() => tippen(titelFeld(), "Planung neu"));
    act(() => wurzel.unmount());
    wurzel = createRoot(behaelter);
    expect(terminSpeichern).toHaveBeenCalledTimes(1);
    expect(terminSpeichern.mock.calls[0]?.[0]).toMatchObject({ marke: "m-4", titel: "Planung neu" });
  });

  it("reopened from kept content that left the server's text alone, does not empty that text when saved", async () => {
    // The text could not be fetched while the server was away; the change kept only the title.
    const entwurf: EntwurfDto = {
      marke: "m-5", art: "termin", id: "T-1", fehler: "Postfach: Keine Verbindung zu 127.0.0.1:8443.", abgewiesen: false, geaendertMs: 1,
      inhalt: { id: "T-1", titel: "Planung neu", beginnMs: Date.UTC(2026, 4, 4, 8), endeMs: Date.UTC(2026, 4, 4, 9), ganztaegig: false, ort: null, nachricht: null, teilnehmer: [], serie: null },
    };
    await zeigen(null, entwurf);
    act(() => tippen(titelFeld(), "Planung mit Eva"));
    await act(async () => knopf("Speichern").click());
    expect(terminSpeichern).toHaveBeenCalledTimes(1);
    expect(terminSpeichern.mock.calls[0]?.[0]).toMatchObject({ id: "T-1", titel: "Planung mit Eva", nachricht: null });
  });

  it("opened again on the stored event, shows the change kept of it, and a later change builds on it", async () => {
    // The stored copy still has the old title; the first editor's new title waits on this computer.
    const entwurf: EntwurfDto = {
      marke: "m-6", art: "termin", id: "t1", fehler: "Postfach: Keine Verbindung zu 127.0.0.1:8443.", abgewiesen: false, geaendertMs: 1,
      inhalt: { id: "t1", titel: "Planung neu", beginnMs: Date.UTC(2026, 4, 4, 8), endeMs: Date.UTC(2026, 4, 4, 9), ganztaegig: false, ort: null, nachricht: "Agenda", teilnehmer: [], serie: null },
    };
    await zeigen(termin({ titel: "Planung" }), entwurf);
    expect(titelFeld().value).toBe("Planung neu");
    // The kept text is not replaced by the server's.
    expect(terminHolen).not.toHaveBeenCalled();
    expect(textfeld().value).toBe("Agenda");
    act(() => tippen(behaelter.querySelector<HTMLInputElement>('input[placeholder="Raum, Adresse, Link"]')!, "Raum 4"));
    await act(async () => knopf("Speichern").click());
    expect(terminSpeichern.mock.calls[0]?.[0]).toMatchObject({ marke: "m-6", id: "t1", titel: "Planung neu", ort: "Raum 4", nachricht: "Agenda" });
  });

  it("comes back with its message and its token, and can be discarded", async () => {
    const entwurf: EntwurfDto = {
      marke: "m-1", art: "termin", id: null, fehler: "Postfach: Der Server lehnt ab: ErrorInvalidPropertyValue", abgewiesen: true, geaendertMs: 1,
      inhalt: { id: null, titel: "Planung", beginnMs: Date.UTC(2026, 4, 4, 8), endeMs: Date.UTC(2026, 4, 4, 9), ganztaegig: false, ort: "Raum 4", nachricht: "", teilnehmer: ["eva@x.example"], serie: null },
    };
    await zeigen(null, entwurf);
    expect(titelFeld().value).toBe("Planung");
    expect(meldung()).toContain("der Server hat die Änderung abgelehnt: Postfach: Der Server lehnt ab: ErrorInvalidPropertyValue");
    await act(async () => knopf("Speichern").click());
    expect(terminSpeichern.mock.calls[0]?.[0]).toMatchObject({ marke: "m-1", titel: "Planung", ort: "Raum 4", teilnehmer: ["eva@x.example"] });
    terminSpeichern.mockClear();
    act(() => wurzel.unmount());
    wurzel = createRoot(behaelter);
    await zeigen(null, { ...entwurf, marke: "m-2" });
    await act(async () => knopf("Verwerfen").click());
    expect(entwurfVerwerfen).toHaveBeenCalledWith({ marke: "m-2", konto: "ich@x.example" });
    expect(schliessen).toHaveBeenCalled();
    expect(terminSpeichern).not.toHaveBeenCalled();
  });
});
