// Changes made while the server is away: korbel --browser against the seeded fake Exchange server (korbel_attrappen)
// behind a loopback relay that refuses connections and cuts those it accepted; the table of ausfall-tabelle.mjs, and
// a change the server refuses every time. Run through src/testing/mit_sitzung.sh.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { WARTEN_MS, ausfallTabelle, relaisStarten } from "./ausfall-tabelle.mjs";
import { bis, listenzeile, mitPostfach } from "./werkzeug.mjs";

let umgebung;
let relais;
const seite = () => umgebung.seite;
const zeile = (betreff) => listenzeile(seite(), betreff);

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
  await seite().reload();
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
const beimServer = async (ordner, betreff) => (await umgebung.postfach.nachrichten(ordner)).find((n) => n.betreff === betreff);

ausfallTabelle({
  sitzung: () => ({ umgebung, relais }),
  server: {
    ablegen: (betreff) => umgebung.postfach.nachrichtAblegen({ betreff, von: "eva.muster@example.org", text: "Hallo" }),
    nachrichten: (ordner) => umgebung.postfach.nachrichten(ordner),
    gesendet: async () => (await umgebung.postfach.gesendet()).map((g) => g.betreff),
    zaehlen,
    art: operation,
  },
});

describe("a change the server refuses every time", () => {
  it("is given up, named with its mail in the outbox and the status panel, the list shows the server's state again, and „Erneut versuchen“ carries it out once", async () => {
    await relais.da();
    const b = "Abgelehnt: ungelesen";
    const gelesenBeimServer = async () => (await beimServer("inbox", b))?.gelesen;
    await umgebung.postfach.nachrichtAblegen({ betreff: b, von: "eva.muster@example.org", text: "Hallo" });
    await umgebung.aufrufen("sync_now");
    await zeile(b).click();
    await bis(async () => (await gelesenBeimServer()) === true, "gelesen beim Server");
    await bis(async () => (await umgebung.aufrufen("postausgang")).length === 0, "Postausgang leer");

    // The server answers every try with an error of its own: five answered refusals give the change up.
    await umgebung.postfach.stoerung({ operation: "UpdateItem", art: "http", status: 500, anzahl: 5 });
    await zeile(b).click({ button: "right" });
    await seite().getByRole("menuitem", { name: "Als ungelesen markieren" }).click();
    await bis(async () => {
      await umgebung.aufrufen("postausgang_anstossen");
      return (await umgebung.aufrufen("postausgang")).some((e) => e.haengt);
    }, "aufgegeben");
    const [eintrag] = await umgebung.aufrufen("postausgang");
    assert.equal(eintrag.text, `„${b}“ in „Posteingang“`);
    assert.equal(eintrag.versuche, 5);
    assert.equal(await gelesenBeimServer(), true);
    // The list shows the message as the server has it: read.
    await bis(async () => !/ungelesen/.test(await zeile(b).getAttribute("class")), "die Liste zeigt den Stand des Servers", 20_000);

    // The status panel names it, with the reason and the way to try again.
    await seite().locator('[data-testid="status-hinweise"]').waitFor({ timeout: 20_000 });
    await seite().getByTestId("statusleiste").click();
    const panel = seite().getByTestId("status-panel");
    const hinweis = panel.locator("li", { hasText: "Nicht ausgeführt" });
    await hinweis.waitFor({ timeout: 20_000 });
    assert.match(await hinweis.innerText(), new RegExp(`Nicht ausgeführt: Gelesen-Markierung \\(„${b}“ in „Posteingang“\\)\\. Grund: Fehler am Server\\.`));
    const vorher = (await umgebung.postfach.anfragen("UpdateItem")).length;
    await hinweis.getByRole("button", { name: "Erneut versuchen" }).click();
    await bis(async () => (await gelesenBeimServer()) === false, "ungelesen beim Server");
    await bis(async () => (await umgebung.aufrufen("postausgang")).length === 0, "Postausgang leer");
    assert.equal((await umgebung.postfach.anfragen("UpdateItem")).length, vorher + 1);
    await hinweis.waitFor({ state: "detached", timeout: 20_000 });
  });
});
