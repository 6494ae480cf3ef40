#include "plattform/entpacken.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

namespace korbel_plattform::http {

namespace {

enum class Art { Gzip, Deflate, Brotli };

std::string klein_getrimmt(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

constexpr std::string_view kaputt = "Die gepackte Antwort lässt sich nicht entpacken.";

}  // namespace

struct Entpacker::Zustand {
  Art art = Art::Gzip;
  std::string eingang;  // packed bytes not yet taken
  std::size_t genommen = 0;
  bool fertig = false;
  // zlib: set up once the first bytes tell a zlib stream from a bare deflate stream.
  bool z_bereit = false;
  z_stream z{};
  BrotliDecoderState* br = nullptr;

  ~Zustand() {
    if (z_bereit) inflateEnd(&z);
    if (br != nullptr) BrotliDecoderDestroyInstance(br);
  }
};

std::expected<std::optional<Entpacker>, std::string> Entpacker::fuer(std::string_view kodierung) {
  const std::string k = klein_getrimmt(kodierung);
  auto z = std::make_unique<Zustand>();
  if (k.empty() || k == "identity") return std::optional<Entpacker>();
  if (k == "gzip" || k == "x-gzip") {
    z->art = Art::Gzip;
  } else if (k == "deflate") {
    z->art = Art::Deflate;
  } else if (k == "br") {
    z->art = Art::Brotli;
    z->br = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (z->br == nullptr) return std::unexpected(std::string(kaputt));
  } else {
    return std::unexpected(fmt::format("Die Antwort ist auf eine Weise gepackt, die das Programm nicht kennt („{}“).",
                                       std::string_view(k).substr(0, 40)));
  }
  return std::optional<Entpacker>(Entpacker(std::move(z)));
}

Entpacker::Entpacker(std::unique_ptr<Zustand> z) : z_(std::move(z)) {}
Entpacker::Entpacker(Entpacker&&) noexcept = default;
Entpacker& Entpacker::operator=(Entpacker&&) noexcept = default;
Entpacker::~Entpacker() = default;

bool Entpacker::fertig() const noexcept { return z_->fertig; }

void Entpacker::zufuehren(std::string_view gepackt) {
  if (z_->fertig) return;  // what follows the end of the stream is not looked at
  if (z_->genommen > 0) {
    z_->eingang.erase(0, z_->genommen);
    z_->genommen = 0;
  }
  z_->eingang.append(gepackt);
}

std::expected<std::string, std::string> Entpacker::weiter(std::size_t hoechstens) {
  Zustand& z = *z_;
  std::string aus;
  if (z.fertig || hoechstens == 0) return aus;
  const std::size_t rest = z.eingang.size() - z.genommen;
  if (z.art != Art::Brotli && !z.z_bereit) {
    // "deflate" is a zlib stream by the standard, a bare one from some servers: the first two bytes tell.
    int fenster = 15 + 16;
    if (z.art == Art::Deflate) {
      if (rest < 2) return aus;
      const auto a = static_cast<unsigned char>(z.eingang[z.genommen]);
      const auto b = static_cast<unsigned char>(z.eingang[z.genommen + 1]);
      fenster = ((a & 0x0f) == 8 && (a * 256 + b) % 31 == 0) ? 15 : -15;
    }
    if (inflateInit2(&z.z, fenster) != Z_OK) return std::unexpected(std::string(kaputt));
    z.z_bereit = true;
  }
  std::size_t geschrieben = 0;
  // Also with all input taken: a decoder may still hold output that did not fit before.
  while (geschrieben < hoechstens && !z.fertig) {
    // The room grows with what comes: a few kilobytes of a piece never cost a zeroed megabyte.
    if (geschrieben == aus.size()) aus.resize(std::min(hoechstens, std::max<std::size_t>(64 * 1024, 2 * aus.size())));
    const std::size_t ein = std::min<std::size_t>(z.eingang.size() - z.genommen, std::numeric_limits<uInt>::max());
    const std::size_t platz = std::min<std::size_t>(aus.size() - geschrieben, std::numeric_limits<uInt>::max());
    if (z.art == Art::Brotli) {
      if (ein == 0 && !BrotliDecoderHasMoreOutput(z.br)) break;
      std::size_t verfuegbar = ein;
      const auto* naechstes = reinterpret_cast<const std::uint8_t*>(z.eingang.data() + z.genommen);
      std::size_t frei = platz;
      auto* ziel = reinterpret_cast<std::uint8_t*>(aus.data() + geschrieben);
      const auto r = BrotliDecoderDecompressStream(z.br, &verfuegbar, &naechstes, &frei, &ziel, nullptr);
      z.genommen += ein - verfuegbar;
      geschrieben += platz - frei;
      if (r == BROTLI_DECODER_RESULT_ERROR) return std::unexpected(std::string(kaputt));
      if (r == BROTLI_DECODER_RESULT_SUCCESS) z.fertig = true;
      if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) break;
      continue;
    }
    z.z.next_in = reinterpret_cast<Bytef*>(z.eingang.data() + z.genommen);
    z.z.avail_in = static_cast<uInt>(ein);
    z.z.next_out = reinterpret_cast<Bytef*>(aus.data() + geschrieben);
    z.z.avail_out = static_cast<uInt>(platz);
    const int r = inflate(&z.z, Z_NO_FLUSH);
    z.genommen += ein - z.z.avail_in;
    geschrieben += platz - z.z.avail_out;
    if (r == Z_STREAM_END) {
      z.fertig = true;
    } else if (r == Z_BUF_ERROR) {
      break;  // no progress possible: more input is needed
    } else if (r != Z_OK) {
      return std::unexpected(std::string(kaputt));
    }
  }
  aus.resize(geschrieben);
  if (z.fertig) {
    z.eingang.clear();
    z.genommen = 0;
  }
  return aus;
}

}  // namespace korbel_plattform::http
