// The mail screens in demo mode: list, actions and undo, the reading pane's frame with a hostile
// mail, search, compose, folder actions and the mail settings, in chromium against ui/dist.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { bildAblegen, bis, demoSitzung } from "./werkzeug.mjs";

const demo = demoSitzung();

async function oeffnen(query = "") {
  const seite = await demo.browser.kontext.newPage();
  const fehler = [];
  const fremd = [];
  seite.on("pageerror", (e) => fehler.push(String(e)));
  seite.on("request", (r) => !r.url().startsWith(demo.server.adresse) && !r.url().startsWith("data:") && fremd.push(r.url()));
  await seite.goto(`${demo.server.adresse}/__korbel/leer`);
  await seite.evaluate(() => localStorage.clear());
  await seite.goto(`${demo.server.adresse}/${query}`);
  return { seite, fehler, fremd };
}

const zeile = (seite, betreff) => seite.locator(".zeile", { hasText: betreff });
const meldung = (seite) => seite.locator(".liste .meldung");
const ordner = (seite, name) => seite.locator(`.ordner-baum [data-ordner="${name}"]`);

describe("message list", () => {
  it("groups by date, opens and marks, flags and takes it back, and keeps failed deletions", async () => {
    const { seite, fehler } = await oeffnen();
    await zeile(seite, "Abstimmung zum Angebot Halle Süd").waitFor();
    assert.deepEqual((await seite.locator(".gruppe").allInnerTexts()).slice(0, 2).map((t) => t.split("\n")[0].trim()), ["HEUTE", "GESTERN"]);

    const erste = zeile(seite, "Abstimmung zum Angebot Halle Süd");
    assert.match(await erste.getAttribute("class"), /ungelesen/);
    await erste.click();
    await seite.getByRole("heading", { name: "Abstimmung zum Angebot Halle Süd" }).waitFor();
    assert.doesNotMatch(await erste.getAttribute("class"), /ungelesen/);
    // The assistant's column stands right of the reading pane, on screen.
    const spalte = seite.locator(".ki-panel");
    await spalte.getByText("Zu dieser Mail").waitFor();
    const [lese, ki] = [await seite.locator(".lesespalte").boundingBox(), await spalte.boundingBox()];
    assert.ok(ki.x >= lese.x + lese.width - 1 && ki.y < lese.y + lese.height, JSON.stringify({ lese, ki }));
    await bildAblegen(seite, "mail-liste");

    await erste.getByRole("button", { name: "Markieren", exact: true }).click();
    await erste.getByRole("button", { name: "Markierung lösen", exact: true }).waitFor();
    await seite.keyboard.press("Control+z");
    await meldung(seite).getByText("Zurückgenommen: Markieren.").waitFor();
    await erste.getByRole("button", { name: "Markieren", exact: true }).waitFor();

    await seite.getByRole("tab", { name: "Ungelesen" }).click();
    assert.equal(await zeile(seite, "Abstimmung zum Angebot Halle Süd").count(), 0);
    assert.match(await seite.locator(".liste .zaehler").innerText(), /^2 von 9$/);
    await seite.getByRole("tab", { name: "Alle" }).click();

    // Demo mode cannot delete; the row stays and the reason shows.
    await zeile(seite, "Mittagessen am Freitag?").click();
    await seite.keyboard.press("Delete");
    await meldung(seite).getByText(/^Löschen ging nicht\. Ein Postfach lässt sich nur in der Vexo Pavon-Hülle verbinden/).waitFor();
    assert.equal(await zeile(seite, "Mittagessen am Freitag?").count(), 1);
    assert.deepEqual(fehler, []);
    await seite.close();
  });

  it("selects with Ctrl and Shift, acts on the whole selection and takes it back as one", async () => {
    const { seite } = await oeffnen();
    await zeile(seite, "Vertragsentwurf – bitte prüfen").click();
    await zeile(seite, "Protokoll der Teamrunde").click({ modifiers: ["Shift"] });
    await seite.getByText("5 ausgewählt").waitFor();
    await zeile(seite, "Reisekostenabrechnung März").click({ modifiers: ["Control"] });
    await seite.getByText("4 ausgewählt").waitFor();
    await zeile(seite, "Mittagessen am Freitag?").click({ button: "right" });
    await seite.getByRole("menuitem", { name: "Als ungelesen markieren (4)" }).click();
    assert.equal(await seite.locator(".zeile.ungelesen").count(), 5);
    await seite.keyboard.press("Control+z");
    await meldung(seite).getByText("Zurückgenommen: Als ungelesen markieren (4).").waitFor();
    await seite.keyboard.press("Control+a");
    await seite.getByText("9 ausgewählt").waitFor();
    await seite.close();
  });

  it("sorts by subject without date groups and remembers the order", async () => {
    const { seite } = await oeffnen();
    await zeile(seite, "Abstimmung zum Angebot Halle Süd").waitFor();
    await seite.getByRole("button", { name: "Sortieren nach" }).click();
    await seite.getByText("Nur „Neueste zuerst\" hat Datumsfächer — jede andere Ordnung reisst sie auseinander.").waitFor();
    await seite.getByRole("menuitemradio", { name: "Betreff A–Z" }).click();
    assert.equal(await seite.locator(".gruppe").count(), 0);
    assert.equal(await seite.locator(".zeile .zeile-betreff").first().innerText(), "Abstimmung zum Angebot Halle Süd");
    assert.equal(await seite.evaluate(() => localStorage.getItem("zarn.sortierung")), '{"feld":"betreff","ab":false}');
    await seite.close();
  });
});

