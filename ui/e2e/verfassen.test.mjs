// The compose form's address lines in the browser, against korbel --browser with the seeded fake Exchange mailbox:
// a typed address is never swapped for an offered one, nor is a text ended by a comma or by clicking Senden, a chosen
// entry is taken, a column pasted from a spreadsheet
// becomes one address per line and each of them receives the mail, an entry that is no address is marked at once
// and Senden names every such entry, the core's refusals reach the screen without its internal word, Cc and Bcc put
// the focus into their line, and a reply to all of a message stored with part of its recipients says so. Run through
// src/testing/mit_sitzung.sh; exits 77 (skipped) without it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { bildAblegen, bis, imFenster, listenzeile, mitPostfach, speicherSql, tooltipPruefen } from "./werkzeug.mjs";

const SABINE = { name: "Sabine Roth", email: "sabine.roth@example.org" };
const PETER = { name: "Peter Roth", email: "peter.roth@example.org" };
const THOMAS = { name: "Thomas Roth", email: "thomas.roth@example.org" };
const GROESSEN = [[1440, 900], [1100, 700]];

let umgebung;
let seite;

before(async () => {
  umgebung = await mitPostfach();
  seite = umgebung.seite;
  // People the completion knows (as if mailed before), all found by "roth@example.org".
  for (const p of [SABINE, PETER, THOMAS]) {
    speicherSql(umgebung, `INSERT OR REPLACE INTO gesendet_an (schluessel, adresse, name, anzahl) VALUES ('${p.email}', '${p.email}', '${p.name}', 3)`);
  }
  await seite.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  await seite.reload();
  await listenzeile(seite, "Angebot mit Anlage").waitFor({ timeout: 30_000 });
});
after(async () => {
  await umgebung?.aufraeumen();
});

/** What has the focus: its accessible label, else its text. */
const fokus = () => seite.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent?.trim() ?? null);

async function fokusIst(erwartet) {
  let zuletzt = null;
  try {
    await bis(async () => (zuletzt = await fokus()) === erwartet, `focus on ${erwartet}`, 10_000);
  } catch {
    assert.equal(zuletzt, erwartet);
  }
}

async function neueNachricht() {
  await seite.getByRole("button", { name: "Neue Nachricht" }).click();
  const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
  await dialog.waitFor();
  await fokusIst("An");
  return dialog;
}

const zeile = (dialog, name) => dialog.getByRole("textbox", { name, exact: true });
/** The addresses of a line's chips, as their remove buttons name them. */
const chips = (dialog, name) =>
  zeile(dialog, name)
    .locator("xpath=..")
    .locator(".chip button")
    .evaluateAll((bs) => bs.map((b) => b.getAttribute("aria-label").replace(/ entfernen$/, "")));

/** Sends the open form and answers the mail as the fake server received it. */
async function sendenUndEmpfangen(dialog, betreff) {
  await dialog.getByRole("button", { name: "Senden" }).click();
  await dialog.waitFor({ state: "detached", timeout: 20_000 });
  await bis(async () => (await umgebung.postfach.gesendet()).some((g) => g.betreff === betreff), `„${betreff}“ beim Server`);
  return (await umgebung.postfach.gesendet()).find((g) => g.betreff === betreff);
}

async function verwerfen(dialog) {
  await dialog.getByRole("button", { name: "Schließen" }).click();
  await dialog.waitFor({ state: "detached" });
}

describe("what was typed in an address line", () => {
  const faelle = [
    // What is typed, the keys after it, and the one address the mail goes to.
    { name: "a typed address beside an offered other person, Tab", tippen: "roth@example.org", tasten: ["Tab"], an: "roth@example.org" },
    { name: "a typed address beside an offered other person, Enter", tippen: "roth@example.org", tasten: ["Enter", "Tab"], an: "roth@example.org" },
    { name: "the entry chosen with the arrow keys, Tab", tippen: "roth", waehlen: PETER.name, tasten: ["Tab"], an: PETER.email },
    { name: "the one entry a name fits, Tab", tippen: "sabine", tasten: ["Tab"], an: SABINE.email },
  ];
  for (const [i, f] of faelle.entries()) {
    it(`${f.name}: the mail goes to ${f.an}`, async () => {
      const dialog = await neueNachricht();
      await seite.keyboard.type(f.tippen);
      const angebot = dialog.getByRole("listbox");
      await angebot.getByRole("option", { name: new RegExp(f.tippen === "sabine" ? SABINE.name : "Roth") }).first().waitFor();
      assert.equal(await angebot.locator('[aria-selected="true"]').count(), 0, "nothing is chosen before the arrow keys");
      if (f.waehlen) {
        await bis(async () => {
          await seite.keyboard.press("ArrowDown");
          return (await angebot.locator('[aria-selected="true"]').textContent()).includes(f.waehlen);
        }, `${f.waehlen} gewählt`, 10_000);
      }
      if (i === 0) await bildAblegen(seite, "verfassen-angebot-vor-tab");
      for (const t of f.tasten) await seite.keyboard.press(t);
      await fokusIst("Betreff");
      assert.deepEqual(await chips(dialog, "An"), [f.an]);
      const betreff = `Adresse ${i + 1}: ${f.name}`;
      await seite.keyboard.type(betreff);
      const mail = await sendenUndEmpfangen(dialog, betreff);
      assert.deepEqual(mail.an, [f.an]);
    });
  }
});

