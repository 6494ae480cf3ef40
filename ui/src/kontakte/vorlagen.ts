// The six signature templates of the builder: HTML fragments built from the user's details.

export interface Angaben {
  name: string; rolle: string; firma: string; email: string; telefon: string; mobil: string; webseite: string;
  strasse: string; plz: string; ort: string; pflicht: boolean; sitz: string; gericht: string; hrnummer: string;
  geschaeftsfuehrer: string; aufsichtsrat: string; ustid: string; farbe: string; logo: string;
  logoHoehe: number; logoBreiteNatur: number; logoHoeheNatur: number;
}

export const LEERE_ANGABEN: Angaben = {
  name: "", rolle: "", firma: "", email: "", telefon: "", mobil: "", webseite: "", strasse: "", plz: "", ort: "",
  pflicht: false, sitz: "", gericht: "", hrnummer: "", geschaeftsfuehrer: "", aufsichtsrat: "", ustid: "",
  farbe: "#2563eb", logo: "", logoHoehe: 0, logoBreiteNatur: 0, logoHoeheNatur: 0,
};

/** Stored details laid over the starting values; an empty colour becomes the default blue. */
export function angabenAus(x: unknown): Angaben {
  const o = (x && typeof x === "object" ? x : {}) as Record<string, unknown>;
  const a: Angaben = { ...LEERE_ANGABEN };
  for (const k of Object.keys(a) as (keyof Angaben)[]) {
    const v = o[k];
    if (typeof v === typeof a[k]) (a as unknown as Record<string, unknown>)[k] = v;
  }
  if (a.farbe === "") a.farbe = "#2563eb";
  return a;
}

/** The logo's shown height and width (0: no width known). */
export function logoMasse(a: Angaben): { hoehe: number; breite: number } {
  const h = Math.round(a.logoHoehe);
  const hoehe = Math.min(200, Math.max(20, h > 0 ? h : 44));
  const breite = a.logoBreiteNatur > 0 && a.logoHoeheNatur > 0 ? Math.max(1, Math.round((hoehe * a.logoBreiteNatur) / a.logoHoeheNatur)) : 0;
  return { hoehe, breite };
}

const esc = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
const FONT = "font-family:'Segoe UI',Arial,Helvetica,sans-serif";
const TEXT = "#4b5563", ZWEIT = "#6b7280", NAME = "#111827", RECHT = "#9ca3af", LINIE = "#d1d5db", FUSSLINIE = "#e5e7eb";
const PUNKT = " · ", SPUNKT = " &nbsp;·&nbsp; ", STRICH = " &nbsp;|&nbsp; ";
const TABELLE = 'role="presentation" cellpadding="0" cellspacing="0" border="0" style="border-collapse:collapse"';

const verbinden = (teile: string[], mit: string) => teile.filter((t) => t !== "").join(mit);
const anschrift = (a: Angaben) => verbinden([esc(a.strasse.trim()), verbinden([esc(a.plz.trim()), esc(a.ort.trim())], " ")], ", ");
const mail = (a: Angaben, farbe: string) =>
  a.email.trim() ? `<a href="mailto:${esc(a.email.trim())}" style="color:${farbe};text-decoration:none">${esc(a.email.trim())}</a>` : "";
export const webHref = (w: string) => (/^[a-z][a-z0-9+.-]*:/i.test(w) ? w : `https://${w}`);
const web = (a: Angaben, farbe: string) =>
  a.webseite.trim() ? `<a href="${esc(webHref(a.webseite.trim()))}" style="color:${farbe};text-decoration:none">${esc(a.webseite.trim())}</a>` : "";
const zeile = (label: string, wert: string) => (wert.trim() ? `<div style="margin-bottom:2px"><span style="color:${ZWEIT}">${label}</span> ${esc(wert.trim())}</div>` : "");
const block = (inhalt: string, stil = "") => (inhalt ? `<div${stil ? ` style="${stil}"` : ""}>${inhalt}</div>` : "");

