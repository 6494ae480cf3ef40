// The settings section "Signaturen": the list of signatures with a small editor, the import of an
// HTML file with its images, measuring images before saving, and the builder "Signatur bauen".
import { useEffect, useRef, useState } from "react";
import { api, type KontoDto } from "../api";
import { Bestaetigungsdialog, fehlerText } from "../kalender/gemeinsam";
import { eindeutigerName, markeSetzen, namenPruefen, signaturAus, type Signatur } from "../kontakte/signaturen";
import { angabenAus, bildMass, LEERE_ANGABEN, logoMasse, nochOffen, PFLICHTFELDER, VORLAGEN, type Angaben } from "../kontakte/vorlagen";
import { adresseErlaubt, htmlReinigen as htmlBereinigen } from "../mail/html";
import { stilAnweisungen } from "./stilregeln";

const FARBEN = ["#2563eb", "#0f766e", "#b91c1c", "#7c3aed", "#c2410c", "#334155"];
const FELDER: [keyof Angaben, string][] = [
  ["name", "Name"], ["rolle", "Funktion"], ["firma", "Firma"], ["email", "E-Mail"], ["telefon", "Telefon"],
  ["mobil", "Mobil"], ["webseite", "Webseite"], ["strasse", "Straße"], ["plz", "PLZ"], ["ort", "Ort"],
];
const BEISPIEL: Partial<Record<keyof Angaben, string>> = {
  firma: "Nordwerk GmbH", sitz: "Kiel", gericht: "Amtsgericht Kiel", hrnummer: "HRB 12345",
  geschaeftsfuehrer: "Lena Brandt", aufsichtsrat: "nur falls vorhanden", ustid: "DE123456789",
};

/** Loads an image and answers its natural size, or null after 4 s or on failure. */
function natuerlicheGroesse(src: string): Promise<{ w: number; h: number } | null> {
  return new Promise((fertig) => {
    const img = new Image();
    const uhr = setTimeout(() => fertig(null), 4000);
    img.onload = () => {
      clearTimeout(uhr);
      fertig(img.naturalWidth > 0 && img.naturalHeight > 0 ? { w: img.naturalWidth, h: img.naturalHeight } : null);
    };
    img.onerror = () => {
      clearTimeout(uhr);
      fertig(null);
    };
    img.src = src;
  });
}

/** Gives every image with a partial size both attributes and style sizes; counts fixed and unmeasurable ones. */
export async function bilderMessen(html: string): Promise<{ html: string; fest: number; offen: number }> {
  const doc = new DOMParser().parseFromString(`<!doctype html><body>${html}`, "text/html");
  let fest = 0;
  let offen = 0;
  for (const img of Array.from(doc.body.querySelectorAll("img"))) {
    const m = bildMass(img);
    if (m.fest || (m.breite === null && m.hoehe === null)) continue;
    let { breite, hoehe } = m;
    if (breite === null || hoehe === null) {
      const n = await natuerlicheGroesse(img.getAttribute("src") ?? "");
      if (!n) {
        offen++;
        continue;
      }
      if (breite === null) breite = Math.max(1, Math.round((hoehe! * n.w) / n.h));
      else hoehe = Math.max(1, Math.round((breite * n.h) / n.w));
    }
    img.setAttribute("width", String(breite));
    img.setAttribute("height", String(hoehe));
    const stil = (img.getAttribute("style") ?? "").replace(/(^|;)\s*(width|height)\s*:[^;]*/gi, "").replace(/^;+/, "");
    img.setAttribute("style", `${stil ? `${stil};` : ""}width:${breite}px;height:${hoehe}px`);
    fest++;
  }
  return { html: fest > 0 ? doc.body.innerHTML : html, fest, offen };
}

const brauchtMass = (html: string) =>
  Array.from(new DOMParser().parseFromString(html, "text/html").querySelectorAll("img")).some((i) => {
    const m = bildMass(i);
    return !m.fest && (m.breite !== null || m.hoehe !== null);
  });

const lesen = (f: File, als: "text" | "url") =>
  new Promise<string>((fertig, scheitern) => {
    const r = new FileReader();
    r.onload = () => fertig(String(r.result));
    r.onerror = () => scheitern(`${f.name} liess sich nicht lesen.`);
    if (als === "text") r.readAsText(f);
    else r.readAsDataURL(f);
  });

