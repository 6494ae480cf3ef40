// The document preview: one floating, movable and resizable panel above the main window that shows a viewer
// answer (`Ansicht`) — Word documents, workbooks, text, PDF, images and video. It only shows; it prints and, for
// attachments, saves.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { aktuellerTransport, api } from "../api";
import { druckblattDrucken } from "../mail/drucken";
import { esc } from "../mail/html";
import { Ablegen } from "../mail/Lesebereich";
import { pdfLaden } from "../rahmen/dienste";
import {
  DATEI_GRENZE, LAGE_SCHLUESSEL, PDF_NICHT_DRUCKBAR, base64Bytes, gemerkteLage, lageEinpassen, spaltenname, startLage, titelVon, uebergebenText,
  ueberschriftPx, zuGrossText,
  type Absatz, type Ansicht, type Block, type Lage, type Lauf, type Mappe, type Quelle, type Warnung,
} from "./ansicht";
import "./vorschau.css";

type Props = { quelle: Quelle; schliessen(): void };

const LESEN = "wird gelesen …";

function fehlerText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

async function laden(q: Quelle): Promise<Ansicht> {
  if (q.art === "anhang") return (await api.anhangAnsehen({ id: q.id, konto: q.konto, anhang: q.anhang, name: q.name })) as Ansicht;
  if (q.art === "pfad") return (await api.dokumentLesen({ pfad: q.pfad })) as Ansicht;
  if (q.datei.size > DATEI_GRENZE) throw zuGrossText(q.datei.name, q.datei.size);
  const bytes = new Uint8Array(await q.datei.arrayBuffer());
  return (await api.dateiAnsehen({ name: q.datei.name, inhalt: bytes })) as Ansicht;
}

/** The PDF renderer's refusal in German words; its own message stays available as the detail. */
export function pdfGrund(e: unknown): string {
  const name = e && typeof e === "object" && "name" in e ? String((e as { name: unknown }).name) : "";
  if (name === "PasswordException") return "Das PDF ist mit einem Kennwort geschützt.";
  if (name === "InvalidPDFException") return "Die Datei ist beschädigt oder kein gültiges PDF.";
  if (name === "MissingPDFException") return "Die Datei ist leer oder fehlt.";
  return "Der PDF-Leser kann diese Datei nicht darstellen.";
}

/** When the panel cannot show something itself: the way out to the system's own programs. */
function Ausweg({ quelle }: { quelle: Quelle }) {
  const [fehler, setFehler] = useState<string | null>(null);
  const [erledigt, setErledigt] = useState<string | null>(null);
  const los = (arbeit: () => Promise<unknown>, danach: string | null) => {
    setFehler(null);
    setErledigt(null);
    arbeit().then(
      () => setErledigt(danach),
      (e: unknown) => setFehler(fehlerText(e)),
    );
  };
  if (quelle.art === "datei") return null;
  const ordner = quelle.art === "pfad" ? quelle.pfad.replace(/\/[^/]*$/, "") || "/" : "";
  return (
    <span className="vorschau-ausweg">
      {quelle.art === "anhang" ? (
        <button
          className="knopf"
          onClick={() =>
            los(
              () => api.anhangOeffnen({ id: quelle.id, konto: quelle.konto, anhang: quelle.anhang, name: quelle.name }),
              uebergebenText("datei", quelle.name, aktuellerTransport()),
            )
          }
        >
          Im Standardprogramm öffnen
        </button>
      ) : (
        <button className="knopf" onClick={() => los(() => api.ordnerZeigen({ pfad: ordner }), uebergebenText("ordner", ordner, aktuellerTransport()))}>
          Im Ordner zeigen
        </button>
      )}
      {fehler && <span className="vorschau-fehler-klein">{fehler}</span>}
      {erledigt && (
        <span className="vorschau-erledigt" role="status">
          <i className="ph ph-check" /> {erledigt}
        </span>
      )}
    </span>
  );
}

/** A failure of a view: the German sentence, the technical words behind a toggle, and the way out. */
function Versagt({ text, detail, quelle }: { text: string; detail?: string; quelle: Quelle }) {
  return (
    <div className="vorschau-versagt" role="alert">
      <p className="vorschau-fehler">
        <i className="ph ph-warning" /> {text}
      </p>
      {detail && (
        <details className="vorschau-detail">
          <summary>Details</summary>
          <code>{detail}</code>
        </details>
      )}
      <Ausweg quelle={quelle} />
    </div>
  );
}

