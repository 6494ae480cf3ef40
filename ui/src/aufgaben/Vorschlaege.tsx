// The block "Aufgaben" of the assistant panel as far as it uses the task commands: which proposals
// are already in the task list, and entering the chosen ones with the message as their source.
import { useEffect, useRef, useState } from "react";
import { api } from "../api";
import { fehlerText } from "../kalender/gemeinsam";
import { eintragsTitel } from "./logik";

export interface Vorschlag {
  title: string;
  due: string;
}

/** `vorschlaege` are the assistant's task proposals for the message shown (`nachricht`, `konto`). */
export function AufgabenVorschlaege(p: { nachricht: string; konto: string | null; vorschlaege: Vorschlag[] }) {
  const schluessel = `${p.konto ?? ""}\n${p.nachricht}`;
  const [vorhanden, setVorhanden] = useState<Set<string> | null>(null);
  const [pruefFehler, setPruefFehler] = useState<string | null>(null);
  const [gewaehlt, setGewaehlt] = useState<Set<string>>(new Set());
  const [laeuft, setLaeuft] = useState(false);
  const [ergebnis, setErgebnis] = useState<{ text: string; teil: boolean } | null>(null);
  const aktuell = useRef(schluessel);
  aktuell.current = schluessel;
  const { nachricht, konto } = p;

  useEffect(() => {
    setVorhanden(null);
    setPruefFehler(null);
    setGewaehlt(new Set());
    setErgebnis(null);
    const s = `${konto ?? ""}\n${nachricht}`;
    api.aufgabenZuNachricht({ nachricht, konto }).then(
      (l) => s === aktuell.current && setVorhanden(new Set(l.map((a) => a.titel))),
      (e) => s === aktuell.current && setPruefFehler(fehlerText(e)),
    );
  }, [nachricht, konto]);

  if (p.vorschlaege.length === 0) return <p className="pim-blass">Keine Aufgaben erkannt.</p>;
  const eintraege = p.vorschlaege.map((v) => ({ v, titel: eintragsTitel(v.title, v.due) }));
  const alleDa = vorhanden !== null && eintraege.every((e) => vorhanden.has(e.titel));
  const offen = [...gewaehlt].filter((t) => !vorhanden?.has(t));
  const mitFrist = eintraege.some((e) => e.titel !== e.v.title);

  const eintragen = async () => {
    const s = schluessel;
    const titel = [...new Set(offen)];
    setLaeuft(true);
    const antworten = await Promise.allSettled(
      titel.map((t) => api.aufgabeMerken({ titel: t, faelligMs: null, erledigt: false, quelle: nachricht, ordner: null, konto })),
    );
    if (s !== aktuell.current) return;
    setLaeuft(false);
    const gut = titel.filter((_, i) => antworten[i].status === "fulfilled");
    const schlecht = titel
      .map((t, i) => ({ t, a: antworten[i] }))
      .filter((x): x is { t: string; a: PromiseRejectedResult } => x.a.status === "rejected");
    setVorhanden((v) => new Set([...(v ?? []), ...gut]));
    setGewaehlt((g) => new Set([...g].filter((t) => !gut.includes(t))));
    if (schlecht.length === 0) setErgebnis({ text: gut.length === 1 ? `${gut.length} Aufgabe in der Aufgabenliste` : `${gut.length} Aufgaben in der Aufgabenliste`, teil: false });
    else
      setErgebnis({
        text: `${gut.length} von ${titel.length} eingetragen, ${schlecht.length} nicht: ${schlecht.map((x) => `„${x.t}“: ${fehlerText(x.a.reason)}`).join(" · ")} — ein zweiter Versuch nimmt nur die fehlenden.`,
        teil: true,
      });
  };

  let knopf: string;
  if (vorhanden === null && pruefFehler === null) knopf = "Prüfe Aufgaben …";
  else if (laeuft) knopf = "wird eingetragen …";
  else if (ergebnis?.teil && offen.length > 0) knopf = `${offen.length} ausgewählte erneut versuchen`;
  else if (offen.length === 0) knopf = "Aufgaben auswählen";
  else knopf = offen.length === 1 ? `${offen.length} Aufgabe übernehmen` : `${offen.length} Aufgaben übernehmen`;

  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 6 }}>
      <small className="pim-blass">{eintraege.length} erkannt</small>
      {eintraege.map(({ v, titel }) => {
        const da = vorhanden?.has(titel) ?? false;
        return (
          <label key={titel} className="pim-feld-reihe">
            <input
              type="checkbox"
              aria-label={`${v.title} für die Aufgabenliste auswählen`}
              checked={da || gewaehlt.has(titel)}
              disabled={da}
              onChange={(e) => setGewaehlt((g) => (e.target.checked ? new Set([...g, titel]) : new Set([...g].filter((x) => x !== titel))))}
            />
            <span style={{ flex: 1 }}>{v.title}</span>
            <small className="pim-blass">{da ? "Bereits angelegt" : v.due}</small>
          </label>
        );
      })}
      {mitFrist && !ergebnis && <small className="pim-blass">Die Fristangabe kommt in den Titel — ein Datum wird daraus nicht erraten.</small>}
      {pruefFehler !== null ? (
        <p className="pim-fehler">Bereits angelegte Aufgaben konnten nicht geprüft werden: {pruefFehler}</p>
      ) : alleDa ? (
        <p className="pim-blass">Diese Aufgaben sind bereits in der Aufgabenliste gespeichert.</p>
      ) : (
        <button className="pim-knopf akzent" disabled={vorhanden === null || laeuft || offen.length === 0} onClick={() => void eintragen()}>
          {knopf}
        </button>
      )}
      {ergebnis && <p className={ergebnis.teil ? "pim-fehler" : "pim-gut"}>{ergebnis.text}</p>}
    </div>
  );
}
