#include "search/vektoren.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>
#include <unordered_map>

#include <fmt/core.h>
#include <usearch/index_dense.hpp>

#include "basis/json/leser.hpp"
#include "basis/json/schreiber.hpp"
#include "basis/zahl.hpp"
#include "plattform/datei.hpp"

namespace korbel_search {
namespace {

namespace us = unum::usearch;
namespace fs = std::filesystem;
using Index = us::index_dense_t;

constexpr std::size_t anfangsplatz = 1024;

std::string neu_name(std::string_view name) { return std::string(name) + ".neu"; }

std::string fehlertext(const us::error_t& e) {
  const char* w = e.what();
  return w ? std::string(w) : std::string("unbekannter Fehler");
}

std::string os_text(int nummer) { return std::error_code(nummer, std::generic_category()).message(); }

std::expected<std::unique_ptr<Index>, SearchError> neuer_index(std::uint64_t breite, std::uint8_t quantisierung) {
  if (quantisierung != 0) {
    return std::unexpected(SearchError::vector(fmt::format("Quantisierung {} unbekannt", quantisierung)));
  }
  if (breite > hoechste_vektorbreite) {
    return std::unexpected(SearchError::vector(
        fmt::format("Vektoren mit {} Werten nimmt der Index nicht an, höchstens {}.",
                    korbel_basis::zahl::mit_punkten(breite), korbel_basis::zahl::mit_punkten(hoechste_vektorbreite))));
  }
  try {
    const us::metric_punned_t metrik(breite, us::metric_kind_t::cos_k, us::scalar_kind_t::f32_k);
    us::index_dense_config_t config(0, 0, 0);
    config.multi = false;
    auto ergebnis = Index::make(metrik, config);
    if (!ergebnis) return std::unexpected(SearchError::vector(fehlertext(ergebnis.error)));
    auto index = std::make_unique<Index>(std::move(ergebnis.index));
    if (!index->try_reserve(us::index_limits_t(anfangsplatz))) {
      return std::unexpected(SearchError::vector("Failed to reserve memory for the index"));
    }
    return index;
  } catch (const std::exception& e) {
    return std::unexpected(SearchError::vector(e.what()));
  }
}

// ---- the key map file: [[vector key, document key], …] ----

struct Paar {
  std::uint64_t vektor = 0;
  std::string dokument;
};

namespace json = korbel_basis::json;

json::Ergebnis<void> json_lesen(json::Leser& l, Paar& ziel) {
  const auto c = l.leerraum();
  if (!c) return std::unexpected(l.peek_fehler(json::meldung::eof_wert));
  if (*c != '[') return std::unexpected(l.unerwartet("a pair"));
  if (auto r = l.tiefer(); !r) return r;
  l.eat();
  Paar paar;
  bool erst = true;
  auto inhalt = [&]() -> json::Ergebnis<void> {
    auto folgt = l.element_folgt(erst);
    if (!folgt) return std::unexpected(std::move(folgt.error()));
    if (!*folgt) return std::unexpected(json::falsche_laenge(0, "a pair"));
    if (auto r = json::json_lesen(l, paar.vektor); !r) return r;
    folgt = l.element_folgt(erst);
    if (!folgt) return std::unexpected(std::move(folgt.error()));
    if (!*folgt) return std::unexpected(json::falsche_laenge(1, "a pair"));
    if (auto r = json::json_lesen(l, paar.dokument); !r) return r;
    folgt = l.element_folgt(erst);
    if (!folgt) return std::unexpected(std::move(folgt.error()));
    if (*folgt) return std::unexpected(json::falsche_laenge(3, "a pair"));
    return {};
  }();
  l.hoeher();
  if (!inhalt) return std::unexpected(l.verorten(std::move(inhalt.error())));
  if (auto r = l.liste_ende(); !r) return r;
  ziel = std::move(paar);
  return {};
}

// The key map of an older index, whole. Read as every file of the data folder is: a named pipe or a device in
// its place is refused at once instead of waited on or read without end.
std::optional<std::string> datei_lesen(const fs::path& pfad) {
  constexpr std::uint64_t hoechstens = std::uint64_t{1} << 30;
  auto inhalt = korbel_plattform::datei::lesen(pfad, hoechstens);
  if (!inhalt) return std::nullopt;
  return std::move(*inhalt);
}

// ---- writing a file through its ".neu" sibling ----

class Schreibdatei {
 public:
  explicit Schreibdatei(const fs::path& pfad)
      : fd_(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
    if (fd_ < 0) fehler_ = errno;
  }
  Schreibdatei(const Schreibdatei&) = delete;
  Schreibdatei& operator=(const Schreibdatei&) = delete;
  ~Schreibdatei() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool schreiben(const void* daten, std::size_t laenge) {
    if (fd_ < 0) return false;
    const auto* p = static_cast<const char*>(daten);
    while (laenge > 0) {
      const ssize_t n = ::write(fd_, p, laenge);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        fehler_ = errno;
        return false;
      }
      p += n;
      laenge -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // fsync and close; the errno of the first failure, 0 when all went well.
  int abschliessen() {
    if (fd_ < 0) return fehler_;
    if (fehler_ == 0 && ::fsync(fd_) != 0) fehler_ = errno;
    if (::close(fd_) != 0 && fehler_ == 0) fehler_ = errno;
    fd_ = -1;
    return fehler_;
  }

  int fehler() const { return fehler_; }

 private:
  int fd_ = -1;
  int fehler_ = 0;
};

std::expected<void, SearchError> umbenennen(const fs::path& von, const fs::path& nach) {
  if (std::rename(von.c_str(), nach.c_str()) != 0) return std::unexpected(SearchError::io(os_text(errno)));
  return {};
}

void verzeichnis_synchronisieren(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // the renames are done; a directory that cannot be synced loses nothing we can restore
  ::close(fd);
}

// ---- reading the vector file ----

// Reads exactly what the library asks for, never past the end of the file.
class Lesedatei {
 public:
  // Only a regular file is opened, without waiting: anything else in its place counts as unreadable.
  explicit Lesedatei(const fs::path& pfad) : f_(oeffnen(pfad), &std::fclose) {
    if (f_ && std::fseek(f_.get(), 0, SEEK_END) == 0) {
      const long groesse = std::ftell(f_.get());
      if (groesse >= 0) groesse_ = static_cast<std::uint64_t>(groesse);
      std::rewind(f_.get());
    }
  }
  bool offen() const { return f_ != nullptr; }
  static std::FILE* oeffnen(const fs::path& pfad) {
    auto fd = korbel_plattform::datei::datei_oeffnen(pfad);
    if (!fd) return nullptr;
    std::FILE* f = ::fdopen(*fd, "rb");
    if (f == nullptr) ::close(*fd);
    return f;
  }
  std::uint64_t groesse() const { return groesse_; }
  std::uint64_t gelesen() const { return gelesen_; }

