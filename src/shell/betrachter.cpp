#include "shell/betrachter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "basis/unicode.hpp"
#include "dokument/bild.hpp"
#include "dokument/docx.hpp"
#include "dokument/endung.hpp"
#include "dokument/klartext.hpp"
#include "dokument/pdf.hpp"
#include "dokument/video.hpp"
#include "dokument/xlsx.hpp"

namespace korbel {

namespace dok = korbel_dokument;

std::optional<Sorte> sorte_aus(std::string_view name) {
  if (dok::endet_mit(name, {".docx", ".docm"})) return Sorte::docx;
  if (dok::endet_mit(name, {".xlsx", ".xlsm"})) return Sorte::xlsx;
  if (dok::endet_mit(name, {".txt"})) return Sorte::text;
  if (dok::bild::nach_endung(name)) return Sorte::bild;
  if (dok::pdf::nach_endung(name)) return Sorte::pdf;
  if (dok::video::nach_endung(name)) return Sorte::video;
  return std::nullopt;
}

std::string nicht_zeigbar(std::string_view name) {
  return fmt::format(
      "„{}“ kann Vexo Pavon nicht selbst anzeigen — es zeigt Word, Excel,          Textdateien, Bilder, PDF und "
      "Videos.",
      name);
}

std::string ansicht_json(const Ansicht& a) {
  dok::json::Schreiber s;
  s.objekt();
  std::visit(
      [&](const auto& inhalt) {
        using T = std::decay_t<decltype(inhalt)>;
        std::string_view art, schluessel;
        if constexpr (std::is_same_v<T, dok::Dokument>) {
          art = "text", schluessel = "dokument";
        } else if constexpr (std::is_same_v<T, dok::Mappe>) {
          art = schluessel = "mappe";
        } else if constexpr (std::is_same_v<T, dok::klartext::Klartext>) {
          art = schluessel = "klartext";
        } else if constexpr (std::is_same_v<T, dok::bild::Bild>) {
          art = schluessel = "bild";
        } else if constexpr (std::is_same_v<T, dok::pdf::Pdf>) {
          art = schluessel = "pdf";
        } else {
          art = schluessel = "video";
        }
        s.schluessel("art").text(art).schluessel("name").text(a.name).schluessel(schluessel);
        dok::json::schreiben(s, inhalt);
      },
      a.inhalt);
  s.ende();
  return std::move(s).ergebnis();
}

nlohmann::json ansicht_wert(const Ansicht& a) { return dok::json::als_wert(ansicht_json(a)); }

std::expected<Ansicht, std::string> ansehen(std::string_view name, std::string bytes) {
  return ansehen(name, std::move(bytes), dok::Grenzen{});
}

std::expected<nlohmann::json, std::string> ansicht_als_wert(std::string_view name, std::string bytes) {
  auto ansicht = ansehen(name, std::move(bytes), dok::werkzeug_grenzen());
  if (!ansicht) return std::unexpected(std::move(ansicht.error()));
  return ansicht_wert(*ansicht);
}

std::expected<Ansicht, std::string> ansehen(std::string_view name, std::string bytes, const dok::Grenzen& grenzen) {
  auto sorte = sorte_aus(name);
  if (!sorte) return std::unexpected(nicht_zeigbar(name));
  auto fertig = [&](auto ergebnis) -> std::expected<Ansicht, std::string> {
    if (!ergebnis) return std::unexpected(ergebnis.error().text());
    return Ansicht{std::string(name), std::move(*ergebnis)};
  };
  switch (*sorte) {
    case Sorte::docx: return fertig(dok::docx::lesen(std::move(bytes), grenzen));
    case Sorte::xlsx: return fertig(dok::xlsx::lesen(std::move(bytes), grenzen));
    case Sorte::text: return fertig(dok::klartext::lesen(std::move(bytes), grenzen));
    case Sorte::bild: return fertig(dok::bild::lesen(std::move(bytes)));
    case Sorte::pdf: return fertig(dok::pdf::lesen(std::move(bytes)));
    case Sorte::video: return fertig(dok::video::lesen(std::move(bytes)));
  }
  return std::unexpected(nicht_zeigbar(name));
}

namespace dateien {

namespace {

std::string lesefehler(std::string_view name, int fehler) {
  return fmt::format("„{}“ liess sich nicht lesen: {}", name, std::strerror(fehler));
}

// Reads at most `n` bytes; a file that grows while it is read never yields more.
std::expected<std::string, int> bis_zu(int fd, std::uint64_t n) {
  std::string aus;
  char puffer[65536];
  while (aus.size() < n) {
    const auto wunsch = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof puffer, n - aus.size()));
    const ssize_t r = ::read(fd, puffer, wunsch);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (r == 0) break;
    aus.append(puffer, static_cast<std::size_t>(r));
  }
  return aus;
}

}  // namespace

