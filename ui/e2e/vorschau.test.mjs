// The document preview live: korbel --browser connected to the fake Exchange server; a mail with a Word
// document, a workbook and a PDF arrives, and each attachment opens in the preview panel. Run through
// src/testing/mit_sitzung.sh; exits 77 (skipped) without it.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { after, before, describe, it } from "node:test";
import { beispielPdf } from "../src/demo/beispielpdf.mjs";
import { bildAblegen, bis, mitPostfach, tooltipPruefen } from "./werkzeug.mjs";

// ---- test documents: a small ZIP writer and the sample PDF of the demo ----

const CRC = new Int32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});
function crc32(b) {
  let c = -1;
  for (const x of b) c = CRC[(c ^ x) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}
function zip(eintraege) {
  const teile = [];
  const verzeichnis = [];
  let stelle = 0;
  for (const [name, text] of eintraege) {
    const n = Buffer.from(name);
    const roh = Buffer.from(text);
    const daten = zlib.deflateRawSync(roh);
    const kopf = Buffer.alloc(30);
    kopf.writeUInt32LE(0x04034b50, 0);
    kopf.writeUInt16LE(20, 4);
    kopf.writeUInt16LE(0x800, 6);
    kopf.writeUInt16LE(8, 8);
    kopf.writeUInt32LE(crc32(roh), 14);
    kopf.writeUInt32LE(daten.length, 18);
    kopf.writeUInt32LE(roh.length, 22);
    kopf.writeUInt16LE(n.length, 26);
    const zentral = Buffer.alloc(46);
    zentral.writeUInt32LE(0x02014b50, 0);
    zentral.writeUInt16LE(20, 4);
    zentral.writeUInt16LE(20, 6);
    kopf.copy(zentral, 8, 6, 30);
    zentral.writeUInt32LE(stelle, 42);
    verzeichnis.push(zentral, n);
    teile.push(kopf, n, daten);
    stelle += 30 + n.length + daten.length;
  }
  const v = Buffer.concat(verzeichnis);
  const ende = Buffer.alloc(22);
  ende.writeUInt32LE(0x06054b50, 0);
  ende.writeUInt16LE(eintraege.length, 8);
  ende.writeUInt16LE(eintraege.length, 10);
  ende.writeUInt32LE(v.length, 12);
  ende.writeUInt32LE(stelle, 16);
  return Buffer.concat([...teile, v, ende]);
}
const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const DOCX = zip([
  ["[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'],
  ["word/document.xml",
    `<?xml version="1.0" encoding="UTF-8"?><w:document ${W}><w:body>` +
    '<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Protokoll der Klausur</w:t></w:r></w:p>' +
    '<w:p><w:r><w:t xml:space="preserve">Beschlossen ist der </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>Haushalt 2027</w:t></w:r></w:p>' +
    '<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Punkt</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>Verantwortlich</w:t></w:r></w:p></w:tc></w:tr></w:tbl>' +
    "</w:body></w:document>"],
  ["word/vbaProject.bin", "kein Makro"],
]);
const S = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"';
const XLSX = zip([
  ["xl/workbook.xml", `<workbook ${S}><sheets><sheet name="Umsatz"/><sheet name="Kosten"/></sheets></workbook>`],
  ["xl/sharedStrings.xml", `<sst ${S}><si><t>Monat</t></si><si><t>Januar</t></si></sst>`],
  ["xl/worksheets/sheet1.xml", `<worksheet ${S}><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="str"><v>Betrag</v></c></row><row r="2"><c r="A2" t="s"><v>1</v></c><c r="B2"><f>1000+200</f><v>1200</v></c></row></sheetData></worksheet>`],
  ["xl/worksheets/sheet2.xml", `<worksheet ${S}><sheetData><row r="1"><c r="C1"><v>7.5</v></c></row></sheetData></worksheet>`],
]);
const pdf = (zeile) => Buffer.from(beispielPdf(zeile), "latin1");

const BETREFF = "Unterlagen zur Klausur";
let umgebung;
let seite;

// The program opens files in the default program through xdg-open: a stand-in on its PATH notes what it was given.
const ersatz = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-xdg-"));
const geoeffnet = path.join(ersatz, "geoeffnet.txt");
fs.writeFileSync(path.join(ersatz, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${geoeffnet}'\n`, { mode: 0o755 });

before(async () => {
  umgebung = await mitPostfach({ umgebung: { PATH: `${ersatz}:${process.env.PATH}` } });
  seite = umgebung.seite;
  try {
    await umgebung.aufrufen("dokument_zeigbar", { name: "a.pdf" });
  } catch (e) {
    await umgebung.aufraeumen();
    console.log(`Übersprungen: ${e.message}`);
    process.exit(77);
  }
  await umgebung.postfach.nachrichtAblegen({
    betreff: BETREFF,
    text: "Anbei Protokoll, Zahlen und Plan.",
    anhaenge: [
      { name: "Protokoll.docx", art: "application/vnd.openxmlformats-officedocument.wordprocessingml.document", base64: DOCX.toString("base64") },
      { name: "Zahlen.xlsx", art: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", base64: XLSX.toString("base64") },
      { name: "Plan.pdf", art: "application/pdf", base64: pdf("Plan fuer 2027").toString("base64") },
    ],
  });
  await umgebung.aufrufen("sync_now", {});
  await seite.reload();
});
after(async () => {
  await umgebung?.aufraeumen();
  fs.rmSync(ersatz, { recursive: true, force: true });
});

const panel = () => seite.locator(".vorschau");
const chip = (name) => seite.locator(".anhang-name", { hasText: name });

async function mailOeffnen() {
  const z = seite.locator(".zeile", { has: seite.locator(".zeile-betreff", { hasText: BETREFF }) });
  await z.waitFor({ timeout: 60_000 });
  await z.click();
  await chip("Protokoll.docx").waitFor({ timeout: 30_000 });
}

describe("document preview", () => {
  it("opens the Word attachment as formatted text with its warning and table", async () => {
    await seite.setViewportSize({ width: 1440, height: 900 });
    await mailOeffnen();
    // The hint is the frame's own tooltip, which the click takes away: none stays over the opened preview.
    assert.equal(await chip("Protokoll.docx").getAttribute("title"), null);
    assert.equal(await tooltipPruefen(seite, chip("Protokoll.docx")), "In Vexo Pavon ansehen");
    await chip("Protokoll.docx").click();
    await panel().locator(".vorschau-ueberschrift", { hasText: "Protokoll der Klausur" }).waitFor({ timeout: 30_000 });
    assert.equal(await seite.getByRole("tooltip").count(), 0);
    assert.equal(await panel().locator(".vorschau-titel").textContent(), "Protokoll.docx");
    assert.match(await panel().locator(".vorschau-warnungen").textContent(), /Das Dokument enthält Makros/);
    assert.equal(await panel().locator(".vorschau-tabelle td").count(), 2);
    assert.equal(await panel().locator("span", { hasText: "Haushalt 2027" }).evaluate((e) => getComputedStyle(e).fontWeight), "600");
    await bildAblegen(seite, "vorschau-docx");
    await seite.keyboard.press("Escape");
    await panel().waitFor({ state: "detached" });
  });

  it("opens the workbook with sheet tabs, column letters and the formula warning", async () => {
    await chip("Zahlen.xlsx").click();
    await panel().locator(".vorschau-raster").waitFor({ timeout: 30_000 });
    assert.deepEqual(await panel().locator(".vorschau-reiter button").allTextContents(), ["Umsatz", "Kosten"]);
    assert.deepEqual(await panel().locator(".vorschau-raster thead th").allTextContents(), ["", "A", "B"]);
    assert.equal(await panel().locator(".vorschau-raster td.vorschau-zahl").textContent(), "1200");
    assert.match(await panel().locator(".vorschau-warnungen").textContent(), /Die Mappe enthält Formeln/);
    await panel().getByRole("tab", { name: "Kosten" }).click();
    assert.deepEqual(await panel().locator(".vorschau-raster thead th").allTextContents(), ["", "A", "B", "C"]);
    await bildAblegen(seite, "vorschau-xlsx");
    await panel().getByRole("button", { name: "Schließen" }).click();
    await panel().waitFor({ state: "detached" });
  });

  it("keeps a broken PDF's message when printing, and says where the default program opened it", async () => {
    await seite.setViewportSize({ width: 1440, height: 900 });
    const z = seite.locator(".zeile", { has: seite.locator(".zeile-betreff", { hasText: "Angebot mit Anlage" }) });
    await z.click();
    await chip("Angebot.pdf").click();
    const meldung = panel().locator(".vorschau-versagt");
    await meldung.getByText("Das PDF liess sich nicht zeichnen: ", { exact: false }).waitFor({ timeout: 30_000 });
    await panel().getByRole("button", { name: "Drucken" }).click();
    await panel().getByText("Dieses PDF lässt sich nicht zeichnen — und darum auch nicht drucken.", { exact: true }).waitFor();
    await meldung.getByText("Das PDF liess sich nicht zeichnen: ", { exact: false }).waitFor();
    assert.equal(await panel().getByText("Das PDF steht noch nicht bereit.").count(), 0);
    await meldung.getByRole("button", { name: "Im Standardprogramm öffnen" }).click();
    await meldung
      .getByText("„Angebot.pdf“ ist an das Standardprogramm übergeben — es öffnet sich auf diesem Rechner in einem eigenen Fenster, nicht hier im Browser.")
      .waitFor();
    await bis(async () => fs.existsSync(geoeffnet) && /Angebot\.pdf$/m.test(fs.readFileSync(geoeffnet, "utf8")), "xdg-open bekam die Datei nicht");
    for (const [breite, hoehe] of [[1440, 900], [1100, 700]]) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      await bildAblegen(seite, `vorschau-pdf-kaputt-gedruckt-${breite}`);
    }
    await seite.keyboard.press("Escape");
    await panel().waitFor({ state: "detached" });
    await mailOeffnen();
  });

  it("draws the PDF page by page, also in the smallest window and full screen", async () => {
    await seite.setViewportSize({ width: 1100, height: 700 });
    await chip("Plan.pdf").click();
    await panel().getByText("1 Seite", { exact: false }).waitFor({ timeout: 30_000 });
    await panel().getByAltText("Plan.pdf, Seite 1").waitFor({ timeout: 30_000 });
    const kasten = await panel().boundingBox();
    assert.ok(kasten.width >= 480 && kasten.width <= 1100 * 0.96 + 1, `Breite ${kasten.width}`);
    await bildAblegen(seite, "vorschau-pdf-klein");
    await panel().getByRole("button", { name: "Vollbild" }).click();
    const voll = await panel().boundingBox();
    assert.equal(Math.round(voll.x), 12);
    await bildAblegen(seite, "vorschau-pdf-vollbild");
    await panel().getByRole("button", { name: "Auf die alte Grösse zurück" }).click();
    await seite.keyboard.press("Escape");
    await panel().waitFor({ state: "detached" });
  });
});
