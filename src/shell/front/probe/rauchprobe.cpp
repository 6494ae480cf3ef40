// Desktop smoke test: the main window, prepared before start-up hands over the dispatcher, opens at its size, the
// app loads from the custom scheme, commands round-trip through the page's bridge (a large answer too), frames get
// no bridge, a page scheme loads in a frame, the PDF engine starts its worker, a screenshot of the window is not
// blank, and a secondary window calls the core under its label.
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <algorithm>
#include <string>

#include "shell/front/dateien.hpp"
#include "shell/front/desktop/desktop.hpp"
#include "shell/front/probe/attrappe.hpp"
#include "shell/front/probe/probenlauf.hpp"

namespace korbel::front {

namespace {

struct Lauf : Probenlauf {
  Attrappe* ziel = nullptr;
  Oberflaeche* oberflaeche = nullptr;
  int runden = 0;
  std::string bild;
  bool messen = false;
  std::string marken;  // the pieces of a large answer of the main window, by their marks
  std::chrono::steady_clock::time_point beginn = std::chrono::steady_clock::now();
};

void ende(Lauf* l, int status, const std::string& text) { beenden(l, status, text); }

// A large answer of about 1.8 MB, fetched in several pieces: mostly characters of two to four bytes, so that the pieces
// are cut inside characters; escapes and line breaks between the values as a core may write them.
const std::string kGross = [] {
  std::string t = "[";
  for (int i = 0; i < 20000; ++i) {
    t += i == 0 ? "\n  " : ",\n  ";
    t += R"({"n":)" + std::to_string(i) + R"(,"t":"😀ü„“ßé€ \"\\ \u2028 \u0001 </script> 𝄞)" + std::to_string(i) + "\"}";
  }
  return t + "\n]";
}();
const std::string kGrossAntwort = R"({"ok":)" + kGross + "}";

bool nicht_leer(cairo_surface_t* bild) {
  cairo_surface_flush(bild);
  const int b = cairo_image_surface_get_width(bild), h = cairo_image_surface_get_height(bild);
  const int schritt = cairo_image_surface_get_stride(bild);
  const unsigned char* d = cairo_image_surface_get_data(bild);
  if (d == nullptr || b < 100 || h < 100) return false;
  const auto erstes = *reinterpret_cast<const std::uint32_t*>(d);
  int anders = 0;
  for (int y = 0; y < h; y += 4) {
    for (int x = 0; x < b; x += 4) {
      if (*reinterpret_cast<const std::uint32_t*>(d + y * schritt + x * 4) != erstes) ++anders;
    }
  }
  return anders > (b / 4) * (h / 4) / 100;
}

// Round trips through the page's bridge, timed in the page: a trivial command and 10,000 rows.
constexpr const char* kMessung = R"JS(
  const runden = async (cmd, n) => {
    const t = [];
    for (let i = 0; i < n; i++) {
      const a = performance.now();
      await window.webkit.messageHandlers.korbel.postMessage({ cmd, args: {} });
      t.push(performance.now() - a);
    }
    t.sort((x, y) => x - y);
    const q = (p) => t[Math.min(t.length - 1, Math.floor(p * t.length))].toFixed(2);
    const mittel = (t.reduce((x, y) => x + y, 0) / n).toFixed(2);
    return `${cmd} x${n}: mean ${mittel} ms, p50 ${q(0.5)} ms, p99 ${q(0.99)} ms`;
  };
  return (await runden("sync_stand", 2000)) + "\n" + (await runden("messages", 50));
)JS";

void gemessen(GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
  auto* l = static_cast<Lauf*>(daten);
  auto text = skript_text(quelle, ergebnis);
  if (!text) return ende(l, 1, "Messung scheiterte: " + text.error());
  std::printf("rauchprobe: %s\n", text->c_str());
  ende(l, 0, "Messung beendet");
}

void messen(Lauf* l) {
  webkit_web_view_call_async_javascript_function(l->ansicht, kMessung, -1, nullptr, nullptr, nullptr, nullptr, gemessen,
                                                 l);
}

// In the bridge's world: the pieces of a large answer, each fetched at most once, by the window that called only.
constexpr const char* kMarkenHolen = R"JS(
  const h = window.webkit.messageHandlers.korbel;
  const hinweis = JSON.parse(String(await h.postMessage(JSON.stringify({ cmd: "gross", args: {} }))));
  if (!Array.isArray(hinweis.abholen) || hinweis.abholen.length < 2 || !hinweis.abholen.every((m) => /^[0-9a-f]{32}$/.test(m)))
    return "keine Stücke mit Marken: " + JSON.stringify(hinweis).slice(0, 200);
  return hinweis.abholen.join(" ");
)JS";
// Fetches the pieces under `marken`, then a guessed mark and none: "1" for each that came, "0" for each that did not,
// and when all pieces came, whether they are the answer `erwartet` byte for byte.
constexpr const char* kMarkenVersuchen = R"JS(
  const holen = (m) => fetch("/__korbel/antwort/" + m).then((a) => (a.ok ? a.arrayBuffer() : null), () => null);
  const teile = [];
  for (const m of marken.split(" ")) teile.push(await holen(m));
  const rest = [await holen("0".repeat(32)), await holen("")];
  const kamen = [...teile, ...rest].map((x) => (x !== null ? "1" : "0")).join("");
  if (teile.includes(null)) return kamen;
  const entpackt = await Promise.all(teile.map(async (t) =>
    new Uint8Array(await new Response(new Response(t).body.pipeThrough(new DecompressionStream("gzip"))).arrayBuffer())));
  const bytes = new Uint8Array(entpackt.reduce((n, t) => n + t.length, 0));
  entpackt.reduce((o, t) => (bytes.set(t, o), o + t.length), 0);
  const soll = new TextEncoder().encode(erwartet);
  const gleich = bytes.length === soll.length && bytes.every((b, i) => b === soll[i]);
  return kamen + (gleich ? " gleich" : " anders: " + bytes.length + " statt " + soll.length + " Bytes");
)JS";

