// Reduces HTML to the allow-list a note body may hold: the tags, attributes, link schemes and
// style properties of mail bodies. Everything else is removed; the text of unknown tags stays.

const TAGS = new Set([
  "p", "div", "span", "br", "a", "img", "b", "strong", "i", "em", "u", "s", "strike", "font", "hr", "table", "thead",
  "tbody", "tfoot", "tr", "td", "th", "ul", "ol", "li", "blockquote", "pre", "code", "h1", "h2", "h3", "h4", "sub", "sup",
]);
const WEG_MIT_INHALT = new Set(["script", "style", "iframe", "object", "embed", "template", "noscript", "title", "head", "meta", "link", "base", "form", "svg", "math"]);
const ATTRIBUTE = new Set(["href", "src", "alt", "title", "width", "height", "style", "colspan", "rowspan", "align", "valign", "color", "face", "size", "border", "cellpadding", "cellspacing", "target", "dir"]);
const STIL = new Set([
  "color", "background-color", "font-weight", "font-style", "font-size", "font-family", "text-decoration", "text-align",
  "line-height", "margin", "margin-top", "margin-bottom", "margin-left", "margin-right", "padding", "padding-top",
  "padding-bottom", "padding-left", "padding-right", "border", "border-top", "border-bottom", "border-left", "border-right",
  "border-collapse", "width", "height", "max-width", "vertical-align", "display", "letter-spacing", "white-space", "list-style-type",
]);
const BILD = /^data:image\/(png|jpeg|gif|webp|bmp);base64,[a-z0-9+/=\s]*$/i;

export function adresseErlaubt(wert: string, bild: boolean): boolean {
  const v = wert.trim();
  if (/^(https?:|mailto:|tel:|cid:)/i.test(v)) return true;
  if (bild && BILD.test(v)) return true;
  return false;
}

function stilBereinigen(stil: string): string {
  return stil
    .split(";")
    .map((d) => d.trim())
    .filter((d) => {
      const i = d.indexOf(":");
      if (i < 0) return false;
      const name = d.slice(0, i).trim().toLowerCase();
      const wert = d.slice(i + 1).toLowerCase();
      return STIL.has(name) && !/url\s*\(|expression|javascript:/.test(wert);
    })
    .join("; ");
}

function knotenBereinigen(knoten: Node, doc: Document): Node[] {
  if (knoten.nodeType === 3) return [doc.createTextNode(knoten.textContent ?? "")];
  if (knoten.nodeType !== 1) return [];
  const el = knoten as Element;
  const tag = el.tagName.toLowerCase();
  const kinder = () => Array.from(el.childNodes).flatMap((k) => knotenBereinigen(k, doc));
  if (WEG_MIT_INHALT.has(tag)) return [];
  if (!TAGS.has(tag)) return kinder();
  const neu = doc.createElement(tag);
  for (const a of Array.from(el.attributes)) {
    const name = a.name.toLowerCase();
    if (!ATTRIBUTE.has(name)) continue;
    if (name === "href" && !adresseErlaubt(a.value, false)) continue;
    if (name === "src" && !adresseErlaubt(a.value, true)) continue;
    if (name === "style") {
      const s = stilBereinigen(a.value);
      if (s !== "") neu.setAttribute("style", s);
      continue;
    }
    neu.setAttribute(name, a.value);
  }
  for (const k of kinder()) neu.appendChild(k);
  return [neu];
}

/** The HTML cleaned to the allow-list. */
export function htmlBereinigen(html: string): string {
  const doc = new DOMParser().parseFromString(`<!doctype html><body>${html}`, "text/html");
  const ziel = doc.createElement("div");
  for (const k of Array.from(doc.body.childNodes).flatMap((n) => knotenBereinigen(n, doc))) ziel.appendChild(k);
  return ziel.innerHTML;
}

/** A note without HTML as one block per line; an empty line holds a line break. */
export function textAlsHtml(text: string): string {
  const esc = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  return text
    .split("\n")
    .map((z) => (z === "" ? "<div><br></div>" : `<div>${esc(z)}</div>`))
    .join("");
}
