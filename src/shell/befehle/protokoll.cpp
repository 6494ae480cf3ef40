#include "shell/befehle/protokoll.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "basis/json/schreiber.hpp"
#include "shell/leistung.hpp"

extern char** environ;

namespace korbel {

std::string protokoll_json(const ProtokollDto& d) {
  korbel_basis::json::Schreiber s;
  s.objekt();
  s.schluessel("pfad").text(d.pfad);
  s.schluessel("zeilen").zahl(d.zeilen);
  s.schluessel("laengsteBlockadeMs").zahl(d.laengsteBlockadeMs);
  s.ende();
  return std::move(s).ergebnis();
}

namespace befehle {
namespace {

// The first `hoechstens` code points of UTF-8 text, control characters (C0, DEL, C1) as blanks.
std::string marke_saeubern(std::string_view text, std::size_t hoechstens) {
  std::string aus;
  std::size_t zeichen = 0;
  for (std::size_t i = 0; i < text.size() && zeichen < hoechstens; ++zeichen) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t laenge = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    laenge = std::min(laenge, text.size() - i);
    bool c1 = laenge == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (c < 0x20 || c == 0x7f || c1) {
      aus.push_back(' ');
    } else {
      aus.append(text.substr(i, laenge));
    }
    i += laenge;
  }
  return aus;
}

}  // namespace

Ergebnis protokoll_stand(Ruf&) {
  auto& p = leistung::p();
  ProtokollDto d;
  d.zeilen = p.zeilen();
  d.laengsteBlockadeMs = p.laengste_blockade_ms();
  if (auto pfad = p.pfad()) d.pfad = pfad->string();
  return protokoll_json(d);
}

Ergebnis protokoll_zeigen(Ruf&) {
  auto pfad = leistung::pfad();
  if (!pfad) return std::unexpected(std::string("Es wird gerade kein Protokoll geschrieben."));
  auto ordner = pfad->has_parent_path() ? pfad->parent_path() : *pfad;
  // The system's file manager through xdg-open, by argument vector (never a shell); not awaited.
  std::string programm = "xdg-open";
  std::string ziel = ordner.string();
  char* argv[] = {programm.data(), ziel.data(), nullptr};
  pid_t pid = 0;
  int fehler = ::posix_spawnp(&pid, programm.c_str(), nullptr, nullptr, argv, environ);
  if (fehler != 0) return std::unexpected(fmt::format("Der Ordner liess sich nicht öffnen: {}", std::strerror(fehler)));
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return null_antwort();
}

Ergebnis protokoll_marke(Ruf& ruf) {
  leistung::schreiben("marke", 0, marke_saeubern(ruf.text("text"), 200));
  return null_antwort();
}

}  // namespace befehle
}  // namespace korbel
