// @vitest-environment jsdom
// The integrations section outside the desktop shell, the protocol and sign-in choices of the editor, and the
// definition check of the screen.
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { dom, testwurzel } from "../mail/testwurzel";

const api = vi.hoisted(() => ({
  live: false,
  anbindungenStand: vi.fn(),
  anbindungSpeichern: vi.fn(),
  anbindungEntfernen: vi.fn(),
  anbindungEntdecken: vi.fn(),
  anbindungPruefen: vi.fn(),
}));
vi.mock("../api", () => ({ api }));

import AnbindungenEinstellungen, { definitionLesen, neuesWerkzeug } from "./AnbindungenEinstellungen";

testwurzel(api);

const knopf = (text: string) => [...dom.behaelter.querySelectorAll("button")].find((b) => b.textContent === text)!;
/** The control a label names, or undefined. */
const feld = (text: string) => {
  const l = [...dom.behaelter.querySelectorAll("label")].find((x) => x.textContent === text);
  return l ? (document.getElementById(l.htmlFor) as HTMLInputElement & HTMLSelectElement) : undefined;
};
function waehlen(select: HTMLSelectElement, wert: string) {
  act(() => {
    const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!;
    setter.call(select, wert);
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

describe("Anbindungen", () => {
  it("außerhalb der Desktop-App: Hinweis, leere Liste, gesperrte Knöpfe, kein Aufruf", () => {
    api.live = false;
    act(() => dom.wurzel.render(<AnbindungenEinstellungen />));
    expect(dom.behaelter.textContent).toContain("Die Einrichtung ist in der Pavon-Desktop-App verfügbar.");
    expect(dom.behaelter.textContent).toContain("Noch keine Unternehmenssysteme eingerichtet. Pavons Bürofunktionen stehen unabhängig davon bereit.");
    for (const t of ["RAG vorbereiten", "CRM vorbereiten", "Weitere Verbindung"]) expect(knopf(t).disabled).toBe(true);
    expect(api.anbindungenStand).not.toHaveBeenCalled();
  });

  it("Protokollwechsel leert Werkzeuge, Anmeldung setzt den Header", async () => {
    api.live = true;
    api.anbindungenStand.mockResolvedValue({ verbindungen: [] });
    await act(async () => dom.wurzel.render(<AnbindungenEinstellungen />));
    act(() => knopf("CRM vorbereiten").click());
    act(() => knopf("Werkzeug ergänzen").click());
    expect(dom.behaelter.querySelector("textarea")!.value).toContain('"{{frage}}"');
    act(() => knopf("Schließen").click());
    expect(dom.behaelter.querySelectorAll(".anbindungen-werkzeug")).toHaveLength(1);
    waehlen(feld("Verbindung")!, "mcp");
    expect(dom.behaelter.querySelectorAll(".anbindungen-werkzeug")).toHaveLength(0);
    expect(feld("MCP-Adresse")).toBeTruthy();
    expect(knopf("Gespeicherten MCP-Zugang abfragen").disabled).toBe(true);
    waehlen(feld("Anmeldung")!, "header");
    expect(feld("Name des Schlüsselheaders")!.value).toBe("X-API-Key");
    expect(feld("Zugangsschlüssel")!.placeholder).toBe("Später ergänzen");
    waehlen(feld("Anmeldung")!, "bearer");
    expect(feld("Name des Schlüsselheaders")).toBeUndefined();
  });

  it("zeigt eine gestörte gespeicherte Verbindung mit ihrem Grund", async () => {
    api.live = true;
    const verbindung = {
      kennung: "crm", name: "Kunden-CRM", art: "crm", protokoll: "rest", basisUrl: "", aktiv: true, httpErlaubt: false,
      schluesselHeader: "", bearer: false, werkzeuge: [], revision: 1,
    };
    const grund = "Das Eingabeschema verweist über $ref auf sich selbst; solche rekursiven Schemata werden nicht unterstützt.";
    api.anbindungenStand.mockResolvedValue({
      verbindungen: [
        { verbindung, hatSchluessel: false, fehler: grund },
        { verbindung: { ...verbindung, kennung: "wiki", name: "Wiki" }, hatSchluessel: false, fehler: null },
      ],
    });
    await act(async () => dom.wurzel.render(<AnbindungenEinstellungen />));
    expect(knopf("Kunden-CRM · Gestört")).toBeTruthy();
    expect(knopf("Wiki · Aktiv")).toBeTruthy();
    act(() => knopf("Kunden-CRM · Gestört").click());
    expect(dom.behaelter.querySelector('[role="alert"]')!.textContent).toContain(grund);
    act(() => knopf("Wiki · Aktiv").click());
    expect(dom.behaelter.querySelector('[role="alert"]')).toBeNull();
  });

  it("prüft Werkzeugdefinitionen vor der Übernahme", () => {
    const gut = JSON.stringify(neuesWerkzeug());
    expect(definitionLesen(gut).kennung).toBe("suchen");
    expect(definitionLesen(JSON.stringify({ ...neuesWerkzeug(), extra: 1 }))).toHaveProperty("extra", 1);
    for (const schlecht of [
      { ...neuesWerkzeug(), wirkung: "Lesen" },
      { ...neuesWerkzeug(), kennung: "" },
      { ...neuesWerkzeug(), schema: 0 },
      [],
    ]) {
      expect(() => definitionLesen(JSON.stringify(schlecht))).toThrow(
        "Bitte eine vollständige Werkzeugdefinition mit Kennung, Schema und Wirkung angeben.",
      );
    }
    expect(() => definitionLesen("{kaputt")).toThrow("Die Werkzeugdefinition ist kein gültiges JSON. Bitte Klammern, Anführungszeichen und Kommas prüfen.");
  });

  it("zeigt Fehler deutsch und neben dem Knopf, der sie auslöste", async () => {
    api.live = true;
    api.anbindungenStand.mockResolvedValue({ verbindungen: [] });
    api.anbindungSpeichern.mockRejectedValue("Die Kennung ist schon vergeben.");
    await act(async () => dom.wurzel.render(<AnbindungenEinstellungen />));
    act(() => knopf("CRM vorbereiten").click());
    act(() => knopf("Werkzeug ergänzen").click());
    const definition = dom.behaelter.querySelector(".anbindungen-definition textarea") as HTMLTextAreaElement;
    for (const [text, erwartet, detail] of [
      ['{"kennung": "x"}', "Bitte eine vollständige Werkzeugdefinition mit Kennung, Schema und Wirkung angeben.", false],
      ["{kaputt", "Die Werkzeugdefinition ist kein gültiges JSON. Bitte Klammern, Anführungszeichen und Kommas prüfen.", true],
    ] as const) {
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(definition, text);
        definition.dispatchEvent(new Event("input", { bubbles: true }));
      });
      act(() => knopf("Definition übernehmen").click());
      const alarm = dom.behaelter.querySelectorAll('[role="alert"]');
      expect(alarm).toHaveLength(1);
      expect(alarm[0]!.closest(".anbindungen-definition")).not.toBeNull();
      expect(alarm[0]!.textContent).toContain(erwartet);
      expect(alarm[0]!.textContent).not.toMatch(/^(Syntax)?Error/);
      expect(!!alarm[0]!.querySelector("details"), text).toBe(detail);
    }
    // Saving with the definition still open: the note stands below the save button.
    act(() => knopf("Verbindung speichern").click());
    const alarm = dom.behaelter.querySelector('[role="alert"]')!;
    expect(alarm.textContent).toBe("Bitte zuerst die bearbeitete Werkzeugdefinition übernehmen oder schließen.");
    expect(alarm.previousElementSibling?.textContent).toContain("Verbindung speichern");
    act(() => knopf("Schließen").click());
    await act(async () => knopf("Verbindung speichern").click());
    expect(dom.behaelter.querySelector('[role="alert"]')!.textContent).toBe("Die Kennung ist schon vergeben.");
    expect(dom.behaelter.querySelector('[role="alert"]')!.previousElementSibling?.textContent).toContain("Verbindung speichern");
  });
});
