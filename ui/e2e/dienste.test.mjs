// The application services against the real program: status bar, view settings, feedback dialog, about box and
// an update offer from a signed fake feed that is installed only after the click. The feed, the program file and
// the feedback service come from one loopback HTTPS server with a throw-away certificate; the feed and the
// program file are signed with Debian's minisign at test time. The program runs from a copy, so the update can
// replace it.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { aufrufen, bildAblegen, bis, browserStarten, korbelSeite, korbelStarten } from "./werkzeug.mjs";

const UEBERSPRUNGEN = 77;
const quelle = process.env.KORBEL_PROGRAMM;
if (!quelle || !fs.existsSync(quelle)) {
  console.log(`Übersprungen: kein korbel-Programm (KORBEL_PROGRAMM=${quelle ?? ""}).`);
  process.exit(UEBERSPRUNGEN);
}
for (const werkzeug of ["minisign", "openssl"]) {
  if (spawnSync(werkzeug, ["-v"], { stdio: "ignore" }).error) {
    console.log(`Übersprungen: ${werkzeug} fehlt.`);
    process.exit(UEBERSPRUNGEN);
  }
}

const ort = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-dienste-"));
const pruefen = (r, was) => assert.equal(r.status, 0, `${was}: ${r.stderr}`);
pruefen(
  spawnSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", path.join(ort, "k.pem"),
    "-out", path.join(ort, "c.pem"), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"], { encoding: "utf8" }),
  "openssl",
);
pruefen(spawnSync("minisign", ["-G", "-W", "-p", path.join(ort, "pub"), "-s", path.join(ort, "sec")], { encoding: "utf8" }), "minisign -G");
/** The signature file; `vermerk` is the trusted comment (a program file names its version and file name). */
function signieren(name, inhalt, vermerk) {
  const datei = path.join(ort, name);
  fs.writeFileSync(datei, inhalt);
  const vertraut = vermerk === undefined ? [] : ["-t", vermerk];
  pruefen(spawnSync("minisign", ["-S", "-s", path.join(ort, "sec"), "-m", datei, ...vertraut], { encoding: "utf8" }), "minisign -S");
  return fs.readFileSync(`${datei}.minisig`);
}

// The "new version": a script that notes its start beside itself and waits.
// The first bytes of a file, without reading all of it (the program file is large in a sanitizer build).
function anfang(datei, n) {
  const fd = fs.openSync(datei, "r");
  try {
    const puffer = Buffer.alloc(n);
    return puffer.subarray(0, fs.readSync(fd, puffer, 0, n, 0)).toString("latin1");
  } finally {
    fs.closeSync(fd);
  }
}

// It first lists the descriptors it was started with (find writes the list itself: a redirection would have the
// shell keep a copy of its standard output). Started on trial before the switch it only ends well; started for real
// it notes whether the old program file still lay beside it and removes that, as the program does once it has come
// up.
const paket =
  '#!/bin/sh\n[ "$*" = --startpruefung ] && exit 0\n' +
  'find /proc/$$/fd/ -mindepth 1 -fprintf "$(dirname "$0")/neu-offen" "%f -> %l\\n"\n' +
  '[ -s "$0.alt" ] && echo ja > "$(dirname "$0")/alt-beim-start"\nrm -f "$0.alt"\n' +
  'echo "$KORBEL_ERPROBUNG_MELDER" > "$(dirname "$0")/neu-melder"\n' +
  'echo "$@" > "$(dirname "$0")/neu-gestartet"\nexec sleep 120\n';
