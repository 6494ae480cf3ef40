// The mail screens by keyboard and by dragging, in the browser: a new mail typed with Tab between its fields, the
// folder rail and the message list as one Tab stop each with the arrow keys inside, the open folder named above the
// list and in the top bar, the page keys, Pos1 and Ende in the list and all of them under "Tastenkürzel", the key for
// a new mail that reaches the page in a browser, a message dragged onto a folder, and the note over the list after a
// drag (an old one gone, a refused drop explained). Against korbel --browser with the seeded fake Exchange mailbox;
// run through src/testing/mit_sitzung.sh, exits 77 (skipped) without it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { bildAblegen, bis, listenzeile, mitPostfach, trotzAbgleich } from "./werkzeug.mjs";

let umgebung;
let seite;

before(async () => {
  umgebung = await mitPostfach();
  seite = umgebung.seite;
  await listenzeile(seite, "Angebot mit Anlage").waitFor({ timeout: 30_000 });
});
after(async () => {
  await umgebung?.aufraeumen();
});

const ordner = (name) => seite.locator(`.ordner-baum [data-ordner="${name}"]`);
const liegtIn = async (rolle, betreff) => (await umgebung.postfach.nachrichten(rolle)).some((n) => n.betreff === betreff);

/** What has the focus: its accessible label, a row's subject, or a folder's name. */
const fokus = () =>
  seite.evaluate(() => {
    const el = document.activeElement;
    if (!el) return null;
    if (el.matches("[data-zeile]")) return `zeile:${el.querySelector(".zeile-betreff")?.textContent}`;
    if (el.matches("[data-ordner]")) return `ordner:${el.getAttribute("data-ordner")}`;
    return el.getAttribute("aria-label") ?? el.textContent?.trim() ?? el.tagName;
  });

/** Waits until the focus is on `erwartet` (as `fokus` names it); fails naming where it is. */
async function fokusIst(erwartet, text = "") {
  let zuletzt = null;
  try {
    await bis(async () => (zuletzt = await fokus()) === erwartet, `focus on ${erwartet}`, 10_000);
  } catch {
    assert.equal(zuletzt, erwartet, text);
  }
}

describe("a new mail typed with the keyboard", () => {
  const faelle = [
    // An address the completion offers (it knows the sender) and one it does not know.
    { an: "jonas.keller@example.org", betreff: "Nur mit der Tastatur", text: "Zeile eins, getippt ohne Maus." },
    { an: "neu.hier@example.net", betreff: "Auch ohne Vorschlag", text: "Tab macht die Adresse fertig." },
  ];
  for (const f of faelle) {
    it(`An „${f.an}“, Tab, subject, Tab, text: each lands in its field and is sent`, async () => {
      await seite.getByRole("button", { name: "Neue Nachricht" }).click();
      const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
      await dialog.waitFor();
      await fokusIst("An");
      await seite.keyboard.type(f.an);
      await seite.keyboard.press("Tab");
      await fokusIst("Betreff");
      await seite.keyboard.type(f.betreff);
      await seite.keyboard.press("Tab");
      await fokusIst("Nachricht");
      await seite.keyboard.type(f.text);
      await dialog.locator(".chip", { hasText: f.an === "jonas.keller@example.org" ? "Jonas Keller" : f.an }).waitFor();
      assert.equal(await dialog.getByRole("textbox", { name: "An", exact: true }).inputValue(), "");
      assert.equal(await dialog.getByRole("textbox", { name: "Betreff" }).inputValue(), f.betreff);
      // Cc and Bcc stay within reach: Shift+Tab from the subject reaches them.
      await dialog.getByRole("textbox", { name: "Betreff" }).focus();
      await seite.keyboard.press("Shift+Tab");
      await fokusIst("Bcc");
      await seite.keyboard.press("Shift+Tab");
      await fokusIst("Cc");
      await bildAblegen(seite, `tastatur-verfassen-${f.an.split("@")[0]}`);
      await dialog.getByRole("button", { name: "Senden" }).click();
      await dialog.waitFor({ state: "detached", timeout: 20_000 });
      await bis(async () => (await umgebung.postfach.gesendet()).some((g) => g.betreff === f.betreff), `„${f.betreff}“ beim Server`);
      const mail = (await umgebung.postfach.gesendet()).find((g) => g.betreff === f.betreff);
      assert.deepEqual(mail.an, [f.an]);
      assert.ok(mail.mime.replace(/=\r?\n/g, "").includes(f.text), "the typed text reached the server");
    });
  }

  it("Tab from a shown Cc line goes on to the subject, past the Bcc button", async () => {
    await seite.getByRole("button", { name: "Neue Nachricht" }).click();
    const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
    await dialog.getByRole("button", { name: "Cc", exact: true }).click();
    await dialog.getByRole("textbox", { name: "An", exact: true }).focus();
    await seite.keyboard.press("Tab");
    await fokusIst("Cc");
    await seite.keyboard.type("bob@example.org");
    await seite.keyboard.press("Tab");
    await fokusIst("Betreff");
    await dialog.locator(".chip", { hasText: "bob@example.org" }).waitFor();
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "tastatur-verfassen-cc-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });
    await dialog.getByRole("button", { name: "Schließen" }).click();
    await dialog.waitFor({ state: "detached" });
  });
});

