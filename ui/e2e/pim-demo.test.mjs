// Calendar, contacts, tasks, notes and signatures in demo mode: the build output on a static server in chromium.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { bildAblegen, demoSitzung } from "./werkzeug.mjs";

const demo = demoSitzung();

async function oeffnen(modul, { pfad = "", vorher } = {}) {
  const seite = await demo.browser.kontext.newPage();
  await seite.setViewportSize({ width: 1400, height: 860 });
  const fehler = [];
  seite.on("pageerror", (e) => fehler.push(String(e)));
  await seite.goto(`${demo.server.adresse}/__korbel/leer`);
  await seite.evaluate(() => localStorage.clear());
  if (vorher) await seite.evaluate(vorher);
  await seite.goto(`${demo.server.adresse}/${pfad}`);
  if (modul) await seite.locator(`nav.leiste [data-eintrag="${modul}"]`).click();
  return { seite, fehler };
}

describe("calendar in demo mode", () => {
  it("shows the month with the sample events, switches views and refuses to save", async () => {
    const { seite, fehler } = await oeffnen("kalender");
    await seite.locator(".kal-balken", { hasText: "Messe Nordbau" }).first().waitFor();
    await bildAblegen(seite, "pim-kalender-monat");
    await seite.getByRole("tab", { name: "Woche" }).click();
    assert.match(await seite.getByTestId("kalender-titel").textContent(), /^KW \d+ · /);
    await seite.getByRole("tab", { name: "Tag" }).click();
    await seite.getByRole("button", { name: "Heute" }).click();
    await seite.getByText("Messe Nordbau").first().waitFor();
    await seite.getByRole("tab", { name: "Monat" }).click();

    await seite.getByRole("button", { name: "Neu", exact: true }).click();
    const editor = seite.getByRole("dialog", { name: "Neuer Termin" });
    const speichern = editor.getByRole("button", { name: "Speichern" });
    assert.equal(await speichern.isDisabled(), true, "no title, no save");
    await editor.getByPlaceholder("Worum geht es?").fill("Planung");
    await editor.getByRole("radio", { name: "Wöchentlich" }).click();
    await editor.getByRole("button", { name: "Mi" }).click();
    await editor.getByRole("button", { name: "Mo" }).click();
    await editor.getByLabel("Ende der Reihe").selectOption("nach");
    await editor.getByLabel("Anzahl").fill("5");
    assert.equal(await editor.getByTestId("regeltext").textContent(), "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5");
    await editor.getByLabel("Ende Uhrzeit").fill("00:00");
    await editor.getByLabel("Ende Datum").fill("2000-01-01");
    assert.equal(await speichern.isDisabled(), true, "an end before the start cannot be saved");
    await editor.getByLabel("Ende Datum").fill("2099-01-01");
    await speichern.click();
    await editor.getByRole("alert").getByText(/^Der Termin liess sich nicht speichern\. /).waitFor();
    await bildAblegen(seite, "pim-kalender-editor");
    // What was typed is not thrown away without a question.
    await seite.keyboard.press("Escape");
    await seite.getByRole("alertdialog", { name: "Termin behalten?" }).getByRole("button", { name: "Verwerfen" }).click();
    await editor.waitFor({ state: "detached" });
    assert.deepEqual(fehler, []);
    await seite.close();
  });

  it("asks before it opens an occurrence of a series and opens the master as a series", async () => {
    const { seite } = await oeffnen("kalender");
    await seite.getByRole("tab", { name: "Tag" }).click();
    // The occurrence lies two days ahead.
    await seite.getByRole("button", { name: "Weiter" }).click();
    await seite.getByRole("button", { name: "Weiter" }).click();
    await seite.getByRole("button", { name: "Termin bearbeiten" }).first().click();
    const frage = seite.getByRole("dialog", { name: "„Jour fixe\" gehört zu einer Reihe" });
    await frage.getByRole("button", { name: /Die ganze Reihe/ }).click();
    const editor = seite.getByRole("dialog", { name: "Reihe bearbeiten" });
    await editor.getByText("Änderungen hier treffen alle Termine der Reihe — auch die vergangenen.").waitFor();
    assert.equal(await editor.getByTestId("regeltext").textContent(), "FREQ=WEEKLY;BYDAY=MO,TH");
    await seite.close();
  });

  it("shows every sample account at 15 minutes in the reminder control and keeps a choice on screen", async () => {
    const { seite } = await oeffnen("kalender");
    await seite.getByRole("button", { name: "Erinnerungen" }).click();
    const wahl = seite.getByLabel(/^Erinnerung für /);
    await wahl.first().waitFor();
    for (const w of await wahl.all()) assert.equal(await w.inputValue(), "15");
    await wahl.first().selectOption("60");
    assert.equal(await wahl.first().inputValue(), "60");
    await seite.close();
  });

  it("marks the day an all-day bar would land on in the week view, and tries the move there", async () => {
    const { seite } = await oeffnen("kalender");
    await seite.getByRole("tab", { name: "Woche" }).click();
    const balken = seite.locator(".kal-balken", { hasText: "Messe Nordbau" }).first();
    await balken.waitFor();
    // Another day of the shown week than the bar's first day (the bar starts today).
    const heute = await seite.evaluate(() => { const d = new Date(); d.setHours(0, 0, 0, 0); return d.getTime(); });
    const tage = await seite.locator("[data-ganztag]").evaluateAll((l) => l.map((e) => Number(e.getAttribute("data-ganztag"))));
    const ziel = tage.find((t) => t !== heute);
    const zelle = seite.locator(`[data-ganztag="${ziel}"]`);
    await balken.hover();
    await seite.mouse.down();
    const box = await zelle.boundingBox();
    await seite.mouse.move(box.x + box.width / 2, box.y + box.height - 3, { steps: 5 });
    await seite.mouse.move(box.x + box.width / 2, box.y + box.height - 2, { steps: 2 });
    await zelle.getByTestId("ganztag-ablage").waitFor();
    assert.equal(await seite.getByTestId("ganztag-ablage").count(), 1, "one drop line only");
    assert.match(await balken.getAttribute("class"), /\bgezogen\b/, "the dragged bar is dimmed");
    await bildAblegen(seite, "pim-kalender-ganztag-ablage");
    await seite.mouse.up();
    await seite.getByText(/^„Messe Nordbau" liess sich nicht verschieben\. /).waitFor();
    assert.equal(await seite.getByTestId("ganztag-ablage").count(), 0, "the line goes with the drop");
    assert.doesNotMatch(await balken.getAttribute("class"), /\bgezogen\b/);
    await seite.close();
  });

  it("takes a chip dropped where a multi-day bar lies over the day cell", async () => {
    const { seite } = await oeffnen("kalender");
    const balken = seite.locator(".kal-balken", { hasText: "Messe Nordbau" }).first();
    const chip = seite.locator(".kal-chip", { hasText: "Jour fixe" }).first();
    await chip.waitFor();
    const ziel = await balken.boundingBox();
    await chip.hover();
    await seite.mouse.down();
    await seite.mouse.move(ziel.x + ziel.width / 2, ziel.y + ziel.height / 2, { steps: 6 });
    await seite.mouse.move(ziel.x + ziel.width / 2 + 1, ziel.y + ziel.height / 2, { steps: 2 });
    await seite.mouse.up();
    await seite.getByText(/^„Jour fixe" liess sich nicht verschieben\. /).waitFor();
    await seite.close();
  });

  it("puts each ticked calendar in a column of its own that scrolls sideways when they do not fit", async () => {
    const { seite } = await oeffnen("kalender", {
      vorher: () => {
        localStorage.setItem("korbel.kalender.nebeneinander", "1");
        localStorage.setItem("korbel.kalender.sichtbar", JSON.stringify(["du@attrappe.example", "team@attrappe.example"]));
      },
    });
    await seite.setViewportSize({ width: 1000, height: 700 });
    await seite.getByRole("tab", { name: "Woche" }).click();
    const spalten = seite.locator(".kal-spalten > section");
    await spalten.nth(1).getByText("FREIGABE").waitFor();
    await spalten.first().locator(".kal-balken", { hasText: "Messe Nordbau" }).first().waitFor();
    assert.equal(await spalten.nth(1).locator(".kal-balken, .kal-block").count(), 0, "the shared calendar shows only its own events");
    const [breiten, passt] = await seite.locator(".kal-spalten").evaluate((el) => [[...el.children].map((c) => c.getBoundingClientRect().width), el.scrollWidth <= el.clientWidth]);
    assert.ok(breiten.every((b) => b >= 400), `columns ${breiten}`);
    assert.equal(passt, false, "the columns scroll sideways");
    await seite.locator(".kal-spalten").evaluate((el) => (el.scrollLeft = el.scrollWidth));
    await bildAblegen(seite, "pim-kalender-nebeneinander");
    await seite.close();
  });

  it("remembers an empty set of visible calendars", async () => {
    const { seite } = await oeffnen("kalender");
    const eintrag = seite.locator(".kal-kalender[aria-pressed=true]");
    await eintrag.first().waitFor();
    await eintrag.first().click();
    await seite.getByText("Es ist kein Kalender angehakt — links auswählen, welche gezeigt werden sollen.", { exact: false }).waitFor();
    assert.equal(await seite.evaluate(() => localStorage.getItem("korbel.kalender.sichtbar")), "[]");
    await seite.close();
  });
});

describe("tasks in demo mode", () => {
  it("puts a refused new task back into the empty entry field", async () => {
    const { seite } = await oeffnen("aufgaben");
    await seite.getByTestId("aufgaben-zahl").waitFor();
    const feld = seite.getByLabel("Neue Aufgabe");
    await feld.fill("Angebot prüfen");
    await feld.press("Enter");
    await seite.getByRole("alert").getByText(/^„Angebot prüfen" wurde nicht angelegt: /).waitFor();
    assert.equal(await feld.inputValue(), "Angebot prüfen");
    // A right-click opens the task menu and the same click does not close it again.
    await seite.locator(".auf-zeile", { hasText: "Vertragsentwurf prüfen" }).click({ button: "right" });
    await seite.getByRole("menu").getByRole("button", { name: "Umbenennen" }).waitFor();
    await seite.keyboard.press("Escape");
    await seite.getByRole("button", { name: /^Erledigt/ }).click();
    await seite.getByText("Reisekosten einreichen").waitFor();
    await bildAblegen(seite, "pim-aufgaben");
    await seite.close();
  });
});

describe("contacts in demo mode", () => {
  it("files contacts by firm and shows the card", async () => {
    const { seite } = await oeffnen("kontakte");
    await seite.locator("[data-kontakt]").first().waitFor();
    await seite.getByRole("button", { name: "Sortierung" }).click();
    await seite.getByRole("menuitemradio", { name: "Firma A–Z" }).click();
    const buchstaben = await seite.locator(".kon-buchstabe").allTextContents();
    assert.deepEqual(buchstaben, ["B", "K", "N"]);
    // Dragging a contact: the other address book is marked as a fitting target, its own one is not.
    const lena = seite.locator("[data-kontakt]", { hasText: "Lena Brandt" });
    const baustelle = seite.locator('[data-adressbuch="attrappe-kontakte-baustelle"]').first();
    const eigenes = seite.locator('[data-adressbuch="attrappe-kontakte"]').first();
    await lena.hover();
    await seite.mouse.down();
    for (const [zeile, passt] of [[eigenes, false], [baustelle, true]]) {
      const b = await zeile.boundingBox();
      await seite.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 5 });
      await seite.mouse.move(b.x + b.width / 2 + 1, b.y + b.height / 2, { steps: 2 });
      await seite.waitForTimeout(50);
      assert.equal(/\bziel\b/.test(await zeile.getAttribute("class")), passt, `target mark on ${await zeile.textContent()}`);
    }
    await seite.mouse.up();
    await seite.getByText(/^Der Kontakt liess sich nicht nach „Baustelle" verschieben\. /).waitFor();
    await lena.click();
    await seite.getByRole("button", { name: "Mail schreiben" }).waitFor();
    await seite.getByRole("button", { name: "Bearbeiten" }).click();
    const editor = seite.getByRole("dialog", { name: "Kontakt bearbeiten" });
    await editor.getByPlaceholder("Vor- und Nachname").waitFor();
    assert.equal(await editor.getByPlaceholder("Vor- und Nachname").inputValue(), "Lena Brandt");
    await bildAblegen(seite, "pim-kontakte");
    await seite.keyboard.press("Escape");
    // The list column is widened by its handle; the width is kept for the next opening.
    const griff = seite.getByRole("separator").nth(1);
    const g = await griff.boundingBox();
    await seite.mouse.move(g.x + 2, g.y + 200);
    await seite.mouse.down();
    await seite.mouse.move(g.x + 102, g.y + 200, { steps: 4 });
    await seite.mouse.up();
    assert.equal(await seite.evaluate(() => localStorage.getItem("korbel.kontakteListe")), "420");
    await seite.reload();
    await seite.locator(`nav.leiste [data-eintrag="kontakte"]`).click();
    const liste = seite.locator("[data-kontakt]").first().locator("xpath=ancestor::section[1]");
    assert.equal(Math.round((await liste.boundingBox()).width), 420);
    await seite.close();
  });
});

/** A stand-in core for one page: answers the named commands, refuses every other one. */
async function mitKern(seite, antworten) {
  await seite.route("**/__korbel/bruecke", (r) => r.fulfill({ json: { live: true } }));
  await seite.route("**/__korbel/aufruf", async (r) => {
    const { cmd } = r.request().postDataJSON();
    const ok = antworten[cmd];
    await r.fulfill({ json: ok === undefined ? { err: "Gibt es hier nicht." } : { ok } });
  });
}

describe("contacts with a long address book", () => {
  it("draws only the rows in view, and the letter bar jumps to a letter and the list to its end", async () => {
    const nachnamen = ["Abel", "Bauer", "Christ", "Moser", "Zorn"];
    const kontakte = nachnamen.flatMap((n) =>
      Array.from({ length: 800 }, (_, i) => ({
        id: `k-${n}-${i}`, name: `${n} ${String(i).padStart(3, "0")}`, adressen: [`${n.toLowerCase()}${i}@x.example`], telefone: [],
        firma: null, anschrift: null, anrede: "", anredeGesetzt: false, binIch: false, ordner: "",
      })));
    const seite = await demo.browser.kontext.newPage();
    await seite.setViewportSize({ width: 1400, height: 860 });
    await mitKern(seite, {
      konten: [{ adresse: "a@x.example", name: "Büro", ordner: 1, nachrichten: 0, verbunden: true, protokoll: "ews" }],
      kontakte, kontaktordner: [], telefon_waehlt: false, erinnerungen: [],
    });
    await seite.goto(`${demo.server.adresse}/`);
    await seite.locator(`nav.leiste [data-eintrag="kontakte"]`).click();
    await seite.getByText("4.000 Kontakte").waitFor();
    assert.ok((await seite.locator("[data-kontakt]").count()) < 60, "only the rows near the view exist");

    const liste = seite.locator("[data-kontakt]").first().locator("xpath=../..");
    const listenOben = (await liste.boundingBox()).y;
    await seite.locator(".kon-abc button", { hasText: /^M$/ }).click();
    const moser = seite.locator('[data-kontakt="k-Moser-0"]');
    await moser.waitFor();
    // The first row of the letter lies right under its (sticky) head at the top of the list.
    const y = (await moser.boundingBox()).y;
    assert.ok(Math.abs(y - (listenOben + 22)) <= 2, `first "M" row at ${y}, list top ${listenOben}`);
    await bildAblegen(seite, "pim-kontakte-lang");

    await liste.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await seite.locator('[data-kontakt="k-Zorn-799"]').waitFor();
    await seite.locator('[data-kontakt="k-Zorn-799"]').click();
    await seite.getByRole("button", { name: "Mail schreiben" }).waitFor();
    await seite.close();
  });
});

describe("notes in demo mode", () => {
  it("opens a note, and the notes window shows the notes without the window button", async () => {
    const { seite } = await oeffnen("notizen");
    await seite.locator("[data-notiz]", { hasText: "Ideen Nordflügel" }).click();
    assert.equal(await seite.getByLabel("Titel", { exact: true }).inputValue(), "Ideen Nordflügel");
    await seite.getByRole("textbox", { name: "Text" }).getByText("Mehr Tageslicht").waitFor();
    assert.equal(await seite.getByText("nur hier", { exact: true }).count(), 0, "no local-only badge for a mailbox note");
    // The formatting bar works on the body's selection and marks the note changed.
    await seite.getByRole("textbox", { name: "Text" }).getByText("Mehr Tageslicht").selectText();
    await seite.getByRole("button", { name: "Fett" }).click();
    await seite.getByRole("textbox", { name: "Text" }).locator("b", { hasText: "Mehr Tageslicht" }).waitFor();
    await seite.getByText("nicht gespeichert — wird gleich geschrieben").waitFor();
    // Printing goes through the print sheet: a sandboxed frame holding the note under its title.
    await seite.evaluate(() => {
      window.__gedruckt = [];
      new MutationObserver((m) => m.flatMap((x) => [...x.addedNodes]).forEach((n) => n.tagName === "IFRAME" && window.__gedruckt.push([n.getAttribute("sandbox"), n.srcdoc]))).observe(document.body, { childList: true });
    });
    await seite.getByRole("button", { name: "Drucken" }).click();
    await seite.waitForFunction(() => window.__gedruckt.length > 0);
    const [[sandbox, blatt]] = await seite.evaluate(() => window.__gedruckt);
    assert.equal(sandbox, "allow-same-origin allow-modals");
    assert.match(blatt, /<h1>Ideen Nordflügel<\/h1>/);
    assert.match(blatt, /Mehr Tageslicht/);
    await bildAblegen(seite, "pim-notizen");
    await seite.close();

    const fenster = await oeffnen(null, { pfad: "?fenster=notizen&konto=du%40attrappe.example" });
    await fenster.seite.locator("[data-notiz]").first().waitFor();
    assert.equal(await fenster.seite.getByRole("button", { name: /eigenen Fenster/ }).count(), 0);
    await fenster.seite.close();
  });
});

describe("notes with a dictation model", () => {
  it("puts the dictation button right after the formatting buttons above the body", async () => {
    const seite = await demo.browser.kontext.newPage();
    await seite.setViewportSize({ width: 1400, height: 860 });
    await mitKern(seite, {
      konten: [{ adresse: "a@x.example", name: "Büro", ordner: 1, nachrichten: 0, verbunden: true, protokoll: "ews" }],
      notizen: [{ id: "AAMk-1", titel: "Einkauf", text: "Milch\nBrot", html: "", erstelltMs: 0, geaendertMs: Date.now(), ordner: "", nurHier: false }],
      notizordner: [], erinnerungen: [], diktat_lage: { hier: true, name: "Whisper klein" },
    });
    await seite.goto(`${demo.server.adresse}/`);
    await seite.locator(`nav.leiste [data-eintrag="notizen"]`).click();
    await seite.locator("[data-notiz]").first().click();
    const diktat = seite.getByRole("button", { name: "Diktieren — Whisper klein rechnet auf diesem Rechner" });
    await diktat.waitFor();
    const leiste = seite.locator(".formatleiste", { has: diktat });
    const knoepfe = await leiste.getByRole("button").evaluateAll((l) => l.map((b) => b.getAttribute("aria-label")));
    assert.equal(knoepfe[0], "Fett");
    assert.equal(knoepfe.at(-1), "Diktieren — Whisper klein rechnet auf diesem Rechner");
    const [leisteUnten, koerperOben] = [(await leiste.boundingBox()).y + (await leiste.boundingBox()).height, (await seite.getByRole("textbox", { name: "Text" }).boundingBox()).y];
    assert.ok(leisteUnten <= koerperOben + 1, "the bar sits above the body");
    await bildAblegen(seite, "pim-notizen-diktat");
    await seite.close();
  });
});

describe("signature settings in demo mode", () => {
  it("refuses two signatures of the same name and takes a template in with a unique name", async () => {
    const { seite } = await oeffnen("einstellungen");
    await seite.getByRole("button", { name: "Signaturen" }).click();
    await seite.getByText("Noch keine Signaturen.", { exact: false }).waitFor();
    await seite.getByRole("button", { name: "Neue Signatur" }).click();
    await seite.getByRole("button", { name: "Neue Signatur" }).click();
    const namen = seite.getByLabel("Name der Signatur");
    assert.deepEqual([await namen.nth(0).inputValue(), await namen.nth(1).inputValue()], ["Signatur 1", "Signatur 2"]);
    assert.equal(await seite.getByRole("button", { name: "Neu", exact: true }).first().getAttribute("aria-pressed"), "true");
    await namen.nth(1).fill("Signatur 1");
    await seite.getByRole("button", { name: "Speichern" }).click();
    await seite.getByRole("alert").getByText("Zwei Signaturen tragen denselben Namen — so weiss das Verfassen nicht, welche gemeint ist.").waitFor();
    await seite.getByRole("button", { name: "Signatur bauen" }).click();
    const nehmen = seite.getByRole("button", { name: "„Schlicht\" als neue Signatur" });
    await nehmen.click();
    await nehmen.click();
    assert.deepEqual((await namen.all()).length, 4);
    assert.equal(await namen.nth(3).inputValue(), "Schlicht 2");

    // Importing from a file: the sheet's rules land on the elements; what the browser's parser drops is named.
    const quelle = [
      "<style>",
      "p { color: rgb(1, 2, 3) }",
      "p:unbekannt { color: red }",
      "@font-face { font-family: X; src: url(x.woff) }",
      '@import url("fremd.css");',
      "</style>",
      '<p style="font-weight: 700">Viele Grüße</p>',
    ].join("\n");
    await seite.locator('input[type="file"][multiple]').first().setInputFiles({ name: "gruss.html", mimeType: "text/html", buffer: Buffer.from(quelle) });
    for (const klage of [
      "`p:unbekannt` liess sich nicht lesen — weggelassen.",
      "`@font-face` lässt sich nicht ans Element schreiben und wurde weggelassen.",
      '`@import url("fremd.css")` lässt sich nicht ans Element schreiben und wurde weggelassen.',
    ])
      await seite.getByText(klage, { exact: true }).waitFor();
    const absatz = seite.locator("[contenteditable] p", { hasText: "Viele Grüße" }).first();
    assert.deepEqual(await absatz.evaluate((p) => [p.style.color, p.style.fontWeight]), ["rgb(1, 2, 3)", "700"]);
    assert.equal(await seite.getByText("Nicht unterstütztes oder unsicheres HTML wurde aus der Signatur entfernt.").count(), 0, "only allowed properties came in");
    await bildAblegen(seite, "pim-signaturen");
    await seite.close();
  });
});