describe("reading pane", () => {
  it("shows a hostile mail without running, loading or sending anything", async () => {
    const { seite, fehler, fremd } = await oeffnen();
    await ordner(seite, "Spam").click();
    await zeile(seite, "Ihr Konto wird gesperrt").click();
    const rahmen = seite.locator("iframe.html-koerper");
    await rahmen.waitFor();
    assert.equal(await rahmen.getAttribute("sandbox"), "allow-same-origin");
    const inhalt = seite.frameLocator("iframe.html-koerper");
    await inhalt.getByText("Bei Fragen erreichen Sie uns rund um die Uhr.").waitFor();
    // The scrolling box is shown at full length, and the frame grows with it.
    assert.equal(await inhalt.locator("div").first().evaluate((d) => getComputedStyle(d).overflowY), "visible");
    assert.ok((await rahmen.boundingBox()).height > 200);

    await inhalt.getByText("Jetzt bestätigen").click();
    await inhalt.getByText("Zum Kundenkonto").click();
    assert.equal(await inhalt.locator("form, script, meta[http-equiv=refresh]").count(), 0);
    await seite.waitForTimeout(500);
    assert.equal(await seite.title(), "Vexo Pavon");
    assert.deepEqual(fremd, []);
    await bildAblegen(seite, "mail-feindlich");

    // A mailto link with one address opens a new message to it.
    await inhalt.getByText("Schreiben Sie uns").click();
    const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
    await dialog.waitFor();
    await dialog.locator('.chip[title="service@konto-check.example"]').waitFor();
    assert.deepEqual(fehler, []);
    await seite.close();
  });
});

describe("search", () => {
  it("searches in the list and in the overlay, and opens a hit", async () => {
    const { seite } = await oeffnen();
    await zeile(seite, "Abstimmung zum Angebot Halle Süd").waitFor();
    await seite.getByRole("button", { name: "In den Nachrichten suchen" }).click();
    const feld = seite.getByPlaceholder("Suchen und Eingabe drücken");
    await feld.fill("Vertrag");
    await feld.press("Enter");
    await seite.locator(".liste-titel h2", { hasText: "Suche" }).waitFor();
    await seite.locator(".liste .zaehler", { hasText: "1 Treffer" }).waitFor();
    await zeile(seite, "Vertragsentwurf – bitte prüfen").waitFor();
    // Escape leaves the search: the field goes, the list shows its folder again.
    await feld.press("Escape");
    await feld.waitFor({ state: "detached" });
    await seite.locator(".liste-titel h2", { hasText: "Posteingang" }).waitFor();

    await seite.keyboard.press("Control+k");
    const karte = seite.getByRole("dialog", { name: "Suche" });
    await karte.getByRole("radio", { name: "Ordner: Posteingang" }).waitFor();
    await karte.getByPlaceholder("Betreff, Person, Text …").pressSequentially("Pläne");
    // The hits of the word typed halfway ("Plä") may show first; the list settles on those of the whole word.
    const vonTim = karte.locator(".treffer", { hasText: "Tim Kraus" });
    await vonTim.first().waitFor();
    for (let i = 0; i < 200 && (await vonTim.count()) !== 1; i++) await seite.waitForTimeout(50);
    await vonTim.waitFor();
    assert.equal(await karte.locator(".treffer mark").first().innerText(), "Pläne");
    await bildAblegen(seite, "mail-suche");
    await karte.locator(".treffer", { hasText: "Tim Kraus" }).click();
    await karte.waitFor({ state: "detached" });
    await seite.getByRole("heading", { name: "Pläne Erdgeschoss" }).waitFor();
    await seite.close();
  });
});