describe("the rail and the list by keyboard", () => {
  it("reach the folders and the rows with Tab, one stop each, and move inside with the arrow keys", async () => {
    for (const [breite, hoehe] of [[1440, 900], [1100, 700]]) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      await ordner("Posteingang").click();
      await listenzeile(seite, "Angebot mit Anlage").click();
      await seite.getByRole("button", { name: "Neue Nachricht" }).focus();
      await seite.keyboard.press("Tab");
      await fokusIst("ordner:Posteingang", "the rail's stop is the open folder");
      await seite.keyboard.press("ArrowDown");
      await fokusIst("ordner:Projekte");
      await seite.keyboard.press("Enter");
      await seite.locator(".liste-titel h2", { hasText: "Projekte" }).waitFor();
      await seite.keyboard.press("ArrowUp");
      await seite.keyboard.press("Enter");
      await seite.locator(".liste-titel h2", { hasText: "Posteingang" }).waitFor();
      await fokusIst("ordner:Posteingang");
      // Folding by the side arrows: Posteingang holds Projekte and Rechnungen.
      await seite.keyboard.press("ArrowLeft");
      await ordner("Projekte").waitFor({ state: "detached" });
      await seite.keyboard.press("ArrowRight");
      await ordner("Projekte").waitFor();

      // Into the list: past the list's head, the one stop is the open row; no row's buttons lie on the way.
      const offen = listenzeile(seite, "Angebot mit Anlage");
      await offen.click();
      const meldungZu = seite.getByRole("button", { name: "Meldung schließen" });
      if ((await meldungZu.count()) > 0) await meldungZu.click();
      await seite.getByRole("tab", { name: "Markiert" }).focus();
      await seite.keyboard.press("Tab");
      await fokusIst("zeile:Angebot mit Anlage");
      await bildAblegen(seite, `tastatur-liste-${breite}`);
      const naechste = await seite.locator("[data-zeile]").evaluateAll((els) => {
        const i = els.findIndex((el) => el.classList.contains("offen"));
        return els[i + 1]?.querySelector(".zeile-betreff")?.textContent ?? null;
      });
      await seite.keyboard.press("ArrowDown");
      await fokusIst(`zeile:${naechste}`, "the focus follows the opened row");
      await listenzeile(seite, naechste).and(seite.locator(".offen")).waitFor();
      await seite.keyboard.press("ArrowUp");
      await fokusIst("zeile:Angebot mit Anlage");
      await seite.keyboard.press("Tab");
      const raus = await seite.evaluate(() => !document.activeElement?.closest(".liste-rollbar"));
      assert.ok(raus, "one Tab leaves the list");
      await seite.keyboard.press("Shift+Tab");
      await fokusIst("zeile:Angebot mit Anlage");
      // The arrows in the rail move in the rail, not in the list.
      await ordner("Posteingang").focus();
      await seite.keyboard.press("ArrowDown");
      await fokusIst("ordner:Projekte");
      await listenzeile(seite, "Angebot mit Anlage").and(seite.locator(".offen")).waitFor();
      await bildAblegen(seite, `tastatur-ordner-${breite}`);
      // From a row, left to its date group's head; from there down to the group's first row, which opens.
      await listenzeile(seite, "Angebot mit Anlage").focus();
      await seite.keyboard.press("ArrowLeft");
      const kopf = await seite.evaluate(() => document.activeElement?.matches("button.gruppe[aria-expanded=true]") ?? false);
      assert.ok(kopf, "the row's group head has the focus");
      await seite.keyboard.press("ArrowDown");
      const erste = await fokus();
      assert.match(erste, /^zeile:/);
      await listenzeile(seite, erste.slice("zeile:".length)).and(seite.locator(".offen")).waitFor();
    }
  });
});

