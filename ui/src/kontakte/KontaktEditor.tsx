// The floating contact editor: create, change and delete a contact at the provider.
import { useEffect, useState } from "react";
import { api, type Anschrift, type EntwurfDto, type KontaktDto, type KontaktordnerDto } from "../api";
import { Bestaetigungsdialog, Fehlerkasten, fehlerText, SchwebeFenster } from "../kalender/gemeinsam";
import { inhaltText, inhaltTexte, useUngespeichert } from "../kalender/ungespeichert";

const LEERE_ANSCHRIFT: Anschrift = { art: "geschaeftlich", strasse: "", plz: "", ort: "", region: "", land: "" };

/** The folder a new contact goes to: the chosen one when the mailbox has it, else the standard, else the first. */
export function neuerOrdner(ordner: KontaktordnerDto[], aktiv: string | null): string {
  if (aktiv && ordner.some((o) => o.id === aktiv)) return aktiv;
  return (ordner.find((o) => o.standard) ?? ordner[0])?.id ?? "";
}

/** The arguments of `kontakt_speichern` from the form. */
export function speicherArgumente(f: { name: string; firma: string; adressen: string[]; telefone: string[]; anschrift: Anschrift; ordner: string }) {
  const a = f.anschrift;
  const leer = [a.strasse, a.plz, a.ort, a.region, a.land].every((x) => x.trim() === "");
  return {
    name: f.name.trim(),
    firma: f.firma.trim() === "" ? null : f.firma.trim(),
    adressen: f.adressen.map((x) => x.trim()).filter((x) => x !== ""),
    telefone: f.telefone.map((x) => x.trim()).filter((x) => x !== ""),
    anschrift: leer ? null : a,
    ordner: f.ordner === "" ? null : f.ordner,
  };
}

function Liste(p: { titel: string; werte: string[]; setzen: (w: string[]) => void; platzhalter: string; mehr: string }) {
  return (
    <div className="pim-feld">
      <span>{p.titel}</span>
      {p.werte.map((w, i) => (
        <div key={i} className="pim-feld-reihe">
          <input type="text" style={{ flex: 1 }} aria-label={p.titel} placeholder={p.platzhalter} value={w} onChange={(e) => p.setzen(p.werte.map((x, j) => (j === i ? e.target.value : x)))} />
          <button
            className="pim-icon"
            aria-label={p.werte.length === 1 ? "Diese Zeile leeren" : "Diese Zeile entfernen"}
            data-tip={p.werte.length === 1 ? "Diese Zeile leeren" : "Diese Zeile entfernen"}
            onClick={() => p.setzen(p.werte.length === 1 ? [""] : p.werte.filter((_, j) => j !== i))}
          >
            <i aria-hidden className="ph ph-minus" />
          </button>
        </div>
      ))}
      <button className="pim-knopf" style={{ alignSelf: "flex-start" }} onClick={() => p.setzen([...p.werte, ""])}>
        {p.mehr}
      </button>
    </div>
  );
}

/** The form's fields from content the core kept of a contact the server did not take. */
function ausEntwurf(e: EntwurfDto) {
  const a = e.inhalt.anschrift;
  return {
    name: inhaltText(e, "name"),
    firma: inhaltText(e, "firma"),
    adressen: inhaltTexte(e, "adressen"),
    telefone: inhaltTexte(e, "telefone"),
    anschrift: a && typeof a === "object" ? { ...LEERE_ANSCHRIFT, ...(a as Partial<Anschrift>) } : null,
    ordner: inhaltText(e, "ordner"),
  };
}

