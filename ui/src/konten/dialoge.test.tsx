// @vitest-environment jsdom
import { act, useLayoutEffect, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, type KontoDto, type VerlustDto } from "../api";
import { RahmenKontext, type Rahmen } from "../rahmen/dienste";
import { Ersteinrichtung } from "./Ersteinrichtung";
import KontenEinstellungen from "./KontenEinstellungen";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let behaelter: HTMLDivElement;
let wurzel: Root;
let rahmen: Rahmen;
beforeEach(() => {
  behaelter = document.createElement("div");
  document.body.append(behaelter);
  wurzel = createRoot(behaelter);
  rahmen = {
    live: true, neuLaden: 0, status: null, nachricht: null,
    beschaeftigt: vi.fn(() => () => undefined), hinweisSetzen: vi.fn(), nachrichtWaehlen: vi.fn(), ansichtWechseln: vi.fn(),
    verfassenOeffnen: vi.fn(), adressbuch: async () => [], abgleichen: vi.fn(), zustimmungErfragen: async () => false,
    pdfLaden: vi.fn() as never,
  };
  vi.spyOn(api, "windowsIdentitaet").mockResolvedValue({ adresse: null, benutzer: "", domaene: null, ewsServer: null, windows: false });
});
afterEach(() => {
  act(() => wurzel.unmount());
  behaelter.remove();
  vi.restoreAllMocks();
});

const warten = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

async function zeigen(inhalt: React.ReactNode) {
  act(() => wurzel.render(<RahmenKontext.Provider value={rahmen}>{inhalt}</RahmenKontext.Provider>));
  await warten();
}

