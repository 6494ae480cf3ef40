import { afterEach, describe, expect, it, vi } from "vitest";
import type { FortschrittDto, StatusDto, SyncResultDto, ZubehoerDto } from "../api";
import { abgleichLauf, standLauf, zubehoerLauf, type HinweisTitel } from "./durchlaeufe";
import { Erstabgleich } from "./erstabgleich";
import { Wiederholer } from "./wiederholung";

afterEach(() => vi.useRealTimers());

function protokoll() {
  const log: string[] = [];
  return {
    log,
    r: {
      status: (s: StatusDto) => log.push(`status ${s.messageCount}`),
      fortschritt: (f: FortschrittDto | null) => log.push(f ? `fortschritt ${f.geholt}` : "fortschritt weg"),
      wiederhergestellt: (n: number) => log.push(`wiederhergestellt ${n}`),
      hinweis: (t: HinweisTitel, text: string | null) => log.push(`${t}: ${text}`),
      neuLaden: () => log.push("neu laden"),
    },
  };
}

const STATUS = { messageCount: 7 } as StatusDto;
const ERGEBNIS = {
  restored: 2,
  teilFehler: "Freigegebenes Postfach team@x.example: nicht erreichbar",
} as SyncResultDto;

describe("polling passes", () => {
  it("change watch: the first answer only remembers, a changed one reloads once", async () => {
    const antworten = [7, 7, 8];
    const api = { syncStand: async () => antworten.shift()!, status: async () => STATUS, hinweis: async () => "Hallo" };
    const { log, r } = protokoll();
    const gesehen = { wert: null as number | null };
    for (let i = 0; i < 3; i++) await standLauf(api, gesehen, r);
    expect(log.filter((z) => z === "neu laden")).toHaveLength(1);
    expect(log.filter((z) => z.startsWith("status"))).toHaveLength(1);
    expect(log.filter((z) => z === "Hinweis: Hallo")).toHaveLength(3);
  });

  it("change watch: a start notice that is a refusal of the core reads without the core's word for its kind", async () => {
    const text = "Zum gemerkten EWS-Postfach a@x.de fehlt die Serveradresse. Bitte neu verbinden.";
    const api = { syncStand: async () => 1, status: async () => STATUS, hinweis: async () => `Ablage: ${text}` };
    const { log, r } = protokoll();
    await standLauf(api, { wert: null }, r);
    expect(log).toEqual([`Hinweis: ${text}`]);
  });

  it.each([
    // A failed outbox replay says its reason as the outbox does; the core's error goes behind "Details".
    [
      "Die Nachricht liegt im Postausgang, ging aber noch nicht hinaus: Der Server meldet einen Fehler (503): Senden (CreateItem): Ohne SOAP-Rumpf …",
      "Die Nachricht liegt im Postausgang, ging aber noch nicht hinaus: Server nicht erreichbar.\nDer Server meldet einen Fehler (503): Senden (CreateItem): Ohne SOAP-Rumpf …",
    ],
    [
      "Die Nachricht liegt im Postausgang, ging aber noch nicht hinaus: Synchronisierung: Platte voll",
      "Die Nachricht liegt im Postausgang, ging aber noch nicht hinaus.\nSynchronisierung: Platte voll",
    ],
    ["Kalendererinnerungen: (503) weg", "Kalendererinnerungen: (503) weg"],
  ])("change watch: the notice %j reads in the user's words", async (kern, gezeigt) => {
    const api = { syncStand: async () => 1, status: async () => STATUS, hinweis: async () => kern };
    const { log, r } = protokoll();
    await standLauf(api, { wert: null }, r);
    expect(log).toEqual([`Hinweis: ${gezeigt}`]);
  });

  it("synchronisation: success refreshes status and notices, failure shows its text, both reload", async () => {
    vi.useFakeTimers();
    let fertig!: (e: SyncResultDto) => void;
    const api = {
      sync: vi.fn(() => new Promise<SyncResultDto>((ok) => (fertig = ok))),
      status: async () => STATUS,
      syncFortschritt: vi.fn(async () => ({ laeuft: true, geholt: 3 }) as FortschrittDto),
    };
    const { log, r } = protokoll();
    const lauf = abgleichLauf(api, r);
    await vi.advanceTimersByTimeAsync(1000);
    expect(api.syncFortschritt).toHaveBeenCalledTimes(2);
    fertig(ERGEBNIS);
    await lauf;
    await vi.advanceTimersByTimeAsync(2000);
    expect(api.syncFortschritt).toHaveBeenCalledTimes(2);
    expect(log).toEqual([
      "fortschritt 3",
      "fortschritt 3",
      "status 7",
      "wiederhergestellt 2",
      "Eigenes Postfach: null",
      "Freigegebenes Postfach: Freigegebenes Postfach team@x.example: nicht erreichbar",
      "Abgleich fehlgeschlagen: null",
      "fortschritt weg",
      "neu laden",
    ]);

    const fehlt = protokoll();
    await abgleichLauf({ ...api, sync: async () => Promise.reject("Ordner nicht lesbar") }, fehlt.r);
    expect(fehlt.log).toEqual(["Abgleich fehlgeschlagen: Ordner nicht lesbar", "status 7", "fortschritt weg", "neu laden"]);

    // A server that cannot be reached is said in the user's words, the core's text behind the details.
    const weg = protokoll();
    const text = "Synchronisierung: Adapter: Netzwerkfehler: Ordnerrollen (GetFolder): Keine Verbindung zu mail.example.";
    await abgleichLauf({ ...api, sync: async () => Promise.reject(text) }, weg.r);
    expect(weg.log[0]).toBe(
      `Abgleich fehlgeschlagen: Der Server ist gerade nicht erreichbar. Die Post auf diesem Rechner bleibt lesbar; abgeglichen wird, sobald er wieder antwortet.\n${text}`,
    );
  });

  it.each([
    // The main mailbox's note never stands under the shared mailbox's heading, nor hides a shared mailbox's note.
    [
      "Ordner nicht abgeglichen: „Gesperrt“: kein Zugriff",
      "Ordner nicht abgeglichen: „Gesperrt“: kein Zugriff",
      null,
    ],
    [
      "Noch nicht vollständig geholt: „Posteingang“: 1 Nachricht\nFreigegebenes Postfach b@x.de: Ordner nicht abgeglichen: „Weg“\nFreigegebenes Postfach c@x.de: Netzwerkfehler",
      "Noch nicht vollständig geholt: „Posteingang“: 1 Nachricht",
      // Side by side, so that the notice's first line names every shared mailbox.
      "Freigegebenes Postfach b@x.de: Ordner nicht abgeglichen: „Weg“ · Freigegebenes Postfach c@x.de: Netzwerkfehler",
    ],
    [
      "Freigegebenes Postfach b@x.de: Teil eins\nTeil zwei",
      null,
      "Freigegebenes Postfach b@x.de: Teil eins\nTeil zwei",
    ],
    [null, null, null],
  ])("synchronisation: the note %j stands under each mailbox's own heading", async (teilFehler, eigen, geteilt) => {
    const api = {
      sync: async () => ({ restored: 0, teilFehler }) as SyncResultDto,
      status: async () => STATUS,
      syncFortschritt: async () => ({ laeuft: false }) as FortschrittDto,
    };
    const { log, r } = protokoll();
    await abgleichLauf(api, r);
    expect(log).toContain(`Eigenes Postfach: ${eigen}`);
    expect(log).toContain(`Freigegebenes Postfach: ${geteilt}`);
  });

  it("calendar, contacts and tasks: sums counts, joins per-account complaints", async () => {
    const z = (n: number, klagen: string[] = []) => ({ kontakte: n, termine: 0, aufgaben: 0, notizen: 5, klagen }) as unknown as ZubehoerDto;
    const api = {
      konten: async () => [{ adresse: "a@x.example" }, { adresse: "b@x.example" }] as never,
      syncZubehoer: async ({ konto }: { konto?: string | null }) => {
        if (konto === "b@x.example") throw "Zeitüberschreitung";
        return z(0, ["Kalender: kaputt"]);
      },
    };
    const { log, r } = protokoll();
    await zubehoerLauf(api, r);
    expect(log).toEqual(["Kontakte, Termine, Aufgaben: a@x.example: Kalender: kaputt · b@x.example: Zeitüberschreitung"]);
    // A server's code after a blank line stays out of the words and goes behind the details, for every complaint.
    const mitCode = protokoll();
    const unlesbar = "Termine: Ein Eintrag kam nicht lesbar an. Der Server gibt den Eintrag nicht heraus.";
    await zubehoerLauf(
      { ...api, syncZubehoer: async () => z(0, [`${unlesbar}\n\nAntwort des Servers: ErrorItemCorrupt`, "Aufgaben: weg"]) },
      mitCode.r,
    );
    expect(mitCode.log).toEqual([
      `Kontakte, Termine, Aufgaben: a@x.example: ${unlesbar} · a@x.example: Aufgaben: weg · b@x.example: ${unlesbar} · b@x.example: Aufgaben: weg` +
        "\na@x.example: Antwort des Servers: ErrorItemCorrupt\nb@x.example: Antwort des Servers: ErrorItemCorrupt",
    ]);
    const gut = protokoll();
    await zubehoerLauf({ konten: async () => Promise.reject("x"), syncZubehoer: async () => z(1) }, gut.r);
    expect(gut.log).toEqual(["Kontakte, Termine, Aufgaben: null"]);
    const neu = protokoll();
    await zubehoerLauf({ ...api, syncZubehoer: async () => z(2) }, neu.r);
    expect(neu.log).toEqual(["Kontakte, Termine, Aufgaben: null", "neu laden"]);
  });

  it("a mailbox connected after the page started waits for its first mirror; the others never do", async () => {
    const erst = new Erstabgleich();
    erst.seitenbeginn(["alt@x.example"]);
    const waehrend: string[][] = [];
    const api = {
      konten: async () => [{ adresse: "alt@x.example" }, { adresse: "neu@x.example" }] as never,
      syncZubehoer: async ({ konto }: { konto?: string | null }) => {
        waehrend.push([...erst.lesen()]);
        if (konto === "neu@x.example" && waehrend.length === 2) throw "Zeitüberschreitung";
        return { kontakte: 0, termine: 0, aufgaben: 0, notizen: 0, klagen: [] } as unknown as ZubehoerDto;
      },
    };
    // A failed first mirror ends the waiting too; the next pass finds nothing new.
    await zubehoerLauf(api, protokoll().r, erst);
    await zubehoerLauf(api, protokoll().r, erst);
    expect(waehrend).toEqual([["neu@x.example"], ["neu@x.example"], [], []]);
    // Without a record of the page's start, the first pass stands for it.
    const ohne = new Erstabgleich();
    waehrend.length = 0;
    await zubehoerLauf(api, protokoll().r, ohne);
    expect(waehrend).toEqual([[], []]);
  });

  it("never runs two passes of one poll at once: a pass still open at its time is skipped", async () => {
    vi.useFakeTimers();
    let offen = 0;
    let hoechstens = 0;
    let laeufe = 0;
    const w = new Wiederholer(
      async () => {
        laeufe++;
        offen++;
        hoechstens = Math.max(hoechstens, offen);
        await new Promise((ok) => setTimeout(ok, 7 * 60_000));
        offen--;
      },
      { abstand: () => 5 * 60_000 },
    ).start();
    await vi.advanceTimersByTimeAsync(1);
    expect(w.jetzt()).toBe(false);
    await vi.advanceTimersByTimeAsync(6 * 60_000);
    expect(laeufe).toBe(1);
    await vi.advanceTimersByTimeAsync(7 * 60_000);
    expect(laeufe).toBe(2);
    w.stopp();
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(hoechstens).toBe(1);
    expect(laeufe).toBe(2);
  });

  it("runs a pass requested during a running one right after it, once", async () => {
    vi.useFakeTimers();
    let laeufe = 0;
    const w = new Wiederholer(
      async () => {
        laeufe++;
        await new Promise((ok) => setTimeout(ok, 1000));
      },
      { abstand: () => 5 * 60_000 },
    ).start();
    await vi.advanceTimersByTimeAsync(1);
    w.danach();
    w.danach();
    await vi.advanceTimersByTimeAsync(1000);
    expect(laeufe).toBe(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(laeufe).toBe(2);
    w.danach();
    expect(laeufe).toBe(3);
    w.stopp();
  });
});
