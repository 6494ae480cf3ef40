// The key vault: one set of keychain entries per connection and data directory. A key is kept in pieces of at
// most 900 UTF-16 code units (keychains limit one secret's size); the main entry names the number of pieces and
// their generation, "#pavon-anbindung-v1:N:a" or ":b". A main entry of the older form without a generation names
// pieces of generation a; older readers refuse the new form as incomplete rather than take it for a plain key.
#include <fmt/format.h>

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

enum class Generation : char { A = 'a', B = 'b' };

// The keychain account of piece i of the generation, from the main entry's account.
std::string teilname(std::string_view haupt, Generation g, std::size_t i) {
  return std::string(haupt) + (g == Generation::B ? "#b" : "#") + std::to_string(i);
}

constexpr std::string_view kUnvollstaendig = "Der hinterlegte Verbindungsschlüssel ist unvollständig.";
constexpr std::string_view kTeilFehlt =
    "Ein Teil des Verbindungsschlüssels fehlt. Bitte den Schlüssel neu hinterlegen.";

// What a main entry with the header says.
struct Kopf {
  std::size_t teile = 0;
  Generation generation = Generation::A;
  bool alt = false;  // the older form without a generation
};

// The header of a main entry; none for a plain key.
Ergebnis<std::optional<Kopf>> kopf_lesen(std::string_view text) {
  if (!text.starts_with(kKopf)) return std::optional<Kopf>{};
  std::string_view zahl = text.substr(kKopf.size());
  Kopf kopf;
  kopf.alt = !zahl.ends_with(":a") && !zahl.ends_with(":b");
  if (!kopf.alt) {
    kopf.generation = zahl.back() == 'b' ? Generation::B : Generation::A;
    zahl.remove_suffix(2);
  }
  if (zahl.starts_with('+')) zahl.remove_prefix(1);
  std::uint64_t n = 0;
  auto [ende, fehler] = std::from_chars(zahl.data(), zahl.data() + zahl.size(), n);
  if (zahl.empty() || fehler != std::errc{} || ende != zahl.data() + zahl.size()) {
    return std::unexpected(std::string(kUnvollstaendig));
  }
  if (n == 0 || n > kHoechstTeile) return std::unexpected("Der hinterlegte Verbindungsschlüssel ist ungültig.");
  kopf.teile = static_cast<std::size_t>(n);
  return kopf;
}

// Where the key now stored keeps its pieces. Generation a may also hold pieces no main entry names, from
// `fremd_ab` upwards and with gaps, as left by older versions (which deleted upwards), by a main entry of the
// older form, a plain key or an unreadable main entry: they are deleted number by number while the present main
// entry still stands, so that once a main entry of the present form names a generation, each generation's pieces
// are a run from number 0 without gaps.
struct Bestand {
  std::optional<Generation> generation;
  std::optional<std::size_t> fremd_ab;
};

Bestand bestand_aus(const std::optional<std::string>& haupttext) {
  if (!haupttext) return {std::nullopt, 0};
  const auto kopf = kopf_lesen(*haupttext);
  if (!kopf || !*kopf) return {std::nullopt, 0};
  if ((*kopf)->alt) return {Generation::A, (*kopf)->teile};
  return {(*kopf)->generation, std::nullopt};
}

