// The status bar through real synchronisations: korbel --browser against the seeded fake Exchange server
// (korbel_attrappen) in a throw-away keychain session (src/testing/mit_sitzung.sh; exits 77 without it). The first
// run is held at the server: the bar shows how far it came while `status` still answers, then the finished state; a
// new mail reaches the count through the change counter; a failed run becomes the first hint; a page that stood
// still for a second leaves its marker in the performance log.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, it } from "node:test";
import { bildAblegen, bis, mitPostfach } from "./werkzeug.mjs";

let umgebung;
let seite;
before(async () => {
  umgebung = await mitPostfach({ verbinden: false });
  seite = umgebung.seite;
});
after(async () => {
  await umgebung?.aufraeumen();
});

const LANG = { timeout: 60_000 };
const zahl = (n) => new Intl.NumberFormat("de-DE").format(n);
const mitte = () => seite.getByTestId("status-mitte").textContent();
const balken = () =>
  seite.getByTestId("balken").evaluate((b) => ({ hoehe: b.getBoundingClientRect().height, breite: b.firstElementChild.style.width }));

/** Answers within `ms` or fails: the command must not wait for the core. */
async function binnen(ms, versprechen, was) {
  let uhr;
  const frist = new Promise((_, nein) => (uhr = setTimeout(() => nein(new Error(`${was} antwortete nicht binnen ${ms} ms`)), ms)));
  try {
    return await Promise.race([versprechen, frist]);
  } finally {
    clearTimeout(uhr);
  }
}

