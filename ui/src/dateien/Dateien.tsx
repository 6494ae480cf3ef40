// The files screen: a read-only look at local folders, with the places on the left, a list or tiles with
// thumbnails, the document preview for files the viewer shows, and the editor for files it edits.
import { useEffect, useRef, useState } from "react";
import { api } from "../api";
import { fehlerText } from "../mail/stand";
import { fensterOeffnen, fensterPfade } from "../rahmen/fenster";
import { pdfLaden } from "../rahmen/dienste";
import {
  SCHLUESSEL, VORSCHAU_GRENZE, anhangdateiAus, browserZeigen, datumKurz, gespeichert, groesseKurz, pfadTeile,
  speichern, typIcon, vorschauArt, type Eintrag, type Ordnung,
} from "./dateilogik";
import { useOrdnerLaden } from "./ordnerLaden";
import { Hoeher, OrtKnopf } from "./Dateiwahl";
import { Vorschau } from "./Vorschau";
import "./dateien.css";

const ordnungAus = (x: string): Ordnung => (x === "za" || x === "neu" ? x : "az");

export default function Dateien() {
  const [auswahl, setAuswahl] = useState<string | null>(null);
  const [vorschau, setVorschau] = useState<string | null>(null);
  const [filter, setFilter] = useState("");
  const [ordnung, setOrdnung] = useState<Ordnung>(() => ordnungAus(gespeichert(SCHLUESSEL.ordnung)));
  const [kacheln, setKacheln] = useState(() => gespeichert(SCHLUESSEL.kacheln) === "an");
  const { orte, ordner, setOrdner, inhalt, laedt, fehler, setFehler } = useOrdnerLaden({
    start: gespeichert(SCHLUESSEL.ordner),
    erster: (l) => l.find((o) => !o.laufwerk) ?? l[0],
    gescheitert: (_, text) => text,
  });
  useEffect(() => {
    if (ordner) speichern(SCHLUESSEL.ordner, ordner);
  }, [ordner]);

  const gehen = (pfad: string) => {
    setOrdner(pfad);
    setAuswahl(null);
    setFilter("");
  };

  const gezeigt = inhalt ? browserZeigen(inhalt.eintraege, filter, ordnung) : [];
  const klick = (e: Eintrag) => {
    if (e.ordner) return gehen(e.pfad);
    if (e.zeigbar) setVorschau(e.pfad);
    setAuswahl(e.pfad);
  };
  const bearbeiten = async (e: Eintrag) => {
    try {
      const s = await api.bearbeitungDatei({ pfad: e.pfad });
      await fensterOeffnen(fensterPfade.bearbeiten(s.schluessel), `${e.name} – Vexo Pavon`, "bearbeiten");
    } catch (f) {
      setFehler(fehlerText(f));
    }
  };
  const zeigen = () => {
    const pfad = inhalt?.pfad ?? ordner;
    if (!pfad) return;
    api.ordnerZeigen({ pfad }).catch((f) => setFehler(fehlerText(f)));
  };
  const ordnungSetzen = (o: Ordnung) => {
    setOrdnung(o);
    speichern(SCHLUESSEL.ordnung, o);
  };
  const kachelnSetzen = (an: boolean) => {
    setKacheln(an);
    speichern(SCHLUESSEL.kacheln, an ? "an" : "aus");
  };

  let inhaltBereich;
  if (laedt) inhaltBereich = <p className="dateien-leer">wird gelesen …</p>;
  else if (!inhalt || inhalt.eintraege.length === 0) inhaltBereich = <p className="dateien-leer">Dieser Ordner ist leer.</p>;
  else if (gezeigt.length === 0) inhaltBereich = <p className="dateien-leer">Nichts, das „{filter}“ enthält.</p>;
  else if (kacheln)
    inhaltBereich = (
      <div className="dateien-kacheln" role="list">
        {gezeigt.map((e) => (
          <Kachel key={e.pfad} e={e} an={auswahl === e.pfad} klick={() => klick(e)} />
        ))}
      </div>
    );
  else
    inhaltBereich = (
      <div className="dateien-liste" role="list">
        {gezeigt.map((e) => (
          <div
            key={e.pfad}
            role="listitem"
            className={`dateien-zeile${auswahl === e.pfad ? " an" : ""}`}
            // The frame's own tooltip, which a click takes away: the desktop window's native one stayed over the
            // preview the click opened (and a video playing in it) until the pointer moved.
            data-tip={e.ordner ? "Öffnen" : e.zeigbar ? "In Vexo Pavon ansehen" : "Vexo Pavon zeigt nur .docx und .xlsx"}
            onClick={() => klick(e)}
          >
            <i className={`${typIcon(e)} dateien-typ${e.ordner ? " ordner" : e.zeigbar ? " zeigbar" : ""}`} aria-hidden="true" />
            <span className={`dateien-name${e.ordner ? " ordner" : ""}`}>{e.name}</span>
            {e.zeigbar && <i className="ph ph-eye dateien-auge" aria-hidden="true" />}
            {!e.ordner && api.bearbeitbar(e.name) && (
              <button
                className="werkzeug"
                title="In Vexo Pavon bearbeiten"
                aria-label="In Vexo Pavon bearbeiten"
                onClick={(x) => {
                  x.stopPropagation();
                  void bearbeiten(e);
                }}
              >
                <i className="ph ph-pencil-simple" aria-hidden="true" />
              </button>
            )}
            <span className="dateien-groesse">{e.ordner ? "" : groesseKurz(e.groesse)}</span>
            <span className="dateien-datum">{datumKurz(e.geaendert)}</span>
          </div>
        ))}
      </div>
    );

  return (
    <div className="dateien" data-modul="dateien">
      <aside className="dateien-orte">
        <h4>ORTE</h4>
        {orte === null ? (
          <p className="dateien-blass">wird geladen …</p>
        ) : (
          orte.map((o) => <OrtKnopf key={o.name + o.pfad} klasse="dateien-ort" ort={o} an={o.pfad === ordner} gehen={gehen} />)
        )}
      </aside>
      <section className="dateien-haupt">
        <div className="dateien-leiste">
          <Hoeher aufwaerts={inhalt?.aufwaerts ?? null} gehen={gehen} />
          <nav className="dateien-pfad" aria-label="Pfad">
            {inhalt &&
              pfadTeile(inhalt.pfad).map((t, i, alle) => (
                <span key={t.pfad + i} className="dateien-pfadteil">
                  {i > 0 && <i className="ph ph-caret-right" aria-hidden="true" />}
                  <button className={i === alle.length - 1 ? "letzter" : ""} onClick={() => gehen(t.pfad)}>
                    {t.name}
                  </button>
                </span>
              ))}
          </nav>
          <input className="dateien-filter" placeholder="Im Ordner filtern" aria-label="Im Ordner filtern" value={filter} onChange={(e) => setFilter(e.target.value)} />
          <select title="Sortierung" aria-label="Sortierung" value={ordnung} onChange={(e) => ordnungSetzen(ordnungAus(e.target.value))}>
            <option value="az">Name A–Z</option>
            <option value="za">Name Z–A</option>
            <option value="neu">Zuletzt geändert</option>
          </select>
          <button
            className="werkzeug"
            title={kacheln ? "Als Liste zeigen" : "Als Kacheln mit Vorschaubild zeigen"}
            aria-label={kacheln ? "Als Liste zeigen" : "Als Kacheln mit Vorschaubild zeigen"}
            onClick={() => kachelnSetzen(!kacheln)}
          >
            <i className={`ph ${kacheln ? "ph-list" : "ph-squares-four"}`} aria-hidden="true" />
          </button>
          <button className="knopf klein" title="Diesen Ordner im Dateimanager öffnen" onClick={zeigen}>
            <i className="ph ph-arrow-square-out" aria-hidden="true" /> Im Dateimanager
          </button>
        </div>
        {fehler && (
          <p className="dateien-fehler" role="alert">
            <i className="ph ph-warning" aria-hidden="true" /> {fehler}
          </p>
        )}
        {inhalt?.gekuerzt && (
          <p className="dateien-hinweis">
            Der Ordner hat mehr Einträge, als hier stehen — die Liste wurde gekürzt. Eine stillschweigend gekürzte Liste wäre eine falsche.
          </p>
        )}
        <div className="dateien-bereich">{inhaltBereich}</div>
        <footer className="dateien-fuss">
          <span>
            {gezeigt.length} {gezeigt.length === 1 ? "Eintrag" : "Einträge"}
          </span>
          <span>Vexo Pavon liest hier nur — es startet, verschiebt und löscht nichts.</span>
        </footer>
      </section>
      {vorschau && <Vorschau quelle={{ art: "pfad", pfad: vorschau }} schliessen={() => setVorschau(null)} />}
    </div>
  );
}

