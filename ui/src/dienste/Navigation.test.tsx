// @vitest-environment jsdom
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { PluginListeDto } from "../api";
import { dom, testwurzel } from "../mail/testwurzel";

const plugin = (kennung: string, beitraege: { id: string; ort: string; titel: string; icon: string }[], laeuft = true): PluginListeDto => ({
  ui: { vertrag: 1, beitraege: beitraege.map((b) => ({ ...b, seite: "index.html" })) },
  kennung, name: kennung, fassung: "1.0", lizenz: "", quelltext: "", endungen: [], ordner: "", laeuft, klage: "",
  lizenzdateien: [], nachschub: "", ursprung: `plug${kennung}://localhost`, rechte: [],
});
const LISTE = [
  plugin("werkprobe", [
    { id: "start", ort: "sidebar", titel: "Werkprobe", icon: "flask" },
    { id: "oben", ort: "werkzeugleiste", titel: "Oben", icon: "star" },
  ]),
  plugin("chat", [{ id: "neu", ort: "sidebar", titel: "Chat", icon: "chat-circle" }]),
  plugin("spaeter", [{ id: "weg", ort: "sidebar", titel: "Später", icon: "clock" }], false),
];
vi.mock("../api", async (original) => {
  const echt = await original<typeof import("../api")>();
  return { ...echt, api: { pluginListe: async () => LISTE } };
});
const { Navigation } = await import("./Ansicht");

testwurzel();
beforeEach(() => localStorage.clear());

const GESPEICHERT = ["mail", "plugin:werkprobe:start", "plugin:spaeter:weg", "kalender", "kontakte", "aufgaben", "notizen", "dateien", "spam"];

async function zeigen() {
  localStorage.setItem("korbel.navigation.v1", JSON.stringify(GESPEICHERT));
  await act(async () => dom.wurzel.render(<Navigation />));
  const zeilen = () => Array.from(dom.behaelter.querySelectorAll<HTMLElement>(".di-navzeile"));
  return {
    zeilen,
    ids: () => zeilen().map((z) => z.dataset.eintrag),
    zeile: (id: string) => dom.behaelter.querySelector<HTMLElement>(`.di-navzeile[data-eintrag="${id}"]`),
    gespeichert: () => JSON.parse(localStorage.getItem("korbel.navigation.v1") ?? "null"),
  };
}

describe("rail order editor with plug-in entries", () => {
  it("lists the rail as shown, plug-in entries with their title and icon", async () => {
    const s = await zeigen();
    // Running plug-ins' rail entries only (a new one appended), no top-bar entry, no spam without the relay's page.
    expect(s.ids()).toEqual(["mail", "plugin:werkprobe:start", "kalender", "kontakte", "aufgaben", "notizen", "dateien", "plugin:chat:neu"]);
    const werkprobe = s.zeile("plugin:werkprobe:start")!;
    expect(werkprobe.textContent).toContain("Werkprobe");
    expect(werkprobe.querySelector("i")!.className).toBe("ph ph-flask");
    expect(s.zeile("plugin:chat:neu")!.textContent).toContain("Chat");
    expect(s.zeile("plugin:chat:neu")!.querySelector("i")!.className).toBe("ph ph-chat-circle");
    expect(s.zeile("mail")!.querySelector("i")!.className).toBe("ph ph-envelope-simple");
  });

  it("stores an edit with the entries it does not show kept in their place", async () => {
    const s = await zeigen();
    act(() => s.zeile("plugin:werkprobe:start")!.querySelector<HTMLButtonElement>('[aria-label="Nach oben"]')!.click());
    expect(s.ids().slice(0, 2)).toEqual(["plugin:werkprobe:start", "mail"]);
    expect(s.gespeichert()).toEqual([
      "plugin:werkprobe:start", "plugin:spaeter:weg", "mail", "kalender", "kontakte", "aufgaben", "notizen", "dateien", "spam", "plugin:chat:neu",
    ]);
    // The appended entry moves like any other, and a separator goes in after it.
    act(() => s.zeile("plugin:chat:neu")!.querySelector<HTMLButtonElement>('[aria-label="Nach oben"]')!.click());
    act(() => s.zeile("plugin:chat:neu")!.querySelector<HTMLButtonElement>('[aria-label="Trennlinie danach einfügen"]')!.click());
    const ids = s.ids();
    expect(ids.slice(-3, -1)).toEqual(["plugin:chat:neu", expect.stringMatching(/^linie-/)]);
    expect(s.zeilen().at(-2)!.textContent).toContain("Trennlinie");
    act(() => dom.behaelter.querySelector<HTMLButtonElement>("button.knopf")!.click());
    expect(s.gespeichert()).toEqual(["mail", "kalender", "kontakte", "aufgaben", "notizen", "dateien", "spam"]);
    expect(s.ids()).toEqual(["mail", "kalender", "kontakte", "aufgaben", "notizen", "dateien", "plugin:werkprobe:start", "plugin:chat:neu"]);
  });
});
