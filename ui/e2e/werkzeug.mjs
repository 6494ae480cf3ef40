// Shared pieces of the end-to-end tests: Debian's chromium through playwright-core, a tiny static
// server for the build output, and a place for screenshots.
import { chromium } from "playwright-core";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const DIST = path.join(UI, "dist");
export const BILDER = process.env.KORBEL_BILDER || path.join(os.tmpdir(), "korbel-ui-bilder");
const CHROMIUM = process.env.KORBEL_CHROMIUM || "/usr/bin/chromium";

const FLAGGEN = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** A browser context with a fresh user-data directory; `schliessen` removes it again. */
export async function browserStarten() {
  const profil = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-chromium-"));
  const kontext = await chromium.launchPersistentContext(profil, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGGEN,
    viewport: { width: 1440, height: 900 },
    locale: "de-DE",
  });
  kontext.setDefaultTimeout(15_000);
  return {
    kontext,
    async schliessen() {
      await kontext.close();
      fs.rmSync(profil, { recursive: true, force: true });
    },
  };
}

export const ARTEN = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".ttf": "font/ttf",
};

/** Sends a file of the build output like the shell: a path that is no file gets the entry page. */
export function dateiSenden(res, pfad, wurzel = DIST) {
  let datei = path.join(wurzel, path.normalize(pfad));
  if (!datei.startsWith(wurzel) || !fs.existsSync(datei) || fs.statSync(datei).isDirectory()) datei = path.join(wurzel, "index.html");
  res.writeHead(200, { "Content-Type": ARTEN[path.extname(datei)] ?? "application/octet-stream" });
  fs.createReadStream(datei).pipe(res);
}

/** Serves a folder on 127.0.0.1 like the shell serves the embedded files; bridge paths are not there. */
export async function statischerServer(wurzel = DIST) {
  const anfragen = [];
  const server = http.createServer((req, res) => {
    const pfad = decodeURIComponent(new URL(req.url, "http://x").pathname);
    anfragen.push(pfad);
    if (pfad.startsWith("/__korbel/")) res.writeHead(404).end("nicht da");
    else dateiSenden(res, pfad, wurzel);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return {
    adresse: `http://127.0.0.1:${server.address().port}`,
    anfragen,
    schliessen: () => new Promise((ok) => server.close(ok)),
  };
}

export async function bildAblegen(seite, name) {
  fs.mkdirSync(BILDER, { recursive: true });
  const datei = path.join(BILDER, `${name}.png`);
  await seite.screenshot({ path: datei });
  return datei;
}

/** The rail entries in order, as the page shows them. */
export function leiste(seite) {
  return seite.locator("nav.leiste [data-eintrag]").evaluateAll((els) => els.map((e) => e.getAttribute("data-eintrag")));
}