  bool lesen(void* ziel, std::size_t laenge) {
    if (!f_ || laenge > groesse_ - gelesen_) return false;
    if (laenge > 0 && std::fread(ziel, 1, laenge, f_.get()) != laenge) return false;
    gelesen_ += laenge;
    return true;
  }
  // Everything after what was read; none when it cannot be read.
  std::optional<std::string> rest() {
    std::string text(static_cast<std::size_t>(groesse_ - gelesen_), '\0');
    if (!lesen(text.data(), text.size())) return std::nullopt;
    return text;
  }
  bool springen(std::uint64_t pos) {
    if (!f_ || pos > groesse_ || std::fseek(f_.get(), static_cast<long>(pos), SEEK_SET) != 0) return false;
    gelesen_ = pos;
    return true;
  }

 private:
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f_;
  std::uint64_t groesse_ = 0;
  std::uint64_t gelesen_ = 0;
};

// Whether the file holds a dense index of exactly this width, cosine metric and 32-bit floats with vectors and
// header inside the file. Checked before the library reads it: it takes the width from the file, and vectors
// of another width would later be read past the end of every vector handed in.
bool kopf_passt(Lesedatei& datei, std::uint64_t breite) {
  std::uint32_t matrix[2] = {0, 0};
  if (!datei.lesen(matrix, sizeof matrix)) return false;
  const std::uint64_t zeilen = matrix[0];
  const std::uint64_t spalten = matrix[1];
  if (spalten != breite * sizeof(float)) return false;
  const std::uint64_t kopf_ab = sizeof matrix + zeilen * spalten;
  if (kopf_ab > datei.groesse() || datei.groesse() - kopf_ab < sizeof(us::index_dense_head_buffer_t)) return false;
  us::index_dense_head_buffer_t puffer;
  if (!datei.springen(kopf_ab) || !datei.lesen(puffer, sizeof puffer)) return false;
  const us::index_dense_head_t kopf{puffer};
  if (std::memcmp(puffer, us::default_magic(), std::strlen(us::default_magic())) != 0) return false;
  const std::uint16_t version = kopf.version_major;
  const us::metric_kind_t metrik = kopf.kind_metric;
  const us::scalar_kind_t skalar = kopf.kind_scalar;
  const std::uint64_t dimensionen = kopf.dimensions;
  const std::uint64_t vorhanden = kopf.count_present;
  const std::uint64_t geloescht = kopf.count_deleted;
  const bool mehrfach = kopf.multi;
  return version == USEARCH_VERSION_MAJOR && metrik == us::metric_kind_t::cos_k && skalar == us::scalar_kind_t::f32_k &&
         dimensionen == breite && !mehrfach && vorhanden + geloescht == zeilen && datei.springen(0);
}

}  // namespace

std::string_view wort(Vektorstand stand) {
  switch (stand) {
    case Vektorstand::Neu: return "neu";
    case Vektorstand::Geladen: return "geladen";
    case Vektorstand::Verworfen: return "verworfen";
  }
  return "neu";
}

struct Vektorindex::Zustand {
  std::unique_ptr<Index> index;
  std::uint64_t breite = 0;
  std::uint8_t quantisierung = 0;
  std::optional<fs::path> verzeichnis;
  std::unordered_map<std::string, std::uint64_t> zu_vektor;
  std::map<std::uint64_t, std::string> zu_dokument;  // ordered, so that the key map file is stable
  std::uint64_t naechster = 0;
  std::uint64_t ungesichert = 0;
  Vektorstand stand = Vektorstand::Neu;

