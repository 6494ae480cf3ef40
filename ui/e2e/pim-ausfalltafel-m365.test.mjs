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
const PIM = /^\/v1\.0\/(me|users\/[^/]+)\/(events|contacts|contactFolders|todo|notes|calendars?)(\/|$)/;
const SAMMLUNG = /\/(events|contacts|tasks|notes)$/;

/**
 * The kind of a Graph request that carries a change, by method and path; null for one that only reads. A change on
 * calendar, contacts, To Do or notes by what it does; any other change ("post": mail, "sonst": the rest) is counted
 * too, so that none goes unseen.
 */
function anfrageArt(methode, pfad) {
  if (methode === "GET") return null;
  if (!PIM.test(pfad)) return /\/(messages|mailFolders|sendMail)(\/|$)/.test(pfad) ? "post" : "sonst";
  if (methode === "POST" && /\/events\/[^/]+\/(accept|tentativelyAccept|decline)$/.test(pfad)) return "antworten";
  if (methode === "POST" && SAMMLUNG.test(pfad)) return "anlegen";
  if (methode === "PATCH") return "aendern";
  if (methode === "DELETE") return "loeschen";
  return "sonst";
}

/** The requests that carried a change, by kind, with their bodies; the parts of a `$batch` each on its own. */
async function aenderungen() {
  const n = { antworten: [], anlegen: [], aendern: [], loeschen: [], post: [], sonst: [] };
  for (const a of await m365().anfragen({ rumpf: true })) {
    if (a.methode === "POST" && a.pfad === "/v1.0/$batch") {
      for (const teil of JSON.parse(a.rumpf || "{}").requests ?? []) {
        const methode = teil.method ?? "GET";
        const art = anfrageArt(methode, `/v1.0${new URL(teil.url, "https://x").pathname}`);
        if (art) n[art].push({ methode, pfad: teil.url, rumpf: JSON.stringify(teil.body ?? null) });
      }
      continue;
    }
    const art = anfrageArt(a.methode, a.pfad);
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
    // Each answer the organiser got, with the words the user added to the event's acceptance.
    async antworten(betreff) {
      const termin = (await m365().eintraege("calendar")).find((t) => t.betreff === betreff);
      const zusagen = (await aenderungen()).antworten.filter((a) => termin && a.pfad.endsWith(`/events/${encodeURIComponent(termin.id)}/accept`));
      const bekommen = (await m365().gesendet()).filter((g) => g.betreff === `Accepted: ${betreff}`);
      return bekommen.map((_, i) => ({ text: zusagen[i] ? JSON.parse(zusagen[i].rumpf || "{}").comment : undefined }));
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
