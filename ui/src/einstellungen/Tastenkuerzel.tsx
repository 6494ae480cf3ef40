// The settings section "Tastenkürzel": the keys the program answers to, where they work. Read only: the keys are
// fixed; this list must follow the key handlers of the screens it names. In the browser it names the keys that reach
// the page there.
import { aktuellerTransport, type Transport } from "../api";
import { neueMailTasten } from "../rahmen/tasten";

interface Kuerzel {
  tasten: string[];
  was: string;
}

export const tastenkuerzel = (transport: Transport): readonly { bereich: string; kuerzel: readonly Kuerzel[] }[] => [
  {
    bereich: "Überall im Hauptfenster",
    kuerzel: [
      { tasten: ["Strg", "K"], was: "Suche und Befehle öffnen oder schließen" },
      { tasten: neueMailTasten(transport), was: "Neue Mail schreiben" },
      { tasten: ["Esc"], was: "Befehlsliste, Ansichtsoptionen, Dialoge und den Pavon-Chat schließen" },
    ],
  },
  {
    bereich: "Mail: Ordnerleiste",
    kuerzel: [
      { tasten: ["Tab"], was: "Zur Ordnerleiste und weiter zur Nachrichtenliste" },
      { tasten: ["↓"], was: "Zum nächsten Ordner" },
      { tasten: ["↑"], was: "Zum vorigen Ordner" },
      { tasten: ["Pos1"], was: "Zum ersten Eintrag der Leiste" },
      { tasten: ["Ende"], was: "Zum letzten Eintrag der Leiste" },
      { tasten: ["Enter"], was: "Den Ordner öffnen" },
      { tasten: ["→"], was: "Unterordner aufklappen" },
      { tasten: ["←"], was: "Unterordner zuklappen" },
    ],
  },
  {
    bereich: "Mail: Nachrichtenliste",
    kuerzel: [
      { tasten: ["↓"], was: "Nächste Nachricht öffnen" },
      { tasten: ["↑"], was: "Vorige Nachricht öffnen" },
      { tasten: ["Bild↓"], was: "Die Nachricht eine Seite weiter unten öffnen" },
      { tasten: ["Bild↑"], was: "Die Nachricht eine Seite weiter oben öffnen" },
      { tasten: ["Pos1"], was: "Erste Nachricht der Liste öffnen" },
      { tasten: ["Ende"], was: "Letzte Nachricht der Liste öffnen" },
      { tasten: ["←"], was: "Zur Überschrift der Datumsgruppe; dort ← und → zu- und aufklappen" },
      { tasten: ["Enter"], was: "Die Nachricht öffnen" },
      { tasten: ["Entf"], was: "Gewählte Nachrichten löschen" },
      { tasten: ["Strg", "A"], was: "Alle Nachrichten der Liste wählen" },
      { tasten: ["Strg", "Z"], was: "Letzte Aktion zurücknehmen" },
      { tasten: ["Strg", "Klick"], was: "Eine Nachricht zur Auswahl hinzufügen oder herausnehmen" },
      { tasten: ["Umschalt", "Klick"], was: "Alle Nachrichten bis hierher wählen" },
    ],
  },
  {
    bereich: "Notizen",
    kuerzel: [{ tasten: ["Strg", "S"], was: "Die offene Notiz sofort speichern" }],
  },
  {
    bereich: "Pavon-Chat",
    kuerzel: [
      { tasten: ["Enter"], was: "Nachricht senden" },
      { tasten: ["Umschalt", "Enter"], was: "Neue Zeile" },
      { tasten: ["/"], was: "Befehle des Chats zeigen; ↑ und ↓ wählen, Enter oder Tab übernehmen" },
    ],
  },
];

export default function Tastenkuerzel() {
  return (
    <section className="tasten-abschnitt" aria-label="Tastenkürzel">
      <h2>Tastenkürzel</h2>
      {tastenkuerzel(aktuellerTransport()).map((b) => (
        <div key={b.bereich} className="tasten-gruppe">
          <h4>{b.bereich}</h4>
          <dl>
            {b.kuerzel.map((k) => (
              <div key={k.was} className="tasten-zeile">
                <dt>
                  {k.tasten.map((t, i) => (
                    <span key={t}>
                      {i > 0 && " + "}
                      <kbd>{t}</kbd>
                    </span>
                  ))}
                </dt>
                <dd>{k.was}</dd>
              </div>
            ))}
          </dl>
        </div>
      ))}
    </section>
  );
}
