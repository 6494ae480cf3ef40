// The words a user meets where something is wrong, on screen in the browser against korbel --browser with the seeded
// fake Exchange mailbox: an address the program does not send to says in its chip's tip what the program accepts or
// how long an address may be; a message the server withholds says so in words, its code only behind "Einzelheiten";
// a mailbox file that is no database says so in German also behind "Details". Each screen is photographed at
// 1440×900 and 1100×700 in both themes. Run through src/testing/mit_sitzung.sh; exits 77 (skipped) without it.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { bis, imFenster, korbelSeite, korbelStarten, listenzeile, mitPostfach, rundgang, tooltipPruefen } from "./werkzeug.mjs";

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

const LANG = `${"a".repeat(318)}@example.org`;

describe("an address the program does not send to", () => {
  const FAELLE = [
    {
      eintrag: "jürgen.schulz@example.org",
      tip:
        "„jürgen.schulz@example.org“ ist keine E-Mail-Adresse. Vexo Pavon sendet nur an Adressen aus Buchstaben ohne " +
        "Umlaute und Akzente, Ziffern und Zeichen wie .\u00a0-\u00a0_\u00a0+; „ü“ gehört nicht dazu.",
    },
    {
      eintrag: LANG,
      tip: `„${LANG}“ ist keine E-Mail-Adresse. Sie ist 330 Zeichen lang; eine E-Mail-Adresse hat höchstens 320 Zeichen.`,
    },
  ];

  it("says in the tip of its red chip what the program accepts, beside names pasted as a directory writes them", async () => {
    await seite.getByRole("button", { name: "Neue Nachricht" }).click();
    const dialog = seite.getByRole("dialog", { name: "Neue Nachricht" });
    await dialog.waitFor();
    const an = dialog.getByRole("textbox", { name: "An", exact: true });
    await an.focus();
    const text = ["Roth, Sabine <sabine.roth@example.org>", "Keller, Jonas <jonas.keller@example.org>", ...FAELLE.map((f) => f.eintrag)];
    await seite.evaluate((t) => navigator.clipboard.writeText(t), text.join("; "));
    await seite.keyboard.press("Control+V");
    const chips = dialog.locator(".chip");
    await bis(async () => (await chips.count()) === 4, "four entries in „An“", 10_000);
    const falsch = dialog.locator(".chip.falsch");
    assert.equal(await falsch.count(), FAELLE.length);
    for (const [i, fall] of FAELLE.entries()) {
      assert.equal(await tooltipPruefen(seite, falsch.nth(i)), fall.tip);
      await seite.mouse.move(5, 5);
      await seite.getByRole("tooltip").waitFor({ state: "detached" });
    }
    // The long one's chip stays inside the form.
    await imFenster(seite, falsch.nth(1));
    await falsch.first().hover();
    await seite.getByRole("tooltip").waitFor();
    await rundgang(seite, "verfassen-rote-adresse");
    await seite.mouse.move(5, 5);
    await dialog.getByRole("button", { name: "Schließen" }).click();
    await dialog.waitFor({ state: "detached" });
  });
});

describe("a message the server withholds", () => {
  it("says so in words, with the server's code only behind „Einzelheiten“", async () => {
    // Held until the fault is in place, so that no fetch of the new mail comes before it.
    await umgebung.postfach.stoerung({ operation: "GetItem", art: "aufhalten", anzahl: 1 });
    const { id } = await umgebung.postfach.nachrichtAblegen({ betreff: "Gehaltsliste Dezember", text: "Vertraulich." });
    await umgebung.postfach.inhaltFehler({ id, code: "ErrorAccessDenied" });
    // Of a message the server does not hand out only its id is known: it stands at the end of its folder.
    const ordner = (await umgebung.aufrufen("folders")).find((o) => o.role === "inbox");
    await bis(async () => {
      await umgebung.postfach.weiter();
      await umgebung.aufrufen("sync_now");
      return (await umgebung.aufrufen("messages", { folder: ordner.id })).some((m) => m.id === id);
    }, "the withheld message stored", 30_000);
    await seite.reload();
    await listenzeile(seite, "Angebot mit Anlage").click({ timeout: 30_000 });
    await seite.keyboard.press("End");
    const reihe = seite.locator(`[data-zeile="${id}"]`);
    await bis(async () => (await reihe.count()) > 0 && /\boffen\b/.test((await reihe.getAttribute("class")) ?? ""), "the withheld message open", 30_000);
    const notiz = seite.locator(".lese-unvollstaendig");
    await notiz.waitFor({ timeout: 20_000 });
    const details = notiz.locator("details");
    const satz = await notiz.evaluate((n) => [...n.childNodes].filter((k) => k.nodeName !== "DETAILS").map((k) => k.textContent).join("").trim());
    assert.match(satz, /^Der Server gibt die Nachricht nicht heraus, weil der Zugriff auf sie fehlt/);
    assert.doesNotMatch(satz, /Error|\(\d{3}\)/, "no code in the sentence");
    assert.equal(await details.evaluate((d) => d.open), false);
    await details.locator("summary", { hasText: "Einzelheiten" }).click();
    assert.match(await details.textContent(), /ErrorAccessDenied/);
    assert.doesNotMatch(await seite.locator(".lese-kopf").innerText(), /1970/, "no made-up date in the head");
    assert.equal((await reihe.locator("time").innerText()).trim(), "", "no made-up time in the row");
    await imFenster(seite, notiz);
    await rundgang(seite, "nachricht-vorenthalten");
  });
});

describe("a mailbox file that is no database", () => {
  it("says so in German in the status panel, also behind „Details“", async () => {
    const daten = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-worte-"));
    const ordner = path.join(daten, "KORBEL");
    fs.mkdirSync(ordner, { mode: 0o700 });
    fs.writeFileSync(path.join(ordner, "korbel.db"), Buffer.alloc(4 * 4096, 0x5a), { mode: 0o600 });
    const korbel = await korbelStarten(process.env.KORBEL_PROGRAMM, { daten });
    try {
      const zweite = await korbelSeite(umgebung.browser.kontext, korbel);
      await zweite.setViewportSize({ width: 1440, height: 900 });
      await zweite.getByTestId("ersteinrichtung").waitFor({ timeout: 30_000 });
      await zweite.keyboard.press("Escape");
      await zweite.getByTestId("ersteinrichtung").waitFor({ state: "detached" });
      await zweite.getByTestId("statusleiste").click();
      const panel = zweite.getByTestId("status-panel");
      const kasten = panel.locator("li", { hasText: "Hinweis" });
      await kasten.waitFor();
      assert.match(await kasten.innerText(), /lässt sich nicht öffnen: die Datei ist beschädigt oder keine Datenbank\./);
      await kasten.getByRole("button", { name: "Details" }).click();
      assert.equal(await kasten.locator("pre").innerText(), "Speicher: Datenbankfehler: die Datei ist beschädigt oder keine Datenbank");
      assert.doesNotMatch(await panel.innerText(), /not a database|file is/);
      await imFenster(zweite, kasten);
      await rundgang(zweite, "postfachdatei-details");
      await zweite.close();
    } finally {
      await korbel.aufraeumen();
      fs.rmSync(daten, { recursive: true, force: true });
    }
  });
});