bool zeigbar(std::string_view name) { return sorte_aus(name).has_value(); }

OffeneDatei::~OffeneDatei() {
  if (fd >= 0) ::close(fd);
}

std::expected<OffeneDatei, int> lesend_oeffnen(const std::filesystem::path& pfad) {
  OffeneDatei d;
  d.fd = ::open(pfad.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (d.fd < 0) return std::unexpected(errno);
  if (::fstat(d.fd, &d.st) != 0) return std::unexpected(errno);
  // Regular files never block; what is read from them is read as usual.
  if (S_ISREG(d.st.st_mode)) ::fcntl(d.fd, F_SETFL, ::fcntl(d.fd, F_GETFL) & ~O_NONBLOCK);
  return d;
}

std::string anzeigename(const std::filesystem::path& pfad) {
  return korbel_basis::unicode::reparieren(pfad.filename().string());
}

std::expected<std::string, std::string> datei_lesen(const std::filesystem::path& pfad, std::uint64_t hoechstens) {
  const std::string name = anzeigename(pfad);
  if (!zeigbar(name)) {
    return std::unexpected(fmt::format(
        "„{}“ kann Vexo Pavon nicht selbst anzeigen — es zeigt Word, Excel,              Textdateien, Bilder, PDF "
        "und Videos.",
        name));
  }
  return datei_lesen_jeder_art(pfad, hoechstens);
}

std::expected<std::string, std::string> datei_lesen_jeder_art(const std::filesystem::path& pfad,
                                                              std::uint64_t hoechstens) {
  const std::string name = anzeigename(pfad);
  auto datei = lesend_oeffnen(pfad);
  if (!datei) return std::unexpected(lesefehler(name, datei.error()));
  if (!S_ISREG(datei->st.st_mode)) return std::unexpected(fmt::format("„{}“ ist keine Datei.", name));
  auto zu_gross = [&](std::uint64_t groesse) {
    return fmt::format("„{}“ ist {} MB gross — der Betrachter nimmt bis {} MB.", name, groesse / 1'048'576,
                       hoechstens / 1'048'576);
  };
  if (static_cast<std::uint64_t>(datei->st.st_size) > hoechstens) {
    return std::unexpected(zu_gross(static_cast<std::uint64_t>(datei->st.st_size)));
  }
  auto bytes = bis_zu(datei->fd, hoechstens + 1);
  if (!bytes) return std::unexpected(lesefehler(name, bytes.error()));
  if (bytes->size() > hoechstens) return std::unexpected(zu_gross(bytes->size()));
  return std::move(*bytes);
}

std::expected<std::string, std::string> anfang_lesen(const std::filesystem::path& pfad, std::size_t n) {
  const std::string name = anzeigename(pfad);
  if (!zeigbar(name)) return std::unexpected(fmt::format("„{}“ kann Vexo Pavon nicht selbst anzeigen.", name));
  auto datei = lesend_oeffnen(pfad);
  if (!datei) return std::unexpected(lesefehler(name, datei.error()));
  if (!S_ISREG(datei->st.st_mode)) return std::unexpected(fmt::format("„{}“ ist keine Datei.", name));
  auto bytes = bis_zu(datei->fd, n);
  if (!bytes) return std::unexpected(lesefehler(name, bytes.error()));
  return std::move(*bytes);
}

std::expected<nlohmann::json, std::string> dokument_wert(const std::filesystem::path& pfad, std::string_view name,
                                                         std::uint64_t hoechstens) {
  auto bytes = datei_lesen(pfad, hoechstens);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return ansicht_als_wert(name, std::move(*bytes));
}

}  // namespace dateien

namespace {
std::mutex freigabe_sperre;
std::optional<Medienfreigabe> freigabe_slot;
}  // namespace

void medienfreigabe_setzen(Medienfreigabe freigabe) {
  std::lock_guard l(freigabe_sperre);
  if (freigabe) {
    freigabe_slot = std::move(freigabe);
  } else {
    freigabe_slot.reset();
  }
}

std::optional<Medienfreigabe> medienfreigabe() {
  std::lock_guard l(freigabe_sperre);
  return freigabe_slot;
}

}  // namespace korbel
