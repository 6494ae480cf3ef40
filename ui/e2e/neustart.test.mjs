// Live start-up with a remembered account: korbel --browser connected to the seeded fake Exchange server
// (korbel_attrappen) is ended and started again on the same data directory and keychain. Run through
// src/testing/mit_sitzung.sh; exits 77 (skipped) without it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { bildAblegen, bis, listenzeile, mitPostfach } from "./werkzeug.mjs";

let umgebung;
before(async () => {
  umgebung = await mitPostfach();
});
after(async () => {
  await umgebung?.aufraeumen();
});

const LANG = { timeout: 60_000 };

describe("a second start on the same profile", () => {
  it("opens on the remembered mailbox and its inbox, without the first-run dialog, and keeps it live", async () => {
    const { postfach } = umgebung;
    const seite = await umgebung.neuStarten();
    assert.equal(await umgebung.aufrufen("konto_aktuell"), postfach.adresse);
    // Autodiscover does not name the team mailbox yet: nothing but the own mailbox is attached.
    assert.deepEqual((await umgebung.aufrufen("konten")).map((k) => k.adresse), [postfach.adresse]);
    await listenzeile(seite, "Angebot mit Anlage").waitFor(LANG);
    await seite.locator('.ordner-baum [data-ordner="Posteingang"]').waitFor();
    assert.equal(await seite.getByTestId("ersteinrichtung").count(), 0);
    await bildAblegen(seite, "neustart-posteingang");

    // The password came from the keychain: the watcher of the new run takes in a mail filed now.
    await postfach.nachrichtAblegen({ betreff: "Nach dem Neustart", text: "Guten Morgen" });
    await listenzeile(seite, "Nach dem Neustart").waitFor(LANG);
    assert.equal(await seite.getByTestId("ersteinrichtung").count(), 0);
  });

  it("attaches at start-up the team mailbox that Autodiscover now names", async () => {
    const { postfach } = umgebung;
    await postfach.ankuendigen();
    const seite = await umgebung.neuStarten();
    // Taken over as a shared mailbox of the user, and its mails arrive with the first synchronisation.
    const imTeam = (await postfach.nachrichten("inbox", postfach.geteilt)).length;
    assert.ok(imTeam > 0);
    await bis(
      async () =>
        (await umgebung.aufrufen("konten")).some((k) => k.adresse === postfach.geteilt && k.protokoll === "ews-geteilt" && k.nachrichten >= imTeam),
      `${postfach.geteilt} als freigegebenes Postfach mit ${imTeam} Nachrichten`,
    );
    await seite.locator('[data-eintrag="einstellungen"]').click();
    await seite.getByTestId("geteilte-konten").locator(`[data-konto="${postfach.geteilt}"]`).waitFor(LANG);
    await bildAblegen(seite, "neustart-freigabe");
  });
});
