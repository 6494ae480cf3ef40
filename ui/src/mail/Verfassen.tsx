// The compose component (dialog over a window, or the whole compose window): prefill per mode,
// sender, address completion, signatures, own and taken-over attachments, send and save, tear-off.
import { Dateiwahl } from "../dateien/Dateiwahl";
import { Anhangbereich } from "./Anhangbereich";
import { anhangdateiAus } from "../dateien/dateilogik";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type DragEvent, type KeyboardEvent as RKeyboardEvent, type MouseEvent as RMouseEvent, type ReactNode } from "react";
import { api, type AdresseDto, type KontoDto, type MessageDetailDto, type UebernahmeStandDto } from "../api";
import { entwurfHinterlegen, entwurfsMarke, fensterOeffnen, fensterPfade } from "../rahmen/fenster";
import { fernFreigeben, fernSperren, htmlReinigen } from "./html";
import { entwuerfeNachziehen, fehlerText, LS, versandMelden } from "./stand";
import { Schreibhilfe, textVorZitat } from "./Schreibhilfe";
import { ZitatNotiz } from "./ZitatNotiz";
import {
  GRENZE_ANHANG, adressFehler, chipsAlsZeile, adressenAus, adressenMerken, eingabeAufloesen, falscheAdressen, falscheAdressenText,
  gekuerzteEmpfaenger, getipptAlsBloecke, kontoFuerVersand, lageImFenster, textAlsHtml, ueberschrift, vorbelegen,
  vorschlaege, vorschlagNehmen, zaehlen, zeileMitEingefuegtem, zeileZerlegen, zuGross,
  type EigenerAnhang, type Modus, type Zwischenstand,
} from "./verfassen-logik";
import { SignaturWahl, SignaturZeile, useSignaturwahl } from "../kontakte/Lesebereich";
import { signaturEinsetzen } from "../kontakte/signaturen";

// ---- The page's address cache ----

let adressListe: AdresseDto[] | null = null;
let adressLaden: Promise<AdresseDto[]> | null = null;
const adressHoerer = new Set<() => void>();
/**
 * The addresses to offer, asked for once; `neu` asks again (each compose form does when it opens, so that a contact
 * created since, in this window or another, is offered). The address lines follow each answer.
 */
function adressenHolen(neu = false): Promise<AdresseDto[]> {
  if (neu || !adressLaden) {
    const laden: Promise<AdresseDto[]> = api.adressen().then(
      (l) => {
        if (adressLaden !== laden) return l;
        adressListe = l;
        for (const h of adressHoerer) h();
        return l;
      },
      () => {
        if (adressLaden === laden) adressLaden = null;
        return adressListe ?? [];
      },
    );
    adressLaden = laden;
  }
  return adressLaden;
}

// ---- Releasing take-overs once ----

const freigegeben = new Set<string>();
function freigeben(marke: string | null | undefined) {
  if (!marke || freigegeben.has(marke)) return;
  freigegeben.add(marke);
  api.weiterleitungFreigeben({ marke }).catch((e) => console.warn("Weiterleitungsvorrat nicht freigegeben:", e));
}

export interface VerfassenProps {
  mailId?: string | null;
  konto?: string | null;
  modus?: Modus;
  /** True when the component fills a compose window. */
  fenster?: boolean;
  start?: Zwischenstand | null;
  /** Text for the To line. */
  an?: string;
  /** Text above the quote (an assistant reply the user took over). */
  antworttext?: string;
  schliessen(): void;
  /** Offered by the dialog: tear off into a window with this intermediate state. */
  abtrennen?(stand: Zwischenstand): Promise<void>;
  kopfZusatz?: ReactNode;
  kopfGriff?: (e: RMouseEvent) => void;
}

