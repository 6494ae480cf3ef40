// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { dom, testwurzel } from "../mail/testwurzel";

const api = vi.hoisted(() => ({
  live: true,
  mcpStand: vi.fn(),
  mcpEinstellen: vi.fn(),
  mcpSchluessel: vi.fn(),
  mcpAntworten: vi.fn(),
}));
vi.mock("../api", () => ({ api }));

import McpEinstellungen, { anweisung } from "./McpEinstellungen";
import { McpFreigaben } from "./McpFreigaben";

testwurzel(api);

const stand = (config = { aktiv: false, rechte: [] as string[], automatisch: [] as string[] }, laeuft = false) => ({
  config,
  laeuft,
  url: "http://127.0.0.1:38473/mcp",
  fehler: null,
  rechte: [
    ["mail-lesen", "Deine Nachrichten lesen — Betreff, Text, Absender, Anhänge und Ordner."],
    ["kontakte-schreiben", "Kontakte anlegen, ändern und löschen."],
  ],
  werkzeuge: [
    { name: "mail.lesen", beschreibung: "Liest", recht: "mail-lesen", bestaetigung: false },
    { name: "kontakte.speichern", beschreibung: "Speichert", recht: "kontakte-schreiben", bestaetigung: true },
  ],
  auto_optionen: [["kontakte.speichern", "Kontakte speichern"]],
});

const warten = () => act(async () => await new Promise((r) => setTimeout(r, 0)));
const haken = (text: string) =>
  [...dom.behaelter.querySelectorAll("label")].find((l) => l.textContent?.includes(text))!.querySelector("input")!;
const knopf = (text: string) => [...dom.behaelter.querySelectorAll("button")].find((b) => b.textContent === text)!;

describe("MCP settings", () => {
  it("starts off with the default address and no token area", async () => {
    api.mcpStand.mockResolvedValue(stand());
    act(() => dom.wurzel.render(<McpEinstellungen />));
    await warten();
    expect(haken("MCP aktivieren").checked).toBe(false);
    expect(haken("Kontakte speichern").disabled).toBe(true);
    expect(dom.behaelter.textContent).toContain("Server aus · http://127.0.0.1:38473/mcp");
    expect(knopf("Zugriffsschlüssel anzeigen")).toBeUndefined();
    expect(dom.behaelter.textContent).toContain("Mail · 0 von 1 Werkzeugen freigegeben");
  });

  it("unticking a right unticks its automatic tools; counts follow only saved settings", async () => {
    api.mcpStand.mockResolvedValue(stand({ aktiv: true, rechte: ["kontakte-schreiben"], automatisch: ["kontakte.speichern"] }, true));
    act(() => dom.wurzel.render(<McpEinstellungen />));
    await warten();
    expect(haken("Kontakte speichern").checked).toBe(true);
    act(() => haken("Kontakte anlegen").click());
    expect(haken("Kontakte speichern").checked).toBe(false);
    expect(haken("Kontakte speichern").disabled).toBe(true);
    act(() => haken("Kontakte anlegen").click());
    expect(haken("Kontakte speichern").checked).toBe(false);
    act(() => haken("Deine Nachrichten lesen").click());
    expect(dom.behaelter.textContent).toContain("Mail · 0 von 1 Werkzeugen freigegeben");
    expect(dom.behaelter.textContent).toContain("(freigegeben, automatisch erlaubt)");
  });

  it("hides the shown key on every save and shows the failure of a save, then the settings in force", async () => {
    api.mcpStand.mockResolvedValue(stand({ aktiv: true, rechte: [], automatisch: [] }, true));
    api.mcpSchluessel.mockResolvedValue("a".repeat(64));
    act(() => dom.wurzel.render(<McpEinstellungen />));
    await warten();
    act(() => knopf("Zugriffsschlüssel anzeigen").click());
    await warten();
    expect(dom.behaelter.textContent).toContain("a".repeat(64));
    api.mcpEinstellen.mockRejectedValue(new Error("MCP konnte nicht gestartet werden: Address already in use"));
    api.mcpStand.mockResolvedValue(stand());
    act(() => knopf("Schlüssel erneuern").click());
    await warten();
    expect(api.mcpEinstellen).toHaveBeenCalledWith({ config: { aktiv: true, rechte: [], automatisch: [] }, neuerSchluessel: true });
    expect(dom.behaelter.textContent).not.toContain("a".repeat(64));
    expect(dom.behaelter.querySelector('[role="alert"]')!.textContent).toBe("MCP konnte nicht gestartet werden: Address already in use");
    expect(haken("MCP aktivieren").checked).toBe(false);
  });

  it("names no other operating system in the set-up instruction", () => {
    const text = anweisung("http://127.0.0.1:38473/mcp");
    expect(text).not.toMatch(/Windows|macOS|Mac/);
    expect(text.split("\n\n")).toHaveLength(4);
    expect(text).toContain('bearer_token_env_var = "KORBEL_MCP_TOKEN"; für Claude Code');
  });
});

