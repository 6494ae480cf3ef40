// Live with a mailbox: korbel --browser connected to the seeded fake Exchange server (korbel_attrappen) inside a
// throw-away keychain session. Run through src/testing/mit_sitzung.sh; exits 77 (skipped) without it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { bildAblegen, mitPostfach } from "./werkzeug.mjs";

let umgebung;
before(async () => {
  umgebung = await mitPostfach();
});
after(async () => {
  await umgebung?.aufraeumen();
});

describe("korbel with a synchronised Exchange mailbox", () => {
  it("remembers the connection and mirrors the inbox", async () => {
    const { aufrufen, postfach } = umgebung;
    // A follow-up pass (the watcher's or the background sync's) may still be running: wait for it to end.
    let fortschritt = await aufrufen("sync_fortschritt");
    for (let i = 0; i < 300 && fortschritt.laeuft; i++) {
      await new Promise((fertig) => setTimeout(fertig, 100));
      fortschritt = await aufrufen("sync_fortschritt");
    }
    assert.equal(fortschritt.laeuft, false);
    const status = await aufrufen("status");
    assert.equal(status.account, postfach.adresse);
    const imPosteingang = (await postfach.nachrichten("inbox")).length;
    assert.ok(status.messageCount >= imPosteingang, `${status.messageCount} < ${imPosteingang}`);
    assert.ok(fortschritt.ordnerGesamt > 0);
    // Every request went in with the entered user name; none was refused.
    const anfragen = await postfach.anfragen();
    assert.ok(anfragen.some((a) => a.operation === "SyncFolderItems"));
    assert.deepEqual(anfragen.filter((a) => a.befund !== ""), []);
    assert.ok(anfragen.every((a) => a.benutzer === postfach.benutzer));
  });

  it("brings the main window up over the connected mailbox", async () => {
    const { seite } = umgebung;
    await seite.waitForFunction(() => !document.querySelector('[data-testid="status-ablage"]')?.textContent?.includes("wird geprüft"));
    await bildAblegen(seite, "postfach-hauptfenster");
  });
});
