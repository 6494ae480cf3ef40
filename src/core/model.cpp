#include "core/model.hpp"

#include <array>
#include <cstddef>

namespace korbel_core::model {
namespace {

template <class E, std::size_t N>
std::optional<E> aus_text(const std::array<std::string_view, N>& namen, std::string_view text) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (namen[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <class E, std::size_t N>
std::string_view zu_text(const std::array<std::string_view, N>& namen, E wert) noexcept {
  const auto i = static_cast<std::size_t>(wert);
  return i < N ? namen[i] : std::string_view{};
}

constexpr std::array<std::string_view, 4> kAntwort{"keine", "geantwortet", "allen_geantwortet", "weitergeleitet"};
constexpr std::array<std::string_view, 4> kEinladungsart{"anfrage", "aktualisierung", "absage", "antwort"};
constexpr std::array<std::string_view, 5> kZusage{"offen", "zugesagt", "vorbehalt", "abgesagt", "organisator"};
constexpr std::array<std::string_view, 7> kFolderRole{"inbox", "drafts", "sent", "trash", "junk", "archive", "other"};
constexpr std::array<std::string_view, 3> kAnschriftsart{"geschaeftlich", "privat", "sonstige"};

// Length of the Unicode white-space character at the start of `s`, 0 when there is none. Users type
// non-breaking and ideographic spaces into address forms, so ASCII blanks alone would not do.
std::size_t leerzeichen_vorne(std::string_view s) noexcept {
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0d)) return 1;
  if (s.size() >= 2 && b == 0xc2) {
    const auto c = static_cast<unsigned char>(s[1]);
    if (c == 0x85 || c == 0xa0) return 2;
  }
  if (s.size() >= 3) {
    const auto c = static_cast<unsigned char>(s[1]);
    const auto d = static_cast<unsigned char>(s[2]);
    if (b == 0xe1 && c == 0x9a && d == 0x80) return 3;  // U+1680
    if (b == 0xe2 && c == 0x80 && ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf)) return 3;
    if (b == 0xe2 && c == 0x81 && d == 0x9f) return 3;  // U+205F
    if (b == 0xe3 && c == 0x80 && d == 0x80) return 3;  // U+3000
  }
  return 0;
}

bool nur_leerraum(std::string_view s) noexcept {
  while (!s.empty()) {
    const std::size_t n = leerzeichen_vorne(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

}  // namespace

std::string_view antwort_text(Antwort a) noexcept { return zu_text(kAntwort, a); }
std::optional<Antwort> antwort_aus_text(std::string_view t) noexcept { return aus_text<Antwort>(kAntwort, t); }
std::string_view einladungsart_text(Einladungsart e) noexcept { return zu_text(kEinladungsart, e); }
std::optional<Einladungsart> einladungsart_aus_text(std::string_view t) noexcept {
  return aus_text<Einladungsart>(kEinladungsart, t);
}
std::string_view zusage_text(Zusage z) noexcept { return zu_text(kZusage, z); }
std::optional<Zusage> zusage_aus_text(std::string_view t) noexcept { return aus_text<Zusage>(kZusage, t); }
std::string_view folder_role_text(FolderRole r) noexcept { return zu_text(kFolderRole, r); }
std::optional<FolderRole> folder_role_aus_text(std::string_view t) noexcept {
  return aus_text<FolderRole>(kFolderRole, t);
}
std::string_view anschriftsart_text(Anschriftsart a) noexcept { return zu_text(kAnschriftsart, a); }
std::optional<Anschriftsart> anschriftsart_aus_text(std::string_view t) noexcept {
  return aus_text<Anschriftsart>(kAnschriftsart, t);
}

bool Anschrift::ist_leer() const noexcept {
  return nur_leerraum(strasse) && nur_leerraum(plz) && nur_leerraum(ort) && nur_leerraum(region) && nur_leerraum(land);
}

std::optional<Anschrift> Anschrift::gefuellt() && {
  if (ist_leer()) return std::nullopt;
  return std::move(*this);
}

std::optional<Anschrift> Anschrift::gefuellt() const& {
  if (ist_leer()) return std::nullopt;
  return *this;
}

}  // namespace korbel_core::model