bool generation_raeumen(sb::Schluesselbund& bund, const Eintrag& haupt, Generation g, std::size_t ab,
                        bool mit_luecken) {
  return sb::reihe_entfernen(
             bund, haupt.dienst, [&](std::size_t i) { return teilname(haupt.konto, g, i); }, ab, kHoechstTeile,
             mit_luecken)
      .has_value();
}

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
    // The main entry goes before its pieces: a removal that stops half-way leaves pieces no entry names, never a
    // main entry without its pieces; the next store or removal deletes them.
    constexpr std::string_view kTeilBleibt = "Ein Schlüsselteil konnte nicht entfernt werden.";
    auto jetzt = bund->lesen(haupt->dienst, haupt->konto);
    if (!jetzt) return std::unexpected("Der Verbindungsschlüssel konnte nicht entfernt werden.");
    const Bestand bestand = bestand_aus(*jetzt);
    if (bestand.fremd_ab && !generation_raeumen(*bund, *haupt, Generation::A, *bestand.fremd_ab, true)) {
      return std::unexpected(std::string(kTeilBleibt));
    }
    if (!bund->loeschen(haupt->dienst, haupt->konto)) {
      return std::unexpected("Der Verbindungsschlüssel konnte nicht entfernt werden.");
    }
    if (!generation_raeumen(*bund, *haupt, Generation::A, 0, false) ||
        !generation_raeumen(*bund, *haupt, Generation::B, 0, false)) {
      return std::unexpected(std::string(kTeilBleibt));
    }
    return {};
  }
  const auto& s = *schluessel;
  if (s.empty() || s.size() > 32'000 || s.find_first_of("\r\n") != std::string::npos) {
    return std::unexpected("Der Verbindungsschlüssel ist leer, zu lang oder enthält Zeilenumbrüche.");
  }
  const auto teile = teilen(s);
  constexpr std::string_view kNichtGespeichert = "Der Verbindungsschlüssel konnte nicht gespeichert werden.";
  auto jetzt = bund->lesen(haupt->dienst, haupt->konto);
  if (!jetzt) return std::unexpected(std::string(kNichtGespeichert));
  const Bestand bestand = bestand_aus(*jetzt);
  if (bestand.fremd_ab && !generation_raeumen(*bund, *haupt, Generation::A, *bestand.fremd_ab, true)) {
    return std::unexpected("Ein alter Schlüsselteil konnte nicht entfernt werden.");
  }
  const Generation neu = bestand.generation == Generation::B ? Generation::A : Generation::B;
  for (std::size_t i = 0; i < teile.size(); ++i) {
    if (!bund->schreiben(haupt->dienst, teilname(haupt->konto, neu, i), teile[i])) {
      return std::unexpected(std::string(kNichtGespeichert));
    }
  }
  const std::string kopf = fmt::format("{}{}:{}", kKopf, teile.size(), static_cast<char>(neu));
  if (!bund->schreiben(haupt->dienst, haupt->konto, kopf)) return std::unexpected(std::string(kNichtGespeichert));
  // Leftovers of an earlier store into this generation that stopped before its main entry, then the old key.
  const Generation alt = neu == Generation::A ? Generation::B : Generation::A;
  if (!generation_raeumen(*bund, *haupt, neu, teile.size(), false) ||
      !generation_raeumen(*bund, *haupt, alt, 0, false)) {
    return std::unexpected("Ein alter Schlüsselteil konnte nicht entfernt werden.");
  }
  return {};
}

Ergebnis<std::optional<std::string>> schluessel_lesen(const std::filesystem::path& verzeichnis,
                                                      std::string_view kennung) {
  auto haupt = tresor(verzeichnis, kennung);
  if (!haupt) return std::unexpected(haupt.error());
  auto bund = schluesselbund();
  // A store that ends while this reads removes the pieces the main entry named; the main entry, read again,
  // names the new ones. A main entry that stays the same while a piece is missing is a damaged key.
  std::string voriger;
  for (int versuch = 0; versuch < 3; ++versuch) {
    auto wert = bund->lesen(haupt->dienst, haupt->konto);
    if (!wert) return std::unexpected("Der Verbindungsschlüssel konnte nicht gelesen werden.");
    if (!*wert) return std::optional<std::string>{};
    if (versuch > 0 && **wert == voriger) break;
    voriger = std::move(**wert);
    auto kopf = kopf_lesen(voriger);
    if (!kopf) return std::unexpected(kopf.error());
    if (!*kopf) return std::optional<std::string>{voriger};
    std::string schluessel;
    std::size_t i = 0;
    for (; i < (*kopf)->teile; ++i) {
      auto stueck = bund->lesen(haupt->dienst, teilname(haupt->konto, (*kopf)->generation, i));
      if (!stueck) return std::unexpected(std::string(kTeilFehlt));
      if (!*stueck) break;
      schluessel += **stueck;
    }
    if (i == (*kopf)->teile) return std::optional<std::string>{std::move(schluessel)};
  }
  return std::unexpected(std::string(kTeilFehlt));
}

}  // namespace korbel_app::anbindungen
