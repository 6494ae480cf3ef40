// A working day in the browser against korbel --browser with the seeded fake Exchange mailbox: the look set in the
// page stays across a restart of the program, names pasted as a company directory writes them become one address
// each, a contact just created is offered at once, the focus goes on where the user goes on after an action (back
// from the keep-draft question, after answering an invitation, after a move and Ctrl+Z, in a context menu opened
// from the keyboard, to the row after one moved by key, which opens), a new task's due-date menu opened with Enter
// stands below its button and takes the arrows, a grey "Speichern" says what is missing, the Ctrl+K card opens a hit
// with Enter (its row taking the focus) and walks its hits with the arrows, Escape and a folder leave the list's
// search, a long folder name in the top bar ends in "…", and a mail the server refuses shows in the outbox within
// seconds with the reason in the user's words. Each screen is photographed at 1440×900 and 1100×700 in both themes.
// Run through src/testing/mit_sitzung.sh; exits 77 (skipped) without it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { bis, imFenster, listenzeile, mitPostfach, rundgang, tooltipPruefen } from "./werkzeug.mjs";

const GROESSEN = [[1440, 900], [1100, 700]];

let umgebung;
let seite;

before(async () => {
  umgebung = await mitPostfach();
  seite = umgebung.seite;
  await seite.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  await listenzeile(seite, "Angebot mit Anlage").waitFor({ timeout: 30_000 });
});
after(async () => {
  await umgebung?.aufraeumen();
});

const wurzel = () => seite.locator('[data-app="korbel"]').first();
const thema = () => wurzel().getAttribute("data-theme");

/** Screenshots of what shows now at both sizes and in both themes. */
const bilder = (name) => rundgang(seite, name);

/** What has the focus: a row's subject, a folder's name, else its accessible label or text. */
const fokus = () =>
  seite.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    if (el.matches("[data-zeile]")) return `zeile:${el.querySelector(".zeile-betreff")?.textContent}`;
    if (el.closest('[role="menu"]')) return `menue:${el.textContent?.trim()}`;
    return el.getAttribute("aria-label") ?? el.textContent?.trim() ?? el.tagName;
  });

async function fokusIst(pruefen, text) {
  let zuletzt = null;
  try {
    await bis(async () => pruefen((zuletzt = await fokus())), text, 10_000);
  } catch {
    assert.fail(`${text}: the focus is on ${JSON.stringify(zuletzt)}`);
  }
}

/** Moves the row with the focus into `ordner` through its context menu, by keys alone. */
async function perTasteVerschieben(ordner) {
  await seite.keyboard.press("ContextMenu");
  await seite.locator(".kontextmenue[role=menu]").waitFor();
  await bis(async () => {
    await seite.keyboard.press("ArrowDown");
    return (await fokus())?.startsWith("menue:Verschieben");
  }, "„Verschieben“ reached", 10_000);
  await seite.keyboard.press("ArrowRight");
  await fokusIst((f) => f?.startsWith("menue:") && !f.startsWith("menue:Verschieben"), "in the folders");
  await bis(async () => {
    if ((await fokus()) === `menue:${ordner}`) return true;
    await seite.keyboard.press("ArrowDown");
    return false;
  }, `„${ordner}“ reached`, 10_000);
  await seite.keyboard.press("Enter");
}

async function neueNachricht() {
  await seite.getByRole("button", { name: "Neue Nachricht" }).click();
  const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
  await dialog.waitFor();
  await fokusIst((f) => f === "An", "the new mail's An line");
  return dialog;
}
const zeile = (dialog, name) => dialog.getByRole("textbox", { name, exact: true });
const chips = (dialog, name) =>
  zeile(dialog, name)
    .locator("xpath=..")
    .locator(".chip button")
    .evaluateAll((bs) => bs.map((b) => b.getAttribute("aria-label").replace(/ entfernen$/, "")));
async function verwerfen(dialog) {
  await dialog.getByRole("button", { name: "Schliessen" }).click();
  await dialog.waitFor({ state: "detached" });
}