const stilblattLesbar = () => typeof CSSStyleSheet === "function" && typeof CSSStyleSheet.prototype.replaceSync === "function";
/** A style attribute written as "name: value" pairs joined by "; ", as the HTML cleaner writes the ones it keeps. */
const stilGeformt = (stil: string) =>
  stil
    .split(";")
    .flatMap((teil) => {
      const i = teil.indexOf(":");
      const name = teil.slice(0, i).trim().toLowerCase();
      const wert = teil.slice(i + 1).trim();
      return i < 0 || name === "" || wert === "" ? [] : [`${name}: ${wert}`];
    })
    .join("; ");
const nichtAnsElement = (kopf: string) => `\`${kopf}\` lässt sich nicht ans Element schreiben und wurde weggelassen.`;

/** Imports a signature from an HTML file and its images; answers the HTML, its size and the complaints. */
/** Picture kinds a signature logo may have: raster pictures only, an SVG drawing can carry scripts and web links. */
export const LOGO_ARTEN = ["image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp"];

/** Why a chosen file cannot become the logo, or null when it can. */
export function logoKlage(f: File): string | null {
  if (!f.type.startsWith("image/")) return `${f.name} ist kein Bild.`;
  if (!LOGO_ARTEN.includes(f.type.toLowerCase())) {
    return `${f.name} ist kein Rasterbild — als Logo gehen PNG, JPEG, GIF, WebP oder BMP.`;
  }
  return null;
}