function logo(a: Angaben): string {
  if (!a.logo) return "";
  const { hoehe, breite } = logoMasse(a);
  const b = breite ? ` width="${breite}"` : "";
  const bs = breite ? `width:${breite}px;` : "";
  return `<div style="margin-bottom:8px"><img src="${esc(a.logo)}" alt="${esc(a.firma.trim() || "Logo")}" height="${hoehe}"${b} style="height:${hoehe}px;${bs}border:0;display:block"></div>`;
}

function rechtsfuss(a: Angaben): string {
  if (!a.pflicht) return "";
  const erste = verbinden([esc(a.firma.trim()), a.sitz.trim() ? `Sitz: ${esc(a.sitz.trim())}` : "", verbinden([esc(a.gericht.trim()), esc(a.hrnummer.trim())], " ")], PUNKT);
  const zeilen = [
    erste,
    a.geschaeftsfuehrer.trim() ? `Geschäftsführer: ${esc(a.geschaeftsfuehrer.trim())}` : "",
    a.aufsichtsrat.trim() ? `Vorsitz des Aufsichtsrats: ${esc(a.aufsichtsrat.trim())}` : "",
    a.ustid.trim() ? `USt-IdNr.: ${esc(a.ustid.trim())}` : "",
  ].filter((z) => z !== "");
  if (zeilen.length === 0) return "";
  return `<div style="margin-top:10px;border-top:1px solid ${FUSSLINIE};padding-top:6px;font-size:10.5px;line-height:1.45;color:${RECHT}">${zeilen.map((z) => `<div>${z}</div>`).join("")}</div>`;
}

const telefone = (a: Angaben) => verbinden([a.telefon.trim() ? `Tel. ${esc(a.telefon.trim())}` : "", a.mobil.trim() ? `Mobil ${esc(a.mobil.trim())}` : ""], SPUNKT);

function schlicht(a: Angaben): string {
  const kontakt = a.telefon.trim() || a.mobil.trim() || a.email.trim() || a.webseite.trim();
  return `<div style="${FONT};font-size:13px;line-height:1.5;color:${TEXT}">${logo(a)}${block(a.name.trim() ? esc(a.name.trim()) : "", `font-weight:600;color:${NAME}`)}${block(verbinden([esc(a.rolle.trim()), esc(a.firma.trim())], PUNKT), `color:${ZWEIT}`)}${kontakt ? '<div style="height:8px"></div>' : ""}${zeile("Tel.", a.telefon)}${zeile("Mobil", a.mobil)}${block(mail(a, TEXT))}${block(web(a, TEXT))}${block(anschrift(a), `margin-top:8px;color:${ZWEIT}`)}${rechtsfuss(a)}</div>`;
}

function linie(a: Angaben): string {
  const nameRolle = verbinden([a.name.trim() ? `<span style="font-weight:600;color:${NAME}">${esc(a.name.trim())}</span>` : "", a.rolle.trim() ? `<span style="color:${ZWEIT}">${esc(a.rolle.trim())}</span>` : ""], STRICH);
  return `<div style="${FONT};font-size:13px;line-height:1.55;color:${TEXT}">${logo(a)}${block(esc(a.firma.trim()), `font-weight:600;color:${a.farbe};letter-spacing:0.02em`)}${block(nameRolle, "margin-top:2px")}<div style="border-top:1px solid ${LINIE};margin:7px 0 6px;width:340px"></div>${block(verbinden([telefone(a), mail(a, a.farbe), web(a, a.farbe)], SPUNKT))}${block(anschrift(a), `color:${ZWEIT};margin-top:3px`)}${rechtsfuss(a)}</div>`;
}

function balken(a: Angaben): string {
  const innen = `${block(esc(a.name.trim()), `font-weight:600;color:${NAME};font-size:14px`)}${block(verbinden([esc(a.rolle.trim()), esc(a.firma.trim())], PUNKT), `color:${ZWEIT}`)}${block(telefone(a), "margin-top:6px")}${block(verbinden([mail(a, a.farbe), web(a, a.farbe)], SPUNKT))}${block(anschrift(a), `color:${ZWEIT};margin-top:6px`)}`;
  return `<div style="${FONT};font-size:13px;line-height:1.5;color:${TEXT}">${logo(a)}<table ${TABELLE}><tr><td style="width:3px;background:${a.farbe}"></td><td style="padding-left:12px">${innen}</td></tr></table>${rechtsfuss(a)}</div>`;
}

