// Measurement (not a test) of a 10,000-row folder in the desktop window: the main window shows a mailbox whose
// folders "Projekte 1" … hold 10,000 messages each (answered by the stand-in dispatcher, so the core's own reading is
// not part of it). Each run clicks "Posteingang" (three rows), then a folder not opened before, and measures in the
// page from the click (from the wall clocks of the page and of the dispatcher, each step on the way):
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
#include <array>
#include <cstdlib>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "basis/json/baum.hpp"
#include "shell/front/desktop/desktop.hpp"
#include "shell/front/probe/attrappe.hpp"
#include "shell/front/probe/probenlauf.hpp"

namespace korbel::front {

namespace {

constexpr const char* kKonto = "postfach@example.org";

/// The stand-in dispatcher with a mailbox: the inbox holds three messages, every other folder the 10,000 rows.
class Postfach final : public Befehlsziel {
 public:
  /// `laeufe` folders of 10,000 rows, "Projekte 1" …: each run opens one the page has not shown yet, so that every run
  /// takes the way of a folder's first opening (an opened folder's list is kept and shown at once the next time).
  Postfach(Attrappe& ziel, int laeufe) : ziel_(ziel) {
    ziel_.festlegen("konten", nlohmann::json::array({{{"adresse", kKonto},
                                                      {"name", "Postfach"},
                                                      {"ordner", 2},
                                                      {"nachrichten", 3 + 10000 * laeufe},
                                                      {"verbunden", true},
                                                      {"protokoll", "ews"}}})
                                  .dump());
    ziel_.festlegen("konto_aktuell", nlohmann::json(kKonto).dump());
    auto ordner = [](const char* id, const char* name, const char* rolle, int anzahl) {
      return nlohmann::json{{"id", id},          {"name", name},    {"konto", kKonto}, {"parent", nullptr},
                            {"role", rolle},     {"total", anzahl}, {"unread", 0},     {"onlineTotal", anzahl},
                            {"onlineUnread", 0}, {"favorit", false}};
    };
    auto alle = nlohmann::json::array({ordner("eingang", "Posteingang", "inbox", 3)});
    for (int i = 1; i <= laeufe; ++i) {
      const std::string n = std::to_string(i);
      alle.push_back(ordner(("projekte" + n).c_str(), ("Projekte " + n).c_str(), "other", 10000));
    }
    ziel_.festlegen("folders", alle.dump());
  }

  void aufrufen(Aufruf aufruf, Antworten antworten) override {
    if (aufruf.befehl != "messages") return ziel_.aufrufen(std::move(aufruf), std::move(antworten));
    const double erhalten = jetzt_ms();
    const auto args = korbel_basis::json::lesen(aufruf.argumente).value_or(nlohmann::json());
    const bool eingang = args.is_object() && args.value("folder", "") == "eingang";
    // The rows the call asks for, as the core cuts them: `erste` rows from row `ab` on.
    const auto zahl = [&](const char* name) -> std::optional<std::size_t> {
      if (!args.is_object() || !args.contains(name) || !args[name].is_number_unsigned()) return std::nullopt;
      return args[name].get<std::size_t>();
    };
    const auto& liste = eingang ? eingang_ : projekte_;
    const std::size_t ab = std::min(zahl("ab").value_or(0), liste.size());
    const std::size_t bis = std::min(ab + std::min(zahl("erste").value_or(liste.size()), liste.size()), liste.size());
    const int erste = static_cast<int>(zahl("erste").value_or(0));
    if (ab == 0 && bis == liste.size()) {
      antworten({true, eingang ? eingang_ganz_ : projekte_ganz_});
    } else {
      std::string text = "[";
      for (std::size_t i = ab; i < bis; ++i) (text += i > ab ? "," : "") += liste[i];
      antworten({true, text + "]"});
    }
    if (eingang) return;
    // Posted after the bridge's own hop to the UI thread, so it runs just after the answer went into the page.
    desktop::auf_ui([this, erste, erhalten, beantwortet = jetzt_ms()] {
      std::lock_guard lock(sperre_);
      zeiten_.push_back({static_cast<double>(erste), erhalten, beantwortet, jetzt_ms()});
    });
  }

  /// The wall-clock times (ms since the epoch, comparable with the page's `performance.timeOrigin + now()`) of each
  /// call into the folder: [erste, received by the dispatcher, answered, the answer handed into the page].
  std::vector<std::array<double, 4>> zeiten() {
    std::lock_guard lock(sperre_);
    return zeiten_;
  }

  static double jetzt_ms() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }

 private:
  /// `anzahl` message rows as the core writes them, with the size a real list has (about 390 bytes a row).
  static std::vector<std::string> zeilen(const char* ordner, const char* betreff, int anzahl) {
    std::vector<std::string> liste;
    for (int i = 0; i < anzahl; ++i) {
      liste.push_back(
          nlohmann::json{{"id", "AAMkAGI2TG93AAA" + std::string(ordner) + std::to_string(i)},
                         {"folder", ordner},
                         {"thread", "faden-" + std::to_string(i / 3)},
                         {"fromLabel", "Absender " + std::to_string(i % 97)},
                         {"fromEmail", "a" + std::to_string(i % 97) + "@example.org"},
                         {"initials", "AB"},
                         {"an", kKonto},
                         {"subject", std::string(betreff) + " " + std::to_string(i) + ": Angebot Halle Süd"},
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

  static std::string verbunden(const std::vector<std::string>& zeilen) {
    std::string text = "[";
    for (const auto& z : zeilen) (text += text.size() > 1 ? "," : "") += z;
    return text + "]";
  }

  Attrappe& ziel_;
  const std::vector<std::string> eingang_ = zeilen("eingang", "Willkommen", 3);
  const std::vector<std::string> projekte_ = zeilen("projekte", "Stapel", 10000);
  const std::string eingang_ganz_ = verbunden(eingang_);
  const std::string projekte_ganz_ = verbunden(projekte_);
  std::mutex sperre_;
  std::vector<std::array<double, 4>> zeiten_;
};

struct Lauf : Probenlauf {
  Postfach* postfach = nullptr;
  int laeufe = 7;
  nlohmann::json klicks;
};

// Click to drawn rows, in the page's own world.
constexpr const char* kKlicks = R"JS(
  const warten = async (f, ms = 20000) => { for (let i = 0; i < ms / 20 && !f(); i++) await new Promise((r) => setTimeout(r, 20)); return f(); };
  const knopf = (name) => [...document.querySelectorAll(".ordnerleiste .ordner-name")].find((e) => e.textContent.trim() === name);
  if (!(await warten(() => knopf("Projekte " + laeufe)))) return "keine Ordnerleiste: " + document.body.innerText.slice(0, 300);
  const betreff = () => document.querySelector(".liste .zeile .zeile-betreff")?.textContent ?? "";
  const bild = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
  const erste = [], ganz = [];
  // Script errors of the page, named when a list does not come.
  const fehler = [];
  window.addEventListener("error", (e) => fehler.push(String(e.message)));
  window.addEventListener("unhandledrejection", (e) => fehler.push(String(e.reason)));
  const uhr = () => performance.timeOrigin + performance.now();
  // Each step seen as it happens: the DOM change when React commits it, the frame that starts after it (the
  // animation-frame callback) and the end of that frame's work (a task queued from the callback runs after it).
  const eintreten = (f) => new Promise((ok) => {
    if (f()) return ok(uhr());
    const b = new MutationObserver(() => { if (f()) { b.disconnect(); ok(uhr()); } });
    b.observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  const gemalt = () => new Promise((ok) => requestAnimationFrame(() => {
    const bild = uhr();
    const k = new MessageChannel();
    k.port1.onmessage = () => ok([bild, uhr()]);
    k.port2.postMessage(0);
  }));
  const zaehlerVoll = () => (document.querySelector(".liste .zaehler")?.textContent ?? "").replace(/[^\d ]/g, "").replace(/ +/g, " ").trim() === "10000 10000";
  const laeufe_ = [];
  // When the bridge's answers reach the page's world (the event the page's relay listens to).
  const ankunft = [];
  document.addEventListener("korbel-antwort", () => ankunft.push(uhr()));
  // How long one frame of the idle page takes from callback to callback.
  const leer = [];
  for (let i = 0; i < 10; i++) { const [a] = await gemalt(); const [b] = await gemalt(); leer.push(b - a); }
  for (let i = 0; i < laeufe; i++) {
    knopf("Posteingang").click();
    if (!(await warten(() => betreff().startsWith("Willkommen")))) return "der Posteingang kam nicht: " + betreff() + " " + fehler.join(" | ");
    await bild();
    const klick = uhr();
    knopf("Projekte " + (i + 1)).click();
    let uhrwerk;
    const frist = new Promise((_, nein) => { uhrwerk = setTimeout(() => nein("die Liste kam nicht binnen einer Minute " + fehler.join(" | ")), 60000); });
    try {
      const dom1 = await Promise.race([eintreten(() => betreff().startsWith("Stapel")), frist]);
      const [bild1, ende1] = await gemalt();
      erste.push(ende1 - klick);
      const dom2 = await Promise.race([eintreten(zaehlerVoll), frist]);
      const [bild2, ende2] = await gemalt();
      ganz.push(ende2 - klick);
      laeufe_.push({ klick, dom1, bild1, ende1, dom2, bild2, ende2 });
    } catch (f) {
      return String(f);
    } finally {
      clearTimeout(uhrwerk);
    }
  }
  const seite = [];
  for (let i = 0; i < laeufe; i++) {
    const t0 = performance.now();
    const a = await window.webkit.messageHandlers.korbel.postMessage({ cmd: "messages", args: { folder: "projekte" } });
    seite.push(performance.now() - t0);
    if (a.ok?.length !== 10000) return "messages ohne 10.000 Zeilen";
  }
  return JSON.stringify({ erste, ganz, seite, laeufe: laeufe_, leer, ankunft });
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

/// The click's way to the drawn rows, step by step, from the page's and the dispatcher's clocks.
void stufen_zeigen(Lauf* l) {
  auto zeiten = l->postfach->zeiten();
  std::sort(zeiten.begin(), zeiten.end(), [](const auto& a, const auto& b) { return a[1] < b[1]; });
  std::map<std::string, std::vector<double>> stufen;

  const std::vector<std::pair<const char*, const char*>> erste_schritte = {{"klick", "aufruf1"},
                                                                           {"aufruf1", "beantwortet1"},
                                                                           {"beantwortet1", "gesendet1"},
                                                                           {"gesendet1", "angekommen1"},
                                                                           {"angekommen1", "dom1"},
                                                                           {"dom1", "bild1"},
                                                                           {"bild1", "ende1"}},
                                                         ganze_schritte = {{"gesendet1", "aufruf2"},
                                                                           {"aufruf2", "beantwortet2"},
                                                                           {"beantwortet2", "gesendet2"},
                                                                           {"gesendet2", "angekommen2"},
                                                                           {"angekommen2", "dom2"},
                                                                           {"dom2", "bild2"},
                                                                           {"bild2", "ende2"}};
  const auto ankunft = l->klicks["ankunft"].get<std::vector<double>>();
  for (const auto& lauf : l->klicks["laeufe"]) {
    std::map<std::string, double> t;
    for (const auto& [k, v] : lauf.items()) t[k] = v.get<double>();
    // The run's calls into the folder: the first screen's (the first with `erste`), then the rest's, followed
    // through its last piece (the one open to the list's end).
    for (const auto& z : zeiten) {
      const int nr = z[0] > 0 ? 1 : 2;
      const std::string n = std::to_string(nr);
      const auto ab = t.find(nr == 1 ? "klick" : "aufruf1");
      if (t.contains("aufruf" + n) || ab == t.end() || z[1] < ab->second || z[1] > t.at("ende2")) continue;
      t["aufruf" + n] = z[1];
      t["beantwortet" + n] = z[2];
      t["gesendet" + n] = z[3];
      // The page's clock counts whole milliseconds: its first event not before the answer went off.
      auto da = std::lower_bound(ankunft.begin(), ankunft.end(), std::floor(z[3]));
      if (da != ankunft.end()) t["angekommen" + n] = *da;
    }
    if (!t.contains("angekommen1") || !t.contains("angekommen2")) continue;
    for (const auto* schritte : {&erste_schritte, &ganze_schritte}) {
      for (const auto& [von, bis] : *schritte) stufen[std::string(von) + " → " + bis].push_back(t[bis] - t[von]);
    }
  }
  std::printf("  Schritte der ersten Zeilen (Klick bis Bild fertig):\n");
  for (const auto& [von, bis] : erste_schritte) {
    const std::string name = std::string(von) + " → " + bis;
    zeigen(("    " + name).c_str(), stufen[name]);
  }
  std::printf("  Schritte der ganzen Liste:\n");
  for (const auto& [von, bis] : ganze_schritte) {
    const std::string name = std::string(von) + " → " + bis;
    zeigen(("    " + name).c_str(), stufen[name]);
  }
  zeigen("  ein Bild der ruhenden Seite", l->klicks["leer"].get<std::vector<double>>());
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
  auto s = korbel_basis::json::lesen(*text).value_or(nlohmann::json());
  if (!s.is_object()) return beenden(l, 1, *text);
  const auto& k = l->klicks;
  std::printf("Liste mit 10000 Zeilen im Desktop-Fenster, %d Läufe (Median [kleinster–größter])\n", l->laeufe);
  zeigen("Klick bis erste Zeile gezeichnet", k["erste"].get<std::vector<double>>());
  zeigen("Klick bis ganze Liste da", k["ganz"].get<std::vector<double>>());
  zeigen("messages aus der Seite (ganzer Aufruf)", k["seite"].get<std::vector<double>>());
  stufen_zeigen(l);
  std::printf("  messages: %lld Bytes, übertragen %lld Bytes\n", s.value("ungepackt", 0LL),
              s.value("uebertragen", 0LL));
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
  l->klicks = korbel_basis::json::lesen(*text).value_or(nlohmann::json());
  if (!l->klicks.is_object()) return beenden(l, 1, *text);
  webkit_web_view_call_async_javascript_function(l->ansicht, kStufen, -1, argumente(l), desktop::kBrueckenwelt, nullptr,
                                                 nullptr, stufen_fertig, l);
}

}  // namespace

int listenprobe(Attrappe& attrappe, int laeufe) {
  Postfach ziel(attrappe, std::max(1, laeufe));
  Lauf lauf;
  lauf.postfach = &ziel;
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
