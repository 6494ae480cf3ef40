// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  ABGERISSEN_OFFEN, ABGERISSEN_POSTAUSGANG, abgerissen, aktuellerTransport, antwortLesen, browserFensterKopf, BRUECKE_VERSUCHE, isLive, kernAufruf, NACHFRAGEN_MS, OHNE_ZUGANG, SCHLUESSEL_ABLAGE, seitenUrsprung, transportWaehlen,
  NUR_LESEND, transportZuruecksetzen, zugangFolgen, zugangVerloren,
} from "./bruecke";

afterEach(() => {
  transportZuruecksetzen();
  vi.unstubAllGlobals();
  delete window.webkit;
});

const antwort = (status: number, body: unknown) =>
  new Response(typeof body === "string" ? body : JSON.stringify(body), { status });

describe("transport", () => {
  it("uses the desktop handler when the shell injected it", async () => {
    const postMessage = vi.fn(async () => ({ ok: 42 }));
    window.webkit = { messageHandlers: { korbel: { postMessage } } };
    expect(await transportWaehlen()).toBe("desktop");
    expect(isLive).toBe(true);
    expect(await kernAufruf("sync_stand", {})).toBe(42);
    expect(postMessage).toHaveBeenCalledWith({ cmd: "sync_stand", args: {} });
    postMessage.mockResolvedValueOnce({ err: "Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten." } as never);
    await expect(kernAufruf("status")).rejects.toBe("Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten.");
    const freigabe = { text: "Freigabe nötig", freigabe: "https://x.example/f" };
    postMessage.mockResolvedValueOnce({ err: freigabe } as never);
    await expect(kernAufruf("konto_verbinden")).rejects.toEqual(freigabe);
  });

  // The core's refusals carry the word of their kind in front ("Ablage: …"); the user reads the sentence alone.
  it.each([
    ["Ablage: „gerd.hahn@x.de ina.jung@x.de“ ist keine E-Mail-Adresse.", "„gerd.hahn@x.de ina.jung@x.de“ ist keine E-Mail-Adresse."],
    ["Ablage: Es fehlt ein Empfänger.", "Es fehlt ein Empfänger."],
    ["Speicher: database is locked", "Speicher: database is locked"],
    ["Die Ablage liess sich nicht ändern.", "Die Ablage liess sich nicht ändern."],
  ])("answers the refusal %j as %j, on the desktop and in the browser", async (fehler, gezeigt) => {
    const postMessage = vi.fn(async () => ({ err: fehler }));
    window.webkit = { messageHandlers: { korbel: { postMessage } } };
    await transportWaehlen();
    await expect(kernAufruf("senden")).rejects.toBe(gezeigt);
    transportZuruecksetzen();
    delete window.webkit;
    vi.stubGlobal("fetch", vi.fn(async (url: string) => (url === "/__korbel/bruecke" ? antwort(200, { live: true }) : antwort(200, { err: fehler }))));
    await transportWaehlen();
    await expect(kernAufruf("senden", {})).rejects.toBe(gezeigt);
  });

  it.each([
    ["", {}],
    ["?fenster=xyz", {}],
    ["?fenster=mail&id=a", { "X-Korbel-Fenster": "mail-tab" }],
    ["?fenster=verfassen&token=1-abc", { "X-Korbel-Fenster": "verfassen-tab" }],
    ["?fenster=notizen", { "X-Korbel-Fenster": "notizen-tab" }],
  ])("names the browser window of %j to the core", (query, kopf) => {
    expect(browserFensterKopf(query)).toEqual(kopf);
  });

  it("uses the browser bridge when it answers live, and posts calls to it", async () => {
    const fetchMock = vi.fn(async (url: string, init?: RequestInit) => {
      if (url === "/__korbel/bruecke") return antwort(200, { live: true });
      const { cmd } = JSON.parse(String(init!.body));
      if (cmd === "hinweis") return antwort(200, { ok: null });
      if (cmd === "senden") return antwort(200, { err: "Kein Empfänger" });
      return antwort(400, "Ungültiger Aufruf.");
    });
    vi.stubGlobal("fetch", fetchMock);
    expect(await transportWaehlen()).toBe("browser");
    expect(isLive).toBe(true);
    expect(await kernAufruf("hinweis", {})).toBeNull();
    await expect(kernAufruf("senden", {})).rejects.toBe("Kein Empfänger");
    await expect(kernAufruf("status", {})).rejects.toBe("Ungültiger Aufruf.");
    expect(zugangVerloren()).toBe(false);
    const [, init] = fetchMock.mock.calls[1]!;
    expect(init).toMatchObject({ method: "POST", headers: { "Content-Type": "application/json" } });
    expect(JSON.parse(String(init!.body))).toEqual({ cmd: "hinweis", args: {} });
  });

  it("reaches page schemes on the listeners the browser bridge names, and no others", async () => {
    expect(seitenUrsprung("probe://localhost")).toBe("probe://localhost");
    vi.stubGlobal("fetch", async () =>
      antwort(200, { live: true, schemata: { probe: "http://0a1b.localhost:4712", boese: "http://evil.example", fremd: 4 } }),
    );
    expect(await transportWaehlen()).toBe("browser");
    expect(seitenUrsprung("probe://localhost")).toBe("http://0a1b.localhost:4712");
    for (const u of ["boese://localhost", "fremd://localhost", "quarantaene://localhost", "probe://anders", "http://0a1b.localhost:4712"]) {
      expect(seitenUrsprung(u)).toBeNull();
    }
  });

  it("takes the secret from the address into the tab's storage and sends it with every call", async () => {
    const geheim = "ab".repeat(32);
    window.sessionStorage.clear();
    window.history.replaceState(null, "", `/index.html?fenster=mail&id=x#schluessel=${geheim}`);
    const fetchMock = vi.fn(async (url: string, _init?: RequestInit) =>
      antwort(200, url === "/__korbel/bruecke" ? { live: true } : { ok: 1 }));
    vi.stubGlobal("fetch", fetchMock);
    expect(await transportWaehlen()).toBe("browser");
    expect(window.location.hash).toBe("");
    expect(window.location.search).toBe("?fenster=mail&id=x");
    expect(window.sessionStorage.getItem(SCHLUESSEL_ABLAGE)).toBe(geheim);
    expect(await kernAufruf("status", {})).toBe(1);
    for (const [, init] of fetchMock.mock.calls) {
      expect(init?.headers).toMatchObject({ "X-Korbel-Schluessel": geheim });
    }
    // A reload keeps it; an address without one takes nothing away.
    transportZuruecksetzen();
    window.history.replaceState(null, "", "/");
    await transportWaehlen();
    expect(window.sessionStorage.getItem(SCHLUESSEL_ABLAGE)).toBe(geheim);
    window.sessionStorage.clear();
  });

  it("gives up at once in a tab the program refuses, and calls nothing", async () => {
    const fetchMock = vi.fn(async () => antwort(403, "Zugriff verweigert."));
    vi.stubGlobal("fetch", fetchMock);
    expect(await transportWaehlen()).toBe("browser");
    expect(isLive).toBe(true);
    expect(zugangVerloren()).toBe(true);
    await expect(kernAufruf("status", {})).rejects.toBe(OHNE_ZUGANG);
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it("gives up once when the program refuses a call later (started again with a new secret)", async () => {
    let refusing = false;
    const fetchMock = vi.fn(async (url: string) => (url === "/__korbel/bruecke" ? antwort(200, { live: true }) : refusing ? antwort(403, "Zugriff verweigert.") : antwort(200, { ok: 1 })));
    vi.stubGlobal("fetch", fetchMock);
    await transportWaehlen();
    const gehoert = vi.fn();
    zugangFolgen(gehoert);
    expect(await kernAufruf("status", {})).toBe(1);
    refusing = true;
    await expect(kernAufruf("status", {})).rejects.toBe(OHNE_ZUGANG);
    await expect(kernAufruf("sync_stand", {})).rejects.toBe(OHNE_ZUGANG);
    expect(gehoert).toHaveBeenCalledTimes(1);
    expect(fetchMock).toHaveBeenCalledTimes(3);
  });

  it.each([
    ["never answers again", () => Promise.reject(new TypeError("Failed to fetch")), true],
    ["answers another run's refusal", () => Promise.resolve(antwort(403, "Zugriff verweigert.")), true],
    ["answers again on the second check", (n: number) => (n < 2 ? Promise.reject(new TypeError("Failed to fetch")) : Promise.resolve(antwort(200, { live: true }))), false],
  ])("after a call that reached no one, gives up only when the program %s", async (_, bruecke, verloren) => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    let pruefungen = 0;
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string) => {
        if (url !== "/__korbel/bruecke") throw new TypeError("Failed to fetch");
        return pruefungen++ === 0 ? antwort(200, { live: true }) : bruecke(pruefungen - 1);
      }),
    );
    await transportWaehlen();
    await expect(kernAufruf("status", {})).rejects.toBe("Die Verbindung zum Kern ist abgerissen.");
    await vi.advanceTimersByTimeAsync(NACHFRAGEN_MS.reduce((a, b) => a + b, 0));
    expect(zugangVerloren()).toBe(verloren);
    vi.useRealTimers();
  });

  it("asks once whether the program is still there for calls that fail together, and not after it gave up", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    let pruefungen = 0;
    let aufrufe = 0;
    let spaetScheitern: () => void = () => undefined;
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string) => {
        if (url === "/__korbel/bruecke") return pruefungen++ === 0 ? antwort(200, { live: true }) : Promise.reject(new TypeError("Failed to fetch"));
        // The first call is still under way when the page gives up, and fails only then.
        if (++aufrufe === 1) return new Promise((_, nein) => (spaetScheitern = () => nein(new TypeError("Failed to fetch"))));
        throw new TypeError("Failed to fetch");
      }),
    );
    await transportWaehlen();
    const spaet = kernAufruf("sync_stand", {});
    await Promise.all([1, 2, 3].map(() => expect(kernAufruf("status", {})).rejects.toBe("Die Verbindung zum Kern ist abgerissen.")));
    await vi.advanceTimersByTimeAsync(NACHFRAGEN_MS.reduce((a, b) => a + b, 0));
    expect(zugangVerloren()).toBe(true);
    expect(pruefungen - 1).toBe(NACHFRAGEN_MS.length);
    spaetScheitern();
    await expect(spaet).rejects.toBe("Die Verbindung zum Kern ist abgerissen.");
    await vi.advanceTimersByTimeAsync(NACHFRAGEN_MS.reduce((a, b) => a + b, 0));
    expect(pruefungen - 1).toBe(NACHFRAGEN_MS.length);
    await expect(kernAufruf("status", {})).rejects.toBe(OHNE_ZUGANG);
    expect(aufrufe).toBe(4);
    vi.useRealTimers();
  });

  // A mail handed over may be in the outbox although its answer never came: the page says the outcome is open and
  // where to look, never that the send failed (the user would send it twice).
  it.each([
    ["no answer at all", () => Promise.reject(new TypeError("Failed to fetch"))],
    ["an empty refusal", () => Promise.resolve(antwort(502, ""))],
    ["an answer that is no JSON", () => Promise.resolve(antwort(200, "abgeschn"))],
  ])("answers a call that hands a mail to the outbox and gets %s that its outcome is open", async (_, aufruf) => {
    vi.stubGlobal("fetch", vi.fn(async (url: string) => (url === "/__korbel/bruecke" ? antwort(200, { live: true }) : aufruf())));
    await transportWaehlen();
    for (const cmd of ["senden", "entwurf_speichern", "postausgang_erneut"])
      await expect(kernAufruf(cmd, {})).rejects.toBe(ABGERISSEN_POSTAUSGANG);
    await expect(kernAufruf("status", {})).rejects.toBe("Die Verbindung zum Kern ist abgerissen.");
  });

  // Only a command that merely reads is told the connection broke when its answer is lost; any command that may have
  // changed something says its outcome is open, so that the user looks before doing it again.
  it.each([
    ["messages", "Die Verbindung zum Kern ist abgerissen."],
    ["message", "Die Verbindung zum Kern ist abgerissen."],
    ["status", "Die Verbindung zum Kern ist abgerissen."],
    ["postausgang", "Die Verbindung zum Kern ist abgerissen."],
    ["senden", ABGERISSEN_POSTAUSGANG],
    ["entwurf_speichern", ABGERISSEN_POSTAUSGANG],
    ["postausgang_erneut", ABGERISSEN_POSTAUSGANG],
    ["verschieben", ABGERISSEN_OFFEN],
    ["loeschen", ABGERISSEN_OFFEN],
    ["gelesen", ABGERISSEN_OFFEN],
    ["markiert", ABGERISSEN_OFFEN],
    ["beantwortet", ABGERISSEN_OFFEN],
    ["kategorien_setzen", ABGERISSEN_OFFEN],
    ["einladung_beantworten", ABGERISSEN_OFFEN],
    ["termin_speichern", ABGERISSEN_OFFEN],
    ["werkzeug_freigeben", ABGERISSEN_OFFEN],
    ["nachricht_zurueckholen", ABGERISSEN_OFFEN],
    ["weiterleitung_freigeben", ABGERISSEN_OFFEN],
    ["rueckmeldung_senden", ABGERISSEN_OFFEN],
    ["kontakt_speichern", ABGERISSEN_OFFEN],
    ["ki_gesperrt_setzen", ABGERISSEN_OFFEN],
    ["ein_neuer_befehl", ABGERISSEN_OFFEN],
  ])("answers a lost answer of %s by what the command may have done", async (cmd, erwartet) => {
    expect(abgerissen(cmd)).toBe(erwartet);
    vi.stubGlobal("fetch", vi.fn(async (url: string) => {
      if (url === "/__korbel/bruecke") return antwort(200, { live: true });
      throw new TypeError("Failed to fetch");
    }));
    await transportWaehlen();
    await expect(kernAufruf(cmd, {})).rejects.toBe(erwartet);
  });

  it("keeps the same commands as only reading as the program's bridge does", async () => {
    const { readFileSync } = await import("node:fs");
    const { resolve } = await import("node:path");
    const kopf = readFileSync(resolve(__dirname, "../../../src/shell/front/nur_lesend.hpp"), "utf8");
    const liste = kopf.slice(kopf.indexOf("kNurLesend = {"), kopf.indexOf("};", kopf.indexOf("kNurLesend = {")));
    const namen = [...liste.matchAll(/"([a-z_]+)"/g)].map((m) => m[1]);
    expect(namen.length).toBeGreaterThan(0);
    expect([...NUR_LESEND].sort()).toEqual(namen.sort());
  });

  it("looks for the bridge again when a look gets no answer, before it runs on sample data", async () => {
    let blicke = 0;
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => (++blicke < BRUECKE_VERSUCHE ? Promise.reject(new TypeError("Failed to fetch")) : antwort(403, "Zugriff verweigert."))),
    );
    expect(await transportWaehlen()).toBe("browser");
    expect(zugangVerloren()).toBe(true);
    expect(blicke).toBe(BRUECKE_VERSUCHE);
  });

  it.each([
    ["a missing bridge", () => antwort(404, "nicht da")],
    ["a page instead of the bridge", () => antwort(200, "<!doctype html>")],
    ["a bridge that is not live", () => antwort(200, { live: false })],
    ["no server", () => Promise.reject(new TypeError("Failed to fetch"))],
  ])("falls back to demo mode for %s", async (_, f) => {
    vi.stubGlobal("fetch", vi.fn(f));
    expect(await transportWaehlen()).toBe("demo");
    expect(isLive).toBe(false);
    expect(aktuellerTransport()).toBe("demo");
    await expect(kernAufruf("senden", {})).rejects.toBe(
      "Ein Postfach lässt sich nur in der Vexo Pavon-Hülle verbinden, nicht im Browser.",
    );
  });
});

describe("reading an answer", () => {
  const text = "Grüße aus Köln — „Angebot“ 😀 ß";
  it.each([
    ["non-ASCII text", new TextEncoder().encode(JSON.stringify({ ok: [{ betreff: text }] })), { ok: [{ betreff: text }] }],
    ["a leading byte order mark", new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode('{"ok":1}')]), { ok: 1 }],
    ["an error answer", new TextEncoder().encode('{"err":"Ordner unbekannt."}'), { err: "Ordner unbekannt." }],
    ["a body cut off inside a character", new TextEncoder().encode('{"ok":"Köln"}').slice(0, 10), null],
    ["an empty body", new Uint8Array(), null],
    ["a body that is no JSON", new TextEncoder().encode("<html>"), null],
  ])("reads %s as json() would", async (_, bytes, erwartet) => {
    expect(await antwortLesen(new Response(bytes))).toEqual(erwartet);
    expect(await new Response(bytes).json().catch(() => null)).toEqual(erwartet);
  });
});
