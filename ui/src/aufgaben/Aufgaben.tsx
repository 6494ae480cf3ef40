// The tasks module: the mailbox's tasks grouped by due state, views, folders and in-place editing.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, isLive, type AufgabeDto, type SammelordnerDto } from "../api";
import { Bestaetigungsdialog, fehlerText, Kontextmenue, menueOrt } from "../kalender/gemeinsam";
import { schreibfehler } from "../kalender/serverfehler";
import { tagesbeginn, tagPlus } from "../kalender/zeit";
import { useRahmen } from "../rahmen/dienste";
import {
  behalteneKennung,
  fristWahl,
  GRUPPEN,
  imOrdner,
  mitBehaltenen,
  passtZurSicht,
  relativesDatum,
  serverKennung,
  SICHTEN,
  zeilen,
  zeilenMarke,
  zustand,
  type Sicht,
  type Zeile,
} from "./logik";

/** What the core kept under the row's token after a save the server did not take; null when nothing. */
async function behalten(marke: string, konto: string | null) {
  try {
    return (await api.entwuerfe({ art: "aufgabe", konto })).find((e) => e.marke === marke) ?? null;
  } catch {
    return null;
  }
}

/** The sentence after a failed save whose change the core keeps. */
function bleibt(abgewiesen: boolean, neu: boolean): string {
  if (abgewiesen) return "Die Änderung bleibt auf diesem Rechner, bis du sie änderst oder verwirfst.";
  return neu
    ? "Die Aufgabe bleibt auf diesem Rechner und wird angelegt, sobald der Server wieder antwortet."
    : "Die Änderung bleibt auf diesem Rechner und wird gespeichert, sobald der Server wieder antwortet.";
}

interface Meldung {
  gut: boolean;
  text: string;
}

function Fristliste(p: { jetzt: number; aktuell: number | null; waehlen: (wert: number) => void }) {
  return (
    <>
      {fristWahl(p.jetzt, p.aktuell).map((c) => {
        const an = (p.aktuell ?? 0) === c.wert;
        return (
          <button key={`${c.label}-${c.wert}`} role="menuitemradio" aria-checked={an} style={an ? { fontWeight: 700 } : undefined} onClick={() => p.waehlen(c.wert)}>
            <i aria-hidden className="ph ph-check" style={{ color: "var(--ac)", visibility: an ? "visible" : "hidden" }} />
            {c.label}
          </button>
        );
      })}
    </>
  );
}