describe("the status bar", () => {
  it("shows a held synchronisation's progress, answers status meanwhile, then shows the stored count", async () => {
    const { postfach } = umgebung;
    await umgebung.aufrufen("exchange_verbinden", {
      server: postfach.ews,
      adresse: postfach.adresse,
      benutzer: postfach.benutzer,
      kennwort: postfach.kennwort,
      aufbewahrungTage: 3650,
    });
    // The window's first run stops at the first folder's item list until the server is let go on.
    await postfach.stoerung({ operation: "SyncFolderItems", art: "aufhalten" });
    await seite.reload();
    await bis(async () => / von .* geholt · /.test((await mitte()) ?? ""), "Fortschritt in der Statusleiste", 30_000);
    const f = await umgebung.aufrufen("sync_fortschritt");
    assert.equal(f.laeuft, true);
    assert.ok(f.erwartet > 0 && f.ordner !== "", JSON.stringify(f));
    assert.equal(await mitte(), `${zahl(f.geholt)} von ${zahl(f.erwartet)} geholt · ${f.ordner}`);
    assert.deepEqual(await balken(), { hoehe: 2, breite: `${Math.min(100, (f.geholt / f.erwartet) * 100)}%` });
    await bildAblegen(seite, "statusleiste-abgleich");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "statusleiste-abgleich-klein");
    await seite.setViewportSize({ width: 1440, height: 900 });

    // The run holds the core; status answers from the read side, and the panel shows it.
    const s = await binnen(5_000, umgebung.aufrufen("status"), "status");
    assert.equal(s.account, postfach.adresse);
    await seite.getByTestId("statusleiste").click();
    const panel = seite.getByTestId("status-panel");
    await panel.getByText("Keine Hinweise.").waitFor();
    assert.deepEqual(await panel.locator("dt").allTextContents(), ["Ablage", "Bestand", "Vektorsuche", "Fassung"]);
    const werte = await panel.locator("dd").allTextContents();
    assert.equal(werte[0], "Lokal, unverschlüsselt");
    assert.match(werte[1], /^\d+ Nachrichten$/);
    assert.match(werte[3], /^Vexo Pavon \S+ · Kern verbunden$/);
    await seite.getByTestId("statusleiste").click();

    await postfach.weiter();
    const inbox = (await postfach.nachrichten("inbox")).length;
    await bis(async () => /^\d+ Nachrichten$/.test((await mitte()) ?? ""), "Bestand nach dem Abgleich", 60_000);
    const danach = await umgebung.aufrufen("status");
    assert.ok(danach.messageCount >= inbox, `${danach.messageCount} < ${inbox}`);
    assert.equal(await mitte(), `${zahl(danach.messageCount)} Nachrichten`);
    assert.equal((await balken()).hoehe, 0);
    assert.equal(await seite.getByTestId("status-hinweise").count(), 0);
    await bildAblegen(seite, "statusleiste-fertig");
  });

  it("counts a mail that arrives later through the change counter, without a reload", async () => {
    const { postfach } = umgebung;
    // The watcher subscribes once the first run has found the inbox; a mail filed before would raise no event.
    await bis(async () => (await postfach.anfragen("Subscribe")).length > 0, "Abo des Wächters", 45_000);
    const vorher = (await umgebung.aufrufen("status")).messageCount;
    await postfach.nachrichtAblegen({ betreff: "Nachzügler", text: "Noch eine." });
    await seite.getByTestId("status-mitte").getByText(`${zahl(vorher + 1)} Nachrichten`, { exact: true }).waitFor(LANG);
  });

  it("shows a failed run as the first hint, with the count kept", async () => {
    const { postfach } = umgebung;
    const bestand = (await umgebung.aufrufen("status")).messageCount;
    // The page's own run after a reload meets one failure of the server. Another run may ask first (the contacts'
    // pass, a run set off by the new mail above) and take that failure without a hint of its own: then the page is
    // reloaded with a new failure waiting, a few times at most.
    const hinweise = seite.getByTestId("status-hinweise");
    const gefragt = async () => (await postfach.anfragen("FindFolder")).length;
    let wartet = false;
    for (let versuch = 1; ; versuch++) {
      // A failure still waiting (nothing asked since) is not doubled.
      const vorher = await gefragt();
      if (!wartet) await postfach.stoerung({ operation: "FindFolder", art: "http", status: 503 });
      await seite.reload();
      const gezeigt = await hinweise.waitFor({ timeout: 20_000 }).then(
        () => true,
        () => false,
      );
      if (gezeigt) break;
      wartet = (await gefragt()) === vorher;
      if (versuch === 3) {
        // What the bar said instead, so that a rare miss can be told apart.
        const leiste = await seite.getByTestId("statusleiste").innerText().catch(() => "?");
        throw new Error(`Kein Hinweis nach drei Läufen. Statusleiste: ${JSON.stringify(leiste)}`);
      }
    }
    assert.equal(await hinweise.textContent(), " Ein Hinweis");
    assert.equal(await hinweise.locator("i").getAttribute("class"), "ph ph-warning");
    assert.equal(await mitte(), `${zahl(bestand)} Nachrichten`);
    await seite.getByTestId("statusleiste").click();
    const panel = seite.getByTestId("status-panel");
    assert.equal(await panel.locator(".status-kopf").textContent(), "Ein Hinweis");
    const box = panel.locator(".hinweise li");
    assert.equal(await box.count(), 1);
    assert.equal(await box.locator("b").textContent(), "Abgleich fehlgeschlagen");
    assert.equal(await box.locator("i").getAttribute("class"), "ph ph-warning");
    assert.notEqual(((await box.locator("span").textContent()) ?? "").trim(), "");
    // A reminder card, which shares the corner, does not cover the panel the user opened.
    const oben = async () =>
      box.evaluate((b) => {
        const karte = document.createElement("aside");
        karte.className = "erinnerungen";
        karte.innerHTML = "<div class='erinnerung'><strong>Kundentermin</strong><p>In 5 Minuten</p></div>".repeat(3);
        document.querySelector(".app").appendChild(karte);
        const r = b.getBoundingClientRect();
        const frei = b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
        karte.remove();
        return frei;
      });
    assert.ok(await oben(), "das Statuspanel ist verdeckt");
    await bildAblegen(seite, "statusleiste-hinweis");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "statusleiste-hinweis-klein");
    assert.ok(await oben(), "das Statuspanel ist im kleinen Fenster verdeckt");
    await seite.setViewportSize({ width: 1440, height: 900 });
    await seite.getByTestId("statusleiste").click();
  });

  it("writes a marker into the performance log when the page stood still for a second", async () => {
    const { pfad } = await umgebung.aufrufen("protokoll_stand");
    assert.notEqual(pfad, "");
    // The page blocks itself in a task of its own (code run by the test's evaluate is no task the page reports).
    await seite.evaluate(
      () =>
        new Promise((fertig) =>
          setTimeout(() => {
            const ende = performance.now() + 1100;
            while (performance.now() < ende);
            fertig();
          }, 0),
        ),
    );
    let zeile;
    await bis(
      async () => (zeile = fs.readFileSync(pfad, "utf8").split("\n").find((z) => z.includes("\tmarke\t") && z.includes("Oberfläche stand"))),
      "Marke im Leistungsprotokoll",
      15_000,
    );
    const m = /\tmarke\t0\tOberfläche stand (\d+) ms \((.+)\)$/.exec(zeile);
    assert.ok(m, zeile);
    assert.ok(Number(m[1]) >= 1000, zeile);
  });
});
