// New mail arrives on its own: against korbel --browser and the seeded fake Exchange server (korbel_attrappen),
// mails filed at any moment after the mailbox was connected — before the program has subscribed to the server's
// notices, right after another new mail, right after the user read one — appear in the open list within seconds,
// with nobody forcing a synchronisation. Run through src/testing/mit_sitzung.sh; exits 77 (skipped) without it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { bildAblegen, bis, listenzeile, mitPostfach } from "./werkzeug.mjs";

// How long a filed mail may take to show in the list: the watcher hears of it at once, the list reloads with the
// change counter's next poll (every three seconds).
const SEKUNDEN = 12_000;

let umgebung;
before(async () => {
  umgebung = await mitPostfach({ verbinden: false });
});
after(async () => {
  await umgebung?.aufraeumen();
});

const pause = (ms) => new Promise((ok) => setTimeout(ok, ms));

async function erscheint(seite, betreff) {
  const beginn = Date.now();
  await listenzeile(seite, betreff).waitFor({ timeout: SEKUNDEN });
  return Date.now() - beginn;
}

describe("new mail arrives by itself", () => {
  it("shows a mail filed before the program listens for notices", async () => {
    const { postfach, aufrufen } = umgebung;
    // The subscription is held back until the mail is filed: it exists only after the mail arrived.
    await postfach.stoerung({ operation: "Subscribe", art: "aufhalten" });
    await aufrufen("exchange_verbinden", {
      server: postfach.ews,
      adresse: postfach.adresse,
      benutzer: postfach.benutzer,
      kennwort: postfach.kennwort,
      aufbewahrungTage: 3650,
    });
    await umgebung.seite.reload();
    const seite = umgebung.seite;
    await seite.setViewportSize({ width: 1440, height: 900 });
    await seite.locator(".liste-titel h2", { hasText: "Posteingang" }).waitFor({ timeout: 30_000 });
    await bis(async () => (await postfach.anfragen("Subscribe")).length > 0, "der Wächter will abonnieren", 30_000);
    await postfach.nachrichtAblegen({ betreff: "Vor dem Abo", von: "eva.muster@example.org", text: "Hallo" });
    await pause(1_000);
    await postfach.weiter();
    await erscheint(seite, "Vor dem Abo");
    await bildAblegen(seite, "neuepost-vor-dem-abo-1440");
  });

  it("shows mails filed one to three seconds after another change", async () => {
    const { seite, postfach } = umgebung;
    for (const [betreff, abstand] of [
      ["Zuerst", 0],
      ["Eine Sekunde danach", 1_000],
      ["Zwei Sekunden danach", 2_000],
      ["Drei Sekunden danach", 3_000],
    ]) {
      await pause(abstand);
      await postfach.nachrichtAblegen({ betreff, von: "jonas.keller@example.org", text: betreff });
    }
    for (const betreff of ["Zuerst", "Eine Sekunde danach", "Zwei Sekunden danach", "Drei Sekunden danach"]) {
      await erscheint(seite, betreff);
    }
  });

  it("shows a mail filed right after the user read one", async () => {
    const { seite, postfach } = umgebung;
    await postfach.nachrichtAblegen({ betreff: "Zum Lesen", von: "eva.muster@example.org", text: "Bitte lesen." });
    await erscheint(seite, "Zum Lesen");
    await listenzeile(seite, "Zum Lesen").click();
    // Reading reaches the server, which reports the change; the next mail follows while that is handled.
    await bis(
      async () => (await postfach.nachrichten("inbox")).find((n) => n.betreff === "Zum Lesen")?.gelesen === true,
      "gelesen beim Server",
      SEKUNDEN,
    );
    await postfach.nachrichtAblegen({ betreff: "Nach dem Lesen", von: "jonas.keller@example.org", text: "Noch eine." });
    await erscheint(seite, "Nach dem Lesen");
    await pause(1_500);
    await postfach.nachrichtAblegen({ betreff: "Kurz danach", von: "jonas.keller@example.org", text: "Und noch eine." });
    await erscheint(seite, "Kurz danach");
    await bildAblegen(seite, "neuepost-nach-dem-lesen-1440");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await postfach.nachrichtAblegen({ betreff: "Im kleinen Fenster", von: "eva.muster@example.org", text: "Klein." });
    await erscheint(seite, "Im kleinen Fenster");
    await bildAblegen(seite, "neuepost-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });
  });

  it("brought every mail without a forced synchronisation", async () => {
    const { postfach } = umgebung;
    // One listening subscription for the whole run; the program never had to start over.
    assert.equal((await postfach.anfragen("Subscribe")).length, 1);
    assert.ok((await postfach.anfragen("GetStreamingEvents")).length >= 1);
  });
});
