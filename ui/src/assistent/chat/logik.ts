// The chat panel's rules without React: the snapshot's shape, header status, notices, slash commands and the
// approval card's contents.

export interface Aktion {
  id: number;
  werkzeug: string;
  argumente: unknown;
  status: string;
  ergebnis?: unknown;
  zeit: number;
}
export interface ChatNachricht {
  id: number;
  rolle: string;
  text: string;
  zeit: number;
}
export interface Stand {
  aktionen: Aktion[];
  anbindungen: { kennung: string; name: string; art: string; aktiv: boolean }[];
  aufrufe: number;
  einstellungen: { aktiv: boolean; proaktiv: boolean; persoenlichkeit: string; tageslimit: number };
  entstehend: { arbeit?: number; text?: string } | null;
  gespraech: number;
  gespraeche: { id: number; titel: string; zeit: number; archiviert: boolean }[];
  kontext: { genutzt?: number; grenze?: number } | null;
  modell: string | null;
  nachrichten: ChatNachricht[];
  status: string;
  wartend: number;
  /** Rules and memories; a rule names the tools it allows on its own (null: stored without a list). */
  wissen: { id: number; art: string; text: string; quelle: string; zeit: number; werkzeuge?: string[] | null }[];
}

export const FREIGABE_FRIST_MS = 900_000;

export const SLASH_BEFEHLE = [
  { befehl: "/zusammenfassen", titel: "Mail zusammenfassen", satz: "Fasse die geöffnete Mail kurz zusammen.", icon: "text-align-left" },
  { befehl: "/antworten", titel: "Antwort entwerfen", satz: "Entwirf eine Antwort auf die geöffnete Mail.", icon: "arrow-bend-up-left" },
  { befehl: "/suchen", titel: "Suchen", satz: "Suche nach ", icon: "magnifying-glass" },
  { befehl: "/termin", titel: "Termin anlegen", satz: "Lege aus der geöffneten Mail einen Termin an.", icon: "calendar-plus" },
  { befehl: "/aufgabe", titel: "Aufgabe anlegen", satz: "Lege aus der geöffneten Mail eine Aufgabe an.", icon: "check-square" },
  { befehl: "/tagesbericht", titel: "Tagesbericht", satz: "Was hast du heute für mich erledigt?", icon: "chart-bar" },
  { befehl: "/hintergrund", titel: "Was machst du im Hintergrund?", satz: "Was machst du gerade im Hintergrund?", icon: "gear-six" },
  { befehl: "/regeln", titel: "Meine Regeln anzeigen", satz: "Welche Regeln hast du dir gemerkt?", icon: "list-checks" },
  { befehl: "/merken", titel: "Etwas merken", satz: "Merke dir: ", icon: "bookmark-simple" },
  { befehl: "/vergessen", titel: "Etwas vergessen", satz: "Vergiss bitte ", icon: "eraser" },
  { befehl: "/pausieren", titel: "Hintergrundarbeit pausieren", satz: "Pausiere bitte deine Hintergrundarbeit.", icon: "pause" },
] as const;

export const STARTER = [
  "Was ist heute wichtig?",
  "Fasse die geöffnete Mail zusammen",
  "Was hast du heute für mich erledigt?",
  "Melde mir Versandbestätigungen",
];

export const ZUSAMMENFASSEN =
  "Bitte fasse unser bisheriges Gespräch zusammen und arbeite ab jetzt mit der Zusammenfassung weiter.";

/** The slash commands the input offers, or none when the input is no slash command. */
export function slashAuswahl(eingabe: string) {
  if (!/^\/\S*$/.test(eingabe)) return [];
  const klein = eingabe.toLowerCase();
  return SLASH_BEFEHLE.filter((b) => b.befehl.startsWith(klein));
}

export function istStand(w: unknown): w is Stand {
  if (!w || typeof w !== "object") return false;
  const s = w as Record<string, unknown>;
  return Array.isArray(s.nachrichten) && Array.isArray(s.aktionen) && typeof s.gespraech === "number";
}

export const arbeitet = (s: Stand | null, beschaeftigt: boolean) =>
  beschaeftigt || (!!s && s.wartend > 0 && s.status !== "Bereit");

export function sucht(s: Stand | null, beschaeftigt: boolean) {
  return arbeitet(s, beschaeftigt) && /such|durchsuch|find|recherch|nachschlag/i.test(s?.status ?? "");
}

