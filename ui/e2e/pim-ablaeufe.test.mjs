// Live: the week view, the invitation card, the notes window, a signature from the builder in compose, and the
// reminder overlay of korbel --browser connected to the seeded fake Exchange server. Every step is checked through
// the commands or the fake's control server. Run through src/testing/mit_sitzung.sh; exits 77 (skipped) without
// the harness or while the program does not carry these commands yet.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { bis, modul, pimSitzung, termineUmHeute } from "./pim-werkzeug.mjs";
import { bildAblegen, korbelSeite } from "./werkzeug.mjs";

const STUNDE = 3_600_000;
const STUNDE_PX = 46;
let umgebung;
let seite;

pimSitzung((u) => {
  umgebung = u;
  seite = u.seite;
});

/** A MIME message the fake received with its base64 and quoted-printable parts decoded. */
const mimeText = (mime) => {
  const base64 = mime
    .split(/Content-Transfer-Encoding: base64\r\n\r\n/)
    .slice(1)
    .map((teil) => Buffer.from(teil.split(/\r\n(?:--|\r\n)/)[0].replace(/\s/g, ""), "base64").toString("utf8"));
  const qp = Buffer.from(mime.replace(/=\r?\n/g, "").replace(/=([0-9A-F]{2})/g, (_, h) => String.fromCharCode(parseInt(h, 16))), "latin1").toString("utf8");
  return [qp, ...base64].join("\n");
};

/** Clicks an editor's save button until it closes; a save refused while the core is busy is tried again. */
async function speichern(editor) {
  for (let versuch = 0; ; versuch++) {
    await editor.getByRole("button", { name: "Speichern" }).click();
    const ende = await Promise.race([
      editor.waitFor({ state: "detached", timeout: 20_000 }).then(() => "zu", () => "zeit"),
      editor.getByText(/liess sich nicht speichern/).waitFor({ timeout: 20_000 }).then(() => "besetzt", () => "zeit"),
    ]);
    if (ende === "zu") return;
    assert.ok(versuch < 4, `the editor did not save: ${await editor.textContent()}`);
    await seite.waitForTimeout(1000);
  }
}

/** The mail view with its folder rail. */
async function mailZeigen() {
  await seite.locator('nav.leiste [data-eintrag="mail"]').click();
  await seite.locator(".ordner-baum").waitFor();
}

