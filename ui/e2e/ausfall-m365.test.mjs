// Changes made while Microsoft 365 is away: korbel --browser signed in to the stand-in Microsoft 365 of
// korbel_attrappen (the sign-in through the stand-in identity platform and a stand-in browser, as a user connects),
// its Graph server behind a loopback relay that refuses connections and cuts those it accepted; the table of
// ausfall-tabelle.mjs and its change the server refuses every time. Run through src/testing/mit_sitzung.sh.
import { after, before } from "node:test";
import { WARTEN_MS, ausfallTabelle, relaisStarten } from "./ausfall-tabelle.mjs";
import { mitPostfach } from "./werkzeug.mjs";

let umgebung;
let relais;

before(async () => {
  umgebung = await mitPostfach({
    verbinden: false,
    umgebung: async (postfach) => {
      const m = postfach.m365;
      relais = await relaisStarten(Number(new URL(m.graph).port));
      // Next and delta links lead through the relay too, as a gateway in front of the service rewrites them.
      await m.ursprung(new URL(relais.umleiten(m.graph)).origin);
      return {
        KORBEL_TEST_WARTEN_MS: WARTEN_MS,
        KORBEL_MS_CLIENT_ID: m.clientId,
        KORBEL_TEST_IDENTITAET: m.identitaet,
        KORBEL_TEST_GRAPH: relais.umleiten(m.graph),
        KORBEL_TEST_BROWSER: m.browser,
      };
    },
  });
  const m = umgebung.postfach.m365;
  await umgebung.aufrufen("konto_verbinden", { adresse: m.adresse, aufbewahrungTage: 3650 });
  await umgebung.aufrufen("sync_now");
  await umgebung.aufrufen("kategorie_farbe_setzen", { name: "Projekt", farbe: "#d9975f" });
  await umgebung.seite.reload();
});
after(async () => {
  await relais?.beenden();
  await umgebung?.aufraeumen();
});

/** The kind of a Graph request that carries a change; null for one that only reads. */
function anfrageArt({ methode, pfad }) {
  if (methode === "POST" && pfad.endsWith("/sendMail")) return "senden";
  if (methode === "POST" && pfad.endsWith("/messages")) return "entwurf";
  if (methode === "POST" && pfad.endsWith("/move")) return "verschieben";
  if (methode === "PATCH" && /\/messages\/[^/]+$/.test(pfad)) return "aendern";
  if (methode === "DELETE" && /\/messages\/[^/]+$/.test(pfad)) return "loeschen";
  return null;
}

/** The kind of request that carries an outbox entry (by its title): deleting moves into "Gelöschte Elemente". */
function art(eintrag) {
  if (eintrag.an) return "senden";
  if (eintrag.betreff === "Entwurf ablegen") return "entwurf";
  if (eintrag.betreff === "Nachricht verschieben" || eintrag.betreff === "Nachricht löschen") return "verschieben";
  return "aendern";
}

async function zaehlen() {
  const n = { senden: 0, entwurf: 0, verschieben: 0, aendern: 0, loeschen: 0 };
  for (const a of await umgebung.postfach.m365.anfragen()) {
    const k = anfrageArt(a);
    if (k) n[k] += 1;
  }
  return n;
}

ausfallTabelle({
  sitzung: () => ({ umgebung, relais }),
  server: {
    ablegen: (betreff) => umgebung.postfach.m365.nachrichtAblegen({ betreff, von: "eva.muster@example.org", text: "Hallo" }),
    nachrichten: (ordner) => umgebung.postfach.m365.nachrichten(ordner),
    gesendet: async () => (await umgebung.postfach.m365.gesendet()).map((g) => g.betreff),
    zaehlen,
    art,
    ablehnen: (anzahl) => umgebung.postfach.m365.stoerung({ muster: "PATCH /v1.0/me/messages/", status: 500, anzahl }),
    zurueckstellen: () => umgebung.postfach.m365.stoerung({ muster: "/move", status: 429, anzahl: 1_000_000 }),
    heilen: () => umgebung.postfach.m365.stoerungenAufheben(),
    grund: "Server ausgelastet",
  },
});
