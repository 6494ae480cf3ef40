// A page in Debian's chromium driven over the DevTools pipe with only the Page and Runtime domains: no network
// capture copies answer bodies, so the page moves them as a user's browser does. For benchmarks, not tests.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const CHROMIUM = process.env.KORBEL_CHROMIUM || "/usr/bin/chromium";

/** Starts chromium on `adresse`; returns { addInitScript, neuLaden, evaluate, schliessen } like a minimal page. */
export async function rohSeiteOeffnen(adresse, { breite = 1440, hoehe = 900 } = {}) {
  const profil = fs.mkdtempSync(path.join(os.tmpdir(), "korbel-chromium-roh-"));
  const kind = spawn(
    CHROMIUM,
    [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--remote-debugging-pipe", `--user-data-dir=${profil}`, `--window-size=${breite},${hoehe}`, "--lang=de-DE",
      "about:blank",
    ],
    { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] },
  );
  const [schreiben, lesen] = [kind.stdio[3], kind.stdio[4]];
  let naechste = 1;
  const offen = new Map();
  const horcher = new Set();
  let rest = Buffer.alloc(0);
  lesen.on("data", (teil) => {
    rest = Buffer.concat([rest, teil]);
    for (let ende; (ende = rest.indexOf(0)) >= 0; rest = rest.subarray(ende + 1)) {
      const n = JSON.parse(rest.subarray(0, ende).toString("utf8"));
      if (n.id && offen.has(n.id)) {
        const { ok, fehler } = offen.get(n.id);
        offen.delete(n.id);
        if (n.error) fehler(new Error(`${n.error.message} ${n.error.data ?? ""}`));
        else ok(n.result);
      } else for (const h of horcher) h(n);
    }
  });
  const senden = (method, params = {}, sessionId) =>
    new Promise((ok, fehler) => {
      const id = naechste++;
      offen.set(id, { ok, fehler });
      schreiben.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + "\0");
    });
  const { targetInfos } = await senden("Target.getTargets");
  const ziel = targetInfos.find((t) => t.type === "page");
  const { sessionId } = await senden("Target.attachToTarget", { targetId: ziel.targetId, flatten: true });
  const seite = (method, params) => senden(method, params, sessionId);
  const geladen = () =>
    new Promise((ok) => {
      const h = (n) => n.method === "Page.loadEventFired" && n.sessionId === sessionId && (horcher.delete(h), ok());
      horcher.add(h);
    });
  await seite("Page.enable");
  await seite("Runtime.enable");
  const evaluate = async (fn, arg) => {
    const r = await seite("Runtime.evaluate", {
      expression: `(${fn})(${JSON.stringify(arg ?? null)})`,
      awaitPromise: true,
      returnByValue: true,
    });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
    return r.result.value;
  };
  const bisErsteZeile = () =>
    evaluate(async () => {
      const t0 = performance.now();
      while (!document.querySelector(".liste .zeile")) {
        if (performance.now() - t0 > 60_000) throw new Error("Keine Zeile binnen einer Minute.");
        await new Promise((ok) => setTimeout(ok, 20));
      }
    });
  const gehen = async (url) => {
    const da = geladen();
    await seite("Page.navigate", { url });
    await da;
  };
  await gehen(adresse);
  return {
    addInitScript: (fn, arg) => seite("Page.addScriptToEvaluateOnNewDocument", { source: `(${fn})(${JSON.stringify(arg ?? null)})` }),
    async neuLaden() {
      const da = geladen();
      await seite("Page.reload");
      await da;
      await bisErsteZeile();
    },
    evaluate,
    async schliessen() {
      await senden("Browser.close").catch(() => {});
      await new Promise((ok) => (kind.exitCode !== null ? ok() : kind.once("exit", ok)));
      fs.rmSync(profil, { recursive: true, force: true });
    },
  };
}
