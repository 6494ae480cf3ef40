// Shared pieces of the live calendar, contacts, tasks and notes tests: the harness with the seeded fake Exchange
// mailbox (skipped while the program lacks these commands), waiting for a state, opening a module.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { mitPostfach } from "./werkzeug.mjs";

export const TAG = 86_400_000;

/**
 * `mitPostfach()` at 1400 × 860; ends the process with 77 (skipped) while `termine` is not built in the program.
 */
export async function pimUmgebung() {
  const umgebung = await mitPostfach();
  await umgebung.seite.setViewportSize({ width: 1400, height: 860 });
  try {
    await umgebung.aufrufen("termine", { vonMs: 0, bisMs: 1 });
  } catch (e) {
    if (/ist noch nicht gebaut/.test(String(e.message))) {
      console.log(`Übersprungen: ${e.message}`);
      await umgebung.aufraeumen();
      process.exit(77);
    }
    throw e;
  }
  return umgebung;
}

/** Starts the harness before the file's tests (handing it to `nehmen`) and takes it down after them. */
export function pimSitzung(nehmen) {
  let umgebung;
  before(async () => {
    umgebung = await pimUmgebung();
    nehmen(umgebung);
  });
  after(async () => {
    await umgebung?.aufraeumen();
  });
}

/** Polls `pruefen` until it answers something truthy (that is returned); fails with `text` after `ms`. */
export async function bis(pruefen, text, ms = 20_000) {
  const ende = Date.now() + ms;
  for (;;) {
    const wert = await pruefen();
    if (wert) return wert;
    if (Date.now() > ende) assert.fail(typeof text === "function" ? await text() : text);
    await new Promise((r) => setTimeout(r, 250));
  }
}

/** Opens a module through the rail and waits for it. */
export async function modul(seite, name) {
  await seite.locator(`nav.leiste [data-eintrag="${name}"]`).click();
  await seite.locator(`[data-modul="${name}"]`).waitFor();
}

/** The events of the local copy from 40 days before to 40 days after now. */
export const termineUmHeute = (umgebung) => umgebung.aufrufen("termine", { vonMs: Date.now() - 40 * TAG, bisMs: Date.now() + 40 * TAG });