describe("week view live", () => {
  it("creates an event by clicking an hour, drags it to another day and hour, and deletes it", async () => {
    await modul(seite, "kalender");
    await seite.getByRole("tab", { name: "Woche" }).click();
    const spalten = seite.locator(".kal-spalte[data-tag]");
    await seite.locator(".kal-block").first().waitFor({ timeout: 30_000 });
    const montag = Number(await spalten.nth(0).getAttribute("data-tag"));
    const dienstag = Number(await spalten.nth(1).getAttribute("data-tag"));
    // The evening hours hold nothing of the seed; scroll them into view (the view scrolls itself once per week).
    const abendZeigen = () => spalten.nth(0).evaluate((el, y) => (el.parentElement.parentElement.scrollTop = y), 18 * STUNDE_PX);
    const punkt = async (spalte, stunde, dy) => {
      const box = await spalte.boundingBox();
      return { x: box.x + 14, y: box.y + stunde * STUNDE_PX + dy };
    };

    const editor = seite.getByRole("dialog", { name: "Neuer Termin" });
    // A click on the line of the present moment (on a Monday evening) opens nothing; then a little lower.
    for (const dy of [12, 34]) {
      await abendZeigen();
      const neu = await punkt(spalten.nth(0), 19, dy);
      await seite.mouse.click(neu.x, neu.y);
      if (await editor.waitFor({ timeout: 3000 }).then(() => true, () => false)) break;
    }
    await editor.getByPlaceholder("Worum geht es?").fill("Live Woche");
    await speichern(editor);
    const angelegt = await bis(async () => (await termineUmHeute(umgebung)).find((t) => t.titel === "Live Woche"), "the new event never arrived");
    assert.deepEqual([angelegt.beginnMs, angelegt.endeMs], [montag + 19 * STUNDE, montag + 20 * STUNDE]);

    // Dragging the block by its top edge onto Tuesday 21:00 keeps its hour of length.
    const block = spalten.nth(0).locator(".kal-block", { hasText: "Live Woche" });
    for (let versuch = 0; ; versuch++) {
      // Step by step, as a hand moves: the drop line then passes under the pointer on the way.
      await abendZeigen();
      const quelle = await block.boundingBox();
      const ziel = await punkt(spalten.nth(1), 21, 5);
      await seite.mouse.move(quelle.x + 10, quelle.y + 5);
      await seite.mouse.down();
      await seite.mouse.move(quelle.x + 30, quelle.y + 5, { steps: 4 });
      await seite.mouse.move(ziel.x, ziel.y, { steps: 12 });
      await seite.mouse.up();
      const hinweis = seite.locator(".pim-hinweis", { hasText: "„Live Woche\"" });
      const ende = await Promise.race([
        hinweis.getByText(/liegt jetzt auf/).waitFor({ timeout: 20_000 }).then(() => "gut", () => "zeit"),
        hinweis.getByText(/liess sich nicht verschieben/).waitFor({ timeout: 20_000 }).then(() => "besetzt", () => "zeit"),
      ]);
      if (ende === "gut") break;
      assert.ok(versuch < 3, `the event was not moved: ${await hinweis.textContent().catch(() => "no notice")}`);
    }
    const verschoben = await bis(
      async () => (await termineUmHeute(umgebung)).find((t) => t.titel === "Live Woche" && t.beginnMs !== angelegt.beginnMs),
      "the move never reached the local copy",
    );
    assert.deepEqual([verschoben.beginnMs, verschoben.endeMs], [dienstag + 21 * STUNDE, dienstag + 22 * STUNDE]);
    await spalten.nth(1).locator(".kal-block", { hasText: "Live Woche" }).waitFor();
    await bildAblegen(seite, "pim-live-woche");

    await abendZeigen();
    await spalten.nth(1).locator(".kal-block", { hasText: "Live Woche" }).dblclick();
    const bearbeiten = seite.getByRole("dialog", { name: "Termin bearbeiten" });
    await bearbeiten.getByRole("button", { name: "Termin löschen" }).click();
    await seite.getByRole("alertdialog").getByRole("button", { name: "Löschen" }).click();
    await bearbeiten.waitFor({ state: "detached" });
    await bis(async () => !(await termineUmHeute(umgebung)).some((t) => t.titel === "Live Woche"), "the event was not deleted");
    await spalten.nth(1).locator(".kal-block", { hasText: "Live Woche" }).waitFor({ state: "detached" });
  });
});

describe("invitation live", () => {
  it("accepts the seeded meeting request with a word; the organiser receives the answer", async () => {
    await mailZeigen();
    const zeile = seite.locator(".zeile", { has: seite.locator(".zeile-betreff", { hasText: /^Einladung: Strategieklausur$/ }) });
    await zeile.waitFor({ timeout: 30_000 });
    await zeile.click();
    const karte = seite.getByRole("region", { name: "Besprechungsanfrage" });
    await karte.waitFor();
    assert.match(await karte.textContent(), /Raum Elbe/);
    await karte.getByLabel("Ein Wort dazu (freiwillig)").fill("Bin dabei.");
    await karte.getByRole("button", { name: "Zusagen" }).click();
    await karte.getByText("Du hast zugesagt. Umentscheiden geht — wähle einfach neu.").waitFor({ timeout: 20_000 });
    const antwort = await bis(
      async () => (await umgebung.postfach.gesendet()).find((m) => m.betreff === "Accepted: Einladung: Strategieklausur"),
      "the organiser never received the answer",
    );
    assert.deepEqual(antwort.an, ["jonas.keller@example.org"]);
    assert.equal(antwort.text, "Bin dabei.");
    await bildAblegen(seite, "pim-live-einladung");
  });
});

