// Files live: korbel --browser against the seeded fake Exchange server. Browsing a folder in "Dateien" (filter,
// tiles with thumbnails, the preview), attaching ticked files from the chooser in compose, saving an attachment
// into a folder picked in the chooser (with the replace question), forwarding a mail with its PDF and a file from
// disk, and finding both at the server. Run through src/testing/mit_sitzung.sh; exits 77 (skipped) without it.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { after, before, describe, it } from "node:test";
import { beispielPdf } from "../src/demo/beispielpdf.mjs";
import { bildAblegen, bis, mitPostfach } from "./werkzeug.mjs";

let umgebung;
let seite;
// The session's own home (src/testing/mit_sitzung.sh): its Documents folder is one of the start places.
const dokumente = path.join(os.homedir(), "Documents");
const projekt = path.join(dokumente, "Projekt");
const ablage = path.join(dokumente, "Ablage");

// A 2 × 2 PNG: signature, IHDR, one IDAT, IEND.
function png() {
  const crcTafel = new Int32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c;
  });
  const crc = (b) => {
    let c = -1;
    for (const x of b) c = crcTafel[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ -1) >>> 0;
  };
  const stueck = (art, daten) => {
    const laenge = Buffer.alloc(4);
    laenge.writeUInt32BE(daten.length);
    const rumpf = Buffer.concat([Buffer.from(art), daten]);
    const pruef = Buffer.alloc(4);
    pruef.writeUInt32BE(crc(rumpf));
    return Buffer.concat([laenge, rumpf, pruef]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(2, 0);
  ihdr.writeUInt32BE(2, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const zeilen = Buffer.from([0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 255, 255, 0]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    stueck("IHDR", ihdr), stueck("IDAT", zlib.deflateSync(zeilen)), stueck("IEND", Buffer.alloc(0)),
  ]);
}

before(async () => {
  fs.mkdirSync(path.join(projekt, "Archiv"), { recursive: true });
  fs.mkdirSync(ablage, { recursive: true });
  fs.writeFileSync(path.join(projekt, "Bericht.txt"), "Quartalsbericht\nUmsatz gestiegen\n");
  fs.writeFileSync(path.join(projekt, "Notiz.md"), "# Offene Punkte\n");
  fs.writeFileSync(path.join(projekt, "Foto.png"), png());
  fs.writeFileSync(path.join(projekt, "Angebot.pdf"), Buffer.from(beispielPdf("Angebot fuer das Projekt"), "latin1"));
  fs.writeFileSync(path.join(projekt, ".versteckt"), "nie zeigen");
  umgebung = await mitPostfach();
  seite = umgebung.seite;
  await seite.setViewportSize({ width: 1440, height: 900 });
  await zeile("Angebot mit Anlage").waitFor();
});
after(async () => {
  await umgebung?.aufraeumen();
  fs.rmSync(projekt, { recursive: true, force: true });
  fs.rmSync(ablage, { recursive: true, force: true });
});

const zeile = (betreff) => seite.locator(".zeile", { has: seite.locator(".zeile-betreff", { hasText: betreff }) });
const modul = async (name) => {
  await seite.locator(`nav.leiste [data-eintrag="${name}"]`).click();
  await seite.locator(`[data-modul="${name}"]`).waitFor();
};
const speicher = (schluessel) => seite.evaluate((k) => localStorage.getItem(k), schluessel);

describe("the files module", () => {
  it("browses a folder, filters, shows tiles with thumbnails and opens a preview", async () => {
    await modul("dateien");
    const orte = seite.locator(".dateien-orte");
    await orte.getByRole("button", { name: "Dokumente" }).click();
    const liste = seite.locator(".dateien-liste");
    await liste.getByText("Projekt").click();
    await liste.getByText("Archiv").waitFor();
    const namen = () => seite.locator(".dateien-name").allTextContents();
    // Folders first, hidden files never.
    assert.deepEqual(await namen(), ["Archiv", "Angebot.pdf", "Bericht.txt", "Foto.png", "Notiz.md"]);
    await seite.locator(".dateien-fuss", { hasText: "5 Einträge" }).waitFor();
    assert.equal(await speicher("korbel.dateien.ordner"), projekt);
    await bildAblegen(seite, "dateien-liste-1440");

    const filter = seite.getByRole("textbox", { name: "Im Ordner filtern" });
    await filter.fill("BERI");
    await bis(async () => (await namen()).join() === "Bericht.txt", "nur der Bericht");
    await seite.locator(".dateien-fuss", { hasText: "1 Eintrag" }).waitFor();
    await filter.fill("xyz");
    await seite.getByText("Nichts, das „xyz“ enthält.").waitFor();
    await filter.fill("");

    await seite.getByRole("combobox", { name: "Sortierung" }).selectOption("za");
    await bis(async () => (await namen()).join() === "Archiv,Notiz.md,Foto.png,Bericht.txt,Angebot.pdf", "Z bis A");
    assert.equal(await speicher("korbel.dateien.ordnung"), "za");

    await seite.getByRole("button", { name: "Als Kacheln mit Vorschaubild zeigen" }).click();
    assert.equal(await speicher("korbel.dateien.kacheln"), "an");
    const kacheln = seite.locator(".dateien-kacheln");
    await kacheln.locator(".dateien-kachel", { hasText: "Foto.png" }).locator("img.dateien-vorschaubild").waitFor();
    await kacheln.locator(".dateien-kachel", { hasText: "Angebot.pdf" }).locator("img.dateien-vorschaubild").waitFor();
    await bildAblegen(seite, "dateien-kacheln-1440");

    await kacheln.locator(".dateien-kachel", { hasText: "Bericht.txt" }).click();
    const vorschau = seite.locator(".vorschau");
    await vorschau.getByText("Umsatz gestiegen").waitFor();
    await bildAblegen(seite, "dateien-vorschau-1440");
    await seite.keyboard.press("Escape");
    await vorschau.waitFor({ state: "detached" });

    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "dateien-kacheln-1100");
    await seite.getByRole("button", { name: "Als Liste zeigen" }).click();
    await bildAblegen(seite, "dateien-liste-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });

    // The folder survives a reload; going up leads to the parent.
    await seite.reload();
    await modul("dateien");
    await seite.locator(".dateien-liste").getByText("Archiv").waitFor();
    await seite.getByRole("button", { name: "Eine Ebene höher" }).click();
    await seite.locator(".dateien-liste").getByText("Ablage").waitFor();
    await seite.locator('nav.leiste [data-eintrag="mail"]').click();
    await zeile("Angebot mit Anlage").waitFor();
  });

  it("plays a short local video in the preview, served by the media server", async () => {
    // A one-second WebM made by the browser itself (canvas stream, MediaRecorder): no video tool is needed.
    const daten = await seite.evaluate(async () => {
      const leinwand = Object.assign(document.createElement("canvas"), { width: 64, height: 48 });
      const ctx = leinwand.getContext("2d");
      const strom = leinwand.captureStream(25);
      const rekorder = new MediaRecorder(strom, { mimeType: "video/webm" });
      const teile = [];
      rekorder.ondataavailable = (e) => teile.push(e.data);
      const fertig = new Promise((ok) => (rekorder.onstop = ok));
      rekorder.start();
      for (let i = 0; i < 25; i++) {
        ctx.fillStyle = `hsl(${i * 14}, 80%, 50%)`;
        ctx.fillRect(0, 0, 64, 48);
        await new Promise((ok) => setTimeout(ok, 40));
      }
      rekorder.stop();
      await fertig;
      const bytes = new Uint8Array(await new Blob(teile, { type: "video/webm" }).arrayBuffer());
      let bin = "";
      for (const b of bytes) bin += String.fromCharCode(b);
      return btoa(bin);
    });
    const filme = path.join(dokumente, "Filme");
    fs.mkdirSync(filme, { recursive: true });
    fs.writeFileSync(path.join(filme, "Kurz.webm"), Buffer.from(daten, "base64"));

    await modul("dateien");
    await seite.locator(".dateien-orte").getByRole("button", { name: "Dokumente" }).click();
    await seite.locator(".dateien-liste").getByText("Filme").click();
    await seite.locator(".dateien-liste").getByText("Kurz.webm").click();
    const video = seite.locator(".vorschau video.vorschau-video");
    await video.waitFor();
    assert.match(await video.getAttribute("src"), /^http:\/\/127\.0\.0\.1:\d+\//);
    const gespielt = await video.evaluate(async (v) => {
      v.muted = true;
      await v.play();
      await new Promise((ok) => setTimeout(ok, 400));
      return { zeit: v.currentTime, fehler: v.error && v.error.code };
    });
    assert.equal(gespielt.fehler, null);
    assert.ok(gespielt.zeit > 0, `the video plays (${gespielt.zeit} s)`);
    await bildAblegen(seite, "dateien-video");
    await seite.keyboard.press("Escape");
    await seite.locator(".vorschau").waitFor({ state: "detached" });
    await seite.locator('nav.leiste [data-eintrag="mail"]').click();
    await zeile("Angebot mit Anlage").waitFor();
    fs.rmSync(filme, { recursive: true, force: true });
  });

  it("attaches two ticked files from the chooser in compose, in ticking order", async () => {
    await seite.getByRole("button", { name: "Neue Nachricht" }).click();
    const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
    await dialog.getByRole("button", { name: "Anhängen" }).click();
    const wahl = seite.getByRole("dialog", { name: "Datei anhängen" });
    await wahl.getByRole("button", { name: "Dokumente" }).click();
    await wahl.getByRole("listitem").filter({ hasText: "Projekt" }).click();
    await wahl.getByRole("listitem").filter({ hasText: "Notiz.md" }).waitFor();
    await wahl.getByText("Ordner öffnen mit einem Klick, Dateien ankreuzen.").waitFor();
    await wahl.getByRole("listitem").filter({ hasText: "Notiz.md" }).click();
    await wahl.getByRole("listitem").filter({ hasText: "Bericht.txt" }).click();
    await wahl.getByText("2 Dateien gewählt").waitFor();
    await wahl.getByRole("combobox", { name: "Typ" }).selectOption("bilder");
    await wahl.getByRole("listitem").filter({ hasText: "Foto.png" }).waitFor();
    assert.equal(await wahl.getByRole("listitem").filter({ hasText: "Bericht.txt" }).count(), 0);
    await wahl.getByRole("textbox", { name: "Im Ordner filtern" }).fill("nichts");
    await wahl.getByText("Keine passenden Einträge.").waitFor();
    await bildAblegen(seite, "wahl-oeffnen-1440");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "wahl-oeffnen-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });
    await wahl.getByRole("button", { name: "Anhängen" }).click();
    await wahl.waitFor({ state: "detached" });
    const chips = dialog.locator(".anhaenge .anhang");
    await bis(async () => (await chips.count()) === 2, "zwei Anhänge");
    assert.match(await chips.nth(0).textContent(), /Notiz\.md/);
    assert.match(await chips.nth(1).textContent(), /Bericht\.txt/);
    assert.equal(await speicher("korbel.anhang.ordner"), projekt);
    await bildAblegen(seite, "verfassen-anhaenge");
    await dialog.getByRole("textbox", { name: "An", exact: true }).click();
    await seite.keyboard.press("Escape");
    await dialog.getByRole("button", { name: "Verwerfen" }).click();
    await dialog.waitFor({ state: "detached" });
  });
});

describe("attachments of a message", () => {
  it("saves an attachment into a folder picked in the chooser and asks before replacing it", async () => {
    await zeile("Angebot mit Anlage").click();
    const chip = seite.locator(".lese-kopf .anhang", { hasText: "Angebot.pdf" });
    await chip.waitFor();
    const wahl = seite.getByRole("dialog", { name: "Speichern unter" });
    const name = wahl.getByRole("textbox", { name: "Name" });
    const oeffnen = async () => {
      await chip.getByRole("button", { name: "Angebot.pdf speichern unter …" }).click();
      await wahl.getByRole("button", { name: "Dokumente" }).click();
      await wahl.getByRole("listitem").filter({ hasText: "Ablage" }).click();
      await wahl.locator(".wahl-pfad", { hasText: ablage }).waitFor();
    };
    await oeffnen();
    assert.equal(await name.inputValue(), "Angebot.pdf");
    await bildAblegen(seite, "anhang-speichern");
    await wahl.getByRole("button", { name: "Hier speichern" }).click();
    const ziel = path.join(ablage, "Angebot.pdf");
    await seite.locator(".anhang-text", { hasText: `Gespeichert: ${ziel}` }).waitFor();
    assert.equal(fs.readFileSync(ziel, "latin1"), "%PDF-1.4\n% Angebot\n");
    assert.equal(fs.statSync(ziel).mode & 0o111, 0);

    // Again into the same folder: the question, "Abbrechen" keeps the chooser, "Ersetzen" replaces.
    fs.writeFileSync(ziel, "alt");
    await chip.getByRole("button", { name: "Angebot.pdf speichern unter …" }).click();
    await wahl.locator(".wahl-pfad", { hasText: ablage }).waitFor();
    await name.press("Enter");
    const frage = seite.getByRole("alertdialog", { name: "„Angebot.pdf“ gibt es dort schon" });
    await frage.getByText("Die vorhandene Datei wird ersetzt. Ihr bisheriger Inhalt ist danach weg.").waitFor();
    await frage.getByText(ablage).waitFor();
    await bildAblegen(seite, "anhang-ersetzen");
    await frage.getByRole("button", { name: "Abbrechen" }).click();
    await frage.waitFor({ state: "detached" });
    assert.equal(await name.inputValue(), "Angebot.pdf");
    await wahl.locator(".wahl-pfad", { hasText: ablage }).waitFor();
    assert.equal(fs.readFileSync(ziel, "latin1"), "alt");
    await wahl.getByRole("button", { name: "Hier speichern" }).click();
    await frage.getByRole("button", { name: "Ersetzen" }).click();
    await seite.locator(".anhang-text", { hasText: `Gespeichert: ${ziel}` }).waitFor();
    assert.equal(fs.readFileSync(ziel, "latin1"), "%PDF-1.4\n% Angebot\n");

    // A dangerous name is refused before anything is fetched.
    await chip.getByRole("button", { name: "Angebot.pdf speichern unter …" }).click();
    await wahl.locator(".wahl-pfad", { hasText: ablage }).waitFor();
    await name.fill("Angebot.desktop");
    await wahl.getByRole("button", { name: "Hier speichern" }).click();
    await seite.locator(".anhang-text.fehler", { hasText: "„Angebot.desktop“ traegt die Endung desktop — solche Dateien legt Vexo Pavon nicht an." }).waitFor();
    assert.equal(fs.existsSync(path.join(ablage, "Angebot.desktop")), false);
  });

  it("shows that a large attachment is being saved until the program answers", async () => {
    // Large enough to take a while anywhere, small enough that the held answer, once let go, arrives well within the
    // program's one minute per request on a loaded machine (the debug build's stand-in server is slow to encode).
    const gross = Buffer.alloc(3 * 1024 * 1024, 0x41);
    await umgebung.postfach.nachrichtAblegen({
      betreff: "Grosse Anlage",
      von: "eva.muster@example.org",
      text: "Die Pläne im Anhang.",
      anhaenge: [{ name: "Plaene.bin", art: "application/octet-stream", base64: gross.toString("base64") }],
    });
    await zeile("Grosse Anlage").waitFor();
    await zeile("Grosse Anlage").click();
    const chip = seite.locator(".lese-kopf .anhang", { hasText: "Plaene.bin" });
    await chip.getByRole("button", { name: "Plaene.bin speichern unter …" }).click();
    const wahl = seite.getByRole("dialog", { name: "Speichern unter" });
    await wahl.getByRole("button", { name: "Dokumente" }).click();
    await wahl.getByRole("listitem").filter({ hasText: "Ablage" }).click();
    await wahl.locator(".wahl-pfad", { hasText: ablage }).waitFor();
    // The server holds the attachment back until the dialog has been looked at.
    await umgebung.postfach.stoerung({ operation: "GetAttachment", art: "aufhalten" });
    await wahl.getByRole("button", { name: "Hier speichern" }).click();
    const wartet = wahl.getByRole("button", { name: "Wird gespeichert …" });
    await wartet.waitFor();
    assert.equal(await wartet.isDisabled(), true);
    assert.equal(await wahl.getAttribute("aria-busy"), "true");
    for (const [breite, hoehe] of [[1440, 900], [1100, 700]]) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      await bildAblegen(seite, `anhang-speichern-laeuft-${breite}`);
    }
    await seite.setViewportSize({ width: 1440, height: 900 });
    await umgebung.postfach.weiter();
    // Until the program answers, however long the loaded machine takes (each of its requests has a limit of its own,
    // within the hang catcher's): then it says where the file went.
    await wahl.waitFor({ state: "detached", timeout: 180_000 });
    const ziel = path.join(ablage, "Plaene.bin");
    assert.equal((await seite.locator(".lese-kopf .anhang-text").textContent()).trim(), `Gespeichert: ${ziel}`);
    assert.equal(fs.statSync(ziel).size, gross.length);
  });

  it("forwards the mail with its PDF and a file from disk, and the server gets both", async () => {
    await zeile("Angebot mit Anlage").click();
    await seite.locator(".antwort-knoepfe").getByRole("button", { name: "Weiterleiten" }).click();
    const dialog = seite.getByRole("dialog", { name: /Weiterleit|WG|Angebot/ }).last();
    const uebernommen = dialog.locator(".anhang.zustand-bereit", { hasText: "Angebot.pdf" });
    await uebernommen.waitFor();
    const eigen = path.join(ablage, "Notizen zum Angebot.txt");
    fs.writeFileSync(eigen, "Preis prüfen\n");
    await dialog.locator('input[type="file"]').setInputFiles(eigen);
    await dialog.locator(".anhang", { hasText: "Notizen zum Angebot.txt" }).waitFor();
    await dialog.getByRole("textbox", { name: "An", exact: true }).fill("einkauf@beispiel.de");
    await dialog.getByRole("textbox", { name: "An", exact: true }).press("Enter");
    await bildAblegen(seite, "weiterleiten-anhaenge");
    await dialog.getByRole("button", { name: "Senden" }).click();
    await dialog.waitFor({ state: "detached" });
    let mail;
    await bis(async () => {
      mail = (await umgebung.postfach.gesendet()).find((m) => /Angebot mit Anlage/.test(m.betreff));
      return !!mail;
    }, "die Weiterleitung beim Server");
    assert.match(mail.mime, /Angebot\.pdf/);
    assert.match(mail.mime, /Notizen zum Angebot\.txt|Notizen_zum_Angebot/);
    assert.ok(mail.mime.indexOf("Angebot.pdf") < mail.mime.search(/Notizen/), "taken-over attachments go first");
    assert.ok(mail.mime.includes(Buffer.from("%PDF-1.4\n% Angebot\n").toString("base64").slice(0, 16)), "the PDF's bytes");
  });
});