describe("the list's heading and its page keys", () => {
  it("name the open folder above the list and in the top bar", async () => {
    const abzeichen = seite.getByTestId("abzeichen");
    for (const name of ["Rechnungen", "Projekte", "Posteingang"]) {
      await ordner(name).click();
      await seite.locator(".liste-titel h2", { hasText: name }).waitFor();
      let oben = null;
      try {
        await bis(async () => (oben = await abzeichen.textContent()) === name, name, 10_000);
      } catch {
        assert.equal(oben, name, "the top bar names the open folder");
      }
      if (name === "Rechnungen") {
        await seite.setViewportSize({ width: 1100, height: 700 });
        await bildAblegen(seite, "tastatur-titel-rechnungen-1100");
        await seite.setViewportSize({ width: 1440, height: 900 });
        await bildAblegen(seite, "tastatur-titel-rechnungen-1440");
      }
    }
    await seite.locator('[data-eintrag="kalender"]').click();
    await bis(async () => (await abzeichen.textContent()) === "Kalender", "the calendar's own title", 10_000);
    await seite.locator('[data-eintrag="mail"]').click();
    await bis(async () => (await abzeichen.textContent()) === "Posteingang", "the open folder again", 10_000);
  });

  it("Bild↓, Bild↑, Ende and Pos1 move the focus and open the row they reach", async () => {
    for (const [breite, hoehe] of [[1440, 900], [1100, 700]]) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      await ordner("Posteingang").click();
      await listenzeile(seite, "Angebot mit Anlage").waitFor();
      /** Subjects of the drawn rows, which row has the focus, which is open, and whether the focused one is in view. */
      const lage = () =>
        seite.evaluate(() => {
          const zeilen = [...document.querySelectorAll("[data-zeile]")];
          const rollbar = document.querySelector(".liste-rollbar").getBoundingClientRect();
          const fokus = zeilen.indexOf(document.activeElement);
          const r = fokus >= 0 ? zeilen[fokus].getBoundingClientRect() : null;
          return {
            anzahl: zeilen.length,
            fokus,
            offen: zeilen.findIndex((z) => z.classList.contains("offen")),
            sichtbar: !!r && r.top >= rollbar.top - 1 && r.bottom <= rollbar.bottom + 1,
          };
        });
      const erreicht = async (taste, pruefen, text) => {
        await seite.keyboard.press(taste);
        let l;
        try {
          await bis(async () => {
            l = await lage();
            return l.fokus >= 0 && l.fokus === l.offen && l.sichtbar && pruefen(l);
          }, taste, 10_000);
        } catch {
          assert.fail(`${taste} reached no open, focused row in view at ${text}: ${JSON.stringify(l)}`);
        }
        return l;
      };
      await seite.locator("[data-zeile]").first().click();
      await seite.locator("[data-zeile]").first().focus();
      const unten = await erreicht("PageDown", (l) => l.fokus > 1, "a page further down");
      await erreicht("PageDown", (l) => l.fokus > unten.fokus, "another page further down");
      await erreicht("PageUp", (l) => l.fokus === unten.fokus, "a page back up");
      await erreicht("End", (l) => l.fokus === l.anzahl - 1, "the last row");
      await seite.locator(".liste-ende", { hasText: "Alle Nachrichten geladen" }).waitFor();
      await bildAblegen(seite, `tastatur-liste-ende-${breite}`);
      await erreicht("Home", (l) => l.fokus === 0, "the first row");
      // Outside the list these keys are not the list's: in the rail they move in the rail, the open row stays.
      await ordner("Projekte").focus();
      await seite.keyboard.press("End");
      await seite.keyboard.press("PageDown");
      assert.match(await fokus(), /^ordner:/);
      assert.equal((await lage()).offen, 0, "the rail's keys leave the open message");
    }
    await seite.setViewportSize({ width: 1440, height: 900 });
  });

  it("lists the keys of the folder rail and the message list under Tastenkürzel", async () => {
    await seite.locator('[data-eintrag="einstellungen"]').click();
    await seite.locator('.einstellungen-liste [data-abschnitt="tasten"]').click();
    const gruppe = (name) => seite.locator(".tasten-gruppe", { has: seite.locator("h4", { hasText: name }) });
    const tasten = (g) =>
      g.locator(".tasten-zeile").evaluateAll((zeilen) => zeilen.map((z) => z.querySelector("dt").innerText.trim()));
    const leiste = await tasten(gruppe("Ordnerleiste"));
    const liste = await tasten(gruppe("Nachrichtenliste"));
    for (const t of ["↓", "↑", "Pos1", "Ende", "Enter", "→", "←"]) assert.ok(leiste.includes(t), `rail: ${t} in ${leiste}`);
    for (const t of ["↓", "↑", "Bild↓", "Bild↑", "Pos1", "Ende", "←", "Entf"]) assert.ok(liste.includes(t), `list: ${t} in ${liste}`);
    for (const [breite, hoehe] of [[1440, 900], [1100, 700]]) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      await gruppe("Nachrichtenliste").scrollIntoViewIfNeeded();
      await bildAblegen(seite, `tastatur-tastenkuerzel-listen-${breite}`);
    }
    await seite.setViewportSize({ width: 1440, height: 900 });
    await seite.locator('[data-eintrag="mail"]').click();
  });
});