// A correctly signed release for another processor: this machine's own /bin/true with another machine in its ELF
// header (AArch64, or x86-64 on an AArch64 machine).
const fremd = (() => {
  const datei = fs.readFileSync("/bin/true");
  const hier = datei.readUInt16LE(18);
  datei.writeUInt16LE(hier === 183 ? 62 : 183, 18);
  return datei;
})();
const anfragen = [];
const seiten = new Map();
const dienst = https.createServer({ key: fs.readFileSync(path.join(ort, "k.pem")), cert: fs.readFileSync(path.join(ort, "c.pem")) }, (req, res) => {
  let rumpf = "";
  req.on("data", (d) => (rumpf += d));
  req.on("end", () => {
    anfragen.push({ methode: req.method, pfad: req.url, rumpf });
    const s = seiten.get(req.url);
    if (!s) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(s.status ?? 200, { "Content-Type": s.art ?? "application/json" }).end(s.rumpf);
  });
});
await new Promise((ok) => dienst.listen(0, "127.0.0.1", ok));
const basis = `https://127.0.0.1:${dienst.address().port}`;
const feed = JSON.stringify({ fassung: "0.3.41", hinweise: "Schneller beim Abgleich.", datei: `${basis}/korbel-neu` });
seiten.set("/feed.json", { rumpf: feed });
seiten.set("/feed.json.minisig", { rumpf: signieren("feed.json", feed), art: "text/plain" });
/** Offers `inhalt` as the program file of version 0.3.41. */
function anbieten(inhalt) {
  seiten.set("/korbel-neu", { rumpf: inhalt, art: "application/octet-stream" });
  seiten.set("/korbel-neu.minisig", { rumpf: signieren("korbel-neu", inhalt, "korbel-update 0.3.41 korbel-neu"), art: "text/plain" });
}
anbieten(fremd);
seiten.set("/rm", { rumpf: JSON.stringify({ url: "https://fehler.example/7", nummer: 7, neu: true }) });

const programm = path.join(ort, "bin", "korbel");
fs.mkdirSync(path.dirname(programm));
fs.copyFileSync(quelle, programm);
fs.chmodSync(programm, 0o755);
const korbel = await korbelStarten(programm, {
  umgebung: {
    KORBEL_TEST_CA: path.join(ort, "c.pem"),
    KORBEL_UPDATE_FEED: `${basis}/feed.json`,
    KORBEL_UPDATE_SCHLUESSEL: fs.readFileSync(path.join(ort, "pub")).toString("base64"),
  },
});
if (!korbel.angeboten) {
  console.log("Übersprungen: das Programm bietet --browser nicht an.");
  process.exit(UEBERSPRUNGEN);
}

let browser;
let seite;
before(async () => {
  browser = await browserStarten();
  seite = await korbelSeite(browser.kontext, korbel);
  // A fresh data directory opens the first-run dialog; this test needs no mailbox.
  const einrichtung = seite.getByTestId("ersteinrichtung");
  await einrichtung.waitFor();
  await einrichtung.getByRole("button", { name: "Schließen" }).first().click();
});
after(async () => {
  await browser?.schliessen();
  await korbel.aufraeumen();
  dienst.close();
  fs.rmSync(ort, { recursive: true, force: true });
});

const abschnitt = async (id) => {
  await seite.locator('[data-eintrag="einstellungen"]').click();
  await seite.locator(`.einstellungen-liste [data-abschnitt="${id}"]`).click();
};

