// A chat message's markup as React elements: paragraphs with links, tables, and the fenced blocks (suggestion
// chips, item cards, key figures, charts, the rule card and the background card); the sources box and the summary
// divider. Nothing here is HTML: every text is a React text node, links open outside the app through the core.
import { Fragment, type ReactNode } from "react";
import { api } from "../../api";
import { anzeigename, regelBestaetigen, regelWerkzeuge, type Stand } from "./logik";
import {
  DIAGRAMM_BREITE,
  DIAGRAMM_HOEHE,
  abschnitte,
  datumLesen,
  diagrammLesen,
  diagrammMasse,
  diagrammName,
  kartenDatum,
  kartenLesen,
  kennzahlenLesen,
  linkTeile,
  quellenLesen,
  sichereAdresse,
  textTeile,
  uhrzeit,
  vorschlaegeLesen,
  zahlDe,
  type Diagramm,
  type Karte,
  type TextTeil,
} from "./markupLesen";

/**
 * Sends a text to the agent through the panel. A chip's text is the model's, not the user's: it goes with the id of
 * the answer it stands in (`aus`), so that the core gives it that answer's mark.
 */
export function vorschlagSenden(text: string, aus?: number) {
  window.dispatchEvent(new CustomEvent("pavon-vorschlag", { detail: aus === undefined ? { text } : { text, aus } }));
}

/** Forgets a rule or memory by its id through the panel; nothing of its text becomes a chat message. */
export function wissenVergessen(id: number) {
  window.dispatchEvent(new CustomEvent("pavon-vergessen", { detail: { id } }));
}

function extern(url: string) {
  api.linkOeffnen({ url }).catch(() => undefined);
}

/** A text with its safe links; the host stands beside each link. */
export function MitLinks({ text }: { text: string }) {
  return (
    <>
      {linkTeile(text).map((t, i) =>
        "url" in t ? (
          <Fragment key={i}>
            <a
              href={t.url}
              rel="noopener noreferrer"
              onClick={(e) => {
                e.preventDefault();
                extern(t.url);
              }}
            >
              {t.text}
            </a>
            <span className="pavon-host"> ({t.host})</span>
          </Fragment>
        ) : (
          <Fragment key={i}>{t.text}</Fragment>
        ),
      )}
    </>
  );
}