void marken_versuchen(WebKitWebView* ansicht, const std::string& marken, GAsyncReadyCallback weiter, Lauf* l) {
  GVariantBuilder argumente;
  g_variant_builder_init(&argumente, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&argumente, "{sv}", "marken", g_variant_new_string(marken.c_str()));
  g_variant_builder_add(&argumente, "{sv}", "erwartet", g_variant_new_string(kGrossAntwort.c_str()));
  webkit_web_view_call_async_javascript_function(ansicht, kMarkenVersuchen, -1, g_variant_builder_end(&argumente),
                                                 desktop::kBrueckenwelt, nullptr, nullptr, weiter, l);
}

// The main window fetches its pieces (all once, a guessed or other mark nothing), then a second time (nothing).
void zweiter_versuch(GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
  auto* l = static_cast<Lauf*>(daten);
  auto text = skript_text(quelle, ergebnis);
  if (!text) return ende(l, 1, "zweiter Abruf scheiterte: " + text.error());
  if (text->find('1') != std::string::npos) return ende(l, 1, "ein Stück kam zweimal: " + *text);
  ende(l, 0, "Fenster, Seite, Brücke, Nebenfenster, Abruf großer Antworten und Bild in Ordnung");
}

void erster_versuch(GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
  auto* l = static_cast<Lauf*>(daten);
  auto text = skript_text(quelle, ergebnis);
  if (!text) return ende(l, 1, "Abruf scheiterte: " + text.error());
  // Every piece once, as the core wrote the answer; a guessed mark and none nothing.
  const auto stuecke = static_cast<std::size_t>(std::ranges::count(l->marken, ' ') + 1);
  const std::string erwartet = std::string(stuecke, '1') + "00 gleich";
  if (*text != erwartet) return ende(l, 1, "Abruf der Stücke durch ihr Fenster: " + *text + " statt " + erwartet);
  marken_versuchen(l->ansicht, l->marken, zweiter_versuch, l);
}

// The secondary window gets none of the main window's pieces, and asking leaves them to the main window.
void fremder_versuch(GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
  auto* l = static_cast<Lauf*>(daten);
  auto text = skript_text(quelle, ergebnis);
  l->oberflaeche->fenster_schliessen("mail-1-1");
  if (!text) return ende(l, 1, "Abruf im Nebenfenster scheiterte: " + text.error());
  if (text->find('1') != std::string::npos)
    return ende(l, 1, "das Nebenfenster bekam Stücke des Hauptfensters: " + *text);
  marken_versuchen(l->ansicht, l->marken, erster_versuch, l);
}

void marken_da(GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
  auto* l = static_cast<Lauf*>(daten);
  auto text = skript_text(quelle, ergebnis);
  if (!text) return ende(l, 1, "Marken scheiterten: " + text.error());
  if (text->empty() || text->find_first_not_of("0123456789abcdef ") != std::string::npos) return ende(l, 1, *text);
  l->marken = *text;
  WebKitWebView* neben = ansicht_mit("fenster=mail");
  if (neben == nullptr) return ende(l, 1, "das Nebenfenster ist nicht geladen");
  marken_versuchen(neben, l->marken, fremder_versuch, l);
}

