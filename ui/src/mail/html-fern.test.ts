// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { fernFreigeben, fernSperren } from "./html";

describe("pictures from outside set aside in an editor", () => {
  it("hands the HTML back as it came", () => {
    for (const html of [
      "\n<div>Anfang</div><img src=\"https://logo.example/a.png\" alt=\"Logo\" width=\"80\">",
      "<p>Gruss</p><img title=\"Bild von aussen — wird hier nicht geladen\" src=\"https://x.example/b?c=1&amp;d=2\">",
      "<img src=\"data:image/png;base64,AAAA\"><img src=\"cid:bild1\"> ohne fremdes Bild",
    ]) {
      const gesperrt = fernSperren(html);
      expect(gesperrt).not.toMatch(/\ssrc="https:/);
      expect(fernFreigeben(gesperrt)).toBe(html);
    }
  });

  it("never turns an address pasted under the same attribute into a source", () => {
    const fremd = [
      "<img data-fern-src=\"https://tracker.example/a\" alt=\"leer\">",
      "<img src=\"data:image/png;base64,AAAA\" data-fern-src=\"https://tracker.example/b\" alt=\"Logo\">",
    ];
    for (const html of fremd) {
      // As it reaches the editor's content by pasting or dropping, and as it comes in through the editor's own door.
      for (const weg of [html, fernSperren(html)]) {
        const aus = fernFreigeben(weg);
        expect(aus).not.toContain("tracker.example");
      }
    }
    expect(fernFreigeben(fernSperren(fremd[1]))).toContain("src=\"data:image/png;base64,AAAA\"");
  });
});
