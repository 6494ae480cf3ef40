// The mail screens live: korbel --browser connected to the seeded fake Exchange server (korbel_attrappen) inside
// a throw-away keychain session. Run through src/testing/mit_sitzung.sh; exits 77 (skipped) without it.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { bildAblegen, mitPostfach } from "./werkzeug.mjs";

let umgebung;
let seite;
const bruecke = [];
const fremd = [];

before(async () => {
  umgebung = await mitPostfach();
  seite = umgebung.seite;
  try {
    await umgebung.aufrufen("messages", {});
  } catch (e) {
    if (!String(e.message).includes("ist noch nicht gebaut")) throw e;
    await umgebung.aufraeumen();
    console.log(`Übersprungen: ${e.message}`);
    process.exit(77);
  }
  const basis = new URL(seite.url()).origin;
  seite.on("request", (r) => {
    const url = r.url();
    if (url.startsWith(basis + "/__korbel/")) bruecke.push({ url, rumpf: r.postData() ?? "", hauptseite: r.frame() === seite.mainFrame() });
    else if (!url.startsWith(basis) && !url.startsWith("data:") && !url.startsWith("about:")) fremd.push(url);
  });
  await zeile("Angebot mit Anlage").waitFor({ timeout: 30_000 });
});
after(async () => {
  await umgebung?.aufraeumen();
});

