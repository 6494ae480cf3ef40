// Build tool: packs the web UI's build output into the korbel executable. Every file of the folder
// is stored Brotli-compressed under its absolute path; the SHA-256 of each script (before
// compression) becomes a policy hash source; the window icon is stored as raw RGBA pixels.
//
//   korbel_ui_einbetten DIST SYMBOL.png AUSGABE.cpp AUSGABE.bin
//
// AUSGABE.bin holds the bytes, AUSGABE.cpp the table and an `.incbin` of AUSGABE.bin. The .cpp
// names the digest of the .bin, so that a compiler cache never reuses an object for other bytes.
#include <brotli/encode.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "basis/base64.hpp"
#include "basis/sha256.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kSymbolKante = 512;

[[noreturn]] void abbrechen(const std::string& text) {
  std::fprintf(stderr, "korbel_ui_einbetten: %s\n", text.c_str());
  std::exit(1);
}

std::string lesen(const fs::path& datei) {
  std::ifstream ein(datei, std::ios::binary);
  if (!ein) abbrechen("kann " + datei.string() + " nicht lesen");
  return {std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>()};
}

std::string packen(const std::string& roh) {
  std::string aus(BrotliEncoderMaxCompressedSize(roh.size()) + 64, '\0');
  std::size_t laenge = aus.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, roh.size(),
                             reinterpret_cast<const std::uint8_t*>(roh.data()), &laenge,
                             reinterpret_cast<std::uint8_t*>(aus.data()))) {
    abbrechen("Brotli-Kompression fehlgeschlagen");
  }
  aus.resize(laenge);
  return aus;
}

// The icon as 512 × 512 RGBA pixels, 4 bytes each, rows top to bottom.
std::string symbol_pixel(const fs::path& datei) {
  png_image bild{};
  bild.version = PNG_IMAGE_VERSION;
  const std::string png = lesen(datei);
  if (!png_image_begin_read_from_memory(&bild, png.data(), png.size())) abbrechen("Symbol unlesbar: " + datei.string());
  if (bild.width != kSymbolKante || bild.height != kSymbolKante) abbrechen("Symbol ist nicht 512 × 512 groß");
  bild.format = PNG_FORMAT_RGBA;
  std::string pixel(PNG_IMAGE_SIZE(bild), '\0');
  if (!png_image_finish_read(&bild, nullptr, pixel.data(), 0, nullptr)) abbrechen("Symbol unlesbar: " + datei.string());
  return pixel;
}

std::string als_literal(std::string_view text) {
  std::string aus = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') aus += '\\';
    aus += c;
  }
  return aus + "\"";
}

struct Eintrag {
  std::string pfad;
  std::size_t anfang = 0;
  std::size_t laenge = 0;
  std::size_t groesse = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) abbrechen("Aufruf: korbel_ui_einbetten DIST SYMBOL.png AUSGABE.cpp AUSGABE.bin");
  const fs::path dist = argv[1];
  const fs::path ausgabe_cpp = argv[3];
  const fs::path ausgabe_bin = argv[4];

  std::vector<fs::path> dateien;
  std::error_code fehler;
  for (fs::recursive_directory_iterator it(dist, fehler), ende; !fehler && it != ende; it.increment(fehler)) {
    if (it->is_regular_file()) dateien.push_back(it->path());
  }
  if (fehler) abbrechen("kann " + dist.string() + " nicht lesen: " + fehler.message());
  std::ranges::sort(dateien);
  if (std::ranges::none_of(dateien, [&](const fs::path& p) { return p == dist / "index.html"; })) {
    abbrechen(dist.string() + " enthält keine index.html");
  }

  const std::string bin_pfad = fs::absolute(ausgabe_bin).generic_string();
  if (bin_pfad.find_first_of("\"\\\n") != std::string::npos) abbrechen("unbrauchbarer Ausgabepfad " + bin_pfad);

  std::string daten;
  std::vector<Eintrag> eintraege;
  std::vector<std::string> hashes;
  // Compressing at the highest quality is the slow part of the build: every file on a thread of its own.
  std::vector<std::future<std::pair<std::string, std::string>>> arbeit;
  for (const auto& datei : dateien) {
    arbeit.push_back(std::async(std::launch::async, [datei] {
      std::string roh = lesen(datei);
      std::string gepackt = packen(roh);
      return std::pair{std::move(roh), std::move(gepackt)};
    }));
  }
  for (std::size_t i = 0; i < dateien.size(); ++i) {
    const auto& datei = dateien[i];
    const auto [roh, gepackt] = arbeit[i].get();
    const std::string pfad = "/" + fs::relative(datei, dist).generic_string();
    eintraege.push_back({pfad, daten.size(), gepackt.size(), roh.size()});
    daten += gepackt;
    const auto endung = datei.extension();
    if (endung == ".js" || endung == ".mjs") {
      hashes.push_back(
          "'sha256-" +
          korbel_basis::base64::kodieren(korbel_basis::sha256::als_bytes(korbel_basis::sha256::hash(roh))) + "'");
    }
  }
  const std::size_t symbol_anfang = daten.size();
  daten += symbol_pixel(argv[2]);

  {
    std::ofstream aus(ausgabe_bin, std::ios::binary | std::ios::trunc);
    aus.write(daten.data(), static_cast<std::streamsize>(daten.size()));
    if (!aus) abbrechen("kann " + ausgabe_bin.string() + " nicht schreiben");
  }

  std::string cpp = fmt::format(
      "// Generated by korbel_ui_einbetten from {} — do not edit.\n"
      "// Bytes: {} ({} B, SHA-256 {})\n"
      "#include \"shell/front/dateien.hpp\"\n\n"
      "asm(\".section .rodata\\n.balign 16\\n.globl korbel_ui_daten\\n.hidden korbel_ui_daten\\n"
      "korbel_ui_daten:\\n.incbin \\\"{}\\\"\\n.previous\\n\");\n"
      "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char korbel_ui_daten[];\n\n"
      "namespace korbel::front {{\nnamespace {{\n\nconstexpr Datei kDateien[] = {{\n",
      dist.generic_string(), ausgabe_bin.filename().string(), daten.size(), korbel_basis::sha256::hex(daten), bin_pfad);
  for (const auto& e : eintraege) {
    cpp += fmt::format("    {{{}, {}, {}, {}}},\n", als_literal(e.pfad), e.anfang, e.laenge, e.groesse);
  }
  cpp += "};\n\nconstexpr std::string_view kSkriptHashes[] = {\n";
  for (const auto& h : hashes) cpp += fmt::format("    {},\n", als_literal(h));
  if (hashes.empty()) cpp += "    \"\",\n";
  cpp += fmt::format(
      "}};\n\n}}  // namespace\n\n"
      "const Dateitabelle& eingebettete_oberflaeche() {{\n"
      "  static const Dateitabelle tabelle{{kDateien, korbel_ui_daten, std::span(kSkriptHashes, {})}};\n"
      "  return tabelle;\n}}\n\n"
      "std::span<const std::uint8_t> fenster_symbol() {{\n"
      "  return {{korbel_ui_daten + {}, {}}};\n}}\n\n"
      "}}  // namespace korbel::front\n",
      hashes.size(), symbol_anfang, daten.size() - symbol_anfang);

  std::ofstream aus(ausgabe_cpp, std::ios::trunc);
  aus << cpp;
  if (!aus) abbrechen("kann " + ausgabe_cpp.string() + " nicht schreiben");
  return 0;
}
