import { describe, expect, it } from "vitest";
import type { FolderDto, KontoDto, VerlustDto } from "../api";
import {
  LEERE_FELDER, aufbewahrungHinweis, bestandAus, ersteinrichtungIdentitaet, exchangeArgumente, exchangeBereit,
  geteiltZeile, geteilteMoeglich, hauptkontoFuer, hinzufuegenIdentitaet, identitaetLesen, kontenArten, microsoftAdresse,
  verlustListe, verlustZeile, type Felder, type Identitaet,
} from "./konten";

const konto = (adresse: string, protokoll: string, verbunden = false, nachrichten = 0, ordner = 0): KontoDto => ({
  adresse, name: adresse, ordner, nachrichten, verbunden, protokoll,
});
const felder = (f: Partial<Felder>): Felder => ({ ...LEERE_FELDER, ...f });
const identitaet = (i: Partial<Identitaet>): Identitaet => ({ adresse: null, benutzer: "", domaene: null, ewsServer: null, windows: false, anwendungsId: true, ...i });

describe("account kinds", () => {
  it("tells the main account, shared mailboxes and further own accounts apart", () => {
    const liste = [
      konto("alt@firma.example", "graph"),
      konto("ich@firma.example", "ews", true),
      konto("team@firma.example", "ews-geteilt"),
      konto("buero@firma.example", "graph-geteilt"),
      konto("mobil@firma.example", "eas"),
    ];
    const arten = kontenArten(liste);
    expect(arten.haupt?.adresse).toBe("ich@firma.example");
    expect(arten.geteilt.map((k) => k.adresse)).toEqual(["team@firma.example", "buero@firma.example"]);
    expect(arten.weitere.map((k) => k.adresse)).toEqual(["alt@firma.example", "mobil@firma.example"]);
    expect(kontenArten([konto("a@x.example", "graph")]).haupt).toBeNull();
  });

  it.each([
    ["graph", true],
    ["ews", true],
    ["eas", false],
    ["attrappe", false],
  ])("offers shared mailboxes beside a %s main account: %s", (protokoll, erwartet) => {
    expect(geteilteMoeglich(konto("a@x.example", protokoll, true))).toBe(erwartet);
  });

  it("hides shared mailboxes without a main account", () => {
    expect(geteilteMoeglich(null)).toBe(false);
  });

  it.each([
    ["", "ich@x.example", "ich@x.example"],
    ["alt@x.example", "ich@x.example", "alt@x.example"],
    ["weg@x.example", "ich@x.example", "ich@x.example"],
    ["", null, undefined],
    ["weg@x.example", null, undefined],
  ])("sends the owner %j / main %j as %j", (gewaehlt, haupt, erwartet) => {
    const eigene = [konto("ich@x.example", "ews", true), konto("alt@x.example", "ews")];
    expect(hauptkontoFuer(gewaehlt, haupt, eigene)).toBe(erwartet);
  });
});

describe("connect checks", () => {
  it.each([
    ["everything given", felder({ server: "mail.x.example", adresse: "a@x.example", kennwort: "geheim" }), true],
    ["blank server", felder({ server: "  ", adresse: "a@x.example", kennwort: "geheim" }), false],
    ["blank address", felder({ server: "mail.x.example", adresse: " ", kennwort: "geheim" }), false],
    ["no password", felder({ server: "mail.x.example", adresse: "a@x.example" }), false],
    ["a password of blanks", felder({ server: "mail.x.example", adresse: "a@x.example", kennwort: "  " }), true],
    ["Windows sign-in without password", felder({ server: "mail.x.example", adresse: "a@x.example", windows: true }), true],
  ])("Exchange with %s: %s", (_, f, erwartet) => {
    expect(exchangeBereit(f)).toBe(erwartet);
  });

  it("trims server, address and user but sends the password as typed", () => {
    const f = felder({ server: " mail.x.example ", adresse: " a@x.example\t", benutzer: "  ", kennwort: " ge heim " });
    expect(exchangeArgumente(f, 90)).toEqual({
      server: "mail.x.example", adresse: "a@x.example", benutzer: "", kennwort: " ge heim ", aufbewahrungTage: 90, windowsAnmeldung: false,
    });
  });

  it.each([
    ["", null],
    ["   ", null],
    [" Ich@X.example ", "Ich@X.example"],
  ])("sends the Microsoft 365 address %j as %j", (eingabe, erwartet) => {
    expect(microsoftAdresse(eingabe)).toBe(erwartet);
  });
});

