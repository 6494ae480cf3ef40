// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { api } from "../api";
import { dom, testwurzel } from "../mail/testwurzel";
import { LAGE_SCHLUESSEL, PDF_NICHT_DRUCKBAR, gemerkteLage, spaltenname, startLage, zeigbar } from "./ansicht";
import { Vorschau } from "./Vorschau";

// The PDF renderer refuses every document the way pdf.js refuses a broken file.
vi.mock("../rahmen/dienste", async (original) => ({
  ...(await original<typeof import("../rahmen/dienste")>()),
  pdfLaden: async () => ({
    getDocument: () => ({ promise: Promise.reject(Object.assign(new Error("Invalid PDF structure."), { name: "InvalidPDFException" })) }),
  }),
}));

// The panel as the browser tab shows it: what the system opens, it opens outside the tab.
vi.mock("../api", async (original) => ({ ...(await original<typeof import("../api")>()), aktuellerTransport: () => "browser" }));

testwurzel();

const anhang = { art: "anhang" as const, id: "m1", konto: null, anhang: "a1", name: "Bericht.docx" };
const oeffnen = async (quelle: Parameters<typeof Vorschau>[0]["quelle"], schliessen = () => undefined) =>
  act(async () => dom.wurzel.render(<Vorschau quelle={quelle} schliessen={schliessen} />));

describe("preview panel", () => {
  it("shows a Word document's warnings above its blocks, headings clamped to six levels", async () => {
    vi.spyOn(api, "anhangAnsehen").mockResolvedValue({
      art: "text", name: "Bericht.docx",
      dokument: {
        bloecke: [
          { art: "absatz", stil: { art: "ueberschrift", grad: 9 }, laeufe: [{ text: "Tief" }] },
          { art: "absatz", stil: { art: "liste", tiefe: 2, nummeriert: false }, laeufe: [{ text: "Punkt", fett: true, durchgestrichen: true }] },
          { art: "absatz", stil: { art: "standard" }, laeufe: [] },
        ],
        warnungen: [
          { art: "makros", anzahl: 1, text: "Makros." },
          { art: "ohne-bilder", anzahl: 2, text: "2 Bilder werden nicht angezeigt." },
        ],
      },
    });
    await oeffnen(anhang);
    const warnungen = dom.behaelter.querySelectorAll(".vorschau-warnungen li i");
    expect(warnungen[0]!.className).toContain("ph-shield-warning");
    expect(warnungen[1]!.className).toContain("ph-info");
    expect((dom.behaelter.querySelector(".vorschau-ueberschrift") as HTMLElement).style.fontSize).toBe("13px");
    const liste = dom.behaelter.querySelector(".vorschau-liste") as HTMLElement;
    expect(liste.style.paddingLeft).toBe("44px");
    expect((liste.querySelector("span:last-child") as HTMLElement).style.textDecoration).toBe("line-through");
    expect(dom.behaelter.querySelector(".vorschau-leer")).not.toBeNull();
    expect(dom.behaelter.querySelector("[title='Auf diesem Rechner ablegen']")).not.toBeNull();
    expect(dom.behaelter.textContent).toContain("NUR ANSEHEN");
  });

  it("draws a one-sheet workbook without tabs and with column letters up to its longest row", async () => {
    const zeile = Array.from({ length: 28 }, (_, i) => ({ text: String(i), zahl: i === 0 }));
    vi.spyOn(api, "dokumentLesen").mockResolvedValue({ art: "mappe", name: "z.xlsx", mappe: { blaetter: [{ name: "Eins", zeilen: [zeile, []] }], warnungen: [] } });
    await oeffnen({ art: "pfad", pfad: "/home/a/z.xlsx" });
    expect(dom.behaelter.querySelector(".vorschau-reiter")).toBeNull();
    const kopf = Array.from(dom.behaelter.querySelectorAll(".vorschau-raster thead th")).map((t) => t.textContent);
    expect(kopf.slice(1, 3)).toEqual(["A", "B"]);
    expect(kopf.at(-1)).toBe("AB");
    expect(dom.behaelter.querySelector(".vorschau-raster td")!.className).toBe("vorschau-zahl");
    expect(dom.behaelter.querySelector(".vorschau-titel")!.textContent).toBe("z.xlsx");
    expect(dom.behaelter.querySelector("[title='Auf diesem Rechner ablegen']")).toBeNull();
  });

  it("refuses a browser file over 12 MiB before reading it, and shows errors verbatim", async () => {
    const ansehen = vi.spyOn(api, "dateiAnsehen");
    const datei = { name: "gross.pdf", size: 13 * 1_048_576, arrayBuffer: vi.fn() } as unknown as File;
    await oeffnen({ art: "datei", datei });
    expect(dom.behaelter.querySelector(".vorschau-fehler")!.textContent).toContain(
      "„gross.pdf“ ist 13 MB gross. Der Betrachter nimmt bis 12 MB — darüber steht das Fenster zu lange still.",
    );
    expect(ansehen).not.toHaveBeenCalled();
    expect(datei.arrayBuffer).not.toHaveBeenCalled();
    vi.spyOn(api, "dokumentLesen").mockRejectedValue("„x.pdf“ ist keine Datei.");
    await oeffnen({ art: "pfad", pfad: "x.pdf" });
    expect(dom.behaelter.querySelector(".vorschau-fehler")!.textContent).toContain("„x.pdf“ ist keine Datei.");
  });

  it("closes on Escape before other handlers and withdraws a served video when it goes away", async () => {
    vi.spyOn(api, "dokumentLesen").mockResolvedValue({ art: "video", name: "f.mp4", video: { art: "video/mp4", daten: "", bytes: 9, url: "http://127.0.0.1:5/m/t" } });
    const sperren = vi.spyOn(api, "medienSperren").mockResolvedValue(undefined);
    const andere = vi.fn();
    window.addEventListener("keydown", andere);
    const schliessen = vi.fn();
    await oeffnen({ art: "pfad", pfad: "/v/f.mp4" }, schliessen);
    expect(dom.behaelter.querySelector("video")!.getAttribute("src")).toBe("http://127.0.0.1:5/m/t");
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(schliessen).toHaveBeenCalledOnce();
    expect(andere).not.toHaveBeenCalled();
    window.removeEventListener("keydown", andere);
    await act(async () => dom.wurzel.render(<></>));
    expect(sperren).toHaveBeenCalledWith({ url: "http://127.0.0.1:5/m/t" });
  });
});

