import { describe, expect, it } from "vitest";
import { blockadeText, kannSenden, kopierText, lizenzKnopf, updateTitel, updateZeile } from "./logik";

const k = { fassung: "0.3.40", system: "Linux 6.1 (x86_64)", postfaecher: "1× Exchange", protokoll: "", ziel: "https://x/r" };

describe("feedback dialog", () => {
  it("sends only with title, description, no running send and a target", () => {
    expect(kannSenden("T", "B", false, k)).toBe(true);
    expect(kannSenden("  ", "B", false, k)).toBe(false);
    expect(kannSenden("T", " \n", false, k)).toBe(false);
    expect(kannSenden("T", "B", true, k)).toBe(false);
    expect(kannSenden("T", "B", false, null)).toBe(false);
    expect(kannSenden("T", "B", false, { ...k, ziel: " " })).toBe(false);
  });
  it("copies the report, with dashes without context and the excerpt only when there is one", () => {
    expect(kopierText(" T ", " B ", null, true)).toBe("T\n\nB\n\nFassung: —\nSystem: —\nPostfächer: —");
    expect(kopierText("T", "B", k, true)).toBe("T\n\nB\n\nFassung: 0.3.40\nSystem: Linux 6.1 (x86_64)\nPostfächer: 1× Exchange");
    expect(kopierText("T", "B", { ...k, protokoll: "zeile" }, true).endsWith("1× Exchange\n\nzeile")).toBe(true);
    expect(kopierText("T", "B", { ...k, protokoll: "zeile" }, false).endsWith("1× Exchange")).toBe(true);
  });
});

describe("service boxes", () => {
  it("words the longest stall with one decimal", () => {
    expect(blockadeText(0)).toBe("Seit dem Start stand das Fenster nie merklich still.");
    expect(blockadeText(undefined)).toBe("Seit dem Start stand das Fenster nie merklich still.");
    expect(blockadeText(1500)).toBe("Am längsten stand das Fenster 1.5 Sekunden.");
    expect(blockadeText(1000)).toBe("Am längsten stand das Fenster 1.0 Sekunden.");
  });
  it("titles the update card", () => {
    const a = { verfuegbar: false, jetzige: "0.3.40", neue: null, hinweise: null, eingerichtet: true };
    expect(updateTitel(true, a)).toBe("Wird nachgesehen …");
    expect(updateTitel(false, { ...a, verfuegbar: true, neue: "0.3.41" })).toBe("Fassung 0.3.41 liegt bereit");
    expect(updateTitel(false, { ...a, eingerichtet: false })).toBe("Selbst gebaute Fassung");
    expect(updateTitel(false, a)).toBe("Vexo Pavon ist aktuell");
    expect(updateTitel(false, null)).toBe("Noch nicht nachgesehen");
    expect(updateZeile(null)).toBe("Die laufende Fassung steht nach dem Nachsehen hier.");
    expect(updateZeile(a)).toBe("Läuft gerade: 0.3.40");
    expect(updateZeile({ ...a, eingerichtet: false })).toBe(
      "Läuft gerade: 0.3.40 — ohne Herausgeberschlüssel, deshalb ohne Selbstaktualisierung.",
    );
  });
  it("labels licence files", () => {
    expect(lizenzKnopf("LIZENZ.txt")).toBe("Lizenztext");
    expect(lizenzKnopf("NOTICE")).toBe("Bestandteile und Änderungen");
  });
});
