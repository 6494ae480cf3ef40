// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  aktuellerTransport, antwortLesen, browserFensterKopf, isLive, kernAufruf, SCHLUESSEL_ABLAGE, seitenUrsprung, transportWaehlen, transportZuruecksetzen,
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
      return antwort(403, "Zugriff verweigert.");
    });
    vi.stubGlobal("fetch", fetchMock);
    expect(await transportWaehlen()).toBe("browser");
    expect(isLive).toBe(true);
    expect(await kernAufruf("hinweis", {})).toBeNull();
    await expect(kernAufruf("senden", {})).rejects.toBe("Kein Empfänger");
    await expect(kernAufruf("status", {})).rejects.toBe("Zugriff verweigert.");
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

  it("stays live for a tab the program refuses, so that its calls say so", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => antwort(403, "Zugriff verweigert.")));
    expect(await transportWaehlen()).toBe("browser");
    expect(isLive).toBe(true);
    await expect(kernAufruf("status", {})).rejects.toBe("Zugriff verweigert.");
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
