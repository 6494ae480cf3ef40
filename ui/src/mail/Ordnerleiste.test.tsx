// @vitest-environment jsdom
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { api, type FolderDto, type KontoDto } from "../api";
import { Ordnerleiste } from "./Ordnerleiste";
import { cache, mailStand, mailZug, NUR_IM_POSTFACH, versandMelden } from "./stand";
import { dom, testwurzel } from "./testwurzel";

testwurzel();

const ordner = (id: string, name: string, role: FolderDto["role"] = "other", konto = "ich@x.de"): FolderDto => ({
  id, name, konto, parent: null, role, total: 0, unread: 0, onlineTotal: 0, onlineUnread: 0, favorit: false,
});
const konto = (adresse: string, verbunden: boolean, protokoll: string) => ({ adresse, name: "", ordner: 1, nachrichten: 0, verbunden, protokoll }) as KontoDto;

let konten: KontoDto[];
beforeEach(() => {
  cache.geholt = false;
  cache.adresse = null;
  cache.andere = [];
  konten = [konto("ich@x.de", true, "ews"), konto("team@x.de", false, "ews-geteilt")];
  vi.spyOn(api, "postausgang").mockResolvedValue([]);
  vi.spyOn(api, "kontoAktuell").mockResolvedValue("ich@x.de");
  vi.spyOn(api, "eingeklappt").mockResolvedValue(false);
  vi.spyOn(api, "favoritenReihe").mockResolvedValue([]);
  vi.spyOn(api, "konten").mockImplementation(async () => konten);
  vi.spyOn(api, "folders").mockImplementation(async (a) =>
    a?.konto === "team@x.de" ? [ordner("t1", "Team-Eingang", "inbox", "team@x.de")] : [ordner("i", "Posteingang", "inbox"), ordner("p", "Papierkorb", "trash")],
  );
});

const zeigen = async (offen: string | null, oeffnen = vi.fn()) => {
  mailStand.setzen({ ordner: offen });
  await act(async () => dom.wurzel.render(<Ordnerleiste offen={offen} oeffnen={oeffnen} verfassen={() => undefined} />));
  return oeffnen;
};
const rechtsklick = (el: Element) =>
  act(() => void el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 })));

