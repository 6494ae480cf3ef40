import { afterEach, describe, expect, it } from "vitest";
import { ablegbar, cache, type MailZug } from "./stand";

const zug = (konto: string | null, herkunft: string[]): MailZug => ({ konto, herkunft, verschieben: () => undefined, ablehnen: () => undefined });

describe("where dragged messages may be dropped", () => {
  afterEach(() => {
    cache.adresse = null;
  });

  it.each([
    { fall: "another folder of the main mailbox", z: zug(null, ["eingang"]), konto: null, ordner: "projekte", ja: true },
    { fall: "the folder they lie in", z: zug(null, ["eingang"]), konto: null, ordner: "eingang", ja: false },
    { fall: "search hits from two folders, one of them the target", z: zug(null, ["eingang", "archiv"]), konto: null, ordner: "archiv", ja: true },
    { fall: "a folder of another mailbox", z: zug(null, ["eingang"]), konto: "team@example.org", ordner: "projekte", ja: false },
    { fall: "the main mailbox named by its address", z: zug("ich@example.org", ["eingang"]), konto: null, ordner: "projekte", ja: true },
    { fall: "a folder of the other mailbox they come from", z: zug("team@example.org", ["t-eingang"]), konto: "team@example.org", ordner: "t-ablage", ja: true },
    { fall: "nothing dragged from the list", z: null, konto: null, ordner: "projekte", ja: false },
  ])("$fall: $ja", ({ z, konto, ordner, ja }) => {
    cache.adresse = "ich@example.org";
    expect(ablegbar(z, konto, ordner)).toBe(ja);
  });
});
