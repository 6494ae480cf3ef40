// The reading pane: tool bar with the row actions, header, attachments, meeting box, the body in a
// sandboxed frame, and the answer buttons. Also used by the message window (without row actions).
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { api, groesseText, type AnhangDto, type FolderDto, type KategorieDto, type MessageDetailDto } from "../api";
import { aktuellerTransport } from "../api/bruecke";
import { Bestaetigungsdialog } from "../kalender/gemeinsam";
import { Einladungskarte } from "../kalender/Einladungskarte";
import { AnredeSchalter } from "../kontakte/Lesebereich";
import { fensterOeffnen, fensterPfade } from "../rahmen/fenster";
import { druckblattDrucken } from "./drucken";
import { empfaengerText, esc, linkZiel, rahmenDokument } from "./html";
import { datum, uhrzeit, type Zeile } from "./liste";
import { fehlerText } from "./stand";
import type { Modus } from "./verfassen-logik";
import { uebergebenText, type Quelle } from "../dateien/ansicht";
import { Dateiwahl } from "./nachgeladen";
import { hinweisTeile } from "./hinweis";

/** The row actions the list hands the pane (the same as in its context menu). */
export interface ZeilenAktionen {
  zeile: Zeile;
  lesen(gelesen: boolean): void;
  markieren(markiert: boolean): void;
  kategorie(name: string): void;
  verschieben(ziel: FolderDto): void;
  archiv: { text: string; ziel: FolderDto | null };
  loeschen(): void;
  regel(ziel: FolderDto): void;
  fenster(): void;
  /** The account's other folders, null while not known. */
  ordner: FolderDto[] | null;
  kategorien: KategorieDto[];
}

interface Props {
  m: MessageDetailDto;
  konto: string | null;
  eigen: string;
  entwurfsOrdner: boolean;
  aktionen?: ZeilenAktionen;
  verfassen(modus: Modus | "entwurf", an?: string): void;
  /** Opens an attachment in the preview panel; absent in a separate mail window. */
  ansehen?: (q: Quelle) => void;
}

type Menu = "verschieben" | "kategorie" | "mehr" | "regel" | null;

