// Path checks and dispatch of the shell's file tools.
#include "shell/werkzeug_dateien.hpp"

#include <fmt/format.h>

namespace korbel::werkzeug {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAusserhalb = "Diesen Ort darf ein Werkzeug nicht lesen.";

std::string trimmen(std::string_view s) {
  constexpr std::string_view leer = " \t\n\r\f\v";
  auto anfang = s.find_first_not_of(leer);
  if (anfang == std::string_view::npos) return {};
  return std::string(s.substr(anfang, s.find_last_not_of(leer) - anfang + 1));
}

// `innen` equals `aussen` or lies below it; both resolved.
bool liegt_in(const fs::path& innen, const fs::path& aussen) {
  auto a = aussen.begin();
  auto i = innen.begin();
  for (; a != aussen.end(); ++a, ++i) {
    if (a->empty()) continue;  // a trailing separator
    if (i == innen.end() || *i != *a) return false;
  }
  return true;
}

std::optional<fs::path> aufgeloest(const fs::path& p) {
  std::error_code ec;
  auto ergebnis = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return ergebnis;
}

}  // namespace

std::expected<fs::path, std::string> pfad_pruefen(std::string_view roh, const Dateiweite& weite) {
  fs::path pfad(roh);
  if (!pfad.is_absolute()) return std::unexpected(std::string("Bitte einen vollständigen Pfad angeben."));
  for (const auto& teil : pfad) {
    if (teil == "..") return std::unexpected(std::string(kAusserhalb));
  }
  auto echt = aufgeloest(pfad);
  if (!echt) return std::unexpected(fmt::format("„{}\" gibt es nicht.", roh));
  for (const auto& gesperrt : weite.gesperrt) {
    auto g = aufgeloest(gesperrt);
    if (g && liegt_in(*echt, *g)) return std::unexpected(std::string(kAusserhalb));
  }
  for (const auto& frei : weite.freigegeben) {
    auto f = aufgeloest(frei);
    if (!f || !liegt_in(*echt, *f)) continue;
    // Below the chosen folder no hidden file or folder is read (dot files hold keys and settings).
    auto rest = echt->lexically_relative(*f);
    for (const auto& teil : rest) {
      auto t = teil.string();
      if (t.size() > 1 && t.front() == '.' && t != "..") return std::unexpected(std::string(kAusserhalb));
    }
    return *echt;
  }
  return std::unexpected(std::string(kAusserhalb));
}

std::expected<nlohmann::json, std::string> huelle(std::string_view name, const nlohmann::json& argumente,
                                                  const Dateiweite& weite, Dateidienste& dienste) {
  std::string pfad;
  if (argumente.is_object()) {
    auto it = argumente.find("pfad");
    if (it != argumente.end() && it->is_string()) pfad = trimmen(it->get_ref<const std::string&>());
  }
  if (pfad.empty()) return std::unexpected(std::string("Das Feld „pfad“ fehlt oder ist leer."));
  if (name != "dateien.lesen" && name != "dateien.ordner") {
    return std::unexpected(std::string("„unbekannt\" bedient die Hülle, nicht der Kern."));
  }
  auto geprueft = pfad_pruefen(pfad, weite);
  if (!geprueft) return std::unexpected(geprueft.error());
  if (name == "dateien.ordner") return dienste.ordner(*geprueft);
  auto anzeige = fs::path(pfad).filename().string();
  if (anzeige.empty()) anzeige = pfad;
  return dienste.lesen(*geprueft, anzeige, kDateiHoechstgroesse);
}

}  // namespace korbel::werkzeug