describe("a message dragged onto a folder", () => {
  it("moves onto another folder of its mailbox, with the move's undo, and is offered no drop where it lies", async () => {
    await ordner("Posteingang").click();
    const z = listenzeile(seite, "Urlaubsplanung");
    await z.waitFor();
    // Whether a folder takes the drag: the page says so by accepting the dragover. `halten` leaves the drag running.
    const nimmt = (name, halten = false) =>
      seite.evaluate(
        ([betreff, ziel, halten]) => {
          const zeile = [...document.querySelectorAll("[data-zeile]")].find((el) => el.querySelector(".zeile-betreff")?.textContent === betreff);
          const daten = new DataTransfer();
          zeile.dispatchEvent(new DragEvent("dragstart", { bubbles: true, cancelable: true, dataTransfer: daten }));
          const ordner = document.querySelector(`.ordner-baum [data-ordner="${ziel}"]`);
          const ueber = new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: daten });
          ordner.dispatchEvent(ueber);
          if (!halten) zeile.dispatchEvent(new DragEvent("dragend", { bubbles: true, dataTransfer: daten }));
          return ueber.defaultPrevented;
        },
        [betreff, name, halten],
      );
    const betreff = "Urlaubsplanung";
    assert.equal(await nimmt("Posteingang"), false, "no drop on the folder it lies in");
    assert.equal(await nimmt("Projekte"), true);
    for (const [breite, hoehe] of [[1440, 900], [1100, 700]]) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      assert.equal(await nimmt("Projekte", true), true);
      await seite.locator('.ordner-baum [data-ordner="Projekte"].ablage').waitFor();
      await bildAblegen(seite, `tastatur-ziehen-ueber-projekte-${breite}`);
      await seite.evaluate(() => window.dispatchEvent(new DragEvent("dragend")));
      await seite.locator(".ordner-baum .ablage").waitFor({ state: "detached" });
    }

    await z.dragTo(ordner("Projekte"));
    await z.waitFor({ state: "detached", timeout: 20_000 });
    await bis(async () => !(await liegtIn("inbox", "Urlaubsplanung")), "aus dem Posteingang beim Server", 30_000);
    await ordner("Projekte").click();
    await listenzeile(seite, "Urlaubsplanung").waitFor({ timeout: 20_000 });
    await bildAblegen(seite, "tastatur-gezogen-projekte");
    await seite.locator("body").click({ position: { x: 5, y: 400 } });
    await seite.keyboard.press("Control+z");
    await seite.locator(".liste .meldung").getByText("Zurückgenommen: Verschieben.").waitFor({ timeout: 30_000 });
    await bis(() => liegtIn("inbox", "Urlaubsplanung"), "wieder im Posteingang beim Server", 30_000);
  });
});