const knopf = (text: string) => {
  const k = [...behaelter.querySelectorAll("button")].find((b) => b.textContent?.trim() === text);
  if (!k) throw new Error(`kein Knopf „${text}“ in: ${behaelter.textContent}`);
  return k;
};
const klicken = async (text: string) => {
  act(() => knopf(text).click());
  await warten();
};
function tippen(label: string, wert: string) {
  const feld = [...behaelter.querySelectorAll("label")].find((l) => l.querySelector("span")?.textContent === label)?.querySelector("input");
  if (!feld) throw new Error(`kein Feld ${label}`);
  const setzer = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setzer.call(feld, wert);
    feld.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("first-run connection dialog", () => {
  it("connects an Exchange mailbox once server, address and password are there", async () => {
    const verbinden = vi.spyOn(api, "exchangeVerbinden").mockResolvedValue("anna@firma.example");
    await zeigen(<Ersteinrichtung offen schliessen={() => undefined} />);
    expect(behaelter.textContent).toContain("Keine AD-Domäne erkannt. Bitte die Kontodaten eintragen.");
    // Microsoft 365 needs an address before it can start.
    expect(knopf("Verbinden").disabled).toBe(true);
    await klicken("Exchange");
    expect(behaelter.textContent).toContain("Verbindet über EWS. Das Kennwort wird im Schlüsselbund der Arbeitsumgebung gespeichert.");
    expect(behaelter.querySelector('input[type="checkbox"]')).toBeNull();
    tippen("E-Mail-Adresse", " anna@firma.example ");
    tippen("Server", "mail.firma.example");
    expect(knopf("Verbinden").disabled).toBe(true);
    tippen("Kennwort", "geheim ");
    expect(knopf("Verbinden").disabled).toBe(false);
    await klicken("Verbinden");
    expect(verbinden).toHaveBeenCalledWith({
      server: "mail.firma.example", adresse: "anna@firma.example", benutzer: "", kennwort: "geheim ", aufbewahrungTage: 0, windowsAnmeldung: false,
    });
    expect(behaelter.querySelector("h2")?.textContent).toBe("Postfach verbunden");
    expect(behaelter.textContent).toContain("Der erste Abgleich läuft. Wie weit er ist, steht unten in der Statusleiste.");
    expect(behaelter.querySelector('[data-testid="verbunden-adresse"]')?.textContent).toBe("anna@firma.example");
    expect([...behaelter.querySelectorAll("button")].map((b) => b.textContent?.trim())).toEqual(["Fertig"]);
    expect(rahmen.abgleichen).toHaveBeenCalledTimes(1);
  });

  it("shows the running state and disables the mode switch while the sign-in waits", async () => {
    let erfuellen!: (a: unknown) => void;
    vi.spyOn(api, "kontoVerbinden").mockReturnValue(new Promise((r) => (erfuellen = r)));
    await zeigen(<Ersteinrichtung offen schliessen={() => undefined} />);
    tippen("E-Mail-Adresse", "anna@firma.example");
    await klicken("Verbinden");
    expect(knopf("Warte auf die Anmeldung …").disabled).toBe(true);
    expect(knopf("Exchange").disabled).toBe(true);
    expect(behaelter.textContent).toContain("Die Anmeldung läuft im Browser. Vexo Pavon wartet bis zu fünf Minuten.");
    act(() => erfuellen("anna@firma.example"));
    await warten();
    expect(behaelter.querySelector("h2")?.textContent).toBe("Postfach verbunden");
  });

  it("offers the administrator consent and connects again after it", async () => {
    const verbinden = vi
      .spyOn(api, "kontoVerbinden")
      .mockRejectedValueOnce({ text: "Anmeldung abgelehnt (invalid_grant): AADSTS65001", freigabe: "https://login.example/adminconsent" })
      .mockResolvedValueOnce("anna@firma.example");
    const freigabe = vi.spyOn(api, "freigabeStarten").mockResolvedValue(null);
    await zeigen(<Ersteinrichtung offen schliessen={() => undefined} />);
    tippen("E-Mail-Adresse", "anna@firma.example ");
    await klicken("Verbinden");
    expect(behaelter.textContent).toContain("in diesem Mandanten hat nur noch niemand zugestimmt");
    expect(behaelter.textContent).toContain("https://login.example/adminconsent");
    expect(behaelter.textContent).toContain("Anmeldung abgelehnt (invalid_grant): AADSTS65001");
    await klicken("Ich bin Administrator — jetzt freigeben");
    expect(freigabe).toHaveBeenCalledWith({ adresse: "anna@firma.example" });
    expect(verbinden).toHaveBeenCalledTimes(2);
    expect(verbinden).toHaveBeenLastCalledWith({ adresse: "anna@firma.example", aufbewahrungTage: 0 });
    expect(behaelter.querySelector("h2")?.textContent).toBe("Postfach verbunden");
  });

  it.each([
    ["a file that keeps nothing: closing is the call, connecting only for this session", "Die Postfachdatei /d/korbel.db ist beschädigt.", "Schließen", "Nur für diese Sitzung verbinden"],
    ["a file that keeps what is connected: connecting is the call", null, "Verbinden", "Abbrechen"],
  ])("%s", async (_fall, grund, akzent, anderer) => {
    rahmen = { ...rahmen, status: { storageGrund: grund } as Rahmen["status"] };
    const verbinden = vi.spyOn(api, "kontoVerbinden").mockResolvedValue("anna@firma.example");
    await zeigen(<Ersteinrichtung offen schliessen={() => undefined} />);
    expect(knopf(akzent).classList.contains("akzent")).toBe(true);
    expect(knopf(anderer).classList.contains("akzent")).toBe(false);
    expect(behaelter.querySelector('[data-testid="nur-sitzung"]') !== null).toBe(grund !== null);
    if (grund === null) return;
    expect(behaelter.querySelector('[data-testid="nur-sitzung"]')?.textContent).toContain("nur bis zum Beenden da");
    // Whoever still wants a mailbox for this session can have it.
    tippen("E-Mail-Adresse", "anna@firma.example");
    await klicken("Nur für diese Sitzung verbinden");
    expect(verbinden).toHaveBeenCalledWith({ adresse: "anna@firma.example", aufbewahrungTage: 0 });
  });

  it("shows a plain error without consent box", async () => {
    vi.spyOn(api, "exchangeVerbinden").mockRejectedValue({ text: "Es fehlt das Kennwort.", freigabe: null });
    await zeigen(<Ersteinrichtung offen schliessen={() => undefined} />);
    await klicken("Exchange");
    tippen("E-Mail-Adresse", "a@x.example");
    tippen("Server", "x.example");
    tippen("Kennwort", "k");
    await klicken("Verbinden");
    expect(behaelter.querySelector('[role="alert"]')?.textContent).toBe("Es fehlt das Kennwort.");
    expect(behaelter.textContent).not.toContain("Ich bin Administrator");
    // The error belongs to the kind it came from.
    await klicken("Microsoft 365");
    expect(behaelter.querySelector('[role="alert"]')).toBeNull();
  });

  it("says a refused password in user words and keeps the core's text behind Details", async () => {
    const roh = "Postfach: Probe nicht bestanden: Anmeldung erforderlich: Ordnerrollen (GetFolder): 401 — Der Server lehnt die Anmeldung ab.";
    vi.spyOn(api, "exchangeVerbinden").mockRejectedValue({ text: roh, freigabe: null });
    await zeigen(<Ersteinrichtung offen schliessen={() => undefined} />);
    await klicken("Exchange");
    tippen("E-Mail-Adresse", "a@x.example");
    tippen("Server", "x.example");
    tippen("Kennwort", "falsch");
    await klicken("Verbinden");
    const alarm = () => behaelter.querySelector('[role="alert"]')!;
    expect(alarm().textContent).toContain("Die Anmeldung wurde abgelehnt. Bitte Benutzer und Kennwort prüfen.");
    expect(alarm().textContent).not.toContain("GetFolder");
    await klicken("Details");
    expect(alarm().textContent).toContain(roh);
  });

  it("tells before the press that Microsoft 365 lacks an application id", async () => {
    vi.spyOn(api, "windowsIdentitaet").mockResolvedValue({ adresse: null, benutzer: "", domaene: null, ewsServer: null, windows: false, anwendungsId: false });
    await zeigen(<Ersteinrichtung offen schliessen={() => undefined} />);
    tippen("E-Mail-Adresse", "anna@firma.example");
    const hinweis = behaelter.querySelector('[data-testid="anwendungs-id-fehlt"]')?.textContent ?? "";
    expect(hinweis).toContain("Bitte deine IT");
    expect(hinweis).not.toMatch(/KORBEL_|Umgebungsvariable/);
    expect(knopf("Verbinden").disabled).toBe(true);
    await klicken("Exchange");
    expect(behaelter.querySelector('[data-testid="anwendungs-id-fehlt"]')).toBeNull();
  });

  it("closes on Escape even when the frame re-renders on the same key", async () => {
    const schliessen = vi.fn();
    function Rahmen() {
      // Like the main window: an earlier window listener that re-renders on Escape, with a fresh close function.
      const [n, setN] = useState(0);
      useLayoutEffect(() => {
        const taste = (e: KeyboardEvent) => e.key === "Escape" && flushSync(() => setN((x) => x + 1));
        window.addEventListener("keydown", taste);
        return () => window.removeEventListener("keydown", taste);
      }, []);
      return <Ersteinrichtung offen schliessen={() => schliessen(n)} />;
    }
    await zeigen(<Rahmen />);
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(schliessen).toHaveBeenCalled();
  });
});

describe("accounts settings section", () => {
  const konto = (adresse: string, protokoll: string, verbunden = false): KontoDto => ({
    adresse, name: adresse, ordner: 3, nachrichten: 1234, verbunden, protokoll,
  });
  function einrichten(konten: KontoDto[], haupt: string | null) {
    vi.spyOn(api, "konten").mockResolvedValue(konten);
    vi.spyOn(api, "kontoAktuell").mockResolvedValue(haupt);
    vi.spyOn(api, "aufbewahrung").mockResolvedValue(90);
    vi.spyOn(api, "folders").mockResolvedValue([
      { total: 10, onlineTotal: 10 },
      { total: 2, onlineTotal: 30 },
    ] as never);
  }
  const titel = () => [...behaelter.querySelectorAll("h3")].map((h) => h.textContent);

  it("shows the main account with its badges, counts and the retention hint", async () => {
    einrichten([konto("ich@x.example", "ews", true), konto("team@x.example", "ews-geteilt"), konto("alt@x.example", "graph")], "ich@x.example");
    await zeigen(<KontenEinstellungen />);
    const karte = behaelter.querySelector('[data-testid="hauptkonto"]')!;
    expect(karte.textContent).toContain("Exchange · EWS");
    expect(karte.textContent).toContain("Push");
    expect([...karte.querySelectorAll('[data-bestand="Nachrichten"] td')].map((t) => t.textContent)).toEqual(["12", "von", "40", "geholt"]);
    expect(karte.querySelector('[data-bestand="Ordner"] i')).not.toBeNull();
    expect(karte.textContent).toContain("Vexo Pavon holt die letzten 90 Tage");
    expect(titel()).toEqual(["Verbundenes Postfach", "Freigegebene Postfächer", "Weitere eigene Konten"]);
    expect(behaelter.querySelector('[data-testid="geteilte-konten"]')?.textContent).toContain("1.234 Nachrichten in 3 Ordnern");
    expect(behaelter.querySelector('[data-testid="weitere-konten"]')?.textContent).toContain("Microsoft 365");
  });

  it.each([
    ["an ActiveSync main account", [konto("ich@x.example", "eas", true)], "ich@x.example"],
    ["no main account", [konto("team@x.example", "ews-geteilt")], null],
  ])("hides the shared mailboxes with %s", async (_, konten, haupt) => {
    einrichten(konten, haupt);
    await zeigen(<KontenEinstellungen />);
    expect(titel()).not.toContain("Freigegebene Postfächer");
    if (!haupt) expect(behaelter.textContent).toContain("Noch kein Postfach verbunden. Bis dahin bleibt Vexo Pavon leer — erfundene Post zeigt es nicht.");
  });

  it.each([
    ["only provider-kept notes and tasks", async () => [{ konto: "ich@x.example", notizen: 2, aufgaben: 1, notizenBeimAnbieter: true, aufgabenBeimAnbieter: true, ungespeichert: 0 }], null],
    ["local notes", async () => [{ konto: "ich@x.example", notizen: 2, aufgaben: 1, notizenBeimAnbieter: false, aufgabenBeimAnbieter: true, ungespeichert: 0 }], "ich@x.example: 2 Notizen und 0 Aufgaben"],
    ["entries the server has not taken yet", async () => [{ konto: "ich@x.example", notizen: 2, aufgaben: 1, notizenBeimAnbieter: true, aufgabenBeimAnbieter: true, ungespeichert: 2 }], "ich@x.example: 2 ungespeicherte Einträge"],
    ["a failed check", async () => Promise.reject("Der Kern ist beschäftigt."), "Was dabei verlorengeht, liess sich gerade nicht nachsehen"],
  ])("disconnects with %s", async (_, verlust: () => Promise<VerlustDto[]>, imDialog) => {
    einrichten([konto("ich@x.example", "ews", true)], "ich@x.example");
    vi.spyOn(api, "trennenVerlust").mockImplementation(verlust);
    const trennen = vi.spyOn(api, "kontoTrennen").mockResolvedValue(null);
    await zeigen(<KontenEinstellungen />);
    await klicken("Trennen");
    if (imDialog) {
      expect(trennen).not.toHaveBeenCalled();
      const dialog = behaelter.querySelector('[role="dialog"]')!;
      expect(dialog.getAttribute("aria-label")).toBe("Trennen nimmt Notizen und Aufgaben mit");
      expect(dialog.textContent).toContain(imDialog);
      await klicken("Trotzdem trennen");
    } else {
      expect(behaelter.querySelector('[role="dialog"]')).toBeNull();
    }
    expect(trennen).toHaveBeenCalledTimes(1);
    expect(behaelter.querySelector('[data-testid="hauptkonto"]')).toBeNull();
    expect(rahmen.abgleichen).toHaveBeenCalled();
  });

  it.each([
    ["without a loss", [] as VerlustDto[], "Trennen"],
    ["after the loss dialog", [{ konto: "ich@x.example", notizen: 1, aufgaben: 0, notizenBeimAnbieter: false, aufgabenBeimAnbieter: false, ungespeichert: 0 }], "Trotzdem trennen"],
  ])("disconnects once while the disconnect runs (%s)", async (_, verlust, letzterKnopf) => {
    einrichten([konto("ich@x.example", "ews", true)], "ich@x.example");
    vi.spyOn(api, "trennenVerlust").mockResolvedValue(verlust);
    let fertig!: (a: unknown) => void;
    const trennen = vi.spyOn(api, "kontoTrennen").mockReturnValue(new Promise((r) => (fertig = r)));
    await zeigen(<KontenEinstellungen />);
    await klicken("Trennen");
    if (letzterKnopf !== "Trennen") await klicken(letzterKnopf);
    expect(trennen).toHaveBeenCalledTimes(1);
    expect(knopf("Trennen").disabled).toBe(true);
    expect(knopf(letzterKnopf).disabled).toBe(true);
    act(() => fertig(null));
    await warten();
    expect(trennen).toHaveBeenCalledTimes(1);
    expect(behaelter.querySelector('[data-testid="hauptkonto"]')).toBeNull();
  });

  it("shows the busy text when a disconnect is refused", async () => {
    einrichten([konto("ich@x.example", "ews", true)], "ich@x.example");
    vi.spyOn(api, "trennenVerlust").mockResolvedValue([]);
    vi.spyOn(api, "kontoTrennen").mockRejectedValue("Gerade läuft ein Abgleich.");
    await zeigen(<KontenEinstellungen />);
    await klicken("Trennen");
    expect(behaelter.querySelector('[role="alert"]')?.textContent).toBe("Gerade läuft ein Abgleich.");
    expect(behaelter.querySelector('[data-testid="hauptkonto"]')).not.toBeNull();
  });

  it.each([
    ["a shared mailbox", "team@x.example", "Das freigegebene Postfach wird samt lokaler Kopie entfernt."],
    ["a further own account", "alt@x.example", "Die lokale Kopie wird gelöscht — Nachrichten, Volltextindex"],
  ])("removes %s after confirming, under the busy overlay, and keeps the main card", async (_, adresse, text) => {
    einrichten([konto("ich@x.example", "ews", true), konto("team@x.example", "ews-geteilt"), konto("alt@x.example", "ews")], "ich@x.example");
    const entfernen = vi.spyOn(api, "kontoEntfernen").mockResolvedValue(null);
    await zeigen(<KontenEinstellungen />);
    act(() => (behaelter.querySelector(`[data-konto="${adresse}"] button`) as HTMLButtonElement).click());
    const dialog = behaelter.querySelector('[role="dialog"]')!;
    expect(dialog.querySelector("h2")?.textContent).toBe(`„${adresse}“ entfernen?`);
    expect(dialog.textContent).toContain(text);
    act(() => [...dialog.querySelectorAll("button")].find((b) => b.textContent === "Entfernen")!.click());
    await warten();
    expect(entfernen).toHaveBeenCalledWith({ adresse });
    expect(rahmen.beschaeftigt).toHaveBeenCalledWith(`„${adresse}“ wird getrennt …`);
    expect(behaelter.querySelector(`[data-konto="${adresse}"]`)).toBeNull();
    expect(behaelter.querySelector('[data-testid="hauptkonto-adresse"]')?.textContent).toBe("ich@x.example");
  });

  it("renews the Microsoft rights through the consent box and keeps address and retention", async () => {
    einrichten([konto("ich@x.example", "graph", true)], "ich@x.example");
    const verbinden = vi
      .spyOn(api, "kontoVerbinden")
      .mockRejectedValueOnce({ text: "AADSTS65001", freigabe: "https://login.example/adminconsent" })
      .mockResolvedValueOnce("ich@x.example");
    const freigabe = vi.spyOn(api, "freigabeStarten").mockResolvedValue(null);
    await zeigen(<KontenEinstellungen />);
    const karte = behaelter.querySelector('[data-testid="hauptkonto"]')!;
    expect(karte.textContent).toContain("Microsoft 365 · Graph");
    expect(karte.textContent).toContain("Abfrage");
    await klicken("Microsoft-Rechte erneuern");
    expect(behaelter.textContent).toContain("https://login.example/adminconsent");
    expect(knopf("Adresse kopieren")).toBeTruthy();
    await klicken("Ich bin Administrator — jetzt freigeben");
    expect(freigabe).toHaveBeenCalledWith({ adresse: "ich@x.example" });
    expect(verbinden.mock.calls).toEqual([
      [{ adresse: "ich@x.example", aufbewahrungTage: 90 }],
      [{ adresse: "ich@x.example", aufbewahrungTage: 90 }],
    ]);
    expect(behaelter.textContent).not.toContain("adminconsent");
    expect(rahmen.abgleichen).toHaveBeenCalled();
  });

  it.each([
    ["copied", () => Promise.resolve(), "Kopiert", null],
    ["refused", () => Promise.reject(new Error("Fenster nicht im Vordergrund")), "Adresse kopieren",
      "Die Adresse liess sich nicht in die Zwischenablage legen: Fenster nicht im Vordergrund"],
  ])("copies the consent link for the IT: %s", async (_, schreiben, knopfText, meldung) => {
    einrichten([konto("ich@x.example", "graph", true)], "ich@x.example");
    vi.spyOn(api, "kontoVerbinden").mockRejectedValue({ text: "AADSTS65001", freigabe: "https://login.example/adminconsent" });
    const writeText = vi.fn(schreiben);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await zeigen(<KontenEinstellungen />);
    await klicken("Microsoft-Rechte erneuern");
    await klicken("Adresse kopieren");
    expect(writeText).toHaveBeenCalledWith("https://login.example/adminconsent");
    expect(knopf(knopfText)).toBeTruthy();
    if (meldung) expect(behaelter.textContent).toContain(meldung);
    else expect(behaelter.textContent).not.toContain("Zwischenablage");
  });

  it("adds a shared mailbox for the chosen owner", async () => {
    einrichten([konto("ich@x.example", "ews", true), konto("alt@x.example", "ews")], "ich@x.example");
    const geteilt = vi.spyOn(api, "geteiltesPostfach").mockResolvedValue("team@x.example");
    await zeigen(<KontenEinstellungen />);
    expect(knopf("Hinzufügen").disabled).toBe(true);
    const wahl = behaelter.querySelector('select[aria-label="Besitzer"]') as HTMLSelectElement;
    expect(wahl.value).toBe("ich@x.example");
    act(() => {
      wahl.value = "alt@x.example";
      wahl.dispatchEvent(new Event("change", { bubbles: true }));
    });
    const feld = behaelter.querySelector('input[aria-label="Adresse des freigegebenen Postfachs"]') as HTMLInputElement;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(feld, " Team@x.example ");
      feld.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await klicken("Hinzufügen");
    expect(geteilt).toHaveBeenCalledWith({ adresse: "Team@x.example", hauptkonto: "alt@x.example" });
    expect(feld.value).toBe("");
    expect(rahmen.abgleichen).toHaveBeenCalled();
  });
});
