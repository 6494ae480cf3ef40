#include "shell/dateien/browser.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "basis/base64.hpp"
#include "basis/unicode.hpp"
#include "shell/betrachter.hpp"

namespace korbel::dateien {
namespace {

namespace fs = std::filesystem;
namespace uc = korbel_basis::unicode;

std::string fehler(int nummer) { return std::system_category().message(nummer); }

// The value of `XDG_<schluessel>_DIR="…"` in user-dirs.dirs, with $HOME put in; none when missing.
std::optional<fs::path> xdg_ordner(std::string_view text, std::string_view schluessel, const fs::path& heim) {
  const std::string suche = fmt::format("XDG_{}_DIR=", schluessel);
  std::istringstream zeilen{std::string(text)};
  for (std::string zeile; std::getline(zeilen, zeile);) {
    std::string_view z = uc::trimmen(zeile);
    if (!z.starts_with(suche)) continue;
    z.remove_prefix(suche.size());
    if (z.size() < 2 || z.front() != '"' || z.back() != '"') continue;
    z = z.substr(1, z.size() - 2);
    if (z.starts_with("$HOME/")) return heim / std::string(z.substr(6));
    if (z == "$HOME") return heim;
    if (z.starts_with("/")) return fs::path(std::string(z));
  }
  return std::nullopt;
}

// The path without trailing separators and "." components ("/a/b/", "/a/b/." and "/a/b//" all end in "b"); a
// root stays a root.
fs::path ohne_leeres_ende(std::string_view pfad) {
  std::string_view p = pfad;
  for (;;) {
    if (p.size() > 1 && p.back() == '/') {
      p.remove_suffix(1);
    } else if (p.size() >= 2 && p.ends_with("/.")) {
      p.remove_suffix(1);
    } else {
      break;
    }
  }
  return fs::path(std::string(p));
}

std::optional<std::int64_t> ms_aus(const struct timespec& t) {
  if (t.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

}  // namespace

std::vector<Ort> orte_fuer(const fs::path& heim, std::string_view user_dirs) {
  struct Kandidat {
    const char* name;
    const char* schluessel;
    const char* standard;
  };
  static constexpr std::array<Kandidat, 5> kandidaten{{{"Desktop", "DESKTOP", "Desktop"},
                                                       {"Dokumente", "DOCUMENTS", "Documents"},
                                                       {"Downloads", "DOWNLOAD", "Downloads"},
                                                       {"Bilder", "PICTURES", "Pictures"},
                                                       {"Videos", "VIDEOS", "Videos"}}};
  std::vector<Ort> r;
  std::error_code ec;
  for (const auto& k : kandidaten) {
    const fs::path p = xdg_ordner(user_dirs, k.schluessel, heim).value_or(heim / k.standard);
    // A user-dirs entry of $HOME means "none": the desktop would just repeat the home folder.
    if (p != heim && fs::is_directory(p, ec)) r.push_back({k.name, p.string(), false});
  }
  if (fs::is_directory(heim, ec)) r.push_back({"Persönlicher Ordner", heim.string(), false});
  return r;
}

std::vector<Ort> orte() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  const fs::path heim(home);
  const char* konfig = std::getenv("XDG_CONFIG_HOME");
  const fs::path datei = (konfig && *konfig ? fs::path(konfig) : heim / ".config") / "user-dirs.dirs";
  std::ifstream f(datei);
  std::ostringstream text;
  if (f) text << f.rdbuf();
  return orte_fuer(heim, text.str());
}

std::expected<Ordnerinhalt, std::string> ordner(std::string_view pfad) {
  const std::string p(pfad);
  struct stat st {};
  if (pfad.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(fmt::format("„{}“ ist kein Ordner — oder nicht erreichbar.", pfad));
  }
  // The asked path itself may be a link to a folder; what is listed is the folder this open found, whatever the
  // path names a moment later.
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR || errno == ENOENT) {
      return std::unexpected(fmt::format("„{}“ ist kein Ordner — oder nicht erreichbar.", pfad));
    }
    return std::unexpected(fmt::format("„{}“ liess sich nicht lesen: {}", pfad, fehler(errno)));
  }
  auto o = ordner_aus(fd, pfad);
  ::close(fd);
  return o;
}