describe("compose", () => {
  it("completes addresses, asks before dropping a written draft, and keeps everything when sending fails", async () => {
    const { seite } = await oeffnen();
    await seite.getByRole("button", { name: "Neue Nachricht" }).click();
    const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
    const an = dialog.getByRole("textbox", { name: "An", exact: true });
    await an.fill("l");
    assert.equal(await dialog.locator(".vorschlaege li").count(), 0);
    await an.fill("lena");
    await dialog.locator(".vorschlaege li", { hasText: "Lena Brandt" }).waitFor();
    await an.press("Tab");
    await dialog.locator(".chip", { hasText: "Lena Brandt" }).waitFor();
    await dialog.getByRole("textbox", { name: "Betreff" }).fill("Fristen");
    await dialog.getByRole("textbox", { name: "Nachricht" }).fill("Passt 10 Uhr?");
    await dialog.locator(".verfassen-fuss .zaehler", { hasText: "3 Wörter · 13 Zeichen" }).waitFor();

    await dialog.getByRole("button", { name: "Senden" }).click();
    await dialog.getByRole("alert").getByText(/Ein Postfach lässt sich nur in der Vexo Pavon-Hülle verbinden/).waitFor();
    assert.equal(await dialog.getByRole("textbox", { name: "Betreff" }).inputValue(), "Fristen");

    await dialog.getByRole("textbox", { name: "Betreff" }).press("Escape");
    await dialog.getByRole("alertdialog", { name: "Entwurf behalten?" }).waitFor();
    await dialog.getByRole("button", { name: "Weiterschreiben" }).click();
    await bildAblegen(seite, "mail-verfassen");
    await dialog.getByRole("button", { name: "Schließen" }).click();
    await dialog.waitFor({ state: "detached" });
    await seite.close();
  });

  it("prefills a reply with the quote and tears off into a compose window state", async () => {
    const { seite } = await oeffnen();
    await zeile(seite, "Abstimmung zum Angebot Halle Süd").click();
    await seite.locator(".antwort-knoepfe").getByRole("button", { name: "Antworten" }).click();
    const dialog = seite.getByRole("dialog", { name: "Antwort an Lena Brandt" });
    await dialog.locator(".chip", { hasText: "Lena Brandt" }).waitFor();
    assert.equal(await dialog.getByRole("textbox", { name: "Betreff" }).inputValue(), "Re: Abstimmung zum Angebot Halle Süd");
    await dialog.locator("[data-zarn-zitat] blockquote").waitFor();
    await dialog.getByRole("button", { name: "Als eigenes Fenster — für den zweiten Bildschirm" }).click();
    // Demo mode cannot open windows; the dialog stays and says why.
    await dialog.getByRole("alert").waitFor();
    const stand = await seite.evaluate(() => Object.keys(localStorage).find((k) => k.startsWith("zarn.fensterdraft.")));
    const inhalt = JSON.parse(await seite.evaluate((k) => localStorage.getItem(k), stand));
    assert.equal(inhalt.modus, "antwort");
    assert.equal(inhalt.mailId, "attrappe-nachricht-1");
    assert.match(inhalt.html, /data-zarn-zitat/);
    await seite.close();
  });
});