export default function Aufgaben(p: { konto?: string | null }) {
  const { neuLaden, nachrichtWaehlen, ansichtWechseln } = useRahmen();
  const konto = p.konto ?? null;
  const [liste, setListe] = useState<Zeile[] | null>(null);
  const [laedt, setLaedt] = useState(true);
  const [ladeFehler, setLadeFehler] = useState<string | null>(null);
  const [ordner, setOrdner] = useState<SammelordnerDto[]>([]);
  const [sicht, setSicht] = useState<Sicht>("offen");
  const [gewaehlt, setGewaehlt] = useState<string | null>(null);
  const [meldung, setMeldung] = useState<Meldung | null>(null);
  const [neuTitel, setNeuTitel] = useState("");
  const [neuFrist, setNeuFrist] = useState(0);
  const [frisch, setFrisch] = useState<Set<string>>(new Set());
  const [loescht, setLoescht] = useState<string | null>(null);
  const [umbenennen, setUmbenennen] = useState<{ id: string; text: string } | null>(null);
  const [menue, setMenue] = useState<{ x: number; y: number; a: Zeile } | null>(null);
  const [ordnerMenue, setOrdnerMenue] = useState<{ x: number; y: number; o: SammelordnerDto } | null>(null);
  const [fristMenue, setFristMenue] = useState<{ x: number; y: number; perTaste: boolean } | null>(null);
  const [verschieben, setVerschieben] = useState<Zeile | null>(null);
  const [loeschFrage, setLoeschFrage] = useState<Zeile | null>(null);
  const [ordnerFrage, setOrdnerFrage] = useState<SammelordnerDto | null>(null);
  const [neuerOrdner, setNeuerOrdner] = useState<string | null>(null);
  const [jetzt, setJetzt] = useState(Date.now());
  const [nachladen, setNachladen] = useState(0);
  const zaehler = useRef(0);
  const lauf = useRef(0);
  const eingabe = useRef<HTMLInputElement>(null);

  const ordnerLaden = useCallback(() => {
    api.aufgabenordner({ konto }).then(setOrdner, () => setOrdner([]));
  }, [konto]);

  useEffect(() => {
    const l = ++lauf.current;
    setLaedt(true);
    setLadeFehler(null);
    // The changes the server has not taken yet show as the user left them.
    Promise.all([api.aufgaben({ nurOffene: false, konto }), api.entwuerfe({ art: "aufgabe", konto }).catch(() => [])]).then(
      ([a, kept]) => {
        if (l !== lauf.current) return;
        setListe(mitBehaltenen(a, kept));
        setFrisch(new Set());
        setLaedt(false);
      },
      (e) => {
        if (l !== lauf.current) return;
        setLadeFehler(fehlerText(e));
        setLaedt(false);
      },
    );
    ordnerLaden();
    return () => {
      lauf.current++;
    };
  }, [konto, neuLaden, nachladen, ordnerLaden]);

  // Redraw 1 s after the next local midnight so that due states follow the date.
  useEffect(() => {
    const bis = tagPlus(tagesbeginn(jetzt), 1) + 1000 - Date.now();
    const uhr = setTimeout(() => setJetzt(Date.now()), Math.max(1000, bis));
    return () => clearTimeout(uhr);
  }, [jetzt]);

  const sichtWechseln = (s: Sicht) => {
    setSicht(s);
    setFrisch(new Set());
  };
  const beruehrt = (id: string, statt?: string) =>
    setFrisch((f) => {
      const n = new Set(f);
      if (statt) n.delete(statt);
      n.add(id);
      return n;
    });

  const anlegen = async () => {
    const titel = neuTitel.trim();
    if (titel === "" || liste === null) return;
    const frist = neuFrist === 0 ? null : neuFrist;
    const vid = `vorlaeufig-${zaehler.current++}`;
    const ord = gewaehlt ?? "";
    const marke = crypto.randomUUID();
    setListe((l) => [...(l ?? []), { id: vid, titel, faelligMs: frist, erledigt: false, quelle: null, ordner: ord, nurHier: false, vorlaeufig: true, marke }]);
    beruehrt(vid);
    setNeuTitel("");
    setMeldung(null);
    if (sicht === "erledigt") setSicht("offen");
    try {
      const id = String(await api.aufgabeMerken({ id: null, titel, faelligMs: frist, erledigt: false, quelle: null, ordner: ord, konto, marke }));
      setListe((l) => (l ?? []).map((a) => (a.id === vid ? { ...a, id, vorlaeufig: false } : a)));
      beruehrt(id, vid);
    } catch (e) {
      const text = schreibfehler(e);
      const kept = await behalten(marke, konto);
      if (kept && !kept.abgewiesen) {
        // The core keeps the new task and creates it once the server answers: it stays in the list meanwhile.
        const id = kept.id ?? behalteneKennung(marke);
        setListe((l) => (l ?? []).map((a) => (a.id === vid ? { ...a, id, vorlaeufig: false, wartet: { fehler: kept.fehler, abgewiesen: false } } : a)));
        beruehrt(id, vid);
        setMeldung({ gut: false, text: `„${titel}" wurde nicht angelegt: ${text} ${bleibt(false, true)}` });
        return;
      }
      // Refused, or not kept: the title goes back into the field, where it is changed and sent again.
      if (kept) await api.entwurfVerwerfen({ marke, konto }).catch(() => undefined);
      setListe((l) => (l ?? []).filter((a) => a.id !== vid));
      setNeuTitel((t) => (t === "" ? titel : t));
      setMeldung({ gut: false, text: `„${titel}" wurde nicht angelegt: ${text}` });
    }
  };

  const aendern = async (alt: Zeile, neu: Partial<AufgabeDto>, vorsatz: string) => {
    if (alt.vorlaeufig) return;
    const z = { ...alt, ...neu };
    setMeldung(null);
    beruehrt(alt.id);
    setListe((l) => (l ?? []).map((a) => (a.id === alt.id ? z : a)));
    const marke = zeilenMarke(alt);
    const neuBeimServer = serverKennung(alt) === null;
    try {
      const id = String(
        await api.aufgabeMerken({ id: serverKennung(z), titel: z.titel, faelligMs: z.faelligMs, erledigt: z.erledigt, quelle: z.quelle, ordner: neuBeimServer ? z.ordner : null, konto, marke }),
      );
      setListe((l) => (l ?? []).map((a) => (a.id === alt.id ? { ...z, id, wartet: undefined } : a)));
      if (id !== alt.id) beruehrt(id, alt.id);
    } catch (e) {
      const text = schreibfehler(e);
      const kept = await behalten(marke, konto);
      if (!kept) {
        setListe((l) => (l ?? []).map((a) => (a.id === alt.id ? alt : a)));
        setMeldung({ gut: false, text: `${vorsatz}: ${text}` });
        return;
      }
      // The core keeps the change: the row stays as the user left it.
      setListe((l) => (l ?? []).map((a) => (a.id === alt.id ? { ...z, marke, wartet: { fehler: kept.fehler, abgewiesen: kept.abgewiesen } } : a)));
      setMeldung({ gut: false, text: `${vorsatz}: ${text} ${bleibt(kept.abgewiesen, neuBeimServer)}` });
    }
  };
  const verwerfen = async (a: Zeile) => {
    setMeldung(null);
    await api.entwurfVerwerfen({ marke: zeilenMarke(a), konto }).catch(() => undefined);
    setNachladen((n) => n + 1);
  };
  const abhaken = (a: Zeile) =>
    aendern(a, { erledigt: !a.erledigt }, a.erledigt ? `„${a.titel}" liess sich nicht wieder öffnen` : `„${a.titel}" wurde nicht abgehakt`);
  const fristSetzen = (a: Zeile, wert: number) => aendern(a, { faelligMs: wert === 0 ? null : wert }, `Die Frist von „${a.titel}" blieb, wie sie war`);
  const umbenennenEnde = (a: Zeile, text: string) => {
    setUmbenennen(null);
    const t = text.trim();
    if (t === "" || t === a.titel) return;
    void aendern(a, { titel: t }, `„${a.titel}" behielt seinen Namen`);
  };

  const loeschen = async (a: Zeile) => {
    if (a.vorlaeufig) {
      setLoeschFrage(null);
      return;
    }
    if (serverKennung(a) === null) {
      // A new task the server never got: dropping what is kept is all there is to delete.
      setLoeschFrage(null);
      await verwerfen(a);
      setMeldung({ gut: true, text: `„${a.titel}" gelöscht.` });
      return;
    }
    setMeldung(null);
    setLoescht(a.id);
    try {
      const weg = await api.aufgabeLoeschen({ id: a.id, konto });
      if (weg) {
        setListe((l) => (l ?? []).filter((x) => x.id !== a.id));
        setMeldung({ gut: true, text: `„${a.titel}" gelöscht.` });
      } else setMeldung({ gut: false, text: `„${a.titel}" wurde nicht gelöscht — der Kern kennt die Aufgabe nicht. Aktualisieren zeigt den echten Stand.` });
    } catch (e) {
      setMeldung({ gut: false, text: `„${a.titel}" wurde nicht gelöscht: ${fehlerText(e)}` });
    } finally {
      setLoescht(null);
      setLoeschFrage(null);
    }
  };

  const ablegen = async (a: Zeile, o: SammelordnerDto) => {
    setVerschieben(null);
    if (a.vorlaeufig || a.ordner === o.id) return;
    if (a.wartet) {
      setMeldung({ gut: false, text: `„${a.titel}" wurde nicht verschoben: Die Aufgabe hat Änderungen, die noch nicht beim Server sind. Sie lässt sich verschieben, sobald sie gespeichert ist.` });
      return;
    }
    setMeldung(null);
    try {
      const id = String(await api.aufgabeAblegen({ id: a.id, ordner: o.id, konto }));
      setListe((l) => (l ?? []).map((x) => (x.id === a.id ? { ...x, id, ordner: o.id } : x)));
      ordnerLaden();
      setMeldung({ gut: true, text: `„${a.titel}" liegt jetzt in „${o.name}".` });
    } catch (e) {
      setMeldung({ gut: false, text: `„${a.titel}" wurde nicht verschoben: ${schreibfehler(e)}` });
    }
  };

  const ordnerAnlegen = async (text: string) => {
    setNeuerOrdner(null);
    const name = text.trim();
    if (name === "") return;
    setMeldung(null);
    try {
      const o = await api.aufgabenordnerAnlegen({ name, konto });
      setOrdner((l) => [...l, o]);
      setGewaehlt(o.id);
      if (o.name !== name) setMeldung({ gut: true, text: `Der Ordner heisst „${o.name}" — „${name}" gab es schon.` });
    } catch (e) {
      setMeldung({ gut: false, text: `Der Ordner wurde nicht angelegt: ${fehlerText(e)}` });
    }
  };

  const ordnerEntfernen = async (o: SammelordnerDto) => {
    setOrdnerFrage(null);
    setMeldung(null);
    try {
      await api.aufgabenordnerEntfernen({ id: o.id, konto });
      setOrdner((l) => l.filter((x) => x.id !== o.id));
      if (gewaehlt === o.id) setGewaehlt(null);
      setMeldung({ gut: true, text: `„${o.name}" ist weg.` });
    } catch (e) {
      setMeldung({ gut: false, text: `„${o.name}" wurde nicht entfernt: ${fehlerText(e)}` });
    }
  };

  const zurMail = (quelle: string) => {
    nachrichtWaehlen(quelle);
    ansichtWechseln("mail");
  };

  const imFilter = (liste ?? []).filter((a) => imOrdner(a.ordner, gewaehlt, ordner));
  const anzahl = (s: Sicht) => imFilter.filter((a) => passtZurSicht(a, s, jetzt)).length;
  const offen = anzahl("offen");
  const ueber = anzahl("ueberfaellig");
  const sichtbar = imFilter.filter((a) => passtZurSicht(a, sicht, jetzt) || frisch.has(a.id));
  const reihen = zeilen(sichtbar, sicht, jetzt) as { a: Zeile; gruppe: ReturnType<typeof zeilen>[number]["gruppe"] }[];
  const standard = ordner.find((o) => o.standard);
  const LEER: Record<Sicht, string> = {
    ueberfaellig: "Nichts ist überfällig.",
    heute: "Für heute steht nichts an.",
    woche: "Bis Sonntag ist nichts fällig.",
    ohne: "Jede offene Aufgabe hat eine Frist.",
    erledigt: "Noch nichts abgehakt.",
    offen: "Alles abgehakt.",
  };

  return (
    <div className="pim" data-modul="aufgaben">
      <aside className="pim-seite" style={{ minWidth: 200 }}>
        <div className="pim-gruppe">Ansichten</div>
        {SICHTEN.map((s) => {
          const n = anzahl(s.id);
          return (
            <button key={s.id} className={`pim-zeile${sicht === s.id ? " gewaehlt" : ""}`} style={{ background: sicht === s.id ? undefined : "none", border: "none" }} onClick={() => sichtWechseln(s.id)}>
              <i aria-hidden className={s.icon} style={{ color: s.farbe }} />
              <span style={{ flex: 1, textAlign: "left" }}>{s.label}</span>
              {liste !== null && <span style={{ color: s.id === "ueberfaellig" && n > 0 ? "var(--bad)" : "var(--fg3)" }}>{n}</span>}
            </button>
          );
        })}
        <div className="pim-gruppe">
          Ordner
          <button className="pim-icon" style={{ marginLeft: "auto" }} data-tip="Neuen Aufgabenordner im Postfach anlegen" aria-label="Neuen Aufgabenordner im Postfach anlegen" onClick={() => setNeuerOrdner("")}>
            <i aria-hidden className="ph ph-plus" />
          </button>
        </div>
        <button className={`pim-zeile${gewaehlt === null ? " gewaehlt" : ""}`} style={{ border: "none", background: gewaehlt === null ? undefined : "none" }} onClick={() => setGewaehlt(null)}>
          Alle Ordner
        </button>
        {ordner.length === 0 && <p className="pim-blass">{isLive ? "Noch keine Ordner geholt — ein Abgleich bringt sie." : "Ohne den Kern gibt es hier keine Ordner."}</p>}
        {ordner.map((o) => (
          <button
            key={o.id}
            className={`pim-zeile${gewaehlt === o.id ? " gewaehlt" : ""}`}
            style={{ border: "none", background: gewaehlt === o.id ? undefined : "none" }}
            onClick={() => setGewaehlt(o.id)}
            onContextMenu={(e) => {
              e.preventDefault();
              setOrdnerMenue({ x: e.clientX, y: e.clientY, o });
            }}
          >
            <i aria-hidden className="ph ph-folder" /> {o.name}
          </button>
        ))}
        {neuerOrdner !== null && (
          <input
            type="text"
            autoFocus
            placeholder="Name des Ordners"
            value={neuerOrdner}
            onChange={(e) => setNeuerOrdner(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void ordnerAnlegen(neuerOrdner);
              if (e.key === "Escape") setNeuerOrdner(null);
            }}
            onBlur={() => neuerOrdner !== null && void ordnerAnlegen(neuerOrdner)}
          />
        )}
        <p className="pim-blass" style={{ marginTop: "auto", fontSize: 11.5 }}>
          Aufgaben aus Mails legt der Assistent an — in der Mail-Ansicht rechts unter „Aufgaben". Die Ordner sind dieselben wie in Outlook.
        </p>
      </aside>
      <section className="pim-haupt" style={{ alignItems: "center" }}>
        <div style={{ width: "100%", maxWidth: 860, display: "flex", flexDirection: "column", minHeight: 0, flex: 1 }}>
          <div className="pim-leiste">
            <h2>Aufgaben</h2>
            {liste !== null && (
              <span className="zahl" data-testid="aufgaben-zahl">
                {offen} offen
                {ueber > 0 && (
                  <>
                    {" · "}
                    <span style={{ color: "var(--bad)" }}>{ueber} überfällig</span>
                  </>
                )}
              </span>
            )}
            {laedt && liste !== null && <span className="pim-blass">frischt auf …</span>}
            <button className="pim-icon pim-rechts" data-tip="Aufgaben neu vom Kern holen" aria-label="Aufgaben neu vom Kern holen" onClick={() => setNachladen((n) => n + 1)}>
              <i aria-hidden className="ph ph-arrow-clockwise" />
            </button>
          </div>
          <div className="pim-leiste">
            <input
              ref={eingabe}
              type="text"
              style={{ flex: 1 }}
              aria-label="Neue Aufgabe"
              disabled={liste === null}
              placeholder={liste === null ? (ladeFehler ? "Erst muss der Kern antworten" : "Aufgaben werden geladen …") : "Neue Aufgabe — tippen, Eingabe, fertig"}
              value={neuTitel}
              onChange={(e) => setNeuTitel(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && void anlegen()}
            />
            <button className="pim-knopf" data-tip="Frist der neuen Aufgabe" onClick={(e) => setFristMenue(menueOrt(e))}>
              <i aria-hidden className="ph ph-calendar-blank" /> {neuFrist === 0 ? "Ohne Frist" : relativesDatum(neuFrist, jetzt)}
            </button>
            <button className="pim-knopf akzent" disabled={liste === null} onClick={() => void anlegen()}>
              Anlegen
            </button>
          </div>
          {meldung && (
            <div className={`pim-hinweis ${meldung.gut ? "gut" : "schlecht"}`} role={meldung.gut ? "status" : "alert"}>
              <span style={{ flex: 1 }}>{meldung.text}</span>
              <button className="pim-icon" data-tip="Meldung schliessen" aria-label="Meldung schliessen" onClick={() => setMeldung(null)}>
                <i aria-hidden className="ph ph-x" />
              </button>
            </div>
          )}
          <div style={{ overflow: "auto", flex: 1 }}>
            {liste === null && !ladeFehler && <p className="pim-leer">Aufgaben werden geladen …</p>}
            {ladeFehler && (
              <div className="pim-kasten fehler" role="alert" style={{ margin: 10 }}>
                <div>Die Aufgaben liessen sich nicht holen: {ladeFehler}</div>
                {liste !== null && <div>Was unten steht, ist der Stand von vorhin.</div>}
                <button className="pim-knopf" onClick={() => setNachladen((n) => n + 1)}>
                  Noch einmal
                </button>
              </div>
            )}
            {liste !== null && !laedt && !ladeFehler && reihen.length === 0 && (
              <p className="pim-leer">
                {imFilter.length === 0
                  ? isLive
                    ? "Noch keine Aufgabe. Schreib oben eine hin — oder lass den Assistenten eine aus einer Mail holen: in der Mail-Ansicht rechts unter „Aufgaben\"."
                    : "Die Oberfläche läuft ohne den Kern — im Browser statt in der Vexo Pavon-Hülle. Hier steht deshalb nie etwas."
                  : LEER[sicht]}
              </p>
            )}
            {reihen.map(({ a, gruppe }, i) => {
              const kopf = i === 0 || reihen[i - 1].gruppe !== gruppe;
              const g = GRUPPEN[gruppe];
              const anzahlGruppe = reihen.filter((r) => r.gruppe === gruppe).length;
              const z = zustand(a.faelligMs, jetzt);
              const label = a.faelligMs === null ? null : relativesDatum(a.faelligMs, jetzt);
              const labelZeigen = label !== null && (a.erledigt || label !== g.titel);
              const farbe = a.erledigt ? "var(--fg3)" : z === "ueberfaellig" ? "var(--bad)" : z === "heute" ? "var(--warn)" : "var(--fg3)";
              const streifen = !a.erledigt && z === "ueberfaellig" ? "var(--bad)" : !a.erledigt && z === "heute" ? "var(--warn)" : "transparent";
              return (
                <div key={a.id}>
                  {kopf && (
                    <div className="pim-gruppe" style={{ color: g.farbe, padding: "0 10px" }}>
                      <i aria-hidden className={g.icon} /> {g.titel} <span className="pim-blass">{anzahlGruppe}</span>
                    </div>
                  )}
                  <div
                    className={`auf-zeile${a.vorlaeufig || loescht === a.id ? " blass" : ""}`}
                    style={{ ["--streifen" as string]: streifen }}
                    data-aufgabe={a.id}
                    onContextMenu={(e) => {
                      e.preventDefault();
                      setMenue({ x: e.clientX, y: e.clientY, a });
                    }}
                  >
                    <button
                      className="pim-icon"
                      aria-label={a.vorlaeufig ? "Wird angelegt …" : a.erledigt ? "Wieder öffnen" : "Abhaken"}
                      data-tip={a.vorlaeufig ? "Wird angelegt …" : a.erledigt ? "Wieder öffnen" : "Abhaken"}
                      onClick={() => void abhaken(a)}
                    >
                      <i aria-hidden className={a.erledigt ? "ph-fill ph-check-square" : "ph ph-square"} style={{ color: a.erledigt ? "var(--ac)" : "var(--fg3)" }} />
                    </button>
                    <div style={{ flex: 1, minWidth: 0 }}>
                      {umbenennen?.id === a.id ? (
                        <input
                          type="text"
                          autoFocus
                          value={umbenennen.text}
                          aria-label="Titel der Aufgabe"
                          onChange={(e) => setUmbenennen({ id: a.id, text: e.target.value })}
                          onKeyDown={(e) => {
                            if (e.key === "Enter") (e.target as HTMLInputElement).blur();
                            if (e.key === "Escape") setUmbenennen(null);
                          }}
                          onBlur={(e) => umbenennen && umbenennenEnde(a, e.target.value)}
                        />
                      ) : (
                        <div className={a.erledigt ? "erledigt" : undefined} onDoubleClick={() => !a.vorlaeufig && setUmbenennen({ id: a.id, text: a.titel })}>
                          {a.titel}
                        </div>
                      )}
                      {(labelZeigen || a.quelle || a.vorlaeufig || a.wartet) && (
                        <div className="auf-unter">
                          {labelZeigen && <span style={{ color: farbe }}>{label}</span>}
                          {a.quelle && (
                            <button className="auf-quelle" data-tip="Zur Nachricht, aus der die Aufgabe stammt" onClick={() => zurMail(a.quelle!)}>
                              <i aria-hidden className="ph ph-sparkle" style={{ color: "var(--ai)" }} /> zur Mail
                            </button>
                          )}
                          {a.vorlaeufig && <span className="pim-blass">wird angelegt …</span>}
                          {a.wartet && (
                            <span className="auf-wartet" style={{ color: a.wartet.abgewiesen ? "var(--bad)" : "var(--warn)" }}>
                              <i aria-hidden className={a.wartet.abgewiesen ? "ph ph-warning" : "ph ph-cloud-slash"} />{" "}
                              {a.wartet.abgewiesen ? `Vom Server abgelehnt: ${a.wartet.fehler}` : "Noch nicht beim Server"}
                            </span>
                          )}
                          {a.wartet && (
                            <button className="auf-quelle" data-tip="Die Änderung verwerfen, die noch nicht beim Server ist" onClick={() => void verwerfen(a)}>
                              Verwerfen
                            </button>
                          )}
                        </div>
                      )}
                    </div>
                  </div>
                </div>
              );
            })}
            {reihen.length > 0 && <p className="pim-blass" style={{ textAlign: "center" }}>Doppelklick benennt um · Rechtsklick öffnet Frist und Löschen</p>}
          </div>
        </div>
      </section>
      {fristMenue && (
        <Kontextmenue x={fristMenue.x} y={fristMenue.y} perTaste={fristMenue.perTaste} schliessen={() => setFristMenue(null)}>
          <Fristliste jetzt={jetzt} aktuell={neuFrist} waehlen={(w) => (setNeuFrist(w), setFristMenue(null))} />
        </Kontextmenue>
      )}
      {menue && (
        <Kontextmenue x={menue.x} y={menue.y} schliessen={() => setMenue(null)}>
          <h4>{menue.a.titel}</h4>
          <button onClick={() => (setMenue(null), void abhaken(menue.a))}>{menue.a.erledigt ? "Wieder öffnen" : "Abhaken"}</button>
          <button onClick={() => (setMenue(null), setUmbenennen({ id: menue.a.id, text: menue.a.titel }))}>Umbenennen</button>
          {menue.a.quelle && <button onClick={() => (setMenue(null), zurMail(menue.a.quelle!))}>Zur Mail</button>}
          <h4>Frist</h4>
          <Fristliste jetzt={jetzt} aktuell={menue.a.faelligMs} waehlen={(w) => (setMenue(null), void fristSetzen(menue.a, w))} />
          {ordner.length > 1 && <button onClick={() => (setMenue(null), setVerschieben(menue.a))}>Verschieben …</button>}
          <button style={{ color: "var(--bad)" }} onClick={() => (setMenue(null), setLoeschFrage(menue.a))}>
            Löschen
          </button>
        </Kontextmenue>
      )}
      {ordnerMenue && (
        <Kontextmenue x={ordnerMenue.x} y={ordnerMenue.y} schliessen={() => setOrdnerMenue(null)}>
          <h4>{ordnerMenue.o.name}</h4>
          <button onClick={() => (setOrdnerMenue(null), setNeuerOrdner(""))}>Neuer Ordner</button>
          {!ordnerMenue.o.standard && (
            <button style={{ color: "var(--bad)" }} onClick={() => (setOrdnerMenue(null), setOrdnerFrage(ordnerMenue.o))}>
              Ordner wegnehmen
            </button>
          )}
          <small>Die Ordner liegen im Postfach — was hier geschieht, geschieht auch in Outlook.</small>
        </Kontextmenue>
      )}
      {verschieben && (
        <div className="schleier" onMouseDown={(e) => e.target === e.currentTarget && setVerschieben(null)}>
          <div className="karte" role="dialog" aria-label="Wohin?">
            <h3 style={{ marginTop: 0 }}>Wohin?</h3>
            <p className="pim-blass">{verschieben.titel}</p>
            {ordner.map((o) => {
              const hier = verschieben.ordner === o.id || (verschieben.ordner === "" && o.id === standard?.id);
              return (
                <button key={o.id} className={`pim-zeile${hier ? " gewaehlt" : ""}`} style={{ width: "100%", border: "none" }} onClick={() => void ablegen(verschieben, o)}>
                  <i aria-hidden className="ph ph-folder" /> <span style={{ flex: 1, textAlign: "left" }}>{o.name}</span>
                  <span className="pim-blass">{(liste ?? []).filter((a) => imOrdner(a.ordner, o.id, ordner)).length}</span>
                </button>
              );
            })}
          </div>
        </div>
      )}
      {loeschFrage && (
        <Bestaetigungsdialog
          titel={`„${loeschFrage.titel}" löschen?`}
          text="Die Aufgabe wird beim Anbieter gelöscht, nicht nur hier."
          hinweis="Es gibt keinen Papierkorb für Aufgaben. Kein Abgleich holt sie zurück."
          laeuft={loescht !== null}
          onBestaetigen={() => void loeschen(loeschFrage)}
          onAbbruch={() => setLoeschFrage(null)}
        />
      )}
      {ordnerFrage && (
        <Bestaetigungsdialog
          titel={`Ordner „${ordnerFrage.name}" wegnehmen?`}
          text="Der Ordner wird im Postfach gelöscht — er verschwindet damit auch aus Outlook."
          hinweis="Nur ein leerer geht weg. Liegt noch etwas darin, sagt Vexo Pavon es und lässt ihn stehen."
          bestaetigen="Wegnehmen"
          onBestaetigen={() => void ordnerEntfernen(ordnerFrage)}
          onAbbruch={() => setOrdnerFrage(null)}
        />
      )}
    </div>
  );
}
