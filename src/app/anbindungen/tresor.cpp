// The key vault: one set of keychain entries per connection and data directory. A key is kept in pieces of at
// most 900 UTF-16 code units (keychains limit one secret's size); the main entry names the number of pieces.
#include <charconv>
#include <mutex>
#include <string>

#include "app/anbindungen.hpp"
#include "basis/json/baum.hpp"
#include "basis/sha256.hpp"
#include "plattform/schluesselbund.hpp"

namespace korbel_app::anbindungen {
namespace {

namespace sb = korbel_plattform::schluesselbund;

constexpr std::string_view kDienst = "Vexo-Pavon-Anbindungen";
constexpr std::string_view kKopf = "#pavon-anbindung-v1:";
constexpr int kHoechstTeile = 64;
constexpr std::size_t kTeilEinheiten = 900;

std::mutex& bund_sperre() {
  static std::mutex m;
  return m;
}
std::shared_ptr<sb::Schluesselbund>& bund_ablage() {
  static std::shared_ptr<sb::Schluesselbund> b;
  return b;
}

// Length in bytes of the UTF-8 character starting at `c`; broken bytes count one.
std::size_t zeichenlaenge(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

std::vector<std::string> teilen(std::string_view schluessel) {
  std::vector<std::string> teile(1);
  std::size_t einheiten = 0;
  for (std::size_t i = 0; i < schluessel.size();) {
    const auto n = std::min(zeichenlaenge(static_cast<unsigned char>(schluessel[i])), schluessel.size() - i);
    const std::size_t u = n == 4 ? 2 : 1;
    if (einheiten + u > kTeilEinheiten) {
      teile.emplace_back();
      einheiten = 0;
    }
    teile.back().append(schluessel.substr(i, n));
    einheiten += u;
    i += n;
  }
  return teile;
}

std::string teilname(std::string_view kennung, int i) { return std::string(kennung) + "#" + std::to_string(i); }

}  // namespace

std::shared_ptr<korbel_plattform::schluesselbund::Schluesselbund> schluesselbund() {
  std::lock_guard g(bund_sperre());
  auto& b = bund_ablage();
  if (!b) b = sb::secret_service();
  return b;
}

void schluesselbund_setzen(std::shared_ptr<korbel_plattform::schluesselbund::Schluesselbund> bund) {
  std::lock_guard g(bund_sperre());
  bund_ablage() = std::move(bund);
}

Ergebnis<Eintrag> tresor(const std::filesystem::path& verzeichnis, std::string_view name) {
  std::error_code fehler;
  const auto kanonisch = std::filesystem::canonical(verzeichnis, fehler);
  if (fehler) return std::unexpected("Das Pavon-Profil ist nicht verfügbar.");
  // The path's bytes as UTF-8 text; invalid bytes become U+FFFD.
  const std::string text =
      nlohmann::json(kanonisch.string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string pfad = korbel_basis::json::aus_eigenem_text(text).get<std::string>();
  if (!schluesselbund()) return std::unexpected("Der Anmeldespeicher ist nicht verfügbar.");
  return Eintrag{std::string(kDienst), korbel_basis::sha256::hex(pfad).substr(0, 24) + ":" + std::string(name)};
}

Ergebnis<void> schluessel_setzen(const std::filesystem::path& verzeichnis, std::string_view kennung,
                                 const std::optional<std::string>& schluessel) {
  auto haupt = tresor(verzeichnis, kennung);
  if (!haupt) return std::unexpected(haupt.error());
  auto bund = schluesselbund();
  if (!schluessel) {
    for (int i = 0; i < kHoechstTeile; ++i) {
      auto teil = tresor(verzeichnis, teilname(kennung, i));
      if (!teil) return std::unexpected(teil.error());
      if (!bund->loeschen(teil->dienst, teil->konto))
        return std::unexpected("Ein Schlüsselteil konnte nicht entfernt werden.");
    }
    if (!bund->loeschen(haupt->dienst, haupt->konto)) {
      return std::unexpected("Der Verbindungsschlüssel konnte nicht entfernt werden.");
    }
    return {};
  }
  const auto& s = *schluessel;
  if (s.empty() || s.size() > 32'000 || s.find_first_of("\r\n") != std::string::npos) {
    return std::unexpected("Der Verbindungsschlüssel ist leer, zu lang oder enthält Zeilenumbrüche.");
  }
  const auto teile = teilen(s);
  for (std::size_t i = 0; i < teile.size(); ++i) {
    auto teil = tresor(verzeichnis, teilname(kennung, static_cast<int>(i)));
    if (!teil) return std::unexpected(teil.error());
    if (!bund->schreiben(teil->dienst, teil->konto, teile[i])) {
      return std::unexpected("Der Verbindungsschlüssel konnte nicht gespeichert werden.");
    }
  }
  if (!bund->schreiben(haupt->dienst, haupt->konto, std::string(kKopf) + std::to_string(teile.size()))) {
    return std::unexpected("Der Verbindungsschlüssel konnte nicht gespeichert werden.");
  }
  for (int i = static_cast<int>(teile.size()); i < kHoechstTeile; ++i) {
    auto teil = tresor(verzeichnis, teilname(kennung, i));
    if (!teil) return std::unexpected(teil.error());
    if (!bund->loeschen(teil->dienst, teil->konto)) {
      return std::unexpected("Ein alter Schlüsselteil konnte nicht entfernt werden.");
    }
  }
  return {};
}

Ergebnis<std::optional<std::string>> schluessel_lesen(const std::filesystem::path& verzeichnis,
                                                      std::string_view kennung) {
  auto haupt = tresor(verzeichnis, kennung);
  if (!haupt) return std::unexpected(haupt.error());
  auto bund = schluesselbund();
  auto wert = bund->lesen(haupt->dienst, haupt->konto);
  if (!wert) return std::unexpected("Der Verbindungsschlüssel konnte nicht gelesen werden.");
  if (!*wert) return std::optional<std::string>{};
  const std::string& text = **wert;
  if (!text.starts_with(kKopf)) return std::optional<std::string>{text};
  std::string_view zahl = std::string_view(text).substr(kKopf.size());
  if (zahl.starts_with('+')) zahl.remove_prefix(1);
  std::uint64_t n = 0;
  auto [ende, fehler] = std::from_chars(zahl.data(), zahl.data() + zahl.size(), n);
  if (zahl.empty() || fehler != std::errc{} || ende != zahl.data() + zahl.size()) {
    return std::unexpected("Der hinterlegte Verbindungsschlüssel ist unvollständig.");
  }
  if (n == 0 || n > kHoechstTeile) return std::unexpected("Der hinterlegte Verbindungsschlüssel ist ungültig.");
  std::string schluessel;
  for (int i = 0; i < static_cast<int>(n); ++i) {
    auto teil = tresor(verzeichnis, teilname(kennung, i));
    if (!teil) return std::unexpected(teil.error());
    auto stueck = bund->lesen(teil->dienst, teil->konto);
    if (!stueck || !*stueck) {
      return std::unexpected("Ein Teil des Verbindungsschlüssels fehlt. Bitte den Schlüssel neu hinterlegen.");
    }
    schluessel += **stueck;
  }
  return std::optional<std::string>{std::move(schluessel)};
}

}  // namespace korbel_app::anbindungen
