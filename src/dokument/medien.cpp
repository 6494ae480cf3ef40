// The three readers that only check a file's first bytes and hand it on as Base64: PDF, image and video.
#include <fmt/format.h>

#include "basis/base64.hpp"
#include "dokument/bild.hpp"
#include "dokument/endung.hpp"
#include "dokument/grenzen.hpp"
#include "dokument/pdf.hpp"
#include "dokument/video.hpp"

namespace korbel_dokument {

namespace {
bool an_stelle(std::string_view bytes, std::size_t stelle, std::string_view muster) {
  return bytes.size() >= stelle + muster.size() && bytes.substr(stelle, muster.size()) == muster;
}
}  // namespace

namespace bild {

std::string base64(std::string_view bytes) { return korbel_basis::base64::kodieren(bytes); }

bool nach_endung(std::string_view name) { return endet_mit(name, {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp"}); }

std::optional<std::string_view> art_aus_bytes(std::string_view b) {
  if (an_stelle(b, 0, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (an_stelle(b, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (an_stelle(b, 0, "GIF87a") || an_stelle(b, 0, "GIF89a")) return "image/gif";
  if (an_stelle(b, 0, "BM")) return "image/bmp";
  if (b.size() >= 12 && an_stelle(b, 0, "RIFF") && an_stelle(b, 8, "WEBP")) return "image/webp";
  return std::nullopt;
}

std::expected<Bild, Fehler> lesen(std::string datei) {
  if (datei.size() > kHoechst) {
    return std::unexpected(
        Fehler::zu_gross(fmt::format("das Bild — {} MB, gezeigt werden bis {} MB", mib(datei.size()), mib(kHoechst))));
  }
  auto art = art_aus_bytes(datei);
  if (!art) {
    return std::unexpected(Fehler::kein_office(
        "sie fängt nicht an wie ein PNG, JPEG, GIF, BMP oder WebP — der Name sagt Bild, der Inhalt nicht"));
  }
  return Bild{std::string(*art), base64(datei), datei.size()};
}

}  // namespace bild

namespace pdf {

bool nach_endung(std::string_view name) { return endet_mit(name, {".pdf"}); }

std::expected<Pdf, Fehler> lesen(std::string datei) {
  if (datei.size() > kHoechst) {
    return std::unexpected(
        Fehler::zu_gross(fmt::format("das PDF — {} MB, gezeigt werden bis {} MB", mib(datei.size()), mib(kHoechst))));
  }
  const std::string_view kopf = std::string_view(datei).substr(0, 1'024);
  if (datei.size() <= 4 || kopf.find("%PDF-") == std::string_view::npos) {
    return std::unexpected(Fehler::kein_office("sie fängt nicht an wie ein PDF — der Name sagt PDF, der Inhalt nicht"));
  }
  return Pdf{bild::base64(datei), datei.size()};
}

}  // namespace pdf

namespace video {

bool nach_endung(std::string_view name) { return endet_mit(name, {".mp4", ".m4v", ".webm", ".ogv", ".mov"}); }

std::optional<std::string_view> art_aus_bytes(std::string_view b) {
  if (b.size() < 4) return std::nullopt;
  if (b.size() >= 12 && an_stelle(b, 4, "ftyp")) {
    if (an_stelle(b, 8, "qt  ")) return std::nullopt;
    return "video/mp4";
  }
  if (an_stelle(b, 0, "\x1A\x45\xDF\xA3")) return "video/webm";
  if (an_stelle(b, 0, "OggS")) return "video/ogg";
  return std::nullopt;
}

std::expected<Video, Fehler> lesen(std::string datei) {
  if (datei.size() > kHoechst) {
    return std::unexpected(Fehler::zu_gross(
        fmt::format("das Video — {} MB, abgespielt werden bis {} MB. Grössere Videos gehen über den Knopf daneben "
                    "ins Standardprogramm",
                    mib(datei.size()), mib(kHoechst))));
  }
  auto art = art_aus_bytes(datei);
  if (!art) {
    return std::unexpected(Fehler::kein_office(
        "sie ist kein MP4, WebM oder Ogg — andere Formate spielt die Anzeige nicht ab, dafür gibt es den Knopf ins "
        "Standardprogramm"));
  }
  return Video{std::string(*art), bild::base64(datei), datei.size(), {}};
}

}  // namespace video

}  // namespace korbel_dokument
