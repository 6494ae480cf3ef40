// Live: the outage table of calendar, contacts, tasks and notes (pim-ausfalltafel.mjs) against the stand-in
// Microsoft 365 of korbel_attrappen: signed in through its identity platform as a user connects, its Graph server
// behind a loopback relay. Run through src/testing/mit_sitzung.sh; exits 77 (skipped) without the harness.
import { pimAusfallTafel } from "./pim-ausfalltafel.mjs";
import { m365HinterRelais, relaisSitzung } from "./relais.mjs";

let umgebung;
let relais;
relaisSitzung((u, r) => {
  umgebung = u;
  relais = r;
}, m365HinterRelais);

const m365 = () => umgebung.postfach.m365;
const PIM = /^\/v1\.0\/me\/(events|contacts|contactFolders|todo|notes)(\/|$)/;
const SAMMLUNG = /\/(events|contacts|tasks|notes)$/;

/** The kind of a Graph request on calendar, contacts, To Do or notes that carries a change; null for one that reads. */
function anfrageArt({ methode, pfad }) {
  if (!PIM.test(pfad) || methode === "GET") return null;
  if (methode === "POST" && /\/events\/[^/]+\/(accept|tentativelyAccept|decline)$/.test(pfad)) return "antworten";
  if (methode === "POST" && SAMMLUNG.test(pfad)) return "anlegen";
  if (methode === "PATCH") return "aendern";
  if (methode === "DELETE") return "loeschen";
  return "sonst";
}

/** The requests that carried a change, by kind, with their bodies. */
async function aenderungen() {
  const n = { antworten: [], anlegen: [], aendern: [], loeschen: [], sonst: [] };
  for (const a of await m365().anfragen({ rumpf: true })) {
    const art = anfrageArt(a);
    if (art) n[art].push(a);
  }
  return n;
}

pimAusfallTafel({
  name: "Microsoft 365",
  sitzung: () => ({ umgebung, relais }),
  dienst: {
    einladungAblegen: (betreff) => m365().einladungAblegen(betreff),
    nachrichten: (ordner) => (ordner === "inbox" ? m365().nachrichten(ordner) : m365().eintraege(ordner)),
    // Each answer the event got, with the words the user added.
    async antworten(betreff) {
      const termin = (await m365().eintraege("calendar")).find((t) => t.betreff === betreff);
      if (!termin) return [];
      return (await aenderungen()).antworten
        .filter((a) => a.pfad.endsWith(`/events/${encodeURIComponent(termin.id)}/accept`))
        .map((a) => ({ text: JSON.parse(a.rumpf || "{}").comment }));
    },
    async zaehlen() {
      return Object.fromEntries(Object.entries(await aenderungen()).map(([art, liste]) => [art, liste.length]));
    },
    schluessel: { antworten: "antworten", anlegen: "anlegen", aendern: "aendern", loeschen: "loeschen" },
    async seit(vorher) {
      return Object.entries(await aenderungen())
        .map(([art, liste]) => `${art} seit vor dem Ausfall:\n${liste.slice(vorher[art]).map((a) => `${a.methode} ${a.pfad} ${a.rumpf}`).join("\n")}`)
        .join("\n");
    },
  },
});