describe("notes window live", () => {
  it("writes a note in the notes' own window", async () => {
    const fenster = await korbelSeite(umgebung.browser.kontext, umgebung.korbel, `/index.html?fenster=notizen&konto=${encodeURIComponent(umgebung.postfach.adresse)}`);
    await fenster.setViewportSize({ width: 960, height: 700 });
    await fenster.locator("[data-notiz]").first().waitFor({ timeout: 30_000 });
    assert.equal(await fenster.getByRole("button", { name: /eigenen Fenster/ }).count(), 0, "the window offers no second window");
    await fenster.getByRole("button", { name: "Neue Notiz" }).click();
    await fenster.getByLabel("Titel", { exact: true }).fill("Fensternotiz");
    await fenster.getByRole("textbox", { name: "Text" }).click();
    await fenster.keyboard.type("Aus dem eigenen Fenster");
    await fenster.keyboard.press("Control+s");
    await bis(
      async () => (await umgebung.aufrufen("notizen", {})).some((n) => n.titel === "Fensternotiz" && n.text.includes("Aus dem eigenen Fenster")),
      async () => `the note never arrived: ${JSON.stringify((await umgebung.aufrufen("notizen", {})).filter((n) => n.titel === "Fensternotiz"))}`,
    );
    await fenster.locator("[data-notiz]", { hasText: "Fensternotiz" }).waitFor();
    await bildAblegen(fenster, "pim-live-notizfenster");
    await fenster.close();
  });
});

describe("notes module live", () => {
  /** Fails when a row of the note list reaches into the editor, or its parts leave the list. */
  async function layoutPruefen(groesse) {
    const liste = await seite.locator(".not-zeile").first().evaluate((z) => z.closest("section").getBoundingClientRect().toJSON());
    const editor = await seite.locator(".not-editor").evaluate((e) => e.getBoundingClientRect().toJSON());
    const teile = await seite.locator(".not-zeile, .not-zeile *").evaluateAll((el) => el.map((e) => ({ klasse: e.className, ...e.getBoundingClientRect().toJSON() })));
    for (const t of teile) {
      if (t.width === 0 && t.height === 0) continue;
      assert.ok(t.right <= liste.right + 1 && t.left >= liste.left - 1, `${groesse}: „${t.klasse}“ leaves the list (${t.left}–${t.right}, list ${liste.left}–${liste.right})`);
      assert.ok(t.right <= editor.left + 1, `${groesse}: „${t.klasse}“ lies over the editor`);
    }
  }

  it("creates, edits and deletes a note in the main window, with the list beside the editor", async () => {
    for (const [breite, hoehe] of [[1440, 900], [1100, 700]]) {
      const groesse = `${breite}×${hoehe}`;
      const titel = `Hauptnotiz ${breite}`;
      await seite.setViewportSize({ width: breite, height: hoehe });
      await modul(seite, "notizen");
      await seite.locator("[data-notiz]").first().waitFor({ timeout: 30_000 });
      await seite.getByRole("button", { name: "Neue Notiz" }).click();
      await seite.getByRole("textbox", { name: "Titel", exact: true }).fill(titel);
      await seite.getByRole("textbox", { name: "Text" }).click();
      await seite.keyboard.type("Erste Zeile des Textes");
      await layoutPruefen(groesse);
      assert.match(await seite.getByRole("textbox", { name: "Text" }).innerText(), /Erste Zeile des Textes/);
      await seite.keyboard.press("Control+s");
      const gespeichert = await bis(
        async () => (await umgebung.aufrufen("notizen", {})).find((n) => n.titel === titel && n.text.includes("Erste Zeile")),
        async () => `${groesse}: the note never arrived: ${JSON.stringify((await umgebung.aufrufen("notizen", {})).map((n) => n.titel))}`,
      );
      // Edit the saved note: the list row shows the new text, the core has it.
      await seite.getByRole("textbox", { name: "Text" }).click();
      await seite.keyboard.press("End");
      await seite.keyboard.type(" und mehr");
      await seite.keyboard.press("Control+s");
      await bis(
        async () => (await umgebung.aufrufen("notizen", {})).some((n) => n.id === gespeichert.id && n.text.includes("und mehr")),
        `${groesse}: the edit never arrived`,
      );
      await seite.locator(`[data-notiz="${gespeichert.id}"]`, { hasText: "und mehr" }).waitFor();
      await layoutPruefen(groesse);
      await bildAblegen(seite, `pim-live-notizen-${breite}`);
      // Delete it with the editor's button, confirmed in the dialog.
      await seite.getByRole("button", { name: "Notiz löschen" }).click();
      await seite.getByRole("alertdialog").getByRole("button", { name: "Löschen" }).click();
      await bis(async () => !(await umgebung.aufrufen("notizen", {})).some((n) => n.id === gespeichert.id), `${groesse}: the note was not deleted`);
      await seite.locator(`[data-notiz="${gespeichert.id}"]`).waitFor({ state: "detached" });
    }
    await seite.setViewportSize({ width: 1400, height: 860 });
  });
});