function Tabelle({ t }: { t: Extract<TextTeil, { art: "tabelle" }> }) {
  const spalten = t.rechts.length;
  const zelle = (c: string | undefined, s: number, Kopf: "th" | "td", k: number) => (
    <Kopf key={k} className={t.rechts[s] ? "rechts" : undefined}>
      <MitLinks text={c ?? ""} />
    </Kopf>
  );
  return (
    <div className="pavon-tabelle">
      <table>
        <thead>
          <tr>{Array.from({ length: spalten }, (_, s) => zelle(t.kopf[s], s, "th", s))}</tr>
        </thead>
        <tbody>
          {t.zeilen.map((z, i) => (
            <tr key={i}>{Array.from({ length: spalten }, (_, s) => zelle(z[s], s, "td", s))}</tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

const DOKUMENT_SYMBOL: Record<string, string> = {
  pdf: "file-pdf",
  doc: "file-doc",
  docx: "file-doc",
  xls: "file-xls",
  xlsx: "file-xls",
  ppt: "file-ppt",
  pptx: "file-ppt",
  png: "file-image",
  jpg: "file-image",
  jpeg: "file-image",
  zip: "file-zip",
  txt: "file-text",
};
const TOOLTIP: Record<Karte["art"], string> = {
  mail: "Mail öffnen",
  kontakt: "Kontakt öffnen",
  termin: "Termin im Kalender zeigen",
  dokument: "Dokument öffnen",
  notiz: "Notiz öffnen",
};

const text = (k: Karte, s: string) => (typeof k[s] === "string" ? (k[s] as string) : "");
const verbunden = (...teile: string[]) => teile.filter(Boolean).join(" · ");
const datumText = (k: Karte, s: string) => {
  const d = datumLesen(k[s]);
  return d ? kartenDatum(d) : text(k, s);
};

function initialen(name: string) {
  const i = name
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => [...w][0]!.toUpperCase())
    .join("");
  return i || "?";
}

function KartenInhalt({ k }: { k: Karte }) {
  switch (k.art) {
    case "mail":
      return (
        <>
          <b>
            {text(k, "betreff") || "(ohne Betreff)"}
            {(k.anhang === true || k.anhang === "true") && <i className="ph ph-paperclip" aria-label="Anhang" />}
          </b>
          <small>{verbunden(text(k, "von"), datumText(k, "datum"))}</small>
          {text(k, "vorschau") && <span>{text(k, "vorschau")}</span>}
        </>
      );
    case "kontakt":
      return (
        <>
          <span className="pavon-initialen" aria-hidden="true">
            {initialen(text(k, "name"))}
          </span>
          <b>{text(k, "name") || "Kontakt"}</b>
          {text(k, "firma") && <small>{text(k, "firma")}</small>}
          <small>{verbunden(text(k, "email"), text(k, "telefon"))}</small>
        </>
      );
    case "termin": {
      const beginn = datumLesen(k.beginn);
      const ende = datumLesen(k.ende);
      return (
        <>
          <span className="pavon-kalenderblatt" aria-hidden="true">
            {beginn ? (
              <>
                <b>{beginn.getDate()}</b>
                {beginn.toLocaleDateString("de-DE", { month: "short" })}
              </>
            ) : (
              <i className="ph ph-calendar-blank" />
            )}
          </span>
          <b>{text(k, "titel") || "Termin"}</b>
          <small>
            {beginn
              ? `${beginn.toLocaleDateString("de-DE", { weekday: "long" })}, ${uhrzeit(beginn)}${ende ? ` – ${uhrzeit(ende)}` : ""}`
              : text(k, "beginn")}
          </small>
          {text(k, "ort") && <small>{text(k, "ort")}</small>}
        </>
      );
    }
    case "dokument": {
      const name = text(k, "name");
      const typ = (text(k, "typ") || (name.includes(".") ? name.split(".").pop()! : "")).toLowerCase();
      return (
        <>
          <i className={`ph ph-${DOKUMENT_SYMBOL[typ] ?? "file"}`} aria-hidden="true" />
          <b>{name || "Dokument"}</b>
          <small>{verbunden(typ.toUpperCase(), text(k, "groesse"))}</small>
        </>
      );
    }
    case "notiz":
      return (
        <>
          <b>{text(k, "titel") || "Notiz"}</b>
          {text(k, "text") && <span>{text(k, "text")}</span>}
          {text(k, "datum") && <small>{datumText(k, "datum")}</small>}
        </>
      );
  }
}

function kartenKlick(k: Karte) {
  const url = k.art === "dokument" ? sichereAdresse(k.url) : null;
  if (url) return extern(url.href);
  window.dispatchEvent(
    new CustomEvent("pavon-oeffnen", { detail: { art: k.art, kennung: text(k, "kennung"), konto: text(k, "konto") } }),
  );
}

function Karten({ karten }: { karten: Karte[] }) {
  return (
    <div className="pavon-karten">
      {karten.map((k, i) => (
        <button key={i} type="button" className={`pavon-karte art-${k.art}`} title={TOOLTIP[k.art]} onClick={() => kartenKlick(k)}>
          <KartenInhalt k={k} />
        </button>
      ))}
    </div>
  );
}

function DiagrammBild({ d }: { d: Diagramm }) {
  const { punkte, null_y } = diagrammMasse(d);
  const unterschrift = [d.titel, d.einheit].filter(Boolean).join(" · ");
  return (
    <figure className="pavon-diagramm">
      {unterschrift && <figcaption>{unterschrift}</figcaption>}
      <svg viewBox={`0 0 ${DIAGRAMM_BREITE} ${DIAGRAMM_HOEHE}`} role="img" aria-label={diagrammName(d)}>
        <line className="null" x1={0} x2={DIAGRAMM_BREITE} y1={null_y} y2={null_y} />
        {d.linie ? (
          <polyline className="linie" points={punkte.map((p) => `${p.x},${p.y}`).join(" ")} />
        ) : (
          punkte.map((p, i) => {
            const h = Math.abs(null_y - p.y);
            const r = Math.min(3, p.breite / 2, h);
            const x = p.x - p.breite / 2;
            // Rounded at the end away from the zero line.
            const pfad =
              p.wert >= 0
                ? `M${x},${null_y} V${p.y + r} Q${x},${p.y} ${x + r},${p.y} H${x + p.breite - r} Q${x + p.breite},${p.y} ${x + p.breite},${p.y + r} V${null_y} Z`
                : `M${x},${null_y} V${p.y - r} Q${x},${p.y} ${x + r},${p.y} H${x + p.breite - r} Q${x + p.breite},${p.y} ${x + p.breite},${p.y - r} V${null_y} Z`;
            return <path key={i} className="balken" d={pfad} />;
          })
        )}
        {d.linie && punkte.map((p, i) => <circle key={i} className="markierung" cx={p.x} cy={p.y} r={2.5} />)}
        {punkte.map(
          (p, i) =>
            p.wertZeigen && (
              <text key={`w${i}`} className="wert" x={p.x} y={p.wert >= 0 ? p.y - 3 : p.y + 10} textAnchor="middle">
                {zahlDe(p.wert)}
              </text>
            ),
        )}
        {punkte.map(
          (p, i) =>
            p.nameZeigen && (
              <text key={`n${i}`} className="name" x={p.x} y={DIAGRAMM_HOEHE - 4} textAnchor="middle">
                {p.kurzname}
              </text>
            ),
        )}
      </svg>
      <details>
        <summary>Werte als Tabelle</summary>
        <table>
          <thead>
            <tr>
              <th />
              <th className="rechts">{d.einheit || "Wert"}</th>
            </tr>
          </thead>
          <tbody>
            {d.werte.map((w, i) => (
              <tr key={i}>
                <td>{w.name}</td>
                <td className="rechts">{zahlDe(w.wert)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </details>
    </figure>
  );
}

const mehrzahl = (n: number, eins: string, viele: string) => `${n} ${n === 1 ? eins : viele}`;
const kurzDatum = (ms: number) => {
  const d = new Date(ms);
  return Number.isNaN(d.getTime()) ? "" : kartenDatum(d);
};

function RegelKarte({ stand }: { stand: Stand | null }) {
  if (!stand) return <p className="pavon-karte-leer">Meine Regeln sind gerade nicht abrufbar.</p>;
  const regeln = stand.wissen.filter((w) => w.art === "regel");
  const erinnerungen = stand.wissen.filter((w) => w.art === "erinnerung");
  const liste = (eintraege: Stand["wissen"]) => (
    <ul>
      {eintraege.map((w) => {
        const erlaubt = w.art === "regel" ? regelWerkzeuge(w.werkzeuge) : null;
        return (
          <li key={w.id}>
            <span>{w.text}</span>
            {erlaubt && <small className={erlaubt.offen ? "pavon-regel-offen" : "pavon-regel-werkzeuge"}>{erlaubt.text}</small>}
            <small>{verbunden(w.quelle, kurzDatum(w.zeit))}</small>
            <span className="pavon-regel-knoepfe">
              {erlaubt?.offen && (
                <button type="button" onClick={() => vorschlagSenden(regelBestaetigen(w.id))}>
                  Bestätigen
                </button>
              )}
              <button type="button" onClick={() => wissenVergessen(w.id)}>
                Vergessen
              </button>
            </span>
          </li>
        );
      })}
    </ul>
  );
  return (
    <section className="pavon-block-karte" aria-label="Meine Regeln">
      <h4>Meine Regeln</h4>
      <small>
        {mehrzahl(regeln.length, "Arbeitsauftrag", "Arbeitsaufträge")} · {mehrzahl(erinnerungen.length, "Erinnerung", "Erinnerungen")}
      </small>
      <h5>Arbeitsaufträge</h5>
      {regeln.length ? liste(regeln) : <p>Noch keine. Sag mir z. B. „Melde mir Versandbestätigungen“.</p>}
      <h5>Was ich mir gemerkt habe</h5>
      {erinnerungen.length ? liste(erinnerungen) : <p>Noch nichts gemerkt.</p>}
      {stand.einstellungen.persoenlichkeit && (
        <>
          <h5>Meine Arbeitsweise</h5>
          <p>{stand.einstellungen.persoenlichkeit}</p>
        </>
      )}
    </section>
  );
}

export const ZUSTAND_TEXT: Record<string, string> = {
  freigabe: "wartet auf Freigabe",
  bestaetigt: "bestätigt",
  erledigt: "erledigt",
  abgelehnt: "abgelehnt",
  abgelaufen: "abgelaufen",
  ausgang_pruefen: "Ausgang prüfen",
  ausgang_unbekannt: "Ausgang unbekannt",
  laeuft: "läuft",
};

/** The bar of today's model calls: its share (0 without a limit, at most 1) and whether it counts as full. */
export function aufrufAnteil(aufrufe: number, tageslimit: number) {
  const anteil = tageslimit > 0 ? Math.min(1, Math.max(0, aufrufe / tageslimit)) : 0;
  return { anteil, voll: anteil >= 0.9 };
}

function HintergrundKarte({ stand }: { stand: Stand | null }) {
  if (!stand) return <p className="pavon-karte-leer">Meine Hintergrundarbeit ist gerade nicht abrufbar.</p>;
  const { aktiv, proaktiv, tageslimit } = stand.einstellungen;
  const { anteil, voll } = aufrufAnteil(stand.aufrufe, tageslimit);
  const zuletzt = [...stand.aktionen].sort((a, b) => b.zeit - a.zeit).slice(0, 5);
  return (
    <section className="pavon-block-karte" aria-label="Hintergrundarbeit">
      <h4>
        Hintergrundarbeit <span className={`pavon-marke ${aktiv ? "aktiv" : "pausiert"}`}>{aktiv ? "aktiv" : "pausiert"}</span>
      </h4>
      <small>
        {stand.wartend > 0 ? `${stand.status} · ${mehrzahl(stand.wartend, "Auftrag", "Aufträge")} offen` : "Gerade nichts zu tun"}
      </small>
      <h5>KI-Aufrufe heute</h5>
      <div className={`pavon-balken${voll ? " voll" : ""}`}>
        <span style={{ width: `${anteil * 100}%` }} />
      </div>
      <small>
        {stand.aufrufe} von {tageslimit}
      </small>
      <p>{proaktiv ? "Ich prüfe neue Einträge von selbst gegen deine Regeln." : "Ich arbeite nur, wenn du mich fragst."}</p>
      <h5>Zuletzt</h5>
      {zuletzt.length ? (
        <ul>
          {zuletzt.map((a) => (
            <li key={a.id}>
              <span>{anzeigename(a.werkzeug)}</span>
              <small>{verbunden(kurzDatum(a.zeit), ZUSTAND_TEXT[a.status] ?? a.status)}</small>
            </li>
          ))}
        </ul>
      ) : (
        <p>Noch keine Arbeiten.</p>
      )}
      <div className="pavon-knoepfe">
        <button
          type="button"
          onClick={() =>
            vorschlagSenden(aktiv ? "Pausiere bitte deine Hintergrundarbeit." : "Setze deine Hintergrundarbeit bitte fort.")
          }
        >
          {aktiv ? "Pausieren" : "Fortsetzen"}
        </button>
        <button type="button" onClick={() => vorschlagSenden("Welche Regeln hast du dir gemerkt?")}>
          Meine Regeln
        </button>
      </div>
    </section>
  );
}

function Roh({ text }: { text: string }) {
  return <pre className="pavon-roh">{text}</pre>;
}

interface MarkupProps {
  text: string;
  stand: Stand | null;
  /** Whether suggestion chips show (only in the newest answer, and not while the agent works). */
  vorschlaege: boolean;
  /** The id of the message shown, which its chips name when they send. */
  nachricht?: number;
}

/** A message's text as markup. */
export function Markup({ text, stand, vorschlaege, nachricht }: MarkupProps) {
  const teile: ReactNode[] = [];
  let nurText = true;
  for (const [i, a] of abschnitte(text).entries()) {
    if (a.art === "text") {
      for (const [j, t] of textTeile(a.text).entries()) {
        if (t.art === "tabelle") nurText = false;
        teile.push(
          t.art === "absatz" ? (
            <p key={`${i}.${j}`}>
              <MitLinks text={t.text} />
            </p>
          ) : (
            <Tabelle key={`${i}.${j}`} t={t} />
          ),
        );
      }
      continue;
    }
    nurText = false;
    const k = String(i);
    const inhalt = a.inhalt;
    switch (a.tag) {
      case "regeln":
        teile.push(<RegelKarte key={k} stand={stand} />);
        break;
      case "hintergrund":
        teile.push(<HintergrundKarte key={k} stand={stand} />);
        break;
      case "vorschlaege": {
        const v = vorschlaegeLesen(inhalt);
        if (!v) teile.push(<Roh key={k} text={inhalt} />);
        else if (vorschlaege)
          teile.push(
            <div key={k} className="pavon-chips">
              {v.map((t, n) => (
                <button key={n} type="button" onClick={() => vorschlagSenden(t, nachricht)}>
                  {t}
                </button>
              ))}
            </div>,
          );
        break;
      }
      case "karten": {
        const v = kartenLesen(inhalt);
        teile.push(v ? <Karten key={k} karten={v} /> : <Roh key={k} text={inhalt} />);
        break;
      }
      case "kennzahlen": {
        const v = kennzahlenLesen(inhalt);
        teile.push(
          v ? (
            <div key={k} className="pavon-kennzahlen">
              {v.map((z, n) => (
                <div key={n} className="pavon-kachel">
                  <small>{z.titel}</small>
                  <b>{z.wert}</b>
                  {z.hinweis && <small>{z.hinweis}</small>}
                </div>
              ))}
            </div>
          ) : (
            <Roh key={k} text={inhalt} />
          ),
        );
        break;
      }
      case "diagramm": {
        const v = diagrammLesen(inhalt);
        teile.push(v ? <DiagrammBild key={k} d={v} /> : <Roh key={k} text={inhalt} />);
        break;
      }
      default:
        teile.push(<Roh key={k} text={inhalt} />);
    }
  }
  // A message of one text block (or nothing) is one paragraph, with its line breaks as written.
  if (nurText && teile.length <= 1)
    return (
      <p>
        <MitLinks text={text.trim()} />
      </p>
    );
  return <>{teile}</>;
}

/** The sources box of a "quellen" message; nothing when its text is not the expected JSON. */
export function Quellen({ text }: { text: string }) {
  const q = quellenLesen(text);
  if (!q) return null;
  return (
    <section className="pavon-quellen" aria-label="Quellen aus dem Unternehmenssystem">
      <h4>
        Quellen · {q.anbindung} <span className="pavon-marke">Unternehmenswissen</span>
      </h4>
      <ol>
        {q.quellen.map((s, i) => (
          <li key={i}>
            {s.url ? (
              <a
                href={s.url}
                rel="noopener noreferrer"
                onClick={(e) => {
                  e.preventDefault();
                  extern(s.url!);
                }}
              >
                {s.titel}
              </a>
            ) : (
              <span>{s.titel}</span>
            )}
            <small>{s.host ? ` ${s.host}` : " internes Dokument"}</small>
            {s.zusatz.map((z, n) => (
              <small key={n}> · {z}</small>
            ))}
          </li>
        ))}
      </ol>
    </section>
  );
}

/** The divider above a summary, with the summary folded out beneath it. */
export function Zusammenfassung({ text, stand, aelter }: { text: string; stand: Stand | null; aelter: number | null }) {
  return (
    <div className="pavon-zusammenfassung">
      <div className="pavon-trenner" role="separator">
        {" Ab hier mit Zusammenfassung"}
        {aelter !== null && aelter > 0 && ` · ${aelter} ältere Nachrichten zusammengefasst`}
      </div>
      <details>
        <summary>Was ich mir aus dem bisherigen Gespräch merke</summary>
        <Markup text={text} stand={stand} vorschlaege={false} />
      </details>
    </div>
  );
}