describe("sign-in identity", () => {
  it("reads an odd answer as the empty record", () => {
    expect(identitaetLesen(null)).toEqual(identitaet({}));
    expect(identitaetLesen({ domaene: " ", windows: "ja", ewsServer: 3 })).toEqual(identitaet({}));
  });

  it.each([
    ["the empty record of this platform", identitaet({}), felder({}), { status: "Keine AD-Domäne erkannt. Bitte die Kontodaten eintragen.", angebot: false, windows: false, adresse: "" }],
    [
      "a domain with address and server",
      identitaet({ adresse: "a@x.example", benutzer: "anna", domaene: "X", ewsServer: "mail.x.example", windows: true }),
      felder({}),
      { status: "Windows-Konto erkannt: X\\anna. Exchange-Server gefunden.", angebot: true, windows: true, adresse: "a@x.example" },
    ],
    [
      "a domain without server",
      identitaet({ adresse: "a@x.example", benutzer: "anna", domaene: "X", windows: true }),
      felder({}),
      { status: "Windows-Konto erkannt: X\\anna.", angebot: true, windows: false, adresse: "a@x.example" },
    ],
    [
      "a domain without a Windows session, typed address kept",
      identitaet({ adresse: "a@x.example", domaene: "X", ewsServer: "mail.x.example" }),
      felder({ adresse: "b@x.example" }),
      { status: "Windows-Konto erkannt: X. Exchange-Server gefunden.", angebot: false, windows: false, adresse: "b@x.example" },
    ],
  ])("first-run dialog with %s", (_, antwort, vorher, erwartet) => {
    const folge = ersteinrichtungIdentitaet(vorher, antwort);
    expect({ status: folge.status, angebot: folge.windowsAngebot, windows: folge.felder.windows, adresse: folge.felder.adresse }).toEqual(erwartet);
  });

  it("first-run dialog shows the failure's text", () => {
    expect(ersteinrichtungIdentitaet(felder({}), null, "Zeit abgelaufen").status).toBe("Zeit abgelaufen");
  });

  it.each([
    ["no domain", identitaet({}), felder({}), "Keine Windows-Domäne erkannt. Exchange-Daten bitte selbst eintragen.", false, false],
    [
      "domain and server",
      identitaet({ adresse: "a@x.example", domaene: "X", ewsServer: "mail.x.example" }),
      felder({}),
      "Active Directory und Exchange erkannt (X). Angaben können geändert werden.",
      true,
      true,
    ],
    [
      "domain and server with a typed password",
      identitaet({ adresse: "a@x.example", domaene: "X", ewsServer: "mail.x.example" }),
      felder({ kennwort: "geheim" }),
      "Active Directory und Exchange erkannt (X). Angaben können geändert werden.",
      true,
      false,
    ],
    ["domain only", identitaet({ domaene: "X" }), felder({}), "Active Directory erkannt (X); Exchange-Server bitte eintragen.", true, false],
  ])("add dialog with %s", (_, antwort, vorher, status, angebot, windows) => {
    const folge = hinzufuegenIdentitaet(vorher, antwort);
    expect([folge.status, folge.windowsAngebot, folge.felder.windows]).toEqual([status, angebot, windows]);
  });

  it("add dialog after a failed check", () => {
    expect(hinzufuegenIdentitaet(felder({}), null, "x").status).toBe("Domänendaten derzeit nicht verfügbar. Angaben bitte selbst eintragen.");
  });
});

describe("disconnect loss list", () => {
  const v = (konto: string, notizen: number, aufgaben: number, nb = false, ab = false, ungespeichert = 0): VerlustDto => ({
    konto, notizen, aufgaben, notizenBeimAnbieter: nb, aufgabenBeimAnbieter: ab, ungespeichert,
  });

  it("lists only what the provider does not keep", () => {
    const liste = verlustListe([v("a@x.example", 3, 1), v("b@x.example", 2, 5, true, true), v("c@x.example", 1, 4, false, true)]);
    expect(liste.map(verlustZeile)).toEqual([
      "a@x.example: 3 Notizen und 1 Aufgabe",
      "c@x.example: 1 Notiz und 0 Aufgaben",
    ]);
  });

  it("names the entries kept only until the server takes them", () => {
    const liste = verlustListe([
      v("a@x.example", 3, 1, false, false, 2), v("b@x.example", 2, 5, true, true, 1), v("c@x.example", 0, 0, false, false, 3),
    ]);
    expect(liste.map(verlustZeile)).toEqual([
      "a@x.example: 3 Notizen und 1 Aufgabe und 2 ungespeicherte Einträge",
      "b@x.example: 1 ungespeicherter Eintrag",
      "c@x.example: 3 ungespeicherte Einträge",
    ]);
  });

  it("is empty when the provider keeps everything", () => {
    expect(verlustListe([v("a@x.example", 3, 1, true, true)])).toEqual([]);
  });
});

describe("counts of the main account", () => {
  const ordner = (total: number, onlineTotal: number) => ({ total, onlineTotal }) as FolderDto;

  it.each([
    ["all fetched", [ordner(10, 10), ordner(5, 4)], 15, 14, true],
    ["some still on the server", [ordner(1200, 1200), ordner(5, 900)], 1205, 2100, false],
  ])("messages when %s", (_, liste, hier, dort, voll) => {
    const b = bestandAus(liste);
    expect(b[0]).toEqual({ titel: "Ordner", hier: 2, dort: 2, voll: true });
    expect(b[1]).toEqual({ titel: "Nachrichten", hier, dort, voll });
    expect(b.slice(2).map((x) => [x.titel, x.hier])).toEqual([["Kontakte", null], ["Termine", null]]);
  });

  it("explains a retention only when one is set", () => {
    expect(aufbewahrungHinweis(0)).toBeNull();
    expect(aufbewahrungHinweis(90)).toBe("Rechts steht der Bestand beim Anbieter. Vexo Pavon holt die letzten 90 Tage — Älteres bleibt dort liegen.");
  });

  it("groups digits the German way", () => {
    expect(geteiltZeile(konto("t@x.example", "ews-geteilt", false, 12345, 7))).toBe("12.345 Nachrichten in 7 Ordnern");
  });
});