const ICONS: Record<string, string> = { mappe: "ph-table", video: "ph-film-strip", pdf: "ph-file-pdf", bild: "ph-image", klartext: "ph-file-text" };

export function Vorschau({ quelle, schliessen }: Props) {
  const [ansicht, setAnsicht] = useState<Ansicht | null>(null);
  const [fehler, setFehler] = useState<string | null>(null);
  const [notiz, setNotiz] = useState<string | null>(null);
  // A failed print leaves what the panel shows as it is: its message stands in a line of its own.
  const [druckFehler, setDruckFehler] = useState<string | null>(null);
  const [vollbild, setVollbild] = useState(false);
  const [sichern, setSichern] = useState(false);
  const [lage, setLage] = useState<Lage>(() => startLage(gemerkteLage(localStorage.getItem(LAGE_SCHLUESSEL), innerWidth, innerHeight), innerWidth, innerHeight));
  const panel = useRef<HTMLDivElement>(null);
  const inhalt = useRef<HTMLDivElement>(null);
  const pdfDruck = useRef<(() => Promise<void>) | null>(null);
  const titel = titelVon(quelle);

  useEffect(() => {
    let gueltig = true;
    setAnsicht(null);
    setFehler(null);
    setNotiz(null);
    setDruckFehler(null);
    pdfDruck.current = null;
    laden(quelle).then(
      (a) => {
        if (gueltig) setAnsicht(a);
        // Too late for this panel: a video the media server already serves is withdrawn, or it stays served.
        else if (a.art === "video" && a.video.url) void api.medienSperren({ url: a.video.url }).catch(() => undefined);
      },
      (e) => gueltig && setFehler(fehlerText(e)),
    );
    return () => {
      gueltig = false;
    };
  }, [quelle]);

  // Escape closes the panel before any other handler sees the key — unless a dialog of the panel (the save
  // chooser) lies above it; that dialog takes the key.
  const schliessenRef = useRef(schliessen);
  schliessenRef.current = schliessen;
  useEffect(() => {
    const taste = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || panel.current?.querySelector('[aria-modal="true"]')) return;
      e.stopImmediatePropagation();
      e.preventDefault();
      schliessenRef.current();
    };
    window.addEventListener("keydown", taste, true);
    return () => window.removeEventListener("keydown", taste, true);
  }, []);

  // A smaller window pulls the panel back inside, so that its header with the close button stays reachable.
  useEffect(() => {
    const anpassen = () => setLage((l) => lageEinpassen(l, innerWidth, innerHeight));
    addEventListener("resize", anpassen);
    return () => removeEventListener("resize", anpassen);
  }, []);

  // The user's resizing is remembered.
  useLayoutEffect(() => {
    const el = panel.current;
    if (!el || vollbild || typeof ResizeObserver === "undefined") return;
    const beob = new ResizeObserver(() => {
      const w = Math.round(el.offsetWidth);
      const h = Math.round(el.offsetHeight);
      setLage((l) => {
        if (l.w === w && l.h === h) return l;
        const neu = { ...l, w, h };
        localStorage.setItem(LAGE_SCHLUESSEL, JSON.stringify(neu));
        return neu;
      });
    });
    beob.observe(el);
    return () => beob.disconnect();
  }, [vollbild]);

  const ziehen = (e: React.MouseEvent) => {
    if (vollbild || (e.target as HTMLElement).closest("button")) return;
    const start = { mx: e.clientX, my: e.clientY, x: lage.x, y: lage.y };
    let letzte = lage;
    const bewegen = (m: MouseEvent) => {
      const x = Math.round(Math.min(innerWidth - 120, Math.max(4, start.x + m.clientX - start.mx)));
      const y = Math.round(Math.min(innerHeight - 60, Math.max(4, start.y + m.clientY - start.my)));
      setLage((l) => (letzte = { ...l, x, y }));
    };
    const los = () => {
      window.removeEventListener("mousemove", bewegen);
      window.removeEventListener("mouseup", los);
      localStorage.setItem(LAGE_SCHLUESSEL, JSON.stringify(letzte));
    };
    window.addEventListener("mousemove", bewegen);
    window.addEventListener("mouseup", los);
    e.preventDefault();
  };

  const drucken = async () => {
    setDruckFehler(null);
    try {
      if (ansicht?.art === "pdf") {
        if (!pdfDruck.current) throw "Das PDF steht noch nicht bereit.";
        await pdfDruck.current();
        return;
      }
      const html = inhalt.current?.innerHTML ?? "";
      if (!ansicht || !html.trim()) throw "Hier ist noch nichts zu drucken.";
      await druckblattDrucken(druckblatt(titel, [], html));
    } catch (e) {
      setDruckFehler(fehlerText(e));
    }
  };

  // The attachment chips' save dialog; its own errors stay in the dialog.
  const ablegen = async (ordner: string, wunschname: string, ueberschreiben: boolean) => {
    if (quelle.art !== "anhang") return;
    const a = await api.anhangAblegen({ id: quelle.id, konto: quelle.konto, anhang: quelle.anhang, name: quelle.name, ordner, wunschname, ueberschreiben });
    setSichern(false);
    setNotiz(`Abgelegt: ${typeof a === "string" && a ? a : `${ordner.replace(/\/+$/, "")}/${wunschname}`}`);
  };

  const stil: CSSProperties = vollbild
    ? { left: 12, top: 12, right: 12, bottom: 12, resize: "none" }
    : { left: lage.x, top: lage.y, width: lage.w, height: lage.h };

  return (
    <div ref={panel} className={`vorschau${vollbild ? " vollbild" : ""}`} style={stil} role="dialog" aria-label={titel}>
      <header className="vorschau-kopf" onMouseDown={ziehen}>
        <i className={`ph ${ICONS[ansicht?.art ?? ""] ?? "ph-file-doc"}`} />
        <span className="vorschau-titel" title={titel}>{titel}</span>
        {ansicht?.art === "klartext" && (
          <span className="vorschau-kodierung" title="Wovon der Leser ausgegangen ist. Stehen die Umlaute falsch, ist das die erste Frage.">
            {ansicht.klartext.kodierung.toUpperCase()}
          </span>
        )}
        <span className="vorschau-marke">NUR ANSEHEN</span>
        <span className="vorschau-luecke" />
        <button title="Drucken" aria-label="Drucken" onClick={() => void drucken()}>
          <i className="ph ph-printer" />
        </button>
        {quelle.art === "anhang" && (
          <button title="Auf diesem Rechner ablegen" aria-label="Auf diesem Rechner ablegen" onClick={() => setSichern(true)}>
            <i className="ph ph-download-simple" />
          </button>
        )}
        <button
          title={vollbild ? "Auf die alte Grösse zurück" : "Vollbild"}
          aria-label={vollbild ? "Auf die alte Grösse zurück" : "Vollbild"}
          onClick={() => setVollbild((v) => !v)}
        >
          <i className={`ph ${vollbild ? "ph-corners-in" : "ph-corners-out"}`} />
        </button>
        <button title="Schließen" aria-label="Schließen" onClick={schliessen}>
          <i className="ph ph-x" />
        </button>
      </header>
      {notiz && (
        <p className="vorschau-notiz">
          <i className="ph ph-check" /> {notiz}
          <button title="Hinweis wegnehmen" aria-label="Hinweis wegnehmen" onClick={() => setNotiz(null)}>
            <i className="ph ph-x" />
          </button>
        </p>
      )}
      {druckFehler && (
        <p className="vorschau-notiz vorschau-druckfehler" role="alert">
          <i className="ph ph-warning" /> {druckFehler}
          <button title="Hinweis wegnehmen" aria-label="Hinweis wegnehmen" onClick={() => setDruckFehler(null)}>
            <i className="ph ph-x" />
          </button>
        </p>
      )}
      <div className="vorschau-koerper" ref={inhalt}>
        {fehler ? (
          <p className="vorschau-fehler" role="alert">
            <i className="ph ph-warning" /> {fehler}
          </p>
        ) : !ansicht ? (
          <p className="vorschau-laedt">
            <i className="ph ph-circle-dashed" /> {LESEN}
          </p>
        ) : (
          <Inhalt ansicht={ansicht} titel={titel} pdfDruck={pdfDruck} quelle={quelle} />
        )}
      </div>
      {sichern && quelle.art === "anhang" && (
        <Ablegen
          name={quelle.name}
          schliessen={() => setSichern(false)}
          ablegen={ablegen}
          gescheitert={(text) => {
            setSichern(false);
            setFehler(text);
          }}
        />
      )}
    </div>
  );
}

