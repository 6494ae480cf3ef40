// Folder tree, message lists, one message with its body, and the stored conversation of a message.
#include <algorithm>
#include <limits>

#include "app/dto/mail.hpp"
#include "app/dto/nachricht.hpp"
#include "app/sicht/konto_wahl.hpp"
#include "app/sicht/leser.hpp"
#include "app/sicht/listentext.hpp"
#include "basis/unicode.hpp"
#include "store/listenzeilen.hpp"

namespace korbel_app::sicht {

namespace uc = korbel_basis::unicode;
using api::ApiErgebnis;
using api::ApiError;

namespace {

// Paragraphs at "\n\n", white space collapsed inside each, empty ones dropped.
std::vector<std::string> absaetze(std::string_view text) {
  std::vector<std::string> liste;
  std::size_t pos = 0;
  while (true) {
    const auto trenner = text.find("\n\n", pos);
    const auto stueck = text.substr(pos, trenner == std::string_view::npos ? std::string_view::npos : trenner - pos);
    std::string absatz;
    for (const auto wort : uc::an_leerraum_teilen(stueck)) {
      if (!absatz.empty()) absatz += ' ';
      absatz.append(wort);
    }
    if (!absatz.empty()) liste.push_back(std::move(absatz));
    if (trenner == std::string_view::npos) break;
    pos = trenner + 2;
  }
  return liste;
}

std::vector<dto::AdresseDto> adressen_dto(std::vector<korbel_core::model::Address> liste) {
  std::vector<dto::AdresseDto> r;
  r.reserve(liste.size());
  for (auto& a : liste) r.push_back({std::move(a.name), std::move(a.email)});
  return r;
}

// The detail of a fully read message; its To and Cc lists count as empty when they cannot be read.
dto::MessageDetailDto detail_aus(korbel_store::Store& store, std::string_view konto, korbel_store::MessageRow zeile) {
  auto empfaenger = store.empfaenger_von(konto, zeile.id);
  std::vector<std::string> body = absaetze(zeile.body_text ? std::string_view(*zeile.body_text) : std::string_view());
  std::optional<std::string> html = std::move(zeile.body_html);
  std::optional<std::string> hinweis = std::move(zeile.unvollstaendig);
  std::vector<dto::AnhangDto> anhaenge;
  anhaenge.reserve(zeile.anhaenge.size());
  for (auto& a : zeile.anhaenge) {
    anhaenge.push_back({std::move(a.id), std::move(a.filename), a.size, std::move(a.mime_type)});
  }
  dto::MessageDetailDto d;
  static_cast<dto::MessageDto&>(d) = dto::to_dto(std::move(zeile));
  d.body = std::move(body);
  d.html = std::move(html);
  if (empfaenger) {
    d.anListe = adressen_dto(std::move(empfaenger->an));
    d.ccListe = adressen_dto(std::move(empfaenger->cc));
  }
  d.anhaenge = std::move(anhaenge);
  d.hinweis = std::move(hinweis);
  return d;
}

}  // namespace

ApiErgebnis<std::vector<dto::FolderDto>> Sicht::folders() {
  KORBEL_PIM_LESEN(zaehler, store_->ordner_zaehler(konto_));
  KORBEL_PIM_LESEN(einstellungen, store_->folder_settings(konto_));
  KORBEL_PIM_LESEN(ordner, store_->folders(konto_));
  std::vector<std::pair<std::int64_t, dto::FolderDto>> liste;
  liste.reserve(ordner.size());
  for (auto& o : ordner) {
    dto::FolderDto d;
    d.id = std::move(o.id).text();
    d.name = std::move(o.name);
    d.konto = konto_;
    if (o.parent) d.parent = std::move(*o.parent).text();
    d.role = std::string(korbel_core::model::folder_role_text(o.role));
    if (const auto z = zaehler.find(d.id); z != zaehler.end()) {
      d.total = z->second.anzahl;
      d.unread = z->second.ungelesen;
    }
    d.onlineTotal = o.total;
    d.onlineUnread = o.unread;
    std::int64_t rang = std::numeric_limits<std::int64_t>::max();
    if (const auto e = einstellungen.find(d.id); e != einstellungen.end()) {
      d.favorit = e->second.favorit;
      if (e->second.rang) rang = *e->second.rang;
    }
    liste.emplace_back(rang, std::move(d));
  }
  std::stable_sort(liste.begin(), liste.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<dto::FolderDto> r;
  r.reserve(liste.size());
  for (auto& [rang, d] : liste) r.push_back(std::move(d));
  return r;
}

ApiErgebnis<std::vector<dto::MessageDto>> Sicht::messages(std::optional<std::string_view> ordner, std::uint32_t limit) {
  KORBEL_PIM_LESEN(zeilen,
                   ordner ? store_->liste_in_folder(konto_, *ordner, limit) : store_->liste_in_account(konto_, limit));
  std::vector<dto::MessageDto> r;
  r.reserve(zeilen.size());
  for (auto& z : zeilen) r.push_back(dto::to_dto(std::move(z)));
  return r;
}

ApiErgebnis<std::optional<dto::MessageDetailDto>> Sicht::message(std::string_view id) {
  KORBEL_PIM_LESEN(zeile, store_->message_row(konto_, id));
  if (!zeile) return std::optional<dto::MessageDetailDto>();
  return std::optional<dto::MessageDetailDto>(detail_aus(*store_, konto_, std::move(*zeile)));
}

ApiErgebnis<std::vector<dto::FolderDto>> Leser::folders() {
  KORBEL_PIM_LESEN(s, sicht());
  return s.folders();
}

ApiErgebnis<std::vector<dto::FolderDto>> Leser::folders_von(std::string_view konto) {
  return Sicht(std::string(konto), store_).folders();
}

ApiErgebnis<std::vector<dto::MessageDto>> Leser::messages(std::optional<std::string_view> ordner, std::uint32_t limit) {
  KORBEL_PIM_LESEN(s, sicht());
  return s.messages(ordner, limit);
}

ApiErgebnis<std::vector<dto::MessageDto>> Leser::messages_von(std::string_view konto,
                                                              std::optional<std::string_view> ordner,
                                                              std::uint32_t limit) {
  return Sicht(std::string(konto), store_).messages(ordner, limit);
}

ApiErgebnis<std::string> messages_text(Leser& leser, std::optional<std::string_view> konto,
                                       std::optional<std::string_view> ordner, std::uint32_t limit, std::uint32_t ab) {
  std::string name;
  if (konto) {
    name = *konto;
  } else {
    KORBEL_PIM_LESEN(aktuell, konto_wahl::aktuell(leser.store()));
    name = std::move(aktuell);
  }
  korbel_basis::json::Schreiber s;
  s.liste();
  const auto zeile_schreiben = [&s](korbel_store::MessageRow& zeile) {
    dto::json_schreiben(s, dto::to_dto(std::move(zeile)));
  };
  KORBEL_PIM_PRUEFEN(korbel_store::listenzeilen(leser.store(), name, ordner, limit, ab, zeile_schreiben));
  s.ende();
  return std::move(s).ergebnis();
}

ApiErgebnis<std::optional<dto::MessageDetailDto>> Leser::message(std::string_view id) {
  KORBEL_PIM_LESEN(s, sicht());
  return s.message(id);
}

ApiErgebnis<std::optional<dto::MessageDetailDto>> Leser::message_von(std::string_view konto, std::string_view id) {
  return Sicht(std::string(konto), store_).message(id);
}

ApiErgebnis<std::vector<dto::MessageDetailDto>> Leser::buero_gespraech(std::optional<std::string_view> konto,
                                                                       std::string_view id, std::uint32_t limit) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(zeile, store_.message_row(k, id));
  if (!zeile) return std::unexpected(ApiError::not_found(std::string(id)));
  KORBEL_PIM_LESEN(faden, store_.faden(k, zeile->thread, limit));
  std::vector<dto::MessageDetailDto> r;
  r.reserve(faden.size());
  for (auto& z : faden) r.push_back(detail_aus(store_, k, std::move(z)));
  return r;
}

}  // namespace korbel_app::sicht