export async function importieren(dateien: File[]): Promise<{ html: string | null; bytes: number; klagen: string[] }> {
  try {
    const quelle = dateien.find((f) => /\.html?$/i.test(f.name));
    if (!quelle) return { html: null, bytes: 0, klagen: ["Es war keine .html-Datei dabei — die Bilder allein ergeben keine Signatur."] };
    const bilder = new Map<string, string>();
    for (const f of dateien) if (f.type.startsWith("image/")) bilder.set(f.name.toLowerCase(), await lesen(f, "url"));
    const doc = new DOMParser().parseFromString(await lesen(quelle, "text"), "text/html");
    const klagen: string[] = [];
    const eigen = new Map<Element, string>();
    for (const el of Array.from(doc.querySelectorAll("[style]"))) eigen.set(el, el.getAttribute("style") ?? "");
    const bloecke = Array.from(doc.querySelectorAll("style"));
    if (bloecke.length > 0 && !stilblattLesbar())
      klagen.push("Die Stilregeln konnten nicht gelesen werden — die Signatur trägt nur, was direkt am Element stand.");
    else
      for (const st of bloecke) {
        // Each statement is parsed alone: a rule the parser drops leaves an empty sheet behind and is named.
        const blaetter: { kopf: string; blatt: CSSStyleSheet }[] = [];
        try {
          for (const a of stilAnweisungen(st.textContent ?? "")) {
            const blatt = new CSSStyleSheet();
            blatt.replaceSync(a.text);
            blaetter.push({ kopf: a.kopf, blatt });
          }
        } catch (e) {
          klagen.push(`Ein <style>-Block liess sich nicht lesen: ${fehlerText(e)}`);
          continue;
        }
        for (const { kopf, blatt } of blaetter) {
          const regeln = Array.from(blatt.cssRules);
          if (regeln.length === 0)
            klagen.push(kopf.startsWith("@") ? nichtAnsElement(kopf) : `\`${kopf}\` liess sich nicht lesen — weggelassen.`);
          for (const regel of regeln) {
            if (!(regel instanceof CSSStyleRule)) {
              klagen.push(nichtAnsElement(regel.cssText.split("{")[0].trim()));
              continue;
            }
            let treffer: Element[];
            try {
              treffer = Array.from(doc.querySelectorAll(regel.selectorText));
            } catch {
              klagen.push(`\`${regel.selectorText}\` liess sich nicht lesen — weggelassen.`);
              continue;
            }
            for (const el of treffer) for (const p of Array.from(regel.style)) (el as HTMLElement).style.setProperty(p, regel.style.getPropertyValue(p));
          }
        }
      }
    for (const [el, stil] of eigen) if (stil) (el as HTMLElement).setAttribute("style", `${(el as HTMLElement).getAttribute("style") ?? ""};${stil}`);
    if (doc.querySelector('link[rel~="stylesheet" i]')) klagen.push('Eine ausgelagerte Stilvorlage (<link rel="stylesheet">) wurde nicht geladen — was daraus kam, fehlt.');
    doc.querySelectorAll("script,iframe,object,embed,link,meta,base,form,input,button,select,textarea,title,noscript,style").forEach((e) => e.remove());
    for (const el of Array.from(doc.querySelectorAll("*"))) {
      for (const a of Array.from(el.attributes)) {
        const n = a.name.toLowerCase();
        if (n.startsWith("on")) {
          klagen.push(`\`${n}\` an einem <${el.tagName.toLowerCase()}> wurde entfernt — Mails führen nichts aus.`);
          el.removeAttribute(a.name);
        } else if ((n === "href" || n === "src") && /^\s*javascript:/i.test(a.value)) {
          klagen.push("Ein `javascript:`-Verweis wurde entfernt.");
          el.removeAttribute(a.name);
        } else if (n === "class" || n === "id") el.removeAttribute(a.name);
      }
    }
    const ersetzen = (roh: string): string => {
      const v = roh.trim().replace(/^['"]|['"]$/g, "");
      if (v === "" || /^(data:|cid:)/i.test(v)) return v;
      if (/^(https?:|mailto:)/i.test(v)) {
        klagen.push(`\`${v.length > 60 ? `${v.slice(0, 57)}…` : v}\` liegt im Netz — viele Mailprogramme laden solche Bilder nicht und zeigen einen leeren Rahmen.`);
        return v;
      }
      let name = v.split(/[?#]/)[0].split("/").pop() ?? "";
      try {
        name = decodeURIComponent(name);
      } catch {
        /* keep it as written */
      }
      const daten = bilder.get(name.toLowerCase());
      if (daten) return daten;
      klagen.push(`\`${v}\` wurde nicht mitgewählt — das Bild fehlt in der Signatur.`);
      return v;
    };
    for (const img of Array.from(doc.querySelectorAll("img[src]"))) img.setAttribute("src", ersetzen(img.getAttribute("src")!));
    for (const el of Array.from(doc.querySelectorAll("[style]")))
      el.setAttribute("style", el.getAttribute("style")!.replace(/url\(([^)]*)\)/gi, (_, u: string) => `url(${ersetzen(u)})`));
    // Style attributes in the cleaner's own form, so that only a real removal counts as a change.
    for (const el of Array.from(doc.querySelectorAll("[style]"))) el.setAttribute("style", stilGeformt(el.getAttribute("style")!));
    const roh = doc.body.innerHTML.replace(/<!--[\s\S]*?-->/g, "").trim();
    const html = htmlBereinigen(roh);
    if (html !== roh) klagen.push("Nicht unterstütztes oder unsicheres HTML wurde aus der Signatur entfernt.");
    return { html, bytes: new TextEncoder().encode(html).length, klagen };
  } catch (e) {
    return { html: null, bytes: 0, klagen: [fehlerText(e)] };
  }
}

function Zeile(p: {
  s: Signatur;
  konten: KontoDto[];
  aendern: (s: Partial<Signatur>) => void;
  marke: (m: "standard" | "standardAntwort") => void;
  loeschen: () => void;
}) {
  const editor = useRef<HTMLDivElement>(null);
  const [quelle, setQuelle] = useState<string | null>(null);
  const [bericht, setBericht] = useState<{ bytes: number; klagen: string[] } | null>(null);
  const datei = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (editor.current && document.activeElement !== editor.current) editor.current.innerHTML = htmlBereinigen(p.s.html);
  }, [p.s.html, quelle]);
  const befehl = (b: string) => document.execCommand(b);
  return (
    <div className="pim-kasten" style={{ display: "flex", flexDirection: "column", gap: 6, background: "transparent" }}>
      <div className="pim-feld-reihe">
        <input type="text" placeholder="Name der Signatur" aria-label="Name der Signatur" value={p.s.name} onChange={(e) => p.aendern({ name: e.target.value })} style={{ flex: 1 }} />
        <select value={p.s.konto ?? ""} title="Für welches Postfach diese Signatur vorgewählt ist" onChange={(e) => p.aendern({ konto: e.target.value === "" ? null : e.target.value })}>
          <option value="">Alle Postfächer</option>
          {p.konten.map((k) => (
            <option key={k.adresse} value={k.adresse}>
              {k.adresse}
            </option>
          ))}
        </select>
        <button className="pim-knopf" title="Standard: bei neuen Nachrichten vorgewählt" aria-pressed={p.s.standard} onClick={() => p.marke("standard")}>
          <i aria-hidden className={p.s.standard ? "ph-fill ph-star" : "ph ph-star"} style={{ color: p.s.standard ? "var(--warn)" : undefined }} /> Neu
        </button>
        <button className="pim-knopf" title="Bei Antworten und Weiterleitungen vorgewählt" aria-pressed={p.s.standardAntwort} onClick={() => p.marke("standardAntwort")}>
          <i aria-hidden className="ph ph-arrow-bend-up-left" style={{ color: p.s.standardAntwort ? "var(--ac)" : undefined }} /> Antwort
        </button>
        <button className="pim-icon" aria-label="Signatur löschen" onClick={p.loeschen}>
          <i aria-hidden className="ph ph-trash" />
        </button>
      </div>
      <div className="pim-feld-reihe">
        <button className="pim-icon" aria-label="Fett" onMouseDown={(e) => (e.preventDefault(), befehl("bold"))}>
          <i aria-hidden className="ph ph-text-b" />
        </button>
        <button className="pim-icon" aria-label="Kursiv" onMouseDown={(e) => (e.preventDefault(), befehl("italic"))}>
          <i aria-hidden className="ph ph-text-italic" />
        </button>
        <button className="pim-icon" aria-label="Unterstrichen" onMouseDown={(e) => (e.preventDefault(), befehl("underline"))}>
          <i aria-hidden className="ph ph-text-underline" />
        </button>
        <button
          className="pim-icon"
          title="Link setzen"
          aria-label="Link setzen"
          onMouseDown={(e) => {
            e.preventDefault();
            const url = window.prompt("Adresse des Links");
            if (url === null) return;
            if (url.trim() === "") befehl("unlink");
            else if (adresseErlaubt(url)) document.execCommand("createLink", false, url.trim());
          }}
        >
          <i aria-hidden className="ph ph-link" />
        </button>
        <span className="pim-blass">|</span>
        <button className="pim-knopf" title="Eine .html-Datei einlesen — Bilder daneben gleich mit markieren" onClick={() => datei.current?.click()}>
          Aus Datei
        </button>
        <input
          ref={datei}
          type="file"
          multiple
          hidden
          accept=".html,.htm,image/*"
          onChange={async (e) => {
            const r = await importieren(Array.from(e.target.files ?? []));
            e.target.value = "";
            setBericht({ bytes: r.bytes, klagen: r.klagen });
            if (r.html !== null) {
              p.aendern({ html: r.html });
              if (quelle !== null) setQuelle(r.html);
            }
          }}
        />
        <button className={`pim-knopf${quelle !== null ? " an" : ""}`} title="Den HTML-Quelltext zeigen und bearbeiten"
          onClick={() => {
            if (quelle !== null) {
              p.aendern({ html: htmlBereinigen(quelle) });
              setQuelle(null);
            } else setQuelle(p.s.html);
          }}>
          HTML
        </button>
        <span className="pim-blass" style={{ fontSize: 11.5 }}>
          Ein Bild (Logo) lässt sich direkt hineinkopieren.
        </span>
      </div>
      {quelle !== null ? (
        <textarea style={{ height: 180, fontFamily: "'IBM Plex Mono', monospace" }} value={quelle} aria-label="HTML-Quelltext"
          onChange={(e) => setQuelle(e.target.value)} onBlur={() => p.aendern({ html: htmlBereinigen(quelle) })} />
      ) : (
        <div
          ref={editor}
          contentEditable
          suppressContentEditableWarning
          aria-label="Signatur"
          style={{ minHeight: 64, background: "#ffffff", color: "#374151", fontSize: 13, lineHeight: 1.55, padding: 8, borderRadius: 6, outline: "none" }}
          onBlur={(e) => p.aendern({ html: htmlBereinigen(e.currentTarget.innerHTML) })}
        />
      )}
      {bericht && (
        <div className="pim-kasten">
          {bericht.bytes > 0 && (
            <div style={{ color: bericht.bytes > 250_000 ? "var(--warn)" : undefined }}>
              {Math.max(1, Math.round(bericht.bytes / 1024))} KB{bericht.bytes > 250_000 ? " — das geht mit jeder Mail hinaus. Meist ist ein Bild zu gross." : ""}
            </div>
          )}
          {bericht.klagen.slice(0, 8).map((k, i) => (
            <div key={i}>{k}</div>
          ))}
          {bericht.klagen.length > 8 && <div>… und {bericht.klagen.length - 8} weitere.</div>}
        </div>
      )}
    </div>
  );
}

function Baukasten(p: { konten: KontoDto[]; liste: Signatur[] | null; anhaengen: (name: string, html: string) => Promise<void> }) {
  const [offen, setOffen] = useState(false);
  const [a, setA] = useState<Angaben>(LEERE_ANGABEN);
  const [geladen, setGeladen] = useState(false);
  const [vorlage, setVorlage] = useState(VORLAGEN[0].id);
  const [meldung, setMeldung] = useState<string | null>(null);
  const [sucht, setSucht] = useState(false);
  const datei = useRef<HTMLInputElement>(null);
  const erstes = p.konten.find((k) => k.verbunden) ?? p.konten[0];

  useEffect(() => {
    api.signaturAngaben().then(
      (x) => {
        const n = angabenAus(x);
        if (n.name === "" && erstes) n.name = erstes.name;
        if (n.email === "" && erstes) n.email = erstes.adresse;
        setA(n);
        setGeladen(true);
      },
      () => setGeladen(true),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.konten.length]);
  useEffect(() => {
    if (!geladen) return;
    const uhr = setTimeout(() => api.signaturAngabenSetzen({ angaben: { ...a } }).catch(() => undefined), 700);
    return () => clearTimeout(uhr);
  }, [a, geladen]);

  const setze = (teil: Partial<Angaben>) => setA((x) => ({ ...x, ...teil }));
  const { hoehe, breite } = logoMasse(a);
  const offenListe = nochOffen(a);

  const ausKontakt = async () => {
    const adresse = a.email.trim() || erstes?.adresse || "";
    if (adresse === "") {
      setMeldung("Ohne verbundenes Postfach gibt es keine Adresse, zu der gesucht werden könnte.");
      return;
    }
    setSucht(true);
    try {
      const l = await api.kontakteSuchen({ suche: adresse });
      const k = l.find((x) => x.adressen.some((y) => y.toLowerCase() === adresse.toLowerCase()));
      if (!k) setMeldung(`Zu ${adresse} steht kein Kontakt im Adressbuch — die Felder bleiben, wie sie sind.`);
      else {
        const teil: Partial<Angaben> = { email: adresse };
        if (k.name.trim()) teil.name = k.name;
        if (k.firma?.trim()) teil.firma = k.firma;
        if (k.telefone[0]) teil.telefon = k.telefone[0];
        if (k.telefone[1]) teil.mobil = k.telefone[1];
        if (k.anschrift?.strasse.trim()) teil.strasse = k.anschrift.strasse;
        if (k.anschrift?.plz.trim()) teil.plz = k.anschrift.plz;
        if (k.anschrift?.ort.trim()) teil.ort = k.anschrift.ort;
        setze(teil);
        setMeldung(`Aus „${k.name}" gefüllt. Funktion und Webseite stehen in keinem Kontakt — die bleiben deine Sache.`);
      }
    } catch (e) {
      setMeldung(fehlerText(e));
    } finally {
      setSucht(false);
    }
  };

  const logoWaehlen = async (f: File) => {
    const klage = logoKlage(f);
    if (klage) {
      setMeldung(klage);
      return;
    }
    let url: string;
    try {
      url = await lesen(f, "url");
    } catch {
      setMeldung(`${f.name} liess sich nicht lesen.`);
      return;
    }
    if (url.length > 300_000) {
      setMeldung(`${f.name} ist ${Math.round(url.length / 1024)} KB groß — mehr als 293 KB geht nicht, denn das Logo hängt an jeder Mail. Ein Logo braucht selten mehr als 20 KB.`);
      return;
    }
    const n = await natuerlicheGroesse(url);
    const neu = { ...a, logo: url, logoBreiteNatur: n?.w ?? 0, logoHoeheNatur: n?.h ?? 0 };
    setA(neu);
    const kb = Math.max(1, Math.round(url.length / 1024));
    setMeldung(
      n
        ? `Logo übernommen (${kb} KB, ${n.w}×${n.h} Punkte). In der Signatur steht es ${logoMasse(neu).hoehe} Punkte hoch — die Höhe lässt sich unten einstellen.`
        : `Logo übernommen (${kb} KB). Die Grösse liess sich nicht messen; die Breite wird beim Speichern nachgemessen.`,
    );
  };

  const gewaehlt = VORLAGEN.find((v) => v.id === vorlage)!;
  return (
    <div className="pim-kasten" style={{ background: "transparent" }}>
      <button className="pim-icon" style={{ fontWeight: 600 }} aria-expanded={offen} onClick={() => setOffen(!offen)}>
        <i aria-hidden className="ph ph-magic-wand" /> Signatur bauen
      </button>
      {offen && (
        <div style={{ display: "flex", flexDirection: "column", gap: 10, marginTop: 8 }}>
          <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(150px, 1fr))", gap: 8 }}>
            {FELDER.map(([k, label]) => (
              <label key={k} className="pim-feld">
                <span>{label}</span>
                <input type="text" value={String(a[k])} onChange={(e) => setze({ [k]: e.target.value })} />
              </label>
            ))}
          </div>
          <div className="pim-feld-reihe">
            <span>Farbe</span>
            {FARBEN.map((f) => (
              <button key={f} className={`kal-farbe${a.farbe.toLowerCase() === f ? " an" : ""}`} style={{ background: f }} aria-label={f} onClick={() => setze({ farbe: f })} />
            ))}
            <label className="kal-farbe" title="Eigene Farbe wählen — sie muss auf weissem Grund lesbar bleiben"
              style={{ background: FARBEN.includes(a.farbe.toLowerCase()) ? "conic-gradient(red, yellow, lime, aqua, blue, magenta, red)" : a.farbe, position: "relative", overflow: "hidden" }}>
              <input type="color" value={a.farbe} onChange={(e) => setze({ farbe: e.target.value })} style={{ opacity: 0, position: "absolute", inset: 0 }} />
            </label>
            <button className="pim-knopf pim-rechts" disabled={sucht} onClick={() => void ausKontakt()}>
              {sucht ? "Sucht…" : "Aus meinem Kontakt füllen"}
            </button>
          </div>
          {meldung && <div className="pim-blass">{meldung}</div>}
          <div className="pim-feld-reihe">
            <span>Logo</span>
            {a.logo ? <img src={a.logo} alt="Logo" style={{ height: hoehe, width: breite || "auto", background: "#fff" }} /> : <span className="pim-blass">keines</span>}
            <button className="pim-knopf" onClick={() => datei.current?.click()}>
              {a.logo ? "Anderes wählen" : "Bild wählen"}
            </button>
            <input ref={datei} type="file" hidden accept={LOGO_ARTEN.join(",")} onChange={(e) => (e.target.files?.[0] && void logoWaehlen(e.target.files[0]), (e.target.value = ""))} />
            {a.logo && (
              <button className="pim-knopf" onClick={() => (setze({ logo: "" }), setMeldung(null))}>
                Entfernen
              </button>
            )}
          </div>
          {a.logo && (
            <div className="pim-feld-reihe">
              <span>Höhe</span>
              <input type="range" min={20} max={200} step={2} value={hoehe} aria-label="Höhe" onChange={(e) => setze({ logoHoehe: Number(e.target.value) })} />
              <span>
                {hoehe} Punkte{breite ? ` · ${breite} breit` : ""}
              </span>
              {hoehe !== 44 && (
                <button className="pim-knopf" title="Zurück auf die Vorgabe (44 Punkte)" onClick={() => setze({ logoHoehe: 0 })}>
                  Vorgabe
                </button>
              )}
            </div>
          )}
          <div className="pim-kasten">
            <label className="pim-feld-reihe">
              <input type="checkbox" checked={a.pflicht} onChange={(e) => setze({ pflicht: e.target.checked })} />
              <strong>Pflichtangaben nach § 35a GmbHG mitsetzen</strong>
            </label>
            <p className="pim-blass" style={{ margin: "4px 0" }}>
              Eine Mail an einen bestimmten Geschäftspartner gilt als Geschäftsbrief. Andere Rechtsformen tragen andere Pflichten — das hier ist der Fuss einer GmbH.
            </p>
            {a.pflicht && (
              <>
                <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(170px, 1fr))", gap: 8 }}>
                  {PFLICHTFELDER.map(([k, label, pflicht]) => (
                    <label key={k} className="pim-feld">
                      <span>
                        {label}
                        {pflicht ? " *" : ""}
                      </span>
                      <input type="text" placeholder={BEISPIEL[k]} value={String(a[k])} onChange={(e) => setze({ [k]: e.target.value })} />
                    </label>
                  ))}
                </div>
                <p style={{ color: offenListe.length ? "var(--warn)" : "var(--good, #4fb37a)" }}>
                  {offenListe.length
                    ? `Noch offen: ${offenListe.join(", ")}. Ohne diese Angaben ist der Fuss kein vollständiger Geschäftsbrief.`
                    : "Alle Pflichtangaben stehen. Geschäftsführer bitte mit ausgeschriebenem Vornamen."}
                </p>
              </>
            )}
          </div>
          <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(270px, 1fr))", gap: 8 }} role="radiogroup" aria-label="Vorlagen">
            {VORLAGEN.map((v) => (
              <div key={v.id} role="radio" aria-checked={vorlage === v.id} className="pim-kasten" onClick={() => setVorlage(v.id)}
                style={{ cursor: "pointer", borderColor: vorlage === v.id ? "var(--ac)" : undefined, background: vorlage === v.id ? "var(--sel)" : "transparent" }}>
                <div className="pim-feld-reihe">
                  <i aria-hidden className={vorlage === v.id ? "ph-fill ph-radio-button" : "ph ph-circle"} /> <strong>{v.name}</strong>
                </div>
                <div style={{ background: "#fff", padding: 8, borderRadius: 6, margin: "6px 0", overflow: "hidden" }} dangerouslySetInnerHTML={{ __html: htmlBereinigen(v.bauen(a)) }} />
                <small className="pim-blass">{v.beschreibung}</small>
              </div>
            ))}
          </div>
          <div className="pim-feld-reihe">
            <button
              className="pim-knopf akzent"
              disabled={p.liste === null}
              onClick={async () => {
                api.signaturAngabenSetzen({ angaben: { ...a } }).catch(() => undefined);
                await p.anhaengen(gewaehlt.name, gewaehlt.bauen(a));
                setMeldung(`„${eindeutigerName(gewaehlt.name, p.liste ?? [])}" steht jetzt unten in der Liste — gespeichert ist sie damit noch nicht.`);
              }}
            >
              „{gewaehlt.name}" als neue Signatur
            </button>
            <span className="pim-blass">Sie landet unten in der Liste und lässt sich dort weiter bearbeiten.</span>
          </div>
        </div>
      )}
    </div>
  );
}

