// The outage table of the end-to-end tests, shared by the stand-in Exchange (ausfall.test.mjs) and the stand-in
// Microsoft 365 (ausfall-m365.test.mjs): korbel --browser behind a loopback relay that refuses connections and cuts
// those it accepted. Every change a user makes in the mail view while the server is away (read, unread, flag,
// category, archive, delete, a draft, a mail) × an outage of half a minute, of ten minutes and one across a restart
// of the program → each reaches the server exactly once after it is back, nothing is given up meanwhile, and list
// and server agree. The program's pauses between replays are cut fiftyfold (KORBEL_TEST_WARTEN_MS), so that ten
// minutes of outage pass in twelve seconds.
import assert from "node:assert/strict";
import net from "node:net";
import { describe, it } from "node:test";
import { bildAblegen, bis, listenzeile, rundgang } from "./werkzeug.mjs";

/** The program's pauses between replays, cut fiftyfold (first pause, longest pause). */
export const WARTEN_MS = "100,2400";

/**
 * A TCP relay on 127.0.0.1 in front of `zielPort`, passing TLS through. `weg()` refuses new connections (nothing
 * listens) and cuts every open one; `abweisen()` accepts and cuts at once; `da()` passes bytes on again.
 */
export async function relaisStarten(zielPort) {
  const offen = new Set();
  let zustand = "da";
  let angenommen = 0;
  const server = net.createServer((kunde) => {
    angenommen += 1;
    if (zustand !== "da") {
      kunde.destroy();
      return;
    }
    const ziel = net.connect(zielPort, "127.0.0.1");
    offen.add(kunde);
    offen.add(ziel);
    const zu = () => {
      kunde.destroy();
      ziel.destroy();
      offen.delete(kunde);
      offen.delete(ziel);
    };
    kunde.on("error", zu).on("close", zu);
    ziel.on("error", zu).on("close", zu);
    kunde.pipe(ziel);
    ziel.pipe(kunde);
  });
  const lauschen = () => new Promise((ok, nein) => server.once("error", nein).listen(port, "127.0.0.1", () => ok()));
  let port = 0;
  await lauschen();
  port = server.address().port;
  const kappen = () => {
    for (const s of offen) s.destroy();
    offen.clear();
  };
  return {
    port,
    umleiten: (url) => url.replace(/^(https?:\/\/127\.0\.0\.1):\d+/, `$1:${port}`),
    angenommen: () => angenommen,
    async weg() {
      zustand = "weg";
      kappen();
      if (server.listening) await new Promise((ok) => server.close(() => ok()));
    },
    async abweisen() {
      zustand = "abweisen";
      kappen();
      if (!server.listening) await lauschen();
    },
    async da() {
      zustand = "da";
      if (!server.listening) await lauschen();
    },
    async beenden() {
      zustand = "weg";
      kappen();
      if (server.listening) await new Promise((ok) => server.close(() => ok()));
    },
  };
}

/**
 * The table against one stand-in server, as a `describe` of three cases. `sitzung()` answers { umgebung, relais }
 * once the file's `before` made them (the program connected through the relay and synchronised, the category
 * "Projekt" known). `server` speaks to the stand-in:
 *   ablegen(betreff)            files a new mail into the inbox
 *   nachrichten(ordner)         → [{betreff, gelesen, kategorien, markiert?}] of a well-known folder ("inbox",
 *                                 "drafts", "deleteditems")
 *   gesendet()                  → the subjects of the mails sent so far
 *   zaehlen()                   → how many requests of each kind that carries a change reached it so far
 *   art(eintrag)                → the kind of request that carries an outbox entry
 *   ablehnen(anzahl)            the next `anzahl` requests that change a message are answered with an error of
 *                                 the server (HTTP 500)
 *   zurueckstellen()            from now on every request that moves a message is answered "wait" (EWS: a
 *                                 gateway's 503 with an HTML page; Microsoft 365: 429), while the others pass
 *   heilen()                    drops every fault not yet met
 *   grund                       the reason the status panel gives for a change put off so
 * A second `describe` holds a change the server refuses every time, a third one it puts off every time.
 */
