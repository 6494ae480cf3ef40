#pragma once
// For the reader's tests only: a reader in memory whose current account is set, and stored messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/sicht/leser.hpp"

namespace korbel_app::sicht::pim_testhilfe {

namespace km = korbel_core::model;

inline Leser leser(std::string_view konto = "ich@firma.de") {
  auto l = Leser::fluechtig();
  if (!l) {
    ADD_FAILURE() << l.error().text();
    std::abort();
  }
  if (!konto.empty()) {
    EXPECT_TRUE(l->store().set_meta("ms_konto", konto));
    EXPECT_TRUE(l->store().ensure_account(konto, "Ich", konto, "ews"));
  }
  return std::move(*l);
}

inline km::Message nachricht(std::string_view id, std::string_view von, std::string_view text,
                             std::string_view konto = "ich@firma.de", std::string_view ordner = "INBOX",
                             std::int64_t zeit = 1000) {
  km::Message m;
  m.id = korbel_core::ids::ItemId(std::string(id));
  m.account = korbel_core::ids::AccountId(std::string(konto));
  m.folder = korbel_core::ids::FolderId(std::string(ordner));
  m.thread = "T-" + std::string(id);
  m.from = km::Address{std::nullopt, std::string(von)};
  m.subject = "Betreff " + std::string(id);
  m.received_at = zeit;
  m.body_text = std::string(text);
  return m;
}

// The value of a successful result; a failure fails the test and gives the empty value.
template <class E>
typename std::remove_cvref_t<E>::value_type wert(E&& e) {
  if (!e) {
    ADD_FAILURE() << "Fehler statt Wert";
    return {};
  }
  return *std::forward<E>(e);
}

// The display text of a failed result, or "ok".
template <class T>
std::string fehlertext(const api::ApiErgebnis<T>& e) {
  return e ? std::string("ok") : e.error().text();
}

}  // namespace korbel_app::sicht::pim_testhilfe