std::expected<Ordnerinhalt, std::string> ordner_aus(int ordner_fd, std::string_view pfad) {
  const fs::path p{std::string(pfad)};
  // fdopendir takes the descriptor it is given; the caller keeps its own.
  const int eigen = ::fcntl(ordner_fd, F_DUPFD_CLOEXEC, 0);
  DIR* verzeichnis = eigen < 0 ? nullptr : ::fdopendir(eigen);
  if (!verzeichnis) {
    const int e = errno;
    if (eigen >= 0) ::close(eigen);
    return std::unexpected(fmt::format("„{}“ liess sich nicht lesen: {}", pfad, fehler(e)));
  }
  // A duplicate shares the read position: a descriptor listed before starts again at its first entry.
  ::rewinddir(verzeichnis);
  const int dfd = ::dirfd(verzeichnis);
  Ordnerinhalt o;
  o.pfad = std::string(pfad);
  while (const dirent* d = ::readdir(verzeichnis)) {
    const std::string_view roh(d->d_name);
    if (roh == "." || roh == "..") continue;
    if (o.eintraege.size() >= hoechste_eintraege) {
      o.gekuerzt = true;
      break;
    }
    const std::string name = uc::reparieren(roh);
    if (name.starts_with(".")) continue;
    // Type and metadata of the entry itself, looked up in the opened folder: never through a link.
    struct stat st {};
    const bool metadaten = ::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    bool ist_ordner = false;
    if (d->d_type != DT_UNKNOWN) {
      ist_ordner = d->d_type == DT_DIR;
    } else if (metadaten) {
      ist_ordner = S_ISDIR(st.st_mode);
    } else {
      continue;
    }
    Eintrag e;
    e.name = name;
    e.pfad = uc::reparieren((p / std::string(roh)).string());
    e.ordner = ist_ordner;
    if (!e.ordner) {
      if (metadaten) e.groesse = static_cast<std::uint64_t>(st.st_size);
      e.zeigbar = zeigbar(name);
    }
    if (metadaten) e.geaendert = ms_aus(st.st_mtim);
    o.eintraege.push_back(std::move(e));
  }
  ::closedir(verzeichnis);
  std::vector<std::pair<std::string, std::size_t>> schluessel;
  for (std::size_t i = 0; i < o.eintraege.size(); ++i) schluessel.emplace_back(uc::klein(o.eintraege[i].name), i);
  std::vector<std::size_t> folge(o.eintraege.size());
  for (std::size_t i = 0; i < folge.size(); ++i) folge[i] = i;
  std::stable_sort(folge.begin(), folge.end(), [&](std::size_t a, std::size_t b) {
    if (o.eintraege[a].ordner != o.eintraege[b].ordner) return o.eintraege[a].ordner;
    return schluessel[a].first < schluessel[b].first;
  });
  std::vector<Eintrag> sortiert;
  sortiert.reserve(folge.size());
  for (auto i : folge) sortiert.push_back(std::move(o.eintraege[i]));
  o.eintraege = std::move(sortiert);

  // Name and parent go by the path's components: a trailing "/" (or "/.") names the same folder, not an empty
  // last component whose parent would be that folder again.
  const fs::path ohne_ende = ohne_leeres_ende(pfad);
  const auto letzter = ohne_ende.filename();
  o.name = letzter.empty() || letzter == ".." ? std::string(pfad) : uc::reparieren(letzter.string());
  if (ohne_ende.has_relative_path() && ohne_ende != ohne_ende.root_path()) {
    o.aufwaerts = ohne_ende.parent_path().string();
  } else {
    o.aufwaerts = std::nullopt;
  }
  return o;
}