describe("the look across a restart", () => {
  it("stays light and compact after the program is started again", async () => {
    const portVorher = umgebung.korbel.port;
    await seite.getByRole("button", { name: "Ansicht", exact: true }).click();
    const panel = seite.getByRole("dialog", { name: "Ansicht" });
    await panel.getByRole("radio", { name: "Hell", exact: true }).click();
    await panel.getByRole("radio", { name: "Kompakt", exact: true }).click();
    await bis(async () => (await thema()) === "light" && (await wurzel().getAttribute("data-dens")) === "kompakt", "light and compact");
    await seite.keyboard.press("Escape");

    seite = await umgebung.neuStarten();
    await listenzeile(seite, "Angebot mit Anlage").waitFor({ timeout: 30_000 });
    assert.equal(umgebung.korbel.port, portVorher, "the program listens where it listened before");
    assert.equal(await thema(), "light");
    assert.equal(await wurzel().getAttribute("data-dens"), "kompakt");
    await bilder("nach-neustart");
    // Back to the defaults for the rest of the day.
    await seite.evaluate(() => {
      localStorage.setItem("zarn.theme", "dark");
      localStorage.setItem("zarn.dichte", "");
      window.dispatchEvent(new Event("korbel-aussehen"));
    });
    await bis(async () => (await thema()) === "dark", "dark again");
  });
});

describe("names pasted as a directory writes them", () => {
  it("become one address each, and each of them receives the mail", async () => {
    const dialog = await neueNachricht();
    await seite.evaluate(
      (text) => navigator.clipboard.writeText(text),
      "Roth, Sabine <sabine.roth@example.org>; Keller, Jonas <jonas.keller@example.org>",
    );
    await seite.keyboard.press("Control+V");
    await bis(async () => (await chips(dialog, "An")).length === 2, "two entries in „An“", 10_000);
    await seite.evaluate((text) => navigator.clipboard.writeText(text), '"Vogt, Miriam" <miriam.vogt@example.org>');
    await seite.keyboard.press("Control+V");
    await bis(async () => (await chips(dialog, "An")).length === 3, "three entries in „An“", 10_000);
    assert.deepEqual(await chips(dialog, "An"), [
      "Roth, Sabine <sabine.roth@example.org>",
      "Keller, Jonas <jonas.keller@example.org>",
      '"Vogt, Miriam" <miriam.vogt@example.org>',
    ]);
    assert.equal(await dialog.locator(".chip.falsch").count(), 0, "no entry is marked wrong");
    await bilder("verzeichnisnamen");
    await zeile(dialog, "Betreff").fill("Verzeichnisnamen eingefügt");
    await dialog.getByRole("button", { name: "Senden" }).click();
    await dialog.waitFor({ state: "detached", timeout: 20_000 });
    await bis(async () => (await umgebung.postfach.gesendet()).some((g) => g.betreff === "Verzeichnisnamen eingefügt"), "the mail at the server");
    const gesendet = (await umgebung.postfach.gesendet()).find((g) => g.betreff === "Verzeichnisnamen eingefügt");
    assert.deepEqual(gesendet.an, ["sabine.roth@example.org", "jonas.keller@example.org", "miriam.vogt@example.org"]);
  });
});

describe("a contact just created", () => {
  it("is offered while typing an address, without loading the page again", async () => {
    // The page's addresses are loaded: a compose form was open before.
    const erst = await neueNachricht();
    await verwerfen(erst);
    await umgebung.aufrufen("kontakt_speichern", { name: "Mirabell Quast", adressen: ["mirabell.quast@example.net"], telefone: [] });
    const dialog = await neueNachricht();
    await seite.keyboard.type("mirab");
    await dialog.getByRole("listbox").getByRole("option", { name: /Mirabell Quast/ }).waitFor({ timeout: 10_000 });
    await verwerfen(dialog);
  });
});