export function ausfallTabelle({ sitzung, server }) {
  const seite = () => sitzung().umgebung.seite;
  const aufrufen = (befehl, argumente) => sitzung().umgebung.aufrufen(befehl, argumente);
  const zeile = (betreff) => listenzeile(seite(), betreff);
  const beimServer = async (ordner, betreff) => (await server.nachrichten(ordner)).find((n) => n.betreff === betreff);

  /**
   * The changes of the table, each on a mail of its own that was filed before the outage: what the user does while
   * the server is away, and how server and list show it once it went through.
   */
  const AKTIONEN = [
    {
      name: "lesen",
      async tun(b) {
        await zeile(b).click();
        await seite().locator(".lese-kopf h1", { hasText: b }).waitFor();
      },
      server: async (b) => (await beimServer("inbox", b))?.gelesen === true,
      liste: async (b) => !/ungelesen/.test(await zeile(b).getAttribute("class")),
    },
    {
      name: "ungelesen",
      vorher: async (b) => {
        await zeile(b).click();
        await bis(async () => (await beimServer("inbox", b))?.gelesen === true, `${b} gelesen vor dem Ausfall`);
      },
      async tun(b) {
        await zeile(b).click({ button: "right" });
        await seite().getByRole("menuitem", { name: "Als ungelesen markieren" }).click();
      },
      server: async (b) => (await beimServer("inbox", b))?.gelesen === false,
      liste: async (b) => /ungelesen/.test(await zeile(b).getAttribute("class")),
    },
    {
      name: "markieren",
      async tun(b) {
        await zeile(b).getByRole("button", { name: "Markieren", exact: true }).click();
      },
      // A server that does not tell its flags (the stand-in Exchange) is taken at its count of requests.
      server: async (b) => {
        const n = await beimServer("inbox", b);
        return !!n && (n.markiert ?? true);
      },
      liste: async (b) => (await zeile(b).getByRole("button", { name: "Markierung lösen", exact: true }).count()) === 1,
    },
    {
      name: "Kategorie",
      async tun(b) {
        await zeile(b).click({ button: "right" });
        await seite().getByRole("menuitem", { name: /^Kategorien/ }).click();
        await seite().locator(".untermenue").getByRole("checkbox", { name: "Projekt" }).check();
        await seite().keyboard.press("Escape");
      },
      server: async (b) => (await beimServer("inbox", b))?.kategorien?.join() === "Projekt",
      liste: async (b) => (await zeile(b).locator(".chip", { hasText: "Projekt" }).count()) === 1,
    },
    {
      name: "archivieren",
      async tun(b) {
        await zeile(b).click({ button: "right" });
        await seite().getByRole("menuitem", { name: "Archivieren — nach Archiv" }).click();
      },
      server: async (b) => !(await beimServer("inbox", b)),
      liste: async (b) => (await zeile(b).count()) === 0,
    },
    {
      name: "löschen",
      async tun(b) {
        await zeile(b).click({ button: "right" });
        await seite().getByRole("menuitem", { name: "Löschen", exact: true }).click();
        await zeile(b).waitFor({ state: "detached" });
      },
      server: async (b) => !(await beimServer("inbox", b)) && !!(await beimServer("deleteditems", b)),
      liste: async (b) => (await zeile(b).count()) === 0,
    },
  ];

  /** A mail or a draft written while the server is away. */
  async function verfassen(betreff, knopf) {
    await seite().getByRole("button", { name: "Neue Nachricht" }).click();
    const dialog = seite().getByRole("dialog", { name: "Neue Nachricht" });
    await dialog.getByRole("textbox", { name: "An", exact: true }).fill("bob@example.org, ");
    await dialog.getByRole("textbox", { name: "Betreff" }).fill(betreff);
    await dialog.getByRole("textbox", { name: "Nachricht" }).fill("Geschrieben, während der Server weg war.");
    await dialog.getByRole("button", { name: knopf }).click();
    await dialog.waitFor({ state: "detached", timeout: 20_000 });
  }

  const AUSFAELLE = [
    // Half a minute and ten minutes of the program's time; the relay first refuses, then accepts and cuts.
    { name: "eine halbe Minute", dauerMs: 600 },
    { name: "zehn Minuten", dauerMs: 12_000 },
    { name: "über einen Neustart des Programms", dauerMs: 600, neustart: true },
  ];

  describe("changes made while the server is away", () => {
    for (const [nr, ausfall] of AUSFAELLE.entries()) {
      it(`reach the server once each after an outage of ${ausfall.name}`, async () => {
        const { umgebung, relais } = sitzung();
        await relais.da();
        const betreffe = AKTIONEN.map((a) => `Ausfall ${nr + 1}: ${a.name}`);
        for (const b of betreffe) await server.ablegen(b);
        await aufrufen("sync_now");
        for (const b of betreffe) await zeile(b).waitFor({ timeout: 30_000 });
        for (const [i, a] of AKTIONEN.entries()) await a.vorher?.(betreffe[i]);
        await bis(async () => (await aufrufen("postausgang")).length === 0, "Postausgang leer vor dem Ausfall");
        const vorher = await server.zaehlen();
        const gesendetVorher = (await server.gesendet()).length;

        await relais.weg();
        for (const [i, a] of AKTIONEN.entries()) await a.tun(betreffe[i]);
        const mail = `Ausfall ${nr + 1}: Mail`;
        const entwurf = `Ausfall ${nr + 1}: Entwurf`;
        await verfassen(mail, "Senden");
        await verfassen(entwurf, "Entwurf speichern");
        await new Promise((ok) => setTimeout(ok, ausfall.dauerMs / 2));
        await relais.abweisen();
        const angenommen = relais.angenommen();
        await bis(async () => relais.angenommen() > angenommen + 1, "das Programm versucht es weiter");
        await new Promise((ok) => setTimeout(ok, ausfall.dauerMs / 2));
        // Nothing was given up, nothing got through. (Opening a message to act on it marks it read: one change more.)
        const wartend = await aufrufen("postausgang");
        assert.ok(wartend.length >= AKTIONEN.length + 2, JSON.stringify(wartend));
        for (const e of wartend) assert.equal(e.haengt, false, JSON.stringify(e));
        assert.deepEqual(await server.zaehlen(), vorher);
        if (ausfall.neustart) await umgebung.neuStarten();

        await relais.da();
        await bis(async () => (await aufrufen("postausgang")).length === 0, "alles beim Server", 60_000);
        const nachher = await server.zaehlen();
        // Each waiting entry reached the server exactly once.
        const erwartet = { ...vorher };
        for (const e of wartend) erwartet[server.art(e)] += 1;
        assert.deepEqual(nachher, erwartet);
        const gesendet = await server.gesendet();
        assert.equal(gesendet.filter((g) => g === mail).length, 1);
        assert.equal(gesendet.length, gesendetVorher + 1);
        assert.equal((await server.nachrichten("drafts")).filter((n) => n.betreff === entwurf).length, 1);
        for (const [i, a] of AKTIONEN.entries()) assert.ok(await a.server(betreffe[i]), `${a.name} beim Server`);
        // List and server agree, also after a synchronisation.
        await aufrufen("sync_now");
        await seite().reload();
        await zeile(`Ausfall ${nr + 1}: lesen`).waitFor({ timeout: 30_000 });
        for (const [i, a] of AKTIONEN.entries()) assert.ok(await a.liste(betreffe[i]), `${a.name} in der Liste`);
      });
    }
  });

  describe("a mail archived while the server is away", () => {
    const ordnerOeffnen = async (name) => {
      await seite().locator(`.ordner-baum [data-ordner="${name}"]`).click({ timeout: 30_000 });
      await bis(async () => (await seite().locator(".liste .liste-titel h2").textContent()) === name, `${name} offen`, 20_000);
    };
    const MARKE = "Noch nicht beim Server";

    for (const neustart of [false, true]) {
      it(`shows in Archiv at once, opened and found by the search, marked as not yet at the server${neustart ? ", also after a restart" : ""}, and once there after the server is back`, async () => {
        const { umgebung, relais } = sitzung();
        await relais.da();
        const wort = neustart ? "Nachtragsangebot" : "Schlussrechnung";
        const b = `Abgelegt ohne Server: ${wort}`;
        await server.ablegen(b);
        await aufrufen("sync_now");
        await ordnerOeffnen("Posteingang");
        await zeile(b).waitFor({ timeout: 30_000 });
        await bis(async () => (await aufrufen("postausgang")).length === 0, "Postausgang leer vor dem Ausfall");

        await relais.weg();
        await zeile(b).click({ button: "right" });
        await seite().getByRole("menuitem", { name: "Archivieren — nach Archiv" }).click();
        await zeile(b).waitFor({ state: "detached" });
        if (neustart) await umgebung.neuStarten();

        // At 1100×700 the rail reads the outbox's reason whole, and the list the name of its folder.
        await seite().setViewportSize({ width: 1100, height: 700 });
        await ordnerOeffnen("Posteingang");
        const grund = seite().locator(".ordner-zeile.postausgang .ausgang-grund");
        await grund.waitFor({ timeout: 30_000 });
        const ganz = (ort) => ort.evaluate((el) => el.scrollWidth <= el.clientWidth && el.scrollHeight <= el.clientHeight);
        assert.ok(await ganz(grund), `der Grund abgeschnitten: ${await grund.innerText()}`);
        assert.ok(await ganz(seite().locator(".liste .liste-titel h2")), "der Ordnername abgeschnitten");
        await bildAblegen(seite(), `ausfall-leiste-1100${neustart ? "-neustart" : ""}`);
        await seite().setViewportSize({ width: 1440, height: 900 });

        await ordnerOeffnen("Archiv");
        const imArchiv = zeile(b);
        await imArchiv.waitFor({ timeout: 20_000 });
        assert.equal((await imArchiv.locator(".ausstehend").innerText()).trim(), MARKE);
        await imArchiv.click();
        const kopf = seite().locator(".lese-kopf");
        await kopf.locator("h1", { hasText: b }).waitFor({ timeout: 20_000 });
        assert.equal((await kopf.locator(".ausstehend").innerText()).trim(), MARKE);
        await rundgang(seite(), `ausfall-archiviert${neustart ? "-neustart" : ""}`);

        await seite().getByRole("button", { name: "In den Nachrichten suchen" }).click();
        const feld = seite().getByPlaceholder("Suchen und Eingabe drücken");
        await feld.fill(wort);
        await feld.press("Enter");
        const treffer = zeile(b);
        await treffer.waitFor({ timeout: 20_000 });
        assert.equal(await treffer.count(), 1);
        assert.equal((await treffer.locator(".ausstehend").innerText()).trim(), MARKE);
        await bildAblegen(seite(), `ausfall-archiviert-suche${neustart ? "-neustart" : ""}`);
        await feld.press("Escape");

        // Back: the move reaches the server once, and the mail stays in Archiv, once, without the mark.
        await relais.da();
        await bis(async () => (await aufrufen("postausgang")).length === 0, "alles beim Server", 60_000);
        assert.equal(await beimServer("inbox", b), undefined);
        await aufrufen("sync_now");
        await seite().reload();
        await ordnerOeffnen("Archiv");
        await zeile(b).waitFor({ timeout: 30_000 });
        await bis(async () => (await zeile(b).locator(".ausstehend").count()) === 0, "die Marke ist weg", 20_000);
        assert.equal(await zeile(b).count(), 1);
        await ordnerOeffnen("Posteingang");
        assert.equal(await zeile(b).count(), 0);
      });
    }
  });

  describe("a change the server refuses every time", () => {
    it("is given up, named with its mail in the outbox and the status panel, the list shows the server's state again, and „Erneut versuchen“ carries it out once", async () => {
      await sitzung().relais.da();
      const b = "Abgelehnt: ungelesen";
      const gelesenBeimServer = async () => (await beimServer("inbox", b))?.gelesen;
      await server.ablegen(b);
      await aufrufen("sync_now");
      await zeile(b).click();
      await bis(async () => (await gelesenBeimServer()) === true, "gelesen beim Server");
      await bis(async () => (await aufrufen("postausgang")).length === 0, "Postausgang leer");

      // The server answers every try with an error of its own: five answered refusals give the change up.
      await server.ablehnen(5);
      await zeile(b).click({ button: "right" });
      await seite().getByRole("menuitem", { name: "Als ungelesen markieren" }).click();
      await bis(async () => {
        await aufrufen("postausgang_anstossen");
        return (await aufrufen("postausgang")).some((e) => e.haengt);
      }, "aufgegeben");
      const [eintrag] = await aufrufen("postausgang");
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
      const art = server.art(eintrag);
      const vorher = (await server.zaehlen())[art];
      await hinweis.getByRole("button", { name: "Erneut versuchen" }).click();
      await bis(async () => (await gelesenBeimServer()) === false, "ungelesen beim Server");
      await bis(async () => (await aufrufen("postausgang")).length === 0, "Postausgang leer");
      assert.equal((await server.zaehlen())[art], vorher + 1);
      await hinweis.waitFor({ state: "detached", timeout: 20_000 });
    });
  });

  describe("a change the server puts off every time while it takes the others", () => {
    it("holds back no other change, waits for the user after the bound, and „Erneut versuchen“ carries it out once", async () => {
      await sitzung().relais.da();
      const fest = "Zurückgestellt: archivieren";
      const andere = "Zurückgestellt: lesen";
      // Without umlauts: the stand-in Microsoft 365 names a sent mail by its subject as the MIME text spells it.
      const mail = "Aufgeschoben: Mail";
      for (const b of [fest, andere]) await server.ablegen(b);
      await aufrufen("sync_now");
      for (const b of [fest, andere]) await zeile(b).waitFor({ timeout: 30_000 });
      await bis(async () => (await aufrufen("postausgang")).length === 0, "Postausgang leer");
      const gesendetVorher = (await server.gesendet()).length;

      // The move is put off every time; a read mark of another message and a mail queued behind it go all the same,
      // on their own (no synchronisation is started).
      await server.zurueckstellen();
      await zeile(fest).click({ button: "right" });
      await seite().getByRole("menuitem", { name: "Archivieren — nach Archiv" }).click();
      await zeile(andere).click();
      await seite().locator(".lese-kopf h1", { hasText: andere }).waitFor();
      await verfassen(mail, "Senden");
      await bis(
        async () => (await beimServer("inbox", andere))?.gelesen === true && (await server.gesendet()).includes(mail),
        "die anderen Änderungen beim Server",
        60_000,
      );
      const wartend = (await aufrufen("postausgang")).find((e) => e.betreff === "Nachricht verschieben");
      assert.ok(wartend, "die Verschiebung wartet");

      // After the bound it waits for the user, with the server's reason, and the message is still in the inbox.
      // Passes count while the server answers other requests: synchronisations list the folders in between.
      await bis(async () => {
        await aufrufen("sync_now");
        await aufrufen("postausgang_anstossen");
        return (await aufrufen("postausgang")).some((e) => e.haengt);
      }, "zurückgestellt und aufgegeben", 120_000);
      const liste = await aufrufen("postausgang");
      assert.equal(liste.length, 1, JSON.stringify(liste));
      const [eintrag] = liste;
      assert.equal(eintrag.marke, wartend.marke);
      assert.match(eintrag.text, new RegExp(`„${fest}“`));
      assert.match(eintrag.fehler, /^Der Server hat diesen Auftrag immer wieder zurückgestellt/);
      assert.ok(await beimServer("inbox", fest), "noch im Posteingang");
      const verschiebungen = (await server.zaehlen())[server.art(eintrag)];

      await seite().locator('[data-testid="status-hinweise"]').waitFor({ timeout: 20_000 });
      await seite().getByTestId("statusleiste").click();
      const hinweis = seite().getByTestId("status-panel").locator("li", { hasText: "Nicht ausgeführt" });
      await hinweis.waitFor({ timeout: 20_000 });
      assert.match(await hinweis.innerText(), new RegExp(`„${fest}“.*Grund: ${server.grund}\\.`));
      await seite().getByTestId("statusleiste").click();

      // The outbox view names it with its sentence; „Erneut versuchen“ acts on this entry once the server takes it.
      await seite().locator(".ordnerleiste .ordner-zeile.postausgang").click();
      await seite().locator(`[data-zeile="${eintrag.marke}"]`).click();
      const auftrag = seite().locator('section[aria-label="Auftrag"]');
      await auftrag.getByText(/immer wieder zurückgestellt/).first().waitFor();
      assert.equal(await auftrag.getByRole("button", { name: "Verwerfen" }).count(), 1);
      await server.heilen();
      await auftrag.getByRole("button", { name: "Erneut versuchen" }).click();
      await bis(async () => (await aufrufen("postausgang")).length === 0, "Postausgang leer", 60_000);
      assert.ok(!(await beimServer("inbox", fest)), "nicht mehr im Posteingang");
      assert.equal((await server.zaehlen())[server.art(eintrag)], verschiebungen + 1);
      const gesendet = await server.gesendet();
      assert.equal(gesendet.filter((g) => g === mail).length, 1);
      assert.equal(gesendet.length, gesendetVorher + 1);
    });
  });
}
