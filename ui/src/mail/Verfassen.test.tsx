// @vitest-environment jsdom
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { api, type MessageDetailDto, type UebernahmeStandDto } from "../api";
import { dom, testwurzel } from "./testwurzel";
import { Verfassen } from "./Verfassen";

testwurzel();
beforeEach(() => {
  vi.spyOn(api, "kontoAktuell").mockResolvedValue("ich@x.de");
  vi.spyOn(api, "konten").mockResolvedValue([]);
  vi.spyOn(api, "signaturen").mockResolvedValue([]);
  vi.spyOn(api, "adressen").mockResolvedValue([]);
  vi.spyOn(api, "hasModel").mockResolvedValue(false);
});

const oeffnen = async () => {
  const schliessen = vi.fn();
  await act(async () => dom.wurzel.render(<Verfassen schliessen={schliessen} />));
  return schliessen;
};
const escape = () => act(() => void dom.behaelter.querySelector(".verfassen")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
const tippen = (el: HTMLInputElement, wert: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, wert);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });

describe("compose", () => {
  it("closes an empty form on Escape and asks before dropping one with only a subject", async () => {
    const leer = await oeffnen();
    escape();
    expect(leer).toHaveBeenCalledTimes(1);

    const geschrieben = await oeffnen();
    tippen(dom.behaelter.querySelector<HTMLInputElement>('input[aria-label="Betreff"]')!, "Hallo");
    escape();
    expect(geschrieben).not.toHaveBeenCalled();
    expect(dom.behaelter.querySelector('[role="alertdialog"]')!.textContent).toContain("Entwurf behalten?Was hier steht, ist noch nirgends abgelegt.");
    escape();
    expect(dom.behaelter.querySelector('[role="alertdialog"]')).toBeNull();
  });

  it("refuses a dropped file over 25 MB and attaches a smaller one", async () => {
    await oeffnen();
    const gross = new File(["x"], "Film.mp4", { type: "video/mp4" });
    Object.defineProperty(gross, "size", { value: 30 * 1024 * 1024 });
    const klein = new File(["Kaffee"], "Liste.txt", { type: "text/plain" });
    const ablegen = new Event("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(ablegen, "dataTransfer", { value: { files: [gross, klein], types: ["Files"] } });
    const echt = FileReader.prototype.readAsDataURL;
    const gelesen = new Promise<void>((ok) => {
      vi.spyOn(FileReader.prototype, "readAsDataURL").mockImplementation(function (this: FileReader, b: Blob) {
        this.addEventListener("loadend", () => setTimeout(ok, 0));
        echt.call(this, b);
      });
    });
    await act(async () => {
      dom.behaelter.querySelector(".verfassen")!.dispatchEvent(ablegen);
      await gelesen;
    });
    const anhaenge = Array.from(dom.behaelter.querySelectorAll(".anhang")).map((a) => a.textContent);
    expect(anhaenge).toEqual([" Liste.txt 6 B×"]);
    expect(dom.behaelter.querySelector('[role="alert"]')!.textContent).toBe("„Film.mp4“ ist grösser als 25 MB — das nimmt kaum ein Server an.");
  });

  it("attaches the files the desktop window names after a drop from the file manager, through the core", async () => {
    const platte = vi.spyOn(api, "anhangVonPlatte").mockImplementation(async ({ pfad }) => {
      if (pfad.endsWith("weg.txt")) throw "Die Datei „weg.txt“ ist nicht mehr da.";
      return { name: pfad.slice(pfad.lastIndexOf("/") + 1), art: "text/plain", daten: "S2FmZmVl", groesse: 6 };
    });
    await oeffnen();
    await act(async () => void window.dispatchEvent(new CustomEvent("korbel-dateien-abgelegt", { detail: ["/home/anna/Notiz März.txt", "/tmp/weg.txt", "/tmp/b.txt"] })));
    await act(async () => undefined);
    expect(platte.mock.calls.map((c) => c[0])).toEqual([{ pfad: "/home/anna/Notiz März.txt" }, { pfad: "/tmp/weg.txt" }, { pfad: "/tmp/b.txt" }]);
    expect(Array.from(dom.behaelter.querySelectorAll(".anhang")).map((a) => a.textContent)).toEqual([" Notiz März.txt 6 B×", " b.txt 6 B×"]);
    expect(dom.behaelter.querySelector('[role="alert"]')!.textContent).toBe("Die Datei „weg.txt“ ist nicht mehr da.");
  });

  it("takes files the window names at an element only when it is inside this form", async () => {
    const platte = vi.spyOn(api, "anhangVonPlatte").mockImplementation(async ({ pfad }) => ({ name: pfad.slice(pfad.lastIndexOf("/") + 1), art: "text/plain", daten: "S2FmZmVl", groesse: 6 }));
    await oeffnen();
    const daneben = document.createElement("div");
    document.body.append(daneben);
    const ablegen = (ziel: EventTarget, pfade: string[]) => act(async () => void ziel.dispatchEvent(new CustomEvent("korbel-dateien-abgelegt", { detail: pfade, bubbles: true })));
    // The pointer over the page beside the dialog: the form stays as it was.
    await ablegen(daneben, ["/tmp/daneben.txt"]);
    // Over a field of the form, while it shows the drop layer.
    const form = dom.behaelter.querySelector(".verfassen")!;
    await act(async () => {
      const ueber = new Event("dragover", { bubbles: true, cancelable: true });
      Object.defineProperty(ueber, "dataTransfer", { value: { types: ["Files"] } });
      form.dispatchEvent(ueber);
    });
    expect(dom.behaelter.querySelector(".ablage-schicht")).not.toBeNull();
    await ablegen(form.querySelector('input[aria-label="Betreff"]')!, ["/tmp/drauf.txt"]);
    await act(async () => undefined);
    expect(platte.mock.calls.map((c) => c[0])).toEqual([{ pfad: "/tmp/drauf.txt" }]);
    expect(Array.from(dom.behaelter.querySelectorAll(".anhang")).map((a) => a.textContent)).toEqual([" drauf.txt 6 B×"]);
    expect(dom.behaelter.querySelector(".ablage-schicht")).toBeNull();
    daneben.remove();
  });

  it("sends the lines split and the sender as null for the only account", async () => {
    const senden = vi.spyOn(api, "senden").mockResolvedValue(null);
    const schliessen = await oeffnen();
    tippen(dom.behaelter.querySelector<HTMLInputElement>('input[aria-label="An"]')!, "a@x.de; b@x.de,");
    tippen(dom.behaelter.querySelector<HTMLInputElement>('input[aria-label="Betreff"]')!, "Termin");
    await act(async () => void Array.from(dom.behaelter.querySelectorAll("button")).find((b) => b.textContent === "Senden")!.click());
    expect(senden).toHaveBeenCalledWith({ an: ["a@x.de", "b@x.de"], cc: [], bcc: [], betreff: "Termin", html: "", anhaenge: [], konto: null, uebernahme: null, bezug: null, bezugKonto: null });
    expect(schliessen).toHaveBeenCalled();
  });

  it("signs with the sender's signature before sending and a torn-off dialog keeps the choice of none", async () => {
    vi.spyOn(api, "signaturen").mockResolvedValue([
      { name: "Frei", html: "<p>F</p>", konto: null, standard: true, standardAntwort: false },
      { name: "Büro", html: "<p>B</p>", konto: "ich@x.de", standard: true, standardAntwort: false },
    ]);
    const senden = vi.spyOn(api, "senden").mockResolvedValue(null);
    const abtrennen = vi.fn().mockResolvedValue(undefined);
    await act(async () => dom.wurzel.render(<Verfassen schliessen={vi.fn()} abtrennen={abtrennen} />));
    expect(dom.behaelter.querySelector(".verfassen-koerper")!.textContent).toContain("SignaturBüroNeu");
    tippen(dom.behaelter.querySelector<HTMLInputElement>('input[aria-label="An"]')!, "a@x.de");
    await act(async () => void Array.from(dom.behaelter.querySelectorAll("button")).find((b) => b.textContent === "Senden")!.click());
    expect(senden.mock.calls[0]![0].html).toBe("<div><br></div><div>-- </div><p>B</p>");

    const wahl = dom.behaelter.querySelector<HTMLSelectElement>('select[aria-label="Signatur wählen"]')!;
    await act(async () => {
      wahl.value = "";
      wahl.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(dom.behaelter.querySelector(".verfassen-koerper")!.textContent).not.toContain("Signatur");
    await act(async () => dom.behaelter.querySelector<HTMLButtonElement>('button[aria-label="Als eigenes Fenster — für den zweiten Bildschirm"]')!.click());
    expect(abtrennen.mock.calls[0]![0]).toMatchObject({ von: "ich@x.de", signatur: "" });
  });

  it("continues a draft without adding a signature, which the draft carries already", async () => {
    vi.spyOn(api, "signaturen").mockResolvedValue([{ name: "Frei", html: "<p>F</p>", konto: null, standard: true, standardAntwort: true }]);
    vi.spyOn(api, "message").mockReturnValue(new Promise(() => {}));
    await act(async () => dom.wurzel.render(<Verfassen modus="entwurf" mailId="d1" schliessen={vi.fn()} />));
    expect(dom.behaelter.querySelector<HTMLSelectElement>('select[aria-label="Signatur wählen"]')!.value).toBe("");
    expect(dom.behaelter.querySelector(".verfassen-koerper")!.textContent).not.toContain("Signatur");
  });

  it.each([
    ["antwort", { bezug: "M-7", bezugKonto: "geteilt@x.de" }],
    ["allen", { bezug: "M-7", bezugKonto: "geteilt@x.de" }],
    ["weiter", { bezug: "M-7", bezugKonto: "geteilt@x.de" }],
    ["entwurf", { bezug: "M-7", bezugKonto: "geteilt@x.de" }],
  ] as const)("names the answered mail (a continued draft: itself) when sending in mode %s", async (modus, erwartet) => {
    vi.spyOn(api, "message").mockReturnValue(new Promise(() => {}));
    vi.spyOn(api, "loeschen").mockResolvedValue(null);
    const senden = vi.spyOn(api, "senden").mockResolvedValue(null);
    await act(async () => dom.wurzel.render(<Verfassen modus={modus} mailId="M-7" konto="geteilt@x.de" schliessen={vi.fn()} />));
    tippen(dom.behaelter.querySelector<HTMLInputElement>('input[aria-label="An"]')!, "a@x.de");
    await act(async () => void Array.from(dom.behaelter.querySelectorAll("button")).find((b) => b.textContent === "Senden")!.click());
    expect(senden.mock.calls[0]![0]).toMatchObject(erwartet);
  });
});

describe("compose opens where the user writes", () => {
  const bezug = {
    id: "M-7", subject: "Termin", fromLabel: "Anna Berg", fromEmail: "anna@x.de", receivedAt: Date.UTC(2026, 2, 3, 9, 30),
    anListe: [], ccListe: [], html: null, body: ["Passt Dienstag?"], anhaenge: [],
  } as unknown as MessageDetailDto;
  const editor = () => dom.behaelter.querySelector<HTMLElement>('[aria-label="Nachricht"]')!;
  const feld = (name: string) => dom.behaelter.querySelector<HTMLInputElement>(`input[aria-label="${name}"]`)!;

  it.each([
    ["a reply", { modus: "antwort", mailId: "M-7" }, "Nachricht"],
    ["a forward", { modus: "weiter", mailId: "M-7" }, "Nachricht"],
    ["a continued draft", { modus: "entwurf", mailId: "M-7" }, "Nachricht"],
    ["a new message", {}, "An"],
    ["a new message to a given address", { an: "anna@x.de" }, "Betreff"],
  ] as const)("%s takes the keyboard", async (_, props, ziel) => {
    vi.spyOn(api, "message").mockReturnValue(new Promise(() => {}));
    await act(async () => dom.wurzel.render(<Verfassen {...props} schliessen={vi.fn()} />));
    expect(document.activeElement?.getAttribute("aria-label")).toBe(ziel);
  });

  it("keeps what was typed before the reference message came, above the quote, and sends it", async () => {
    let geben: (m: MessageDetailDto) => void = () => undefined;
    vi.spyOn(api, "message").mockReturnValue(new Promise((ok) => (geben = ok)));
    vi.spyOn(api, "beantwortet").mockResolvedValue(undefined);
    const senden = vi.spyOn(api, "senden").mockResolvedValue(null);
    await act(async () => dom.wurzel.render(<Verfassen modus="antwort" mailId="M-7" schliessen={vi.fn()} />));
    // Typed at once: a first line straight into the empty area, a second one as the browser makes it.
    editor().innerHTML = "Ja, Dienstag passt.<div>Bis dann</div>";
    tippen(feld("Betreff"), "Dienstag");
    await act(async () => geben(bezug));
    expect(editor().innerHTML).toMatch(
      /^<div>Ja, Dienstag passt\.<\/div><div>Bis dann<\/div><div><br><\/div><div><br><\/div><div data-zarn-zitat=""><div>Am 3\. März 2026 um \d\d:30 schrieb Anna Berg &lt;anna@x\.de&gt;:<\/div><blockquote [^>]*><div>Passt Dienstag\?<\/div><\/blockquote><\/div>$/,
    );
    // The typed subject stays; the empty To line takes the sender.
    expect(feld("Betreff").value).toBe("Dienstag");
    expect(dom.behaelter.querySelector(".chips-feld .chip")!.getAttribute("title")).toBe("anna@x.de");
    await act(async () => void Array.from(dom.behaelter.querySelectorAll("button")).find((b) => b.textContent === "Senden")!.click());
    expect(senden.mock.calls[0]![0]).toMatchObject({ an: ["anna@x.de"], betreff: "Dienstag" });
    expect(senden.mock.calls[0]![0].html).toMatch(/^<div>Ja, Dienstag passt\.<\/div><div>Bis dann<\/div><div><br><\/div><div><br><\/div><div data-zarn-zitat/);
  });

  it("puts the prefill alone into an area where nothing but blanks was typed", async () => {
    let geben: (m: MessageDetailDto) => void = () => undefined;
    vi.spyOn(api, "message").mockReturnValue(new Promise((ok) => (geben = ok)));
    await act(async () => dom.wurzel.render(<Verfassen modus="antwort" mailId="M-7" schliessen={vi.fn()} />));
    editor().innerHTML = " <br>";
    await act(async () => geben(bezug));
    expect(editor().innerHTML).toMatch(/^<div><br><\/div><div><br><\/div><div data-zarn-zitat=""><div>Am 3\. März 2026/);
    expect(feld("Betreff").value).toBe("Re: Termin");
  });
});

describe("compose and a forward's attachments", () => {
  const bezug = {
    id: "M-9", subject: "Pläne", fromLabel: "Tim", fromEmail: "tim@x.de", receivedAt: Date.UTC(2026, 2, 3, 9, 30),
    anListe: [], ccListe: [], html: null, body: ["Anbei."], anhaenge: [],
  } as unknown as MessageDetailDto;
  const KLAGE = "Diese Nachricht trägt Anhänge, deren Liste hier noch fehlt — Vexo Pavon schlägt sie beim Anbieter nach. Sie erscheinen gleich.";
  const stand = (laeuft: boolean, anhaenge: UebernahmeStandDto["anhaenge"], klage = ""): UebernahmeStandDto => ({ marke: "wl-9", anhaenge, laeuft, sendbar: !laeuft, klage });
  const posten = (zustand: UebernahmeStandDto["anhaenge"][number]["zustand"], klage = "") => ({ anhang: "a1", name: "Plan.pdf", groesse: 4096, art: "application/pdf", zustand, klage });
  const bereich = () => dom.behaelter.querySelector(".anhaenge")?.textContent ?? null;
  const knopf = (name: string) => dom.behaelter.querySelector<HTMLButtonElement>(`.anhaenge button[aria-label="${name}"]`)!;

  it("shows the notice while the list is looked up, polls every 700 ms and keeps take-over errors in the area", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.spyOn(api, "message").mockResolvedValue(bezug);
    vi.spyOn(api, "weiterleitungVorbereiten").mockResolvedValue(stand(true, [], KLAGE));
    const abfrage = vi
      .spyOn(api, "weiterleitungStand")
      .mockResolvedValueOnce(stand(true, [posten("holt")]))
      .mockResolvedValueOnce(stand(false, [posten("fehler", "Zeitüberschreitung")]))
      .mockRejectedValueOnce("Verbindung weg");
    const erneut = vi.spyOn(api, "weiterleitungErneut").mockRejectedValueOnce("Ablage: kaputt").mockResolvedValueOnce(stand(true, [posten("offen")]));
    vi.spyOn(api, "weiterleitungFreigeben").mockResolvedValue(undefined);
    await act(async () => dom.wurzel.render(<Verfassen modus="weiter" mailId="M-9" schliessen={vi.fn()} />));
    expect(bereich()).toBe(KLAGE);

    await act(async () => void vi.advanceTimersByTime(699));
    expect(abfrage).not.toHaveBeenCalled();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(abfrage).toHaveBeenCalledWith({ marke: "wl-9" });
    expect(dom.behaelter.querySelector(".anhaenge .ph-circle-dashed")).not.toBeNull();
    await act(async () => void vi.advanceTimersByTime(700));
    expect(bereich()).toBe("Plan.pdf4 KBkam nichtPlan.pdf: Zeitüberschreitung");
    // Nothing runs any more: no further poll.
    await act(async () => void vi.advanceTimersByTime(5000));
    expect(abfrage).toHaveBeenCalledTimes(2);

    await act(async () => knopf("Noch einmal versuchen").click());
    expect(erneut).toHaveBeenCalledWith({ marke: "wl-9" });
    expect(dom.behaelter.querySelector('.anhaenge [role="alert"]')!.textContent).toBe("Noch einmal versuchen: Ablage: kaputt");
    expect(dom.behaelter.querySelector(".verfassen-hinweis")).toBeNull();
    // The next action clears the line first; its answer runs again, and the failed poll stops the polling.
    await act(async () => knopf("Noch einmal versuchen").click());
    expect(dom.behaelter.querySelector('.anhaenge [role="alert"]')).toBeNull();
    expect(bereich()).toBe("Plan.pdf4 KBwartet");
    await act(async () => void vi.advanceTimersByTime(700));
    expect(dom.behaelter.querySelector('.anhaenge [role="alert"]')!.textContent).toBe("Wie weit die übernommenen Anhänge sind, ist gerade nicht zu erfahren: Verbindung weg");
    await act(async () => void vi.advanceTimersByTime(5000));
    expect(abfrage).toHaveBeenCalledTimes(3);
  });

  it("shows a failed preparation in the area, not in the compose notice", async () => {
    vi.spyOn(api, "message").mockResolvedValue(bezug);
    vi.spyOn(api, "weiterleitungVorbereiten").mockRejectedValue("Die Nachricht M-9 liegt hier nicht ab — ihre Anhänge lassen sich nicht übernehmen.");
    await act(async () => dom.wurzel.render(<Verfassen modus="weiter" mailId="M-9" schliessen={vi.fn()} />));
    expect(bereich()).toBe("Die Anhänge der Bezugsnachricht lassen sich nicht übernehmen: Die Nachricht M-9 liegt hier nicht ab — ihre Anhänge lassen sich nicht übernehmen.");
    expect(dom.behaelter.querySelector(".verfassen-hinweis")).toBeNull();
  });
});

describe("compose and pictures from outside", () => {
  const LOGO = '<p>B</p><img alt="Logo" src="https://firma.example/logo.png">';
  // A picture in the page with an outside address as its source is one the browser fetches.
  const geholt = () => Array.from(document.querySelectorAll("img")).map((i) => i.getAttribute("src") ?? "").filter((s) => /firma\.example/.test(s));
  const senden = () => act(async () => void Array.from(dom.behaelter.querySelectorAll("button")).find((b) => b.textContent === "Senden")!.click());

  it("shows a signature's logo on the web without fetching it and sends it with the mail", async () => {
    vi.spyOn(api, "signaturen").mockResolvedValue([{ name: "Büro", html: LOGO, konto: null, standard: true, standardAntwort: false }]);
    const gesendet = vi.spyOn(api, "senden").mockResolvedValue(null);
    await act(async () => dom.wurzel.render(<Verfassen schliessen={vi.fn()} />));
    await act(async () => dom.behaelter.querySelector<HTMLButtonElement>(".verfassen-koerper button[aria-expanded]")!.click());
    expect(dom.behaelter.querySelector(".verfassen-koerper")!.innerHTML).toContain('alt="Logo"');
    expect(geholt()).toEqual([]);
    tippen(dom.behaelter.querySelector<HTMLInputElement>('input[aria-label="An"]')!, "a@x.de");
    await senden();
    expect(gesendet.mock.calls[0]![0].html).toBe(`<div><br></div><div>-- </div>${LOGO}`);
  });

  it("continues a draft with a logo on the web without fetching it, and saves, tears off and sends it whole", async () => {
    const entwurf = {
      id: "d1", subject: "Angebot", fromLabel: "Ich", fromEmail: "ich@x.de", receivedAt: Date.UTC(2026, 2, 3, 9, 30),
      anListe: [{ name: null, email: "a@x.de" }], ccListe: [], html: `<div>Anbei</div>${LOGO}<img src="cid:bild@x">`, body: [], anhaenge: [],
    } as unknown as MessageDetailDto;
    vi.spyOn(api, "message").mockResolvedValue(entwurf);
    vi.spyOn(api, "loeschen").mockResolvedValue(null);
    const gesendet = vi.spyOn(api, "senden").mockResolvedValue(null);
    const abtrennen = vi.fn().mockResolvedValue(undefined);
    await act(async () => dom.wurzel.render(<Verfassen modus="entwurf" mailId="d1" schliessen={vi.fn()} abtrennen={abtrennen} />));
    const editor = dom.behaelter.querySelector<HTMLElement>('[aria-label="Nachricht"]')!;
    expect(editor.textContent).toContain("Anbei");
    expect(editor.querySelector('img[alt="Logo"]')).not.toBeNull();
    expect(editor.querySelector('img[src="cid:bild@x"]')).not.toBeNull();
    expect(geholt()).toEqual([]);

    await act(async () => dom.behaelter.querySelector<HTMLButtonElement>('button[aria-label="Als eigenes Fenster — für den zweiten Bildschirm"]')!.click());
    expect(abtrennen.mock.calls[0]![0].html).toBe(`<div>Anbei</div>${LOGO}<img src="cid:bild@x">`);
    await senden();
    expect(gesendet.mock.calls[0]![0].html).toBe(`<div>Anbei</div>${LOGO}<img src="cid:bild@x">`);
  });

  it("keeps the pictures of a torn-off body aside again", async () => {
    const start = { mailId: null, konto: null, modus: "neu", an: "", cc: "", bcc: "", betreff: "", html: LOGO, von: "", signatur: "", anhaenge: [] };
    await act(async () => dom.wurzel.render(<Verfassen schliessen={vi.fn()} start={start as never} />));
    expect(dom.behaelter.querySelector('[aria-label="Nachricht"] img[alt="Logo"]')).not.toBeNull();
    expect(geholt()).toEqual([]);
  });
});