function zwei(a: Angaben): string {
  const links = `${block(esc(a.name.trim()), `font-weight:600;font-size:14px;color:${NAME}`)}${block(esc(a.rolle.trim()), `color:${ZWEIT}`)}${block(esc(a.firma.trim()), `margin-top:6px;font-weight:600;color:${a.farbe}`)}${block(anschrift(a), `color:${ZWEIT}`)}`;
  const rechts = `${zeile("Tel.", a.telefon)}${zeile("Mobil", a.mobil)}${block(mail(a, a.farbe))}${block(web(a, a.farbe))}`;
  const kern = rechts
    ? `<table ${TABELLE}><tr><td style="vertical-align:top;padding-right:16px">${links}</td><td style="vertical-align:top;border-left:1px solid ${LINIE};padding-left:16px">${rechts}</td></tr></table>`
    : links;
  return `<div style="${FONT};font-size:13px;line-height:1.5;color:${TEXT}">${logo(a)}${kern}${rechtsfuss(a)}</div>`;
}

function karte(a: Angaben): string {
  const DUNKEL = "#223039", KTEXT = "#4d606b", KLINIE = "#b8c7ce";
  const { breite } = logoMasse(a);
  const bild = a.logo ? `<div style="padding-top:17px">${logo(a).replace('<div style="margin-bottom:8px">', "<div>")}</div>` : "";
  const links = `<div style="font-size:16px;line-height:19px;font-weight:bold;color:${DUNKEL};padding-bottom:11px;border-bottom:1px solid ${KLINIE}">${esc(a.name.trim())}</div>${block(esc(a.rolle.trim()), `padding-top:11px;font-size:13px;line-height:16px;font-weight:bold;color:${a.farbe}`)}${bild}`;
  const recht = a.pflicht
    ? [
        a.sitz.trim() && `Sitz: ${esc(a.sitz.trim())}`,
        a.hrnummer.trim() && `Registernummer: ${esc(a.hrnummer.trim())}`,
        a.gericht.trim() && `Registergericht: ${esc(a.gericht.trim())}`,
        a.geschaeftsfuehrer.trim() && `Geschäftsführer: ${esc(a.geschaeftsfuehrer.trim())}`,
        a.aufsichtsrat.trim() && `Vorsitz des Aufsichtsrats: ${esc(a.aufsichtsrat.trim())}`,
        a.ustid.trim() && `USt-IdNr.: ${esc(a.ustid.trim())}`,
      ].filter(Boolean)
    : [];
  const tel = (n: string) => `<a href="tel:${n.replace(/[^\d+]/g, "")}" style="color:${KTEXT};text-decoration:none">${esc(n)}</a>`;
  const reihen = [
    a.telefon.trim() && ["Fon", tel(a.telefon.trim())],
    a.mobil.trim() && ["Mobil", tel(a.mobil.trim())],
    a.email.trim() && ["Mail", mail(a, a.farbe)],
    a.webseite.trim() && ["Web", web(a, a.farbe)],
  ].filter(Boolean) as [string, string][];
  const kontakt = reihen.length
    ? `<table ${TABELLE} style="padding-top:12px;font-size:12px;line-height:21px">${reihen.map(([l, v]) => `<tr><td style="font-weight:bold;padding-right:8px">${l}</td><td>${v}</td></tr>`).join("")}</table>`
    : "";
  const rechts = `${block(esc(a.firma.trim()), `font-size:13px;line-height:17px;font-weight:bold;color:${DUNKEL}`)}${block(anschrift(a), "padding-top:4px;font-size:12px;line-height:17px")}${recht.length ? `<div style="padding-top:12px;font-size:11px;line-height:17px">${recht.join("<br>")}</div>` : ""}${kontakt}`;
  const linksZelle = `<td style="vertical-align:top;width:${Math.max(190, breite)}px;padding-right:23px">${links}</td>`;
  const tabelle = rechts
    ? `<table ${TABELLE}><tr>${linksZelle}<td style="vertical-align:top;border-left:1px solid ${KLINIE};padding:0 22px">${rechts}</td></tr></table>`
    : `<table ${TABELLE}><tr>${linksZelle}</tr></table>`;
  return `<div style="${FONT};color:${KTEXT}">${tabelle}</div>`;
}

