#include "app/dto/nachricht.hpp"

#include <algorithm>
#include <cctype>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "basis/unicode.hpp"

namespace korbel_app::dto {

namespace uc = korbel_basis::unicode;

namespace {

bool ist_ascii_leer(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string zusammengezogen(std::string_view text) {
  std::string r;
  // Message lists make 10,000 of these at a time: pure ASCII needs no Unicode tables.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    r.reserve(text.size());
    bool luecke = false;
    for (char c : text) {
      if (ist_ascii_leer(c)) {
        luecke = !r.empty();
      } else {
        if (luecke) r += ' ';
        luecke = false;
        r += c;
      }
    }
    return r;
  }
  for (const auto wort : uc::an_leerraum_teilen(text)) {
    if (!r.empty()) r += ' ';
    r.append(wort);
  }
  return r;
}

// The first letter or digit of a word, upper-cased with the full mapping (ß gives SS).
std::string erstes_zeichen_gross(std::string_view wort) {
  for (char c : wort) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) break;
    if (std::isalnum(b)) return std::string(1, static_cast<char>(std::toupper(b)));
  }
  std::int32_t i = 0;
  const auto laenge = static_cast<std::int32_t>(wort.size());
  while (i < laenge) {
    UChar32 c = 0;
    U8_NEXT(wort.data(), i, laenge, c);
    if (c >= 0 && (u_isalpha(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_isdigit(c) ||
                   u_charType(c) == U_LETTER_NUMBER || u_charType(c) == U_OTHER_NUMBER)) {
      icu::UnicodeString s(c);
      s.toUpper(icu::Locale::getRoot());
      std::string aus;
      s.toUTF8String(aus);
      return aus;
    }
  }
  return {};
}

}  // namespace

std::string preview(std::string_view text, std::size_t n) {
  auto einzeilig = zusammengezogen(text);
  if (uc::skalare_zaehlen(einzeilig) <= n) return einzeilig;
  auto kopf = uc::erste_skalare(einzeilig, n);
  const auto blank = kopf.rfind(' ');
  if (blank != std::string_view::npos && blank > n / 2) kopf = kopf.substr(0, blank);
  return std::string(kopf) + " …";
}

std::string initials(std::string_view label) {
  std::string r;
  const auto woerter = uc::an_leerraum_teilen(label);
  for (std::size_t i = 0; i < woerter.size() && i < 2; ++i) r += erstes_zeichen_gross(woerter[i]);
  return r.empty() ? std::string("?") : r;
}

std::string_view antwort_anzeige(korbel_core::model::Antwort antwort) noexcept {
  using A = korbel_core::model::Antwort;
  switch (antwort) {
    case A::keine: return "";
    case A::geantwortet: return "geantwortet";
    case A::allen_geantwortet: return "allen";
    case A::weitergeleitet: return "weitergeleitet";
  }
  return "";
}

MessageDto to_dto(korbel_store::MessageRow zeile) {
  MessageDto d;
  d.fromLabel = zeile.from_name ? *zeile.from_name : zeile.from_email;
  d.initials = initials(d.fromLabel);
  d.preview = preview(zeile.body_text ? std::string_view(*zeile.body_text) : std::string_view(), 90);
  d.id = std::move(zeile.id);
  d.folder = std::move(zeile.folder);
  d.thread = std::move(zeile.thread);
  d.fromEmail = std::move(zeile.from_email);
  d.an = std::move(zeile.empfaenger);
  d.subject = std::move(zeile.subject);
  d.receivedAt = zeile.received_at;
  d.isRead = zeile.is_read;
  d.isFlagged = zeile.is_flagged;
  d.hasAttachments = zeile.has_attachments;
  d.antwort = std::string(antwort_anzeige(zeile.antwort));
  if (zeile.anlass) d.anlass = anlass_dto(*zeile.anlass);
  d.kategorien = std::move(zeile.kategorien);
  d.ausstehend = zeile.ausstehend;
  return d;
}

}  // namespace korbel_app::dto
