// Measurement (not a test) of a 10,000-row folder in the desktop window: the main window shows a mailbox whose
// folder "Projekte" holds 10,000 messages (answered by the stand-in dispatcher, so the core's own reading is not
// part of it). Each run clicks "Posteingang" (three rows), then "Projekte", and measures in the page from the click:
//   erste   the frame after the first row of the folder was drawn
//   ganz    the frame after the list head counts every row ("10.000 von 10.000")
// Then the stages of one `messages` call, made in the bridge's own script world with the bridge's handler, one stage
// after the other (the page itself unpacks while the bytes come):
//   antwort    until the bridge was told the marks of the answer's pieces (dispatch, packing, the hop to the UI thread)
//   kopf       until the fetches of the marks had their heads
//   bytes      until their bodies were in (the transport into the web process)
//   entpacken  unpacking (when the pieces come packed)
//   text       decoding the UTF-8 bytes
//   parse      JSON.parse of the text
// and the whole call as the page makes it (`seite`: the call handed through the bridge's world, the pieces fetched,
// unpacked and parsed by the page). Run on a virtual display:
//   xvfb-run -a -s "-screen 0 1920x1200x24" korbel_probe --liste [LAEUFE]
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/front/desktop/desktop.hpp"
#include "shell/front/probe/attrappe.hpp"
#include "shell/front/probe/probenlauf.hpp"

namespace korbel::front {

namespace {

constexpr const char* kKonto = "postfach@example.org";

/// The stand-in dispatcher with a mailbox: the inbox holds three messages, every other folder the 10,000 rows.
class Postfach final : public Befehlsziel {
 public:
  explicit Postfach(Attrappe& ziel) : ziel_(ziel) {
    ziel_.festlegen("konten", nlohmann::json::array({{{"adresse", kKonto},
                                                      {"name", "Postfach"},
                                                      {"ordner", 2},
                                                      {"nachrichten", 10003},
                                                      {"verbunden", true},
                                                      {"protokoll", "ews"}}})
                                  .dump());
    ziel_.festlegen("konto_aktuell", nlohmann::json(kKonto).dump());
    auto ordner = [](const char* id, const char* name, const char* rolle, int anzahl) {
      return nlohmann::json{{"id", id},         {"name", name},           {"konto", kKonto},
                            {"parent", nullptr}, {"role", rolle},          {"total", anzahl},
                            {"unread", 0},       {"onlineTotal", anzahl}, {"onlineUnread", 0},
                            {"favorit", false}};
    };
    ziel_.festlegen("folders", nlohmann::json::array({ordner("eingang", "Posteingang", "inbox", 3),
                                                      ordner("projekte", "Projekte", "other", 10000)})
                                   .dump());
  }

  void aufrufen(Aufruf aufruf, Antworten antworten) override {
    if (aufruf.befehl == "messages") {
      // The rows the call asks for, as the core cuts them: `erste` rows from row `ab` on.
      const auto a = nlohmann::json::parse(aufruf.argumente);
      const auto& liste = a["folder"] == "eingang" ? eingang_ : projekte_;
      const auto ab = std::min<std::size_t>(a.value("ab", std::size_t{0}), liste.size());
      const auto bis = std::min<std::size_t>(ab + a.value("erste", liste.size()), liste.size());
      std::string text = "[";
      for (std::size_t i = ab; i < bis; ++i) (text += i > ab ? "," : "") += liste[i];
      return antworten({true, text + "]"});
    }
    ziel_.aufrufen(std::move(aufruf), std::move(antworten));
  }

 private:
  /// `anzahl` message rows as the core writes them, each as its JSON text, with the size a real list has (about
  /// 390 bytes a row).
  static std::vector<std::string> zeilen(const char* ordner, const char* betreff, int anzahl) {
    std::vector<std::string> liste;
    for (int i = 0; i < anzahl; ++i) {
      liste.push_back(nlohmann::json{{"id", "AAMkAGI2TG93AAA" + std::string(ordner) + std::to_string(i)},
                       {"folder", ordner},
                       {"thread", "faden-" + std::to_string(i / 3)},
                       {"fromLabel", "Absender " + std::to_string(i % 97)},
                       {"fromEmail", "a" + std::to_string(i % 97) + "@example.org"},
                       {"initials", "AB"},
                       {"an", kKonto},
                       {"subject", std::string(betreff) + " " + std::to_string(i) +
                                       ": Angebot Halle Süd"},
                       {"preview", "Guten Tag, anbei der überarbeitete Stand der Unterlagen. " + std::to_string(i)},
                       {"receivedAt", 1765000000000LL - i * 60000LL},
                       {"isRead", i % 3 != 0},
                       {"isFlagged", i % 50 == 0},
                       {"hasAttachments", i % 7 == 0},
                       {"antwort", ""},
                       {"anlass", nullptr},
                       {"kategorien", nlohmann::json::array()}}
                          .dump());
    }
    return liste;
  }

