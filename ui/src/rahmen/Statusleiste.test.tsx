// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it } from "vitest";
import type { StatusDto } from "../api";
import { dom, testwurzel } from "../mail/testwurzel";
import { Statusleiste } from "./Statusleiste";

testwurzel();

const klick = (el: Element | null) => act(() => void (el as HTMLElement).dispatchEvent(new MouseEvent("click", { bubbles: true })));

describe("hints in the status panel", () => {
  it("show the user's words and keep the program's own text behind Details", () => {
    const hinweise = [
      { titel: "Abgleich fehlgeschlagen", text: "Server antwortet nicht" },
      { titel: "Hinweis", text: "Die Postfachdatei /d/korbel.db lässt sich nicht öffnen.\nSpeicher: Datenbankfehler: file is not a database" },
    ];
    act(() =>
      dom.wurzel.render(<Statusleiste status={null} fortschritt={null} hinweise={hinweise} fassung="" live wiederhergestellt={0} />),
    );
    klick(dom.behaelter.querySelector('[data-testid="statusleiste"]'));
    const kaesten = [...dom.behaelter.querySelectorAll(".status-panel li")];
    expect(kaesten.map((k) => k.querySelector("span")?.textContent)).toEqual([
      "Server antwortet nicht",
      "Die Postfachdatei /d/korbel.db lässt sich nicht öffnen. Details",
    ]);
    expect(kaesten[0].querySelector("button")).toBeNull();

    const knopf = kaesten[1].querySelector("button")!;
    expect(knopf.getAttribute("aria-expanded")).toBe("false");
    klick(knopf);
    expect(kaesten[1].querySelector("pre")?.textContent).toBe("Speicher: Datenbankfehler: file is not a database");
    expect(dom.behaelter.querySelector('[data-testid="status-panel"]')).not.toBeNull();
    klick(knopf);
    expect(kaesten[1].querySelector("pre")).toBeNull();
  });
});

describe("the outbox's notice in the status panel", () => {
  it("offers „Erneut versuchen“ for what the outbox gave up on, and only there", () => {
    let erneut = 0;
    const hinweise = [
      { titel: "Postausgang", text: "Nicht ausgeführt: Nachricht verschieben („Angebot“ nach „Archiv“). Grund: Vom Server abgewiesen.\nDer Server meldet einen Fehler (400): x" },
      { titel: "Hinweis", text: "Hallo" },
    ];
    act(() =>
      dom.wurzel.render(
        <Statusleiste status={null} fortschritt={null} hinweise={hinweise} fassung="" live wiederhergestellt={0} ausgangErneut={() => void erneut++} />,
      ),
    );
    klick(dom.behaelter.querySelector('[data-testid="statusleiste"]'));
    const kaesten = [...dom.behaelter.querySelectorAll(".status-panel li")];
    expect(kaesten[0].textContent).toContain("Nicht ausgeführt: Nachricht verschieben („Angebot“ nach „Archiv“).");
    const knopf = [...kaesten[0].querySelectorAll("button")].find((b) => b.textContent === "Erneut versuchen")!;
    expect(kaesten[1].querySelector("button")).toBeNull();
    klick(knopf);
    expect(erneut).toBe(1);
  });
});

describe("the storage row of the status panel", () => {
  it("tells why the store lives in memory once the notice no longer does", () => {
    const grund = "Die Postfachdatei /d/korbel.db lässt sich nicht öffnen.\nSpeicher: Datenbankfehler: file is not a database";
    const status: StatusDto = {
      account: "", messageCount: 0, embedBacklog: 0, volltextOffen: 0, indexedDocuments: 0, indexedVectors: 0,
      semanticReady: false, storage: "Arbeitsspeicher", vectorStart: "neu", encrypted: false, storageGrund: grund,
    };
    const zeigen = (hinweise: { titel: string; text: string }[]) =>
      act(() => dom.wurzel.render(<Statusleiste status={status} fortschritt={null} hinweise={hinweise} fassung="" live wiederhergestellt={0} />));
    const zeile = () => dom.behaelter.querySelector('[data-testid="ablage-grund"]');

    zeigen([{ titel: "Hinweis", text: grund }]);
    klick(dom.behaelter.querySelector('[data-testid="statusleiste"]'));
    expect(zeile()).toBeNull();
    for (const hinweise of [[{ titel: "Hinweis", text: "Kalendererinnerungen: gestört" }], []]) {
      zeigen(hinweise);
      expect(zeile()?.querySelector("span")?.textContent).toBe("Die Postfachdatei /d/korbel.db lässt sich nicht öffnen. Details");
      expect(zeile()?.previousElementSibling?.textContent).toBe("Nur im Arbeitsspeicher");
    }
    klick(zeile()!.querySelector("button"));
    expect(zeile()?.querySelector("pre")?.textContent).toBe("Speicher: Datenbankfehler: file is not a database");
  });
});

describe("kept entries in the status panel", () => {
  it("lists each with its mailbox and reason among the notices, and opens or discards that entry", () => {
    const geoeffnet: string[] = [];
    const verworfen: string[] = [];
    const eintrag = (marke: string, konto: string, was: string, abgewiesen: boolean) => ({
      marke, art: "termin" as const, konto, was, grund: abgewiesen ? "Abgelehnt." : "Weg.", abgewiesen, geaendertMs: 1,
    });
    const behalten = [eintrag("a", "ich@x.example", "Termin „Planung“", false), eintrag("b", "team@x.example", "Termin „Abnahme“", true)];
    act(() =>
      dom.wurzel.render(
        <Statusleiste
          status={null} fortschritt={null} hinweise={[{ titel: "Hinweis", text: "Hallo" }]} fassung="" live wiederhergestellt={0}
          behalten={behalten} behaltenOeffnen={(b) => void geoeffnet.push(b.marke)} behaltenVerwerfen={(b) => void verworfen.push(b.marke)}
        />,
      ),
    );
    expect(dom.behaelter.querySelector('[data-testid="status-hinweise"]')?.textContent).toContain("3 Hinweise");
    klick(dom.behaelter.querySelector('[data-testid="statusleiste"]'));
    const zeilen = [...dom.behaelter.querySelectorAll(".status-panel li[data-behalten]")];
    expect(zeilen.map((z) => [...z.querySelectorAll("span")].map((s) => s.textContent))).toEqual([
      ["Termin „Planung“ · ich@x.example", "Weg."],
      ["Termin „Abnahme“ · team@x.example", "Abgelehnt."],
    ]);
    const knopf = (z: Element, name: string) => [...z.querySelectorAll("button")].find((b) => b.textContent === name)!;
    klick(knopf(zeilen[1], "Verwerfen"));
    expect(verworfen).toEqual(["b"]);
    klick(knopf(zeilen[1], "Öffnen"));
    expect(geoeffnet).toEqual(["b"]);
    // Opening takes the user to the editor: the panel closes.
    expect(dom.behaelter.querySelector('[data-testid="status-panel"]')).toBeNull();
  });
});