describe("folder rail", () => {
  it("creates a folder, refuses a blank name and offers emptying only for trash and junk", async () => {
    const { seite } = await oeffnen();
    await ordner(seite, "Posteingang").waitFor();
    await ordner(seite, "Posteingang").click({ button: "right" });
    assert.equal(await seite.getByRole("menuitem", { name: "Ordner leeren" }).count(), 0);
    await seite.getByRole("menuitem", { name: "Neuer Unterordner" }).click();
    const popup = seite.getByRole("dialog", { name: "Neuer Ordner" });
    await popup.getByText("Neuer Ordner unter „Posteingang\"").waitFor();
    await popup.getByPlaceholder("Name des Ordners").fill("   ");
    await popup.getByPlaceholder("Name des Ordners").press("Enter");
    await popup.getByText("Ein Ordner braucht einen Namen.").waitFor();
    await popup.getByPlaceholder("Name des Ordners").fill("Belege");
    await popup.getByRole("button", { name: "Anlegen" }).click();
    await popup.waitFor({ state: "detached" });
    await ordner(seite, "Belege").waitFor();

    // A name longer than the rail ends in an ellipsis inside it; the whole name shows on hover.
    const lang = "Abrechnungen und Belege der Niederlassung Nord für den Quartalsabschluss 2026";
    await ordner(seite, "Posteingang").click({ button: "right" });
    await seite.getByRole("menuitem", { name: "Neuer Unterordner" }).click();
    await popup.getByPlaceholder("Name des Ordners").fill(lang);
    await popup.getByRole("button", { name: "Anlegen" }).click();
    await popup.waitFor({ state: "detached" });
    const name = ordner(seite, lang).locator(".ordner-name");
    await name.waitFor();
    assert.equal(await name.getAttribute("title"), lang);
    for (const [groesse, endung] of [[{ width: 1440, height: 900 }, ""], [{ width: 1100, height: 700 }, "-klein"]]) {
      await seite.setViewportSize(groesse);
      const lage = await name.evaluate((el) => {
        const text = el.firstElementChild;
        const leiste = el.closest(".ordner-baum").getBoundingClientRect();
        return {
          gekuerzt: text.scrollWidth > text.clientWidth,
          ellipse: getComputedStyle(text).textOverflow,
          drinnen: el.closest("[data-ordner]").getBoundingClientRect().right <= leiste.right + 1,
        };
      });
      assert.deepEqual(lage, { gekuerzt: true, ellipse: "ellipsis", drinnen: true }, endung);
      await bildAblegen(seite, `mail-ordner-lang${endung}`);
    }
    await seite.setViewportSize({ width: 1440, height: 900 });

    await ordner(seite, "Gelöschte Elemente").click({ button: "right" });
    await seite.getByRole("menuitem", { name: "Ordner leeren" }).click();
    await seite.getByRole("dialog", { name: "Ordner leeren" }).getByText("„Gelöschte Elemente\" leeren?").waitFor();
    await seite.getByRole("button", { name: "Abbrechen" }).click();
    await seite.close();
  });
});

describe("mail settings", () => {
  it("switches the out-of-office reply on for everyone and saves it", async () => {
    const { seite } = await oeffnen();
    await seite.locator('[data-eintrag="einstellungen"]').click();
    await seite.locator('.einstellungen-liste [data-abschnitt="abwesenheit"]').click();
    const abschnitt = seite.locator('section[data-abschnitt="abwesenheit"]');
    await abschnitt.getByRole("radio", { name: "An", exact: true }).click();
    assert.equal(await abschnitt.getByRole("combobox", { name: "Wer draussen eine Antwort bekommt" }).inputValue(), "alle");
    await abschnitt.getByRole("textbox", { name: "Antwort im Haus" }).fill("Bin im Urlaub.");
    await abschnitt.getByRole("button", { name: "Speichern" }).click();
    await abschnitt.getByText("Gespeichert — der Assistent läuft jetzt im Postfach.").waitFor();
    await bildAblegen(seite, "mail-abwesenheit");

    await seite.locator('.einstellungen-liste [data-abschnitt="regeln"]').click();
    await seite.getByText(/^Keine Regeln\. Anlegen geht per Rechtsklick/).waitFor();
    await seite.locator('.einstellungen-liste [data-abschnitt="kategorien"]').click();
    await seite.getByText(/^Noch keine Kategorien\. Leg unten eine an/).waitFor();
    await seite.close();
  });
});