/** Class and text of the header's status line. */
export function kopfStatus(s: Stand | null, beschaeftigt: boolean, schritte: string[]): { klasse: string; text: string } {
  if (s && s.modell === null) return { klasse: "fehlt", text: "Bitte KI in den Einstellungen verbinden" };
  if (arbeitet(s, beschaeftigt)) return { klasse: "arbeitet", text: schritte.at(-1) ?? "arbeitet …" };
  if (s?.aktionen.some((a) => a.status === "freigabe")) return { klasse: "wartet", text: "wartet auf deine Freigabe" };
  if (s && !s.einstellungen.aktiv) return { klasse: "pause", text: "bereit · Hintergrundarbeit pausiert" };
  return { klasse: "bereit", text: "bereit" };
}

/** Messages not from the user above the read marker, plus actions waiting for approval. */
export function neueHinweise(s: Stand | null, gelesen: number) {
  if (!s) return 0;
  return (
    s.nachrichten.filter((n) => n.rolle !== "nutzer" && n.id > gelesen).length +
    s.aktionen.filter((a) => a.status === "freigabe").length
  );
}

export const ANZEIGENAMEN: Record<string, string> = {
  "mail.senden": "E-Mail senden",
  "mail.entwurf": "Entwurf speichern",
  "mail.markieren": "E-Mail kennzeichnen",
  "mail.verschieben": "E-Mail verschieben",
  "kalender.anlegen": "Termin anlegen",
  "kalender.speichern": "Termin ändern",
  "kalender.einladung_beantworten": "Einladung beantworten",
  "mail.entfernen": "E-Mail entfernen",
  "mail.kategorien": "Kategorien ändern",
  "kalender.absagen": "Termin absagen",
  "kontakte.speichern": "Kontakt speichern",
  "kontakte.entfernen": "Kontakt entfernen",
  "aufgaben.speichern": "Aufgabe speichern",
  "aufgaben.entfernen": "Aufgabe entfernen",
  "notizen.speichern": "Notiz speichern",
  "notizen.entfernen": "Notiz entfernen",
  "auftrag.merken": "Arbeitsauftrag merken",
  "gedaechtnis.merken": "Erinnerung merken",
  "kontakte.verschieben": "Kontakt verschieben",
  "mail.ordner_anlegen": "Mailordner anlegen",
  "aufgaben.verschieben": "Aufgabe verschieben",
  "aufgaben.ordner_anlegen": "Aufgabenordner anlegen",
  "notizen.verschieben": "Notiz verschieben",
  "notizen.ordner_anlegen": "Notizordner anlegen",
  "mail.anhang_speichern": "Anhang speichern",
  "gedaechtnis.aendern": "Eintrag ändern",
  "gedaechtnis.vergessen": "Eintrag vergessen",
  "mitarbeiter.einstellen": "Arbeitsweise ändern",
};
export const anzeigename = (werkzeug: string) => ANZEIGENAMEN[werkzeug] ?? werkzeug;

/** What a standing order lets the agent do without asking, in the words every list of rules uses. */
export function regelWerkzeuge(werkzeuge: unknown): { text: string; offen: boolean } {
  if (!Array.isArray(werkzeuge)) return { text: "Erlaubt noch nichts selbständig – wartet auf deine Bestätigung", offen: true };
  const namen = werkzeuge.filter((w): w is string => typeof w === "string").map(anzeigename);
  return { text: namen.length ? `Ohne Rückfrage: ${namen.join(", ")}` : "Nur Meldungen, ändert nichts selbständig", offen: false };
}

/**
 * The chat text that asks the agent to confirm a rule stored without its tools: by its number only, since the rule's
 * text may come from outside content and the request carries every rule anyway.
 */
export const regelBestaetigen = (id: number) => `Bitte bestätige den Arbeitsauftrag ${id} mit den Werkzeugen, die er braucht.`;

const BESCHRIFTUNG: Record<string, string> = {
  konto: "Postfach",
  an: "An",
  kopie: "Kopie",
  blindkopie: "Blindkopie",
  betreff: "Betreff",
  text: "Inhalt",
  titel: "Titel",
  teilnehmer: "Teilnehmende",
  beginnMs: "Beginn",
  endeMs: "Ende",
  faelligMs: "Fällig",
  kennung: "Bezug",
  quelle: "Quellnachricht",
  erledigt: "Erledigt",
  ordner: "Ordner",
  eintrag: "Eintrag",
  werkzeuge: "Ohne Rückfrage erlaubt",
  id: "Nummer",
  name: "Name",
  adressen: "E-Mail-Adressen",
  telefone: "Telefon",
  firma: "Firma",
};

/** Saves that name an existing item replace what is stored under it. */
const UEBERSCHREIBEN = new Set(["kontakte.speichern", "aufgaben.speichern", "notizen.speichern"]);
const UEBERSCHREIBEN_HINWEIS = "Ersetzt den vorhandenen Eintrag: Was dort bisher steht, wird überschrieben.";