  Attrappe& ziel_;
  const std::vector<std::string> eingang_ = zeilen("eingang", "Willkommen", 3);
  const std::vector<std::string> projekte_ = zeilen("projekte", "Stapel", 10000);
};

struct Lauf : Probenlauf {
  int laeufe = 7;
  nlohmann::json klicks;
};

// Click to drawn rows, in the page's own world.
constexpr const char* kKlicks = R"JS(
  const warten = async (f, ms = 20000) => { for (let i = 0; i < ms / 20 && !f(); i++) await new Promise((r) => setTimeout(r, 20)); return f(); };
  const knopf = (name) => [...document.querySelectorAll(".ordnerleiste .ordner-name")].find((e) => e.textContent.trim() === name);
  if (!(await warten(() => knopf("Projekte")))) return "keine Ordnerleiste: " + document.body.innerText.slice(0, 300);
  const betreff = () => document.querySelector(".liste .zeile .zeile-betreff")?.textContent ?? "";
  const bild = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
  const erste = [], ganz = [];
  // Script errors of the page, named when a list does not come.
  const fehler = [];
  window.addEventListener("error", (e) => fehler.push(String(e.message)));
  window.addEventListener("unhandledrejection", (e) => fehler.push(String(e.reason)));
  for (let i = 0; i < laeufe; i++) {
    knopf("Posteingang").click();
    if (!(await warten(() => betreff().startsWith("Willkommen")))) return "der Posteingang kam nicht: " + betreff() + " " + fehler.join(" | ");
    await bild();
    const t0 = performance.now();
    knopf("Projekte").click();
    let zuerst = 0;
    while (true) {
      if (performance.now() - t0 > 60000) return "die Liste kam nicht binnen einer Minute " + fehler.join(" | ");
      if (!zuerst && betreff().startsWith("Stapel")) {
        await new Promise((ok) => requestAnimationFrame(ok));
        zuerst = performance.now() - t0;
      }
      const zaehler = (document.querySelector(".liste .zaehler")?.textContent ?? "").replace(/[^\d ]/g, "").replace(/ +/g, " ").trim();
      if (zuerst && zaehler === "10000 10000") {
        await new Promise((ok) => requestAnimationFrame(ok));
        erste.push(zuerst);
        ganz.push(performance.now() - t0);
        break;
      }
      await bild();
    }
  }
  const seite = [];
  for (let i = 0; i < laeufe; i++) {
    const t0 = performance.now();
    const a = await window.webkit.messageHandlers.korbel.postMessage({ cmd: "messages", args: { folder: "projekte" } });
    seite.push(performance.now() - t0);
    if (a.ok?.length !== 10000) return "messages ohne 10.000 Zeilen";
  }
  return JSON.stringify({ erste, ganz, seite });
)JS";

// The stages of one call, in the bridge's world, with the bridge's handler and its way of fetching a large answer.
constexpr const char* kStufen = R"JS(
  const h = window.webkit.messageHandlers.korbel;
  const s = { antwort: [], kopf: [], bytes: [], entpacken: [], text: [], parse: [] };
  for (let i = 0; i < laeufe; i++) {
    const t0 = performance.now();
    const r = String(await h.postMessage(JSON.stringify({ cmd: "messages", args: { folder: "projekte" } })));
    const t1 = performance.now();
    // A small answer comes whole; a large one as marks to fetch (packed or not).
    const marken = r.startsWith('{"abholen":') ? [].concat(JSON.parse(r).abholen) : [];
    const antworten = await Promise.all(marken.map((m) => fetch("/__korbel/antwort/" + m)));
    const t2 = performance.now();
    let teile = (await Promise.all(antworten.map((a) => a.arrayBuffer()))).map((t) => new Uint8Array(t));
    const t3 = performance.now();
    const zusammen = () => {
      const b = new Uint8Array(teile.reduce((n, t) => n + t.length, 0));
      teile.reduce((o, t) => (b.set(t, o), o + t.length), 0);
      return b;
    };
    s.uebertragen = marken.length ? zusammen().length : r.length;
    // Packed pieces are gzip members of their own.
    const entpacken = async (t) => new Uint8Array(await new Response(new Response(t).body.pipeThrough(new DecompressionStream("gzip"))).arrayBuffer());
    if (teile.length && teile[0][0] === 0x1f && teile[0][1] === 0x8b) teile = await Promise.all(teile.map(entpacken));
    const b = zusammen();
    const t4 = performance.now();
    s.ungepackt = marken.length ? b.length : r.length;
    const text = marken.length ? new TextDecoder().decode(b) : r;
    const t5 = performance.now();
    const wert = JSON.parse(text);
    const t6 = performance.now();
    if (wert.ok?.length !== 10000) return "messages ohne 10.000 Zeilen";
    s.antwort.push(t1 - t0); s.kopf.push(t2 - t1); s.bytes.push(t3 - t2);
    s.entpacken.push(t4 - t3); s.text.push(t5 - t4); s.parse.push(t6 - t5);
  }
  return JSON.stringify(s);
)JS";