describe("application services", () => {
  it("shows the state of the data in the status bar and its panel", async () => {
    await seite.getByTestId("status-ablage").getByText("Lokal, unverschlüsselt").waitFor();
    await seite.getByTestId("status-mitte").getByText("0 Nachrichten").waitFor();
    await seite.getByTestId("status-rechts").getByText("Vexo Pavon 0.3.40").waitFor();
    assert.equal(await seite.locator(".status-ablage i").getAttribute("class"), "ph ph-lock-simple-open");
    await seite.getByTestId("statusleiste").click();
    const panel = seite.getByTestId("status-panel");
    await panel.getByText("Keine Hinweise.").waitFor();
    await panel.getByText("Vexo Pavon 0.3.40 · Kern verbunden").waitFor();
    await bildAblegen(seite, "dienste-statuspanel");
    await seite.getByTestId("statusleiste").click();
    assert.equal(await panel.count(), 0);
    // The data directory is the user's alone.
    assert.equal(fs.statSync(path.join(korbel.daten, "KORBEL")).mode & 0o777, 0o700);
  });

  it("marks the settings button when the feed offers a newer version", async () => {
    await seite.locator('[aria-label="Einstellungen – Update verfügbar"]').waitFor();
  });

  it("keeps the behaviour switches in the core and stores the feedback target", async () => {
    await abschnitt("ansicht");
    const schalter = seite.getByRole("switch", { name: "Anklicken markiert als gelesen" });
    await bis(async () => (await schalter.isChecked()) === true, "Schalter gelesen", 10_000);
    await schalter.click();
    await bis(async () => (await aufrufen(seite, "klick_liest")) === false, "klick_liest aus", 10_000);
    await seite.getByTestId("leistungsprotokoll").getByText(/\d+ Zeilen/).waitFor();
    await seite.getByRole("button", { name: "Es hakt gerade" }).click();
    await seite.getByTestId("protokoll-meldung").getByText(/^Marke gesetzt um \d\d:\d\d:\d\d\. Sie steht jetzt im Protokoll\.$/).waitFor();
    await seite.getByRole("radio", { name: "Hell" }).click();
    assert.equal(await seite.locator('[data-app="korbel"]').getAttribute("data-theme"), "light");
    await seite.getByRole("radio", { name: "Dunkel" }).click();
    const ziel = seite.getByPlaceholder("https://…/rueckmeldung.php");
    await ziel.fill(`  ${basis}/rm `);
    await seite.getByRole("button", { name: "Merken" }).click();
    await seite.getByTestId("ziel-meldung").getByText("Eingetragen.").waitFor();
    await bildAblegen(seite, "dienste-ansicht-1440");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "dienste-ansicht-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });
  });

  it("files a feedback report without secrets", async () => {
    await seite.getByRole("button", { name: "Rückmeldung geben" }).click();
    const dialog = seite.getByRole("dialog", { name: "Rückmeldung" });
    const absenden = dialog.getByRole("button", { name: "Absenden" });
    await dialog.getByText(/^Fassung 0\.3\.40 · Linux /).waitFor();
    assert.equal(await absenden.isDisabled(), true);
    await dialog.getByPlaceholder("In einer Zeile: was ist passiert?").fill("Liste springt");
    await dialog.getByPlaceholder("Was hast du getan, was hast du erwartet, was ist stattdessen passiert?").fill("Beim Blättern.");
    await dialog.getByRole("radio", { name: "Wunsch" }).click();
    const schalter = dialog.getByText("Auszug aus dem Leistungsprotokoll mitschicken");
    if (await schalter.count()) await schalter.click();
    await bildAblegen(seite, "dienste-rueckmeldung");
    await absenden.click();
    await dialog.getByText("Angelegt als Vorgang #7. Danke — was daraus wird, steht dort.").waitFor();
    const post = anfragen.filter((a) => a.methode === "POST" && a.pfad === "/rm");
    assert.equal(post.length, 1);
    const rumpf = JSON.parse(post[0].rumpf);
    assert.deepEqual(Object.keys(rumpf), ["art", "rumpf", "titel"]);
    assert.equal(rumpf.art, "wunsch");
    assert.equal(rumpf.titel, "Liste springt");
    assert.ok(rumpf.rumpf.startsWith("Beim Blättern.\n\n---\n\n* Fassung: 0.3.40\n* System: Linux "), rumpf.rumpf);
    assert.ok(!post[0].rumpf.includes(korbel.schluessel), "the session secret must not leave");
    await dialog.getByRole("button", { name: "Schließen" }).click();
  });

  it("shows the about box, and no data-protection button on this system", async () => {
    await abschnitt("ueber");
    const karte = seite.getByTestId("ueber-karte");
    await karte.getByText("Vexo Pavon 0.3.40").waitFor();
    await karte.getByText("Herausgeber: Dulm Zozudir").waitFor();
    // Linux has no EFS: the box says how to protect the data and offers no button that could only fail.
    await seite.getByRole("region", { name: "Lokale Daten schützen" }).getByText(/verschlüsselt das Benutzerverzeichnis oder die ganze Platte/).waitFor();
    assert.equal(await seite.getByRole("button", { name: /EFS/ }).count(), 0);
    assert.equal(fs.existsSync(path.join(korbel.daten, "KORBEL", "efs.anfordern")), false);
    await bildAblegen(seite, "dienste-ueber");
  });

  it("refuses a signed release this machine cannot start and keeps the program", async () => {
    await seite.locator('.einstellungen-liste [data-abschnitt="update"]').getByText("Update verfügbar").click();
    await seite.getByTestId("update-titel").getByText("Fassung 0.3.41 liegt bereit").waitFor();
    await seite.getByText("Schneller beim Abgleich.").waitFor();
    await seite.getByText("Läuft gerade: 0.3.40").waitFor();
    await bildAblegen(seite, "dienste-update");
    assert.equal(anfragen.some((a) => a.pfad.startsWith("/korbel-neu")), false, "nothing fetched before the click");
    const vorher = fs.statSync(programm);
    await seite.getByRole("button", { name: "Einspielen und neu starten" }).click();
    await seite
      .getByRole("alert")
      .getByText(
        /Die Aktualisierung liess sich nicht einspielen: Die neue Fassung ist für einen anderen Rechnertyp gebaut \((ARM64 statt x86-64|x86-64 statt ARM64)\)\. Die bisherige Fassung bleibt; bitte den Herausgeber informieren\.$/,
      )
      .waitFor();
    await bildAblegen(seite, "dienste-update-fremd");
    const danach = fs.statSync(programm);
    assert.equal(danach.ino, vorher.ino, "the program file stays");
    assert.equal(danach.size, vorher.size);
    for (const rest of [".alt", ".neu"]) assert.equal(fs.existsSync(`${programm}${rest}`), false, rest);
  });

  it("starts a release on trial and refuses one that crashes at start, keeping the program", async () => {
    anbieten("#!/bin/sh\nkill -SEGV $$\n");
    const vorher = fs.statSync(programm);
    await seite.getByRole("button", { name: "Einspielen und neu starten" }).click();
    await seite
      .getByRole("alert")
      .getByText(
        "Die Aktualisierung liess sich nicht einspielen: Die neue Fassung stürzt auf diesem Rechner beim Start ab. Die bisherige Fassung bleibt; bitte den Herausgeber informieren.",
      )
      .waitFor();
    await bildAblegen(seite, "dienste-update-absturz");
    assert.equal(fs.statSync(programm).ino, vorher.ino, "the program file stays");
    for (const rest of [".alt", ".neu"]) assert.equal(fs.existsSync(`${programm}${rest}`), false, rest);
  });

  it("passes its own trial start without touching any data", () => {
    const leer = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-probe-"));
    try {
      const r = spawnSync(programm, ["--startpruefung"], {
        env: { PATH: process.env.PATH, HOME: leer, XDG_DATA_HOME: leer },
        encoding: "utf8",
        timeout: 120_000,
      });
      assert.equal(r.status, 0, r.stderr);
      assert.deepEqual(fs.readdirSync(leer), []);
    } finally {
      fs.rmSync(leer, { recursive: true, force: true });
    }
  });

  it("installs the offered version, answers the click and hands the new program no descriptor", async () => {
    anbieten(paket);
    assert.notEqual(anfang(programm, 9), "#!/bin/sh");
    const antwort = seite.waitForResponse((r) => r.url().endsWith("/__korbel/aufruf") && (r.request().postData() ?? "").includes('"update_einspielen"'));
    await seite.getByRole("button", { name: "Einspielen und neu starten" }).click();
    assert.deepEqual(await (await antwort).json(), { ok: null }, "the call is answered before the program replaces itself");
    const marke = path.join(path.dirname(programm), "neu-gestartet");
    await bis(async () => fs.existsSync(marke), "the new version started", 60_000);
    assert.equal(fs.readFileSync(marke, "utf8").trim(), "--browser");
    assert.equal(fs.readFileSync(programm, "utf8"), paket);
    assert.ok(fs.existsSync(path.join(path.dirname(programm), "alt-beim-start")), "the old program file is kept until the new one started");
    // "N -> target" of each descriptor the new program holds: beyond the standard three only its own script and the
    // socket to the watcher of its trial, which the environment names.
    const offen = fs.readFileSync(path.join(path.dirname(programm), "neu-offen"), "utf8");
    const melder = fs.readFileSync(path.join(path.dirname(programm), "neu-melder"), "utf8").trim();
    assert.match(offen, new RegExp(`^${melder} -> socket:`, "m"), "the new program is told the way to its watcher");
    const geerbt = offen
      .split("\n")
      .map((zeile) => /^(\d+) -> (.*)$/.exec(zeile))
      .filter((m) => m && Number(m[1]) > 2 && m[2] !== programm && !(m[1] === melder && m[2].startsWith("socket:")))
      .map((m) => `${m[1]} -> ${m[2]}`);
    assert.deepEqual(geerbt, [], offen);
  });
});