// A secondary window opened through the front-end calls the core under its own label.
void nebenfenster(Lauf* lauf) {
  lauf->oberflaeche->fenster_oeffnen("mail-1-1", "index.html?fenster=mail&id=gibt-es-nicht", "Nachricht");
  g_timeout_add(
      100,
      [](gpointer d) -> gboolean {
        auto* l = static_cast<Lauf*>(d);
        for (const Aufruf& a : l->ziel->aufrufe()) {
          if (a.fenster == "mail-1-1" && a.befehl == "message" && ansicht_mit("fenster=mail") != nullptr) {
            webkit_web_view_call_async_javascript_function(l->ansicht, kMarkenHolen, -1, nullptr,
                                                           desktop::kBrueckenwelt, nullptr, nullptr, marken_da, l);
            return G_SOURCE_REMOVE;
          }
        }
        if (++l->runden < 300) return G_SOURCE_CONTINUE;
        ende(l, 1, "das Nebenfenster rief den Kern nicht unter seiner Kennung");
        return G_SOURCE_REMOVE;
      },
      lauf);
}

void bild_fertig(GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
  auto* l = static_cast<Lauf*>(daten);
  GError* fehler = nullptr;
  cairo_surface_t* bild = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(quelle), ergebnis, &fehler);
  if (bild == nullptr) {
    ende(l, 1, std::string("kein Bildschirmfoto: ") + (fehler ? fehler->message : "?"));
    if (fehler) g_error_free(fehler);
    return;
  }
  cairo_surface_write_to_png(bild, l->bild.c_str());
  const bool gut = nicht_leer(bild);
  cairo_surface_destroy(bild);
  if (!gut) return ende(l, 1, "das Bildschirmfoto ist leer");
  if (l->messen) return messen(l);
  nebenfenster(l);
}

// The check in the page: the frame is there, one call round-trips, a frame has no bridge.
constexpr const char* kPruefung = R"JS(
  const warten = async (f) => { for (let i = 0; i < 300 && !f(); i++) await new Promise((r) => setTimeout(r, 50)); return f(); };
  if (!(await warten(() => document.querySelector("nav.leiste")))) return "kein Rahmen: " + document.body.innerHTML.slice(0, 200);
  if (!location.href.startsWith("korbel://localhost/")) return "falscher Ursprung: " + location.href;
  const antwort = await window.webkit.messageHandlers.korbel.postMessage({ cmd: "echo", args: { wert: "Grüße" } });
  if (JSON.stringify(antwort) !== JSON.stringify({ ok: { wert: "Grüße" } })) return "falsche Antwort: " + JSON.stringify(antwort);
  const liste = await window.webkit.messageHandlers.korbel.postMessage({ cmd: "messages", args: {} });
  if (liste.ok?.length !== 10000 || !liste.ok[9999].subject.includes("Süd")) return "große Antwort unvollständig";
  // Large answers and errors come packed through the app's scheme: whatever they hold arrives unchanged.
  const muster = "Grüße „zitiert“ \"\\ \u2028 😀 \u0001 </script> ";
  const werte = Array.from({ length: 3000 }, (_, i) => muster + i);
  const echo = await window.webkit.messageHandlers.korbel.postMessage({ cmd: "echo", args: { werte } });
  if (JSON.stringify(echo) !== JSON.stringify({ ok: { werte } })) return "große Antwort verändert";
  const lang = "ß".repeat(40000);
  const abgelehnt = await window.webkit.messageHandlers.korbel.postMessage({ cmd: lang, args: {} });
  if (abgelehnt.err !== "Der Befehl „" + lang + "“ ist noch nicht gebaut.") return "großer Fehler verändert";
  // A large answer whose pieces are cut inside characters (its bytes are compared in the bridge's world below).
  const gross = await window.webkit.messageHandlers.korbel.postMessage({ cmd: "gross", args: {} });
  if (JSON.stringify(gross) !== JSON.stringify({ ok: JSON.parse(grossText) })) return "große Antwort in Stücken verändert";
  const leer = await window.webkit.messageHandlers.korbel.postMessage({ cmd: "leer", args: {} });
  if (JSON.stringify(leer) !== '{"ok":null}') return "leere Antwort: " + JSON.stringify(leer);
  const fehlt = await window.webkit.messageHandlers.korbel.postMessage({ cmd: "gibt_es_nicht", args: {} });
  if (!String(fehlt.err).includes("„gibt_es_nicht“")) return "falsche Ablehnung: " + JSON.stringify(fehlt);
  const rahmen = document.createElement("iframe");
  rahmen.srcdoc = "<p>x</p>";
  document.body.appendChild(rahmen);
  await new Promise((r) => { rahmen.onload = r; setTimeout(r, 2000); });
  const imRahmen = typeof rahmen.contentWindow.webkit;
  rahmen.remove();
  if (imRahmen !== "undefined") return "ein Rahmen sieht die Brücke";
  // A page scheme is admitted in a frame and answers there (a document of another origin, so not readable here).
  const seite = document.createElement("iframe");
  seite.src = "quarantaene://localhost/index.html?host=x";
  document.body.appendChild(seite);
  const geladen = await new Promise((r) => { seite.onload = () => r(true); setTimeout(() => r(false), 5000); });
  let fremd = false;
  try { void seite.contentWindow.location.href; } catch { fremd = true; }
  seite.remove();
  if (!geladen || !fremd) return "Quarantäne-Seite im Rahmen: " + (geladen ? "nicht zugelassen" : "lädt nicht");
  // The PDF engine starts its worker from the custom scheme under the page's policy.
  const arbeiter = new Worker(pdfArbeiter, { type: "module" });
  const start = await new Promise((r) => {
    arbeiter.onerror = (e) => r("Fehler " + (e.message || ""));
    arbeiter.onmessage = () => r("gut");
    setTimeout(() => r("keine Meldung"), 30000);
  });
  arbeiter.terminate();
  if (start !== "gut") return "PDF-Arbeiter: " + start;
  const pdf = await import(pdfModul);
  const text = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF";
  const dokument = await pdf.getDocument({ data: new TextEncoder().encode(text) }).promise;
  if (dokument.numPages !== 1) return "PDF gelesen mit " + dokument.numPages + " Seiten";
  return "gut";
)JS";