describe("views that cannot be shown", () => {
  it("a broken PDF: German sentence, the renderer's words behind Details, and the default program, which says what it did", async () => {
    vi.spyOn(api, "anhangAnsehen").mockResolvedValue({ art: "pdf", name: "kaputt.pdf", pdf: { daten: "JVBERi0=", bytes: 5 } });
    const extern = vi.spyOn(api, "anhangOeffnen").mockResolvedValue(null);
    await oeffnen({ ...anhang, name: "kaputt.pdf" });
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    const alarm = dom.behaelter.querySelector('[role="alert"]')!;
    expect(alarm.querySelector(".vorschau-fehler")!.textContent!.trim()).toBe("Das PDF liess sich nicht zeichnen: Die Datei ist beschädigt oder kein gültiges PDF.");
    expect(alarm.querySelector("details")!.textContent).toContain("Invalid PDF structure.");
    const knopf = [...alarm.querySelectorAll("button")].find((b) => b.textContent === "Im Standardprogramm öffnen")!;
    await act(async () => knopf.click());
    expect(extern).toHaveBeenCalledWith({ id: "m1", konto: null, anhang: "a1", name: "kaputt.pdf" });
    expect(alarm.querySelector('[role="status"]')!.textContent!.trim()).toBe(
      "„kaputt.pdf“ ist an das Standardprogramm übergeben — es öffnet sich auf diesem Rechner in einem eigenen Fenster, nicht hier im Browser.",
    );
  });

  it("printing a broken PDF says it cannot be printed and keeps the panel's message and way out", async () => {
    vi.spyOn(api, "anhangAnsehen").mockResolvedValue({ art: "pdf", name: "kaputt.pdf", pdf: { daten: "JVBERi0=", bytes: 5 } });
    await oeffnen({ ...anhang, name: "kaputt.pdf" });
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    await act(async () => dom.behaelter.querySelector<HTMLButtonElement>('button[aria-label="Drucken"]')!.click());
    expect(dom.behaelter.querySelector(".vorschau-druckfehler")!.textContent!.trim()).toBe(PDF_NICHT_DRUCKBAR);
    const versagt = dom.behaelter.querySelector(".vorschau-versagt")!;
    expect(versagt.querySelector(".vorschau-fehler")!.textContent).toContain("Das PDF liess sich nicht zeichnen: Die Datei ist beschädigt oder kein gültiges PDF.");
    expect([...versagt.querySelectorAll("button")].map((b) => b.textContent)).toContain("Im Standardprogramm öffnen");
    await act(async () => dom.behaelter.querySelector<HTMLButtonElement>('.vorschau-druckfehler button[aria-label="Hinweis wegnehmen"]')!.click());
    expect(dom.behaelter.querySelector(".vorschau-druckfehler")).toBeNull();
  });

  it("a video the system cannot decode says so, and a local file offers its folder", async () => {
    vi.spyOn(api, "dokumentLesen").mockResolvedValue({ art: "video", name: "f.mp4", video: { art: "video/mp4", daten: "", bytes: 9, url: "http://127.0.0.1:5/m/t" } });
    vi.spyOn(api, "medienSperren").mockResolvedValue(undefined);
    const zeigen = vi.spyOn(api, "ordnerZeigen").mockResolvedValue(null);
    await oeffnen({ art: "pfad", pfad: "/home/a/Filme/f.mp4" });
    const video = dom.behaelter.querySelector("video")!;
    Object.defineProperty(video, "error", { value: { code: 4, message: "no decoder for video/x-h264" } });
    await act(async () => void video.dispatchEvent(new Event("error")));
    const alarm = dom.behaelter.querySelector('[role="alert"]')!;
    expect(alarm.textContent).toContain("Dieses Video lässt sich hier nicht abspielen: Diesem System fehlt der passende Decoder für sein Format.");
    expect(alarm.querySelector("details")!.textContent).toContain("no decoder for video/x-h264");
    await act(async () => [...alarm.querySelectorAll("button")].find((b) => b.textContent === "Im Ordner zeigen")!.click());
    expect(zeigen).toHaveBeenCalledWith({ pfad: "/home/a/Filme" });
  });

  it("withdraws a served video whose answer came after the panel closed", async () => {
    let antworten: (a: unknown) => void = () => undefined;
    vi.spyOn(api, "dokumentLesen").mockReturnValue(new Promise((r) => (antworten = r)));
    const sperren = vi.spyOn(api, "medienSperren").mockResolvedValue(undefined);
    await oeffnen({ art: "pfad", pfad: "/v/spaet.mp4" });
    await act(async () => dom.wurzel.render(<></>));
    await act(async () => antworten({ art: "video", name: "spaet.mp4", video: { art: "video/mp4", daten: "", bytes: 9, url: "http://127.0.0.1:5/m/spaet" } }));
    expect(sperren).toHaveBeenCalledWith({ url: "http://127.0.0.1:5/m/spaet" });
  });
});

describe("preview rules", () => {
  it("names, columns and the remembered place", () => {
    expect(zeigbar(" Plan.PDF ")).toBe(true);
    expect(zeigbar("a.doc")).toBe(false);
    expect([0, 25, 26, 27, 701, 702].map(spaltenname)).toEqual(["A", "Z", "AA", "AB", "ZZ", "AAA"]);
    expect(gemerkteLage(JSON.stringify({ x: 2000, y: 10, w: 600, h: 400 }), 1100, 700)).toBeNull();
    expect(gemerkteLage("kaputt", 1100, 700)).toBeNull();
    expect(startLage(null, 1100, 700)).toEqual({ x: 120, y: 42, w: 860, h: 616 });
    expect(startLage({ x: 10, y: 20, w: 100, h: 5000 }, 1100, 700)).toEqual({ x: 10, y: 20, w: 480, h: 658 });
    expect(LAGE_SCHLUESSEL).toBe("zarn.dokument.lage");
  });
});