describe("a column of addresses pasted from a spreadsheet", () => {
  const SPALTE = ["gerd.hahn@example.org", "ina.jung@example.org", "karl.lenz@example.org", "olga.berg@example.org", "paul.wirt@example.org"];

  it("becomes five addresses, and all five receive the mail", async () => {
    const dialog = await neueNachricht();
    // As a spreadsheet puts a column on the clipboard: one cell per line, Windows line ends, a last line end.
    await seite.evaluate((text) => navigator.clipboard.writeText(text), SPALTE.join("\r\n") + "\r\n");
    await seite.keyboard.press("Control+V");
    await bis(async () => (await chips(dialog, "An")).length === 5, "fünf Adressen in „An“", 10_000);
    assert.deepEqual(await chips(dialog, "An"), SPALTE);
    assert.equal(await dialog.locator(".chip.falsch").count(), 0);
    for (const [breite, hoehe] of GROESSEN) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      await bildAblegen(seite, `verfassen-spalte-${breite}`);
    }
    await seite.setViewportSize({ width: 1440, height: 900 });
    await zeile(dialog, "Betreff").fill("Einladung an die Liste");
    const mail = await sendenUndEmpfangen(dialog, "Einladung an die Liste");
    assert.deepEqual(mail.an, SPALTE);
  });
});

describe("entries that are no address", () => {
  it("are marked at once with the reason on hover, and Senden names every one of them", async () => {
    const dialog = await neueNachricht();
    // A name the completion does not know (one it knows would be completed: the text is no address).
    await seite.keyboard.type("hans.meier");
    await seite.keyboard.press("Tab");
    await fokusIst("Betreff");
    const falsch = dialog.locator(".chip.falsch");
    await falsch.first().waitFor();
    assert.equal(await tooltipPruefen(seite, falsch.first()), "„hans.meier“ ist keine E-Mail-Adresse. Es fehlt das „@“.");
    await bildAblegen(seite, "verfassen-falsche-adresse-tip");
    await dialog.getByRole("button", { name: "Cc", exact: true }).click();
    await fokusIst("Cc");
    await seite.evaluate((text) => navigator.clipboard.writeText(text), "ina jung@example.org\nkarl.lenz@example.org\njörg@example.org");
    await seite.keyboard.press("Control+V");
    await bis(async () => (await chips(dialog, "Cc")).length === 3, "drei Einträge in „Cc“", 10_000);
    assert.equal(await falsch.count(), 3);
    await zeile(dialog, "Betreff").fill("Nicht an falsche Adressen");
    await dialog.getByRole("button", { name: "Senden" }).click();
    const hinweis = dialog.locator(".verfassen-hinweis");
    await hinweis.waitFor();
    assert.equal(
      await hinweis.textContent(),
      "„hans.meier“, „ina jung@example.org“ und „jörg@example.org“ sind keine E-Mail-Adressen.",
    );
    for (const [breite, hoehe] of GROESSEN) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      await bildAblegen(seite, `verfassen-falsche-adressen-${breite}`);
    }
    await seite.setViewportSize({ width: 1440, height: 900 });
    assert.equal(await dialog.isVisible(), true, "the form stays open with everything in it");
    assert.equal((await umgebung.postfach.gesendet()).some((g) => g.betreff === "Nicht an falsche Adressen"), false);
    const ausgang = await umgebung.aufrufen("postausgang");
    assert.equal(ausgang.some((e) => e.betreff === "Nicht an falsche Adressen"), false, "nothing was queued");
    await verwerfen(dialog);
  });

  it("a name typed the directory's way, „Roth, Sabine“, stays as typed at the comma and when Senden is clicked", async () => {
    const dialog = await neueNachricht();
    await seite.keyboard.type("Roth, Sabine");
    await dialog.getByRole("listbox").getByRole("option", { name: new RegExp(SABINE.name) }).waitFor();
    await dialog.getByRole("button", { name: "Senden" }).click();
    const hinweis = dialog.locator(".verfassen-hinweis");
    await hinweis.waitFor();
    assert.equal(await hinweis.textContent(), "„Roth“ und „Sabine“ sind keine E-Mail-Adressen.");
    assert.deepEqual(await chips(dialog, "An"), ["Roth", "Sabine"]);
    assert.equal(await dialog.locator(".chip.falsch").count(), 2);
    await bildAblegen(seite, "verfassen-roth-sabine");
    assert.equal(await dialog.isVisible(), true, "the form stays open with everything in it");
    await verwerfen(dialog);
  });

  it("an address in the own network is sent as the core sends it, not marked", async () => {
    const dialog = await neueNachricht();
    await seite.keyboard.type("admin@intranet,");
    assert.deepEqual(await chips(dialog, "An"), ["admin@intranet"]);
    assert.equal(await dialog.locator(".chip.falsch").count(), 0);
    await verwerfen(dialog);
  });

  it("a refusal of the core reads as its sentence, without the core's word for its kind", async () => {
    const dialog = await neueNachricht();
    await zeile(dialog, "Betreff").fill("Ohne Empfänger");
    await dialog.getByRole("button", { name: "Senden" }).click();
    const hinweis = dialog.locator(".verfassen-hinweis");
    await hinweis.waitFor();
    assert.equal(await hinweis.textContent(), "Es fehlt ein Empfänger.");
    await verwerfen(dialog);
  });
});