export function Lesebereich({ m, konto, eigen, entwurfsOrdner, aktionen, verfassen, ansehen }: Props) {
  const [menu, setMenu] = useState<Menu>(null);
  const [hinweis, setHinweis] = useState<string | null>(null);
  useEffect(() => {
    setMenu(null);
    setHinweis(null);
  }, [m.id]);
  useEffect(() => {
    if (!menu) return;
    const zu = () => setMenu(null);
    const t = setTimeout(() => window.addEventListener("click", zu), 0);
    return () => {
      clearTimeout(t);
      window.removeEventListener("click", zu);
    };
  }, [menu]);

  const zeit = new Date(m.receivedAt);
  return (
    <article className="lesebereich" data-nachricht={m.id}>
      {aktionen && (
        <div className="werkzeuge">
          <button className="werkzeug" onClick={() => drucken(m).catch((e) => setHinweis(fehlerText(e)))}>
            <i className="ph ph-printer" /> Drucken
          </button>
          <button className="werkzeug" disabled={!aktionen.archiv.ziel} title={aktionen.archiv.text} onClick={() => aktionen.archiv.ziel && aktionen.verschieben(aktionen.archiv.ziel)}>
            <i className="ph ph-archive" /> {aktionen.archiv.text}
          </button>
          <button className="werkzeug" onClick={aktionen.loeschen}>
            <i className="ph ph-trash" /> Löschen
          </button>
          <Ausklapp titel="Verschieben" icon="ph-folder-simple-dashed" offen={menu === "verschieben"} setOffen={(o) => setMenu(o ? "verschieben" : null)}>
            <OrdnerWahl ordner={aktionen.ordner} ohne={aktionen.zeile.ordner} waehlen={aktionen.verschieben} />
          </Ausklapp>
          <Ausklapp titel="Kategorie" icon="ph-tag" offen={menu === "kategorie"} setOffen={(o) => setMenu(o ? "kategorie" : null)}>
            <KategorieWahl alle={aktionen.kategorien} gesetzt={aktionen.zeile.kategorien} umschalten={aktionen.kategorie} />
          </Ausklapp>
          <Ausklapp titel="Mehr" icon="ph-dots-three" offen={menu === "mehr" || menu === "regel"} setOffen={(o) => setMenu(o ? "mehr" : null)}>
            {menu === "regel" ? (
              <RegelWahl adresse={m.fromEmail} ordner={aktionen.ordner} waehlen={aktionen.regel} kurz />
            ) : (
              <>
                <button role="menuitem" onClick={() => aktionen.lesen(aktionen.zeile.ungelesen)}>
                  {aktionen.zeile.ungelesen ? "Als gelesen markieren" : "Als ungelesen markieren"}
                </button>
                <button role="menuitem" onClick={aktionen.fenster}>
                  Im eigenen Fenster öffnen
                </button>
                <button
                  role="menuitem"
                  onClick={(e) => {
                    e.stopPropagation();
                    setMenu("regel");
                  }}
                >
                  Regel anlegen
                </button>
              </>
            )}
          </Ausklapp>
          <button className="werkzeug rechts" title="Im eigenen Fenster öffnen — für den zweiten Bildschirm" aria-label="Im eigenen Fenster öffnen — für den zweiten Bildschirm" onClick={aktionen.fenster}>
            <i className="ph ph-arrow-square-out" />
          </button>
        </div>
      )}
      {hinweis && (
        <p className="lese-hinweis" role="alert">
          {hinweis} <button onClick={() => setHinweis(null)} aria-label="Schließen">×</button>
        </p>
      )}
      <div className="lese-rollbar">
        <header className="lese-kopf">
          <h1>{m.subject || "(ohne Betreff)"}</h1>
          {/* A stand-in of which only the id is known has no time, not the first of January 1970. */}
          {m.receivedAt > 0 && (
            <time>
              {datum(zeit)} · {uhrzeit(zeit)}
            </time>
          )}
          {m.ausstehend && <Ausstehend />}
          <div className="lese-absender">
            <span className="kuerzel">{m.initials}</span>
            <span className="lese-von">
              <b>{m.fromLabel}</b> <span className="adresse">{m.fromEmail}</span>
            </span>
            {m.fromEmail && <AnredeSchalter adresse={m.fromEmail} konto={konto} />}
          </div>
          <p className="lese-an">
            an {empfaengerText(m.anListe, eigen)}
            {m.ccListe.length > 0 && <> · Cc {empfaengerText(m.ccListe, eigen)}</>}
          </p>
          {m.hinweis && <Unvollstaendig hinweis={m.hinweis} />}
          {m.anhaenge.length > 0 && <Anhaenge m={m} konto={konto} ansehen={ansehen} />}
        </header>
        <Einladungskarte nachricht={m.id} konto={konto} anlass={m.anlass} wann={anlassZeit(m)} />
        <Koerper m={m} verfassen={(an) => verfassen("antwort", an)} />
        <div className="antwort-knoepfe">
          {entwurfsOrdner ? (
            <button className="knopf akzent" onClick={() => verfassen("entwurf")}>
              Weiterschreiben
            </button>
          ) : (
            <>
              <button className="knopf" onClick={() => verfassen("antwort")}>
                <i className="ph ph-arrow-bend-up-left" /> Antworten
              </button>
              <button className="knopf" onClick={() => verfassen("allen")}>
                <i className="ph ph-arrow-bend-double-up-left" /> Allen
              </button>
              <button className="knopf" onClick={() => verfassen("weiter")}>
                <i className="ph ph-arrow-bend-up-right" /> Weiterleiten
              </button>
            </>
          )}
        </div>
      </div>
    </article>
  );
}

