// Sample data of demo mode: one mailbox to look at and one shared mailbox without folders.
// Identifiers begin with "attrappe-". Times are laid out relative to the moment the page starts.
import type {
  AbwesenheitDto, AdresseDto, AufgabeDto, FolderDto, KontaktDto, KontaktordnerDto, KontoDto,
  MessageDetailDto, MessageDto, NotizDto, SammelordnerDto, TerminDto,
} from "../api/typen";

export const DEMO_KONTO = "du@attrappe.example";
export const DEMO_GETEILT = "team@attrappe.example";

export const DEMO_KONTEN: KontoDto[] = [
  { adresse: DEMO_KONTO, name: "Postfach zum Ansehen", ordner: 9, nachrichten: 0, verbunden: true, protokoll: "attrappe" },
  { adresse: DEMO_GETEILT, name: "Team (geteilt)", ordner: 0, nachrichten: 0, verbunden: false, protokoll: "attrappe-geteilt" },
];

type Rolle = FolderDto["role"];
const ORDNER_VORLAGE: [id: string, name: string, rolle: Rolle, eltern: string | null, favorit: boolean][] = [
  ["attrappe-posteingang", "Posteingang", "inbox", null, true],
  ["attrappe-entwuerfe", "Entwürfe", "drafts", null, false],
  ["attrappe-gesendet", "Gesendet", "sent", null, false],
  ["attrappe-geloescht", "Gelöschte Elemente", "trash", null, false],
  ["attrappe-alte-werbung", "Alte Werbung", "other", "attrappe-geloescht", false],
  ["attrappe-spam", "Spam", "junk", null, false],
  ["attrappe-archiv", "Archiv", "archive", null, true],
  ["attrappe-projekte", "Projekte", "other", null, false],
  ["attrappe-halle-sued", "Halle Süd", "other", "attrappe-projekte", false],
];

interface Vorlage {
  ordner: string;
  von: string;
  adresse: string;
  betreff: string;
  text: string;
  ungelesen?: boolean;
  markiert?: boolean;
  anhang?: { name: string; groesse: number; art: string };
  kategorien?: string[];
  /** The mail's HTML body, when it has one. */
  html?: string;
  stundenAlt: number;
}

/** A phishing mail as it arrives: it tries to run script, load from outside, send a form and move on. */
const PHISHING_HTML =
  '<html><head><meta http-equiv="refresh" content="0;url=https://konto-check.example/weiter">' +
  '<script>top.document.title = "Übernommen";</script></head>' +
  '<body onload="top.document.title = \'Übernommen\'">' +
  '<div style="height:90px;overflow:auto"><p>Sehr geehrte Kundin, sehr geehrter Kunde,</p>' +
  "<p>wir konnten Ihre Daten nicht bestätigen. Ihr Konto wird in 24 Stunden gesperrt.</p>" +
  "<p>Bitte bestätigen Sie jetzt Ihre Angaben, damit nichts verloren geht.</p>" +
  "<p>Bei Fragen erreichen Sie uns rund um die Uhr.</p></div>" +
  '<img src="https://konto-check.example/zaehler.gif" alt="" onerror="top.document.title = \'Übernommen\'">' +
  '<p><a href="javascript:top.document.title=\'Übernommen\'">Jetzt bestätigen</a> · ' +
  '<a href="https://konto-check.example/login">Zum Kundenkonto</a> · ' +
  '<a href="mailto:service@konto-check.example?subject=Frage">Schreiben Sie uns</a></p>' +
  '<form action="https://konto-check.example/daten" method="post"><input name="pin" placeholder="PIN">' +
  '<button type="submit">Senden</button></form></body></html>';

