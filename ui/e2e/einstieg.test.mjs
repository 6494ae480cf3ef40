// What a new user meets in the mail client, live: korbel --browser with the seeded fake Exchange mailbox, in a
// throw-away keychain session (src/testing/mit_sitzung.sh; exits 77 without it). The list after a search, the
// columns in a small window, menus at the window's edge, a saved draft, a reply kept as a draft and sent later, stand-in
// screens, the compose dialog's size, a reply to a mail with pictures from outside, a search for a word found nowhere
// and the selection boxes.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { bildAblegen, bis, mitPostfach } from "./werkzeug.mjs";

let umgebung;
let seite;
const fremd = [];

before(async () => {
  umgebung = await mitPostfach();
  seite = umgebung.seite;
  const basis = new URL(seite.url()).origin;
  seite.on("request", (r) => {
    const url = r.url();
    if (!url.startsWith(basis) && !url.startsWith("data:") && !url.startsWith("about:")) fremd.push(url);
  });
  await zeile("Angebot mit Anlage").waitFor({ timeout: 30_000 });
});
after(async () => {
  await umgebung?.aufraeumen();
});

const zeile = (betreff) => seite.locator(".zeile", { has: seite.locator(".zeile-betreff", { hasText: new RegExp(`^${betreff.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) }) });
const ordner = (name) => seite.locator(`.ordner-baum [data-ordner="${name}"]`);

/** Rows drawn and the counter's numbers ("x von y" or "x Treffer"). */
async function listenstand() {
  const zeilen = await seite.locator(".liste .zeile").count();
  const zaehler = (await seite.locator(".liste .zaehler").textContent()) ?? "";
  return { zeilen, zahlen: (zaehler.match(/\d+/g) ?? []).map(Number), gruppen: await seite.locator(".liste .gruppe").allTextContents() };
}

describe("the list after a search", () => {
  it("lists hits newest first under unique date groups and leaves no rows behind", async () => {
    await ordner("Posteingang").click();
    await seite.getByRole("button", { name: "In den Nachrichten suchen" }).click();
    const feld = seite.getByPlaceholder("Suchen und Eingabe drücken");
    await feld.fill("Einzelheiten");
    await feld.press("Enter");
    await zeile("Protokoll der Sitzung").waitFor();
    const namen = (await seite.locator(".liste .gruppe").allTextContents()).map((t) => t.replace(/\d+$/, "").trim());
    assert.ok(namen.length > 1, `Gruppen: ${namen}`);
    assert.equal(new Set(namen).size, namen.length, `Gruppennamen doppelt: ${namen}`);
    await bildAblegen(seite, "einstieg-suche");

    await seite.getByRole("button", { name: "Suche schliessen" }).click();
    for (const name of ["Posteingang", "Archiv", "Posteingang"]) {
      await ordner(name).click();
      await seite.locator(".liste-titel h2", { hasText: name }).waitFor();
      await bis(async () => {
        const s = await listenstand();
        return s.zahlen.length === 2 && s.zeilen === s.zahlen[0] && s.zahlen[0] === s.zahlen[1];
      }, `${name}: so viele Zeilen wie gezählt`, 15_000);
    }
  });
});

describe("a small window", () => {
  const breiten = () =>
    seite.evaluate(() => {
      const b = (s) => document.querySelector(s)?.getBoundingClientRect().width ?? 0;
      return { lesen: b(".lesespalte"), liste: b(".liste"), leiste: b(".ordnerleiste, .mail > nav"), ki: b(".ki-panel") };
    });

  it("keeps a usable reading pane at 1100×700 with the panel, and at 1440×900 with the assistant column", async () => {
    await ordner("Posteingang").click();
    await zeile("Quartalsbericht").click();
    await seite.getByRole("heading", { name: "Quartalsbericht" }).waitFor();
    await seite.setViewportSize({ width: 1100, height: 700 });
    await seite.locator(".ki-panel").waitFor();
    await seite.waitForTimeout(300);
    let b = await breiten();
    assert.ok(b.lesen >= 300, `Lesebereich bei 1100×700: ${JSON.stringify(b)}`);
    assert.ok(b.liste >= 250, `Liste bei 1100×700: ${JSON.stringify(b)}`);
    await bildAblegen(seite, "einstieg-1100");

    await seite.setViewportSize({ width: 1440, height: 900 });
    await seite.getByRole("button", { name: /^Pavon-Chat öffnen/ }).click();
    await seite.locator(".pavon-chat").waitFor();
    await seite.waitForTimeout(300);
    b = await breiten();
    assert.ok(b.lesen >= 300, `Lesebereich bei 1440×900 mit Assistent: ${JSON.stringify(b)}`);
    await bildAblegen(seite, "einstieg-1440-assistent");
    await seite.getByRole("button", { name: "Chat schließen" }).click();
    await seite.locator(".pavon-chat").waitFor({ state: "detached" });
  });

  it("keeps the context menu inside the window when a submenu opens near the bottom", async () => {
    await seite.setViewportSize({ width: 1100, height: 700 });
    // The row at the bottom edge of the list, whichever it is.
    const liste = await seite.locator(".liste-rollbar").boundingBox();
    await seite.mouse.click(liste.x + 60, liste.y + liste.height - 12, { button: "right" });
    const menue = seite.getByRole("menu");
    await menue.waitFor();
    await menue.getByRole("menuitem", { name: /^Verschieben/ }).click();
    await menue.locator(".untermenue").waitFor();
    await seite.waitForTimeout(100);
    const m = await menue.boundingBox();
    assert.ok(m.y >= 0 && m.y + m.height <= 700 && m.x + m.width <= 1100, `Menü ausserhalb: ${JSON.stringify(m)}`);
    await bildAblegen(seite, "einstieg-kontextmenue");
    await seite.keyboard.press("Escape");
    await seite.locator("body").click({ position: { x: 5, y: 5 } });
    await seite.setViewportSize({ width: 1440, height: 900 });
  });
});

describe("writing", () => {
  it("shows a saved draft in Entwürfe at once", async () => {
    await seite.getByRole("button", { name: "Neue Nachricht" }).click();
    const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
    await dialog.getByRole("textbox", { name: "Betreff" }).fill("Sofort-Entwurf");
    await dialog.getByRole("button", { name: "Entwurf speichern" }).click();
    await dialog.waitFor({ state: "detached", timeout: 20_000 });
    await ordner("Entwürfe").click();
    // Without the follow-up the draft would wait for the next synchronisation, minutes away.
    await zeile("Sofort-Entwurf").waitFor({ timeout: 20_000 });
    await ordner("Posteingang").click();
  });

  it("sends a reply kept as a draft and reopened with the headers that thread it", async () => {
    const { postfach } = umgebung;
    const original = (await postfach.nachrichten("inbox")).find((n) => n.betreff === "Urlaubsplanung");
    assert.match(original?.internetId ?? "", /^<.+>$/);
    await ordner("Posteingang").click();
    await zeile("Urlaubsplanung").click();
    await seite.locator(".antwort-knoepfe").getByRole("button", { name: "Antworten" }).click();
    const antwort = seite.getByRole("dialog", { name: /^Antwort an / });
    await antwort.getByRole("textbox", { name: "Nachricht" }).fill("Die zweite Augusthälfte passt mir.");
    await antwort.getByRole("button", { name: "Entwurf speichern" }).click();
    await antwort.waitFor({ state: "detached", timeout: 20_000 });

    await ordner("Entwürfe").click();
    await zeile("Re: Urlaubsplanung").click({ timeout: 20_000 });
    await seite.getByRole("button", { name: "Weiterschreiben" }).click();
    const entwurf = seite.getByRole("dialog", { name: "Entwurf weiterschreiben" });
    await entwurf.getByText("Die zweite Augusthälfte passt mir.").waitFor();
    await bildAblegen(seite, "einstieg-entwurf-weiter");
    await entwurf.getByRole("button", { name: "Senden" }).click();
    await entwurf.waitFor({ state: "detached", timeout: 20_000 });

    let mime = "";
    await bis(async () => {
      mime = (await postfach.gesendet()).find((g) => g.betreff === "Re: Urlaubsplanung")?.mime ?? "";
      return mime !== "";
    }, "Antwort beim Server");
    // Read by Python's mail parser, as a recipient's client would.
    const gelesen = spawnSync(
      "python3",
      ["-c", "import email,email.policy,json,sys; m=email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default); print(json.dumps({k: str(m[k] or '') for k in ('In-Reply-To','References','Subject')}))"],
      { input: mime, encoding: "utf8" },
    );
    assert.equal(gelesen.status, 0, gelesen.stderr);
    const kopf = JSON.parse(gelesen.stdout);
    assert.equal(kopf.Subject, "Re: Urlaubsplanung");
    assert.equal(kopf["In-Reply-To"], original.internetId);
    assert.equal(kopf.References.trim().split(/\s+/).at(-1), original.internetId);
    await ordner("Posteingang").click();
  });

  it("keeps the compose dialog's size until the user drags it, and inside the window", async () => {
    await seite.evaluate(() => localStorage.removeItem("zarn.composeLage"));
    const lage = () => seite.evaluate(() => localStorage.getItem("zarn.composeLage"));
    for (let i = 0; i < 3; i++) {
      await seite.getByRole("button", { name: "Neue Nachricht" }).click();
      const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
      await dialog.waitFor();
      await seite.waitForTimeout(200);
      await dialog.getByRole("button", { name: "Verwerfen" }).or(dialog.getByRole("button", { name: "Schließen" })).first().click();
      await dialog.waitFor({ state: "detached" });
    }
    assert.equal(await lage(), null, "Die Grösse wurde ohne Ziehen gespeichert.");

    await seite.evaluate(() => localStorage.setItem("zarn.composeLage", JSON.stringify({ x: 600, y: 500, w: 2400, h: 1600 })));
    await seite.getByRole("button", { name: "Neue Nachricht" }).click();
    const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
    const senden = dialog.getByRole("button", { name: "Senden" });
    await senden.waitFor();
    const b = await senden.boundingBox();
    assert.ok(b.x + b.width <= 1440 && b.y + b.height <= 900, `„Senden“ ausserhalb: ${JSON.stringify(b)}`);
    await dialog.getByRole("button", { name: "Verwerfen" }).or(dialog.getByRole("button", { name: "Schließen" })).first().click();
    await dialog.waitFor({ state: "detached" });
  });

  it("quotes a mail without fetching its pictures from outside", async () => {
    await ordner("Posteingang").click();
    await zeile("Gewinnspiel: Sie haben gewonnen").click();
    await seite.frameLocator("iframe.html-koerper").getByText("Herzlichen Glückwunsch!").waitFor();
    const vorher = fremd.length;
    await bildAblegen(seite, "einstieg-feindlich");
    await zeile("Gewinnspiel: Sie haben gewonnen").click({ button: "right" });
    await seite.getByRole("menuitem", { name: "Antworten", exact: true }).click();
    const dialog = seite.getByRole("dialog", { name: /Antwort|Re:|AW:/ }).or(seite.locator(".verfassen-dialog")).first();
    await dialog.getByText("Herzlichen Glückwunsch!").waitFor();
    await seite.waitForTimeout(1000);
    assert.deepEqual(fremd.slice(vorher).filter((u) => u.includes("betrug.example")), []);
    assert.equal(await dialog.locator('img[src*="betrug.example"]').count(), 0);
    await dialog.getByRole("button", { name: "Schließen" }).first().click();
    const verwerfen = seite.getByRole("button", { name: "Verwerfen" });
    await verwerfen.waitFor({ timeout: 3000 }).then(() => verwerfen.click(), () => undefined);
    await seite.locator(".verfassen-dialog").waitFor({ state: "detached" });
  });
});

describe("other screens", () => {
  it("lets the files screen fill the window without scrolling the page", async () => {
    const eintrag = seite.locator('[data-eintrag="dateien"]');
    if ((await eintrag.count()) === 0) return;
    await eintrag.click();
    await seite.locator('[data-modul="dateien"]').waitFor();
    const r = await seite.evaluate(() => {
      const i = document.querySelector(".inhalt");
      return { seite: document.scrollingElement.scrollHeight - innerHeight, inhalt: i.scrollHeight - i.clientHeight };
    });
    assert.deepEqual(r, { seite: 0, inhalt: 0 });
    await seite.locator('[data-eintrag="mail"]').click();
  });

  it("finds nothing for a word no mail holds", async () => {
    await seite.keyboard.press("Control+k");
    const karte = seite.getByRole("dialog", { name: "Suche" });
    await karte.getByPlaceholder("Betreff, Person, Text …").fill("Zwetschgendatschi");
    await karte.getByText("Nichts gefunden").waitFor({ timeout: 15_000 });
    assert.equal(await karte.locator(".treffer").count(), 0);
    await seite.keyboard.press("Escape");
  });

  it("draws selection boxes in the window's colours", async () => {
    await seite.locator('[data-eintrag="einstellungen"]').click();
    const wahl = seite.locator("select").first();
    await wahl.waitFor();
    const farbe = await wahl.evaluate((e) => getComputedStyle(e).backgroundColor);
    assert.notEqual(farbe, "rgb(255, 255, 255)");
    assert.equal(await wahl.evaluate((e) => getComputedStyle(e).appearance), "none");
    await seite.locator('[data-eintrag="mail"]').click();
  });
});
