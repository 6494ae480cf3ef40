// Floods of a local process without the secret against a loopback port, each in a process of its own (so that the
// honest clients in the caller's process are not slowed by it), each ending by itself after its seconds. They print
// how many connections they opened when they end.
import { spawn } from "node:child_process";

// New connections, `rate` a second (0: as fast as it can), at most `hoechstens` open at once: idle ones that send
// nothing (`zu` false), or ones dropped as soon as they stand.
const verbindungen = (zu) => `
  const net = require("node:net");
  const [port, rate, dauer, hoechstens] = process.argv.slice(1).map(Number);
  let offen = 0, n = 0;
  const start = Date.now();
  const ende = start + dauer * 1000;
  const t = setInterval(() => {
    if (Date.now() > ende) { clearInterval(t); console.log(n); process.exit(0); }
    const soll = rate > 0 ? Math.floor(((Date.now() - start) / 1000) * rate) : Infinity;
    while (n < soll && offen < hoechstens) {
      const s = net.connect(port, "127.0.0.1");
      offen++; n++;
      s.on("${zu ? "connect" : "end"}", () => s.destroy());
      s.on("error", () => s.destroy());
      s.on("close", () => offen--);
    }
  }, 5);
  process.stdin.on("end", () => process.exit(0)).resume();`;

// `hoechstens` connections, each sending a request head one byte every 50 ms that never ends; one that is closed
// comes back at once.
const rinnsal = `
  const net = require("node:net");
  const [port, , dauer, hoechstens] = process.argv.slice(1).map(Number);
  const kopf = "POST / HTTP/1.1\\r\\nHost: 127.0.0.1:" + port + "\\r\\n" + "X-Langsam: ja\\r\\n".repeat(1000);
  const offen = new Set();
  let n = 0;
  const ende = Date.now() + dauer * 1000;
  const oeffnen = () => {
    const s = net.connect(port, "127.0.0.1");
    s.stelle = 0; n++;
    offen.add(s);
    s.on("error", () => s.destroy());
    s.on("end", () => s.destroy());
    s.on("close", () => offen.delete(s));
  };
  const t = setInterval(() => {
    if (Date.now() > ende) { clearInterval(t); console.log(n); process.exit(0); }
    while (offen.size < hoechstens) oeffnen();
  }, 5);
  setInterval(() => {
    for (const s of offen) if (!s.connecting && s.writable && s.stelle < kopf.length) s.write(kopf[s.stelle++]);
  }, 50);
  process.stdin.on("end", () => process.exit(0)).resume();`;

/** The kinds of flood, with how many connections each holds open (or under way) at most by default. */
export const FLUTEN = {
  leer: { skript: verbindungen(false), hoechstens: 2000 },
  rinnsal: { skript: rinnsal, hoechstens: 300 },
  kurz: { skript: verbindungen(true), hoechstens: 500 },
};

/**
 * `anzahl` processes flooding `port` with `art` (a key of FLUTEN) for `sekunden`; `rate`: new connections a second of
 * the idle flood (0: as fast as it can). `ende` gives the connections they opened together; `halt` ends them at once.
 */
export function fluten(art, port, sekunden, { anzahl = 1, rate = 0, hoechstens = FLUTEN[art].hoechstens } = {}) {
  const prozesse = Array.from({ length: anzahl }, () => {
    const p = spawn(process.execPath, ["-e", FLUTEN[art].skript, String(port), String(rate), String(sekunden), String(hoechstens)], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    let ausgabe = "";
    p.stdout.on("data", (d) => (ausgabe += d));
    return { p, ende: new Promise((r) => p.on("exit", () => r(Number(ausgabe.trim()) || 0))) };
  });
  const ende = Promise.all(prozesse.map((x) => x.ende)).then((n) => n.reduce((a, b) => a + b, 0));
  return { ende, halt: () => prozesse.forEach((x) => x.p.kill()) };
}