describe("the focus after an action", () => {
  it("returns to the address line from the keep-draft question", async () => {
    const dialog = await neueNachricht();
    await seite.keyboard.type("rosa.lind@example.net");
    await seite.keyboard.press("Escape");
    const frage = dialog.getByRole("alertdialog", { name: "Entwurf behalten?" });
    await frage.waitFor();
    await frage.getByRole("button", { name: "Weiterschreiben" }).click();
    await frage.waitFor({ state: "detached" });
    await fokusIst((f) => f === "An", "back in the An line");
    assert.deepEqual(await chips(dialog, "An"), ["rosa.lind@example.net"]);
    await seite.keyboard.type("tom.berg@example.net,");
    assert.deepEqual(await chips(dialog, "An"), ["rosa.lind@example.net", "tom.berg@example.net"]);
    await verwerfen(dialog);
  });

  it("stays on the pressed answer of an invitation", async () => {
    const einladung = listenzeile(seite, "Einladung: Strategieklausur");
    await einladung.waitFor({ timeout: 30_000 });
    await einladung.click();
    const karte = seite.getByRole("region", { name: "Besprechungsanfrage" });
    await karte.waitFor();
    await karte.getByRole("button", { name: "Zusagen" }).click();
    await karte.getByText(/^Du hast zugesagt\./).waitFor({ timeout: 20_000 });
    await fokusIst((f) => f === "Zusagen", "on „Zusagen“");
  });

  it("moves with the arrows in a context menu opened from the keyboard, and stays in the list after a move and Ctrl+Z", async () => {
    const betreff = "Angebot mit Anlage";
    const reihe = listenzeile(seite, betreff);
    await reihe.click();
    await fokusIst((f) => f === `zeile:${betreff}`, "on the clicked row");
    await seite.keyboard.press("Shift+F10");
    const menue = seite.locator(".kontextmenue[role=menu]");
    await menue.waitFor();
    await fokusIst((f) => f === "menue:Im eigenen Fenster öffnen", "on the menu's first entry");
    await seite.keyboard.press("ArrowDown");
    await fokusIst((f) => f === "menue:Antworten", "on the second entry");
    await seite.keyboard.press("ArrowUp");
    await seite.keyboard.press("ArrowUp");
    await fokusIst((f) => f?.startsWith("menue:") && f !== "menue:Im eigenen Fenster öffnen", "round to the last entry");
    await bilder("kontextmenue-taste");
    await seite.keyboard.press("Escape");
    await menue.waitFor({ state: "detached" });
    await fokusIst((f) => f === `zeile:${betreff}`, "back on the row after Escape");
    assert.match(await reihe.getAttribute("class"), /\boffen\b/, "the arrows in the menu left the open message alone");

    // The menu key opens it as well; "Verschieben", → into the folders, Enter moves.
    await perTasteVerschieben("Projekte");
    await reihe.waitFor({ state: "detached", timeout: 20_000 });
    await fokusIst((f) => f?.startsWith("zeile:"), "on a row of the list after the move");

    await seite.keyboard.press("Control+z");
    await seite.getByText("Zurückgenommen: Verschieben.").waitFor({ timeout: 30_000 });
    await fokusIst((f) => f?.startsWith("zeile:"), "on a row of the list after Ctrl+Z");
    await reihe.waitFor({ timeout: 30_000 });
  });
});