/** Labels that differ for one tool: a standing order's text is the order, a changed entry shows old and new. */
const BESCHRIFTUNG_JE_WERKZEUG: Record<string, Record<string, string>> = {
  "auftrag.merken": { text: "Arbeitsauftrag", id: "Auftrag Nr." },
  "gedaechtnis.aendern": { eintrag: "Bisher", text: "Neu" },
};

/** What the card says before a standing order or a rule's new text is stored. */
const REGEL_HINWEIS =
  "Erst mit „Ja“ wird gespeichert. Danach nutze ich dafür die genannten Werkzeuge im Hintergrund ohne Rückfrage; Senden, Löschen und Überschreiben frage ich trotzdem jedes Mal.";

const ZUSTAND: Record<string, string> = {
  bestaetigt: "Bestätigt",
  erledigt: "Ausgeführt",
  abgelehnt: "Abgelehnt",
  abgelaufen: "Abgelaufen",
  ausgang_pruefen: "Ausgang prüfen",
  ausgang_unbekannt: "Ausgang unbekannt",
  laeuft: "Wird ausgeführt",
};

const zweistellig = (n: number) => String(n).padStart(2, "0");
export function kurzzeit(ms: number) {
  const d = new Date(ms);
  return `${zweistellig(d.getDate())}.${zweistellig(d.getMonth() + 1)}. ${zweistellig(d.getHours())}:${zweistellig(d.getMinutes())}`;
}

const texte = (w: unknown) => (Array.isArray(w) ? w.filter((x): x is string => typeof x === "string") : []);
const zahl = new Intl.NumberFormat("de-DE");

export interface Zeile {
  beschriftung: string;
  wert: string;
  mehrzeilig?: boolean;
}
export interface FreigabeKarte {
  id: number;
  titel: string;
  unterzeile: string;
  zeilen: Zeile[];
  hinweis: string | null;
  /** The yes button's label and the text "Ändern lassen" puts into the input; the buttons decide directly. */
  knoepfe: { ja: string; aendern: string } | null;
  entwurf: { an: string; text: string; konto: string } | null;
}

/**
 * What an approval card shows. Every recipient (copy and blind copy), the sending mailbox and the whole body
 * (a forwarded message included) are shown, so the user approves exactly what will leave.
 */