function Ausklapp({ titel, icon, offen, setOffen, children }: { titel: string; icon: string; offen: boolean; setOffen(o: boolean): void; children: ReactNode }) {
  return (
    <span className="ausklapp">
      <button
        className="werkzeug"
        aria-expanded={offen}
        onClick={(e) => {
          e.stopPropagation();
          setOffen(!offen);
        }}
      >
        <i className={`ph ${icon}`} /> {titel}
      </button>
      {offen && (
        <div className="kontextmenue unter" role="menu" onClick={(e) => e.stopPropagation()}>
          {children}
        </div>
      )}
    </span>
  );
}

export const AUSSTEHEND = "Noch nicht beim Server";
export const AUSSTEHEND_TIPP = "Hier schon verschoben — der Server erfährt es, sobald er wieder antwortet.";

/** The mark of a message moved here whose move has not reached the server yet. */
export function Ausstehend() {
  return (
    <span className="ausstehend" title={AUSSTEHEND_TIPP}>
      <i aria-hidden className="ph ph-cloud-slash" /> {AUSSTEHEND}
    </span>
  );
}

export function OrdnerWahl({ ordner, ohne, waehlen }: { ordner: FolderDto[] | null; ohne: string | null; waehlen(o: FolderDto): void }) {
  if (!ordner) return <p className="menue-text">Die Ordner dieses Postfachs stehen noch nicht bereit.</p>;
  const liste = ordner.filter((o) => o.id !== ohne);
  if (liste.length === 0) return <p className="menue-text">Keine anderen Ordner.</p>;
  return (
    <>
      {liste.map((o) => (
        <button key={o.id} role="menuitem" onClick={() => waehlen(o)}>
          {o.name}
        </button>
      ))}
    </>
  );
}

export function KategorieWahl({ alle, gesetzt, umschalten }: { alle: KategorieDto[]; gesetzt: string[]; umschalten(name: string): void }) {
  if (alle.length === 0) return <p className="menue-text">Noch keine Kategorien — anlegen unter Einstellungen → Kategorien.</p>;
  return (
    <>
      {alle.map((k) => (
        <label key={k.name} className="menue-wahl">
          <input type="checkbox" checked={gesetzt.includes(k.name)} onChange={() => umschalten(k.name)} />
          <span className="farbpunkt" style={{ background: k.farbe || "#9aa3ad" }} /> {k.name}
        </label>
      ))}
    </>
  );
}

export function RegelWahl({ adresse, ordner, waehlen, kurz }: { adresse: string; ordner: FolderDto[] | null; waehlen(o: FolderDto): void; kurz?: boolean }) {
  return (
    <>
      <p className="menue-text">Von {adresse} immer verschieben nach:</p>
      <OrdnerWahl ordner={ordner} ohne={null} waehlen={waehlen} />
      <p className="menue-text klein">
        {kurz
          ? "Die Regel liegt beim Server — sie greift auch, wenn Vexo Pavon aus ist."
          : "Die Regel liegt beim Server — sie greift auch, wenn Vexo Pavon aus ist. Verwalten: Einstellungen → Regeln."}
      </p>
    </>
  );
}

// ---- Attachments ----

/** The start of an error text that reports an existing file the command did not replace. */
export const SCHON_DA = "SCHON_DA:";

/**
 * The attachment row: one chip per attachment with open, edit, save and (for viewable ones) "open instead".
 * `ansehen` is the document preview of the main window; without it (the separate mail window) every chip opens in
 * the default program.
 */