describe("MCP question overlay", () => {
  const frage = (marke: string, text: string) => ({ marke, werkzeug: "mail.senden", text, argumente: { an: ["x@y.de"] } });

  it("is invisible without questions and removes an answered one at once", async () => {
    act(() => dom.wurzel.render(<McpFreigaben fragen={[]} />));
    expect(dom.behaelter.innerHTML).toBe("");
    api.mcpAntworten.mockResolvedValue(null);
    act(() => dom.wurzel.render(<McpFreigaben fragen={[frage("a", "Erste"), frage("b", "Zweite")]} />));
    expect([...dom.behaelter.querySelectorAll(".mcp-frage")].map((s) => s.getAttribute("data-marke"))).toEqual(["a", "b"]);
    expect(dom.behaelter.querySelector("pre")!.textContent).toBe('{\n  "an": [\n    "x@y.de"\n  ]\n}');
    // The tool's name stands apart from the sentence, also in the text a screen reader or a copy takes.
    expect(dom.behaelter.querySelector(".mcp-frage")!.textContent).toMatch(/^Erste\nWerkzeug: mail\.senden\{/);
    act(() => knopf("Einmal erlauben").click());
    await warten();
    expect(api.mcpAntworten).toHaveBeenCalledWith({ marke: "a", ja: true });
    expect([...dom.behaelter.querySelectorAll(".mcp-frage")].map((s) => s.getAttribute("data-marke"))).toEqual(["b"]);
  });

  it("keeps a question whose answer failed and shows why", async () => {
    api.mcpAntworten.mockRejectedValue(new Error("Die MCP-Rückfrage ist abgelaufen oder bereits beantwortet."));
    act(() => dom.wurzel.render(<McpFreigaben fragen={[frage("a", "Erste")]} />));
    act(() => knopf("Ablehnen").click());
    await warten();
    expect(dom.behaelter.querySelectorAll(".mcp-frage")).toHaveLength(1);
    expect(dom.behaelter.querySelector('[role="alert"]')!.textContent).toBe("Die MCP-Rückfrage ist abgelaufen oder bereits beantwortet.");
  });

  it("shows a failed poll under the questions it keeps, again when the same failure repeats", async () => {
    const fragen = [frage("a", "Erste")];
    const kaputt = "Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten.";
    act(() => dom.wurzel.render(<McpFreigaben fragen={fragen} abfragefehler={{ text: kaputt, n: 1 }} />));
    expect(dom.behaelter.querySelectorAll(".mcp-frage")).toHaveLength(1);
    expect(dom.behaelter.querySelector('[role="alert"]')!.textContent).toBe(kaputt);
    api.mcpAntworten.mockRejectedValue(new Error("weg"));
    act(() => knopf("Ablehnen").click());
    await warten();
    expect(dom.behaelter.querySelector('[role="alert"]')!.textContent).toBe("weg");
    act(() => dom.wurzel.render(<McpFreigaben fragen={fragen} abfragefehler={{ text: kaputt, n: 2 }} />));
    expect(dom.behaelter.querySelector('[role="alert"]')!.textContent).toBe(kaputt);
    // The next poll succeeds: the failure's text goes, the questions stay.
    act(() => dom.wurzel.render(<McpFreigaben fragen={fragen} abfragefehler={null} />));
    expect(dom.behaelter.querySelector('[role="alert"]')).toBeNull();
    expect(dom.behaelter.querySelectorAll(".mcp-frage")).toHaveLength(1);
  });
});