describe("out-of-office text with a picture from outside", () => {
  it("loads the picture neither when the section opens nor when it shows the text again", async () => {
    const { seite, fremd, fehler } = await oeffnen();
    const BILD = "https://bilder.example/logo.png";
    await seite.locator('[data-eintrag="einstellungen"]').click();
    await seite.locator('.einstellungen-liste [data-abschnitt="abwesenheit"]').click();
    const abschnitt = seite.locator('section[data-abschnitt="abwesenheit"]');
    await abschnitt.getByRole("radio", { name: "An", exact: true }).click();
    await abschnitt.getByRole("textbox", { name: "Antwort im Haus" }).fill("Bin im Urlaub.");
    // The text as a mail program would have put it in: put into the live page here, the picture is fetched, which shows
    // that a fetch is seen.
    const draussen = abschnitt.getByRole("textbox", { name: "Antwort nach draussen" });
    await draussen.evaluate((el, bild) => {
      el.innerHTML = `<p>Bin im Urlaub.</p><p><img src="${bild}" alt="Logo"></p>`;
      el.dispatchEvent(new Event("input", { bubbles: true }));
    }, BILD);
    await bis(async () => fremd.some((u) => u.startsWith(BILD)), "Abruf des eingesetzten Bildes", 10_000);
    await abschnitt.getByRole("button", { name: "Speichern" }).click();
    await abschnitt.getByText("Gespeichert — der Assistent läuft jetzt im Postfach.").waitFor();

    // Leaving the section and opening it again shows the kept text: its picture is not fetched.
    await seite.locator('.einstellungen-liste [data-abschnitt="regeln"]').click();
    await seite.getByText(/^Keine Regeln\. Anlegen geht per Rechtsklick/).waitFor();
    fremd.length = 0;
    await seite.locator('.einstellungen-liste [data-abschnitt="abwesenheit"]').click();
    const bild = seite.locator('section[data-abschnitt="abwesenheit"] [aria-label="Antwort nach draussen"] img[alt="Logo"]');
    await bild.waitFor();
    assert.equal(await bild.evaluate((b) => b.currentSrc), "");
    assert.equal(await bild.getAttribute("src"), null);
    // Any fetch started with the picture has reached the page's log once a later call comes back.
    await seite.evaluate(() => fetch("/").then((r) => r.status));
    assert.deepEqual(fremd.filter((u) => u.startsWith(BILD)), []);
    assert.deepEqual(fehler, []);
    await bildAblegen(seite, "mail-abwesenheit-fernbild");
    await seite.close();
  });
});

describe("message window", () => {
  it("shows one message and answers it in a dialog over the window", async () => {
    const { seite } = await oeffnen("index.html?fenster=mail&id=attrappe-nachricht-2");
    await seite.getByRole("heading", { name: "Vertragsentwurf – bitte prüfen" }).waitFor();
    assert.equal(await seite.locator(".werkzeuge").count(), 0);
    await seite.getByRole("button", { name: "Weiterleiten" }).click();
    const dialog = seite.getByRole("dialog", { name: "Weiterleiten" });
    assert.equal(await dialog.getByRole("textbox", { name: "Betreff" }).inputValue(), "WG: Vertragsentwurf – bitte prüfen");
    await seite.close();
  });

  it("opens a new message, not a reply, for a mail link in the body", async () => {
    const { seite } = await oeffnen("index.html?fenster=mail&id=attrappe-nachricht-21");
    await seite.frameLocator("iframe.html-koerper").getByText("Schreiben Sie uns").click();
    const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
    await dialog.locator('.chip[title="service@konto-check.example"]').waitFor();
    assert.equal(await dialog.getByRole("textbox", { name: "Betreff" }).inputValue(), "");
    await seite.close();
  });
});