describe("the key for a new mail in the browser", () => {
  it("lists Alt+N, which reaches the page, and Alt+N opens an empty compose dialog", async () => {
    await seite.setViewportSize({ width: 1440, height: 900 });
    await seite.locator('[data-eintrag="einstellungen"]').click();
    await seite.locator('.einstellungen-liste [data-abschnitt="tasten"]').click();
    const zeile = seite.locator(".tasten-zeile", { hasText: "Neue Mail schreiben" });
    await zeile.waitFor();
    assert.equal((await zeile.locator("dt").innerText()).trim(), "Alt + N");
    await bildAblegen(seite, "tastatur-tastenkuerzel-1440");
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "tastatur-tastenkuerzel-1100");
    await seite.keyboard.press("Alt+n");
    const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
    await dialog.waitFor();
    await fokusIst("An");
    await seite.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });
});

describe("notes over the list after a drag", () => {
  const meldung = () => seite.locator(".liste .meldung");

  it("a move replaces the note of the undo before it", async () => {
    await seite.setViewportSize({ width: 1440, height: 900 });
    await seite.locator('[data-eintrag="mail"]').click();
    await ordner("Posteingang").click();
    await listenzeile(seite, "Kurze Abstimmung").click();
    await seite.keyboard.press("Delete");
    await listenzeile(seite, "Kurze Abstimmung").waitFor({ state: "detached", timeout: 20_000 });
    await seite.locator("body").click({ position: { x: 5, y: 400 } });
    await seite.keyboard.press("Control+z");
    await meldung().getByText("Zurückgenommen: Löschen.").waitFor({ timeout: 30_000 });
    await listenzeile(seite, "Kurze Abstimmung").waitFor({ timeout: 30_000 });

    const z = listenzeile(seite, "Neue Zahlen");
    await z.dragTo(ordner("Projekte"));
    await z.waitFor({ state: "detached", timeout: 20_000 });
    await bildAblegen(seite, "tastatur-gezogen-ohne-alte-meldung");
    assert.equal(await meldung().count(), 0, `the old note still stands: ${await meldung().allInnerTexts()}`);
  });

  it("a drop on another mailbox's folder says why nothing moved", async () => {
    const { postfach } = umgebung;
    // The team mailbox beside the user's own, added in the account settings; taking it over may meet a running
    // synchronisation, and the one that follows brings its folders into the rail.
    await seite.locator('[data-eintrag="einstellungen"]').click();
    const eintrag = seite.getByTestId("geteilte-konten").locator(`[data-konto="${postfach.geteilt}"]`);
    await trotzAbgleich(
      seite,
      async () => {
        if (await eintrag.count()) return;
        await seite.getByLabel("Adresse des freigegebenen Postfachs").fill(postfach.geteilt);
        await seite.getByRole("button", { name: "Hinzufügen", exact: true }).click();
      },
      () => eintrag.waitFor({ timeout: 60_000 }),
    );
    await seite.locator('[data-eintrag="mail"]').click();
    const team = seite.locator(".ordner-rollbar section", { has: seite.locator(".postfach-kopf", { hasText: postfach.geteilt }) });
    const teamEingang = team.locator('[data-ordner="Posteingang"]');
    await teamEingang.waitFor({ timeout: 60_000 });
    const eigen = seite.locator(".ordner-rollbar section").filter({ has: seite.locator(".postfach-kopf", { hasText: postfach.adresse }) });
    await eigen.locator('[data-ordner="Posteingang"]').click();
    const z = listenzeile(seite, "Raumbuchung");
    await z.waitFor();
    for (const [breite, hoehe] of [[1440, 900], [1100, 700]]) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      const knopf = meldung().getByRole("button", { name: "Meldung schließen" });
      if ((await knopf.count()) > 0) await knopf.click();
      await z.dragTo(teamEingang);
      await meldung().getByText("Nachrichten lassen sich nur innerhalb eines Postfachs verschieben.").waitFor({ timeout: 10_000 });
      await bildAblegen(seite, `tastatur-fremdes-postfach-${breite}`);
    }
    assert.ok(await z.isVisible(), "the row stays where it was");
    assert.ok(await liegtIn("inbox", "Raumbuchung"), "still in the inbox at the server");
    // Dropped where it lies, nothing is said: there is nothing to explain.
    await meldung().getByRole("button", { name: "Meldung schließen" }).click();
    await z.dragTo(eigen.locator('[data-ordner="Posteingang"]'));
    await z.dragTo(seite.locator(".lesespalte"));
    assert.equal(await meldung().count(), 0);
    await seite.setViewportSize({ width: 1440, height: 900 });
  });
});