describe("folder rail", () => {
  it("opens the main inbox once the open shared mailbox is gone", async () => {
    const oeffnen = await zeigen("team@x.de\u0001t1");
    expect(oeffnen).not.toHaveBeenCalled();
    expect(dom.behaelter.textContent).toContain("Team-Eingang");
    konten = [konten[0]!];
    await act(async () => mailStand.geaendert());
    expect(oeffnen).toHaveBeenCalledWith("i");
  });

  it("offers emptying for the trash only, and sends one emptying however often it is confirmed", async () => {
    let fertig: (n: number) => void = () => undefined;
    const leeren = vi.spyOn(api, "ordnerLeeren").mockImplementation(() => new Promise((ok) => (fertig = ok)));
    await zeigen("i");
    const menue = () => Array.from(dom.behaelter.querySelectorAll('[role="menuitem"]')).map((m) => m.textContent);
    rechtsklick(dom.behaelter.querySelector('[data-ordner="Posteingang"]')!);
    expect(menue()).not.toContain("Ordner leeren");
    rechtsklick(dom.behaelter.querySelector('[data-ordner="Papierkorb"]')!);
    expect(menue()).toContain("Ordner leeren");
    await act(async () => void Array.from(dom.behaelter.querySelectorAll<HTMLElement>('[role="menuitem"]')).find((m) => m.textContent === "Ordner leeren")!.click());
    expect(dom.behaelter.textContent).toContain("„Papierkorb\" leeren?Alles darin wird endgültig gelöscht, samt Unterordnern — kein Papierkorb dahinter");
    expect(dom.behaelter.textContent).not.toContain("Hier liegen");
    const endgueltig = () => Array.from(dom.behaelter.querySelectorAll("button")).find((b) => /Endgültig leeren|Wird geleert …/.test(b.textContent ?? ""))!;
    await act(async () => endgueltig().click());
    await act(async () => endgueltig().click());
    expect(leeren).toHaveBeenCalledTimes(1);
    await act(async () => fertig(0));
    expect(dom.behaelter.querySelector(".leisten-hinweis")!.textContent).toBe("„Papierkorb\" ist leer.");
  });

  it("says why messages let go over another mailbox's folder stay, and only there", async () => {
    await zeigen("i");
    const team = dom.behaelter.querySelector('[data-ordner="Team-Eingang"]')!;
    const ziehen = (...schritte: [Element | Window, string][]) => {
      const ablehnen = vi.fn();
      mailZug.aktuell = { konto: null, herkunft: ["i"], verschieben: vi.fn(), ablehnen };
      act(() => {
        for (const [ziel, art] of schritte) ziel.dispatchEvent(new Event(art, { bubbles: true, cancelable: true }));
      });
      return ablehnen.mock.calls;
    };
    // Let go over the team mailbox's folder (the browser says dragleave there first, then dragend).
    expect(ziehen([team, "dragover"], [team, "dragleave"], [window, "dragend"])).toEqual([[NUR_IM_POSTFACH]]);
    // Over it on the way, let go beside it: nothing to explain.
    expect(ziehen([team, "dragover"], [team, "dragleave"], [dom.behaelter.querySelector(".postfach-kopf")!, "dragover"], [window, "dragend"])).toEqual([]);
    // Over its own folder: no word either.
    expect(ziehen([dom.behaelter.querySelector('[data-ordner="Posteingang"]')!, "dragover"], [window, "dragend"])).toEqual([]);
    expect(mailZug.aktuell).toBe(null);
  });

  it("names the connected mailbox when only its folders fail to load", async () => {
    vi.spyOn(api, "folders").mockRejectedValue("Der Befehl „folders“ ist noch nicht gebaut.");
    await zeigen(null);
    expect(dom.behaelter.querySelector(".leisten-hinweis")!.textContent).toBe("Die Ordner liessen sich nicht laden. Der Befehl „folders“ ist noch nicht gebaut.");
    expect(dom.behaelter.querySelector(".postfach-kopf")!.textContent).toBe("ich@x.de");
  });

  it("opens no folder form on the main mailbox's header without an account", async () => {
    vi.spyOn(api, "kontoAktuell").mockResolvedValue(null);
    vi.spyOn(api, "folders").mockResolvedValue([]);
    konten = [];
    await zeigen(null);
    expect(dom.behaelter.textContent).toContain("Kein Postfach");
    expect(dom.behaelter.textContent).toContain("Verbinde ein Postfach in den Einstellungen.");
    rechtsklick(dom.behaelter.querySelector(".postfach-kopf")!);
    expect(dom.behaelter.querySelector('[aria-label="Neuer Ordner"]')).toBeNull();
  });

  it("looks at the outbox within seconds after a mail was handed over, and names why it waits", async () => {
    await zeigen("i");
    const ausgang = () => dom.behaelter.querySelector(".ordner-zeile.postausgang");
    expect(ausgang()).toBeNull();
    const wartend = { marke: "s-1", text: "", betreff: "Bericht", an: "bob@x.de", versuche: 0, fehler: null, haengt: false, eingereihtMs: 0 };
    const abgewiesen = { ...wartend, versuche: 1, fehler: "Der Server meldet einen Fehler (503): Senden (CreateItem): Der Dienst ist gerade nicht erreichbar." };
    const liste = vi.spyOn(api, "postausgang").mockResolvedValue([wartend]);
    vi.useFakeTimers();
    act(() => versandMelden());
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(ausgang()!.textContent).toContain("noch auf diesem Rechner");
    liste.mockResolvedValue([abgewiesen]);
    await act(async () => vi.advanceTimersByTime(2_000));
    expect(ausgang()!.querySelector(".ausgang-grund")!.textContent).toContain("Server nicht erreichbar");
    // Nothing waits untried any more: no further looks.
    const gefragt = liste.mock.calls.length;
    await act(async () => vi.advanceTimersByTime(120_000));
    expect(liste.mock.calls.length).toBe(gefragt);
  });
});

