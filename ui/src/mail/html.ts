// HTML of mails: the cleaner for HTML shown in editors and quotes, the safe document of the
// reading pane's frame, and the link rules of the body.
import DOMPurify, { type DOMPurify as Reiniger } from "dompurify";

const ELEMENTE = new Set([
  "p", "div", "span", "br", "a", "img", "b", "strong", "i", "em", "u", "s", "strike", "font", "hr", "table", "thead",
  "tbody", "tfoot", "tr", "td", "th", "ul", "ol", "li", "blockquote", "pre", "code", "h1", "h2", "h3", "h4", "sub", "sup",
]);
const ATTRIBUTE = new Set([
  "href", "src", "alt", "title", "width", "height", "align", "valign", "border", "cellpadding", "cellspacing", "colspan",
  "rowspan", "bgcolor", "color", "face", "size", "style", "data-zarn-zitat",
]);
const EIGENSCHAFTEN = new Set([
  "color", "background-color", "font-family", "font-size", "font-weight", "font-style", "text-decoration", "text-align",
  "vertical-align", "line-height", "border", "border-top", "border-right", "border-bottom", "border-left",
  "border-collapse", "border-spacing", "padding", "padding-top", "padding-right", "padding-bottom", "padding-left",
  "margin", "margin-top", "margin-right", "margin-bottom", "margin-left", "width", "height", "max-width", "max-height",
  "white-space",
]);
/** Elements whose content goes with them (everything else unknown keeps its children). */
const MIT_INHALT = new Set(["script", "style", "head", "title", "template", "noscript", "iframe", "object", "embed", "svg", "math", "frame", "frameset", "textarea", "select", "button"]);

const BILD_DATEN = /^data:image\/(png|jpeg|gif|webp|bmp);base64,/i;

/** True for an address with an allowed scheme or a Base64 image data address. */
export function adresseErlaubt(url: string): boolean {
  const u = url.trim();
  if (BILD_DATEN.test(u)) return true;
  return /^(https?|mailto|tel|cid):/i.test(u);
}