const VORLAGEN: Vorlage[] = [
  { ordner: "attrappe-posteingang", von: "Lena Brandt", adresse: "lena.brandt@nordwerk.example", betreff: "Abstimmung zum Angebot Halle Süd", text: "Hallo,\n\nkönnen wir morgen um 10 Uhr kurz über das Angebot sprechen? Ich habe noch zwei Fragen zu den Fristen.\n\nViele Grüße\nLena", ungelesen: true, stundenAlt: 1 },
  { ordner: "attrappe-posteingang", von: "Jonas Weber", adresse: "jonas.weber@kanzlei-weber.example", betreff: "Vertragsentwurf – bitte prüfen", text: "Guten Tag,\n\nanbei der überarbeitete Entwurf. Die Änderungen sind markiert.\n\nMit freundlichen Grüßen\nJonas Weber", ungelesen: true, anhang: { name: "Vertrag_Entwurf_v3.docx", groesse: 48213, art: "application/vnd.openxmlformats-officedocument.wordprocessingml.document" }, stundenAlt: 3 },
  { ordner: "attrappe-posteingang", von: "Mara Olsen", adresse: "mara.olsen@nordwerk.example", betreff: "Mittagessen am Freitag?", text: "Hast du Freitag Zeit? Das neue Lokal am Hafen soll gut sein.", ungelesen: true, stundenAlt: 5 },
  { ordner: "attrappe-posteingang", von: "Buchhaltung", adresse: "buchhaltung@nordwerk.example", betreff: "Reisekostenabrechnung März", text: "Ihre Abrechnung wurde geprüft und zur Auszahlung freigegeben.", markiert: true, kategorien: ["Finanzen"], stundenAlt: 26 },
  { ordner: "attrappe-posteingang", von: "Tim Kraus", adresse: "tim.kraus@bauplan.example", betreff: "Pläne Erdgeschoss", text: "Die aktualisierten Pläne liegen bei. Bitte bis Mittwoch Rückmeldung.", anhang: { name: "Erdgeschoss.pdf", groesse: 2411724, art: "application/pdf" }, stundenAlt: 30 },
  { ordner: "attrappe-posteingang", von: "Sophie Lang", adresse: "sophie.lang@nordwerk.example", betreff: "Protokoll der Teamrunde", text: "Anbei das Protokoll. Nächste Runde in zwei Wochen.", kategorien: ["Team"], stundenAlt: 50 },
  { ordner: "attrappe-posteingang", von: "IT-Service", adresse: "it@nordwerk.example", betreff: "Wartungsfenster am Wochenende", text: "Am Samstag zwischen 8 und 12 Uhr sind die Server nicht erreichbar.", stundenAlt: 74 },
  { ordner: "attrappe-posteingang", von: "Paul Hoffmann", adresse: "paul.hoffmann@lieferant.example", betreff: "Lieferung verschiebt sich", text: "Leider verzögert sich die Lieferung um eine Woche. Wir bitten um Verständnis.", stundenAlt: 98 },
  { ordner: "attrappe-posteingang", von: "Eva Schulz", adresse: "eva.schulz@nordwerk.example", betreff: "Urlaubsvertretung", text: "Ich bin ab dem 12. im Urlaub, Mara vertritt mich.", stundenAlt: 140 },
  { ordner: "attrappe-entwuerfe", von: "Du", adresse: DEMO_KONTO, betreff: "Antwort: Pläne Erdgeschoss", text: "Hallo Tim,\n\ndanke für die Pläne, ich schaue sie mir", stundenAlt: 20 },
  { ordner: "attrappe-gesendet", von: "Du", adresse: DEMO_KONTO, betreff: "Angebot Halle Süd", text: "Anbei unser Angebot.", anhang: { name: "Angebot_Halle_Sued.pdf", groesse: 812, art: "application/pdf" }, stundenAlt: 48 },
  { ordner: "attrappe-gesendet", von: "Du", adresse: DEMO_KONTO, betreff: "Re: Mittagessen", text: "Gern, bis dann!", stundenAlt: 60 },
  { ordner: "attrappe-gesendet", von: "Du", adresse: DEMO_KONTO, betreff: "Termin Baustelle", text: "Passt euch Dienstag 9 Uhr?", stundenAlt: 90 },
  { ordner: "attrappe-gesendet", von: "Du", adresse: DEMO_KONTO, betreff: "Unterlagen", text: "Die Unterlagen sind unterwegs.", stundenAlt: 200 },
  { ordner: "attrappe-geloescht", von: "Newsletter", adresse: "news@angebote.example", betreff: "Nur heute: 20 % Rabatt", text: "Sichern Sie sich jetzt Ihren Rabatt.", stundenAlt: 100 },
  { ordner: "attrappe-geloescht", von: "Kalender", adresse: "kalender@nordwerk.example", betreff: "Abgesagt: Jour fixe", text: "Der Termin entfällt.", stundenAlt: 130 },
  { ordner: "attrappe-geloescht", von: "Mara Olsen", adresse: "mara.olsen@nordwerk.example", betreff: "Kurze Frage", text: "Hat sich erledigt.", stundenAlt: 160 },
  { ordner: "attrappe-alte-werbung", von: "Möbelhaus", adresse: "info@moebel.example", betreff: "Frühjahrsaktion", text: "Neue Kollektion eingetroffen.", stundenAlt: 400 },
  { ordner: "attrappe-alte-werbung", von: "Reisebüro", adresse: "reise@urlaub.example", betreff: "Last-Minute-Angebote", text: "Jetzt buchen und sparen.", stundenAlt: 500 },
  { ordner: "attrappe-spam", von: "Gewinnspiel", adresse: "gewinn@zufall.example", betreff: "Sie haben gewonnen!", text: "Klicken Sie hier, um Ihren Gewinn abzuholen.", ungelesen: true, stundenAlt: 8 },
  { ordner: "attrappe-spam", von: "Konto-Service", adresse: "service@konto-check.example", betreff: "Ihr Konto wird gesperrt", text: "Bestätigen Sie Ihre Daten innerhalb von 24 Stunden.", ungelesen: true, html: PHISHING_HTML, stundenAlt: 12 },
  { ordner: "attrappe-archiv", von: "Lena Brandt", adresse: "lena.brandt@nordwerk.example", betreff: "Jahresplanung", text: "Die Jahresplanung ist abgestimmt.", stundenAlt: 900 },
  { ordner: "attrappe-archiv", von: "Jonas Weber", adresse: "jonas.weber@kanzlei-weber.example", betreff: "Rechnung Nr. 2041", text: "Anbei die Rechnung.", anhang: { name: "Rechnung_2041.pdf", groesse: 96211, art: "application/pdf" }, kategorien: ["Finanzen"], stundenAlt: 1000 },
  { ordner: "attrappe-archiv", von: "Sophie Lang", adresse: "sophie.lang@nordwerk.example", betreff: "Teamfoto", text: "Hier das Foto vom Sommerfest.", anhang: { name: "Sommerfest.jpg", groesse: 1834112, art: "image/jpeg" }, stundenAlt: 1200 },
  { ordner: "attrappe-archiv", von: "Tim Kraus", adresse: "tim.kraus@bauplan.example", betreff: "Bauantrag eingereicht", text: "Der Bauantrag ist eingereicht.", stundenAlt: 1400 },
  { ordner: "attrappe-archiv", von: "IT-Service", adresse: "it@nordwerk.example", betreff: "Neues Kennwort", text: "Ihr Kennwort läuft in 14 Tagen ab.", stundenAlt: 1600 },
  { ordner: "attrappe-archiv", von: "Eva Schulz", adresse: "eva.schulz@nordwerk.example", betreff: "Danke!", text: "Danke für die Unterstützung.", stundenAlt: 1800 },
  { ordner: "attrappe-projekte", von: "Lena Brandt", adresse: "lena.brandt@nordwerk.example", betreff: "Projektstart Nordflügel", text: "Der Projektstart ist für Mai geplant.", ungelesen: true, kategorien: ["Projekt"], stundenAlt: 16 },
  { ordner: "attrappe-projekte", von: "Tim Kraus", adresse: "tim.kraus@bauplan.example", betreff: "Kostenschätzung", text: "Die Kostenschätzung liegt bei.", anhang: { name: "Kosten.xlsx", groesse: 22731, art: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" }, stundenAlt: 70 },
  { ordner: "attrappe-projekte", von: "Paul Hoffmann", adresse: "paul.hoffmann@lieferant.example", betreff: "Materialliste", text: "Die Materialliste ist vollständig.", stundenAlt: 170 },
  { ordner: "attrappe-projekte", von: "Sophie Lang", adresse: "sophie.lang@nordwerk.example", betreff: "Zeitplan", text: "Der Zeitplan steht.", stundenAlt: 300 },
  { ordner: "attrappe-halle-sued", von: "Tim Kraus", adresse: "tim.kraus@bauplan.example", betreff: "Halle Süd: Statik", text: "Die Statik ist freigegeben.", ungelesen: true, stundenAlt: 6 },
  { ordner: "attrappe-halle-sued", von: "Lena Brandt", adresse: "lena.brandt@nordwerk.example", betreff: "Halle Süd: Begehung", text: "Die Begehung ist am Donnerstag.", stundenAlt: 40 },
  { ordner: "attrappe-halle-sued", von: "Paul Hoffmann", adresse: "paul.hoffmann@lieferant.example", betreff: "Halle Süd: Stahlträger", text: "Die Träger sind bestellt.", stundenAlt: 120 },
  { ordner: "attrappe-halle-sued", von: "Jonas Weber", adresse: "jonas.weber@kanzlei-weber.example", betreff: "Halle Süd: Genehmigung", text: "Die Genehmigung liegt vor.", stundenAlt: 250 },
];

const STUNDE = 3_600_000;

function kuerzel(name: string): string {
  return name
    .split(/\s+/)
    .filter((w) => w !== "")
    .slice(0, 2)
    .map((w) => w[0]!.toUpperCase())
    .join("");
}

function vorschau(text: string): string {
  const zeile = text.replace(/\s+/g, " ").trim();
  if (zeile.length <= 90) return zeile;
  const cut = zeile.slice(0, 90);
  const blank = cut.lastIndexOf(" ");
  return (blank >= 45 ? cut.slice(0, blank) : cut) + " …";
}

/** The mutable sample data of one page; demo writes change it for the page's life. */
export interface DemoBestand {
  ordner: FolderDto[];
  nachrichten: MessageDetailDto[];
  kontakte: KontaktDto[];
  kontaktordner: KontaktordnerDto[];
  termine: TerminDto[];
  aufgaben: AufgabeDto[];
  notizen: NotizDto[];
  notizordner: SammelordnerDto[];
  aufgabenordner: SammelordnerDto[];
  abwesenheit: AbwesenheitDto;
  neueOrdner: number;
}

export function demoBestandBauen(jetzt = Date.now()): DemoBestand {
  const nachrichten: MessageDetailDto[] = VORLAGEN.map((v, i) => {
    const m: MessageDto = {
      id: `attrappe-nachricht-${i + 1}`,
      folder: v.ordner,
      thread: `attrappe-faden-${i + 1}`,
      fromLabel: v.von,
      fromEmail: v.adresse,
      initials: kuerzel(v.von),
      an: v.ordner === "attrappe-gesendet" ? "Lena Brandt" : "Du",
      subject: v.betreff,
      preview: vorschau(v.text),
      receivedAt: jetzt - v.stundenAlt * STUNDE,
      isRead: !v.ungelesen,
      isFlagged: !!v.markiert,
      hasAttachments: !!v.anhang,
      antwort: "",
      anlass: null,
      kategorien: v.kategorien ?? [],
    };
    return {
      ...m,
      body: v.text.split(/\n\s*\n/),
      html: v.html ?? null,
      anListe: [{ name: "Du", email: DEMO_KONTO }],
      ccListe: [],
      anhaenge: v.anhang ? [{ id: `attrappe-anhang-${i + 1}`, ...v.anhang }] : [],
    };
  });
  const ordner: FolderDto[] = ORDNER_VORLAGE.map(([id, name, role, parent, favorit]) => {
    const drin = nachrichten.filter((n) => n.folder === id);
    const total = drin.length;
    const unread = drin.filter((n) => !n.isRead).length;
    return { id, name, konto: DEMO_KONTO, parent, role, total, unread, onlineTotal: total, onlineUnread: unread, favorit };
  });
  const tag = (n: number, stunde: number) => {
    const d = new Date(jetzt);
    d.setHours(stunde, 0, 0, 0);
    return d.getTime() + n * 24 * STUNDE;
  };
  const termin = (i: number, titel: string, beginn: number, dauerStunden: number, ort: string | null): TerminDto => ({
    id: `attrappe-termin-${i}`, konto: DEMO_KONTO, titel, beginnMs: beginn, endeMs: beginn + dauerStunden * STUNDE,
    ganztaegig: false, ort, nachricht: null, organisator: "Lena Brandt", teilnehmer: ["Lena Brandt", "Du"],
    serie: false, serienMaster: null, wiederholung: null, hinweis: null,
  });
  const kontakt = (i: number, name: string, adresse: string, firma: string | null, telefon: string[]): KontaktDto => ({
    id: `attrappe-kontakt-${i}`, konto: DEMO_KONTO, ordner: "", name, adressen: [adresse], telefone: telefon, firma,
    anschrift: null, anrede: "", anredeGesetzt: false, binIch: false,
  });
  return {
    ordner,
    nachrichten,
    kontakte: [
      kontakt(1, "Lena Brandt", "lena.brandt@nordwerk.example", "Nordwerk", ["+49 40 1234560"]),
      kontakt(2, "Jonas Weber", "jonas.weber@kanzlei-weber.example", "Kanzlei Weber", []),
      kontakt(3, "Mara Olsen", "mara.olsen@nordwerk.example", "Nordwerk", ["+49 40 1234567"]),
      kontakt(4, "Tim Kraus", "tim.kraus@bauplan.example", "Bauplan", []),
      kontakt(5, "Sophie Lang", "sophie.lang@nordwerk.example", "Nordwerk", []),
    ],
    kontaktordner: [
      { id: "attrappe-kontakte", konto: DEMO_KONTO, name: "Kontakte", standard: true },
      { id: "attrappe-kontakte-baustelle", konto: DEMO_KONTO, name: "Baustelle", standard: false },
    ],
    termine: [
      termin(1, "Abstimmung Angebot Halle Süd", tag(1, 10), 1, "Besprechungsraum 2"),
      termin(2, "Begehung Halle Süd", tag(3, 14), 2, "Halle Süd"),
      termin(3, "Teamrunde", tag(7, 9), 1, null),
      {
        ...termin(4, "Messe Nordbau", 0, 0, "Neumünster"),
        ganztaegig: true,
        beginnMs: Date.UTC(new Date(tag(0, 0)).getFullYear(), new Date(tag(0, 0)).getMonth(), new Date(tag(0, 0)).getDate()),
        endeMs: Date.UTC(new Date(tag(0, 0)).getFullYear(), new Date(tag(0, 0)).getMonth(), new Date(tag(0, 0)).getDate()) + 2 * 24 * STUNDE,
        teilnehmer: [],
      },
      { ...termin(5, "Jour fixe", tag(-70, 8), 1, null), serie: true, wiederholung: "FREQ=WEEKLY;BYDAY=MO,TH" },
      { ...termin(6, "Jour fixe", tag(2, 8), 1, null), serie: true, serienMaster: "attrappe-termin-5" },
    ],
    aufgaben: [
      { id: "attrappe-aufgabe-1", titel: "Vertragsentwurf prüfen", faelligMs: tag(2, 17), erledigt: false, quelle: "attrappe-nachricht-2", ordner: "", nurHier: false },
      { id: "attrappe-aufgabe-2", titel: "Pläne Erdgeschoss zurückmelden", faelligMs: tag(1, 12), erledigt: false, quelle: null, ordner: "", nurHier: false },
      { id: "attrappe-aufgabe-3", titel: "Reisekosten einreichen", faelligMs: null, erledigt: true, quelle: null, ordner: "", nurHier: true },
    ],
    notizen: [
      { id: "attrappe-notiz-1", titel: "Ideen Nordflügel", text: "Mehr Tageslicht, offene Küche, Fahrradraum.", html: "", erstelltMs: jetzt - 72 * STUNDE, geaendertMs: jetzt - 5 * STUNDE, ordner: "", nurHier: false },
      { id: "attrappe-notiz-2", titel: "Telefonnummern Baustelle", text: "Bauleitung: +49 40 555 0101", html: "", erstelltMs: jetzt - 300 * STUNDE, geaendertMs: jetzt - 300 * STUNDE, ordner: "", nurHier: true },
    ],
    notizordner: [{ id: "attrappe-notizen", konto: DEMO_KONTO, name: "Notizen", standard: true, anzahl: 2 }],
    aufgabenordner: [{ id: "attrappe-aufgaben", konto: DEMO_KONTO, name: "Aufgaben", standard: true, anzahl: 3 }],
    abwesenheit: { stand: "aus", vonMs: null, bisMs: null, innen: "", aussen: "", aussenkreis: "bekannte" },
    neueOrdner: 0,
  };
}

export function demoAdressen(b: DemoBestand): AdresseDto[] {
  const gesehen = new Map<string, AdresseDto>();
  for (const k of b.kontakte) for (const a of k.adressen) gesehen.set(a, { name: k.name, email: a });
  for (const n of b.nachrichten) if (!gesehen.has(n.fromEmail)) gesehen.set(n.fromEmail, { name: n.fromLabel, email: n.fromEmail });
  return [...gesehen.values()];
}

/** The sample files the files screen and the viewer may open. */
export const DEMO_ORDNER = "/Attrappe/Dokumente";
export const DEMO_DATEIEN: { name: string; text: string }[] = [
  { name: "Besprechung.txt", text: "Besprechung Halle Süd\n\n- Fristen klären\n- Angebot nachbessern\n" },
  { name: "Einkaufsliste.txt", text: "Kaffee\nPapier\nDruckerpatronen\n" },
];
