// Live: what the user types while the mailbox's server is away is not lost. korbel --browser is connected to the
// seeded fake Exchange server through a loopback relay that the test takes away (connections are cut and refused)
// and brings back. A note written or added to meanwhile stays on this computer when the user leaves the notes, also
// across a restart, comes back with its message, and reaches the server once when it answers again (tasks:
// pim-ausfall.test.mjs). Run through src/testing/mit_sitzung.sh; exits 77 (skipped) without the harness.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { bis, modul } from "./pim-werkzeug.mjs";
import { relaisSitzung } from "./relais.mjs";
import { bildAblegen } from "./werkzeug.mjs";

let umgebung;
let seite;
let relais;

relaisSitzung((u, r) => {
  umgebung = u;
  relais = r;
  seite = u.seite;
});

const titelFeld = () => seite.getByLabel("Titel", { exact: true });
const editorMeldung = () => seite.locator(".not-fuss [role=alert]");
/** The notes at the server with this title. */
const amServer = async (titel) => (await umgebung.postfach.nachrichten("notes")).filter((n) => n.betreff === titel);

/** The mail view with its folder rail. */
async function mailZeigen() {
  await seite.locator('nav.leiste [data-eintrag="mail"]').click();
  await seite.locator(".ordner-baum").waitFor();
}

async function mailUndZurueck() {
  await mailZeigen();
  await modul(seite, "notizen");
}

/** The editor shows the note `titel` again with the message that the server is away, in the user's words. */
async function wiederDa(titel) {
  await bis(async () => (await titelFeld().inputValue().catch(() => "")) === titel, async () => `the note „${titel}“ is not in the editor again: „${await titelFeld().inputValue().catch(() => "none")}“`);
  await editorMeldung().waitFor({ timeout: 20_000 });
  const meldung = await editorMeldung().textContent();
  assert.match(meldung, /^Die Notiz liess sich nicht speichern\. Der Server ist gerade nicht erreichbar\./);
  assert.doesNotMatch(meldung, /127\.0\.0\.1|CreateItem|UpdateItem|Failed/);
}

describe("notes while the server is away", () => {
  it("keeps a new note across leaving the notes and a restart and saves it once when the server is back", async () => {
    await modul(seite, "notizen");
    await seite.locator("[data-notiz]").first().waitFor({ timeout: 30_000 });
    await relais.weg();
    await seite.getByRole("button", { name: "Neue Notiz" }).click();
    await titelFeld().fill("Ausfallnotiz");
    await seite.getByRole("textbox", { name: "Text" }).click();
    await seite.keyboard.type("Im Zug geschrieben");
    await editorMeldung().waitFor({ timeout: 30_000 });
    await bildAblegen(seite, "notizen-ausfall-meldung");

    await mailUndZurueck();
    await wiederDa("Ausfallnotiz");
    assert.equal(await seite.getByRole("textbox", { name: "Text" }).innerText(), "Im Zug geschrieben");

    seite = await umgebung.neuStarten();
    await modul(seite, "notizen");
    await wiederDa("Ausfallnotiz");

    // Back: the core saves it by itself as soon as the server answers, and the editor's own try afterwards changes
    // that note instead of making a second one.
    await relais.an();
    await bis(async () => (await amServer("Ausfallnotiz")).length > 0, "the note never reached the server", 60_000);
    await seite.getByRole("textbox", { name: "Text" }).click();
    await seite.keyboard.press("End");
    await seite.keyboard.type(", angekommen");
    await bis(
      async () => (await umgebung.aufrufen("notizen", {})).some((n) => n.titel === "Ausfallnotiz" && n.text.includes("angekommen")),
      "the editor's save after the server came back never arrived",
    );
    await editorMeldung().waitFor({ state: "detached" });
    assert.equal((await amServer("Ausfallnotiz")).length, 1, "one note at the server");
    assert.equal((await umgebung.aufrufen("notizen", {})).filter((n) => n.titel === "Ausfallnotiz").length, 1, "one note in the list");
    assert.deepEqual(await umgebung.aufrufen("notizentwuerfe", {}), []);
  });

  it("keeps an addition to a saved note when the user leaves at once, and saves it when the server answers", async () => {
    await relais.an();
    await modul(seite, "notizen");
    await seite.getByRole("button", { name: "Neue Notiz" }).click();
    await titelFeld().fill("Bestandsnotiz");
    const text = seite.getByRole("textbox", { name: "Text" });
    await text.click();
    await seite.keyboard.type("Erste Zeile");
    await bis(async () => (await umgebung.aufrufen("notizen", {})).some((n) => n.titel === "Bestandsnotiz" && n.text.includes("Erste Zeile")), "the note never arrived");

    await relais.weg();
    await text.click();
    await seite.keyboard.press("End");
    await seite.keyboard.type(", unterwegs ergänzt");
    // Away before the save by itself: the save on leaving is the one that fails.
    await mailUndZurueck();
    await wiederDa("Bestandsnotiz");
    assert.equal(await text.innerText(), "Erste Zeile, unterwegs ergänzt");

    // Left again while the server is still away: the core alone brings the addition to it.
    await mailZeigen();
    await relais.an();
    await bis(
      async () => (await umgebung.aufrufen("notizen", {})).some((n) => n.titel === "Bestandsnotiz" && n.text.includes("unterwegs ergänzt")),
      "the addition never reached the server",
      60_000,
    );
    assert.equal((await amServer("Bestandsnotiz")).length, 1);
    await modul(seite, "notizen");
    await seite.locator("[data-notiz]", { hasText: "unterwegs ergänzt" }).waitFor();
    assert.equal(await editorMeldung().count(), 0);
  });
});
