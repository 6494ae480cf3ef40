// A TCP relay on loopback in front of the stand-in server, which the outage tests take away and bring back.
import net from "node:net";
import { after, before } from "node:test";
import { mitPostfach } from "./werkzeug.mjs";

/**
 * A TCP relay on loopback to `zielPort` that can be taken away (`weg()`: open connections cut, new ones refused) or
 * left half there (`abweisen()`: new connections accepted and cut at once); `an()` passes bytes on again.
 */
export class Relais {
  constructor(zielPort) {
    this.zielPort = zielPort;
    this.verbindungen = new Set();
    this.port = 0;
    this.kappen = false;
    /** Connections the relay accepted so far, passed on or cut. */
    this.angenommen = 0;
  }

  async an() {
    this.kappen = false;
    if (this.server?.listening) return;
    this.server = net.createServer((innen) => {
      this.angenommen += 1;
      if (this.kappen) {
        innen.destroy();
        return;
      }
      const aussen = net.connect(this.zielPort, "127.0.0.1");
      for (const s of [innen, aussen]) {
        this.verbindungen.add(s);
        s.on("close", () => this.verbindungen.delete(s));
        s.on("error", () => (innen.destroy(), aussen.destroy()));
      }
      innen.pipe(aussen);
      aussen.pipe(innen);
    });
    await new Promise((ok, nein) => {
      this.server.once("error", nein);
      this.server.listen(this.port, "127.0.0.1", ok);
    });
    this.port = this.server.address().port;
  }

  async weg() {
    if (!this.server?.listening) return;
    const zu = new Promise((ok) => this.server.close(ok));
    for (const s of this.verbindungen) s.destroy();
    await zu;
  }

  async abweisen() {
    await this.an();
    this.kappen = true;
    for (const s of this.verbindungen) s.destroy();
  }
}

/**
 * The harness (`mitPostfach`) at 1400 × 860 with the program connected to the seeded stand-in Exchange through a
 * relay, synchronised once; answers { umgebung, relais }. The program's pauses before it tries again what waits for
 * the server are cut short (KORBEL_TEST_WARTEN_MS), so that the tests wait for it as a user does.
 */
export async function hinterRelais() {
  const umgebung = await mitPostfach({ verbinden: false, umgebung: { KORBEL_TEST_WARTEN_MS: "100,2400" } });
  await umgebung.seite.setViewportSize({ width: 1400, height: 860 });
  const ews = new URL(umgebung.postfach.ews);
  const relais = new Relais(Number(ews.port));
  await relais.an();
  ews.port = String(relais.port);
  const p = umgebung.postfach;
  await umgebung.aufrufen("exchange_verbinden", { server: ews.toString(), adresse: p.adresse, benutzer: p.benutzer, kennwort: p.kennwort, aufbewahrungTage: 3650 });
  await umgebung.aufrufen("sync_now");
  await umgebung.seite.reload();
  return { umgebung, relais };
}

/**
 * As `hinterRelais`, with the program signed in to the stand-in Microsoft 365 instead (through the stand-in identity
 * platform and browser, as a user connects), its Graph server behind the relay; next and delta links lead through the
 * relay too, as a gateway in front of the service rewrites them.
 */
export async function m365HinterRelais() {
  let relais;
  const umgebung = await mitPostfach({
    verbinden: false,
    umgebung: async (postfach) => {
      const m = postfach.m365;
      const graph = new URL(m.graph);
      relais = new Relais(Number(graph.port));
      await relais.an();
      graph.port = String(relais.port);
      const ueberRelais = graph.toString().replace(/\/$/, "");
      await m.ursprung(graph.origin);
      return {
        KORBEL_TEST_WARTEN_MS: "100,2400",
        KORBEL_MS_CLIENT_ID: m.clientId,
        KORBEL_TEST_IDENTITAET: m.identitaet,
        KORBEL_TEST_GRAPH: ueberRelais,
        KORBEL_TEST_BROWSER: m.browser,
      };
    },
  });
  await umgebung.seite.setViewportSize({ width: 1400, height: 860 });
  await umgebung.aufrufen("konto_verbinden", { adresse: umgebung.postfach.m365.adresse, aufbewahrungTage: 3650 });
  await umgebung.aufrufen("sync_now");
  await umgebung.seite.reload();
  return { umgebung, relais };
}

/**
 * Starts `starten` (`hinterRelais` unless said) before the file's tests, handing both to `nehmen`, and takes them
 * down after them.
 */
export function relaisSitzung(nehmen, starten = hinterRelais) {
  let umgebung;
  let relais;
  before(async () => {
    ({ umgebung, relais } = await starten());
    nehmen(umgebung, relais);
  });
  after(async () => {
    await relais?.weg().catch(() => undefined);
    await umgebung?.aufraeumen();
  });
}
