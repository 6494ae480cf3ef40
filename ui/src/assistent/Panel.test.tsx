// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { dom, testwurzel } from "../mail/testwurzel";

const api = vi.hoisted(() => ({
  assist: vi.fn(),
  assistTask: vi.fn(),
  kiGesperrt: vi.fn(),
  kiGesperrtSetzen: vi.fn(),
  aufgabenZuNachricht: vi.fn(),
  kiLaenge: vi.fn(),
  entwurfVermerk: vi.fn(),
}));
vi.mock("../api", () => ({ api }));

import { AssistentPanel } from "./Panel";

testwurzel(api);

const nachricht = { id: "M1", konto: "  ", von: "Chef@Firma.DE", betreff: "Angebot" };
const dto = (d: Partial<Record<string, unknown>>) => ({ priority: "Hoch", bullets: ["Frist Freitag"], needsReply: true, model: "qwen", uebergangen: null, ausAblage: false, ...d });

async function zeigen(marken = vi.fn()) {
  await act(async () => dom.wurzel.render(<AssistentPanel nachricht={nachricht} markenNeuLaden={marken} />));
  return marken;
}
const knopf = (text: string) => [...dom.behaelter.querySelectorAll("button")].find((b) => b.textContent?.includes(text))!;
async function klicken(text: string) {
  await act(async () => knopf(text).click());
}

describe("assistant panel", () => {
  it("shows a remembered assessment without refreshing the list marks", async () => {
    api.assist.mockResolvedValue(dto({ ausAblage: true }));
    const marken = await zeigen();
    expect(api.assist).toHaveBeenCalledWith({ id: "M1", konto: null, erzwingen: false });
    expect(dom.behaelter.textContent).toContain("qwen · gemerkt, kostete nichts");
    expect(dom.behaelter.querySelector(".ki-chip")?.getAttribute("title")).toContain("Eilt");
    expect(marken).not.toHaveBeenCalled();
  });

  it("refreshes the marks after a fresh assessment", async () => {
    api.assist.mockResolvedValue(dto({}));
    expect(await zeigen()).toHaveBeenCalledOnce();
  });

  it("forces an assessment on click for a mailbox that computes only on click", async () => {
    api.assist.mockResolvedValueOnce(dto({ priority: "", bullets: [], uebergangen: "Für dieses Postfach rechnet der Assistent nur auf Klick" }));
    await zeigen();
    expect(dom.behaelter.textContent).toContain("Für dieses Postfach rechnet der Assistent nur, wenn du es willst.");
    expect(dom.behaelter.querySelector(".ki-chip")).toBeNull();
    api.assist.mockReturnValueOnce(new Promise(() => {}));
    await klicken("Jetzt einschätzen");
    expect(api.assist).toHaveBeenLastCalledWith({ id: "M1", konto: null, erzwingen: true });
    expect(dom.behaelter.textContent).toContain("Der Assistent rechnet …");
  });

  it("puts the sender's domain at the end of the pass-over list", async () => {
    api.assist.mockResolvedValue(dto({}));
    api.kiGesperrt.mockResolvedValue(["@firma.de", "x@y.de"]);
    api.kiGesperrtSetzen.mockResolvedValue(undefined);
    await zeigen();
    await act(async () => (dom.behaelter.querySelector('button[title="Für solche Nachrichten keine KI mehr"]') as HTMLButtonElement).click());
    await klicken("alle von dieser Stelle");
    expect(api.kiGesperrtSetzen).toHaveBeenCalledWith({ liste: ["x@y.de", "@firma.de"] });
    expect(dom.behaelter.textContent).toContain("@firma.de steht auf der Sperrliste");
  });

  it("runs a section's task once and shows it again when reopened", async () => {
    api.assist.mockResolvedValue(dto({}));
    api.assistTask.mockResolvedValue({ kind: "tasks", tasks: [{ title: "Angebot prüfen", due: "ohne Frist" }] });
    api.aufgabenZuNachricht.mockResolvedValue([]);
    await zeigen();
    await klicken("Aufgaben");
    expect(api.assistTask).toHaveBeenCalledWith({ id: "M1", konto: null, task: { art: "tasks" } });
    expect(dom.behaelter.textContent).toContain("Angebot prüfen");
    await klicken("Aufgaben");
    await klicken("Aufgaben");
    expect(api.assistTask).toHaveBeenCalledOnce();
    expect(dom.behaelter.textContent).toContain("Angebot prüfen");
  });
});