export function freigabeKarte(a: Aktion, jetzt: number, anbindungen: Stand["anbindungen"] = []): FreigabeKarte {
  const offen = a.status === "freigabe";
  const abgelaufen = offen && jetzt - a.zeit > FREIGABE_FRIST_MS;
  const zustand = abgelaufen ? "Abgelaufen" : offen ? "Deine Antwort fehlt" : (ZUSTAND[a.status] ?? "Siehe Gespräch");
  const unterzeile = `Freigabe ${a.id} · ${kurzzeit(a.zeit)} · ${zustand}`;
  const arg = (a.argumente && typeof a.argumente === "object" ? a.argumente : {}) as Record<string, unknown>;
  const anhaenge = (Array.isArray(arg._pavonAnhaenge) ? arg._pavonAnhaenge : []).filter(
    (x): x is { name: string; bytes: number } =>
      !!x && typeof x === "object" && typeof (x as { name?: unknown }).name === "string" && typeof (x as { bytes?: unknown }).bytes === "number",
  );
  const knoepfe =
    offen && !abgelaufen
      ? { ja: a.werkzeug === "mail.senden" ? "Ja, senden" : "Ja, ausführen", aendern: `Freigabe ${a.id}: Bitte ändern – ` }
      : null;
  const firma = a.werkzeug.startsWith("anbindung.");
  if (!firma && (a.werkzeug === "mail.senden" || a.werkzeug === "mail.entwurf")) {
    const an = texte(arg.an);
    const zeilen: Zeile[] = [];
    if (typeof arg.konto === "string" && arg.konto.trim()) zeilen.push({ beschriftung: "Von Postfach", wert: arg.konto });
    zeilen.push({ beschriftung: "An", wert: an.length ? an.join(", ") : "—" });
    if (texte(arg.kopie).length) zeilen.push({ beschriftung: "Kopie", wert: texte(arg.kopie).join(", ") });
    if (texte(arg.blindkopie).length) zeilen.push({ beschriftung: "Blindkopie", wert: texte(arg.blindkopie).join(", ") });
    zeilen.push({ beschriftung: "Betreff", wert: typeof arg.betreff === "string" && arg.betreff ? arg.betreff : "—" });
    zeilen.push({ beschriftung: "Inhalt", wert: typeof arg.text === "string" ? arg.text : "", mehrzeilig: true });
    if (anhaenge.length)
      zeilen.push({ beschriftung: "Anhänge", wert: anhaenge.map((h) => `${h.name} (${zahl.format(h.bytes)} Bytes)`).join(", ") });
    return {
      id: a.id,
      titel: a.werkzeug === "mail.senden" ? "Mail zum Senden vorbereitet" : "Entwurf vorbereitet",
      unterzeile,
      zeilen,
      hinweis: null,
      knoepfe,
      entwurf: { an: an.join(", "), text: typeof arg.text === "string" ? arg.text : "", konto: typeof arg.konto === "string" ? arg.konto : "" },
    };
  }
  let titel = anzeigename(a.werkzeug);
  if (a.werkzeug === "auftrag.merken" && typeof arg.id === "number") titel = "Arbeitsauftrag bestätigen";
  if (firma) {
    const teile = a.werkzeug.split(".");
    const name = anbindungen.find((v) => v.kennung === teile[1])?.name ?? teile[1];
    titel = `${name} · ${teile.at(-1)}`;
  }
  const zeilen: Zeile[] = Object.entries(arg)
    .filter(([k]) => !k.startsWith("_pavon"))
    .map(([k, v]) => ({
      beschriftung: BESCHRIFTUNG_JE_WERKZEUG[a.werkzeug]?.[k] ?? BESCHRIFTUNG[k] ?? k,
      wert:
        k.endsWith("Ms") && typeof v === "number"
          ? new Date(v).toLocaleString("de-DE")
          : typeof v === "string"
            ? v
            : k === "werkzeuge" && Array.isArray(v)
              ? texte(v).map(anzeigename).join(", ") || "nichts – nur Meldungen"
              : Array.isArray(v) && v.length === texte(v).length
                ? v.join(", ") || "—"
                : JSON.stringify(v),
      mehrzeilig: k === "text" || k === "eintrag",
    }));
  const regel = a.werkzeug === "auftrag.merken" || (a.werkzeug === "gedaechtnis.aendern" && "werkzeuge" in arg);
  const ueberschreibt = UEBERSCHREIBEN.has(a.werkzeug) && typeof arg.kennung === "string" && arg.kennung.trim() !== "";
  for (const h of anhaenge) zeilen.push({ beschriftung: "Anhang", wert: `${h.name} · ${zahl.format(h.bytes)} Bytes` });
  return {
    id: a.id,
    titel,
    unterzeile,
    zeilen,
    hinweis: abgelaufen
      ? "Bitte lass die Aktion bei Bedarf neu vorbereiten."
      : offen && regel
        ? REGEL_HINWEIS
        : offen && ueberschreibt
          ? UEBERSCHREIBEN_HINWEIS
          : null,
    knoepfe,
    entwurf: null,
  };
}

/** The approval card of a "freigabe" message: its action in the snapshot, or the preview itself as history. */
export function vorschauAktion(n: ChatNachricht, aktionen: Aktion[]): Aktion | null {
  let w: unknown;
  try {
    w = JSON.parse(n.text);
  } catch {
    return null;
  }
  if (!w || typeof w !== "object") return null;
  const v = w as Record<string, unknown>;
  if (typeof v.id !== "number" || !v.argumente || typeof v.argumente !== "object") return null;
  return (
    aktionen.find((a) => a.id === v.id) ?? {
      id: v.id,
      werkzeug: typeof v.werkzeug === "string" ? v.werkzeug : "",
      argumente: v.argumente,
      status: "historisch",
      zeit: typeof v.zeit === "number" ? v.zeit : 0,
    }
  );
}

/** The bubble text of a new notice, or none. */
export function meldungsText(n: ChatNachricht): string | null {
  if (n.rolle === "nutzer" || n.rolle === "quellen") return null;
  if (n.rolle === "freigabe") {
    try {
      const v = JSON.parse(n.text) as { werkzeug?: unknown };
      return `Ich habe „${anzeigename(typeof v.werkzeug === "string" ? v.werkzeug : "")}“ vorbereitet – bitte schau kurz drüber und gib es frei.`;
    } catch {
      return "Ich habe etwas vorbereitet, das deine Freigabe braucht.";
    }
  }
  const t = n.text.replace(/\s+/g, " ").trim();
  return [...t].length > 220 ? `${[...t].slice(0, 217).join("").trimEnd()} …` : t;
}

/** The steps line: "Pavon arbeitet · 2 Schritte · 1 Auftrag offen". */
export function schrittZeile(schritte: number, wartend: number) {
  let t = `Pavon arbeitet · ${schritte} ${schritte === 1 ? "Schritt" : "Schritte"}`;
  if (wartend > 0) t += ` · ${wartend} ${wartend === 1 ? "Auftrag" : "Aufträge"} offen`;
  return t;
}
