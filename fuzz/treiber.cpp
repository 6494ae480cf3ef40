// The driver of every fuzz target, in the calling convention of libFuzzer (LLVMFuzzerTestOneInput), built with the
// project's own compiler:
//   ziel DATEI|VERZEICHNIS...   runs each input once (the regression replay of the test suite; an AFL++ run
//                               passes one file per execution, `@@`)
//   ziel --zufall N DIR...      N rounds of random mutation over the inputs of the folders (a longer run without
//                               AFL++); a crash leaves the input beside the program, in <ziel>-absturz, before
//                               the program dies (the build folder, never the folder it was started from)
// Inputs stay small where a reader needs a large one: "<<<N:TEXT>>>" in an input stands for TEXT repeated N times (the
// whole input grows to at most 16 MiB), so a seed of a few bytes reaches a million levels of nesting. Mutation changes
// N and TEXT like any other bytes and wraps pieces of any input in such repetitions.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse);

namespace {

namespace fs = std::filesystem;

std::string lesen(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

constexpr std::size_t kHoechstAusgebreitet = std::size_t{16} << 20;

// The input with every "<<<N:TEXT>>>" replaced by N times TEXT; what does not read as such stays as it is.
std::string ausbreiten(std::string_view eingabe) {
  constexpr auto npos = std::string_view::npos;
  std::string aus;
  for (auto auf = eingabe.find("<<<"); auf != npos; auf = eingabe.find("<<<")) {
    const auto doppel = eingabe.find(':', auf + 3);
    const auto zu = doppel == npos ? npos : eingabe.find(">>>", doppel + 1);
    std::size_t anzahl = 0;
    const char* ziffern = eingabe.data() + auf + 3;
    if (zu == npos || std::from_chars(ziffern, eingabe.data() + doppel, anzahl).ptr != eingabe.data() + doppel) {
      aus.append(eingabe.substr(0, auf + 3));
      eingabe.remove_prefix(auf + 3);
      continue;
    }
    aus.append(eingabe.substr(0, auf));
    const auto stueck = eingabe.substr(doppel + 1, zu - doppel - 1);
    if (!stueck.empty()) {
      anzahl = std::min(anzahl, (kHoechstAusgebreitet - std::min(aus.size(), kHoechstAusgebreitet)) / stueck.size());
      aus.reserve(aus.size() + anzahl * stueck.size());
      for (std::size_t i = 0; i < anzahl; ++i) aus.append(stueck);
    }
    eingabe.remove_prefix(zu + 3);
  }
  aus.append(eingabe.substr(0, kHoechstAusgebreitet - std::min(aus.size(), kHoechstAusgebreitet)));
  return aus;
}

void ausfuehren(const std::string& eingabe) {
  const std::string ganz = ausbreiten(eingabe);
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(ganz.data()), ganz.size());
}

std::vector<std::string> sammeln(const std::vector<fs::path>& wege) {
  std::vector<fs::path> dateien;
  for (const auto& w : wege) {
    if (fs::is_directory(w)) {
      for (const auto& e : fs::recursive_directory_iterator(w)) {
        if (e.is_regular_file()) dateien.push_back(e.path());
      }
    } else {
      dateien.push_back(w);
    }
  }
  std::sort(dateien.begin(), dateien.end());
  std::vector<std::string> inhalte;
  for (const auto& d : dateien) inhalte.push_back(lesen(d));
  return inhalte;
}

// One random change: flip, insert, delete, duplicate a piece, or splice in a piece of another input.
std::string mutieren(std::string s, const std::vector<std::string>& alle, std::mt19937_64& zufall) {
  auto zahl = [&](std::size_t bis) { return bis == 0 ? 0 : static_cast<std::size_t>(zufall() % bis); };
  const int schritte = 1 + static_cast<int>(zahl(4));
  for (int i = 0; i < schritte; ++i) {
    switch (zahl(6)) {
      case 0:
        if (!s.empty()) s[zahl(s.size())] ^= static_cast<char>(1u << zahl(8));
        break;
      case 1: s.insert(zahl(s.size() + 1), 1, static_cast<char>(zufall())); break;
      case 2:
        if (!s.empty()) s.erase(zahl(s.size()), 1 + zahl(std::min<std::size_t>(s.size(), 16)));
        break;
      case 3:
        if (!s.empty()) {
          const std::size_t ab = zahl(s.size());
          s.insert(zahl(s.size() + 1), s.substr(ab, 1 + zahl(32)));
        }
        break;
      case 4: {
        const std::string& anderes = alle[zahl(alle.size())];
        if (!anderes.empty()) s.insert(zahl(s.size() + 1), anderes.substr(zahl(anderes.size()), 1 + zahl(64)));
        break;
      }
      default:
        // A piece repeated up to a million times: hostile nesting and sizes beyond what a seed file holds.
        if (!s.empty()) {
          constexpr std::size_t kMal[] = {2, 100, 10'000, 1'000'000};
          const std::size_t ab = zahl(s.size());
          const std::size_t laenge = 1 + zahl(std::min<std::size_t>(s.size() - ab, 8));
          s.replace(ab, laenge, "<<<" + std::to_string(kMal[zahl(4)]) + ":" + s.substr(ab, laenge) + ">>>");
        }
    }
    if (s.size() > 65536) s.resize(65536);
  }
  return s;
}

// Where a crashing input is left: beside the program, named after it.
fs::path absturzdatei(const char* argv0) {
  std::error_code f;
  fs::path programm = fs::read_symlink("/proc/self/exe", f);
  if (f) programm = fs::absolute(argv0, f);
  return programm.parent_path() / (programm.filename().string() + "-absturz");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--zufall") {
    const long runden = std::strtol(args[1].c_str(), nullptr, 10);
    auto alle = sammeln(std::vector<fs::path>(args.begin() + 2, args.end()));
    if (alle.empty()) alle.emplace_back();
    std::mt19937_64 zufall(std::random_device{}());
    const fs::path absturz = absturzdatei(argv[0]);
    for (long r = 0; r < runden; ++r) {
      const std::string eingabe = mutieren(alle[zufall() % alle.size()], alle, zufall);
      {
        std::ofstream f(absturz, std::ios::binary | std::ios::trunc);
        f << eingabe;
      }
      ausfuehren(eingabe);
      if (r % 64 == 0) alle.push_back(eingabe);  // keep a few for further mutation
    }
    std::error_code f;
    fs::remove(absturz, f);
    std::printf("%ld Eingaben ohne Absturz\n", runden);
    return 0;
  }
  if (args.empty()) {
    // One input on standard input (AFL++ without @@).
    std::string eingabe(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    ausfuehren(eingabe);
    return 0;
  }
  const auto alle = sammeln(std::vector<fs::path>(args.begin(), args.end()));
  for (const auto& e : alle) ausfuehren(e);
  std::printf("%zu Eingaben ohne Absturz\n", alle.size());
  return 0;
}
