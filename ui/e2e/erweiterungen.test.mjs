// The extensions settings against the real program: a signed test package is installed from a local archive,
// shown, checked and removed; the section is looked at in the large and the smallest window.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { bildAblegen, mitPostfach, paketSignieren } from "./werkzeug.mjs";

/** A signed editor package "plugprobe" as a ZIP archive; answers its path. */
function paketBauen(ordner) {
  const paket = path.join(ordner, "paket");
  fs.mkdirSync(paket, { recursive: true });
  const dateien = { "index.html": "<html><head></head><body>Probe</body></html>", "LIZENZ.txt": "MIT" };
  paketSignieren(paket, {
    kennung: "plugprobe", name: "Probe-Erweiterung", fassung: "1.0", vertrag: 2, schema: "plugprobe",
    einstieg: "index.html", lizenz: "MIT", endungen: ["txt"],
  }, dateien);
  const zip = path.join(ordner, "probe.zip");
  execFileSync("zip", ["-q", "-X", "-r", zip, "."], { cwd: paket });
  return zip;
}

const ordner = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-erweiterungen-"));
const plugins = path.join(ordner, "plugins");
fs.mkdirSync(plugins);
const archiv = paketBauen(ordner);
// An archive that is no plug-in package at all.
const fremd = path.join(ordner, "fremd");
fs.mkdirSync(fremd);
fs.writeFileSync(path.join(fremd, "liesmich.txt"), "kein Plugin");
const fremdZip = path.join(ordner, "fremd.zip");
execFileSync("zip", ["-q", "-X", "-r", fremdZip, "."], { cwd: fremd });
const u = await mitPostfach({ umgebung: { KORBEL_PLUGINS: plugins } });

try {
  await test("Erweiterungen: einspielen, prüfen, entfernen", async () => {
    const seite = u.seite;
    await seite.locator('[data-eintrag="einstellungen"]').click();
    await seite.locator('.einstellungen-liste [data-abschnitt="erweiterungen"]').click();
    const erw = seite.locator(".erw");
    await erw.getByText(/Es ist keine Erweiterung installiert/).waitFor();

    // A refused archive says so in the user's words and leaves nothing behind that the list would show; with nothing
    // installed before, it speaks of nothing that stays in use.
    const quelle = erw.getByPlaceholder("https://… oder /Pfad/euro-office.zip");
    await quelle.fill(fremdZip);
    await erw.getByRole("button", { name: "Einspielen" }).click();
    await erw.getByText("Nicht eingespielt. Grund: Im Archiv fehlt plugin.json — das ist kein Vexo Pavon-Plugin.", { exact: true }).waitFor();
    assert.equal(await erw.getByText(/was vorher installiert war/).count(), 0);
    await erw.getByText(/Es ist keine Erweiterung installiert/).waitFor();
    assert.equal(await erw.locator(".erw-zeile").count(), 0);
    assert.deepEqual(fs.readdirSync(plugins), []);
    await bildAblegen(seite, "erweiterungen-abgewiesen-1440");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "erweiterungen-abgewiesen-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });

    await erw.getByPlaceholder("https://… oder /Pfad/euro-office.zip").fill(`  ${archiv} `);
    await erw.getByRole("button", { name: "Einspielen" }).click();
    await erw.getByText("„Probe-Erweiterung“ 1.0 eingespielt — 6 Dateien geprüft.").waitFor();
    await erw.getByText("Bitte Vexo Pavon neu starten.").waitFor();
    await erw.getByText(/Neuer Herausgeber, ab jetzt für diese Erweiterung vermerkt:/).waitFor();
    const zeile = erw.locator('.erw-zeile[data-kennung="plugprobe"]');
    await zeile.getByText("Eingespielt, aber noch nicht geladen — dafür muss Vexo Pavon einmal neu starten.").waitFor();
    assert.match(await zeile.locator(".erw-ordner").innerText(), /plugprobe\/1\.0$/);
    await bildAblegen(seite, "erweiterungen-1440");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "erweiterungen-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });

    // The same archive once more while nothing runs: the same version may be installed again.
    await zeile.getByRole("button", { name: "Prüfen" }).click();
    await erw.getByText("„Probe-Erweiterung“ 1.0: 2 Dateien geprüft, keine Abweichung.").waitFor();
    fs.writeFileSync(path.join(plugins, "plugprobe", "1.0", "index.html"), "<html>verändert</html>");
    await zeile.getByRole("button", { name: "Prüfen" }).click();
    await erw.getByText("index.html stimmt nicht mit der Prüfliste überein — das Paket ist beschädigt.", { exact: true }).waitFor();

    await zeile.getByRole("button", { name: "Entfernen" }).click();
    const dialog = seite.getByRole("alertdialog", { name: "„plugprobe“ entfernen?" });
    await dialog.getByRole("button", { name: "Abbrechen" }).click();
    assert.ok(fs.existsSync(path.join(plugins, "plugprobe")));
    await zeile.getByRole("button", { name: "Entfernen" }).click();
    await dialog.getByRole("button", { name: "Entfernen" }).click();
    await erw.getByText(/^„plugprobe“ ist entfernt \(1\.0, 0 MB frei\)\.$/).waitFor();
    await erw.getByText(/Es ist keine Erweiterung installiert/).waitFor();
    assert.ok(!fs.existsSync(path.join(plugins, "plugprobe")));
  });
} finally {
  await u.aufraeumen();
  fs.rmSync(ordner, { recursive: true, force: true });
}
