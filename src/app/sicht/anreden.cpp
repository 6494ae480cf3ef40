#include <algorithm>

#include "agent/anrede.hpp"
#include "app/api.hpp"
#include "app/sicht/konto_wahl.hpp"
#include "app/sicht/leser.hpp"

namespace korbel_app::sicht {

using api::ApiErgebnis;
using api::ApiError;

namespace {

bool gleich_ascii_klein(std::string_view a, std::string_view b) {
  const auto klein = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return klein(x) == klein(y); });
}

}  // namespace

ApiErgebnis<std::optional<korbel_store::AnredeEintrag>> Leser::anrede(std::optional<std::string_view> konto,
                                                                      std::string_view adresse) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(eintrag, store_.anrede_lesen(k, adresse));
  return eintrag;
}

ApiErgebnis<std::vector<korbel_store::AnredeEintrag>> Leser::anreden(std::optional<std::string_view> konto) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(liste, store_.anreden(k));
  return liste;
}

ApiErgebnis<bool> Leser::anrede_setzen(std::optional<std::string_view> konto, std::string_view adresse, bool sie,
                                       std::int64_t wann_ms) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(
      gesetzt, store_.anrede_setzen(k, adresse, sie ? korbel_store::Anrede::sie : korbel_store::Anrede::du, wann_ms));
  return gesetzt;
}

ApiErgebnis<bool> Leser::anrede_vergessen(std::optional<std::string_view> konto, std::string_view adresse) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(weg, store_.anrede_vergessen(k, adresse));
  return weg;
}

ApiErgebnis<std::optional<korbel_store::Anrede>> Leser::anrede_erschliessen(std::optional<std::string_view> konto,
                                                                            std::string_view id,
                                                                            std::int64_t jetzt_ms) {
  using Ergebnis = std::optional<korbel_store::Anrede>;
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(nachricht, store_.message_row(k, id));
  // The user's own mail says nothing about how a correspondent writes.
  if (!nachricht || gleich_ascii_klein(nachricht->from_email, k)) return Ergebnis();
  const auto befund = korbel_agent::anrede::anrede(nachricht->body_text.value_or(""));
  if (befund.sicherheit != korbel_agent::anrede::Sicherheit::Sicher) return Ergebnis();
  const auto form =
      befund.form() == korbel_agent::anrede::Anrede::sie ? korbel_store::Anrede::sie : korbel_store::Anrede::du;
  KORBEL_PIM_LESEN(geschrieben,
                   store_.anrede_vormerken(k, nachricht->from_email, form, std::min(jetzt_ms, nachricht->received_at)));
  return geschrieben ? Ergebnis(form) : Ergebnis();
}

ApiErgebnis<void> Leser::bin_ich_setzen(std::span<const std::string> adressen, bool meine, std::int64_t jetzt_ms) {
  for (const auto& adresse : adressen) {
    if (meine) {
      KORBEL_PIM_PRUEFEN(store_.eigene_adresse_setzen(adresse, jetzt_ms));
    } else {
      KORBEL_PIM_PRUEFEN(store_.eigene_adresse_vergessen(adresse));
    }
  }
  return {};
}

ApiErgebnis<std::vector<std::string>> Leser::eigene_adressen() { return api::eigene_adressen(store_); }

ApiErgebnis<std::vector<dto::AdresseDto>> Leser::adressen() {
  KORBEL_PIM_PRUEFEN(store_.adressen_nachtragen());
  KORBEL_PIM_LESEN(bekannt, store_.bekannte_adressen(20000));
  std::vector<dto::AdresseDto> liste;
  liste.reserve(bekannt.size());
  for (auto& a : bekannt) liste.push_back({std::move(a.name), std::move(a.adresse)});
  return liste;
}

}  // namespace korbel_app::sicht