function Kachel({ e, an, klick }: { e: Eintrag; an: boolean; klick(): void }) {
  const titel = e.ordner ? "Öffnen" : e.zeigbar ? "In Vexo Pavon ansehen" : e.name;
  return (
    <div role="listitem" className={`dateien-kachel${an ? " an" : ""}`} data-tip={titel} onClick={klick}>
      <div className="dateien-bild">{e.ordner ? <i className="ph ph-folder dateien-typ ordner" aria-hidden="true" /> : <Vorschaubild e={e} />}</div>
      <span className="dateien-kachelname">{e.name}</span>
      {!e.ordner && (
        <span className="dateien-blass">
          {groesseKurz(e.groesse)}
          {e.geaendert !== null ? ` · ${datumKurz(e.geaendert)}` : ""}
        </span>
      )}
    </div>
  );
}

export const ZU_GROSS = "Zu gross für ein Vorschaubild";
export const KEIN_BILD = "Aus dieser Datei liess sich kein Vorschaubild machen";

function bytesAus(b64: string): Uint8Array {
  const bin = atob(b64);
  const r = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) r[i] = bin.charCodeAt(i);
  return r;
}

type PdfSeite = {
  getViewport(o: { scale: number }): { width: number; height: number };
  render(o: { canvasContext: CanvasRenderingContext2D; viewport: unknown }): { promise: Promise<void> };
};
type PdfDok = { getPage(n: number): Promise<PdfSeite>; destroy?(): Promise<void> };