export function KontaktEditor(p: {
  kontakt: KontaktDto | null;
  /** What the core kept of this editor's contact after a save the server did not take. */
  entwurf?: EntwurfDto | null;
  konto: string | null;
  kontoName: string;
  ordner: KontaktordnerDto[];
  aktiverOrdner: string | null;
  schliessen: () => void;
  fertig: (id: string) => void;
}) {
  const k = p.kontakt;
  const vorher = p.entwurf ? ausEntwurf(p.entwurf) : null;
  // The contact's id: the shown one's, or the one the kept content belongs to (none for a new contact).
  const id = k?.id ?? p.entwurf?.id ?? (p.entwurf ? inhaltText(p.entwurf, "id") || null : null);
  const [name, setName] = useState(vorher?.name ?? k?.name ?? "");
  const [firma, setFirma] = useState(vorher?.firma ?? k?.firma ?? "");
  const [adressen, setAdressen] = useState(vorher?.adressen.length ? vorher.adressen : k && k.adressen.length ? k.adressen : [""]);
  const [telefone, setTelefone] = useState(vorher?.telefone.length ? vorher.telefone : k && k.telefone.length ? k.telefone : [""]);
  const [anschrift, setAnschrift] = useState<Anschrift>(vorher?.anschrift ?? k?.anschrift ?? LEERE_ANSCHRIFT);
  const [ordner, setOrdner] = useState(vorher ? vorher.ordner : k ? k.ordner : neuerOrdner(p.ordner, p.aktiverOrdner));
  const [laeuft, setLaeuft] = useState(false);
  const [fehler, setFehler] = useState<string | null>(null);
  const [frage, setFrage] = useState(false);

  useEffect(() => {
    if (!k && !p.entwurf && ordner === "" && p.ordner.length > 0) setOrdner(neuerOrdner(p.ordner, p.aktiverOrdner));
  }, [k, ordner, p.ordner, p.aktiverOrdner]);

  const args = speicherArgumente({ name, firma, adressen, telefone, anschrift, ordner });
  const kannSpeichern = !laeuft && (args.name !== "" || args.firma !== null || args.adressen.length > 0 || args.telefone.length > 0);
  const anzeigeName = name.trim() || "Ohne Namen";

  const ungespeichert = useUngespeichert({
    was: "Der Kontakt",
    nicht: "Der Kontakt liess sich nicht speichern. ",
    art: "kontakt",
    entwurf: p.entwurf ?? null,
    konto: p.konto,
    inhalt: JSON.stringify(args),
    speichern: (marke) => api.kontaktSpeichern({ id, ...args, konto: p.konto, marke }),
  });
  const speichern = async () => {
    setLaeuft(true);
    setFehler(null);
    try {
      const neu = String(await api.kontaktSpeichern({ id, ...args, konto: p.konto, marke: ungespeichert.marke }));
      ungespeichert.gelungen();
      p.fertig(neu);
    } catch (e) {
      ungespeichert.gescheitert(e);
      setLaeuft(false);
    }
  };
  const verwerfen = async () => {
    await ungespeichert.verwerfen();
    p.schliessen();
  };
  const loeschen = async () => {
    if (!k) return;
    setLaeuft(true);
    try {
      await api.kontaktEntfernen({ id: k.id, konto: p.konto });
      p.fertig("");
    } catch (e) {
      setFrage(false);
      setFehler(`Der Kontakt liess sich nicht löschen. ${fehlerText(e)}`);
      setLaeuft(false);
    }
  };
  const feld = (key: keyof Anschrift) => (e: { target: { value: string } }) => setAnschrift({ ...anschrift, [key]: e.target.value });
  const standard = p.ordner.find((o) => o.standard);
  const ordnerName = ordner === "" ? (standard?.name ?? "Standard-Adressbuch") : (p.ordner.find((o) => o.id === ordner)?.name ?? "Unbekanntes Adressbuch");

  return (
    <SchwebeFenster
      schluessel="zarn.fenster.kontakt"
      titel={id ? "Kontakt bearbeiten" : "Neuer Kontakt"}
      untertitel={p.kontoName}
      icon="ph-address-book"
      schliessen={p.schliessen}
      fuss={
        <>
          <button className="pim-knopf akzent" disabled={!kannSpeichern} onClick={() => void speichern()}>
            Speichern
          </button>
          <button className="pim-knopf" onClick={p.schliessen}>
            Abbrechen
          </button>
          {ungespeichert.behalten && (
            <button className="pim-knopf" data-tip="Wirft weg, was dieser Rechner für den Server aufbewahrt" onClick={() => void verwerfen()}>
              Verwerfen
            </button>
          )}
          {k && (
            <button className="pim-icon pim-rechts" aria-label="Kontakt löschen" data-tip="Löscht den Kontakt beim Anbieter — nicht nur hier" disabled={laeuft} onClick={() => setFrage(true)}>
              <i aria-hidden className="ph ph-trash" />
            </button>
          )}
        </>
      }
    >
      <label className="pim-feld">
        <span>Name</span>
        <input type="text" autoFocus placeholder="Vor- und Nachname" value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="pim-feld">
        <span>Firma</span>
        <input type="text" placeholder="Firma oder Organisation" value={firma} onChange={(e) => setFirma(e.target.value)} />
      </label>
      <Liste titel="E-Mail" werte={adressen} setzen={setAdressen} platzhalter="name@firma.de" mehr="Adresse hinzufügen" />
      <Liste titel="Telefon" werte={telefone} setzen={setTelefone} platzhalter="+49 30 1234567" mehr="Nummer hinzufügen" />
      <div className="pim-feld">
        <span>
          Anschrift {anschrift.art === "privat" ? "liegt im privaten Feld" : anschrift.art === "sonstige" ? "liegt im sonstigen Feld" : ""}
        </span>
        <input type="text" placeholder="Straße und Hausnummer" aria-label="Straße und Hausnummer" value={anschrift.strasse} onChange={feld("strasse")} />
        <div className="pim-feld-reihe">
          <input type="text" placeholder="PLZ" aria-label="PLZ" style={{ width: 78 }} value={anschrift.plz} onChange={feld("plz")} />
          <input type="text" placeholder="Ort" aria-label="Ort" style={{ flex: 1 }} value={anschrift.ort} onChange={feld("ort")} />
        </div>
        {anschrift.region.trim() !== "" && <input type="text" placeholder="Bundesland" aria-label="Bundesland" value={anschrift.region} onChange={feld("region")} />}
        <input type="text" placeholder="Land" aria-label="Land" value={anschrift.land} onChange={feld("land")} />
      </div>
      <div className="pim-feld">
        <span>Adressbuch</span>
        {!k && p.ordner.length > 1 ? (
          <select value={ordner} onChange={(e) => setOrdner(e.target.value)} aria-label="Adressbuch">
            {p.ordner.map((o) => (
              <option key={o.id} value={o.id}>
                {o.name}
                {o.standard ? " — Standard-Adressbuch dieses Postfachs" : ""}
              </option>
            ))}
          </select>
        ) : (
          <div className="pim-kasten">
            <strong>{ordnerName}</strong>
            <div className="pim-blass">
              {k
                ? "Zum Umhängen den Kontakt links auf ein Adressbuch ziehen"
                : p.ordner.length === 0
                  ? "Die Adressbücher dieses Postfachs sind noch nicht abgerufen — ein Abgleich holt sie. Bis dahin legt der Kern den Kontakt im Standard-Adressbuch ab."
                  : "Dieses Postfach führt nur ein Adressbuch"}
            </div>
          </div>
        )}
      </div>
      <div className="pim-kasten">
        <strong>{p.kontoName}</strong>
        <div className="pim-blass">Postfach, in das geschrieben wird</div>
      </div>
      {k && (k.anrede === "du" || k.anrede === "sie") && (
        <p className="pim-blass">
          Die Kategorie <strong>{k.anrede === "du" ? "Du" : "Sie"}</strong> bleibt unberührt. Sie gehört bei Vexo Pavon zur Adresse, nicht zum Kontakt — geändert wird sie auf der Karte.
        </p>
      )}
      <Fehlerkasten text={fehler ?? ungespeichert.meldung} />
      {frage && (
        <Bestaetigungsdialog
          titel={`„${anzeigeName}“ löschen?`}
          text="Der Kontakt wird beim Anbieter gelöscht — nicht nur auf diesem Rechner."
          hinweis="Outlook und jedes andere Gerät sehen ihn danach auch nicht mehr."
          laeuft={laeuft}
          onBestaetigen={() => void loeschen()}
          onAbbruch={() => setFrage(false)}
        />
      )}
    </SchwebeFenster>
  );
}
