// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { importieren } from "./Signaturen";

const html = (name: string, text: string) => new File([text], name, { type: "text/html" });
const bild = (name: string) => new File([new Uint8Array([137, 80, 78, 71])], name, { type: "image/png" });

describe("signature import", () => {
  it("finds a referenced image among the chosen files whatever its case, and names what is missing or remote", async () => {
    const r = await importieren([
      html("Signatur.HTM", '<p onclick="x()">Grüße<img src="images/logo.png"><img src="bilder/fehlt.png"><img src="https://cdn.example/l.png"></p><script>x()</script>'),
      bild("Logo.PNG"),
    ]);
    const d = new DOMParser().parseFromString(r.html!, "text/html");
    const quellen = Array.from(d.querySelectorAll("img")).map((i) => i.getAttribute("src"));
    expect(quellen[0]).toMatch(/^data:image\/png;base64,/);
    expect(quellen[2]).toBe("https://cdn.example/l.png");
    expect(d.querySelector("script, [onclick]")).toBeNull();
    expect(r.klagen).toEqual(expect.arrayContaining([
      "`onclick` an einem <p> wurde entfernt — Mails führen nichts aus.",
      "`bilder/fehlt.png` wurde nicht mitgewählt — das Bild fehlt in der Signatur.",
      "`https://cdn.example/l.png` liegt im Netz — viele Mailprogramme laden solche Bilder nicht und zeigen einen leeren Rahmen.",
    ]));
    // The script and the handler were taken out before the cleaner, and the address it drops is reported by it.
    expect(r.klagen).toContain("Nicht unterstütztes oder unsicheres HTML wurde aus der Signatur entfernt.");
    expect(r.bytes).toBe(new TextEncoder().encode(r.html!).length);
  });

  it("without style-sheet support keeps only what stood on the elements and says so once", async () => {
    const r = await importieren([html("s.html", '<style>p{color:red}</style><style>b{x:y}</style><p style="font-weight:bold">Hallo</p>')]);
    expect(r.klagen.filter((k) => k.startsWith("Die Stilregeln"))).toEqual([
      "Die Stilregeln konnten nicht gelesen werden — die Signatur trägt nur, was direkt am Element stand.",
    ]);
    expect(r.html).toContain("font-weight");
    expect(r.html).not.toContain("color");
    expect(r.klagen).not.toContain("Nicht unterstütztes oder unsicheres HTML wurde aus der Signatur entfernt.");
  });

  it("says that a picture alone makes no signature", async () => {
    expect((await importieren([bild("logo.png")])).klagen).toEqual(["Es war keine .html-Datei dabei — die Bilder allein ergeben keine Signatur."]);
  });
});
