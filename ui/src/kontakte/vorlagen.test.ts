// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { angabenAus, bildMass, LEERE_ANGABEN, logoMasse, nochOffen, VORLAGEN, webHref, type Angaben } from "./vorlagen";

const angaben = (a: Partial<Angaben>): Angaben => ({ ...LEERE_ANGABEN, ...a });

describe("signature builder", () => {
  it("escapes the details in every template", () => {
    const a = angaben({ name: 'Eve <script>"x"</script>', firma: "A & B", email: "e@x.example", webseite: "x.example" });
    for (const v of VORLAGEN) {
      const html = v.bauen(a);
      expect(html, v.id).not.toContain("<script>");
      expect(html, v.id).toContain("&lt;script&gt;&quot;x&quot;");
    }
  });

  it("adds the legal details only when they are switched on", () => {
    const a = angaben({ firma: "Nordwerk GmbH", sitz: "Kiel", gericht: "AG Kiel", hrnummer: "HRB 1", geschaeftsfuehrer: "Lena Brandt", ustid: "DE1" });
    for (const v of VORLAGEN) {
      expect(v.bauen(a), v.id).not.toContain("Geschäftsführer: Lena Brandt");
      expect(v.bauen({ ...a, pflicht: true }), v.id).toContain("Geschäftsführer: Lena Brandt");
    }
    expect(VORLAGEN.find((v) => v.id === "karte")!.bauen({ ...a, pflicht: true })).toContain("Registernummer: HRB 1");
    expect(VORLAGEN.find((v) => v.id === "schlicht")!.bauen({ ...a, pflicht: true })).toContain("Nordwerk GmbH · Sitz: Kiel · AG Kiel HRB 1");
  });

  it("lists the open required legal fields", () => {
    expect(nochOffen(angaben({ firma: "X GmbH" }))).toEqual(["Sitz der Gesellschaft", "Registergericht", "Handelsregister-Nr.", "Geschäftsführer"]);
  });

  it.each([
    [{}, 44, 0],
    [{ logoHoehe: 10 }, 20, 0],
    [{ logoHoehe: 500, logoBreiteNatur: 300, logoHoeheNatur: 100 }, 200, 600],
    [{ logoHoehe: 44.6, logoBreiteNatur: 1, logoHoeheNatur: 1000 }, 45, 1],
  ])("logo size of %j", (a, hoehe, breite) => {
    expect(logoMasse(angaben(a))).toEqual({ hoehe, breite });
  });

  it("puts https in front of a web address without scheme", () => {
    expect(webHref("nordwerk.example")).toBe("https://nordwerk.example");
    expect(webHref("http://nordwerk.example")).toBe("http://nordwerk.example");
  });

  it("reads stored details over the defaults; an empty colour becomes blue", () => {
    const a = angabenAus({ name: "Lena", farbe: "", pflicht: "ja", logoHoehe: 60 });
    expect([a.name, a.farbe, a.pflicht, a.logoHoehe]).toEqual(["Lena", "#2563eb", false, 60]);
  });

  it.each([
    ['<img width="120">', 120, null, false],
    ['<img width="120" height="40">', 120, 40, true],
    ['<img style="width: 80px; height:30px">', 80, 30, false],
    ['<img width="abc" style="height:2em">', null, null, false],
  ])("measures %s", (html, breite, hoehe, fest) => {
    const el = new DOMParser().parseFromString(html, "text/html").querySelector("img")!;
    expect(bildMass(el)).toEqual({ breite, hoehe, fest });
  });
});