function druckblatt(titel: string, zeilen: string[], html: string): string {
  return `<!doctype html><html><head><meta charset="utf-8"><title>${esc(titel)}</title><style>body{font:12px sans-serif;margin:16px}h1{font-size:15px}table{border-collapse:collapse}td,th{border:1px solid #999;padding:2px 6px}img{max-width:100%;page-break-after:always}</style></head><body><h1>${esc(titel)}</h1>${zeilen.map((z) => `<p>${esc(z)}</p>`).join("")}${html}</body></html>`;
}

function Inhalt({
  ansicht,
  titel,
  pdfDruck,
  quelle,
}: {
  ansicht: Ansicht;
  titel: string;
  pdfDruck: React.MutableRefObject<(() => Promise<void>) | null>;
  quelle: Quelle;
}) {
  switch (ansicht.art) {
    case "text":
      return (
        <>
          <Warnungen liste={ansicht.dokument.warnungen} />
          <div className="vorschau-text">{ansicht.dokument.bloecke.map((b, i) => <BlockAnsicht key={i} b={b} />)}</div>
        </>
      );
    case "mappe":
      return <MappeAnsicht mappe={ansicht.mappe} />;
    case "klartext":
      return (
        <>
          <Warnungen liste={ansicht.klartext.warnungen} />
          <pre className="vorschau-klartext">{ansicht.klartext.text}</pre>
        </>
      );
    case "bild":
      return <img className="vorschau-bild" alt={titel} src={`data:${ansicht.bild.art};base64,${ansicht.bild.daten}`} />;
    case "video":
      return <VideoAnsicht video={ansicht.video} quelle={quelle} />;
    case "pdf":
      return <PdfAnsicht daten={ansicht.pdf.daten} titel={titel} druck={pdfDruck} quelle={quelle} />;
  }
}

