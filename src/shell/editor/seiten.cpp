#include "shell/editor/seiten.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "basis/base64.hpp"
#include "app/plugin/ablage.hpp"
#include "app/plugin/datei.hpp"
#include "plattform/datei.hpp"
#include "shell/editor/zustand.hpp"
#include "shell/laufzeit.hpp"

namespace korbel::editor {
namespace fs = std::filesystem;
namespace sk = korbel_app::schriftkatalog;
namespace {

constexpr std::string_view sicherheitsregel =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' blob:; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' blob: data:; worker-src 'self' blob:; "
    "frame-src 'self'; object-src 'none'; base-uri 'self'; form-action 'none'";

constexpr std::string_view kopf_kaputt = "Kopfzeile liess sich nicht bauen.";

std::string_view kopfwert(const Seitenanfrage& a, std::string_view name) {
  for (const auto& [k, v] : a.kopfzeilen) {
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char x, char y) {
          return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        })) {
      return v;
    }
  }
  return {};
}

bool kopf_gueltig(std::string_view wert) {
  return std::none_of(wert.begin(), wert.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

std::string ascii_klein(std::string_view t) {
  std::string s(t);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A package file or a font file whole: regular files only, opened without waiting on a FIFO, and no larger than
// the font catalogue takes a font file or the package reader a package file.
std::expected<std::string, korbel_plattform::datei::Lesefehler> datei_lesen(const fs::path& p) {
  return korbel_plattform::datei::lesen(p, korbel_app::plugin::datei::kPaketdatei);
}

bool fehlt(const korbel_plattform::datei::Lesefehler& f) {
  return f.art == korbel_plattform::datei::Lesefehler::Art::system && f.nummer == ENOENT;
}

/// Whether the request comes from the editor page: its origin, or a page address below it.
bool vom_editor(const Seitenanfrage& a) {
  const auto referer = kopfwert(a, "Referer");
  return (referer.starts_with(ursprung) && referer.substr(ursprung.size()).starts_with("/")) ||
         kopfwert(a, "Origin") == ursprung;
}

Seitenantwort schrift(const sk::Eintrag& e, const Geladen* paket) {
  // Only font files: a record naming anything else is not served, whatever wrote it.
  const auto endung = ascii_klein(fs::path(e.pfad).extension().string());
  if (!e.verkleidet && endung != ".ttf" && endung != ".otf" && endung != ".ttc" && endung != ".otc") {
    return text_antwort(404, fmt::format("{} ist keine Schriftdatei.", e.pfad));
  }
  std::error_code f;
  if (!fs::is_regular_file(e.pfad, f)) {
    return text_antwort(404,
                        fmt::format("{} liess sich nicht lesen: {}", e.pfad, f ? f.message() : std::strerror(ENOENT)));
  }
  auto g = datei_lesen(e.pfad);
  if (!g) return text_antwort(404, fmt::format("{} liess sich nicht lesen: {}", e.pfad, g.error().text()));
  if (e.verkleidet && paket != nullptr) {
    // The package's own fonts are package files: listed and unchanged, like every other one.
    const auto innen = fs::path(e.pfad).lexically_relative(paket->pfad).generic_string();
    if (auto r = paket->bestand.stimmt(innen, *g); !r) return text_antwort(404, r.error().text());
  }
  if (!e.verkleidet) {
    const auto schluessel = paket != nullptr ? schriftschluessel(*paket) : std::nullopt;
    if (!schluessel) return text_antwort(404, "Das Editor-Paket nennt keinen Schlüssel für seine Schriften.");
    sk::verkleiden(*g, *schluessel);
  }
  return bytes_antwort("application/octet-stream", std::move(*g));
}

const sk::Eintrag* eintrag_suchen(const Schnappschuss& s, const std::string& id) {
  if (s.aktuell) {
    if (auto it = s.aktuell->eintraege.find(id); it != s.aktuell->eintraege.end()) return &it->second;
  }
  for (const auto& f : s.frueher) {
    if (!f) continue;
    if (auto it = f->eintraege.find(id); it != f->eintraege.end()) return &it->second;
  }
  return nullptr;
}

/// A package file by its path inside the package, served only when the check list names it and its bytes are
/// the listed ones.
Seitenantwort gelistete_datei(const Geladen& g, const std::string& innen, std::string_view art,
                              const std::string& anfrage) {
  if (!g.bestand.gelistet(innen)) return text_antwort(404, fmt::format("Nicht im Editor-Paket: {}", anfrage));
  const fs::path ziel = g.pfad / innen;
  auto gelesen = datei_lesen(ziel);
  if (!gelesen) {
    if (fehlt(gelesen.error())) return text_antwort(404, fmt::format("Nicht im Editor-Paket: {}", anfrage));
    return text_antwort(500, fmt::format("{} liess sich nicht lesen: {}", ziel.string(), gelesen.error().text()));
  }
  if (auto r = g.bestand.stimmt(innen, *gelesen); !r) return text_antwort(500, r.error().text());
  return bytes_antwort(art, std::move(*gelesen));
}

Seitenantwort paketdatei(const Geladen& g, const Seitenanfrage& a, const std::string& pfad) {
  std::string innen;
  std::size_t anfang = 0;
  while (anfang <= pfad.size()) {
    const auto ende = pfad.find('/', anfang);
    const auto teil =
        std::string_view(pfad).substr(anfang, ende == std::string::npos ? std::string::npos : ende - anfang);
    if (teil == ".." || teil.find_first_of("\\:") != std::string_view::npos) {
      return text_antwort(400, "Kein gültiger Pfad im Paket.");
    }
    if (!teil.empty() && teil != ".") innen += (innen.empty() ? "" : "/") + std::string(teil);
    if (ende == std::string::npos) break;
    anfang = ende + 1;
  }
  std::error_code f;
  if (innen.empty() || fs::is_directory(g.pfad / innen, f)) innen += innen.empty() ? "index.html" : "/index.html";
  // A link inside the package must not lead out of it.
  const auto wurzel = fs::weakly_canonical(g.pfad, f);
  const auto echt = fs::weakly_canonical(g.pfad / innen, f);
  const auto [w, e] = std::mismatch(wurzel.begin(), wurzel.end(), echt.begin(), echt.end());
  if (f || w != wurzel.end()) return text_antwort(404, fmt::format("Nicht im Editor-Paket: {}", pfad));
  const auto art = art_von(innen);
  if (brotli_erlaubt(kopfwert(a, "Accept-Encoding")) && g.bestand.gelistet(innen + ".br") &&
      fs::is_regular_file(g.pfad / (innen + ".br"), f)) {
    auto r = gelistete_datei(g, innen + ".br", art, pfad);
    if (r.status == 200) r.kopfzeilen.emplace_back("Content-Encoding", "br");
    return r;
  }
  return gelistete_datei(g, innen, art, pfad);
}

}  // namespace

void Schriften::abloesen(std::shared_ptr<const Schriftstand> neu) {
  if (aktuell) frueher.push_front(std::move(aktuell));
  while (frueher.size() > 4) frueher.pop_back();
  aktuell = std::move(neu);
}

std::optional<sk::Schluessel> schriftschluessel(const Geladen& paket) {
  auto g = paket.bestand.lesen("fonts/schluessel.txt");
  if (!g) return std::nullopt;
  std::string text = std::move(*g);
  std::erase_if(text, [](char c) { return c == '\n' || c == '\r' || c == ' '; });
  auto bytes = korbel_basis::hex::dekodieren(text);
  if (!bytes || bytes->size() != 16) return std::nullopt;
  sk::Schluessel k{};
  std::copy(bytes->begin(), bytes->end(), k.begin());
  return k;
}

Seitenantwort text_antwort(int status, std::string_view text) {
  return Seitenantwort{status,
                       {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}},
                       std::vector<std::uint8_t>(text.begin(), text.end())};
}

Seitenantwort bytes_antwort(std::string_view art, std::string bytes) {
  if (!kopf_gueltig(art)) return text_antwort(500, kopf_kaputt);
  Seitenantwort r{
      200,
      {{"Content-Type", std::string(art)}, {"Cache-Control", "no-cache"}, {"X-Content-Type-Options", "nosniff"}},
      std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
  if (art.starts_with("text/html")) r.kopfzeilen.emplace_back("Content-Security-Policy", std::string(sicherheitsregel));
  return r;
}

std::string_view art_von(std::string_view pfad) {
  const auto punkt = pfad.rfind('.');
  if (punkt == std::string_view::npos) return "application/octet-stream";
  const auto e = ascii_klein(pfad.substr(punkt + 1));
  static constexpr std::pair<std::string_view, std::string_view> tabelle[] = {
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"htm", "text/html; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"wasm", "application/wasm"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain; charset=utf-8"},
      {"dic", "text/plain; charset=utf-8"},
      {"aff", "text/plain; charset=utf-8"},
      {"pdf", "application/pdf"},
  };
  for (const auto& [k, art] : tabelle) {
    if (e == k) return art;
  }
  return "application/octet-stream";
}

bool brotli_erlaubt(std::string_view wert) {
  if (wert.empty()) return false;
  if (!std::all_of(wert.begin(), wert.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); })) return false;
  std::size_t anfang = 0;
  while (anfang <= wert.size()) {
    const auto ende = wert.find(',', anfang);
    auto teil = wert.substr(anfang, ende == std::string_view::npos ? std::string_view::npos : ende - anfang);
    while (!teil.empty() && (teil.front() == ' ' || teil.front() == '\t')) teil.remove_prefix(1);
    while (!teil.empty() && (teil.back() == ' ' || teil.back() == '\t')) teil.remove_suffix(1);
    if (teil.size() >= 2 && teil.starts_with("br")) return true;
    if (ende == std::string_view::npos) break;
    anfang = ende + 1;
  }
  return false;
}