describe("the row after a move by key", () => {
  const lesekopf = () => seite.locator(".lesebereich h1").first();

  it("is open and has the focus, so that Entf deletes the row the user sees, as after Entf itself", async () => {
    await listenzeile(seite, "Angebot mit Anlage").waitFor({ timeout: 30_000 });
    const betreffe = await seite.locator(".liste .zeile .zeile-betreff").allTextContents();
    const einmal = (b) => betreffe.indexOf(b) === betreffe.lastIndexOf(b);
    // A row inside the list, with two rows after it, none of the three named twice; not the first (where the focus
    // went before).
    const i = betreffe.findIndex((b, k) => k > 0 && k + 2 < betreffe.length && betreffe.slice(k, k + 3).every(einmal));
    assert.ok(i > 0, `three rows after the first: ${JSON.stringify(betreffe)}`);
    const [weg, naechste, dritte] = betreffe.slice(i, i + 3);

    await listenzeile(seite, weg).click();
    await fokusIst((f) => f === `zeile:${weg}`, "on the clicked row");
    await perTasteVerschieben("Projekte");
    await listenzeile(seite, weg).waitFor({ state: "detached", timeout: 20_000 });
    await fokusIst((f) => f === `zeile:${naechste}`, "on the row after the moved one");
    assert.match(await listenzeile(seite, naechste).getAttribute("class"), /\boffen\b/);
    await bis(async () => (await lesekopf().textContent()) === naechste, "the row after the moved one in the reading pane", 20_000);

    await seite.keyboard.press("Delete");
    await listenzeile(seite, naechste).waitFor({ state: "detached", timeout: 20_000 });
    await fokusIst((f) => f === `zeile:${dritte}`, "on the row after the deleted one");
    assert.equal(await listenzeile(seite, weg).count(), 0);

    // Both taken back, for the cases after this one.
    await seite.keyboard.press("Control+z");
    await seite.getByText("Zurückgenommen: Löschen.").waitFor({ timeout: 30_000 });
    await seite.keyboard.press("Control+z");
    await seite.getByText("Zurückgenommen: Verschieben.").waitFor({ timeout: 30_000 });
    await listenzeile(seite, weg).waitFor({ timeout: 30_000 });
    await listenzeile(seite, naechste).waitFor({ timeout: 30_000 });
  });
});

describe("the due date of a new task by keyboard", () => {
  it("opens its menu below its button with the focus on the first entry, walks it with the arrows and takes Enter", async () => {
    await seite.locator('nav.leiste [data-eintrag="aufgaben"]').click();
    const feld = seite.getByRole("textbox", { name: "Neue Aufgabe" });
    await bis(() => feld.isEnabled(), "the tasks loaded", 30_000);
    await feld.focus();
    await seite.keyboard.press("Tab");
    await fokusIst((f) => f === "Ohne Frist", "on the due-date button");
    const knopf = seite.locator('button[data-tip="Frist der neuen Aufgabe"]');
    await seite.keyboard.press("Enter");
    const menue = seite.locator(".pim-menue[role=menu]");
    await menue.waitFor();
    const [k, m] = [await knopf.boundingBox(), await menue.boundingBox()];
    assert.ok(Math.abs(m.x - k.x) <= 2 && m.y >= k.y + k.height && m.y <= k.y + k.height + 12, `menu at ${JSON.stringify(m)}, button at ${JSON.stringify(k)}`);
    await fokusIst((f) => f === "menue:Ohne Frist", "on the menu's first entry");
    await seite.keyboard.press("ArrowDown");
    await fokusIst((f) => f === "menue:Heute", "on the second entry");
    await seite.keyboard.press("ArrowDown");
    await fokusIst((f) => f === "menue:Morgen", "on the third entry");
    await seite.keyboard.press("Enter");
    await menue.waitFor({ state: "detached" });
    await fokusIst((f) => f === "Morgen", "back on the button, which names the chosen date");
    await seite.locator('nav.leiste [data-eintrag="mail"]').click();
    await listenzeile(seite, "Angebot mit Anlage").waitFor({ timeout: 30_000 });
  });
});