void geprueft(GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
  auto* l = static_cast<Lauf*>(daten);
  auto text = skript_text(quelle, ergebnis);
  if (!text) return ende(l, 1, "Prüfung in der Seite scheiterte: " + text.error());
  if (*text != "gut") return ende(l, 1, *text);
  int b = 0, h = 0;
  gtk_window_get_size(l->fenster, &b, &h);
  if (b != 1440 || h != 900) return ende(l, 1, "Fenstergröße " + std::to_string(b) + " × " + std::to_string(h));
  webkit_web_view_get_snapshot(l->ansicht, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               bild_fertig, l);
}

}  // namespace

int rauchprobe(Attrappe& ziel, const char* bild, bool messen) {
  ziel.festlegen("gross", kGross);
  ziel.festlegen("leer", "");
  Lauf lauf;
  lauf.name = "rauchprobe";
  lauf.ziel = &ziel;
  lauf.bild = bild;
  lauf.messen = messen;
  frist_setzen(&lauf, 240);
  auto seit_beginn = [&lauf] {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lauf.beginn).count());
  };
  desktop::Beobachter beobachter;
  beobachter.gezeigt = [&](GtkWindow*) {
    std::printf("rauchprobe: Fenster gezeigt nach %lld ms\n", seit_beginn());
    std::fflush(stdout);
  };
  beobachter.geladen = [&](GtkWindow* fenster, WebKitWebView* ansicht) {
    std::printf("rauchprobe: Seite geladen nach %lld ms\n", seit_beginn());
    std::fflush(stdout);
    lauf.fenster = fenster;
    lauf.ansicht = ansicht;
    GVariantBuilder argumente;
    g_variant_builder_init(&argumente, G_VARIANT_TYPE_VARDICT);
    for (const Datei& d : eingebettete_oberflaeche().dateien) {
      if (d.pfad.starts_with("/assets/pdf-")) {
        g_variant_builder_add(&argumente, "{sv}", "pdfModul", g_variant_new_string(std::string(d.pfad).c_str()));
      } else if (d.pfad.starts_with("/assets/pdf.worker")) {
        g_variant_builder_add(&argumente, "{sv}", "pdfArbeiter", g_variant_new_string(std::string(d.pfad).c_str()));
      }
    }
    g_variant_builder_add(&argumente, "{sv}", "grossText", g_variant_new_string(kGross.c_str()));
    webkit_web_view_call_async_javascript_function(ansicht, kPruefung, -1, g_variant_builder_end(&argumente), nullptr,
                                                   nullptr, nullptr, geprueft, &lauf);
  };
  DesktopOptionen optionen;
  optionen.eingerichtet = [&lauf](Oberflaeche& o) { lauf.oberflaeche = &o; };
  // As the program does: the main window's page starts loading before the dispatcher is handed over.
  desktop::vorbereiten(optionen);
  const int status = desktop::laufen(ziel, optionen, std::move(beobachter));
  return status != 0 ? status : lauf.status;
}

}  // namespace korbel::front