function kompakt(a: Angaben): string {
  const kopf = verbinden([a.name.trim() ? `<span style="font-weight:600;color:${NAME}">${esc(a.name.trim())}</span>` : "", esc(a.rolle.trim()), esc(a.firma.trim())], SPUNKT);
  return `<div style="${FONT};font-size:12.5px;line-height:1.5;color:${TEXT}">${block(kopf)}${block(verbinden([telefone(a), mail(a, a.farbe), web(a, a.farbe)], SPUNKT), `color:${ZWEIT}`)}${rechtsfuss(a)}</div>`;
}

export const VORLAGEN: { id: string; name: string; beschreibung: string; bauen: (a: Angaben) => string }[] = [
  { id: "schlicht", name: "Schlicht", beschreibung: "Nur Text, keine Linien. Kommt überall gleich an — auch dort, wo Bilder abgeschaltet sind.", bauen: schlicht },
  { id: "linie", name: "Mit Trennlinie", beschreibung: "Name über einer dünnen Linie, die Angaben darunter. Der Klassiker im Geschäftsverkehr.", bauen: linie },
  { id: "balken", name: "Farbbalken", beschreibung: "Ein schmaler Balken in der Hausfarbe links neben den Angaben. Fällt auf, ohne ein Bild zu brauchen.", bauen: balken },
  { id: "zwei", name: "Zweispaltig", beschreibung: "Person links, Erreichbarkeit rechts, getrennt durch eine senkrechte Linie. Für viele Angaben.", bauen: zwei },
  { id: "karte", name: "Visitenkarte", beschreibung: "Name und Logo links, Firma und Erreichbarkeit rechts, dazwischen eine senkrechte Linie. Die Vorlage für ein Logo.", bauen: karte },
  { id: "kompakt", name: "Einzeilig", beschreibung: "Alles in wenige Zeilen. Für Antwortketten, in denen sich sonst zehn Signaturen stapeln.", bauen: kompakt },
];

export const PFLICHTFELDER: [keyof Angaben, string, boolean][] = [
  ["firma", "Firma (mit Rechtsform)", true],
  ["sitz", "Sitz der Gesellschaft", true],
  ["gericht", "Registergericht", true],
  ["hrnummer", "Handelsregister-Nr.", true],
  ["geschaeftsfuehrer", "Geschäftsführer", true],
  ["aufsichtsrat", "Aufsichtsratsvorsitz", false],
  ["ustid", "USt-IdNr.", false],
];

/** The labels of the required legal fields that are still empty. */
export const nochOffen = (a: Angaben) => PFLICHTFELDER.filter(([k, , pflicht]) => pflicht && String(a[k]).trim() === "").map(([, l]) => l);

/** Images that lack a numeric width or height attribute but have a size from an attribute or their style. */
export function bildMass(img: Element): { breite: number | null; hoehe: number | null; fest: boolean } {
  const zahl = (s: string | null) => {
    const m = s === null ? null : /^\s*(\d+(?:\.\d+)?)\s*(px)?\s*$/i.exec(s);
    const n = m ? Math.round(parseFloat(m[1])) : 0;
    return n > 0 ? n : null;
  };
  const stil = (name: string) => {
    const m = new RegExp(`(?:^|;)\\s*${name}\\s*:\\s*([^;]+)`, "i").exec(img.getAttribute("style") ?? "");
    return m ? zahl(m[1]) : null;
  };
  const wa = zahl(img.getAttribute("width"));
  const ha = zahl(img.getAttribute("height"));
  return { breite: wa ?? stil("width"), hoehe: ha ?? stil("height"), fest: wa !== null && ha !== null };
}