export function Anhaenge({ m, konto, ansehen }: { m: MessageDetailDto; konto: string | null; ansehen?: (q: Quelle) => void }) {
  const [beschaeftigt, setBeschaeftigt] = useState<string | null>(null);
  const [fehler, setFehler] = useState<string | null>(null);
  const [erfolg, setErfolg] = useState<string | null>(null);
  const [ablegen, setAblegen] = useState<AnhangDto | null>(null);
  // Kept for the pane's life: providing starts on pointer-down, the drag picks the path up.
  const bereit = useRef(new Map<string, Promise<string>>());
  useEffect(() => {
    setBeschaeftigt(null);
    setFehler(null);
    setErfolg(null);
    setAblegen(null);
  }, [m.id]);
  const ziehbar = api.live && aktuellerTransport() === "desktop";
  const arg = (a: AnhangDto) => ({ id: m.id, konto, anhang: a.id, name: a.name });
  const einmal = async (a: AnhangDto, tun: () => Promise<unknown>) => {
    if (beschaeftigt !== null) return;
    setFehler(null);
    setBeschaeftigt(a.id);
    try {
      await tun();
    } catch (e) {
      setFehler(`${a.name}: ${fehlerText(e)}`);
    } finally {
      setBeschaeftigt(null);
    }
  };
  const oeffnen = (a: AnhangDto) =>
    void einmal(a, async () => {
      setErfolg(null);
      await api.anhangOeffnen(arg(a));
      setErfolg(uebergebenText("datei", a.name, aktuellerTransport()));
    });
  const bearbeiten = (a: AnhangDto) =>
    void einmal(a, async () => {
      const s = await api.bearbeitungBeginnen(arg(a));
      await fensterOeffnen(fensterPfade.bearbeiten(s.schluessel), `${s.name} – Vexo Pavon`, "bearbeiten");
    });
  const bereitstellen = (a: AnhangDto): Promise<string> => {
    const da = bereit.current.get(a.id);
    if (da) return da;
    const p = api.anhangBereitstellen(arg(a)).then((x) => String(x));
    bereit.current.set(a.id, p);
    p.catch(() => bereit.current.delete(a.id));
    return p;
  };
  return (
    <div className="anhaenge">
      {m.anhaenge.map((a) => {
        const zeigbar = !!ansehen && api.dokumentZeigbar(a.name);
        const icon = beschaeftigt === a.id ? "ph-circle-dashed" : zeigbar ? "ph-eye" : "ph-paperclip";
        return (
          <span
            key={a.id}
            className="anhang"
            draggable={ziehbar}
            onMouseDown={() => ziehbar && void bereitstellen(a).catch(() => undefined)}
            onDragStart={(e) => {
              if (!ziehbar) return;
              e.preventDefault();
              setFehler(null);
              bereitstellen(a)
                .then((pfad) => api.anhangZiehen({ pfad }))
                .catch((x) => {
                  bereit.current.delete(a.id);
                  setFehler(`${a.name}: ${fehlerText(x)}`);
                });
            }}
          >
            <button
              className="anhang-name"
              // The frame's own tooltip, which a click takes away: the desktop window's native one would stay over
              // the preview (and a video playing in it) until the pointer moved again.
              data-tip={zeigbar ? "In Vexo Pavon ansehen" : "Im Standardprogramm öffnen"}
              onClick={() => (zeigbar && ansehen ? ansehen({ art: "anhang", ...arg(a) }) : oeffnen(a))}
            >
              <i className={`ph ${icon}`} /> {a.name} {a.groesse > 0 && <small>{groesseText(a.groesse)}</small>}
            </button>
            {api.bearbeitbar(a.name) && (
              <button title="In Vexo Pavon bearbeiten" aria-label="In Vexo Pavon bearbeiten" onClick={() => bearbeiten(a)}>
                <i className="ph ph-pencil-simple" />
              </button>
            )}
            <button
              title={`${a.name} speichern unter …`}
              aria-label={`${a.name} speichern unter …`}
              onClick={() => {
                setFehler(null);
                setErfolg(null);
                setAblegen(a);
              }}
            >
              <i className="ph ph-floppy-disk" />
            </button>
            {zeigbar && (
              <button title="Stattdessen im Standardprogramm öffnen" aria-label="Stattdessen im Standardprogramm öffnen" onClick={() => oeffnen(a)}>
                <i className="ph ph-arrow-square-out" />
              </button>
            )}
          </span>
        );
      })}
      {fehler && (
        <p className="anhang-text fehler" role="alert">
          <i className="ph ph-warning" /> {fehler}
        </p>
      )}
      {erfolg && (
        <p className="anhang-text">
          <i className="ph ph-check" /> {erfolg}
        </p>
      )}
      {ablegen && (
        <Speichern
          name={ablegen.name}
          schliessen={() => setAblegen(null)}
          ablegen={async (ordner, wunschname, ueberschreiben) => {
            const pfad = await api.anhangAblegen({ ...arg(ablegen), ordner, wunschname, ueberschreiben });
            setAblegen(null);
            setFehler(null);
            setErfolg(`Gespeichert: ${String(pfad)}`);
          }}
          gescheitert={(text) => {
            setAblegen(null);
            setErfolg(null);
            setFehler(text);
          }}
        />
      )}
    </div>
  );
}

