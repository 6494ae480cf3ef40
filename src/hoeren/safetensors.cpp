#include "hoeren/safetensors.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "basis/json/struktur.hpp"
#include "hoeren/json_objekt.hpp"

namespace korbel_hoeren {

namespace {

namespace json = korbel_basis::json;

// Headers beyond this are refused before any parsing (real ones are a few hundred kilobytes).
constexpr std::uint64_t hoechste_kopflaenge = 100u * 1024 * 1024;

struct Kopfeintrag {
  std::string dtype;
  std::vector<std::uint64_t> shape;
  std::vector<std::uint64_t> data_offsets;
};
constexpr auto kKopfeintrag = json::struktur<Kopfeintrag>("struct TensorInfo", json::feld("dtype", &Kopfeintrag::dtype),
                                                          json::feld("shape", &Kopfeintrag::shape),
                                                          json::feld("data_offsets", &Kopfeintrag::data_offsets));

std::optional<std::size_t> elementgroesse(std::string_view zahltyp) {
  if (zahltyp == "F32") return 4;
  if (zahltyp == "F16" || zahltyp == "BF16") return 2;
  return std::nullopt;
}

std::string os_text(int nummer) { return std::error_code(nummer, std::generic_category()).message(); }

}  // namespace

float f16_zu_f32(std::uint16_t h) {
  const std::uint32_t vorzeichen = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  std::uint32_t exponent = (h >> 10) & 0x1fu;
  std::uint32_t mantisse = h & 0x3ffu;
  std::uint32_t bits;
  if (exponent == 0x1f) {
    bits = vorzeichen | 0x7f800000u | (mantisse << 13);  // infinity or NaN
  } else if (exponent != 0) {
    bits = vorzeichen | ((exponent + 112) << 23) | (mantisse << 13);
  } else if (mantisse == 0) {
    bits = vorzeichen;
  } else {
    // Subnormal half: normalise into a float exponent.
    exponent = 113;
    while ((mantisse & 0x400u) == 0) {
      mantisse <<= 1;
      --exponent;
    }
    bits = vorzeichen | (exponent << 23) | ((mantisse & 0x3ffu) << 13);
  }
  return std::bit_cast<float>(bits);
}

std::string form_text(std::span<const std::uint64_t> form) { return fmt::format("[{}]", fmt::join(form, ", ")); }

std::expected<std::map<std::string, Tensor, std::less<>>, std::string> safetensors_kopf(
    std::span<const std::uint8_t> datei) {
  if (datei.size() < 8) return std::unexpected("die Datei ist kürzer als ihr Kopf");
  std::uint64_t kopflaenge = 0;
  for (int i = 7; i >= 0; --i) kopflaenge = (kopflaenge << 8) | datei[static_cast<std::size_t>(i)];
  if (kopflaenge > hoechste_kopflaenge) return std::unexpected("der Kopf ist zu groß");
  if (kopflaenge > datei.size() - 8) return std::unexpected("die Datei ist kürzer als ihr Kopf");
  const auto kopf = datei.subspan(8, kopflaenge);
  const auto daten = datei.subspan(8 + kopflaenge);

  std::map<std::string, Tensor, std::less<>> tensoren;
  std::string fehler;  // a German detail found while the JSON itself was fine
  json::Leser l(std::string_view(reinterpret_cast<const char*>(kopf.data()), kopf.size()));
  auto eintrag = [&](std::string name) -> json::Ergebnis<void> {
    if (name == "__metadata__") return l.ueberspringen();
    if (tensoren.contains(name)) return std::unexpected(json::doppeltes_feld(name));
    Kopfeintrag e;
    if (auto r = kKopfeintrag.lesen_in(l, e); !r) return r;
    if (!fehler.empty()) return {};
    if (e.data_offsets.size() != 2 || e.data_offsets[0] > e.data_offsets[1] || e.data_offsets[1] > daten.size()) {
      fehler = fmt::format("„{}“ liegt nicht in der Datei", name);
      return {};
    }
    const std::uint64_t laenge = e.data_offsets[1] - e.data_offsets[0];
    if (auto groesse = elementgroesse(e.dtype)) {
      std::uint64_t anzahl = 1;
      for (auto d : e.shape) {
        if (d != 0 && anzahl > std::numeric_limits<std::uint64_t>::max() / d) {
          anzahl = std::numeric_limits<std::uint64_t>::max();
          break;
        }
        anzahl *= d;
      }
      if (anzahl > laenge / *groesse || anzahl * *groesse != laenge) {
        fehler =
            fmt::format("„{}“: {} Bytes passen nicht zur Form {} in {}", name, laenge, form_text(e.shape), e.dtype);
        return {};
      }
    }
    tensoren.emplace(std::move(name),
                     Tensor{std::move(e.dtype), std::move(e.shape), daten.subspan(e.data_offsets[0], laenge)});
    return {};
  };
  auto gelesen = objekt_lesen(l, "a map", eintrag);
  if (gelesen) gelesen = l.ende();
  if (!gelesen) return std::unexpected("der Kopf ist unlesbar: " + gelesen.error().text());
  if (!fehler.empty()) return std::unexpected(fehler);
  return tensoren;
}

std::expected<std::vector<float>, std::string> als_f32(std::string_view name, const Tensor& t) {
  const auto& b = t.daten;
  std::vector<float> werte;
  if (t.zahltyp == "F32") {
    werte.resize(b.size() / 4);
    // An empty tensor's data may be a null span: memcpy from null is undefined even for 0 bytes.
    if (!werte.empty()) std::memcpy(werte.data(), b.data(), werte.size() * 4);
  } else if (t.zahltyp == "F16" || t.zahltyp == "BF16") {
    const bool halb = t.zahltyp == "F16";
    werte.resize(b.size() / 2);
    for (std::size_t i = 0; i < werte.size(); ++i) {
      const auto h = static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
      werte[i] = halb ? f16_zu_f32(h) : bf16_zu_f32(h);
    }
  } else {
    return std::unexpected(fmt::format("„{}“ hat den Zahltyp {}; lesbar sind F32, F16 und BF16", name, t.zahltyp));
  }
  static_assert(std::endian::native == std::endian::little, "safetensors data are little-endian");
  return werte;
}

std::expected<Abbildung, std::string> Abbildung::oeffnen(const std::filesystem::path& pfad) {
  const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int nummer = errno;
    ::close(fd);
    return std::unexpected(os_text(nummer));
  }
  const auto laenge = static_cast<std::size_t>(info.st_size);
  void* adresse = nullptr;
  if (laenge > 0) {
    adresse = ::mmap(nullptr, laenge, PROT_READ, MAP_PRIVATE, fd, 0);
    if (adresse == MAP_FAILED) {
      const int nummer = errno;
      ::close(fd);
      return std::unexpected(os_text(nummer));
    }
  }
  ::close(fd);
  return Abbildung(adresse, laenge);
}

