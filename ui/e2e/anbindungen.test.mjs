// The integrations settings against the real program and a company system built with the official MCP SDK: add a
// connection, store its key in the keychain, take over the server's tools, probe a reading tool, remove it again —
// at 1440×900 and at the smallest window.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { UI, bildAblegen, bis, mitPostfach } from "./werkzeug.mjs";

const SCHLUESSEL = "firma-geheim-42";

async function firmensystemStarten(umgebung = { FIRMA_SCHLUESSEL: SCHLUESSEL }) {
  const kind = spawn(process.execPath, [path.join(UI, "e2e", "mcp-firmensystem.mjs")], {
    env: { ...process.env, ...umgebung },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const zeile = await new Promise((ok, nein) => {
    let puffer = "";
    kind.stdout.on("data", (d) => {
      puffer += d;
      if (puffer.includes("\n")) ok(puffer.split("\n")[0]);
    });
    kind.once("exit", () => nein(new Error("Das MCP-Firmensystem endete vorzeitig.")));
  });
  const { port } = JSON.parse(zeile);
  return {
    url: `http://127.0.0.1:${port}/mcp`,
    async protokoll() {
      return (await fetch(`http://127.0.0.1:${port}/steuerung/protokoll`)).json();
    },
    beenden() {
      kind.stdin.end();
      kind.kill("SIGTERM");
    },
  };
}

describe("Anbindungen in den Einstellungen", () => {
  let umgebung;
  let firma;
  before(async () => {
    firma = await firmensystemStarten();
    umgebung = await mitPostfach();
  });
  after(async () => {
    await umgebung?.aufraeumen();
    firma?.beenden();
  });

  it("verbindet ein MCP-System, hinterlegt den Schlüssel, übernimmt Werkzeuge, prüft und entfernt", async () => {
    const { seite, aufrufen } = umgebung;
    await seite.locator('[data-eintrag="einstellungen"]').click();
    await seite.locator('[data-abschnitt="anbindungen"]').click();
    const bereich = seite.locator("section.anbindungen");
    await bereich.getByText("Noch keine Unternehmenssysteme eingerichtet.", { exact: false }).waitFor();
    await bildAblegen(seite, "anbindungen-leer");

    await bereich.getByRole("button", { name: "Weitere Verbindung" }).click();
    await bereich.getByLabel("Name", { exact: true }).fill("Firmen-CRM");
    await bereich.getByLabel("Kennung", { exact: true }).fill("firmencrm");
    await bereich.getByLabel("Verbindung", { exact: true }).selectOption("mcp");
    await bereich.getByLabel("MCP-Adresse").fill(firma.url);
    await bereich.getByLabel("Anmeldung").selectOption({ label: "Bearer-Token" });
    assert.equal(await bereich.getByLabel("Name des Schlüsselheaders").count(), 0);
    await bereich.getByLabel("Zugangsschlüssel").fill(SCHLUESSEL);
    assert.ok(await bereich.getByRole("button", { name: "Gespeicherten MCP-Zugang abfragen" }).isDisabled());
    await bereich.getByRole("button", { name: "Verbindung speichern" }).click();
    await bereich.getByRole("status").filter({ hasText: "Als inaktive Verbindung gespeichert." }).waitFor();
    await bereich.getByRole("button", { name: "Firmen-CRM · Vorbereitet" }).waitFor();
    assert.equal(await bereich.getByLabel("Zugangsschlüssel").getAttribute("placeholder"), "Hinterlegt · leer lassen, um ihn zu behalten");
    assert.equal(await bereich.getByLabel("Zugangsschlüssel").inputValue(), "");
    const stand = await aufrufen("anbindungen_stand");
    assert.equal(stand.verbindungen[0].hatSchluessel, true);
    assert.ok(!JSON.stringify(stand).includes(SCHLUESSEL), "the key never reaches the UI");

    await bereich.getByRole("button", { name: "Gespeicherten MCP-Zugang abfragen" }).click();
    await bereich.getByRole("status").filter({ hasText: "Werkzeugvorschläge geladen." }).waitFor();
    for (const k of ["werkzeug_1", "werkzeug_2", "werkzeug_3"]) await bereich.locator("code", { hasText: k }).waitFor();
    await bereich.getByLabel("Wirkung werkzeug_1").selectOption("lesen");
    await bereich.getByRole("checkbox", { name: "werkzeug_1" }).check();
    await bereich.getByLabel("Verbindung und ausgewählte Werkzeuge für Pavon aktivieren").check();
    await bereich.getByRole("button", { name: "Verbindung speichern" }).click();
    await bereich.getByRole("status").filter({ hasText: "Gespeichert. Die eingeschalteten Werkzeuge stehen Pavon zur Verfügung." }).waitFor();
    await bereich.getByRole("button", { name: "Firmen-CRM · Aktiv" }).waitFor();

    await bereich.getByText("Gespeicherte Verbindung mit einer Leseabfrage prüfen").click();
    const ausfuehren = bereich.getByRole("button", { name: "Leseabfrage ausführen" });
    assert.ok(await ausfuehren.isDisabled());
    await bereich.getByLabel("Werkzeug", { exact: true }).selectOption("werkzeug_1");
    await bereich.getByLabel("Testargumente").fill('{"frage":"Brückner"}');
    await ausfuehren.click();
    await bereich.getByRole("status").filter({ hasText: "Die gespeicherte Leseabfrage wurde beantwortet." }).waitFor();
    const antwort = await bereich.locator(".anbindungen-antwort").textContent();
    assert.match(antwort, /Brückner Hochbau GmbH/);
    assert.match(antwort, /"hinweis"/);
    await bildAblegen(seite, "anbindungen-1440");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "anbindungen-1100");
    const breite = await bereich.evaluate((e) => e.scrollWidth <= e.clientWidth + 1);
    assert.ok(breite, "nothing sticks out sideways at 1100×700");
    await seite.setViewportSize({ width: 1440, height: 900 });

    // The company system saw the key only as the bearer header, and every session ended with a DELETE.
    const protokoll = await firma.protokoll();
    assert.ok(protokoll.every((e) => e.schluessel === `Bearer ${SCHLUESSEL}`));
    assert.ok(protokoll.some((e) => e.rpc === "tools/call"));
    assert.equal(protokoll.filter((e) => e.methode === "DELETE").length, 2);

    // A bad definition is refused by the screen itself.
    await bereich.getByRole("button", { name: "Definition" }).first().click();
    await bereich.getByLabel("Werkzeugdefinition").fill('{"kennung":"x","schema":{},"wirkung":"Lesen"}');
    await bereich.getByRole("button", { name: "Definition übernehmen" }).click();
    // The refusal is German, without "Error:", and stands in sight next to the button that was pressed.
    const imBlick = async (text) => {
      const alarm = bereich.getByRole("alert");
      await alarm.filter({ hasText: text }).waitFor();
      assert.equal(await alarm.count(), 1);
      assert.equal(await alarm.textContent(), text);
      const kasten = await alarm.boundingBox();
      const hoehe = seite.viewportSize().height;
      assert.ok(kasten && kasten.y >= 0 && kasten.y + kasten.height <= hoehe, `„${text}“ out of sight: ${JSON.stringify(kasten)}`);
    };
    await imBlick("Bitte eine vollständige Werkzeugdefinition mit Kennung, Schema und Wirkung angeben.");
    await bereich.getByRole("button", { name: "Verbindung speichern" }).click();
    await imBlick("Bitte zuerst die bearbeitete Werkzeugdefinition übernehmen oder schließen.");
    await bereich.getByRole("button", { name: "Schließen" }).click();

    await bereich.getByRole("button", { name: "Verbindung entfernen" }).click();
    await bereich.getByRole("status").filter({ hasText: "Verbindung und Zugangsschlüssel entfernt." }).waitFor();
    await bereich.getByText("Noch keine Unternehmenssysteme eingerichtet.", { exact: false }).waitFor();
    await bis(async () => (await aufrufen("anbindungen_stand")).verbindungen.length === 0, "die Verbindung ist entfernt");
  });

  it("startet trotz eines gespeicherten Werkzeugs, dessen Schema auf sich selbst verweist, und zeigt es als gestört", async () => {
    // As an earlier version stored it: a tool schema whose "$ref" leads back to itself took the program down at
    // every start. That tool alone is out of use; the connection's other tool stays offered.
    const verbindung = (kennung, name, schema) => ({
      kennung, name, art: "crm", protokoll: "rest", basisUrl: "https://crm.example.com/api", aktiv: true,
      httpErlaubt: false, schluesselHeader: "", bearer: false, revision: 1,
      werkzeuge: ["suchen", "lesen"].map((k, i) => ({ kennung: k, beschreibung: "Sucht Kunden.", aktiv: true, wirkung: "lesen",
        schema: i === 0 ? schema : { type: "object" }, methode: "GET", pfad: "/suche", parameter: {}, rumpf: null,
        ergebnisPfad: "", quellen: null, remoteName: "", remoteStand: "" })),
    });
    const datei = path.join(umgebung.datenverzeichnis, "anbindungen.json");
    fs.writeFileSync(datei, JSON.stringify({ version: 1, verbindungen: [
      verbindung("kaputt", "Altes CRM", { type: "object", $ref: "#" }),
      verbindung("wiki", "Wissen", { type: "object" }),
    ] }, null, 2));
    const seite = await umgebung.neuStarten();
    const stand = await umgebung.aufrufen("anbindungen_stand");
    const grund = "Das Eingabeschema verweist über $ref auf sich selbst; solche rekursiven Schemata werden nicht unterstützt.";
    assert.deepEqual(stand.verbindungen.map((v) => v.fehler), [null, null]);
    assert.deepEqual(stand.verbindungen.map((v) => v.werkzeugFehler), [{ suchen: grund }, {}]);

    await seite.locator('[data-eintrag="einstellungen"]').click();
    await seite.locator('[data-abschnitt="anbindungen"]').click();
    const bereich = seite.locator("section.anbindungen");
    await bereich.getByRole("button", { name: "Wissen · Aktiv" }).waitFor();
    await bereich.getByRole("button", { name: "Altes CRM · Aktiv" }).click();
    const alarm = bereich.getByRole("alert");
    await alarm.filter({ hasText: grund }).waitFor();
    await bildAblegen(seite, "anbindungen-gestoert-1440");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "anbindungen-gestoert-1100");
    const kasten = await alarm.boundingBox();
    assert.ok(kasten && kasten.y >= 0 && kasten.y + kasten.height <= 700, `the reason is out of sight: ${JSON.stringify(kasten)}`);
    await seite.setViewportSize({ width: 1440, height: 900 });

    // Saving the other connection writes the broken one back as it was, and the next start shows it broken again.
    const vorher = JSON.parse(fs.readFileSync(datei, "utf8")).verbindungen[0];
    await bereich.getByRole("button", { name: "Wissen · Aktiv" }).click();
    assert.equal(await bereich.getByRole("alert").count(), 0);
    await bereich.getByLabel("Name", { exact: true }).fill("Wissensdatenbank");
    await bereich.getByRole("button", { name: "Verbindung speichern" }).click();
    await bereich.getByRole("status").filter({ hasText: "Gespeichert. Die eingeschalteten Werkzeuge stehen Pavon zur Verfügung." }).waitFor();
    const gespeichert = JSON.parse(fs.readFileSync(datei, "utf8")).verbindungen;
    assert.deepEqual(gespeichert.map((v) => v.name), ["Altes CRM", "Wissensdatenbank"]);
    assert.deepEqual(gespeichert[0], vorher);

    const wieder = await umgebung.neuStarten();
    assert.deepEqual((await umgebung.aufrufen("anbindungen_stand")).verbindungen.map((v) => v.werkzeugFehler), [{ suchen: grund }, {}]);
    await wieder.locator('[data-eintrag="einstellungen"]').click();
    await wieder.locator('[data-abschnitt="anbindungen"]').click();
    const danach = wieder.locator("section.anbindungen");
    await danach.getByRole("button", { name: "Wissensdatenbank · Aktiv" }).waitFor();
    await danach.getByRole("button", { name: "Altes CRM · Aktiv" }).click();
    await danach.getByRole("alert").filter({ hasText: grund }).waitFor();

    await danach.getByRole("button", { name: "Verbindung entfernen" }).click();
    await danach.getByRole("status").filter({ hasText: "Verbindung und Zugangsschlüssel entfernt." }).waitFor();
    assert.deepEqual((await umgebung.aufrufen("anbindungen_stand")).verbindungen.map((v) => v.verbindung.kennung), ["wiki"]);
  });
  it("übernimmt ein ERP-Werkzeug mit geteilten Definitionen und nennt das abgelehnte mit seinem Grund", async () => {
    // An order schema of 4 KB that shares address, person, company and line item unfolds to some 70 KB; a folder
    // tree refers to itself. The first is offered, the second named with its reason, and the first works alone.
    const erp = await firmensystemStarten({ FIRMA_SCHEMATA: "1" });
    try {
      const { seite, aufrufen } = umgebung;
      await seite.setViewportSize({ width: 1440, height: 900 });
      await seite.locator('[data-eintrag="einstellungen"]').click();
      await seite.locator('[data-abschnitt="anbindungen"]').click();
      const bereich = seite.locator("section.anbindungen");
      await bereich.getByRole("button", { name: "Weitere Verbindung" }).click();
      await bereich.getByLabel("Name", { exact: true }).fill("ERP");
      await bereich.getByLabel("Kennung", { exact: true }).fill("erp");
      await bereich.getByLabel("Verbindung", { exact: true }).selectOption("mcp");
      await bereich.getByLabel("MCP-Adresse").fill(erp.url);
      await bereich.getByRole("button", { name: "Verbindung speichern" }).click();
      await bereich.getByRole("status").filter({ hasText: "Als inaktive Verbindung gespeichert." }).waitFor();

      await bereich.getByRole("button", { name: "Gespeicherten MCP-Zugang abfragen" }).click();
      const grund = "Das Eingabeschema verweist über $ref auf sich selbst; solche rekursiven Schemata werden nicht unterstützt.";
      await bereich.getByRole("status").filter({ hasText: `Nicht übernommen: „ordner_anlegen“ — ${grund}` }).waitFor();
      await bereich.locator("code", { hasText: "werkzeug_1" }).waitFor();
      assert.equal(await bereich.locator(".anbindungen-werkzeug").count(), 1);
      await bildAblegen(seite, "anbindungen-schema-abgelehnt-1440");
      await bereich.getByRole("checkbox", { name: "werkzeug_1" }).check();
      await bereich.getByLabel("Verbindung und ausgewählte Werkzeuge für Pavon aktivieren").check();
      await bereich.getByRole("button", { name: "Verbindung speichern" }).click();
      await bereich.getByRole("status").filter({ hasText: "Gespeichert. Die eingeschalteten Werkzeuge stehen Pavon zur Verfügung." }).waitFor();
      const stand = (await aufrufen("anbindungen_stand")).verbindungen.find((v) => v.verbindung.kennung === "erp");
      assert.equal(stand.fehler, null);
      assert.deepEqual(stand.werkzeugFehler, {});
      assert.deepEqual(stand.verbindung.werkzeuge.map((w) => w.remoteName), ["auftrag_anlegen"]);
      assert.ok(JSON.stringify(stand.verbindung.werkzeuge[0].schema).includes('"$ref":"#/$defs/firma"'));

      await bereich.getByRole("button", { name: "Verbindung entfernen" }).click();
      await bereich.getByRole("status").filter({ hasText: "Verbindung und Zugangsschlüssel entfernt." }).waitFor();
    } finally {
      erp.beenden();
    }
  });
});
