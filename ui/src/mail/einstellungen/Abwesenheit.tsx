// Settings section "Abwesenheit": the mailbox's automatic reply. A setting the server did not take is kept by the
// core on this computer (also after leaving the settings or a restart) and set once the server answers; the section
// shows it with its message until then.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, type AbwesenheitDto, type EntwurfDto } from "../../api";
import { SERVER_WEG, serverWeg } from "../../rahmen/serverweg";
import { Formatleiste } from "../Formatleiste";
import { fernFreigeben, fernSperren, htmlReinigen } from "../html";
import { fehlerText } from "../stand";
import { LEERZEILE } from "../verfassen-logik";

/** Epoch milliseconds as the value of a local date-and-time field (to the minute); "" for null. */
export function alsFeld(ms: number | null): string {
  if (ms === null) return "";
  const d = new Date(ms);
  const z = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${z(d.getMonth() + 1)}-${z(d.getDate())}T${z(d.getHours())}:${z(d.getMinutes())}`;
}

/** A local date-and-time field's value as epoch milliseconds; null when cleared. */
export function ausFeld(wert: string): number | null {
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d)/.exec(wert);
  if (!m) return null;
  return new Date(+m[1]!, +m[2]! - 1, +m[3]!, +m[4]!, +m[5]!).getTime();
}

/** The setting after switching the state: from "aus" on, the audience becomes "alle" unless chosen by hand. */
export function standWechseln(a: AbwesenheitDto, stand: AbwesenheitDto["stand"], vonHand: boolean): AbwesenheitDto {
  const neu = { ...a, stand };
  if (a.stand === "aus" && stand !== "aus" && !vonHand) neu.aussenkreis = "alle";
  return neu;
}

/** The setting as the core keeps it; null when the kept content does not read as one. */
export function behalteneAbwesenheit(e: EntwurfDto): AbwesenheitDto | null {
  const i = e.inhalt;
  const zeit = (w: unknown) => (typeof w === "number" ? w : null);
  const stand = i.stand;
  const kreis = i.aussenkreis;
  if (stand !== "aus" && stand !== "an" && stand !== "geplant") return null;
  if (kreis !== "niemand" && kreis !== "bekannte" && kreis !== "alle") return null;
  if (typeof i.innen !== "string" || typeof i.aussen !== "string") return null;
  return { stand, vonMs: zeit(i.vonMs), bisMs: zeit(i.bisMs), innen: i.innen, aussen: i.aussen, aussenkreis: kreis };
}

/** Whether two settings are the same. */
export function gleicheAbwesenheit(a: AbwesenheitDto | null, b: AbwesenheitDto | null): boolean {
  if (!a || !b) return a === b;
  return (
    a.stand === b.stand && a.vonMs === b.vonMs && a.bisMs === b.bisMs && a.innen === b.innen && a.aussen === b.aussen && a.aussenkreis === b.aussenkreis
  );
}

/** The core's reason after a full stop, so that the next sentence does not run into it. */
const satz = (text: string) => (/[.!?…]$/.test(text.trim()) ? text.trim() : `${text.trim()}.`);

/** The message over a setting the core keeps: waiting for the server, changed elsewhere meanwhile, or refused. */
export function behaltenText(e: Pick<EntwurfDto, "fehler" | "abgewiesen">): string {
  if (e.abgewiesen && e.fehler.includes("inzwischen anderswo geändert")) {
    return "Die Abwesenheit ist inzwischen anderswo geändert worden, deshalb ging die hier eingestellte nicht zum Server. Sie bleibt auf diesem Rechner, bis du sie speicherst oder verwirfst.";
  }
  if (e.abgewiesen) {
    return `Die Abwesenheit liess sich nicht speichern — der Server hat die Änderung abgelehnt: ${satz(e.fehler)} Sie bleibt auf diesem Rechner, bis du sie änderst oder verwirfst.`;
  }
  return `Die Abwesenheit liess sich nicht speichern. ${serverWeg(e.fehler) ? SERVER_WEG : satz(e.fehler)} Sie bleibt auf diesem Rechner und wird gespeichert, sobald der Server wieder antwortet.`;
}

/** The setting the core keeps for the main mailbox, with its content; null when none (or the question failed). */
async function behalteneLesen(): Promise<{ entwurf: EntwurfDto; wert: AbwesenheitDto } | null> {
  const liste = await api.entwuerfe({ art: "abwesenheit", konto: null }).catch(() => [] as EntwurfDto[]);
  for (const entwurf of liste) {
    const wert = behalteneAbwesenheit(entwurf);
    if (wert) return { entwurf, wert };
  }
  return null;
}

/** How often an open section asks whether the core has set its kept setting meanwhile. */
export const NACHSEHEN_MS = 5_000;

export function Abwesenheit() {
  const [kann, setKann] = useState<boolean | null>(null);
  const [wert, setWert] = useState<AbwesenheitDto | null>(null);
  const [fehler, setFehler] = useState<string | null>(null);
  const [erfolg, setErfolg] = useState<string | null>(null);
  const [speichert, setSpeichert] = useState(false);
  const [behalten, setBehalten] = useState<EntwurfDto | null>(null);
  // The server's setting the form started from; none while a kept one is shown (the core keeps its start).
  const [basis, setBasis] = useState<AbwesenheitDto | null>(null);
  const behaltenRef = useRef<HTMLParagraphElement>(null);
  // The message stands below the form: it is brought into sight when the section opens with a kept setting.
  useEffect(() => {
    if (behalten) behaltenRef.current?.scrollIntoView?.({ block: "nearest" });
  }, [behalten]);
  const [signaturen, setSignaturen] = useState<{ name: string; html: string }[]>([]);
  const vonHand = useRef(false);

  const pruefen = useCallback(async () => {
    setFehler(null);
    let ja = false;
    try {
      ja = await api.kannAbwesenheit({ konto: null });
      setKann(ja);
    } catch (e) {
      setKann(false);
      setFehler(fehlerText(e));
      return;
    }
    if (!ja) return;
    setWert(null);
    setBasis(null);
    // What waits on this computer for the server is what the user last set: it is shown instead of the server's.
    const kept = await behalteneLesen();
    setBehalten(kept?.entwurf ?? null);
    if (kept) {
      setWert(kept.wert);
      return;
    }
    try {
      const v = await api.abwesenheit({ konto: null });
      setWert(v);
      setBasis(v);
    } catch (e) {
      setFehler(fehlerText(e));
    }
  }, []);

  useEffect(() => {
    api.signaturen().then(
      (l) => setSignaturen(Array.isArray(l) ? (l as unknown as { name: string; html: string }[]) : []),
      () => setSignaturen([]),
    );
    void pruefen();
  }, [pruefen]);

  // While a kept setting is shown, the core may set it (or find it refused): the message follows.
  useEffect(() => {
    if (!behalten) return;
    const uhr = setInterval(() => {
      // A failed question changes nothing.
      void api.entwuerfe({ art: "abwesenheit", konto: null }).then(
        (liste) => {
          const kept = liste.find((e) => e.marke === behalten.marke);
          if (kept?.geaendertMs === behalten.geaendertMs && kept.abgewiesen === behalten.abgewiesen && kept.fehler === behalten.fehler) return;
          if (kept) {
            setBehalten(kept);
            return;
          }
          // Set by the core, or discarded elsewhere: the form stays as the user has it, the next save starts from
          // what the server holds now.
          const gegeben = behalteneAbwesenheit(behalten);
          setBehalten(null);
          setBasis(gegeben);
          api.abwesenheit({ konto: null }).then(
            (v) => {
              setBasis(v);
              if (gleicheAbwesenheit(v, gegeben)) setErfolg("Gespeichert — der Assistent läuft jetzt im Postfach.");
            },
            () => undefined,
          );
        },
        () => undefined,
      );
    }, NACHSEHEN_MS);
    return () => clearInterval(uhr);
  }, [behalten]);

  const aendern = (teil: Partial<AbwesenheitDto>) => {
    setWert((w) => (w ? { ...w, ...teil } : w));
    setErfolg(null);
  };

  const speichern = async () => {
    if (!wert) return;
    setSpeichert(true);
    setFehler(null);
    setErfolg(null);
    try {
      await api.abwesenheitSetzen({ neu: wert, konto: null, basis });
      setSpeichert(false);
      setBehalten(null);
      // What the server was given is where the next change starts, until the server's own reading comes.
      setBasis(wert);
      setErfolg("Gespeichert — der Assistent läuft jetzt im Postfach.");
      api.abwesenheit({ konto: null }).then(
        (v) => {
          setWert(v);
          setBasis(v);
        },
        () => undefined,
      );
    } catch (e) {
      // Kept by the core when the server did not take it: the section says so instead of the plain error. A setting
      // the core refused before keeping it (an earlier one may still be kept) gets its own error.
      const kept = await behalteneLesen();
      setSpeichert(false);
      if (kept && gleicheAbwesenheit(kept.wert, wert)) {
        setBehalten(kept.entwurf);
        setBasis(null);
      } else {
        setFehler(fehlerText(e));
      }
    }
  };

  const verwerfen = async () => {
    if (behalten) {
      // Only what the section shows: one kept meanwhile by another window is shown instead.
      const kept = await behalteneLesen();
      if (kept && kept.entwurf.geaendertMs !== behalten.geaendertMs) {
        setBehalten(kept.entwurf);
        setWert(kept.wert);
        return;
      }
      try {
        if (kept) await api.entwurfVerwerfen({ marke: behalten.marke, konto: null });
      } catch (e) {
        setFehler(fehlerText(e));
        return;
      }
    }
    await pruefen();
  };

  if (kann === false)
    return (
      <section className="einstellung" data-abschnitt="abwesenheit">
        <h2>Abwesenheit</h2>
        <p className="klein">Dieses Postfach führt keinen Abwesenheits-Assistenten, den Vexo Pavon einstellen könnte.</p>
        {fehler && <p className="fehler-box">{fehler}</p>}
      </section>
    );
  if (!wert)
    return (
      <section className="einstellung" data-abschnitt="abwesenheit">
        <h2>Abwesenheit</h2>
        {fehler ? (
          <p className="fehler-box">
            Der Stand liess sich nicht holen: {fehler}{" "}
            <button className="knopf" onClick={() => void pruefen()}>
              Noch einmal
            </button>
          </p>
        ) : (
          <p className="klein">wird gelesen …</p>
        )}
      </section>
    );

  const an = wert.stand !== "aus";
  return (
    <section className="einstellung" data-abschnitt="abwesenheit">
      <h2>Abwesenheit</h2>
      <div className="umschalter" role="radiogroup" aria-label="Abwesenheit">
        {(
          [
            ["aus", "Aus"],
            ["an", "An"],
            ["geplant", "Im Zeitraum"],
          ] as const
        ).map(([s, label]) => (
          <button
            key={s}
            role="radio"
            aria-checked={wert.stand === s}
            onClick={() => {
              setWert(standWechseln(wert, s, vonHand.current));
              setErfolg(null);
            }}
          >
            {label}
          </button>
        ))}
      </div>
      {wert.stand === "an" && <p className="klein">Gilt, bis du es wieder abschaltest — der Zeitraum darunter zählt dann nicht.</p>}
      {wert.stand === "geplant" && (
        <div className="einstellung-zeile">
          <label className="feld">
            Von <input type="datetime-local" value={alsFeld(wert.vonMs)} onChange={(e) => aendern({ vonMs: ausFeld(e.target.value) })} />
          </label>
          <label className="feld">
            Bis <input type="datetime-local" value={alsFeld(wert.bisMs)} onChange={(e) => aendern({ bisMs: ausFeld(e.target.value) })} />
          </label>
        </div>
      )}
      <h3 className="abschnitt-titel">Antwort im Haus</h3>
      <AntwortEditor wert={wert.innen} setzen={(innen) => aendern({ innen })} platzhalter="Ich bin bis Montag nicht da. In dringenden Fällen: …" aus={!an} signaturen={signaturen} name="Antwort im Haus" />
      <h3 className="abschnitt-titel">Antwort nach draussen</h3>
      <select
        title="Wer draussen eine Antwort bekommt"
        aria-label="Wer draussen eine Antwort bekommt"
        disabled={!an}
        value={wert.aussenkreis}
        onChange={(e) => {
          vonHand.current = true;
          aendern({ aussenkreis: e.target.value as AbwesenheitDto["aussenkreis"] });
        }}
      >
        <option value="niemand">An niemanden</option>
        <option value="bekannte">Nur an Bekannte</option>
        <option value="alle">An alle</option>
      </select>
      <AntwortEditor
        wert={wert.aussen}
        setzen={(aussen) => aendern({ aussen })}
        platzhalter="Ich bin zurzeit nicht erreichbar."
        aus={!an || wert.aussenkreis === "niemand"}
        signaturen={signaturen}
        name="Antwort nach draussen"
      />
      <p className="klein">
        „Nur an Bekannte" heisst: nur an Adressen, die im Adressbuch stehen. Das hält Rundschreiben und Unbekannte heraus — und verrät einer Werbeadresse nicht, dass das Postfach lebt.
      </p>
      <p className="info-box">
        <b>Kein Hin und Her.</b> Die Antwort verschickt Exchange, nicht Vexo Pavon — auch wenn der Rechner aus ist. Jeder Absender bekommt in einer Abwesenheit höchstens eine, und auf Rundschreiben und automatische Antworten antwortet es gar nicht. Zwei abwesende Postfächer schaukeln sich damit nicht auf.
      </p>
      {fehler && <p className="fehler-box">{fehler}</p>}
      {behalten && (
        <p ref={behaltenRef} className="fehler-box" role="alert">
          {behaltenText(behalten)}
        </p>
      )}
      {erfolg && (
        <p className="erfolg-box" role="status">
          {erfolg}
        </p>
      )}
      <div className="knopfreihe">
        <button className="knopf akzent" disabled={speichert} onClick={() => void speichern()}>
          {speichert ? "Wird gesetzt …" : "Speichern"}
        </button>
        <button
          className="knopf"
          title={behalten ? "Entfernt, was auf diesem Rechner gewartet hat, und holt den Stand vom Postfach" : "Den Stand neu vom Postfach holen"}
          onClick={() => void verwerfen()}
        >
          Verwerfen
        </button>
      </div>
    </section>
  );
}

/** A rich-text reply editor: cleans a value given from outside, hands its own input back uncleaned. */
function AntwortEditor({ wert, setzen, platzhalter, aus, signaturen, name }: { wert: string; setzen(v: string): void; platzhalter: string; aus: boolean; signaturen: { name: string; html: string }[]; name: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const eigen = useRef<string | null>(null);
  const [leer, setLeer] = useState(true);
  const leerPruefen = () => {
    const e = ref.current;
    setLeer(!e || ((e.textContent ?? "").trim() === "" && !e.querySelector("img")));
  };
  useEffect(() => {
    const e = ref.current;
    if (!e || wert === eigen.current) return;
    const d = new DOMParser().parseFromString(wert, "text/html");
    // The live editor would fetch every picture from outside: a kept text must not call home when the section opens.
    e.innerHTML = fernSperren(htmlReinigen(d.body.innerHTML));
    eigen.current = null;
    leerPruefen();
  }, [wert]);
  const eingabe = () => {
    const html = fernFreigeben(ref.current?.innerHTML ?? "");
    eigen.current = html;
    leerPruefen();
    setzen(html);
  };
  return (
    <div className={`antwort-editor${aus ? " aus" : ""}`}>
      <Formatleiste aus={aus} geaendert={eingabe}>
        {signaturen.length > 0 && !aus && (
          <select
            title="Eine Signatur ans Ende setzen"
            aria-label="Signatur anhängen …"
            value=""
            onChange={(e) => {
              const s = signaturen.find((x) => x.name === e.target.value);
              const el = ref.current;
              if (!s || !el) return;
              el.focus();
              const r = document.createRange();
              r.selectNodeContents(el);
              r.collapse(false);
              const t = document.createElement("template");
              t.innerHTML = LEERZEILE + fernSperren(s.html);
              r.insertNode(t.content);
              eingabe();
            }}
          >
            <option value="">Signatur anhängen …</option>
            {signaturen.map((s) => (
              <option key={s.name} value={s.name}>
                {s.name}
              </option>
            ))}
          </select>
        )}
      </Formatleiste>
      <div
        ref={ref}
        className="editor"
        contentEditable={!aus}
        suppressContentEditableWarning
        role="textbox"
        aria-multiline="true"
        aria-label={name}
        aria-disabled={aus}
        data-platzhalter={leer ? platzhalter : undefined}
        onInput={eingabe}
      />
    </div>
  );
}