describe("a grey Speichern", () => {
  it("says that the title is missing when only a place is typed", async () => {
    await seite.locator('nav.leiste [data-eintrag="kalender"]').click();
    await seite.locator('[data-modul="kalender"]').waitFor();
    await seite.getByRole("button", { name: "Neu", exact: true }).click();
    const editor = seite.getByRole("dialog", { name: "Neuer Termin" });
    await editor.getByPlaceholder("Raum, Adresse, Link").fill("Raum Elbe");
    const speichern = editor.getByRole("button", { name: "Speichern" });
    assert.equal(await speichern.isDisabled(), true);
    assert.equal(await speichern.getAttribute("title"), "Bitte einen Titel eingeben.");
    for (const [breite, hoehe] of GROESSEN) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      await imFenster(seite, editor.getByText("Bitte einen Titel eingeben.", { exact: true }));
    }
    await seite.setViewportSize({ width: 1440, height: 900 });
    await bilder("termin-ohne-titel");
    await editor.getByRole("button", { name: "Abbrechen" }).click();
    await editor.waitFor({ state: "detached" });
    await seite.locator('nav.leiste [data-eintrag="mail"]').click();
    await listenzeile(seite, "Angebot mit Anlage").waitFor({ timeout: 30_000 });
  });
});

describe("searching", () => {
  const lesekopf = () => seite.locator(".lesebereich h1").first();

  it("opens the first hit of the Ctrl+K card with Enter", async () => {
    await seite.keyboard.press("Control+k");
    const karte = seite.getByRole("dialog", { name: "Suche" });
    await karte.waitFor();
    await seite.keyboard.type("Strategieklausur");
    await seite.keyboard.press("Enter");
    await karte.waitFor({ state: "detached", timeout: 20_000 });
    await bis(async () => /Strategieklausur/.test((await lesekopf().textContent()) ?? ""), "the hit open in the reading pane", 20_000);
    // Its row has the focus, as after a click: the keys go on from there.
    const offen = await lesekopf().textContent();
    await fokusIst((f) => f === `zeile:${offen}`, "on the opened hit's row");
  });

  it("walks the hits of the Ctrl+K card with the arrows", async () => {
    await seite.keyboard.press("Control+k");
    const karte = seite.getByRole("dialog", { name: "Suche" });
    await karte.waitFor();
    await seite.keyboard.type("Angebot");
    const treffer = karte.locator("button.treffer");
    await treffer.first().waitFor({ timeout: 20_000 });
    await seite.keyboard.press("ArrowDown");
    await bis(() => treffer.first().evaluate((el) => el === document.activeElement), "the first hit has the focus", 10_000);
    await bilder("suchkarte-pfeil");
    if ((await treffer.count()) > 1) {
      await seite.keyboard.press("ArrowDown");
      await bis(() => treffer.nth(1).evaluate((el) => el === document.activeElement), "the second hit has the focus", 10_000);
      await seite.keyboard.press("ArrowUp");
    }
    await seite.keyboard.press("ArrowUp");
    await bis(() => karte.getByRole("textbox", { name: "Suchen" }).evaluate((el) => el === document.activeElement), "back in the field", 10_000);
    await seite.keyboard.press("ArrowDown");
    const betreff = (await treffer.first().locator("b").textContent()) ?? "";
    await seite.keyboard.press("Enter");
    await karte.waitFor({ state: "detached", timeout: 20_000 });
    await bis(async () => (await lesekopf().textContent()) === betreff, "the hit open in the reading pane", 20_000);
  });

  const listentitel = () => seite.locator(".liste .liste-titel h2").textContent();
  async function listeDurchsuchen(text) {
    await seite.getByRole("button", { name: "In den Nachrichten suchen" }).click();
    const feld = seite.getByPlaceholder("Suchen und Eingabe drücken");
    await feld.fill(text);
    await feld.press("Enter");
    await bis(async () => (await listentitel()) === "Suche", "the list titled „Suche“", 10_000);
    return feld;
  }

  it("leaves the list's search with Escape and with a click on the folder", async () => {
    await seite.locator('.ordner-baum [data-ordner="Posteingang"]').click();
    await bis(async () => (await listentitel()) === "Posteingang", "the inbox open", 10_000);
    const feld = await listeDurchsuchen("Angebot");
    await feld.press("Escape");
    await bis(async () => (await listentitel()) === "Posteingang", "the list titled with its folder after Escape", 10_000);
    assert.equal(await feld.count(), 0, "the search field is gone");
    await fokusIst((f) => f?.startsWith("zeile:"), "on a row of the list after Escape");

    await listeDurchsuchen("Angebot");
    await seite.locator('.ordner-baum [data-ordner="Posteingang"]').click();
    await bis(async () => (await listentitel()) === "Posteingang", "the list titled with its folder after the click", 10_000);
    assert.equal(await seite.getByPlaceholder("Suchen und Eingabe drücken").count(), 0);
  });
});

