// Settings section "Kategorien": the categories with their colours.
import { useCallback, useEffect, useState } from "react";
import { api, type KategorieDto } from "../../api";
import { naechsteFarbe, neueFarbe } from "../ordner";
import { fehlerText } from "../stand";

export function Kategorien() {
  const [liste, setListe] = useState<KategorieDto[]>([]);
  const [fehler, setFehler] = useState<string | null>(null);
  const [neu, setNeu] = useState("");

  const laden = useCallback(() => {
    api.kategorieFarben().then(setListe, (e) => setFehler(fehlerText(e)));
  }, []);
  useEffect(laden, [laden]);

  const tun = async (f: () => Promise<unknown>) => {
    setFehler(null);
    try {
      await f();
      laden();
    } catch (e) {
      setFehler(fehlerText(e));
    }
  };
  const anlegen = () => {
    const name = neu.trim();
    if (name === "") return;
    const farbe = neueFarbe(liste.map((k) => k.farbe));
    setNeu("");
    void tun(() => api.kategorieFarbeSetzen({ name, farbe }));
  };

  return (
    <section className="einstellung" data-abschnitt="kategorien">
      <h2>Kategorien</h2>
      {fehler && <p className="fehler-box">{fehler}</p>}
      {liste.length === 0 ? (
        <p className="klein">Noch keine Kategorien. Leg unten eine an — oder kategorisiere in Outlook: Was dort steht, taucht hier von selbst auf.</p>
      ) : (
        <ul className="einstellung-liste">
          {liste.map((k) => (
            <li key={k.name}>
              <button
                className="farbpunkt gross"
                style={{ background: k.farbe }}
                title="Klick wechselt die Farbe"
                aria-label={`Farbe von ${k.name} wechseln`}
                onClick={() => void tun(() => api.kategorieFarbeSetzen({ name: k.name, farbe: naechsteFarbe(k.farbe) }))}
              />
              <span className="name">{k.name}</span>
              {!k.gewaehlt && (
                <span className="marke-klein" title="Kommt aus dem Postfach (etwa aus Outlook); die Farbe ist automatisch vergeben.">
                  aus dem Postfach
                </span>
              )}
              <button
                className="werkzeug"
                title="Nimmt die Kategorie aus dieser Liste. Nachrichten behalten den Namen."
                aria-label={`${k.name} entfernen`}
                onClick={() => void tun(() => api.kategorieVergessen({ name: k.name }))}
              >
                <i className="ph ph-trash" />
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="einstellung-zeile">
        <input
          placeholder="Neue Kategorie — z. B. Kunde, Rechnung, Intern"
          aria-label="Neue Kategorie"
          value={neu}
          onChange={(e) => setNeu(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && anlegen()}
        />
        <button className="knopf akzent" disabled={neu.trim() === ""} onClick={anlegen}>
          Anlegen
        </button>
      </div>
    </section>
  );
}