describe("signatures live", () => {
  it("builds a signature from a template, and compose puts it under a new message that reaches the server", async () => {
    await seite.locator('[data-eintrag="einstellungen"]').click();
    await seite.locator('.einstellungen-liste [data-abschnitt="signaturen"]').click();
    const abschnitt = seite.locator('.pim-abschnitt[data-abschnitt="signaturen"]');
    await abschnitt.getByText("Noch keine Signaturen.", { exact: false }).waitFor({ timeout: 20_000 });
    await abschnitt.getByRole("button", { name: "Signatur bauen" }).click();
    await abschnitt.getByLabel("Name", { exact: true }).fill("Anna Berger");
    await abschnitt.getByLabel("Funktion", { exact: true }).fill("Projektleitung Nord");
    await abschnitt.getByRole("radio", { name: /^Schlicht/ }).click();
    await abschnitt.getByRole("button", { name: "„Schlicht\" als neue Signatur" }).click();
    assert.equal(await abschnitt.getByLabel("Name der Signatur").inputValue(), "Schlicht");
    await abschnitt.getByRole("button", { name: "Speichern" }).click();
    await abschnitt.getByText(/^Gespeichert\./).waitFor({ timeout: 20_000 });
    const gespeichert = await umgebung.aufrufen("signaturen", {});
    assert.deepEqual(gespeichert.map((s) => [s.name, s.standard]), [["Schlicht", true]]);
    assert.match(gespeichert[0].html, /Projektleitung Nord/);
    await bildAblegen(seite, "pim-live-signatur");

    await mailZeigen();
    await seite.getByRole("button", { name: "Neue Nachricht" }).click();
    const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
    const wahl = dialog.locator('select[aria-label="Signatur wählen"]');
    await bis(async () => (await wahl.inputValue()) === "Schlicht", "compose did not choose the new signature");
    const zeile = dialog.locator(".pim-kasten", { hasText: "Signatur" });
    await zeile.getByRole("button", { expanded: false }).click();
    await zeile.getByText("Projektleitung Nord").waitFor();
    await dialog.getByLabel("An", { exact: true }).fill("jonas.keller@example.org");
    await dialog.getByLabel("Betreff", { exact: true }).fill("Mit Signatur");
    await dialog.getByRole("textbox", { name: "Nachricht" }).fill("Hallo Jonas");
    await bildAblegen(seite, "pim-live-verfassen-signatur");
    await dialog.getByRole("button", { name: "Senden", exact: true }).click();
    await dialog.waitFor({ state: "detached", timeout: 20_000 });
    const mail = await bis(async () => (await umgebung.postfach.gesendet()).find((m) => m.betreff === "Mit Signatur"), "the message never reached the server");
    assert.match(mimeText(mail.mime), /Hallo Jonas[\s\S]*-- [\s\S]*Anna Berger[\s\S]*Projektleitung Nord/);
  });

  it("keeps a logo on the web in a saved signature, fetches it neither in compose nor for its preview, and sends it", async () => {
    const LOGO = "https://logo.example.invalid/firma.png";
    const geholt = [];
    const merken = (r) => r.url().startsWith("https://logo.example.invalid/") && geholt.push(r.url());
    seite.on("request", merken);
    try {
      const html = `<p>Firma Nord</p><img alt="Firmenlogo" src="${LOGO}" height="40">`;
      await umgebung.aufrufen("signaturen_setzen", { liste: [{ name: "Netzlogo", html, konto: null, standard: true, standardAntwort: false }] });
      assert.deepEqual((await umgebung.aufrufen("signaturen", {})).map((s) => s.html), [html]);

      await mailZeigen();
      await seite.getByRole("button", { name: "Neue Nachricht" }).click();
      const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
      const wahl = dialog.locator('select[aria-label="Signatur wählen"]');
      await bis(async () => (await wahl.inputValue()) === "Netzlogo", "compose did not choose the signature");
      const zeile = dialog.locator(".pim-kasten", { hasText: "Signatur" });
      await zeile.getByRole("button", { expanded: false }).click();
      await zeile.getByText("Firma Nord").waitFor();
      assert.equal(await zeile.locator('img[alt="Firmenlogo"]').count(), 1);
      await dialog.getByLabel("An", { exact: true }).fill("jonas.keller@example.org");
      await dialog.getByLabel("Betreff", { exact: true }).fill("Mit Netzlogo");
      await dialog.getByRole("textbox", { name: "Nachricht" }).fill("Hallo Jonas");
      await dialog.getByRole("button", { name: "Senden", exact: true }).click();
      await dialog.waitFor({ state: "detached", timeout: 20_000 });
      const mail = await bis(async () => (await umgebung.postfach.gesendet()).find((m) => m.betreff === "Mit Netzlogo"), "the message never reached the server");
      assert.ok(mimeText(mail.mime).includes(LOGO), "the logo's address did not go out with the mail");
      assert.deepEqual(geholt, []);
    } finally {
      seite.off("request", merken);
    }
  });
});