/** One style attribute with only the allowed, harmless properties; "" when nothing is left. */
export function stilReinigen(stil: string): string {
  const aus: string[] = [];
  for (const teil of stil.split(";")) {
    const i = teil.indexOf(":");
    if (i < 0) continue;
    const name = teil.slice(0, i).trim().toLowerCase();
    const wert = teil.slice(i + 1).trim();
    if (!EIGENSCHAFTEN.has(name) || wert === "") continue;
    if (/(url|expression)\s*\(/i.test(wert) || /[\\@]/.test(wert) || wert.includes("/*")) continue;
    if (/^(margin|width|height)/.test(name) && /-\d/.test(wert)) continue;
    aus.push(`${name}: ${wert}`);
  }
  return aus.join("; ");
}

let reiniger: Reiniger | null = null;

// DOMPurify walks the tree as the browser built it, proof against DOM clobbering; our rules for
// addresses and styles run as its hooks.
function reinigerHolen(): Reiniger {
  if (reiniger) return reiniger;
  const r = DOMPurify(window);
  r.addHook("uponSanitizeAttribute", (_knoten, daten) => {
    const a = daten.attrName.toLowerCase();
    if (a === "href" || a === "src") {
      if (adresseErlaubt(daten.attrValue)) daten.forceKeepAttr = true;
      else daten.keepAttr = false;
    } else if (a === "style") {
      const stil = stilReinigen(daten.attrValue);
      if (stil === "") daten.keepAttr = false;
      else daten.attrValue = stil;
    }
  });
  reiniger = r;
  return r;
}

/** The web UI's HTML cleaner: only the allowed elements, attributes, addresses and style properties. */
export function htmlReinigen(html: string): string {
  return reinigerHolen().sanitize(html, {
    ALLOWED_TAGS: [...ELEMENTE],
    ALLOWED_ATTR: [...ATTRIBUTE],
    FORBID_CONTENTS: [...MIT_INHALT],
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    ALLOW_UNKNOWN_PROTOCOLS: false,
    KEEP_CONTENT: true,
    RETURN_TRUSTED_TYPE: false,
  }) as string;
}

/** True for a picture carried in the mail itself; every other address would be fetched from outside. */
export function bildEingebettet(url: string): boolean {
  return /^\s*data:image\//i.test(url);
}

/** Where an editor keeps the address of a picture from outside that it does not load. */
const FERN = "data-fern-src";
const FERN_TITEL = "Bild von aussen — wird hier nicht geladen";
/**
 * Opens every address this page set aside. HTML pasted or dropped into an editor can carry the attribute too (a
 * sender can put one into a mail): without this page's mark it is no address of ours and never becomes a source.
 */
const FERN_MARKE = Array.from(crypto.getRandomValues(new Uint8Array(12)), (z) => z.toString(16).padStart(2, "0")).join("");

/** Sets one attribute in another's place, so that the HTML handed back reads as it came. */
function umbenennen(e: Element, von: string, nach: string, wert: string): void {
  const alle = Array.from(e.attributes).map((a): [string, string] => (a.name === von ? [nach, wert] : [a.name, a.value]));
  for (const a of Array.from(e.attributes)) e.removeAttribute(a.name);
  for (const [name, w] of alle) e.setAttribute(name, w);
}

/** Parsed as a body of its own, so that leading white space stays. */
function koerper(html: string): HTMLElement {
  return new DOMParser().parseFromString(`<body>${html}</body>`, "text/html").body;
}

/**
 * Cleaned HTML for an editor in the live page, where every picture from outside would load at once: their addresses
 * move aside (`fernFreigeben` puts them back), so that nothing is fetched, as in the reading pane.
 */
export function fernSperren(html: string): string {
  const k = koerper(html);
  let gesperrt = false;
  k.querySelectorAll("img").forEach((b) => {
    // Whatever came in under our attribute is not ours: it goes before anything is set aside.
    if (b.hasAttribute(FERN)) {
      b.removeAttribute(FERN);
      gesperrt = true;
    }
    const src = b.getAttribute("src");
    // A picture carried in the mail (data:, cid:) is no fetch from outside.
    if (src === null || bildEingebettet(src) || /^\s*cid:/i.test(src)) return;
    const titel = !b.hasAttribute("title");
    umbenennen(b, "src", FERN, `${FERN_MARKE}${titel ? "t" : "-"}${src}`);
    if (titel) b.setAttribute("title", FERN_TITEL);
    gesperrt = true;
  });
  return gesperrt ? k.innerHTML : html;
}

/**
 * The editor's HTML as it is kept and sent: the addresses `fernSperren` moved aside back in place; the attribute
 * without this page's mark (pasted, dropped) is dropped.
 */
export function fernFreigeben(html: string): string {
  if (!html.includes(FERN)) return html;
  const k = koerper(html);
  k.querySelectorAll(`img[${FERN}]`).forEach((b) => {
    const wert = b.getAttribute(FERN) ?? "";
    if (!wert.startsWith(FERN_MARKE) || b.hasAttribute("src")) {
      b.removeAttribute(FERN);
      return;
    }
    if (wert.charAt(FERN_MARKE.length) === "t" && b.getAttribute("title") === FERN_TITEL) b.removeAttribute("title");
    umbenennen(b, FERN, "src", wert.slice(FERN_MARKE.length + 1));
  });
  return k.innerHTML;
}

/**
 * HTML as the reading pane shows it, for the quote of a reply or forward and the signature preview of compose:
 * pictures from outside lose their address and are not fetched, so that no sender learns the mail was opened.
 * Pictures carried in the mail (data: and cid: addresses) stay.
 */
export function ohneFremdeBilder(html: string): string {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html");
  for (const img of Array.from(doc.body.querySelectorAll("img"))) {
    const src = img.getAttribute("src");
    if (src !== null && !/^\s*(data:image\/|cid:)/i.test(src)) img.removeAttribute("src");
  }
  return doc.body.innerHTML;
}

/** Escapes text for HTML. */
export function esc(t: string): string {
  return t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

// ---- The reading pane's frame ----

/** What the frame may load: nothing from outside, inline styles, pictures embedded in the mail. */
export const RAHMEN_REGEL = "default-src 'none'; style-src 'unsafe-inline'; img-src data: cid:; font-src data:; form-action 'none'";

const GRUNDSTIL =
  "html,body{background:#fff;color:#1d1d22;}body{font:14px/1.55 sans-serif;padding:14px;margin:0;}img,table{max-width:100%;}";
const WACHSSTIL = "html,body{height:auto!important;min-height:0!important;overflow:visible!important;}";

/** Elements that can run, load or navigate; they never reach the frame. */
const GEFAEHRLICH = "script,noscript,iframe,frame,frameset,object,embed,applet,base,link,meta,form,portal,template";

let laufnummer = 0;

/**
 * The document the reading pane shows in its sandboxed frame: the mail's HTML without anything
 * that runs, loads or navigates, a base style first, a growing style last, a policy that loads
 * nothing from outside, the language "de" when none is given, and a number unique to this rendering.
 */
export function rahmenDokument(html: string): { doc: string; nummer: number } {
  const nummer = ++laufnummer;
  const d = new DOMParser().parseFromString(html, "text/html");
  d.querySelectorAll(GEFAEHRLICH).forEach((e) => e.remove());
  d.querySelectorAll("style").forEach((e) => (e.textContent = (e.textContent ?? "").replace(/url\s*\([^)]*\)?|@import[^;]*;?/gi, "none")));
  d.querySelectorAll("*").forEach((e) => {
    for (const attr of Array.from(e.attributes)) {
      const n = attr.name.toLowerCase();
      if (n.startsWith("on") || n === "formaction" || n === "srcdoc" || n === "ping") e.removeAttribute(attr.name);
      else if ((n === "href" || n === "xlink:href" || n === "action") && /^\s*(javascript|vbscript|data:text)/i.test(attr.value))
        e.removeAttribute(attr.name);
      // Nothing is fetched from outside: only pictures carried in the mail itself stay.
      else if ((n === "src" || n === "srcset" || n === "background" || n === "poster" || n === "lowsrc" || n === "dynsrc") && !bildEingebettet(attr.value))
        e.removeAttribute(attr.name);
      else if (n === "style" && /url\s*\(/i.test(attr.value)) e.setAttribute("style", attr.value.replace(/url\s*\([^)]*\)?/gi, "none"));
    }
  });
  const kopf = d.head;
  const regel = d.createElement("meta");
  regel.setAttribute("http-equiv", "Content-Security-Policy");
  regel.setAttribute("content", RAHMEN_REGEL);
  const grund = d.createElement("style");
  grund.textContent = GRUNDSTIL;
  kopf.prepend(regel, grund);
  const wachs = d.createElement("style");
  wachs.textContent = WACHSSTIL;
  (d.body ?? kopf).append(wachs);
  if (!d.documentElement.getAttribute("lang")) d.documentElement.setAttribute("lang", "de");
  d.documentElement.setAttribute("data-lauf", String(nummer));
  return { doc: "<!doctype html>" + d.documentElement.outerHTML, nummer };
}

// ---- Links ----

/** The address of a mailto link when it is one plain address, else null. */
export function mailtoAdresse(href: string): string | null {
  if (!/^mailto:/i.test(href)) return null;
  let rest = href.slice(7);
  try {
    rest = decodeURIComponent(rest);
  } catch {
    /* keep as it is */
  }
  const q = rest.indexOf("?");
  const a = (q < 0 ? rest : rest.slice(0, q)).trim();
  if (/[\s"'<>,;]/.test(a)) return null;
  const at = a.indexOf("@");
  if (at <= 0 || a.indexOf("@", at + 1) >= 0) return null;
  const dom = a.slice(at + 1);
  const punkt = dom.indexOf(".");
  if (punkt <= 0 || punkt === dom.length - 1) return null;
  return a;
}

/** What a click on a link in the body does. */
export function linkZiel(href: string): { art: "verfassen"; an: string } | { art: "extern"; url: string } | { art: "nichts" } {
  const h = href.trim();
  const an = mailtoAdresse(h);
  if (an) return { art: "verfassen", an };
  if (/^(https?:\/\/|mailto:|tel:)/i.test(h)) return { art: "extern", url: h };
  return { art: "nichts" };
}

/** A recipient list as the header shows it: the own address as "dich (…)", names with their address. */
export function empfaengerText(liste: readonly { name: string | null; email: string }[], eigen: string): string {
  if (liste.length === 0) return "dir";
  const e = eigen.trim().toLowerCase();
  return liste
    .map((a) => {
      if (e !== "" && a.email.toLowerCase() === e) return `dich (${a.email})`;
      if (a.name && a.name !== a.email) return `${a.name} (${a.email})`;
      return a.email;
    })
    .join(", ");
}
