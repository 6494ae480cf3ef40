// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { bestaetigung, spamFrageStellen, SpamFrageDialog } from "./SpamFrage";
import { dom, testwurzel } from "./testwurzel";
import { quarantaeneAdresse } from "../spam/Quarantaene";
import type { PluginListeDto } from "../api";

testwurzel();

const knopf = (name: string) => [...dom.behaelter.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === name);
const klick = (el: Element) => act(async () => void el.dispatchEvent(new MouseEvent("click", { bubbles: true })));
const hinweis = () => dom.behaelter.querySelector(".spam-frage-hinweis")?.textContent;

describe("spam question", () => {
  it("asks, shows the relay's answer and closes with Fertig", async () => {
    const ausfuehren = vi.fn().mockResolvedValue({ state: "already-done" });
    await act(async () => dom.wurzel.render(<SpamFrageDialog />));
    await act(async () => spamFrageStellen({ adresse: "werbung@spam.example", action: "report-spam", ausfuehren }));
    expect(dom.behaelter.querySelector("h3")?.textContent).toBe("Als Spam markieren");
    expect(dom.behaelter.textContent).toContain("werbung@spam.example");
    expect(hinweis()).toBe("Meldet diese Nachricht als Spam an Sendrik. Die bereits zugestellte E-Mail bleibt im Postfach.");
    await klick(knopf("Als Spam melden")!);
    expect(ausfuehren).toHaveBeenCalledTimes(1);
    expect(hinweis()).toBe("Diese Aktion wurde bereits ausgeführt.");
    await klick(knopf("Fertig")!);
    expect(dom.behaelter.querySelector('[role="dialog"]')).toBeNull();
  });

  it("keeps the question open after an error and sends again on a second confirmation", async () => {
    const ausfuehren = vi.fn().mockRejectedValueOnce("Sendrik ist nicht erreichbar. Serveradresse und Verbindung prüfen.").mockResolvedValueOnce({ state: "done" });
    await act(async () => dom.wurzel.render(<SpamFrageDialog />));
    await act(async () => spamFrageStellen({ adresse: "a@b.example", action: "block-sender", ausfuehren }));
    expect(dom.behaelter.querySelector("h3")?.textContent).toBe("Absender blockieren");
    expect(hinweis()).toBe("Blockiert diesen Absender in Sendrik für die Organisation dieses Postfachs.");
    expect(knopf("Absender blockieren")!.className).toContain("warnung");
    await klick(knopf("Absender blockieren")!);
    expect(hinweis()).toBe("Sendrik ist nicht erreichbar. Serveradresse und Verbindung prüfen.");
    await klick(knopf("Absender blockieren")!);
    expect(ausfuehren).toHaveBeenCalledTimes(2);
    expect(hinweis()).toBe("Sendrik hat die Aktion bestätigt.");
    expect(knopf("Fertig")!.className).not.toContain("warnung");
    // A new question replaces the old one and clears hint and done state.
    await act(async () => spamFrageStellen({ adresse: "c@d.example", action: "report-spam", ausfuehren }));
    expect(knopf("Als Spam melden")).toBeTruthy();
    await klick(knopf("Abbrechen")!);
    expect(dom.behaelter.querySelector('[role="dialog"]')).toBeNull();
  });

  it("words each relay state", () => {
    expect(bestaetigung({ state: "demo" })).toBe("Demo: Aktion simuliert. Keine echte Nachricht wurde verändert.");
    expect(bestaetigung({ state: "already-done" })).toBe("Diese Aktion wurde bereits ausgeführt.");
    expect(bestaetigung({ state: "done" })).toBe("Sendrik hat die Aktion bestätigt.");
    expect(bestaetigung(null)).toBe("Sendrik hat die Aktion bestätigt.");
  });
});

describe("quarantine page address", () => {
  const eintrag = (p: Partial<PluginListeDto>) => ({ kennung: "sendrik", ursprung: "quarantaene://localhost", klage: "", ui: null, ...p }) as PluginListeDto;
  const desktop = (u: string) => u;
  const browser = (u: string) => (u === "quarantaene://localhost" ? "http://0123abcd.localhost:4712" : null);
  it("points at the plug-in's scheme with the host, and the settings view", () => {
    expect(quarantaeneAdresse([eintrag({})], false, "korbel://localhost", desktop)).toBe("quarantaene://localhost/index.html?host=korbel%3A%2F%2Flocalhost");
    expect(quarantaeneAdresse([eintrag({})], true, "http://127.0.0.1:4711", browser)).toBe(
      "http://0123abcd.localhost:4712/index.html?host=http%3A%2F%2F127.0.0.1%3A4711&ansicht=einstellungen",
    );
  });
  it("is absent without a matching plug-in entry or a listener for its scheme", () => {
    for (const liste of [[], [eintrag({ kennung: "andere" })], [eintrag({ ui: { beitraege: [] } })], [eintrag({ klage: "beschädigt" })], [eintrag({ ursprung: "" })]]) {
      expect(quarantaeneAdresse(liste, false, "korbel://localhost", desktop)).toBeNull();
    }
    expect(quarantaeneAdresse([eintrag({})], false, "http://127.0.0.1:4711", () => null)).toBeNull();
  });
});
