// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it } from "vitest";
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
