// The driver of every fuzz target, in the calling convention of libFuzzer (LLVMFuzzerTestOneInput), built with the
// project's own compiler:
//   ziel DATEI|VERZEICHNIS...   runs each input once (the regression replay of the test suite; an AFL++ run
//                               passes one file per execution, `@@`)
//   ziel --zufall N DIR...      N rounds of random mutation over the inputs of the folders (a longer run without
//                               AFL++); a crash leaves the input in ./absturz-EINGABE before the program dies
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse);

namespace {

namespace fs = std::filesystem;

std::string lesen(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void ausfuehren(const std::string& eingabe) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(eingabe.data()), eingabe.size());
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
    switch (zahl(5)) {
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
      default: {
        const std::string& anderes = alle[zahl(alle.size())];
        if (!anderes.empty()) s.insert(zahl(s.size() + 1), anderes.substr(zahl(anderes.size()), 1 + zahl(64)));
      }
    }
    if (s.size() > 65536) s.resize(65536);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--zufall") {
    const long runden = std::strtol(args[1].c_str(), nullptr, 10);
    auto alle = sammeln(std::vector<fs::path>(args.begin() + 2, args.end()));
    if (alle.empty()) alle.emplace_back();
    std::mt19937_64 zufall(std::random_device{}());
    for (long r = 0; r < runden; ++r) {
      const std::string eingabe = mutieren(alle[zufall() % alle.size()], alle, zufall);
      {
        std::ofstream f("absturz-EINGABE", std::ios::binary | std::ios::trunc);
        f << eingabe;
      }
      ausfuehren(eingabe);
      if (r % 64 == 0) alle.push_back(eingabe);  // keep a few for further mutation
    }
    std::remove("absturz-EINGABE");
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