Abbildung::Abbildung(Abbildung&& o) noexcept
    : adresse_(std::exchange(o.adresse_, nullptr)), laenge_(std::exchange(o.laenge_, 0)) {}

Abbildung& Abbildung::operator=(Abbildung&& o) noexcept {
  if (this != &o) {
    if (adresse_) ::munmap(adresse_, laenge_);
    adresse_ = std::exchange(o.adresse_, nullptr);
    laenge_ = std::exchange(o.laenge_, 0);
  }
  return *this;
}

Abbildung::~Abbildung() {
  if (adresse_) ::munmap(adresse_, laenge_);
}

std::expected<Gewichte, std::string> Gewichte::oeffnen(const std::filesystem::path& pfad) {
  auto abbildung = Abbildung::oeffnen(pfad);
  if (!abbildung) return std::unexpected(abbildung.error());
  auto tensoren = safetensors_kopf(abbildung->bytes());
  if (!tensoren) return std::unexpected(tensoren.error());
  return Gewichte(std::move(*abbildung), std::move(*tensoren));
}

std::expected<const Tensor*, std::string> Gewichte::suchen(std::string_view name,
                                                           std::span<const std::uint64_t> form) const {
  const auto it = tensoren_.find(name);
  if (it == tensoren_.end()) return std::unexpected(fmt::format("das Gewicht „{}“ fehlt", name));
  const Tensor& t = it->second;
  if (!std::equal(t.form.begin(), t.form.end(), form.begin(), form.end())) {
    return std::unexpected(
        fmt::format("das Gewicht „{}“ hat die Form {} statt {}", name, form_text(t.form), form_text(form)));
  }
  return &t;
}

std::expected<std::optional<Halbwerte>, std::string> Gewichte::halb(std::string_view name,
                                                                    std::span<const std::uint64_t> form) const {
  auto gefunden = suchen(name, form);
  if (!gefunden) return std::unexpected(gefunden.error());
  const Tensor& t = **gefunden;
  if ((t.zahltyp != "F16" && t.zahltyp != "BF16") ||
      reinterpret_cast<std::uintptr_t>(t.daten.data()) % alignof(std::uint16_t) != 0) {
    return std::nullopt;
  }
  return Halbwerte{{reinterpret_cast<const std::uint16_t*>(t.daten.data()), t.daten.size() / 2}, t.zahltyp == "BF16"};
}

std::expected<std::span<const float>, std::string> Gewichte::f32(std::string_view name,
                                                                 std::span<const std::uint64_t> form) {
  auto gefunden = suchen(name, form);
  if (!gefunden) return std::unexpected(gefunden.error());
  const Tensor& t = **gefunden;
  if (t.zahltyp == "F32" && reinterpret_cast<std::uintptr_t>(t.daten.data()) % alignof(float) == 0) {
    return std::span<const float>(reinterpret_cast<const float*>(t.daten.data()), t.daten.size() / 4);
  }
  auto werte = als_f32(name, t);
  if (!werte) return std::unexpected(werte.error());
  umgewandelt_.push_back(std::move(*werte));
  return std::span<const float>(umgewandelt_.back());
}

}  // namespace korbel_hoeren