function Warnungen({ liste }: { liste: Warnung[] }) {
  if (!liste.length) return null;
  return (
    <ul className="vorschau-warnungen">
      {liste.map((w) => (
        <li key={w.art} data-art={w.art}>
          <i className={w.art === "makros" ? "ph-fill ph-shield-warning warnfarbe" : "ph ph-info"} /> {w.text}
        </li>
      ))}
    </ul>
  );
}

function Laeufe({ laeufe }: { laeufe: Lauf[] }) {
  return (
    <>
      {laeufe.map((l, i) => {
        const deko = [l.unterstrichen && "underline", l.durchgestrichen && "line-through"].filter(Boolean).join(" ");
        return (
          <span key={i} style={{ fontWeight: l.fett ? 600 : undefined, fontStyle: l.kursiv ? "italic" : undefined, textDecoration: deko || undefined }}>
            {l.text}
          </span>
        );
      })}
    </>
  );
}

function AbsatzAnsicht({ a }: { a: Absatz }) {
  const s = a.stil;
  if (s.art === "ueberschrift") {
    return (
      <p className="vorschau-ueberschrift" style={{ fontSize: ueberschriftPx(s.grad) }}>
        <Laeufe laeufe={a.laeufe} />
      </p>
    );
  }
  if (s.art === "liste") {
    return (
      <p className="vorschau-liste" style={{ paddingLeft: 8 + 18 * s.tiefe }}>
        <span className="vorschau-punkt">·</span> <Laeufe laeufe={a.laeufe} />
      </p>
    );
  }
  if (s.art === "zitat") {
    return (
      <blockquote className="vorschau-zitat">
        <Laeufe laeufe={a.laeufe} />
      </blockquote>
    );
  }
  if (!a.laeufe.length) return <div className="vorschau-leer" />;
  return (
    <p className="vorschau-absatz">
      <Laeufe laeufe={a.laeufe} />
    </p>
  );
}

