// Live: the outage table of calendar, contacts, tasks and notes (pim-ausfalltafel.mjs) against the seeded stand-in
// Exchange behind a loopback relay. Run through src/testing/mit_sitzung.sh; exits 77 (skipped) without the harness.
import { pimAusfallTafel } from "./pim-ausfalltafel.mjs";
import { relaisSitzung } from "./relais.mjs";

let umgebung;
let relais;
relaisSitzung((u, r) => {
  umgebung = u;
  relais = r;
});

/** The operations of the stand-in Exchange that carry a change. */
const OPERATIONEN = ["CreateItem", "UpdateItem", "DeleteItem", "MoveItem"];

pimAusfallTafel({
  name: "Exchange",
  sitzung: () => ({ umgebung, relais }),
  dienst: {
    einladungAblegen: (betreff) => umgebung.postfach.einladungAblegen(betreff),
    nachrichten: (ordner) => umgebung.postfach.nachrichten(ordner),
    antworten: async (betreff) => (await umgebung.postfach.gesendet()).filter((m) => m.betreff === `Accepted: ${betreff}`),
    async zaehlen() {
      const n = {};
      for (const op of OPERATIONEN) n[op] = (await umgebung.postfach.anfragen(op)).length;
      return n;
    },
    // An answer to an invitation is an item created, as a new entry is.
    schluessel: { antworten: "CreateItem", anlegen: "CreateItem", aendern: "UpdateItem", loeschen: "DeleteItem" },
    async seit(vorher) {
      const teile = [];
      for (const op of OPERATIONEN) {
        const neu = (await umgebung.postfach.anfragen(op, { rumpf: true })).slice(vorher[op]);
        teile.push(`${op} seit vor dem Ausfall:\n${neu.map((a) => a.rumpf.replace(/^.*<soap:Body>|<\/soap:Body>.*$/gs, "")).join("\n")}`);
      }
      return teile.join("\n");
    },
  },
});
