// Pieces for the mail screens: the salutation chip of the reading pane, the signature picker and
// signature line of compose (with its automatic choice), and the contact take-over of the assistant panel.
import { useEffect, useRef, useState } from "react";
import { api, type KontaktUebernahmeDto } from "../api";
import { fehlerText } from "../kalender/gemeinsam";
import { htmlReinigen as htmlBereinigen, ohneFremdeBilder } from "../mail/html";
import { signaturAus, signaturAutomatisch, signaturMarke, type Signatur } from "./signaturen";

interface AnredeDto {
  adresse: string;
  anrede: "du" | "sie";
  gesetzt: boolean;
}

/** "DU" and "SIE" beside the sender: shows and sets the remembered form of address. */
export function AnredeSchalter(p: { adresse: string; konto: string | null }) {
  const [stand, setStand] = useState<{ da: boolean; a: AnredeDto | null }>({ da: false, a: null });
  const lauf = useRef(0);
  const { adresse, konto } = p;
  useEffect(() => {
    const l = ++lauf.current;
    setStand((s) => ({ ...s, da: false }));
    api.anrede({ adresse, konto }).then(
      (a) => l === lauf.current && setStand({ da: true, a: (a as AnredeDto | null) ?? null }),
      () => l === lauf.current && setStand((s) => ({ ...s, da: true })),
    );
  }, [adresse, konto]);
  if (!stand.da) return null;
  const klick = async (form: "du" | "sie") => {
    const f = stand.a;
    try {
      if (f && f.anrede === form && f.gesetzt) {
        await api.anredeVergessen({ adresse, konto });
        const neu = (await api.anrede({ adresse, konto })) as AnredeDto | null;
        setStand({ da: true, a: neu ?? null });
      } else {
        await api.anredeSetzen({ adresse, anrede: form, konto });
        setStand({ da: true, a: { adresse, anrede: form, gesetzt: true } });
      }
    } catch {
      /* the chip keeps its state */
    }
  };
  const knopf = (form: "du" | "sie") => {
    const f = stand.a;
    const meins = f?.anrede === form;
    const stil: React.CSSProperties = {
      font: "500 9.5px 'IBM Plex Mono', monospace", height: 17, padding: "0 5px", borderRadius: 4, cursor: "pointer",
      border: "1px solid transparent", background: "transparent", color: "var(--fg3)",
    };
    let tip = `Festlegen, dass mit dieser Person ${form === "du" ? "geduzt" : "gesiezt"} wird`;
    if (meins && f!.gesetzt) {
      Object.assign(stil, { background: "var(--acS, rgba(124,92,255,.18))", color: "var(--ac)" });
      tip = "Von dir festgelegt — noch einmal klicken, um es zurückzunehmen";
    } else if (meins) {
      Object.assign(stil, { background: "var(--card2, var(--bg2))", color: "var(--fg2)", border: "1px dashed var(--fg3)" });
      tip = "Aus dem Schriftverkehr erschlossen — klicken, um es festzulegen";
    }
    return (
      <button key={form} style={stil} data-tip={tip} aria-pressed={meins} onClick={() => void klick(form)}>
        {form === "du" ? "DU" : "SIE"}
      </button>
    );
  };
  return <span style={{ display: "inline-flex", gap: 3, marginLeft: 6, flexShrink: 0 }}>{[knopf("du"), knopf("sie")]}</span>;
}

/**
 * Compose's signature list and choice. `absender` is the sender account, `antwort` true for a reply
 * or forward (not a continued draft); `vorgabe` a choice made before ("" = none), null to choose
 * automatically. `vomNutzer` tells whether the choice is fixed (picked or given) rather than automatic.
 */
export function useSignaturwahl(absender: string | null, antwort: boolean, vorgabe: string | null = null) {
  const [liste, setListe] = useState<Signatur[]>([]);
  const [gewaehlt, setGewaehlt] = useState<{ name: string; vomNutzer: boolean }>({ name: vorgabe ?? "", vomNutzer: vorgabe !== null });
  useEffect(() => {
    api.signaturen().then(
      (l) => setListe((Array.isArray(l) ? l : []).map(signaturAus)),
      () => setListe([]),
    );
  }, []);
  const name = gewaehlt.vomNutzer ? gewaehlt.name : (signaturAutomatisch(liste, absender, antwort) ?? "");
  const signatur = liste.find((s) => s.name === name) ?? null;
  return { liste, name, signatur, vomNutzer: gewaehlt.vomNutzer, waehlen: (n: string) => setGewaehlt({ name: n, vomNutzer: true }) };
}