describe("assistant failures", () => {
  const form = 'Assistent: Antwort passt nicht zur erwarteten Form: missing field `priority` at line 1 column 16 — Antwort war: {"antwort":"ok"}';

  it("says in words that the answer did not fit, the core's text behind Details", async () => {
    api.assist.mockRejectedValue(form);
    await zeigen();
    const fehler = dom.behaelter.querySelector(".ki-fehler")!;
    expect(fehler.textContent).toContain("Die KI hat in einer anderen Form geantwortet als verlangt");
    expect(fehler.textContent).not.toContain("missing field");
    expect(fehler.querySelector(".ph-plug")).not.toBeNull();
    await klicken("Details");
    expect(knopf("Details").getAttribute("aria-expanded")).toBe("true");
    expect(fehler.querySelector("pre")?.textContent).toBe(form);
    await klicken("Details");
    expect(fehler.querySelector("pre")).toBeNull();
  });

  it("shows other failures as they are, without Details, also in a section", async () => {
    api.assist.mockRejectedValue("Bitte zuerst eine KI in den Einstellungen verbinden.");
    await zeigen();
    expect(dom.behaelter.querySelector(".ki-fehler")?.textContent).toBe(" Bitte zuerst eine KI in den Einstellungen verbinden.");
    expect(dom.behaelter.querySelector(".ki-details-knopf")).toBeNull();

    api.assist.mockResolvedValue(dto({}));
    api.assistTask.mockRejectedValue(form);
    await act(async () => dom.wurzel.render(<AssistentPanel nachricht={{ ...nachricht, id: "M2" }} markenNeuLaden={vi.fn()} />));
    await klicken("Kontakt");
    const fehler = dom.behaelter.querySelector(".ki-fehler")!;
    expect(fehler.textContent).toContain("Die KI hat in einer anderen Form geantwortet");
    expect(fehler.querySelector(".ki-details-knopf")).not.toBeNull();
  });
});

describe("reply drafting", () => {
  it("asks for options once, replies with the preferred length and keeps the conversation", async () => {
    api.assist.mockResolvedValue(dto({}));
    api.kiLaenge.mockResolvedValue("lang");
    api.entwurfVermerk.mockResolvedValue(null);
    api.assistTask.mockImplementation(async ({ task }: { task: { art: string } }) =>
      task.art === "options" ? { kind: "options", request: "Sie bittet um das Angebot." } : { kind: "reply", subject: "Re: Angebot", text: "Gern, bis Freitag." },
    );
    await zeigen();
    await klicken("Antwort entwerfen");
    expect(dom.behaelter.textContent).toContain("Sie bittet um das Angebot.");
    await klicken("Werde ich umsetzen");
    expect(api.assistTask).toHaveBeenLastCalledWith({ id: "M1", konto: null, task: { art: "reply", choice: "Werde ich umsetzen", details: "", length: "lang" } });
    expect(dom.behaelter.textContent).toContain("Gern, bis Freitag.");
    await klicken("Zurück zur Übersicht");
    await klicken("Antwort entwerfen");
    expect(dom.behaelter.textContent).toContain("Gern, bis Freitag.");
    expect(api.assistTask.mock.calls.filter(([a]) => (a as { task: { art: string } }).task.art === "options")).toHaveLength(1);
  });

  it("shows a recorded draft without asking the model", async () => {
    api.assist.mockResolvedValue(dto({}));
    api.kiLaenge.mockResolvedValue("mittel");
    api.entwurfVermerk.mockResolvedValue({ betreff: "Re: Angebot", text: "Schon erledigt.", wannMs: new Date(2026, 2, 5, 9, 7).getTime() });
    await zeigen();
    await klicken("Antwort entwerfen");
    expect(dom.behaelter.textContent).toContain("Daraus hast du am 05.03.2026 um 09:07 einen Entwurf gemacht.");
    expect(api.assistTask).not.toHaveBeenCalled();
  });
});