  void paar_merken(std::uint64_t vektor, const std::string& dokument) {
    // A key map written by us never names a key twice; a damaged one must still leave both maps inverse.
    if (auto alt = zu_dokument.find(vektor); alt != zu_dokument.end()) zu_vektor.erase(alt->second);
    if (auto alt = zu_vektor.find(dokument); alt != zu_vektor.end()) zu_dokument.erase(alt->second);
    zu_vektor[dokument] = vektor;
    zu_dokument[vektor] = dokument;
  }

  Vektorstand laden(const fs::path& dir);
  // Drops the vectors no document key names (counted as unsaved changes).
  void waisen_entfernen();
  std::expected<void, SearchError> speichern();
};

Vektorstand Vektorindex::Zustand::laden(const fs::path& dir) {
  std::error_code ec;
  // What a save stopped before its rename left; nothing reads it.
  fs::remove(dir / neu_name(vektordatei), ec);
  fs::remove(dir / neu_name(schluesseldatei), ec);
  const fs::path vpfad = dir / vektordatei;
  if (!fs::exists(vpfad, ec)) return Vektorstand::Neu;

  Lesedatei datei(vpfad);
  if (!datei.offen() || !kopf_passt(datei, breite)) return Vektorstand::Verworfen;
  auto geladen = neuer_index(breite, quantisierung);
  if (!geladen) return Vektorstand::Verworfen;
  try {
    const auto ergebnis =
        (*geladen)->load_from_stream([&](void* ziel, std::size_t laenge) { return datei.lesen(ziel, laenge); });
    if (!ergebnis || (*geladen)->dimensions() != breite) return Vektorstand::Verworfen;
  } catch (const std::exception&) {
    return Vektorstand::Verworfen;
  }

  // The key map follows the library's part; a file of the older form ends there and keeps it beside.
  std::optional<std::string> text;
  if (datei.gelesen() == datei.groesse()) {
    if (!fs::exists(dir / schluesseldatei, ec)) return Vektorstand::Neu;
    text = datei_lesen(dir / schluesseldatei);
  } else {
    text = datei.rest();
    if (text && !text->starts_with(zuordnungsmarke)) text.reset();
    if (text) text->erase(0, zuordnungsmarke.size());
  }
  if (!text) return Vektorstand::Verworfen;
  auto paare = json::aus_text<std::vector<Paar>>(*text);
  if (!paare) return Vektorstand::Verworfen;

  index = std::move(*geladen);
  for (const auto& paar : *paare) {
    if (!index->contains(paar.vektor)) continue;
    paar_merken(paar.vektor, paar.dokument);
    naechster = std::max(naechster, paar.vektor + 1);
  }
  waisen_entfernen();
  return Vektorstand::Geladen;
}

void Vektorindex::Zustand::waisen_entfernen() {
  if (index->size() == zu_dokument.size()) return;
  std::vector<Index::vector_key_t> alle(index->size());
  index->export_keys(alle.data(), 0, alle.size());
  for (const auto vk : alle) {
    if (zu_dokument.contains(vk)) continue;
    try {
      if (index->remove(vk)) ++ungesichert;
    } catch (const std::exception&) {
      // Left in memory it is still never found; the next loading tries again.
    }
  }
}

std::expected<void, SearchError> Vektorindex::Zustand::speichern() {
  if (!verzeichnis) return {};
  const fs::path& dir = *verzeichnis;
  const fs::path neu = dir / neu_name(vektordatei);
  {
    Schreibdatei datei(neu);
    if (datei.fehler() != 0) return std::unexpected(SearchError::io(os_text(datei.fehler())));
    us::serialization_result_t ergebnis;
    try {
      ergebnis =
          index->save_to_stream([&](const void* daten, std::size_t laenge) { return datei.schreiben(daten, laenge); });
    } catch (const std::exception& e) {
      return std::unexpected(SearchError::vector(e.what()));
    }
    if (!ergebnis) {
      if (datei.fehler() != 0) return std::unexpected(SearchError::io(os_text(datei.fehler())));
      return std::unexpected(SearchError::vector(fehlertext(ergebnis.error)));
    }
    json::Schreiber s;
    s.liste();
    for (const auto& [vektor, dokument] : zu_dokument) s.liste().zahl_u(vektor).text(dokument).ende();
    s.ende();
    const std::string& text = s.ergebnis();
    datei.schreiben(zuordnungsmarke.data(), zuordnungsmarke.size());
    datei.schreiben(text.data(), text.size());
    if (const int nummer = datei.abschliessen(); nummer != 0) return std::unexpected(SearchError::io(os_text(nummer)));
  }
  if (auto r = umbenennen(neu, dir / vektordatei); !r) return r;
  verzeichnis_synchronisieren(dir);
  // The older form's key map: the new file no longer reads it.
  std::error_code ec;
  fs::remove(dir / schluesseldatei, ec);
  return {};
}

Vektorindex::Vektorindex(std::unique_ptr<Zustand> zustand) : z_(std::move(zustand)) {}
Vektorindex::Vektorindex(Vektorindex&&) noexcept = default;
Vektorindex& Vektorindex::operator=(Vektorindex&&) noexcept = default;
Vektorindex::~Vektorindex() = default;

std::expected<Vektorindex, SearchError> Vektorindex::oeffnen(std::optional<fs::path> verzeichnis, std::uint64_t breite,
                                                             std::uint8_t quantisierung) {
  auto index = neuer_index(breite, quantisierung);
  if (!index) return std::unexpected(std::move(index.error()));
  auto z = std::make_unique<Zustand>();
  z->index = std::move(*index);
  z->breite = breite;
  z->quantisierung = quantisierung;
  z->verzeichnis = std::move(verzeichnis);
  if (z->verzeichnis) z->stand = z->laden(*z->verzeichnis);
  return Vektorindex(std::move(z));
}

std::expected<void, SearchError> Vektorindex::put_vector(std::string_view key, std::span<const float> vektor) {
  Zustand& z = *z_;
  ++z.ungesichert;
  // The library reads exactly `breite` values from the pointer it is given.
  if (vektor.size() != z.breite) return std::unexpected(SearchError::dimension(z.breite, vektor.size()));
  try {
    Index& index = *z.index;
    const auto bekannt = z.zu_vektor.find(std::string(key));
    std::uint64_t vk = 0;
    if (bekannt != z.zu_vektor.end()) {
      vk = bekannt->second;
      if (index.contains(vk)) {
        if (auto r = index.remove(vk); !r) return std::unexpected(SearchError::vector(fehlertext(r.error)));
      }
    } else {
      vk = z.naechster;
      while (index.contains(vk)) ++vk;
      z.naechster = vk;
    }
    if (index.size() + 1 >= index.capacity()) {
      const std::size_t platz = std::max<std::size_t>(2 * index.capacity(), anfangsplatz);
      if (!index.try_reserve(us::index_limits_t(platz))) {
        return std::unexpected(SearchError::vector("Failed to reserve memory for the index"));
      }
    }
    if (auto r = index.add(vk, vektor.data()); !r) return std::unexpected(SearchError::vector(fehlertext(r.error)));
    if (bekannt == z.zu_vektor.end()) {
      z.paar_merken(vk, std::string(key));
      z.naechster = vk + 1;
    }
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(SearchError::vector(e.what()));
  }
}

std::expected<void, SearchError> Vektorindex::attach_embedding(std::string_view key, std::span<const float> vektor) {
  if (vektor.size() != z_->breite) return std::unexpected(SearchError::dimension(z_->breite, vektor.size()));
  return put_vector(key, vektor);
}

void Vektorindex::entfernen(std::string_view key) {
  Zustand& z = *z_;
  const auto it = z.zu_vektor.find(std::string(key));
  if (it == z.zu_vektor.end()) return;
  const std::uint64_t vk = it->second;
  z.zu_dokument.erase(vk);
  z.zu_vektor.erase(it);
  try {
    (void)z.index->remove(vk);  // a vector left behind has no key any more and is never found
  } catch (const std::exception&) {}
  ++z.ungesichert;
}

std::expected<std::vector<Hit>, SearchError> Vektorindex::vector_search(std::span<const float> anfrage,
                                                                        std::size_t k) const {
  const Zustand& z = *z_;
  if (anfrage.size() != z.breite) return std::unexpected(SearchError::dimension(z.breite, anfrage.size()));
  std::vector<Hit> treffer;
  if (z.index->size() == 0 || k == 0) return treffer;
  try {
    const auto ergebnis = z.index->search(anfrage.data(), k);
    if (!ergebnis) return std::unexpected(SearchError::vector(fehlertext(ergebnis.error)));
    std::vector<Index::vector_key_t> schluessel(ergebnis.size());
    std::vector<Index::distance_t> abstaende(ergebnis.size());
    const std::size_t n = ergebnis.dump_to(schluessel.data(), abstaende.data());
    for (std::size_t i = 0; i < n; ++i) {
      const auto dok = z.zu_dokument.find(schluessel[i]);
      if (dok == z.zu_dokument.end()) continue;
      treffer.push_back({dok->second, 1.0f - static_cast<float>(abstaende[i])});
    }
    return treffer;
  } catch (const std::exception& e) {
    return std::unexpected(SearchError::vector(e.what()));
  }
}

std::uint64_t Vektorindex::vector_count() const { return z_->index->size(); }

std::expected<void, SearchError> Vektorindex::vektoren_sichern() { return z_->speichern(); }

std::expected<bool, SearchError> Vektorindex::sichern(bool erzwingen) {
  Zustand& z = *z_;
  if (z.ungesichert == 0 || (z.ungesichert < sicherungsschwelle && !erzwingen)) return false;
  if (auto r = z.speichern(); !r) return std::unexpected(std::move(r.error()));
  z.ungesichert = 0;
  return true;
}

std::expected<bool, SearchError> Vektorindex::vektorbreite_setzen(std::uint64_t breite) {
  Zustand& z = *z_;
  if (breite == 0 || breite == z.breite) return false;
  auto index = neuer_index(breite, z.quantisierung);
  if (!index) return std::unexpected(std::move(index.error()));
  z.index = std::move(*index);
  z.breite = breite;
  z.zu_vektor.clear();
  z.zu_dokument.clear();
  z.naechster = 0;
  if (auto r = z.speichern(); !r) return std::unexpected(std::move(r.error()));
  z.ungesichert = 0;
  z.stand = Vektorstand::Verworfen;
  return true;
}

std::uint64_t Vektorindex::vektorbreite() const { return z_->breite; }
Vektorstand Vektorindex::vektorstand() const { return z_->stand; }
std::uint64_t Vektorindex::ungesicherte_aenderungen() const { return z_->ungesichert; }

std::optional<std::uint64_t> Vektorindex::vektorschluessel(std::string_view key) const {
  const auto it = z_->zu_vektor.find(std::string(key));
  if (it == z_->zu_vektor.end()) return std::nullopt;
  return it->second;
}

}  // namespace korbel_search