/** The picker of compose's tool line. */
export function SignaturWahl(p: { liste: Signatur[]; name: string; waehlen: (name: string) => void }) {
  return (
    <label className="pim-feld-reihe" data-tip="Signatur wählen">
      <i aria-hidden className="ph ph-signature" />
      <select value={p.name} aria-label="Signatur wählen" onChange={(e) => p.waehlen(e.target.value)}>
        <option value="">Ohne Signatur</option>
        {p.liste.map((s) => (
          <option key={s.name} value={s.name}>
            {s.name}
            {signaturMarke(s) ? ` · ${signaturMarke(s)}` : ""}
          </option>
        ))}
      </select>
    </label>
  );
}

/**
 * The collapsible line below compose's editor that shows the chosen signature. A logo on the web is not fetched for
 * the preview (it shows as its alternative text); the mail goes out with it.
 */
export function SignaturZeile(p: { signatur: Signatur | null; ohne: () => void }) {
  const [offen, setOffen] = useState(false);
  if (!p.signatur) return null;
  const marke = signaturMarke(p.signatur);
  return (
    <div className="pim-kasten" style={{ display: "flex", flexDirection: "column", gap: 6 }}>
      <div className="pim-feld-reihe">
        <button className="pim-icon" aria-expanded={offen} onClick={() => setOffen(!offen)}>
          <i aria-hidden className={`ph ph-caret-${offen ? "down" : "right"}`} />
        </button>
        <span className="not-abzeichen">Signatur</span>
        <strong>{p.signatur.name}</strong>
        {marke && <span className="pim-blass">{marke}</span>}
        <button className="pim-icon" style={{ marginLeft: "auto" }} data-tip="Ohne Signatur senden" aria-label="Ohne Signatur senden" onClick={p.ohne}>
          <i aria-hidden className="ph ph-x" />
        </button>
      </div>
      {offen && <div style={{ background: "#fff", color: "#374151", padding: 8, borderRadius: 6 }} dangerouslySetInnerHTML={{ __html: ohneFremdeBilder(htmlBereinigen(p.signatur.html)) }} />}
    </div>
  );
}

const FELDER: [string, string][] = [
  ["name", "Name"], ["firma", "Firma"], ["rolle", "Funktion"], ["email", "E-Mail"], ["telefon", "Telefon"], ["mobil", "Mobil"],
  ["fax", "Fax"], ["webseite", "Webseite"], ["strasse", "Straße"], ["plz", "PLZ"], ["ort", "Ort"], ["land", "Land"],
];
type Lage = "neu" | "vorhanden" | "kein";
interface Abgleich {
  kontakt: { name: string } | null;
  felder: { schluessel: string; wert: string; vorhanden: string; lage: Lage }[];
}

const uebernommen = new Set<string>();

/** The place a field is shown under: the comparison's while the text still equals the compared value. */
export function feldLage(schluessel: string, text: string, abgleich: Abgleich | null): Lage {
  const f = abgleich?.felder.find((x) => x.schluessel === schluessel);
  if (!f) return "neu";
  if (f.lage === "kein") return "kein";
  return text.trim() === f.wert ? f.lage : "neu";
}

/**
 * The contact section's body after the assistant answered: `daten` is the signature contact it read
 * (null when it delivered none). Compares with the address book and takes the chosen fields over.
 */
