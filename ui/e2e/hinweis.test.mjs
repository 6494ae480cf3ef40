// A mail the server hands out only in part, live: korbel --browser against the seeded fake Exchange server, which
// answers the fetch of a new mail's body with an item error. The program keeps the mail with a note; its reading
// pane says in German what is missing, and the server's own code shows only once "Einzelheiten" is opened. Run
// through src/testing/mit_sitzung.sh; exits 77 (skipped) without it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { bildAblegen, bis, listenzeile, mitPostfach } from "./werkzeug.mjs";

const BETREFF = "Angebot Lagerhalle Nord";
const CODE = "ErrorItemPropertyRequestFailed";
const SATZ = "Die Nachricht ließ sich am Server nicht ganz lesen und ist nur gekürzt gespeichert — Inhalt und Anhänge fehlen.";

let umgebung;
let seite;

before(async () => {
  umgebung = await mitPostfach();
  seite = umgebung.seite;
  // The program's first fetch of the new mail waits until the server has been told to withhold its body.
  const vorher = (await umgebung.postfach.anfragen("GetItem")).length;
  await umgebung.postfach.stoerung({ operation: "GetItem", art: "aufhalten", anzahl: 1 });
  const { id } = await umgebung.postfach.nachrichtAblegen({
    betreff: BETREFF,
    von: "lea.winter@example.org",
    text: "Anbei unser Angebot für die Halle.",
  });
  await umgebung.postfach.inhaltFehler({ id, code: CODE });
  await bis(async () => (await umgebung.postfach.anfragen("GetItem")).length > vorher, "das Programm fragt die Nachricht an");
  await umgebung.postfach.weiter();
  // The mail arrives with the program's own synchronisation, as for a user.
  await listenzeile(seite, BETREFF).waitFor({ timeout: 60_000 });
});
after(async () => {
  await umgebung?.aufraeumen();
});

describe("a mail kept only in part", () => {
  it("says in German what is missing and shows the server's code only behind „Einzelheiten“", async () => {
    await listenzeile(seite, BETREFF).click();
    await seite.getByRole("heading", { name: BETREFF }).waitFor();
    const notiz = seite.locator(".lese-unvollstaendig");
    await notiz.waitFor();
    const details = notiz.locator("details");
    assert.equal(await details.evaluate((d) => d.open), false);
    // What the reader sees: the sentence and the toggle, not the code.
    assert.equal((await notiz.innerText()).trim(), `${SATZ}\nEinzelheiten`);
    // Nowhere on the page does the code show while the toggle is closed (the closed toggle holds it unrendered).
    assert.ok(!(await seite.locator("body").innerText()).includes(CODE));
    for (const [breite, hoehe] of [[1440, 900], [1100, 700]]) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      await bildAblegen(seite, `hinweis-zu-${breite}`);
    }

    await details.locator("summary", { hasText: "Einzelheiten" }).click();
    assert.equal(await details.evaluate((d) => d.open), true);
    assert.equal((await notiz.innerText()).trim(), `${SATZ}\nEinzelheiten\nAntwort des Servers: ${CODE}`);
    for (const [breite, hoehe] of [[1440, 900], [1100, 700]]) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      await bildAblegen(seite, `hinweis-offen-${breite}`);
    }
    await seite.setViewportSize({ width: 1440, height: 900 });
  });
});