describe("reminders live", () => {
  it("shows the reminder of an event that starts soon and snoozes it", async () => {
    const beginn = Date.now() + 10 * 60_000;
    await umgebung.aufrufen("termin_speichern", {
      titel: "Live Erinnerung", beginnMs: beginn, endeMs: beginn + 30 * 60_000, ganztaegig: false, ort: "Raum 7", nachricht: null, teilnehmer: null, serie: null, konto: null,
    });
    const ueberlagerung = seite.getByRole("complementary", { name: "Kalendererinnerungen" });
    const eintrag = ueberlagerung.locator(".erinnerung", { hasText: "Live Erinnerung" });
    // The overlay asks every 15 seconds.
    await eintrag.waitFor({ timeout: 45_000 });
    assert.match(await eintrag.textContent(), /Raum 7/);
    await bildAblegen(seite, "pim-live-erinnerung");
    await eintrag.getByRole("button", { name: "In 5 Minuten" }).click();
    await eintrag.waitFor({ state: "detached" });
    assert.ok(!(await umgebung.aufrufen("erinnerungen", {})).some((e) => e.titel === "Live Erinnerung"), "the snoozed reminder is still listed");
    // The next refresh of the overlay does not bring it back.
    await seite.waitForTimeout(16_000);
    assert.ok(!(await eintrag.isVisible()), "the snoozed reminder came back");
  });
});
