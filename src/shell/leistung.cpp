#include "shell/leistung.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <system_error>
#include <thread>

#include "plattform/datei.hpp"

namespace korbel::leistung {
namespace {

void zahl_anhaengen(std::string& aus, Millisekunden wert) {
  char puffer[40];
  int n = 0;
  do {
    puffer[n++] = static_cast<char>('0' + static_cast<int>(wert % 10));
    wert /= 10;
  } while (wert != 0);
  while (n > 0) aus.push_back(puffer[--n]);
}

void zwei(std::string& aus, long long wert) {
  aus.push_back(static_cast<char>('0' + wert / 10));
  aus.push_back(static_cast<char>('0' + wert % 10));
}

void geschuetzt_anhaengen(std::string& aus, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  for (unsigned char c : text) {
    switch (c) {
      case '\t': aus += "\\t"; break;
      case '\n': aus += "\\n"; break;
      case '\r': aus += "\\r"; break;
      case '\\': aus += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          aus += "\\x";
          aus.push_back(hex[c >> 4]);
          aus.push_back(hex[c & 0xf]);
        } else {
          aus.push_back(static_cast<char>(c));
        }
    }
  }
}

int oeffnen_anhaengend(const std::filesystem::path& pfad) {
  // Without waiting: a named pipe there would keep the open waiting for a reader for good. Only a plain file is kept.
  int fd = ::open(pfad.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  (void)::fcntl(fd, F_SETFL, O_APPEND);
  ::fchmod(fd, 0600);  // an older log may have been made with wider rights
  return fd;
}

std::uintmax_t groesse_von(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

void alt_ablegen(const std::filesystem::path& pfad) {
  std::error_code fehler;
  auto alt = pfad;
  alt.replace_extension("log.alt");
  std::filesystem::rename(pfad, alt, fehler);
}

bool alles_schreiben(int fd, std::string_view daten) {
  while (!daten.empty()) {
    ssize_t n = ::write(fd, daten.data(), daten.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    daten.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string zeile(std::string_view art, Millisekunden ms, std::string_view text,
                  std::chrono::system_clock::time_point wann) {
  auto seit = wann.time_since_epoch();
  if (seit.count() < 0) seit = {};
  long long sekunden = std::chrono::duration_cast<std::chrono::seconds>(seit).count();
  long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(seit).count() % 1'000'000'000LL;
  std::string aus;
  aus.reserve(32 + art.size() + text.size());
  zwei(aus, sekunden / 3600 % 24);
  aus.push_back(':');
  zwei(aus, sekunden / 60 % 60);
  aus.push_back(':');
  zwei(aus, sekunden % 60);
  aus.push_back('.');
  long long milli = nanos / 1'000'000;
  aus.push_back(static_cast<char>('0' + milli / 100));
  zwei(aus, milli % 100);
  aus.push_back('\t');
  geschuetzt_anhaengen(aus, art);
  aus.push_back('\t');
  zahl_anhaengen(aus, ms);
  aus.push_back('\t');
  geschuetzt_anhaengen(aus, text);
  aus.push_back('\n');
  return aus;
}

Protokoll::~Protokoll() {
  if (auto d = datei_.sperren(); d && (*d)->fd >= 0) ::close((*d)->fd);
}

void Protokoll::oeffnen(const std::filesystem::path& datenverzeichnis, std::string_view startzeile) {
  auto pfad = datenverzeichnis / "leistung.log";
  std::error_code fehler;
  auto groesse = std::filesystem::file_size(pfad, fehler);
  if (!fehler && groesse >= grenze_bytes) alt_ablegen(pfad);
  int fd = oeffnen_anhaengend(pfad);
  if (auto d = datei_.sperren(); d) {
    if ((*d)->fd >= 0) ::close((*d)->fd);
    (*d)->fd = fd;
    (*d)->groesse = fd >= 0 ? groesse_von(fd) : 0;
    (*d)->pfad = pfad;
  } else if (fd >= 0) {
    ::close(fd);
  }
  if (auto p = datei_pfad_.sperren(); p) **p = pfad;
  schreiben("start", 0, startzeile);
}

void Protokoll::schreiben(std::string_view art, Millisekunden ms, std::string_view text) {
  std::string z = zeile(art, ms, text, std::chrono::system_clock::now());
  zeilen_.fetch_add(1, std::memory_order_relaxed);
  auto d = datei_.sperren();
  if (!d || (*d)->fd < 0) return;
  Datei& datei = **d;
  if (datei.groesse >= grenze_bytes) {
    // A long run must not grow the log without bound: move it aside and begin a new one.
    ::close(datei.fd);
    alt_ablegen(datei.pfad);
    datei.fd = oeffnen_anhaengend(datei.pfad);
    if (datei.fd < 0) return;
    datei.groesse = groesse_von(datei.fd);
  }
  if (alles_schreiben(datei.fd, z)) datei.groesse += z.size();
}

std::optional<std::filesystem::path> Protokoll::pfad() {
  auto p = datei_pfad_.sperren();
  if (!p) return std::nullopt;
  return **p;
}

std::optional<std::string> Protokoll::auszug(std::size_t hoechstens) {
  auto p = pfad();
  if (!p) return std::nullopt;
  // Opened as every file of the data folder is: a named pipe or a device in the log's place is neither waited on nor
  // read without end.
  auto fd = korbel_plattform::datei::datei_oeffnen(*p);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(*fd, &st) != 0) {
    ::close(*fd);
    return std::nullopt;
  }
  const auto ende = static_cast<std::uintmax_t>(std::max<off_t>(st.st_size, 0));
  const std::uintmax_t anfang = ende > hoechstens ? ende - hoechstens : 0;
  std::string text(static_cast<std::size_t>(ende - anfang), '\0');
  std::size_t gelesen = 0;
  while (gelesen < text.size()) {
    const auto n = ::pread(*fd, text.data() + gelesen, text.size() - gelesen, static_cast<off_t>(anfang + gelesen));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    gelesen += static_cast<std::size_t>(n);
  }
  ::close(*fd);
  text.resize(gelesen);
  if (anfang > 0) {
    auto zeilenende = text.find('\n');
    text.erase(0, zeilenende == std::string::npos ? text.size() : zeilenende + 1);
  }
  return text;
}

void Protokoll::blockade_melden(std::int64_t ms) {
  auto bisher = laengste_blockade_ms_.load(std::memory_order_relaxed);
  while (ms > bisher && !laengste_blockade_ms_.compare_exchange_weak(bisher, ms, std::memory_order_relaxed)) {}
  schreiben("hauptthread-blockiert", static_cast<Millisekunden>(ms), "das Fenster stand");
}

Protokoll& p() {
  // Never destroyed: any thread may still write while the process ends.
  static Protokoll* protokoll = new Protokoll();
  return *protokoll;
}

std::int64_t ms_seit(std::chrono::steady_clock::time_point seit) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - seit).count();
}

void waechter_starten(Hauptthread hauptthread, Protokoll& protokoll, WaechterTakt takt) {
  auto geantwortet = std::make_shared<std::atomic<std::int64_t>>(0);
  std::thread([hauptthread = std::move(hauptthread), &protokoll, takt, geantwortet] {
    for (;;) {
      std::this_thread::sleep_for(takt.abstand);
      auto t0 = std::chrono::steady_clock::now();
      bool gepostet = hauptthread([flag = geantwortet]() mutable {
        flag->store(1, std::memory_order_release);
        flag.reset();
      });
      if (!gepostet) return;
      if (geantwortet->exchange(0, std::memory_order_acq_rel) != 0) continue;
      for (;;) {
        std::this_thread::sleep_for(takt.abfrage);
        auto ms = ms_seit(t0);
        if (ms > takt.aufgeben_ms) {
          protokoll.blockade_melden(ms);
          break;
        }
        if (geantwortet->exchange(0, std::memory_order_acq_rel) != 0) {
          if (ms >= takt.schwelle_ms) protokoll.blockade_melden(ms);
          break;
        }
      }
    }
  }).detach();
}

}  // namespace korbel::leistung