/** The save dialog under the name the document preview uses. */
export const Ablegen = Speichern;

/**
 * The save dialog: the file chooser in save mode, its name field preset with the name. "Hier speichern" (or Enter in
 * the name field) saves without replacing; an existing file asks before it is replaced, over the open chooser.
 */
export function Speichern({
  name,
  schliessen,
  ablegen,
  gescheitert,
}: {
  name: string;
  schliessen(): void;
  ablegen(ordner: string, wunschname: string, ueberschreiben: boolean): Promise<void>;
  /** Takes every failure but the replace question; without it the chooser closes and the failure is lost. */
  gescheitert?(text: string): void;
}) {
  const [frage, setFrage] = useState<{ ordner: string; name: string } | null>(null);
  const [laeuft, setLaeuft] = useState(false);
  const speichern = async (ordner: string, wunschname: string, ueberschreiben: boolean) => {
    if (laeuft) return;
    setLaeuft(true);
    try {
      await ablegen(ordner, wunschname, ueberschreiben);
      if (!gescheitert) schliessen();
    } catch (e) {
      const text = fehlerText(e);
      if (text.startsWith(SCHON_DA) && !ueberschreiben) setFrage({ ordner, name: wunschname });
      else if (gescheitert) gescheitert(text);
      else schliessen();
    } finally {
      setLaeuft(false);
    }
  };
  return (
    <>
      <Dateiwahl offen modus="speichern" name={name} schliessen={schliessen} speichern={(o, n) => void speichern(o, n, false)} laeuft={laeuft} />
      {frage && (
        <div className="wahl-frage">
          <Bestaetigungsdialog
            titel={`„${frage.name}“ gibt es dort schon`}
            text="Die vorhandene Datei wird ersetzt. Ihr bisheriger Inhalt ist danach weg."
            hinweis={frage.ordner}
            bestaetigen="Ersetzen"
            icon="ph-floppy-disk"
            laeuft={laeuft}
            onAbbruch={() => setFrage(null)}
            onBestaetigen={() => {
              setFrage(null);
              void speichern(frage.ordner, frage.name, true);
            }}
          />
        </div>
      )}
    </>
  );
}

// ---- Meeting box ----

/** Date, time and place of a message's occasion as the invitation card shows them beside its heading. */
function anlassZeit(m: MessageDetailDto): string {
  const a = m.anlass;
  if (!a) return "";
  const wann = a.start ? `${datum(new Date(a.start))} · ${uhrzeit(new Date(a.start))}${a.ende ? `–${uhrzeit(new Date(a.ende))}` : ""}` : "";
  return [wann, a.ort ?? ""].filter((x) => x !== "").join(" · ");
}

// ---- Body ----

function Koerper({ m, verfassen }: { m: MessageDetailDto; verfassen(an: string): void }) {
  if (m.html) return <HtmlKoerper html={m.html} verfassen={verfassen} />;
  return (
    <div className="text-koerper">
      {m.body.map((absatz, i) => (
        <p key={i}>{absatz}</p>
      ))}
    </div>
  );
}

/** A click on a link inside the body: compose for one plain mailto address, the shell for web, mail and phone links, else nothing. */
export function linkKlick(href: string, verfassen: (an: string) => void): void {
  const z = linkZiel(href);
  if (z.art === "verfassen") verfassen(z.an);
  else if (z.art === "extern") api.linkOeffnen({ url: z.url }).catch(() => undefined);
}