export function KontaktUebernahme(p: { nachricht: string; konto: string | null; daten: Record<string, string> | null }) {
  const schluessel = `${p.konto ?? ""}\n${p.nachricht}`;
  const [form, setForm] = useState<Record<string, string>>({});
  const [haken, setHaken] = useState<Record<string, boolean>>({});
  const [abgleich, setAbgleich] = useState<Abgleich | null>(null);
  const [alle, setAlle] = useState(false);
  const [laeuft, setLaeuft] = useState(false);
  const [ergebnis, setErgebnis] = useState<KontaktUebernahmeDto | null>(null);
  const [fehler, setFehler] = useState<string | null>(null);
  const { daten, konto, nachricht } = p;

  useEffect(() => {
    if (!daten) return;
    const f = Object.fromEntries(FELDER.map(([k]) => [k, (daten[k] ?? "").trim()]));
    setForm(f);
    setErgebnis(null);
    setFehler(null);
    const gefuellt = Object.fromEntries(Object.entries(f).filter(([, v]) => v !== ""));
    if (Object.keys(gefuellt).length === 0) return;
    api.signaturkontaktAbgleich({ id: nachricht, kontakt: gefuellt, konto }).then(
      (a) => {
        const ab = a as Abgleich;
        setAbgleich(ab);
        setHaken(Object.fromEntries(ab.felder.map((x) => [x.schluessel, x.lage === "neu"])));
      },
      () => {
        setAbgleich(null);
        setHaken(Object.fromEntries(Object.keys(gefuellt).map((k) => [k, true])));
      },
    );
  }, [daten, konto, nachricht]);

  if (!daten) return <p className="pim-blass">Der Assistent hat zu dieser Nachricht keine Signaturangaben geliefert.</p>;
  if (FELDER.every(([k]) => (daten[k] ?? "").trim() === "")) return <p className="pim-blass">Keine Signatur erkannt — unter dieser Nachricht standen keine Angaben zur Person.</p>;

  const lage = (k: string) => feldLage(k, form[k] ?? "", abgleich);
  const gewaehlt = FELDER.filter(([k]) => haken[k] && (form[k] ?? "").trim() !== "" && lage(k) !== "kein");
  const name = (abgleich?.kontakt?.name ?? form.name ?? "").trim();
  const knopf = name === "" ? "In die Kontakte übernehmen" : abgleich?.kontakt ? `${name} aktualisieren` : `${name} erstellen`;

  const uebernehmen = async () => {
    if (uebernommen.has(schluessel)) return;
    const kontakt: Record<string, string> = Object.fromEntries(gewaehlt.map(([k]) => [k, form[k].trim()]));
    if (lage("email") === "vorhanden" && (form.email ?? "").trim() !== "") kontakt.email = form.email.trim();
    setLaeuft(true);
    setFehler(null);
    try {
      const r = await api.signaturkontaktUebernehmen({ id: nachricht, kontakt, ordner: null, konto });
      uebernommen.add(schluessel);
      setErgebnis(r);
    } catch (e) {
      setFehler(`Der Kontakt liess sich nicht übernehmen. ${fehlerText(e)}`);
    } finally {
      setLaeuft(false);
    }
  };

  const gruppen: [Lage, string][] = [
    ["neu", "Neue Informationen"],
    ["vorhanden", "Bereits vorhanden"],
    ["kein", "Wofür der Kontakt kein Feld hat"],
  ];
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 6 }}>
      {gruppen.map(([g, titel]) => {
        const zeilen = FELDER.filter(([k]) => lage(k) === g && (alle || (form[k] ?? "").trim() !== ""));
        if (zeilen.length === 0) return null;
        return (
          <div key={g}>
            <div className="pim-gruppe">{titel}</div>
            {zeilen.map(([k, label]) => {
              const leer = (form[k] ?? "").trim() === "";
              const aus = leer || lage(k) === "kein";
              return (
                <div key={k} className="pim-feld-reihe">
                  <input type="checkbox" checked={!!haken[k] && !aus} disabled={aus} aria-label={label}
                    title={lage(k) === "kein" ? "Dafür hat der Kontakt kein Feld" : leer ? "Leer — es gibt nichts zu übernehmen" : undefined}
                    onChange={(e) => setHaken({ ...haken, [k]: e.target.checked })} />
                  <span style={{ width: 58 }}>{label}</span>
                  <input type="text" style={{ flex: 1 }} value={form[k] ?? ""} onChange={(e) => setForm({ ...form, [k]: e.target.value })} />
                </div>
              );
            })}
          </div>
        );
      })}
      <button className="pim-icon" style={{ alignSelf: "flex-start" }} onClick={() => setAlle(!alle)}>
        {alle ? "Leere Felder ausblenden" : "Weitere Felder …"}
      </button>
      <small className="pim-blass">Erst ändern, dann übernehmen — was hier steht, hat ein Modell aus der Signatur gelesen.</small>
      {ergebnis ? (
        <div className="pim-kasten">
          <div>
            <i aria-hidden className="ph ph-check pim-gut" /> {ergebnis.angelegt ? "Neu angelegt: " : "Ergänzt: "}
            {ergebnis.kontakt.name}
          </div>
          <div className="pim-gruppe">Dazugekommen</div>
          {ergebnis.ergaenzt.length === 0 && !ergebnis.angelegt ? <div>Es stand schon alles am Kontakt — nichts kam hinzu.</div> : ergebnis.ergaenzt.map((z) => <div key={z}>{z}</div>)}
          {ergebnis.uebergangen.length > 0 && (
            <>
              <div className="pim-gruppe" style={{ color: "var(--warn)" }}>
                Nicht übernommen
              </div>
              {ergebnis.uebergangen.map((z) => (
                <div key={z} style={{ color: "var(--warn)" }}>
                  {z}
                </div>
              ))}
            </>
          )}
        </div>
      ) : uebernommen.has(schluessel) ? (
        <p className="pim-blass">In dieser Sitzung schon ins Adressbuch übernommen.</p>
      ) : (
        <button className="pim-knopf akzent" disabled={laeuft || gewaehlt.length === 0} title={gewaehlt.length === 0 ? "Nichts ausgewählt — es gäbe nichts zu übernehmen" : undefined}
          onClick={() => void uebernehmen()}>
          {laeuft ? "wird übernommen …" : knopf}
        </button>
      )}
      {fehler && <p className="pim-fehler">{fehler}</p>}
    </div>
  );
}
