// Changes made while the server is away: korbel --browser against the seeded fake Exchange server (korbel_attrappen)
// behind a loopback relay that refuses connections and cuts those it accepted; the table of ausfall-tabelle.mjs and
// its change the server refuses every time. Run through src/testing/mit_sitzung.sh.
import { after, before } from "node:test";
import { WARTEN_MS, ausfallTabelle, relaisStarten } from "./ausfall-tabelle.mjs";
import { mitPostfach } from "./werkzeug.mjs";

let umgebung;
let relais;

before(async () => {
  umgebung = await mitPostfach({ verbinden: false, umgebung: { KORBEL_TEST_WARTEN_MS: WARTEN_MS } });
  relais = await relaisStarten(Number(new URL(umgebung.postfach.ews).port));
  const p = umgebung.postfach;
  await umgebung.aufrufen("exchange_verbinden", {
    server: relais.umleiten(p.ews),
    adresse: p.adresse,
    benutzer: p.benutzer,
    kennwort: p.kennwort,
    aufbewahrungTage: 3650,
  });
  await umgebung.aufrufen("sync_now");
  await umgebung.aufrufen("kategorie_farbe_setzen", { name: "Projekt", farbe: "#d9975f" });
  await umgebung.seite.reload();
});
after(async () => {
  await relais?.beenden();
  await umgebung?.aufraeumen();
});

/** The operation of the fake server that carries an outbox entry (by its title). */
function operation(eintrag) {
  if (eintrag.an || eintrag.betreff === "Entwurf ablegen") return "CreateItem";
  if (eintrag.betreff === "Nachricht verschieben") return "MoveItem";
  if (eintrag.betreff === "Nachricht löschen") return "DeleteItem";
  return "UpdateItem";
}

/** Operations of the fake server that carry a change, and how many of each reached it so far. */
const AENDERUNGEN = ["UpdateItem", "MoveItem", "DeleteItem", "CreateItem"];
async function zaehlen() {
  const n = {};
  for (const op of AENDERUNGEN) n[op] = (await umgebung.postfach.anfragen(op)).length;
  return n;
}

ausfallTabelle({
  sitzung: () => ({ umgebung, relais }),
  server: {
    ablegen: (betreff) => umgebung.postfach.nachrichtAblegen({ betreff, von: "eva.muster@example.org", text: "Hallo" }),
    nachrichten: (ordner) => umgebung.postfach.nachrichten(ordner),
    gesendet: async () => (await umgebung.postfach.gesendet()).map((g) => g.betreff),
    zaehlen,
    art: operation,
    ablehnen: (anzahl) => umgebung.postfach.stoerung({ operation: "UpdateItem", art: "http", status: 500, anzahl }),
    zurueckstellen: () =>
      umgebung.postfach.stoerung({ operation: "MoveItem", art: "http", status: 503, html: true, anzahl: 1_000_000 }),
    heilen: () => umgebung.postfach.stoerungenAufheben(),
    grund: "Server nicht erreichbar",
  },
});