const zeile = (betreff) => seite.locator(".zeile", { has: seite.locator(".zeile-betreff", { hasText: new RegExp(`^${betreff.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) }) });
const ordner = (name) => seite.locator(`.ordner-baum [data-ordner="${name}"]`);
const meldung = () => seite.locator(".liste .meldung");

/** Waits until `pruefen` answers true (polling), at most `ms`. */
async function bis(pruefen, text, ms = 20_000) {
  const ende = Date.now() + ms;
  for (;;) {
    if (await pruefen()) return;
    if (Date.now() > ende) assert.fail(`Nicht erreicht binnen ${ms} ms: ${text}`);
    await new Promise((ok) => setTimeout(ok, 250));
  }
}
const liegtIn = async (rolle, betreff) => (await umgebung.postfach.nachrichten(rolle)).some((n) => n.betreff === betreff);

describe("reading and the local actions", () => {
  it("opens a folder and a message, and the server learns that it was read", async () => {
    await ordner("Projekte").click();
    await seite.locator(".liste-titel h2", { hasText: "Projekte" }).waitFor();
    await ordner("Posteingang").click();
    const z = zeile("Protokoll der Sitzung");
    assert.match(await z.getAttribute("class"), /ungelesen/);
    await z.click();
    await seite.getByRole("heading", { name: "Protokoll der Sitzung" }).waitFor();
    await bis(async () => (await umgebung.postfach.nachrichten("inbox")).some((n) => n.betreff === "Protokoll der Sitzung" && n.gelesen), "gelesen beim Server");
    await bildAblegen(seite, "mail-live-gelesen");
  });

  it("keeps the open message unread once the user marks it so, while the list reloads around it", async () => {
    const betreff = "Protokoll der Sitzung"; // open and read since the case before
    const gelesenBeimServer = async () => (await umgebung.postfach.nachrichten("inbox")).find((n) => n.betreff === betreff)?.gelesen;
    await seite.locator(".lese-kopf h1", { hasText: betreff }).waitFor();
    await seite.locator(".lesebereich .werkzeuge").getByRole("button", { name: "Mehr" }).click();
    await seite.getByRole("menuitem", { name: "Als ungelesen markieren" }).click();
    await bis(async () => /ungelesen/.test(await zeile(betreff).getAttribute("class")), "Zeile ungelesen");
    await bis(async () => (await gelesenBeimServer()) === false, "ungelesen beim Server");
    // New mail makes the list reload twice; each reload fetches the open message anew. By the time the second mail
    // shows, anything the first reload did has long reached the server.
    for (const neu of ["Nachtrag eins zum Protokoll", "Nachtrag zwei zum Protokoll"]) {
      await umgebung.postfach.nachrichtAblegen({ betreff: neu, von: "eva.muster@example.org", text: "Siehe Anlage." });
      await zeile(neu).waitFor({ timeout: 30_000 });
    }
    await seite.locator(".lese-kopf h1", { hasText: betreff }).waitFor();
    assert.equal(await gelesenBeimServer(), false);
    assert.match(await zeile(betreff).getAttribute("class"), /ungelesen/);
    // Opened again, it is read.
    await zeile("Nachtrag eins zum Protokoll").click();
    await zeile(betreff).click();
    await bis(async () => (await gelesenBeimServer()) === true, "wieder gelesen beim Server");
    assert.doesNotMatch(await zeile(betreff).getAttribute("class"), /ungelesen/);
  });

  it("flags and takes the flag back", async () => {
    const z = zeile("Rückfrage zum Termin");
    await z.getByRole("button", { name: "Markieren", exact: true }).click();
    await z.getByRole("button", { name: "Markierung lösen", exact: true }).waitFor();
    await seite.locator("body").click({ position: { x: 5, y: 400 } });
    await seite.keyboard.press("Control+z");
    await meldung().getByText("Zurückgenommen: Markieren.").waitFor();
    await z.getByRole("button", { name: "Markieren", exact: true }).waitFor();
  });

  it("moves a message to the archive and takes it back", async () => {
    await zeile("Urlaubsplanung").click({ button: "right" });
    await seite.getByRole("menuitem", { name: "Archivieren — nach Archiv" }).click();
    await zeile("Urlaubsplanung").waitFor({ state: "detached" });
    await bis(async () => !(await liegtIn("inbox", "Urlaubsplanung")), "aus dem Posteingang beim Server");
    await seite.keyboard.press("Control+z");
    await meldung().getByText("Zurückgenommen: Verschieben.").waitFor({ timeout: 30_000 });
    await bis(() => liegtIn("inbox", "Urlaubsplanung"), "wieder im Posteingang beim Server");
    await zeile("Urlaubsplanung").waitFor({ timeout: 20_000 });
  });

  it("deletes with the Delete key and takes it back", async () => {
    await zeile("Neue Zahlen").click();
    await seite.keyboard.press("Delete");
    await zeile("Neue Zahlen").waitFor({ state: "detached" });
    await seite.keyboard.press("Control+z");
    await meldung().getByText("Zurückgenommen: Löschen.").waitFor({ timeout: 30_000 });
    await bis(() => liegtIn("inbox", "Neue Zahlen"), "wieder im Posteingang beim Server");
    await zeile("Neue Zahlen").waitFor({ timeout: 20_000 });
  });
});

describe("search", () => {
  it("finds from the list and from the overlay", async () => {
    await seite.getByRole("button", { name: "In den Nachrichten suchen" }).click();
    const feld = seite.getByPlaceholder("Suchen und Eingabe drücken");
    await feld.fill("Quartalsbericht");
    await feld.press("Enter");
    await zeile("Quartalsbericht").waitFor();
    await seite.getByRole("button", { name: "Suche schliessen" }).click();

    await seite.keyboard.press("Control+k");
    const karte = seite.getByRole("dialog", { name: "Suche" });
    await karte.getByPlaceholder("Betreff, Person, Text …").fill("Sommerfest");
    const treffer = karte.locator(".treffer", { hasText: "Einladung zum Sommerfest" });
    await treffer.waitFor();
    await treffer.click();
    await seite.getByRole("heading", { name: "Einladung zum Sommerfest" }).waitFor();
  });
});

describe("writing", () => {
  it("sends a mail with an attachment exactly once", async () => {
    const datei = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "korbel-anhang-")), "Liste.txt");
    fs.writeFileSync(datei, "Kaffee\nPapier\n");
    await seite.getByRole("button", { name: "Neue Nachricht" }).click();
    const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
    await dialog.getByRole("textbox", { name: "An", exact: true }).fill("bob@example.org, ");
    await dialog.getByRole("textbox", { name: "Betreff" }).fill("Live-Versand mit Anlage");
    await dialog.getByRole("textbox", { name: "Nachricht" }).fill("Die Liste hängt an.");
    await dialog.getByTestId("anhang-wahl").setInputFiles(datei);
    await dialog.locator(".anhang", { hasText: "Liste.txt" }).waitFor();
    await dialog.getByRole("button", { name: "Senden" }).click();
    await dialog.waitFor({ state: "detached", timeout: 20_000 });
    const gesendet = async () => (await umgebung.postfach.gesendet()).filter((g) => g.betreff === "Live-Versand mit Anlage");
    await bis(async () => (await gesendet()).length > 0, "beim Server angekommen");
    await new Promise((ok) => setTimeout(ok, 3000));
    await umgebung.aufrufen("sync_now");
    const mails = await gesendet();
    assert.equal(mails.length, 1);
    assert.deepEqual(mails[0].an, ["bob@example.org"]);
    assert.match(mails[0].mime, /Liste\.txt/);
  });

  it("keeps what is typed at once after „Antworten“ and „Weiterleiten“, above the quote; a new message starts in „An“", async () => {
    const verfassen = seite.locator(".verfassen-dialog");
    await seite.getByRole("button", { name: "Neue Nachricht" }).click();
    await verfassen.waitFor();
    assert.equal(await seite.evaluate(() => document.activeElement?.getAttribute("aria-label")), "An");
    await seite.keyboard.press("Escape");
    await verfassen.waitFor({ state: "detached" });

    const faelle = [
      // The reference message comes only when the test lets it: what is typed before must survive the prefill.
      { betreff: "Rückfrage zum Termin", knopf: "Antworten", text: "Dienstag um zehn passt mir gut.", gesendet: "Re: Rückfrage zum Termin", halten: true },
      { betreff: "Neue Zahlen", knopf: "Weiterleiten", text: "Zur Info, bitte bis Freitag ansehen.", gesendet: "WG: Neue Zahlen", an: "bob@example.org", halten: false },
    ];
    for (const f of faelle) {
      await zeile(f.betreff).click();
      await seite.locator(".lese-kopf h1", { hasText: f.betreff }).waitFor();
      let freigeben = () => undefined;
      const gehalten = new Promise((ok) => (freigeben = ok));
      const halten = async (route) => {
        if (route.request().postDataJSON()?.cmd === "message") await gehalten;
        await route.continue();
      };
      if (f.halten) await seite.route("**/__korbel/aufruf", halten);
      await seite.locator(".antwort-knoepfe button", { hasText: new RegExp(`${f.knopf}$`) }).click();
      await seite.keyboard.type(f.text);
      freigeben();
      const editor = verfassen.getByRole("textbox", { name: "Nachricht" });
      await editor.locator("[data-zarn-zitat]").waitFor({ timeout: 20_000 });
      // Once the calls it holds went on: a rule taken away before would leave one of them to fail unheard.
      if (f.halten) await seite.unrouteAll({ behavior: "wait" });
      const geschrieben = await editor.innerText();
      assert.ok(geschrieben.startsWith(f.text), `typed text first: ${JSON.stringify(geschrieben.slice(0, 120))}`);
      await bildAblegen(seite, `verfassen-${f.knopf.toLowerCase()}-getippt`);
      if (f.an) await verfassen.getByRole("textbox", { name: "An", exact: true }).fill(`${f.an}, `);
      await verfassen.getByRole("button", { name: "Senden" }).click();
      await verfassen.waitFor({ state: "detached", timeout: 20_000 });
      await bis(async () => (await umgebung.postfach.gesendet()).some((g) => g.betreff === f.gesendet), `„${f.gesendet}“ beim Server`);
      const mail = (await umgebung.postfach.gesendet()).find((g) => g.betreff === f.gesendet);
      const klar = mail.mime.replace(/=\r?\n/g, "");
      assert.ok(klar.includes(f.text), `the typed text reached the server: ${klar.slice(0, 400)}`);
      const zitat = f.knopf === "Antworten" ? "schrieb" : "Weitergeleitete Nachricht";
      assert.ok(klar.indexOf(f.text) < klar.indexOf(zitat), "the typed text stands above the quote");
    }
  });

  it("saves a draft", async () => {
    await seite.getByRole("button", { name: "Neue Nachricht" }).click();
    const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
    await dialog.getByRole("textbox", { name: "Betreff" }).fill("Live-Entwurf");
    await dialog.getByRole("button", { name: "Entwurf speichern" }).click();
    await dialog.waitFor({ state: "detached", timeout: 20_000 });
    await bis(() => liegtIn("drafts", "Live-Entwurf"), "Entwurf beim Server");
    await umgebung.aufrufen("sync_now");
    await ordner("Entwürfe").click();
    await zeile("Live-Entwurf").waitFor({ timeout: 20_000 });
    await ordner("Posteingang").click();
  });
});

describe("outbox", () => {
  it("shows an entry the server refused, and discards it", async () => {
    const liste = await umgebung.aufrufen("messages", {});
    const m = liste.find((x) => x.subject === "Raumbuchung");
    await umgebung.aufrufen("verschieben", { id: m.id, ziel: "gibt-es-nicht" });
    // A refusal carries nothing out, so the change counter stays; the rail shows the entry when it is shown again.
    await bis(async () => (await umgebung.aufrufen("postausgang")).some((e) => e.versuche > 0), "Auftrag abgewiesen");
    await seite.reload();
    // The rail's outbox entry (the mailbox also has a server folder of that name).
    const eintrag = seite.locator(".ordnerleiste .ordner-zeile.postausgang");
    await bis(async () => (await eintrag.count()) > 0, "Postausgang in der Leiste", 30_000);
    await eintrag.click();
    const zeileAusgang = seite.locator('.liste[aria-label="Postausgang"] .zeile').first();
    await zeileAusgang.click();
    await seite.getByText(/\d+ Versuch/).waitFor();
    await bildAblegen(seite, "mail-live-postausgang");
    await seite.getByRole("button", { name: "Verwerfen" }).click();
    await bis(async () => (await umgebung.aufrufen("postausgang")).length === 0, "Postausgang leer");
    await ordner("Posteingang").click();
  });
});

describe("folders", () => {
  it("creates a folder and empties the trash", async () => {
    await ordner("Posteingang").click({ button: "right" });
    await seite.getByRole("menuitem", { name: "Neuer Unterordner" }).click();
    const popup = seite.getByRole("dialog", { name: "Neuer Ordner" });
    await popup.getByPlaceholder("Name des Ordners").fill("Live-Ordner");
    await popup.getByPlaceholder("Name des Ordners").press("Enter");
    await popup.waitFor({ state: "detached", timeout: 20_000 });
    await ordner("Live-Ordner").waitFor();

    await ordner("Gelöschte Elemente").click({ button: "right" });
    await seite.getByRole("menuitem", { name: "Ordner leeren" }).click();
    await seite.getByRole("button", { name: "Endgültig leeren" }).click();
    await seite.locator(".leisten-hinweis", { hasText: /^„Gelöschte Elemente" (geleert — \d+ Nachrichten entfernt\.|ist leer\.)$/ }).waitFor({ timeout: 30_000 });
    assert.deepEqual(await umgebung.postfach.nachrichten("deleteditems"), []);
  });
});

describe("settings", () => {
  it("creates a rule from a message, lists it and deletes it", async () => {
    await ordner("Posteingang").click();
    await seite.locator(".liste-titel h2", { hasText: "Posteingang" }).waitFor();
    await bildAblegen(seite, "mail-live-regel");
    // Creating the rule may meet a synchronisation holding the core: the list then says so, and the user asks again.
    const angelegt = meldung().getByText(/^Regel angelegt: „Von .* nach Archiv“/);
    for (let versuch = 0; versuch < 5; versuch++) {
      await zeile("Quartalsbericht").click({ button: "right" });
      await seite.getByRole("menuitem", { name: "Regeln" }).click();
      await seite.locator(".untermenue").getByRole("menuitem", { name: "Archiv" }).click();
      const ende = await Promise.race([
        angelegt.waitFor({ timeout: 20_000 }).then(() => "da", () => "zeit"),
        meldung().getByText(/^Die Regel liess sich nicht anlegen\..*gleicht gerade ab/).waitFor({ timeout: 20_000 }).then(() => "besetzt", () => "zeit"),
      ]);
      if (ende !== "besetzt") break;
    }
    await angelegt.waitFor({ timeout: 20_000 });
    await seite.locator('[data-eintrag="einstellungen"]').click();
    // A synchronisation may hold the core longer than a command waits: the section then shows the busy text, and
    // the user opens it again.
    const regel = seite.locator("[data-regel]").first();
    for (let versuch = 0; versuch < 5; versuch++) {
      await seite.locator('.einstellungen-liste [data-abschnitt="abwesenheit"]').click();
      await seite.locator('.einstellungen-liste [data-abschnitt="regeln"]').click();
      const ende = await Promise.race([
        regel.waitFor({ timeout: 20_000 }).then(() => "da", () => "zeit"),
        seite.locator(".fehler-box").waitFor({ timeout: 20_000 }).then(() => "besetzt", () => "zeit"),
      ]);
      if (ende === "da") break;
      await seite.waitForTimeout(1000);
    }
    await regel.waitFor({ timeout: 20_000 });
    // Deleting, or reading the list again after it, may meet the busy text the same way: the section then shows the
    // text instead of its list, and the user opens it again and deletes what is still listed.
    const leer = seite.getByText(/^Keine Regeln\./);
    const besetzt = seite.locator(".fehler-box", { hasText: "gleicht gerade ab" });
    for (let versuch = 0; versuch < 5; versuch++) {
      const stand = await Promise.race([
        regel.waitFor({ timeout: 20_000 }).then(() => "regel", () => "zeit"),
        leer.waitFor({ timeout: 20_000 }).then(() => "leer", () => "zeit"),
        besetzt.waitFor({ timeout: 20_000 }).then(() => "besetzt", () => "zeit"),
      ]);
      if (stand === "leer") break;
      if (stand === "regel") {
        await regel.getByRole("button").click();
        await seite.getByRole("button", { name: "Löschen", exact: true }).click();
        const ende = await Promise.race([
          leer.waitFor({ timeout: 20_000 }).then(() => "leer", () => "zeit"),
          besetzt.waitFor({ timeout: 20_000 }).then(() => "besetzt", () => "zeit"),
        ]);
        if (ende === "leer") break;
      }
      await seite.locator('.einstellungen-liste [data-abschnitt="abwesenheit"]').click();
      await seite.locator('.einstellungen-liste [data-abschnitt="regeln"]').click();
    }
    await leer.waitFor({ timeout: 20_000 });
    await seite.locator('[data-eintrag="mail"]').click();
  });

  it("switches the out-of-office reply on and reads it back", async () => {
    await seite.locator('[data-eintrag="einstellungen"]').click();
    await seite.locator('.einstellungen-liste [data-abschnitt="abwesenheit"]').click();
    const abschnitt = seite.locator('section[data-abschnitt="abwesenheit"]');
    await abschnitt.getByRole("radio", { name: "An", exact: true }).click();
    await abschnitt.getByRole("textbox", { name: "Antwort im Haus" }).fill("Bis Montag im Urlaub.");
    await abschnitt.getByRole("button", { name: "Speichern" }).click();
    await abschnitt.getByText("Gespeichert — der Assistent läuft jetzt im Postfach.").waitFor({ timeout: 20_000 });
    const stand = await umgebung.aufrufen("abwesenheit", {});
    assert.equal(stand.stand, "an");
    assert.match(stand.innen, /Bis Montag im Urlaub\./);
    await seite.locator('[data-eintrag="mail"]').click();
  });
});

describe("a hostile mail", () => {
  it("runs nothing, loads nothing and never reaches the bridge", async () => {
    const vorher = bruecke.length;
    await ordner("Posteingang").click();
    await zeile("Gewinnspiel: Sie haben gewonnen").click();
    const inhalt = seite.frameLocator("iframe.html-koerper");
    await inhalt.getByText("Herzlichen Glückwunsch!").waitFor();
    await inhalt.getByText("Gewinn abholen").click();
    await new Promise((ok) => setTimeout(ok, 1000));
    assert.equal(await seite.evaluate(() => window.korbelAngriff), undefined);
    const rahmen = seite.frames().find((f) => f !== seite.mainFrame() && f.url() === "about:srcdoc");
    assert.ok(rahmen);
    assert.equal(await rahmen.evaluate(() => window.korbelAngriff), undefined);
    assert.deepEqual(bruecke.slice(vorher).filter((b) => !b.hauptseite), []);
    // The page itself looks up the sender's salutation; nothing may try to open the mail's links.
    assert.deepEqual(bruecke.slice(vorher).filter((b) => /"cmd":"(link_oeffnen|fenster_oeffnen)"/.test(b.rumpf)), []);
    assert.deepEqual(fremd.filter((u) => u.includes("betrug.example")), []);
    await bildAblegen(seite, "mail-live-feindlich");
  });
});