function BlockAnsicht({ b }: { b: Block }) {
  if (b.art === "absatz") return <AbsatzAnsicht a={b} />;
  return (
    <div className="vorschau-tabelle-rahmen">
      <table className="vorschau-tabelle">
        <tbody>
          {b.zeilen.map((z, i) => (
            <tr key={i}>
              {z.map((zelle, j) => (
                <td key={j}>
                  {zelle.absaetze.map((a, k) => (
                    <AbsatzAnsicht key={k} a={a} />
                  ))}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function MappeAnsicht({ mappe }: { mappe: Mappe }) {
  const [gewaehlt, setGewaehlt] = useState(0);
  const blatt = mappe.blaetter[Math.min(gewaehlt, mappe.blaetter.length - 1)];
  const spalten = Math.max(1, ...(blatt?.zeilen ?? []).map((z) => z.length));
  return (
    <>
      <Warnungen liste={mappe.warnungen} />
      {mappe.blaetter.length > 1 && (
        <div className="vorschau-reiter" role="tablist">
          {mappe.blaetter.map((b, i) => (
            <button key={i} role="tab" aria-selected={i === gewaehlt} className={i === gewaehlt ? "an" : ""} title={b.name} onClick={() => setGewaehlt(i)}>
              {b.name}
            </button>
          ))}
        </div>
      )}
      {blatt && (
        <div className="vorschau-raster-rahmen">
          <table className="vorschau-raster">
            <thead>
              <tr>
                <th />
                {Array.from({ length: spalten }, (_, i) => (
                  <th key={i}>{spaltenname(i)}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {blatt.zeilen.map((z, r) => (
                <tr key={r}>
                  <th>{r + 1}</th>
                  {Array.from({ length: spalten }, (_, c) => {
                    const f = z[c];
                    return (
                      <td key={c} className={f?.zahl ? "vorschau-zahl" : undefined}>
                        {f?.text ?? ""}
                      </td>
                    );
                  })}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </>
  );
}

/** Why a video element gave up, in German (the element's codes: 2 network, 3 decoding, 4 format not supported). */
export function videoGrund(code: number): string {
  if (code === 4) return "Dieses Video lässt sich hier nicht abspielen: Diesem System fehlt der passende Decoder für sein Format.";
  if (code === 3) return "Dieses Video lässt sich hier nicht abspielen: Es ist beschädigt oder nutzt eine Kodierung, die hier nicht entschlüsselt werden kann.";
  if (code === 2) return "Das Video ließ sich nicht laden.";
  return "Dieses Video lässt sich hier nicht abspielen.";
}

function VideoAnsicht({ video, quelle: herkunft }: { video: { art: string; daten: string; url: string }; quelle: Quelle }) {
  const [quelle, setQuelle] = useState<string | null>(null);
  const [versagt, setVersagt] = useState<{ text: string; detail: string } | null>(null);
  useEffect(() => {
    if (video.url) {
      setQuelle(video.url);
      return () => void api.medienSperren({ url: video.url }).catch(() => undefined);
    }
    const adresse = URL.createObjectURL(new Blob([base64Bytes(video.daten)], { type: video.art }));
    setQuelle(adresse);
    return () => URL.revokeObjectURL(adresse);
  }, [video]);
  if (versagt) return <Versagt text={versagt.text} detail={versagt.detail} quelle={herkunft} />;
  return quelle ? (
    <video
      className="vorschau-video"
      controls
      preload="metadata"
      src={quelle}
      onError={(e) => {
        const f = e.currentTarget.error;
        setVersagt({ text: videoGrund(f?.code ?? 0), detail: f?.message ?? "" });
      }}
    />
  ) : null;
}

type PdfDok = { numPages: number; getPage(n: number): Promise<PdfSeite> };
type PdfSeite = {
  getViewport(o: { scale: number }): { width: number; height: number };
  render(o: { canvasContext: CanvasRenderingContext2D; viewport: unknown }): { promise: Promise<void> };
};

async function seiteZeichnen(dok: PdfDok, n: number, breite: number, dichte: number): Promise<{ url: string; hoehe: number }> {
  const seite = await dok.getPage(n);
  const v1 = seite.getViewport({ scale: 1 });
  const massstab = breite / v1.width;
  const v = seite.getViewport({ scale: massstab * dichte });
  const leinwand = document.createElement("canvas");
  leinwand.width = Math.ceil(v.width);
  leinwand.height = Math.ceil(v.height);
  const ctx = leinwand.getContext("2d");
  if (!ctx) throw new Error("keine Zeichenfläche");
  await seite.render({ canvasContext: ctx, viewport: v }).promise;
  return { url: leinwand.toDataURL("image/png"), hoehe: v1.height * massstab };
}

function PdfAnsicht({
  daten,
  titel,
  druck,
  quelle,
}: {
  daten: string;
  titel: string;
  druck: React.MutableRefObject<(() => Promise<void>) | null>;
  quelle: Quelle;
}) {
  const [dok, setDok] = useState<PdfDok | null>(null);
  const [fehler, setFehler] = useState<{ text: string; detail: string } | null>(null);
  const [breite, setBreite] = useState(0);
  const rahmen = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let gueltig = true;
    pdfLaden()
      .then((m) => m.getDocument({ data: base64Bytes(daten), useSystemFonts: false }).promise)
      .then(
        (d) => {
          if (!gueltig) return;
          const pdf = d as unknown as PdfDok;
          setDok(pdf);
          druck.current = async () => {
            const seiten: string[] = [];
            for (let n = 1; n <= pdf.numPages; n++) {
              try {
                const s = await pdf.getPage(n);
                const v = s.getViewport({ scale: 1 });
                seiten.push((await seiteZeichnen(pdf, n, v.width, 150 / 72)).url);
              } catch {
                throw "Die Seiten liessen sich nicht zeichnen.";
              }
            }
            try {
              await druckblattDrucken(druckblatt(titel, [`${pdf.numPages} Seiten`], seiten.map((u) => `<img src="${u}">`).join("")));
            } catch (e) {
              throw `Das PDF liess sich nicht drucken: ${fehlerText(e)}`;
            }
          };
        },
        (e) => {
          if (!gueltig) return;
          setFehler({ text: `Das PDF liess sich nicht zeichnen: ${pdfGrund(e)}`, detail: fehlerText(e) });
          druck.current = async () => {
            throw PDF_NICHT_DRUCKBAR;
          };
        },
      );
    return () => {
      gueltig = false;
      druck.current = null;
    };
  }, [daten, titel, druck]);

  useLayoutEffect(() => {
    const el = rahmen.current;
    if (!el) return;
    const messen = () => setBreite(Math.max(100, el.clientWidth - 28));
    messen();
    if (typeof ResizeObserver === "undefined") return;
    const b = new ResizeObserver(messen);
    b.observe(el);
    return () => b.disconnect();
  }, []);

  if (fehler) return <Versagt text={fehler.text} detail={fehler.detail} quelle={quelle} />;
  return (
    <div className="vorschau-pdf" ref={rahmen}>
      {!dok ? (
        <p className="vorschau-laedt">{LESEN}</p>
      ) : (
        <>
          <p className="vorschau-pdf-kopf">
            {dok.numPages === 1 ? "1 Seite" : `${dok.numPages} Seiten`}
            <br />
            Gezeichnet, nicht ausgeführt — Verweise und Formulare bleiben Bild.
          </p>
          {breite > 0 && Array.from({ length: dok.numPages }, (_, i) => <PdfSeiteAnsicht key={`${i}-${breite}`} dok={dok} n={i + 1} breite={breite} titel={titel} />)}
        </>
      )}
    </div>
  );
}

function PdfSeiteAnsicht({ dok, n, breite, titel }: { dok: PdfDok; n: number; breite: number; titel: string }) {
  const [bild, setBild] = useState<{ url: string; hoehe: number } | null>(null);
  const platz = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = platz.current;
    if (!el) return;
    let gueltig = true;
    const zeichnen = () =>
      seiteZeichnen(dok, n, breite, Math.min(2, window.devicePixelRatio || 1)).then((b) => gueltig && setBild(b), () => undefined);
    const wurzel = el.closest(".vorschau-koerper");
    if (typeof IntersectionObserver === "undefined") {
      void zeichnen();
      return;
    }
    const hoehe = wurzel instanceof HTMLElement ? wurzel.clientHeight : innerHeight;
    const b = new IntersectionObserver(
      (e) => {
        if (e.some((x) => x.isIntersecting)) {
          b.disconnect();
          void zeichnen();
        }
      },
      { root: wurzel instanceof HTMLElement ? wurzel : null, rootMargin: `${2 * hoehe}px 0px` },
    );
    b.observe(el);
    return () => {
      gueltig = false;
      b.disconnect();
    };
  }, [dok, n, breite]);
  return (
    <div ref={platz} className="vorschau-pdf-seite" style={{ width: breite, height: bild ? bild.hoehe : breite * 1.414 }}>
      {bild && <img src={bild.url} alt={`${titel}, Seite ${n}`} width={breite} />}
    </div>
  );
}

export type { Quelle } from "./ansicht";