describe("the Cc and Bcc buttons", () => {
  it("put the focus into the line they show, where typing lands", async () => {
    const dialog = await neueNachricht();
    for (const name of ["Cc", "Bcc"]) {
      await dialog.getByRole("button", { name, exact: true }).click();
      await fokusIst(name);
      await seite.keyboard.type(`${name.toLowerCase()}@example.org,`);
      assert.deepEqual(await chips(dialog, name), [`${name.toLowerCase()}@example.org`]);
    }
    await bildAblegen(seite, "verfassen-cc-bcc");
    await verwerfen(dialog);
  });
});

describe("a reply to all of a message stored with part of its recipients", () => {
  const BETREFF = "Quartalsbericht";
  const HINWEIS = "Die Nachricht war zu groß und ist nur gekürzt gespeichert — An: 4 von 50.000 Empfängern.";
  const NOTIZ = "Die Empfängerliste der Nachricht ist nur gekürzt gespeichert (An: 4 von 50.000) — die Antwort geht nur an die gespeicherten Empfänger.";

  it("says so above the recipients, at both window sizes", async () => {
    const an = [
      { name: "Anna Berger", email: "anna.berger@example.org" },
      { name: "Gerd Hahn", email: "gerd.hahn@example.org" },
      { name: "Ina Jung", email: "ina.jung@example.org" },
      { name: "Karl Lenz", email: "karl.lenz@example.org" },
    ];
    const vorher = speicherSql(umgebung, `SELECT an_liste FROM messages WHERE subject = '${BETREFF}'`);
    speicherSql(
      umgebung,
      `UPDATE messages SET extensions = json_object('gekuerzt', '${HINWEIS}'), an_liste = '${JSON.stringify(an)}' WHERE subject = '${BETREFF}'`,
    );
    try {
      await seite.reload();
      await listenzeile(seite, BETREFF).click();
      await seite.locator(".lese-kopf .lese-unvollstaendig").waitFor();
      await seite.locator(".antwort-knoepfe").getByRole("button", { name: "Allen" }).click();
      const dialog = seite.getByRole("dialog", { name: /^Antwort an alle/ });
      const notiz = dialog.locator(".verfassen-felder [role=note]");
      await notiz.waitFor();
      assert.equal((await notiz.textContent()).trim(), NOTIZ);
      await bis(async () => (await chips(dialog, "An")).length === 4, "Absender und drei gespeicherte Empfänger", 10_000);
      const ueber = await notiz.boundingBox();
      const anZeile = await zeile(dialog, "An").boundingBox();
      assert.ok(ueber.y + ueber.height <= anZeile.y, "the note stands above the recipients");
      for (const [breite, hoehe] of GROESSEN) {
        await seite.setViewportSize({ width: breite, height: hoehe });
        await notiz.waitFor();
        await bildAblegen(seite, `verfassen-allen-gekuerzt-${breite}`);
      }
      await seite.setViewportSize({ width: 1440, height: 900 });
      await verwerfen(dialog);
    } finally {
      speicherSql(umgebung, `UPDATE messages SET extensions = '{}', an_liste = '${vorher.replaceAll("'", "''")}' WHERE subject = '${BETREFF}'`);
    }
  });
});