/** A PDF's first page as a PNG address, fitted into 192 × 192 pixels. */
async function pdfBild(daten: Uint8Array): Promise<string> {
  const { getDocument } = await pdfLaden();
  const dok = (await getDocument({ data: daten, useSystemFonts: false }).promise) as unknown as PdfDok;
  try {
    const seite = await dok.getPage(1);
    const roh = seite.getViewport({ scale: 1 });
    const ansicht = seite.getViewport({ scale: Math.min(192 / roh.width, 192 / roh.height) });
    const leinwand = document.createElement("canvas");
    leinwand.width = Math.max(1, Math.round(ansicht.width));
    leinwand.height = Math.max(1, Math.round(ansicht.height));
    const ctx = leinwand.getContext("2d");
    if (!ctx) throw new Error("keine Zeichenfläche");
    await seite.render({ canvasContext: ctx, viewport: ansicht }).promise;
    return leinwand.toDataURL("image/png");
  } finally {
    void dok.destroy?.();
  }
}

/** The tile's picture: made once the tile comes near the visible area, never for files above 8 MiB. */
function Vorschaubild({ e }: { e: Eintrag }) {
  const art = vorschauArt(e.name);
  const zuGross = art !== null && (e.groesse ?? 0) > VORSCHAU_GRENZE;
  const [bild, setBild] = useState<string | null>(null);
  const [gescheitert, setGescheitert] = useState(false);
  const platz = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!art || zuGross || !platz.current) return;
    let aktiv = true;
    const machen = async () => {
      try {
        const a = anhangdateiAus(await api.anhangVonPlatte({ pfad: e.pfad }));
        // The page's policy admits pictures from data addresses, not from blob addresses.
        const adresse = art === "bild" ? `data:${a.art};base64,${a.daten}` : await pdfBild(bytesAus(a.daten));
        if (aktiv) setBild(adresse);
      } catch {
        if (aktiv) setGescheitert(true);
      }
    };
    const beobachter = new IntersectionObserver(
      (eintraege) => {
        if (!eintraege.some((x) => x.isIntersecting)) return;
        beobachter.disconnect();
        void machen();
      },
      { rootMargin: "200px" },
    );
    beobachter.observe(platz.current);
    return () => {
      aktiv = false;
      beobachter.disconnect();
    };
  }, [e.pfad, art, zuGross]);
  if (bild) return <img className="dateien-vorschaubild" src={bild} alt="" />;
  const tipp = zuGross ? ZU_GROSS : gescheitert ? KEIN_BILD : undefined;
  return (
    <div ref={platz} className="dateien-bildplatz" title={tipp}>
      <i className={`${typIcon(e)} dateien-typ${e.zeigbar ? " zeigbar" : ""}`} aria-hidden="true" />
    </div>
  );
}