void zeigen(const char* name, std::vector<double> werte) {
  if (werte.empty()) return;
  std::sort(werte.begin(), werte.end());
  std::printf("  %-38s %6.0f ms  [%.0f–%.0f]\n", name, werte[werte.size() / 2], werte.front(), werte.back());
}

GVariant* argumente(const Lauf* l) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "laeufe", g_variant_new_int32(l->laeufe));
  return g_variant_builder_end(&b);
}

void stufen_fertig(GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
  auto* l = static_cast<Lauf*>(daten);
  auto text = skript_text(quelle, ergebnis);
  if (!text) return beenden(l, 1, "Messung der Stufen scheiterte: " + text.error());
  auto s = nlohmann::json::parse(*text, nullptr, false);
  if (!s.is_object()) return beenden(l, 1, *text);
  const auto& k = l->klicks;
  std::printf("Liste mit 10000 Zeilen im Desktop-Fenster, %d Läufe (Median [kleinster–größter])\n", l->laeufe);
  zeigen("Klick bis erste Zeile gezeichnet", k["erste"].get<std::vector<double>>());
  zeigen("Klick bis ganze Liste da", k["ganz"].get<std::vector<double>>());
  zeigen("messages aus der Seite (ganzer Aufruf)", k["seite"].get<std::vector<double>>());
  std::printf("  messages: %lld Bytes, übertragen %lld Bytes\n", s.value("ungepackt", 0LL), s.value("uebertragen", 0LL));
  for (const char* stufe : {"antwort", "kopf", "bytes", "entpacken", "text", "parse"}) {
    zeigen((std::string("  Stufe ") + stufe).c_str(), s[stufe].get<std::vector<double>>());
  }
  std::fflush(stdout);
  beenden(l, 0, "Messung beendet");
}

void klicks_fertig(GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
  auto* l = static_cast<Lauf*>(daten);
  auto text = skript_text(quelle, ergebnis);
  if (!text) return beenden(l, 1, "Messung der Klicks scheiterte: " + text.error());
  l->klicks = nlohmann::json::parse(*text, nullptr, false);
  if (!l->klicks.is_object()) return beenden(l, 1, *text);
  webkit_web_view_call_async_javascript_function(l->ansicht, kStufen, -1, argumente(l), desktop::kBrueckenwelt,
                                                 nullptr, nullptr, stufen_fertig, l);
}

}  // namespace

int listenprobe(Attrappe& attrappe, int laeufe) {
  Postfach ziel(attrappe);
  Lauf lauf;
  lauf.name = "listenprobe";
  lauf.laeufe = std::max(1, laeufe);
  frist_setzen(&lauf, 600);
  desktop::Beobachter beobachter;
  beobachter.geladen = [&](GtkWindow* fenster, WebKitWebView* ansicht) {
    lauf.fenster = fenster;
    lauf.ansicht = ansicht;
    webkit_web_view_call_async_javascript_function(ansicht, kKlicks, -1, argumente(&lauf), nullptr, nullptr, nullptr,
                                                   klicks_fertig, &lauf);
  };
  DesktopOptionen optionen;
  desktop::vorbereiten(optionen);
  const int status = desktop::laufen(ziel, optionen, std::move(beobachter));
  return status != 0 ? status : lauf.status;
}

}  // namespace korbel::front