describe("the top bar's badge", () => {
  it("ends a long folder name in „…“, names it whole on hover, and does not wrap at 1100 pixels", async () => {
    const lang = "Projekte Halle Süd — Ausschreibung, Nachträge und Abnahme 2026 (Bauabschnitt II)";
    await umgebung.aufrufen("ordner_anlegen", { name: lang });
    await seite.reload();
    await seite.locator(`.ordner-baum [data-ordner="${lang}"]`).click({ timeout: 30_000 });
    const abzeichen = seite.getByTestId("abzeichen");
    await bis(async () => (await abzeichen.textContent()) === lang, "the badge names the folder", 10_000);
    for (const [breite, hoehe] of GROESSEN) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      const lage = await abzeichen.evaluate((el) => {
        const produkt = el.parentElement.querySelector(".produkt");
        const stil = getComputedStyle(el);
        return {
          abgeschnitten: el.scrollWidth > el.clientWidth,
          auslassung: stil.textOverflow,
          einzeilig: el.getBoundingClientRect().height < 26,
          produktGanz: produkt.scrollWidth <= produkt.clientWidth && produkt.getBoundingClientRect().height < 26,
        };
      });
      assert.deepEqual(lage, { abgeschnitten: true, auslassung: "ellipsis", einzeilig: true, produktGanz: true }, `at ${breite}`);
    }
    await seite.setViewportSize({ width: 1440, height: 900 });
    assert.equal(await tooltipPruefen(seite, abzeichen), lang);
    await bilder("abzeichen-lang");
    await seite.mouse.move(700, 500);
  });
});

describe("a mail the server refuses", () => {
  it("stands in the outbox within seconds, with the reason in German and the server's text behind a toggle", async () => {
    await seite.locator('.ordner-baum [data-ordner="Posteingang"]').click();
    await umgebung.postfach.stoerung({ operation: "CreateItem", art: "http", status: 503, anzahl: 50 });
    const dialog = await neueNachricht();
    await seite.keyboard.type("lea.sommer@example.net");
    await zeile(dialog, "Betreff").fill("Abgewiesen vom Server");
    const abgeschickt = Date.now();
    await dialog.getByRole("button", { name: "Senden" }).click();
    await dialog.waitFor({ state: "detached", timeout: 20_000 });
    const ausgang = seite.locator(".ordner-zeile.postausgang");
    await ausgang.getByText("Server nicht erreichbar").waitFor({ timeout: 15_000 });
    assert.ok(Date.now() - abgeschickt < 15_000);
    assert.match(await ausgang.textContent(), /noch auf diesem Rechner/);
    await ausgang.click();
    await seite.locator(".liste [data-zeile]", { hasText: "Abgewiesen vom Server" }).click();
    const fehler = seite.locator(".ausgang-fehler");
    // A 503 comes from in front of the server after the mail went out: whether it arrived is open, and it is looked
    // for before it goes again.
    await fehler.getByText(/^Der Server war gerade nicht erreichbar\. Ob die Nachricht ihn kurz davor noch erreicht hat, ist offen/).waitFor();
    assert.equal(await fehler.locator("details pre").isVisible(), false, "the server's text waits behind the toggle");
    await bilder("postausgang-grund");
    await fehler.getByText("Einzelheiten").click();
    assert.match(await fehler.locator("details pre").textContent(), /\(503\)/);
    await bilder("postausgang-einzelheiten");
    await seite.getByRole("button", { name: "Verwerfen" }).click();
    await ausgang.waitFor({ state: "detached", timeout: 20_000 });
  });
});
