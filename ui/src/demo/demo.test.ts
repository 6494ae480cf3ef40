import { describe, expect, it } from "vitest";
import { BEFEHLSNAMEN } from "../api/befehle";
import { ablageText } from "../rahmen/statustexte";
import type { FolderDto, StatusDto, SuchergebnisDto } from "../api/typen";
import { DEMO_ORDNER } from "./daten";
import { demoBauen, KEIN_CHAT, KEIN_DATENSCHUTZ, KEIN_MODELL, NUR_IN_DER_HUELLE, NUR_LIVE } from "./antworten";

const BEKANNT = new Set([KEIN_CHAT, KEIN_DATENSCHUTZ, KEIN_MODELL, NUR_IN_DER_HUELLE, NUR_LIVE]);

describe("demo mode", () => {
  it("answers every command of the API object, or rejects with one of its texts", async () => {
    const antwort = demoBauen();
    for (const [befehl] of BEFEHLSNAMEN) {
      try {
        const pfad = befehl === "ordner_lesen" ? DEMO_ORDNER : `${DEMO_ORDNER}/Besprechung.txt`;
        await antwort(befehl, { pfad, inhalt: [104, 105], name: "a.txt" });
      } catch (fehler) {
        expect(BEKANNT.has(fehler as string), `${befehl}: ${String(fehler)}`).toBe(true);
      }
    }
  });

  it("rejects sending, accepts marking read and says so in the status", async () => {
    const antwort = demoBauen();
    await expect(antwort("senden", { an: ["a@x.example"] })).rejects.toBe(NUR_IN_DER_HUELLE);
    await expect(antwort("gelesen", { id: "attrappe-nachricht-1", gelesen: true })).resolves.toBeNull();
    await expect(antwort("assist", { id: "x" })).rejects.toBe(KEIN_MODELL);
    const s = (await antwort("status")) as StatusDto;
    expect(ablageText(s)).toBe("Attrappen, nichts gespeichert");
    expect(s).toMatchObject({ storage: "Attrappen", vectorStart: "neu", encrypted: false, embedBacklog: 0, messageCount: 35 });
  });

  it("holds the sample folders with their counts, and none in the shared mailbox", async () => {
    const antwort = demoBauen();
    const ordner = (await antwort("folders", {})) as FolderDto[];
    const zeile = (o: FolderDto) =>
      `${o.name} ${o.role} ${o.total}/${o.unread}${o.favorit ? " *" : ""}${o.parent ? ` < ${ordner.find((p) => p.id === o.parent)!.name}` : ""}`;
    expect(ordner.map(zeile)).toEqual([
      "Posteingang inbox 9/3 *",
      "Entwürfe drafts 1/0",
      "Gesendet sent 4/0",
      "Gelöschte Elemente trash 3/0",
      "Alte Werbung other 2/0 < Gelöschte Elemente",
      "Spam junk 2/2",
      "Archiv archive 6/0 *",
      "Projekte other 4/1",
      "Halle Süd other 4/1 < Projekte",
    ]);
    expect(ordner.every((o) => o.id.startsWith("attrappe-"))).toBe(true);
    expect(await antwort("folders", { konto: "team@attrappe.example" })).toEqual([]);
    // Each calendar answers its own events: side by side the shared one must not repeat the own ones.
    expect(await antwort("termine", { konto: "team@attrappe.example" })).toEqual([]);
    expect(await antwort("kontaktordner", { konto: "team@attrappe.example" })).toEqual([]);
    expect(await antwort("kontakte", { konto: "team@attrappe.example" })).toEqual([]);
    for (const befehl of ["aufgaben", "notizen", "notizordner", "aufgabenordner"])
      expect(await antwort(befehl, { konto: "team@attrappe.example" }), befehl).toEqual([]);
    expect(((await antwort("termine", { konto: null })) as unknown[]).length).toBeGreaterThan(0);
    const konten = (await antwort("konten")) as { name: string; protokoll: string }[];
    expect(konten.map((k) => `${k.name} ${k.protokoll}`)).toEqual(["Postfach zum Ansehen attrappe", "Team (geteilt) attrappe-geteilt"]);
  });

  it("searches subjects and senders newest first, and only subjects when asked", async () => {
    const antwort = demoBauen();
    const suche = (a: Record<string, unknown>) => antwort("suche", a) as Promise<SuchergebnisDto>;
    expect((await suche({ query: "  " })).treffer).toEqual([]);
    const halle = await suche({ query: "halle" });
    expect(halle.treffer.length).toBe(6);
    expect(halle).toMatchObject({ bedeutung: "unverfuegbar", bereich: "alles" });
    const zeiten = halle.treffer.map((t) => t.receivedAt);
    expect(zeiten).toEqual([...zeiten].sort((a, b) => b - a));
    expect((await suche({ query: "lena" })).treffer.length).toBeGreaterThan(0);
    expect((await suche({ query: "lena", nurBetreff: true })).treffer).toEqual([]);
    expect((await suche({ query: "halle", nurAnhang: true })).treffer.every((t) => t.hatAnhang)).toBe(true);
  });

  it("answers plug-in tool calls with a question that runs nothing, and the answer as given", async () => {
    const antwort = demoBauen();
    expect(await antwort("werkzeug_liste", { plugin: "sendrik" })).toEqual([]);
    expect(await antwort("werkzeug_rufen", { plugin: "sendrik", werkzeug: "mail.senden", argumente: {} })).toStrictEqual({
      ergebnis: null,
      rueckfrage: {
        marke: "attrappe-mail.senden",
        werkzeug: "mail.senden",
        text: '„mail.senden" ausfuehren. Ohne die Vexo Pavon-Huelle passiert dabei nichts.',
      },
    });
    for (const ja of [true, false]) {
      expect(await antwort("werkzeug_freigeben", { marke: "attrappe-mail.senden", ja })).toStrictEqual({
        ergebnis: { attrappe: true, marke: "attrappe-mail.senden", zugelassen: ja },
        rueckfrage: null,
      });
    }
  });

  it("keeps demo writes for the page's life and refuses files outside the samples", async () => {
    const antwort = demoBauen();
    const neu = (await antwort("ordner_anlegen", { name: "Neu", eltern: null })) as FolderDto;
    const zwei = (await antwort("ordner_anlegen", { name: "Noch einer", eltern: "attrappe-projekte" })) as FolderDto;
    expect([neu.id, zwei.id, zwei.parent]).toEqual(["attrappe-neu-1", "attrappe-neu-2", "attrappe-projekte"]);
    expect(((await antwort("folders", {})) as FolderDto[]).length).toBe(11);
    await antwort("abwesenheit_setzen", { neu: { stand: "an", innen: "Bin weg", aussen: "", aussenkreis: "alle" } });
    expect(await antwort("abwesenheit")).toMatchObject({ stand: "an", innen: "Bin weg" });
    await expect(antwort("anhang_von_platte", { pfad: "/etc/passwd" })).rejects.toMatch(/Beispieldateien/);
    expect(await antwort("anhang_von_platte", { pfad: "/Attrappe/Dokumente/Besprechung.txt" })).toMatchObject({ name: "Besprechung.txt", art: "text/plain" });
    // A second page starts from the samples again.
    expect(((await demoBauen()("folders", {})) as FolderDto[]).length).toBe(9);
  });
});