std::expected<Anhangdatei, std::string> anhang_lesen(std::string_view pfad) {
  const std::string p(pfad);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0)
    return std::unexpected(fmt::format("„{}“ ist nicht lesbar: {}", pfad, fehler(errno)));
  if (S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("„{}“ ist ein Ordner, keine Datei.", pfad));
  const fs::path fp(p);
  const std::string name = fp.filename().empty() ? p : uc::reparieren(fp.filename().string());
  const auto zu_gross = [&](std::uint64_t n) {
    return std::unexpected(fmt::format("„{}“ ist {} MB gross — mehr als {} MB nimmt kaum ein Server an.", name,
                                       n / 1'048'576, hoechste_anhanggroesse / 1'048'576));
  };
  // What is read is decided on the open descriptor: a path swapped meanwhile, or a FIFO or device named like a
  // file (which would hold the pool thread for ever), is never read.
  auto datei = lesend_oeffnen(p);
  if (!datei) return std::unexpected(fmt::format("„{}“ liess sich nicht lesen: {}", pfad, fehler(datei.error())));
  if (S_ISDIR(datei->st.st_mode)) return std::unexpected(fmt::format("„{}“ ist ein Ordner, keine Datei.", pfad));
  if (!S_ISREG(datei->st.st_mode)) {
    return std::unexpected(fmt::format(
        "„{}“ ist keine gewöhnliche Datei (etwa eine Pipe oder ein Gerät) und lässt sich nicht anhängen.", pfad));
  }
  const auto groesse = static_cast<std::uint64_t>(datei->st.st_size);
  if (groesse > hoechste_anhanggroesse) return zu_gross(groesse);
  std::string bytes;
  bytes.resize(std::min<std::uint64_t>(groesse, hoechste_anhanggroesse) + 1);
  std::size_t gelesen = 0;
  for (;;) {
    if (gelesen == bytes.size()) {
      if (bytes.size() > hoechste_anhanggroesse) break;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, hoechste_anhanggroesse + 1));
    }
    const auto n = ::read(datei->fd, bytes.data() + gelesen, bytes.size() - gelesen);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("„{}“ liess sich nicht lesen: {}", pfad, fehler(errno)));
    }
    if (n == 0) break;
    gelesen += static_cast<std::size_t>(n);
  }
  if (gelesen > hoechste_anhanggroesse) return zu_gross(gelesen);
  bytes.resize(gelesen);
  Anhangdatei a{name, std::string(art_aus_name(name)), gelesen, b64(bytes)};
  return a;
}

std::string b64(std::string_view bytes) { return korbel_basis::base64::kodieren(bytes); }

std::string_view art_aus_name(std::string_view name) {
  const std::string k = uc::klein(name);
  if (uc::skalare_zaehlen(k) < 4) return k == ".md" ? "text/plain" : "application/octet-stream";
  struct Zeile {
    std::string_view ende, art;
  };
  static constexpr std::array<Zeile, 21> tabelle{{
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".bmp", "image/bmp"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain"},
      {".md", "text/plain"},
      {".csv", "text/csv"},
      {".html", "text/html"},
      {".htm", "text/html"},
      {".zip", "application/zip"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {".doc", "application/msword"},
      {".xls", "application/vnd.ms-excel"},
      {".mp4", "video/mp4"},
      {".mp3", "audio/mpeg"},
  }};
  for (const auto& z : tabelle) {
    if (k.ends_with(z.ende)) return z.art;
  }
  return "application/octet-stream";
}

nlohmann::ordered_json als_json(const Ort& o) { return {{"name", o.name}, {"pfad", o.pfad}, {"laufwerk", o.laufwerk}}; }

nlohmann::ordered_json als_json(const Ordnerinhalt& o) {
  auto eintraege = nlohmann::ordered_json::array();
  for (const auto& e : o.eintraege) {
    eintraege.push_back({{"name", e.name},
                         {"pfad", e.pfad},
                         {"ordner", e.ordner},
                         {"groesse", e.groesse ? nlohmann::ordered_json(*e.groesse) : nullptr},
                         {"geaendert", e.geaendert ? nlohmann::ordered_json(*e.geaendert) : nullptr},
                         {"zeigbar", e.zeigbar}});
  }
  return {{"pfad", o.pfad},
          {"name", o.name},
          {"aufwaerts", o.aufwaerts ? nlohmann::ordered_json(*o.aufwaerts) : nullptr},
          {"eintraege", std::move(eintraege)},
          {"gekuerzt", o.gekuerzt}};
}

nlohmann::ordered_json als_json(const Anhangdatei& a) {
  return {{"name", a.name}, {"art", a.art}, {"groesse", a.groesse}, {"daten", a.daten}};
}

}  // namespace korbel::dateien
