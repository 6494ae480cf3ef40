// Attachments live: korbel --browser against the seeded fake Exchange server. Saving an attachment from the reading
// pane (with the replace question), forwarding a mail with its PDF and a file from disk, and finding both at the
// server. Run through src/testing/mit_sitzung.sh; exits 77 (skipped) without it.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { bildAblegen, bis, mitPostfach } from "./werkzeug.mjs";

let umgebung;
let seite;
const ablage = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-ablage-"));

before(async () => {
  umgebung = await mitPostfach();
  seite = umgebung.seite;
  await seite.setViewportSize({ width: 1440, height: 900 });
  await zeile("Angebot mit Anlage").waitFor({ timeout: 30_000 });
});
after(async () => {
  await umgebung?.aufraeumen();
  fs.rmSync(ablage, { recursive: true, force: true });
});

const zeile = (betreff) => seite.locator(".zeile", { has: seite.locator(".zeile-betreff", { hasText: betreff }) });

describe("attachments of a message", () => {
  it("saves an attachment and asks before replacing it", async () => {
    await zeile("Angebot mit Anlage").click();
    const chip = seite.locator(".lese-kopf .anhang", { hasText: "Angebot.pdf" });
    await chip.waitFor();
    await chip.getByRole("button", { name: "Angebot.pdf speichern unter …" }).click();
    const dialog = seite.getByRole("dialog", { name: "Angebot.pdf speichern unter …" });
    await dialog.getByRole("textbox", { name: "Ordner" }).fill(ablage);
    assert.equal(await dialog.getByRole("textbox", { name: "Dateiname" }).inputValue(), "Angebot.pdf");
    await bildAblegen(seite, "anhang-speichern");
    await dialog.getByRole("button", { name: "Hier speichern" }).click();
    const ziel = path.join(ablage, "Angebot.pdf");
    await seite.locator(".anhang-text", { hasText: `Gespeichert: ${ziel}` }).waitFor();
    assert.equal(fs.readFileSync(ziel, "latin1"), "%PDF-1.4\n% Angebot\n");
    assert.equal(fs.statSync(ziel).mode & 0o111, 0);

    // Again into the same folder: the question, "Abbrechen" keeps the chooser, "Ersetzen" replaces.
    fs.writeFileSync(ziel, "alt");
    await chip.getByRole("button", { name: "Angebot.pdf speichern unter …" }).click();
    await dialog.getByRole("textbox", { name: "Ordner" }).fill(ablage);
    await dialog.getByRole("textbox", { name: "Dateiname" }).press("Enter");
    const frage = seite.getByRole("alertdialog", { name: "„Angebot.pdf“ gibt es dort schon" });
    await frage.getByText("Die vorhandene Datei wird ersetzt. Ihr bisheriger Inhalt ist danach weg.").waitFor();
    await frage.getByText(ablage).waitFor();
    await bildAblegen(seite, "anhang-ersetzen");
    await frage.getByRole("button", { name: "Abbrechen" }).click();
    await frage.waitFor({ state: "detached" });
    assert.equal(await dialog.getByRole("textbox", { name: "Ordner" }).inputValue(), ablage);
    assert.equal(fs.readFileSync(ziel, "latin1"), "alt");
    await dialog.getByRole("button", { name: "Hier speichern" }).click();
    await frage.getByRole("button", { name: "Ersetzen" }).click();
    await seite.locator(".anhang-text", { hasText: `Gespeichert: ${ziel}` }).waitFor();
    assert.equal(fs.readFileSync(ziel, "latin1"), "%PDF-1.4\n% Angebot\n");

    // A dangerous name is refused before anything is fetched.
    await chip.getByRole("button", { name: "Angebot.pdf speichern unter …" }).click();
    await dialog.getByRole("textbox", { name: "Ordner" }).fill(ablage);
    await dialog.getByRole("textbox", { name: "Dateiname" }).fill("Angebot.desktop");
    await dialog.getByRole("button", { name: "Hier speichern" }).click();
    await seite.locator(".anhang-text.fehler", { hasText: "„Angebot.desktop“ traegt die Endung desktop — solche Dateien legt Vexo Pavon nicht an." }).waitFor();
    assert.equal(fs.existsSync(path.join(ablage, "Angebot.desktop")), false);
  });

  it("forwards the mail with its PDF and a file from disk, and the server gets both", async () => {
    await zeile("Angebot mit Anlage").click();
    await seite.locator(".antwort-knoepfe").getByRole("button", { name: "Weiterleiten" }).click();
    const dialog = seite.getByRole("dialog", { name: /Weiterleit|WG|Angebot/ }).last();
    const uebernommen = dialog.locator(".anhang.zustand-bereit", { hasText: "Angebot.pdf" });
    await uebernommen.waitFor({ timeout: 20_000 });
    const eigen = path.join(ablage, "Notizen zum Angebot.txt");
    fs.writeFileSync(eigen, "Preis prüfen\n");
    await dialog.locator('input[type="file"]').setInputFiles(eigen);
    await dialog.locator(".anhang", { hasText: "Notizen zum Angebot.txt" }).waitFor();
    await dialog.getByRole("textbox", { name: "An", exact: true }).fill("einkauf@beispiel.de");
    await dialog.getByRole("textbox", { name: "An", exact: true }).press("Enter");
    await bildAblegen(seite, "weiterleiten-anhaenge");
    await dialog.getByRole("button", { name: "Senden" }).click();
    await dialog.waitFor({ state: "detached", timeout: 20_000 });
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