/** The settings section; `konten` is the account list the settings screen loaded (empty on failure). */
export default function SignaturenEinstellungen(p: { konten: KontoDto[] }) {
  const [liste, setListe] = useState<Signatur[] | null>(null);
  const [fehler, setFehler] = useState<string | null>(null);
  const [erfolg, setErfolg] = useState<string | null>(null);
  const [frage, setFrage] = useState<number | null>(null);
  useEffect(() => {
    api.signaturen().then(
      (l) => setListe((Array.isArray(l) ? l : []).map(signaturAus)),
      (e) => {
        setListe([]);
        setFehler(fehlerText(e));
      },
    );
  }, []);

  const aendern = (neu: Signatur[]) => {
    setListe(neu);
    setErfolg(null);
  };

  const speichern = async (pruefen: boolean) => {
    if (!liste) return;
    if (pruefen) {
      const f = namenPruefen(liste);
      if (f) {
        setFehler(f);
        return;
      }
    }
    let fest = 0;
    let offen = 0;
    const gesendet: Signatur[] = [];
    for (const s of liste) {
      const m = await bilderMessen(s.html);
      fest += m.fest;
      offen += m.offen;
      gesendet.push({ ...s, html: m.html });
    }
    try {
      await api.signaturenSetzen({ liste: gesendet as unknown as Record<string, unknown>[] });
      setListe(gesendet);
      setErfolg(fest === 0 ? "Gespeichert." : `Gespeichert. ${fest === 1 ? "Ein Bild hat" : `${fest} Bilder haben`} feste Masse bekommen — ohne die zeigt Outlook sie in Originalgrösse.`);
      setFehler(
        offen === 0
          ? null
          : offen === 1
            ? "Ein Bild liess sich nicht messen und bleibt ohne feste Masse. In Outlook erscheint es dann in Originalgrösse."
            : `${offen} Bilder liessen sich nicht messen und bleiben ohne feste Masse. In Outlook erscheinen sie dann in Originalgrösse.`,
      );
    } catch (e) {
      setFehler(fehlerText(e));
    }
  };

  const anhaengen = async (name: string, html: string) => {
    const l = liste ?? [];
    const m = await bilderMessen(html);
    aendern([...l, { name: eindeutigerName(name, l), html: m.html, konto: null, standard: l.length === 0, standardAntwort: false }]);
  };

  return (
    <div className="pim-abschnitt" style={{ maxWidth: 660, display: "flex", flexDirection: "column", gap: 12, padding: 16 }} data-abschnitt="signaturen">
      <h2 style={{ margin: 0 }}>Signaturen</h2>
      {liste?.some((s) => brauchtMass(s.html)) && (
        <div className="pim-kasten">
          An einem Bild fehlt ein festes Mass. In Outlook erscheint es dadurch in Originalgrösse — hier und in anderen Programmen dagegen richtig, deshalb fällt es beim Absender nicht auf.{" "}
          <button className="pim-knopf" onClick={() => void speichern(false)}>
            Nachmessen und speichern
          </button>
        </div>
      )}
      <Baukasten konten={p.konten} liste={liste} anhaengen={anhaengen} />
      <div className="pim-kasten" style={{ background: "transparent", display: "flex", flexDirection: "column", gap: 8 }}>
        {liste?.map((s, i) => (
          <Zeile
            key={i}
            s={s}
            konten={p.konten}
            aendern={(teil) => aendern(liste.map((x, j) => (j === i ? { ...x, ...teil } : x)))}
            marke={(m) => aendern(markeSetzen(liste, i, m, !liste[i][m]))}
            loeschen={() => setFrage(i)}
          />
        ))}
        {liste?.length === 0 && <p className="pim-blass">Noch keine Signaturen. Leg unten eine an — beim Verfassen hängt sie unter die Nachricht.</p>}
        <div className="pim-feld-reihe">
          <button
            className="pim-knopf"
            onClick={() => {
              const l = liste ?? [];
              aendern([...l, { name: `Signatur ${l.length + 1}`, html: "", konto: null, standard: l.length === 0, standardAntwort: false }]);
            }}
          >
            Neue Signatur
          </button>
          <div className="pim-rechts">
            {erfolg && <span style={{ color: "var(--good, #4fb37a)" }}>{erfolg}</span>}
            <button className="pim-knopf akzent" disabled={liste === null} onClick={() => void speichern(true)}>
              Speichern
            </button>
          </div>
        </div>
      </div>
      {fehler && (
        <div className="pim-kasten fehler" role="alert">
          <i aria-hidden className="ph ph-warning" /> {fehler}
        </div>
      )}
      <p className="pim-blass">„Standard" ist beim Verfassen vorgewählt; eine Signatur mit Postfach-Zuordnung gewinnt, sobald dieses Postfach als Absender gewählt ist.</p>
      {frage !== null && liste && (
        <Bestaetigungsdialog
          titel={`Signatur „${liste[frage].name.trim() || "Ohne Namen"}“ löschen?`}
          text="Sie verschwindet aus der Liste und steht beim Verfassen nicht mehr zur Wahl."
          hinweis="Endgültig wird das erst beim Speichern. Wer das Fenster vorher verlässt, hat nichts verloren."
          onBestaetigen={() => {
            aendern(liste.filter((_, j) => j !== frage));
            setFrage(null);
          }}
          onAbbruch={() => setFrage(null)}
        />
      )}
    </div>
  );
}