describe("a reply or forward of a message stored cut", () => {
  const BETREFF = "Besprechungsnotizen";
  const HINWEIS = "Die Nachricht war zu groß und ist nur gekürzt gespeichert — Inhalt: 11 von 78 Zeichen.";
  const NOTIZ = `Das Zitat ist unvollständig: ${HINWEIS}`;
  const GANZ = "Einzelheiten folgen";
  let vorher;

  /** Stores the message cut (its first line, and the note), as a sync of a too large mail leaves it. */
  const kuerzen = () => {
    vorher ??= speicherSql(umgebung, `SELECT quote(body_text), quote(body_html), quote(extensions) FROM messages WHERE subject = '${BETREFF}'`).split("|");
    // Nothing of it is left to ask for again either: the sync would load it whole meanwhile.
    speicherSql(umgebung, `UPDATE messages SET body_text = 'Hallo Anna,', body_html = NULL, extensions = json_object('gekuerzt', '${HINWEIS}') WHERE subject = '${BETREFF}'; DELETE FROM baseline WHERE collection LIKE char(31) || 'nachholen' || char(31) || '%'`);
  };
  const zuruecksetzen = () =>
    vorher && speicherSql(umgebung, `UPDATE messages SET body_text = ${vorher[0]}, body_html = ${vorher[1]}, extensions = ${vorher[2]} WHERE subject = '${BETREFF}'`);
  const serverId = async () => (await umgebung.postfach.nachrichten("inbox")).find((n) => n.betreff === BETREFF).id;

  async function oeffnen(knopf, name) {
    // What the case before changed at the server (read, answered) is fetched first, whole: a sync after the cut
    // would replace the cut copy.
    await umgebung.aufrufen("sync_now");
    kuerzen();
    await seite.reload();
    await listenzeile(seite, BETREFF).click();
    await seite.locator(".lese-kopf .lese-unvollstaendig").waitFor();
    await seite.locator(".antwort-knoepfe").getByRole("button", { name: knopf }).click();
    const dialog = seite.getByRole("dialog", { name });
    const notiz = dialog.locator(".verfassen-zitatnotiz");
    await notiz.waitFor();
    return { dialog, notiz, editor: dialog.getByRole("textbox", { name: "Nachricht" }) };
  }
  /** The note's sentence and the labels of its buttons. */
  const notizText = async (notiz) =>
    [await notiz.locator(".zitatnotiz-text").textContent(), ...(await notiz.locator("button").allTextContents())].map((t) => t.trim()).join(" | ");
  async function notizIst(notiz, erwartet) {
    let zuletzt = "";
    try {
      await bis(async () => (zuletzt = await notizText(notiz)) === erwartet, erwartet, 30_000);
    } catch {
      assert.equal(zuletzt, erwartet);
    }
  }
  async function schliessenOhneEntwurf(dialog) {
    await dialog.getByRole("button", { name: "Schließen" }).click();
    await dialog.waitFor({ state: "detached" });
  }
  after(zuruecksetzen);

  it("says the quote is incomplete, loads the whole mail and sends its quote below what was typed", async () => {
    const { dialog, notiz, editor } = await oeffnen("Antworten", /^Antwort an /);
    assert.equal(await notizText(notiz), `${NOTIZ} | Ganze Nachricht laden`);
    assert.ok(!(await editor.textContent()).includes(GANZ), "the cut quote lacks the rest");
    for (const [breite, hoehe] of GROESSEN) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      await imFenster(seite, dialog.getByRole("button", { name: "Ganze Nachricht laden" }));
      await bildAblegen(seite, `verfassen-zitat-gekuerzt-${breite}`);
    }
    await seite.keyboard.type("Danke, bis Montag!");
    await dialog.getByRole("button", { name: "Ganze Nachricht laden" }).click();
    await notizIst(notiz, "Die ganze Nachricht ist geladen — das Zitat ist jetzt vollständig.");
    assert.ok((await editor.textContent()).includes(GANZ));
    assert.equal(await editor.locator("[data-zarn-zitat]").count(), 1);
    for (const [breite, hoehe] of GROESSEN) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      await bildAblegen(seite, `verfassen-zitat-geladen-${breite}`);
    }
    await seite.setViewportSize({ width: 1440, height: 900 });
    const mail = await sendenUndEmpfangen(dialog, `Re: ${BETREFF}`);
    const klar = mail.mime.replace(/=\r?\n/g, "");
    assert.ok(klar.includes("Danke, bis Montag!"), "what was typed");
    assert.ok(klar.includes(GANZ), "the whole quote");
  });

  it("leaves a quote the user changed as it is and offers the whole one below it", async () => {
    const { dialog, notiz, editor } = await oeffnen("Weiterleiten", "Weiterleiten");
    await editor.locator("[data-zarn-zitat] > div").first().click();
    await seite.keyboard.press("End");
    await seite.keyboard.type(" (gekürzt)");
    await dialog.getByRole("button", { name: "Ganze Nachricht laden" }).click();
    await notizIst(notiz, "Die ganze Nachricht ist geladen. Am Zitat hast du schon etwas geändert, deshalb bleibt es, wie es ist. | Vollständiges Zitat darunter einfügen");
    assert.equal(await editor.locator("[data-zarn-zitat]").count(), 1);
    assert.ok((await editor.textContent()).includes("(gekürzt)"));
    await seite.setViewportSize({ width: 1100, height: 700 });
    await bildAblegen(seite, "verfassen-zitat-angeboten-1100");
    await dialog.getByRole("button", { name: "Vollständiges Zitat darunter einfügen" }).click();
    await notizIst(notiz, "Das vollständige Zitat steht jetzt unter dem bearbeiteten.");
    const zitate = editor.locator("[data-zarn-zitat]");
    assert.equal(await zitate.count(), 2);
    assert.ok((await zitate.nth(0).textContent()).includes("(gekürzt)"));
    assert.ok((await zitate.nth(1).textContent()).includes(GANZ));
    await bildAblegen(seite, "verfassen-zitat-eingefuegt-1100");
    await seite.setViewportSize({ width: 1440, height: 900 });
    await schliessenOhneEntwurf(dialog);
  });

  it("says so when the server hands the mail out only cut, or cannot be reached, and keeps the quote", async () => {
    const id = await serverId();
    const faelle = [
      {
        name: "nur-gekuerzt",
        stoeren: () => umgebung.postfach.inhaltFehler({ id, code: "ErrorCorruptData" }),
        heilen: () => umgebung.postfach.inhaltFehler({ id, code: "" }),
        text: "Der Server gibt die Nachricht nur gekürzt heraus — das Zitat bleibt unvollständig. | Noch einmal versuchen",
      },
      {
        name: "fehler",
        stoeren: () => umgebung.postfach.stoerung({ operation: "GetItem", art: "http", status: 500, anzahl: 1 }),
        heilen: async () => undefined,
        text: "Die ganze Nachricht ließ sich nicht vom Server laden — das Zitat bleibt unvollständig. | Noch einmal versuchen",
        grund: /GetItem/,
      },
    ];
    for (const f of faelle) {
      const { dialog, notiz, editor } = await oeffnen("Antworten", /^Antwort an /);
      const zitat = await editor.locator("[data-zarn-zitat]").innerHTML();
      await f.stoeren();
      try {
        await dialog.getByRole("button", { name: "Ganze Nachricht laden" }).click();
        await dialog.getByRole("button", { name: "Noch einmal versuchen" }).waitFor({ timeout: 30_000 });
        assert.equal(await notizText(notiz), f.text);
        assert.equal(await editor.locator("[data-zarn-zitat]").innerHTML(), zitat, f.name);
        if (f.grund) {
          // What the core said stays behind "Einzelheiten".
          const grund = notiz.locator("details");
          assert.equal(await grund.evaluate((d) => d.open), false);
          await grund.locator("summary").click();
          assert.match(await grund.textContent(), f.grund);
        }
        for (const [breite, hoehe] of GROESSEN) {
          await seite.setViewportSize({ width: breite, height: hoehe });
          await bildAblegen(seite, `verfassen-zitat-${f.name}-${breite}`);
        }
        await seite.setViewportSize({ width: 1440, height: 900 });
      } finally {
        await f.heilen();
      }
      await schliessenOhneEntwurf(dialog);
    }
  });
});