export function Verfassen(p: VerfassenProps) {
  const modus: Modus = p.modus ?? "antwort";
  const [konten, setKonten] = useState<KontoDto[]>([]);
  const [aktuell, setAktuell] = useState<string | null>(null);
  const [von, setVon] = useState(p.start?.von ?? "");
  // A continued draft carries its signature already; a torn-off dialog brings the choice it had ("" = none).
  const sig = useSignaturwahl(von.trim() || null, !!p.mailId && modus !== "entwurf", p.start?.signatur ?? (modus === "entwurf" ? "" : null));
  const [an, setAn] = useState(p.start?.an ?? (p.an ? p.an + ", " : ""));
  const [cc, setCc] = useState(p.start?.cc ?? "");
  const [bcc, setBcc] = useState(p.start?.bcc ?? "");
  const [zeigeCc, setZeigeCc] = useState(!!p.start?.cc);
  const [zeigeBcc, setZeigeBcc] = useState(!!p.start?.bcc);
  // The line a click on "Cc" or "Bcc" opened: it takes the focus once it stands.
  const [fokusNach, setFokusNach] = useState<"Cc" | "Bcc" | null>(null);
  const [betreff, setBetreff] = useState(p.start?.betreff ?? "");
  const [anhaenge, setAnhaenge] = useState<EigenerAnhang[]>(p.start?.anhaenge ?? []);
  const [uebernahme, setUebernahme] = useState<UebernahmeStandDto | null>(null);
  const [uebernahmeFehler, setUebernahmeFehler] = useState<string | null>(null);
  const marke = useRef<string | null>(null);
  const [bezug, setBezug] = useState<MessageDetailDto | null>(null);
  const [laeuft, setLaeuft] = useState<"senden" | "speichern" | null>(null);
  const laeuftRef = useRef(laeuft);
  laeuftRef.current = laeuft;
  const [hinweis, setHinweis] = useState<string | null>(null);
  const [frage, setFrage] = useState(false);
  const [zitatZu, setZitatZu] = useState(false);
  const [zaehler, setZaehler] = useState("0 Wörter · 0 Zeichen");
  const [hatZitat, setHatZitat] = useState(false);
  const editor = useRef<HTMLDivElement>(null);
  const betreffFeld = useRef<HTMLInputElement>(null);
  const weg = useRef(false);
  const bezugKonto = p.konto ?? null;

  const zaehlerAuffrischen = useCallback(() => {
    const e = editor.current;
    if (!e) return;
    setZaehler(zaehlen(e.innerText ?? e.textContent ?? ""));
    setHatZitat(!!e.querySelector("[data-zarn-zitat]"));
  }, []);

  /**
   * Puts a body into the editing area with the cursor at its start. With `getipptBehalten` (the prefill of a reply
   * or forward, which comes after the form opened) what the user typed meanwhile stays on top, the cursor after it.
   */
  const koerperSetzen = useCallback(
    (html: string, getipptBehalten = false) => {
      const e = editor.current;
      if (!e) return;
      const getippt = getipptBehalten ? getipptAlsBloecke(e) : { html: "", bloecke: 0 };
      e.innerHTML = fernSperren(htmlReinigen(fernFreigeben(getippt.html) + html));
      zaehlerAuffrischen();
      const r = document.createRange();
      const letzter = getippt.bloecke > 0 ? e.children[getippt.bloecke - 1] : undefined;
      if (letzter) {
        r.selectNodeContents(letzter);
        r.collapse(false);
      } else {
        r.setStart(e, 0);
        r.collapse(true);
      }
      const s = window.getSelection();
      if (document.activeElement === e && s) {
        s.removeAllRanges();
        s.addRange(r);
      }
    },
    [zaehlerAuffrischen],
  );

  const uebernahmeSetzen = useCallback((s: UebernahmeStandDto) => {
    marke.current = s.marke || marke.current;
    setUebernahme(s);
  }, []);

  // Opening and prefill. A reply, forward or draft opens with the cursor in the text, so that what is typed at once
  // lands there; a new message to a given address in the subject; any other new message in the To line.
  useLayoutEffect(() => {
    if (p.mailId) editor.current?.focus();
    else if (p.an && !p.start) betreffFeld.current?.focus();
    if (p.start) koerperSetzen(p.start.html);
    else if (!p.mailId && p.antworttext) koerperSetzen(textAlsHtml(p.antworttext));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    let aktiv = true;
    void adressenHolen(true);
    Promise.all([api.kontoAktuell().catch(() => null), api.konten().catch(() => [] as KontoDto[])]).then(([a, k]) => {
      if (!aktiv) return;
      setAktuell(a);
      setKonten(k);
      setVon((v) => {
        if (v) return v;
        if (p.konto && k.some((x) => x.adresse === p.konto)) return p.konto;
        return a ?? "";
      });
    });
    if (p.start?.uebernahme) {
      marke.current = p.start.uebernahme;
      api.weiterleitungStand({ marke: p.start.uebernahme }).then(
        (s) => aktiv && uebernahmeSetzen(s),
        (e) => aktiv && setUebernahmeFehler(`Der bearbeitete Anhang ist nicht mehr da: ${fehlerText(e)}`),
      );
    }
    if (p.mailId) {
      api.message({ id: p.mailId, konto: bezugKonto }).then(
        async (m) => {
          if (!aktiv || !m) return;
          setBezug(m);
          if (modus === "weiter" && !p.start?.uebernahme) {
            try {
              const s = await api.weiterleitungVorbereiten({ id: p.mailId!, konto: bezugKonto });
              if (weg.current) freigeben(s.marke);
              else uebernahmeSetzen(s);
            } catch (e) {
              if (!weg.current) setUebernahmeFehler(`Die Anhänge der Bezugsnachricht lassen sich nicht übernehmen: ${fehlerText(e)}`);
            }
          }
          if (p.start || !aktiv) return;
          const eigen = (await api.kontoAktuell().catch(() => null)) ?? "";
          const v = vorbelegen(modus, m, eigen, p.antworttext ?? "");
          // What the user typed before the message came stays: the prefill fills only what is still empty.
          const leer = (alt: string, neu: string) => (alt.trim() === "" ? neu : alt);
          setBetreff((b) => leer(b, v.betreff));
          if (modus !== "weiter" && v.an) setAn((a) => leer(a, v.an + ", "));
          if (v.cc) {
            setCc((c) => leer(c, v.cc + ", "));
            setZeigeCc(true);
          }
          koerperSetzen(v.html, true);
        },
        (e) => aktiv && setHinweis(fehlerText(e)),
      );
    }
    return () => {
      aktiv = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Polling a running take-over.
  useEffect(() => {
    if (!uebernahme?.laeuft || !marke.current) return;
    const m = marke.current;
    const t = setTimeout(() => {
      api.weiterleitungStand({ marke: m }).then(uebernahmeSetzen, (e) =>
        setUebernahmeFehler(`Wie weit die übernommenen Anhänge sind, ist gerade nicht zu erfahren: ${fehlerText(e)}`),
      );
    }, 700);
    return () => clearTimeout(t);
  }, [uebernahme, uebernahmeSetzen]);

  // Release the take-over when the component goes or the page hides.
  useEffect(() => {
    const weg2 = () => freigeben(marke.current);
    window.addEventListener("pagehide", weg2);
    return () => {
      window.removeEventListener("pagehide", weg2);
      weg.current = true;
      freigeben(marke.current);
    };
  }, []);


  const bauen = () => ({
    an: adressenAus(an),
    cc: adressenAus(cc),
    bcc: adressenAus(bcc),
    betreff,
    html: signaturEinsetzen(fernFreigeben(editor.current?.innerHTML ?? ""), sig.signatur?.html ?? null),
    anhaenge: anhaenge as unknown as Record<string, unknown>[],
    konto: kontoFuerVersand(von, konten, aktuell),
    uebernahme: marke.current,
    // A reply or forward threads under the original; a continued draft names itself, and the core threads it
    // where the draft was threaded.
    bezug: p.mailId ?? null,
    bezugKonto: p.mailId ? bezugKonto : null,
  });

  // Retry and discard: the error line is cleared first; the answer replaces the state (and polls again while it runs).
  const uebernahmeAendern = (name: string, tun: (marke: string) => Promise<UebernahmeStandDto>) => {
    const m = marke.current;
    if (!m) return;
    setUebernahmeFehler(null);
    tun(m).then(uebernahmeSetzen, (e) => setUebernahmeFehler(`${name}: ${fehlerText(e)}`));
  };

  const schliessen = () => {
    freigeben(marke.current);
    p.schliessen();
  };

  // A forward of a message stored without its attachments takes them over once the whole message is stored.
  const ganzGeladen = (m: MessageDetailDto) => {
    if (modus !== "weiter" || p.start?.uebernahme || m.anhaenge.length === 0 || (uebernahme?.anhaenge.length ?? 0) > 0) return;
    const alt = marke.current;
    api.weiterleitungVorbereiten({ id: m.id, konto: bezugKonto }).then(
      (s) => {
        if (weg.current) return freigeben(s.marke);
        uebernahmeSetzen(s);
        if (alt && alt !== s.marke) freigeben(alt);
      },
      (e) => !weg.current && setUebernahmeFehler(`Die Anhänge der Bezugsnachricht lassen sich nicht übernehmen: ${fehlerText(e)}`),
    );
  };

  // Entries that are no address are named all at once, before the core is asked (it would name only the first).
  const adressenFalsch = () => {
    const falsche = falscheAdressen(an, cc, bcc);
    if (falsche.length === 0) return false;
    setHinweis(falscheAdressenText(falsche));
    return true;
  };

  const senden = async () => {
    if (laeuftRef.current || !aktuell || adressenFalsch()) return;
    setLaeuft("senden");
    setHinweis(null);
    const teile = bauen();
    try {
      await api.senden(teile);
    } catch (e) {
      setLaeuft(null);
      setHinweis(fehlerText(e));
      return;
    }
    if (adressListe) adressListe = adressenMerken(adressListe, [...teile.an, ...teile.cc, ...teile.bcc]);
    versandMelden();
    if (p.mailId) {
      if (modus === "entwurf") await api.loeschen({ id: p.mailId, konto: bezugKonto }).catch(() => undefined);
      else if (bezug)
        await api
          .beantwortet({ id: p.mailId, konto: bezugKonto, art: modus === "weiter" ? "weitergeleitet" : modus === "allen" ? "allen" : "geantwortet" })
          .catch(() => undefined);
    }
    setLaeuft(null);
    schliessen();
  };

  const speichern = async () => {
    if (laeuftRef.current || !aktuell || adressenFalsch()) return;
    setLaeuft("speichern");
    setHinweis(null);
    const entwurf = bauen();
    try {
      await api.entwurfSpeichern(entwurf);
    } catch (e) {
      setLaeuft(null);
      setHinweis(fehlerText(e));
      return;
    }
    void entwuerfeNachziehen(entwurf.konto ?? null);
    if (modus === "entwurf" && p.mailId) await api.loeschen({ id: p.mailId, konto: bezugKonto }).catch(() => undefined);
    setLaeuft(null);
    schliessen();
  };

  const etwasGeschrieben = () =>
    (editor.current ? textVorZitat(editor.current).trim() !== "" : false) || an.trim() !== "" || cc.trim() !== "" || bcc.trim() !== "" || betreff.trim() !== "" || anhaenge.length > 0;

  const escape = (e: RKeyboardEvent | KeyboardEvent) => {
    if (e.key !== "Escape" || laeuftRef.current) return;
    e.preventDefault();
    e.stopPropagation();
    if (frage) weiterschreiben();
    else if (etwasGeschrieben()) {
      vorFrage.current = fokusMerken();
      setFrage(true);
    } else schliessen();
  };
  // Back from the keep-draft question, the focus returns to where the user was writing (an address line whose text
  // became an address meanwhile included), the caret where it stood.
  const vorFrage = useRef<Fokus | null>(null);
  const weiterschreiben = () => {
    setFrage(false);
    const f = vorFrage.current;
    vorFrage.current = null;
    requestAnimationFrame(() => fokusZurueck(f));
  };

  // Files read in the page (outside the desktop shell, and files dropped onto the component).
  const dateienLesen = async (dateien: FileList | File[]) => {
    for (const f of Array.from(dateien)) {
      if (f.size > GRENZE_ANHANG) {
        setHinweis(zuGross(f.name));
        continue;
      }
      try {
        const daten = await base64(f);
        setAnhaenge((l) => [...l, { name: f.name, art: f.type || "application/octet-stream", daten, groesse: f.size }]);
      } catch (e) {
        setHinweis(`„${f.name}“ liess sich nicht anhängen. ${fehlerText(e)}`);
      }
    }
  };
  const [ziehen, setZiehen] = useState(false);
  const dateiWahl = useRef<HTMLInputElement>(null);
  const [wahlOffen, setWahlOffen] = useState(false);
  // Files ticked in the chooser, read through the core one after another; a failure does not stop the rest.
  const vonPlatte = async (pfade: string[]) => {
    for (const pfad of pfade) {
      try {
        const a = anhangdateiAus(await api.anhangVonPlatte({ pfad }));
        setAnhaenge((l) => [...l, { name: a.name, art: a.art, daten: a.daten, groesse: a.groesse }]);
      } catch (e) {
        setHinweis(fehlerText(e));
      }
    }
  };

  // The desktop window names files dropped from the file manager, at the window (a compose window) or at the form the
  // pointer was over (a compose dialog in another window); the core reads them.
  const wurzel = useRef<HTMLDivElement>(null);
  const vonPlatteRef = useRef(vonPlatte);
  vonPlatteRef.current = vonPlatte;
  useEffect(() => {
    const abgelegt = (e: Event) => {
      if (e.target instanceof Node && !wurzel.current?.contains(e.target)) return;
      setZiehen(false);
      const pfade = (e as CustomEvent).detail;
      if (Array.isArray(pfade) && pfade.every((x) => typeof x === "string")) void vonPlatteRef.current(pfade);
    };
    window.addEventListener("korbel-dateien-abgelegt", abgelegt);
    return () => window.removeEventListener("korbel-dateien-abgelegt", abgelegt);
  }, []);

  const abtrennen = async () => {
    if (!p.abtrennen) return;
    const stand: Zwischenstand = {
      mailId: p.mailId ?? null,
      konto: bezugKonto,
      modus,
      an,
      cc,
      bcc,
      betreff,
      html: fernFreigeben(editor.current?.innerHTML ?? ""),
      von,
      signatur: sig.vomNutzer ? sig.name : null,
      anhaenge,
    };
    await p.abtrennen(stand).catch((e) => setHinweis(fehlerText(e)));
  };

  useEffect(() => {
    if (!fokusNach) return;
    wurzel.current?.querySelector<HTMLInputElement>(`.verfassen-felder input[aria-label="${fokusNach}"]`)?.focus();
    setFokusNach(null);
  }, [fokusNach]);

  const mehrereKonten = konten.length > 1;
  const gekuerzt = gekuerzteEmpfaenger(modus, bezug);
  const zitatText = zitatZu ? "eingeklappt — wird trotzdem mitgeschickt" : "wird mitgeschickt";

  return (
    <div
      ref={wurzel}
      className={`verfassen${p.fenster ? " im-fenster" : ""}`}
      role="dialog"
      aria-label={ueberschrift(modus, bezug)}
      onKeyDown={escape}
      onDragOver={(e: DragEvent) => {
        if (e.dataTransfer.types.includes("Files")) {
          e.preventDefault();
          setZiehen(true);
        }
      }}
      onDragLeave={(e) => e.currentTarget === e.target && setZiehen(false)}
      onDrop={(e) => {
        if (e.dataTransfer.files.length === 0) return;
        e.preventDefault();
        setZiehen(false);
        void dateienLesen(e.dataTransfer.files);
      }}
    >
      <header className="verfassen-kopf" onMouseDown={p.kopfGriff}>
        <h3>{ueberschrift(modus, bezug)}</h3>
        <span className="klein">Geht über den Postausgang</span>
        <span className="kopf-rechts">
          {p.kopfZusatz}
          {p.abtrennen && (
            <button className="werkzeug" title="Als eigenes Fenster — für den zweiten Bildschirm" aria-label="Als eigenes Fenster — für den zweiten Bildschirm" onClick={() => void abtrennen()}>
              <i className="ph ph-arrow-square-out" />
            </button>
          )}
          <button className="werkzeug" aria-label="Schließen" onClick={schliessen}>
            <i className="ph ph-x" />
          </button>
        </span>
      </header>
      <div className="verfassen-felder">
        <label className="feldzeile">
          <span>Von</span>
          {mehrereKonten ? (
            <select value={von} onChange={(e) => setVon(e.target.value)} aria-label="Von">
              {konten.map((k) => (
                <option key={k.adresse} value={k.adresse}>
                  {k.adresse}
                  {k.verbunden ? "" : " · Freigabe"}
                </option>
              ))}
            </select>
          ) : (
            <span className="wert">{aktuell ?? "Kein Postfach verbunden"}</span>
          )}
        </label>
        {gekuerzt && (
          <p className="verfassen-gekuerzt" role="note">
            <i className="ph ph-scissors" /> {gekuerzt}
          </p>
        )}
        <AdressZeile titel="An" wert={an} setzen={setAn} autoFokus={!p.mailId && !p.an}>
          {!zeigeCc && (
            <button className="klein-knopf" onClick={() => (setZeigeCc(true), setFokusNach("Cc"))}>
              Cc
            </button>
          )}
          {!zeigeBcc && (
            <button className="klein-knopf" onClick={() => (setZeigeBcc(true), setFokusNach("Bcc"))}>
              Bcc
            </button>
          )}
        </AdressZeile>
        {(zeigeCc || cc) && <AdressZeile titel="Cc" wert={cc} setzen={setCc} />}
        {(zeigeBcc || bcc) && <AdressZeile titel="Bcc" wert={bcc} setzen={setBcc} />}
        <label className="feldzeile">
          <span>Betreff</span>
          <input
            ref={betreffFeld}
            aria-label="Betreff"
            value={betreff}
            onChange={(e) => setBetreff(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Tab" && !e.shiftKey) {
                e.preventDefault();
                editor.current?.focus();
              }
            }}
          />
          <Schreibhilfe.Betreff editor={editor} betreff={betreff} an={an} konto={kontoFuerVersand(von, konten, aktuell)} setBetreff={setBetreff} setHinweis={setHinweis} />
        </label>
      </div>
      <ZitatNotiz modus={modus} bezug={p.mailId ? bezug : null} konto={bezugKonto} editor={editor} geaendert={zaehlerAuffrischen} geladen={ganzGeladen} />
      <div className={`verfassen-koerper${zitatZu ? " zitat-zu" : ""}`}>
        <div
          ref={editor}
          className="editor"
          contentEditable={!laeuft}
          suppressContentEditableWarning
          role="textbox"
          aria-multiline="true"
          aria-label="Nachricht"
          onInput={zaehlerAuffrischen}
        />
        {hatZitat && (
          <button className="zitat-zeile" onClick={() => setZitatZu(!zitatZu)}>
            <i className={`ph ${zitatZu ? "ph-caret-right" : "ph-caret-down"}`} /> Vorherige Nachricht · {zitatText}
          </button>
        )}
        <SignaturZeile signatur={sig.signatur} ohne={() => sig.waehlen("")} />
      </div>
      <Anhangbereich
        eigene={anhaenge}
        entfernen={(i) => setAnhaenge((l) => l.filter((_, j) => j !== i))}
        stand={uebernahme}
        fehler={uebernahmeFehler}
        erneut={() => uebernahmeAendern("Noch einmal versuchen", (m) => api.weiterleitungErneut({ marke: m }))}
        verwerfen={(anhang) => uebernahmeAendern("Aus der Weiterleitung nehmen", (m) => api.weiterleitungVerwerfen({ marke: m, anhang }))}
      />
      <Schreibhilfe.Reihe
        editor={editor}
        betreff={betreff}
        an={an}
        konto={kontoFuerVersand(von, konten, aktuell)}
        bezug={p.mailId && (modus === "antwort" || modus === "allen") ? { id: p.mailId, konto: bezugKonto } : null}
        setHinweis={setHinweis}
        geaendert={zaehlerAuffrischen}
      />
      {hinweis && (
        <p className="verfassen-hinweis" role="alert">
          {hinweis}
        </p>
      )}
      <footer className="verfassen-fuss">
        <button className="knopf akzent" disabled={!!laeuft || !aktuell} onClick={() => void senden()}>
          {laeuft === "senden" ? "Wird eingereiht …" : "Senden"}
        </button>
        <button className="knopf" disabled={!!laeuft || !aktuell} onClick={() => void speichern()}>
          {laeuft === "speichern" ? "Wird abgelegt …" : "Entwurf speichern"}
        </button>
        <button className="werkzeug" title="Anhängen" aria-label="Anhängen" onClick={() => setWahlOffen(true)}>
          <i className="ph ph-paperclip" />
        </button>
        <input
          ref={dateiWahl}
          type="file"
          multiple
          hidden
          data-testid="anhang-wahl"
          onChange={(e) => {
            if (e.target.files) void dateienLesen(e.target.files);
            e.target.value = "";
          }}
        />
        <SignaturWahl liste={sig.liste} name={sig.name} waehlen={sig.waehlen} />
        <span className="zaehler">{zaehler}</span>
      </footer>
      {ziehen && <div className="ablage-schicht">Dateien hier ablegen und anhängen</div>}
      <Dateiwahl
        offen={wahlOffen}
        modus="oeffnen"
        schliessen={() => setWahlOffen(false)}
        gewaehlt={(pfade) => void vonPlatte(pfade)}
        systemdialog={() => dateiWahl.current?.click()}
      />
      {frage && <EntwurfFrage speichern={() => (setFrage(false), void speichern())} verwerfen={schliessen} weiter={weiterschreiben} />}
    </div>
  );
}

/** Where the focus stood: its element and, in the text editor, the caret. */
interface Fokus {
  el: HTMLElement;
  bereich: Range | null;
}

function fokusMerken(): Fokus | null {
  const el = document.activeElement;
  if (!(el instanceof HTMLElement) || el === document.body) return null;
  const sel = window.getSelection();
  const bereich = el.isContentEditable && sel && sel.rangeCount > 0 ? sel.getRangeAt(0).cloneRange() : null;
  return { el, bereich };
}

function fokusZurueck(f: Fokus | null): void {
  if (!f || !f.el.isConnected) return;
  f.el.focus({ preventScroll: true });
  if (f.bereich && f.el.contains(f.bereich.startContainer)) {
    const sel = window.getSelection();
    sel?.removeAllRanges();
    sel?.addRange(f.bereich);
  }
}

function EntwurfFrage({ speichern, verwerfen, weiter }: { speichern(): void; verwerfen(): void; weiter(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => ref.current?.querySelector("button")?.focus(), []);
  return (
    <div
      className="frage"
      ref={ref}
      role="alertdialog"
      aria-label="Entwurf behalten?"
      onKeyDown={(e) => {
        if (e.key !== "Tab") return;
        const knoepfe = Array.from(ref.current?.querySelectorAll("button") ?? []);
        const i = knoepfe.indexOf(document.activeElement as HTMLButtonElement);
        e.preventDefault();
        knoepfe[(i + (e.shiftKey ? knoepfe.length - 1 : 1)) % knoepfe.length]?.focus();
      }}
    >
      <h4>Entwurf behalten?</h4>
      <p>Was hier steht, ist noch nirgends abgelegt.</p>
      <div className="karte-knoepfe">
        <button className="knopf akzent" onClick={speichern}>
          Speichern
        </button>
        <button className="knopf" onClick={verwerfen}>
          Verwerfen
        </button>
        <button className="knopf" onClick={weiter}>
          Weiterschreiben
        </button>
      </div>
    </div>
  );
}

function base64(f: File): Promise<string> {
  return new Promise((ok, fehl) => {
    const r = new FileReader();
    r.onload = () => {
      const s = String(r.result);
      ok(s.slice(s.indexOf(",") + 1));
    };
    r.onerror = () => fehl(r.error?.message ?? "Lesefehler");
    r.readAsDataURL(f);
  });
}

// ---- Address line with chips and completion ----

function AdressZeile({ titel, wert, setzen, autoFokus, children }: { titel: string; wert: string; setzen(w: string): void; autoFokus?: boolean; children?: ReactNode }) {
  const [cache, setCache] = useState<AdresseDto[]>(adressListe ?? []);
  // The offered entry chosen with the arrow keys, by its address: a fresh address list that sorts another person in
  // front of it must not change whom Enter or Tab takes.
  const [gewaehlt, setGewaehlt] = useState<string | null>(null);
  const [zu, setZu] = useState(false);
  // Set while Tab moves the focus on: the fragment is ended already, and leaving the line must not end it again.
  const weiterMitTab = useRef(false);
  useEffect(() => {
    const folgen = () => setCache(adressListe ?? []);
    adressHoerer.add(folgen);
    void adressenHolen().then(folgen);
    return () => void adressHoerer.delete(folgen);
  }, []);
  const { chips, fragment } = zeileZerlegen(wert);
  const angebot = zu ? [] : vorschlaege(wert, cache);
  const wahl = gewaehlt === null ? -1 : angebot.findIndex((a) => a.email.toLowerCase() === gewaehlt.toLowerCase());
  const praefix = chipsAlsZeile(chips);
  const nehmen = (email: string) => {
    setzen(vorschlagNehmen(wert, email));
    setGewaehlt(null);
  };
  const name = (email: string) => cache.find((a) => a.email.toLowerCase() === email.toLowerCase())?.name || email;
  // What was typed becomes an address when the user ends it: by Tab or Enter, which may take an offered entry, or by
  // a separator or leaving the line, which keep the text as typed.
  const beenden = (durch: "taste" | "trenner"): boolean => {
    const adresse = eingabeAufloesen(fragment, angebot, wahl, durch);
    if (adresse === null) return false;
    nehmen(adresse);
    return true;
  };
  return (
    <div className="feldzeile adresszeile">
      <span>{titel}</span>
      <div className="chips-feld">
        {chips.map((c, i) => {
          // An entry that is no address is marked at once; the pointer over it says why (the window's own tip).
          const grund = adressFehler(c);
          const warum = grund && `„${c}“ ist keine E-Mail-Adresse. ${grund}`;
          return (
            <span key={`${c}-${i}`} className={`chip${warum ? " falsch" : ""}`} title={warum ? undefined : c} data-tip={warum || undefined}>
              {warum && <i className="ph ph-warning-circle" role="img" aria-label={warum} />}
              {name(c)}
              <button aria-label={`${c} entfernen`} onClick={() => setzen(chipsAlsZeile(chips.filter((_, j) => j !== i)) + fragment)}>
                ×
              </button>
            </span>
          );
        })}
        <input
          aria-label={titel}
          autoFocus={autoFokus}
          value={fragment}
          onChange={(e) => {
            const neu = e.target.value;
            setZu(false);
            setGewaehlt(null);
            // One separator typed at the end ends the fragment as typed; anything else is taken as it stands.
            if (neu.length === fragment.length + 1 && neu.startsWith(fragment) && /[,;]$/.test(neu)) {
              if (!beenden("trenner")) setzen(praefix);
            } else setzen(praefix + neu);
          }}
          onPaste={(e) => {
            const t = e.currentTarget;
            const zeile = zeileMitEingefuegtem(wert, t.selectionStart ?? fragment.length, t.selectionEnd ?? fragment.length, e.clipboardData.getData("text"));
            if (zeile === null) return;
            e.preventDefault();
            setZu(false);
            setGewaehlt(null);
            setzen(zeile);
          }}
          // Leaving the line ends the fragment too; switching to another window does not (the user comes back to it).
          onBlur={() => !weiterMitTab.current && document.hasFocus() && void beenden("trenner")}
          onKeyDown={(e) => {
            if (e.key === "Backspace" && fragment === "" && chips.length > 0) {
              e.preventDefault();
              setzen(chipsAlsZeile(chips.slice(0, -1)));
            } else if (angebot.length > 0 && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
              e.preventDefault();
              const neu = e.key === "ArrowDown" ? (wahl + 1) % angebot.length : (wahl - 1 + angebot.length) % angebot.length;
              setGewaehlt(angebot[neu]!.email);
            } else if (e.key === "Enter" && !e.shiftKey && !e.altKey && !e.ctrlKey && !e.metaKey) {
              if (beenden("taste")) e.preventDefault();
            } else if (e.key === "Tab" && !e.shiftKey && !e.altKey && !e.ctrlKey && !e.metaKey) {
              // What was typed becomes an address, and the focus goes on to the next line to write in: the next
              // address line shown, else the subject. The Cc and Bcc buttons stay reachable with Shift+Tab.
              beenden("taste");
              const felder = Array.from(e.currentTarget.closest(".verfassen-felder")?.querySelectorAll<HTMLInputElement>("input") ?? []);
              const naechstes = felder[felder.indexOf(e.currentTarget) + 1];
              if (naechstes) {
                e.preventDefault();
                weiterMitTab.current = true;
                naechstes.focus();
                weiterMitTab.current = false;
              }
            } else if (e.key === "Escape" && angebot.length > 0) {
              e.stopPropagation();
              setZu(true);
            }
          }}
        />
        {angebot.length > 0 && (
          <ul className="vorschlaege" role="listbox">
            {angebot.map((a, i) => (
              <li key={a.email} role="option" aria-selected={i === wahl} onMouseDown={(e) => (e.preventDefault(), nehmen(a.email))}>
                {a.name ? (
                  <>
                    {a.name} <small>{a.email}</small>
                  </>
                ) : (
                  a.email
                )}
              </li>
            ))}
          </ul>
        )}
      </div>
      {children}
    </div>
  );
}

// ---- Dialog and window ----

interface Lage {
  x: number;
  y: number;
  w: number;
  h: number;
}

function lageLesen(): Lage | null {
  try {
    const o = JSON.parse(LS.lesen("zarn.composeLage") ?? "null");
    if (!o || typeof o !== "object") return null;
    const l = { x: Number(o.x), y: Number(o.y), w: Number(o.w), h: Number(o.h) };
    if (![l.x, l.y, l.w, l.h].every(Number.isFinite)) return null;
    return lageImFenster(l, window.innerWidth, window.innerHeight);
  } catch {
    return null;
  }
}

/** The bottom right corner where the dialog's resize handle sits. */
const GRIFF_ECKE = 18;

/** The compose component as a floating dialog: remembered position and size, full-window toggle, tear-off. */
export function VerfassenDialog(p: Omit<VerfassenProps, "fenster" | "abtrennen" | "kopfZusatz" | "kopfGriff">) {
  const [lage, setLage] = useState<Lage>(() => {
    const w = Math.min(760, window.innerWidth - 40);
    const h = Math.min(640, window.innerHeight - 40);
    return lageLesen() ?? { x: Math.max(0, (window.innerWidth - w) / 2), y: Math.max(0, (window.innerHeight - h) / 2), w, h };
  });
  const [voll, setVoll] = useState(() => LS.lesen("zarn.verfassen.vollbild") === "1");
  const box = useRef<HTMLDivElement>(null);
  const speichern = (l: Lage) => LS.schreiben("zarn.composeLage", JSON.stringify(l));

  // A window made smaller pulls the dialog back inside, so that its head and footer stay reachable.
  useEffect(() => {
    const anpassen = () =>
      setLage((l) => {
        const n = lageImFenster(l, window.innerWidth, window.innerHeight);
        return n.x === l.x && n.y === l.y && n.w === l.w && n.h === l.h ? l : n;
      });
    window.addEventListener("resize", anpassen);
    return () => window.removeEventListener("resize", anpassen);
  }, []);

  // The size is stored only when the user drags the resize handle; opening and drawing never change it.
  const groesseZiehen = (e: RMouseEvent) => {
    const el = box.current;
    if (!el || voll) return;
    const r = el.getBoundingClientRect();
    if (e.clientX < r.right - GRIFF_ECKE || e.clientY < r.bottom - GRIFF_ECKE) return;
    const los = () => {
      window.removeEventListener("mouseup", los);
      const n = el.getBoundingClientRect();
      setLage((l) => {
        if (Math.abs(n.width - l.w) < 1 && Math.abs(n.height - l.h) < 1) return l;
        const neu = lageImFenster({ ...l, w: Math.round(n.width), h: Math.round(n.height) }, window.innerWidth, window.innerHeight);
        speichern(neu);
        return neu;
      });
    };
    window.addEventListener("mouseup", los);
  };

  const griff = (e: RMouseEvent) => {
    if (voll || (e.target as HTMLElement).closest("button")) return;
    const sx = e.clientX - lage.x;
    const sy = e.clientY - lage.y;
    const bewegen = (ev: MouseEvent) => {
      const x = Math.min(window.innerWidth - 120, Math.max(0, ev.clientX - sx));
      const y = Math.min(window.innerHeight - 60, Math.max(0, ev.clientY - sy));
      setLage((l) => ({ ...l, x, y }));
    };
    const los = () => {
      window.removeEventListener("mousemove", bewegen);
      window.removeEventListener("mouseup", los);
      setLage((l) => (speichern(l), l));
    };
    window.addEventListener("mousemove", bewegen);
    window.addEventListener("mouseup", los);
  };

  const abtrennen = async (stand: Zwischenstand) => {
    const token = entwurfsMarke();
    try {
      entwurfHinterlegen(token, stand);
    } catch {
      throw "Der Zwischenstand ist zu gross fürs Abtrennen — grosse Anhänge besser erst im neuen Fenster anhängen.";
    }
    await fensterOeffnen(fensterPfade.verfassen(token), stand.betreff || "Neue Nachricht", "verfassen");
    p.schliessen();
  };

  return (
    <div className="verfassen-schicht">
      <div
        ref={box}
        onMouseDown={groesseZiehen}
        className={`verfassen-dialog${voll ? " voll" : ""}`}
        style={voll ? undefined : { left: lage.x, top: lage.y, width: lage.w, height: lage.h }}
      >
        <Verfassen
          {...p}
          abtrennen={abtrennen}
          kopfGriff={griff}
          kopfZusatz={
            <button
              className="werkzeug"
              aria-label={voll ? "Verkleinern" : "Fenster füllen"}
              title={voll ? "Verkleinern" : "Fenster füllen"}
              onClick={() => {
                LS.schreiben("zarn.verfassen.vollbild", voll ? "0" : "1");
                setVoll(!voll);
              }}
            >
              <i className={`ph ${voll ? "ph-corners-in" : "ph-corners-out"}`} />
            </button>
          }
        />
      </div>
    </div>
  );
}

/** The compose window's content: the intermediate state it was handed, or a note that it is gone. */
export function VerfassenFensterInhalt({ stand }: { stand: unknown }) {
  const s = stand as Partial<Zwischenstand>;
  const modi: Modus[] = ["antwort", "allen", "weiter", "entwurf"];
  const start: Zwischenstand = {
    mailId: typeof s.mailId === "string" ? s.mailId : null,
    konto: typeof s.konto === "string" ? s.konto : null,
    modus: modi.includes(s.modus as Modus) ? (s.modus as Modus) : "antwort",
    an: typeof s.an === "string" ? s.an : Array.isArray(s.an) ? (s.an as string[]).join(", ") : "",
    cc: typeof s.cc === "string" ? s.cc : "",
    bcc: typeof s.bcc === "string" ? s.bcc : "",
    betreff: typeof s.betreff === "string" ? s.betreff : "",
    html: typeof s.html === "string" ? s.html : "",
    von: typeof s.von === "string" ? s.von : "",
    signatur: typeof s.signatur === "string" ? s.signatur : null,
    anhaenge: Array.isArray(s.anhaenge) ? (s.anhaenge as EigenerAnhang[]) : [],
    uebernahme: typeof s.uebernahme === "string" ? s.uebernahme : null,
  };
  return (
    <Verfassen
      fenster
      mailId={start.mailId}
      konto={start.konto}
      modus={start.modus}
      start={start}
      schliessen={() => void api.fensterSchliessen().catch(() => window.close())}
    />
  );
}