std::string anfragepfad(std::string_view uri) {
  if (const auto schema = uri.find("://"); schema != std::string_view::npos) {
    uri.remove_prefix(schema + 3);
    const auto schraeg = uri.find('/');
    uri = schraeg == std::string_view::npos ? std::string_view() : uri.substr(schraeg);
  }
  if (const auto frage = uri.find_first_of("?#"); frage != std::string_view::npos) uri = uri.substr(0, frage);
  return uri.empty() ? "/" : std::string(uri);
}

Seitenantwort antworten(const Umfeld& u, const Seitenanfrage& a) {
  const std::string pfad = anfragepfad(a.uri);
  const bool dokument = pfad.starts_with("/dokument/") || pfad.starts_with("/downloadfile/");
  const bool ergebnis = pfad.starts_with("/ergebnis/");
  if ((dokument || ergebnis) && !vom_editor(a)) {
    return text_antwort(403, "Diese Anfrage kommt nicht aus dem Editor.");
  }
  if (dokument) {
    const std::string schluessel = pfad.substr(pfad.starts_with("/dokument/") ? 10 : 14);
    auto q = u.bearbeitungen->quelle(schluessel);
    if (!q) return text_antwort(404, q.error().text());
    std::string name = q->name;
    std::replace(name.begin(), name.end(), '"', '\'');
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !kopf_gueltig(std::string_view(&c, 1)); }, '_');
    auto r = bytes_antwort(q->art, std::move(q->daten));
    if (r.status == 200) r.kopfzeilen.emplace_back("Content-Disposition", fmt::format("inline; filename=\"{}\"", name));
    return r;
  }
  if (ergebnis) {
    if (a.methode != "POST") return text_antwort(405, "Das Ergebnis kommt per POST.");
    auto r = u.bearbeitungen->ergebnis_ablegen(pfad.substr(10), std::string(a.rumpf.begin(), a.rumpf.end()));
    if (!r) return text_antwort(400, r.error().text());
    return text_antwort(204, "");
  }
  if (pfad == "/sdkjs/common/AllFonts.js" && u.schriften.aktuell) {
    return bytes_antwort("text/javascript", u.schriften.aktuell->text);
  }
  const auto* geladen = std::get_if<std::shared_ptr<const Geladen>>(u.paket.get());
  if (pfad.starts_with("/fonts/")) {
    if (const auto* e = eintrag_suchen(u.schriften, pfad.substr(7))) {
      return schrift(*e, geladen ? geladen->get() : nullptr);
    }
  }
  if (!geladen) {
    const auto* fehler = std::get_if<std::string>(u.paket.get());
    return text_antwort(404, fmt::format("Das Editor-Plugin ist nicht geladen: {}\n\nPlugins liegen unter {}.",
                                         fehler ? *fehler : std::string(), u.plugin_wurzel));
  }
  return paketdatei(**geladen, a, pfad);
}

Seitenhandler bedienen() {
  return [](Seitenanfrage anfrage, Seitenantworten antwort) {
    AppState* s = programmzustand();
    if (s == nullptr) return antwort(text_antwort(503, "Der Kern läuft noch nicht."));
    Umfeld u{bearbeitungen_von(*s), paket_von(*s), {}, korbel_app::plugin::wurzel_text()};
    auto schriften = schriften_von(*s);
    Laufzeit::gemeinsam().blockierend(
        [u = std::move(u), schriften, anfrage = std::move(anfrage), antwort = std::move(antwort)]() mutable {
          if (auto z = schriften->sperren()) {
            u.schriften.aktuell = (*z)->aktuell;
            u.schriften.frueher.assign((*z)->frueher.begin(), (*z)->frueher.end());
          }
          antwort(antworten(u, anfrage));
        });
  };
}

}  // namespace korbel::editor