function HtmlKoerper({ html, verfassen }: { html: string; verfassen(an: string): void }) {
  const rahmen = useRef<HTMLIFrameElement>(null);
  const [hoehe, setHoehe] = useState(120);
  const { doc } = useMemoDoc(html);
  const verfassenRef = useRef(verfassen);
  verfassenRef.current = verfassen;

  useLayoutEffect(() => setHoehe(120), [doc]);

  const geladen = () => {
    const f = rahmen.current;
    const d = f?.contentDocument;
    if (!f || !d || !d.body) return;
    let geplant = 0;
    const messen = () => {
      if (geplant) return;
      geplant = requestAnimationFrame(() => {
        geplant = 0;
        const b = d.body;
        if (!b) return;
        const h = Math.max(b.scrollHeight, b.getBoundingClientRect().height) + 2;
        setHoehe(Math.max(120, Math.ceil(h)));
      });
    };
    const aufklappen = () => {
      const w = d.defaultView;
      if (!w) return;
      d.body.querySelectorAll<HTMLElement>("*").forEach((el) => {
        const o = w.getComputedStyle(el).overflowY + " " + w.getComputedStyle(el).overflowX;
        if (/auto|scroll|overlay/.test(o)) {
          el.style.height = "auto";
          el.style.maxHeight = "none";
          el.style.overflow = "visible";
        }
      });
    };
    aufklappen();
    messen();
    d.addEventListener(
      "click",
      (e) => {
        e.preventDefault();
        const a = (e.target as Element | null)?.closest?.("a");
        const href = a?.getAttribute("href");
        if (href) linkKlick(href, (an) => verfassenRef.current(an));
      },
      true,
    );
    d.addEventListener("submit", (e) => e.preventDefault(), true);
    const beob = new ResizeObserver(messen);
    beob.observe(d.body);
    beob.observe(f);
    new MutationObserver(() => {
      aufklappen();
      messen();
    }).observe(d.body, { childList: true, subtree: true, attributes: true });
    void d.fonts?.ready.then(messen);
  };

  return (
    <iframe
      ref={rahmen}
      className="html-koerper"
      title="Nachrichtentext"
      sandbox="allow-same-origin"
      referrerPolicy="no-referrer"
      srcDoc={doc}
      style={{ height: hoehe }}
      onLoad={geladen}
    />
  );
}

function useMemoDoc(html: string) {
  const [d, setD] = useState(() => rahmenDokument(html));
  const vorher = useRef(html);
  if (vorher.current !== html) {
    vorher.current = html;
    const neu = rahmenDokument(html);
    setD(neu);
    return neu;
  }
  return d;
}

// ---- Printing ----

async function drucken(m: MessageDetailDto): Promise<void> {
  const zeilen = [
    ["Von: ", `${m.fromLabel} <${m.fromEmail}>`],
    ["An: ", m.anListe.map((a) => a.email).join(", ")],
    ...(m.ccListe.length > 0 ? [["Kopie: ", m.ccListe.map((a) => a.email).join(", ")]] : []),
    ["Datum: ", `${datum(new Date(m.receivedAt))} ${uhrzeit(new Date(m.receivedAt))}`],
    ...(m.kategorien.length > 0 ? [["Kategorien: ", m.kategorien.join(", ")]] : []),
  ];
  const kopf = `<h1>${esc(m.subject || "(ohne Betreff)")}</h1>${zeilen.map(([k, v]) => `<div><b>${esc(k!)}</b>${esc(v!)}</div>`).join("")}<hr>`;
  const koerper = m.html ? rahmenDokument(m.html).doc.replace(/<body([^>]*)>/i, `<body$1>${kopf}`) : `<!doctype html><html lang="de"><body>${kopf}${m.body.map((p) => `<p>${esc(p)}</p>`).join("")}</body></html>`;
  await druckblattDrucken(koerper);
}

/** What the stored copy lacks, in the user's words; the server's own answer behind a toggle. */
function Unvollstaendig({ hinweis }: { hinweis: string }) {
  const { satz, details } = hinweisTeile(hinweis);
  return (
    <div className="lese-unvollstaendig" role="note">
      <i className="ph ph-scissors" /> {satz}
      {details && (
        <details className="lese-unvollstaendig-details">
          <summary>Einzelheiten</summary>
          {details}
        </details>
      )}
    </div>
  );
}
