#pragma once
// For the tests of the synchronisation side of the core: mail folders and messages for a scriptable backend, and
// small readers of store and index.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api.hpp"
#include "app/api/testhilfe.hpp"
#include "core/docs.hpp"
#include "testing/fake_backend.hpp"

namespace korbel_app::api::lauf_test {

namespace kb = korbel_core::backend;
namespace km = korbel_core::model;
namespace ki = korbel_core::ids;

inline km::Folder ordner(std::string id, std::string name, km::FolderRole rolle = km::FolderRole::other,
                         std::uint32_t total = 0) {
  km::Folder f;
  f.id = ki::FolderId(std::move(id));
  f.name = std::move(name);
  f.role = rolle;
  f.total = total;
  return f;
}

inline km::Message nachricht(std::string id, std::string ordner_id, std::string betreff, std::int64_t empfangen = 1000,
                             bool gelesen = false) {
  km::Message m;
  m.id = ki::ItemId(std::move(id));
  m.folder = ki::FolderId(std::move(ordner_id));
  m.subject = std::move(betreff);
  m.from = km::Address{.name = std::nullopt, .email = "absender@example.org"};
  m.received_at = empfangen;
  m.is_read = gelesen;
  m.body_text = "Inhalt zu " + m.subject;
  return m;
}

// One complete first listing of a folder, ending with state `token`.
inline kb::ChangeBatch listing(const std::vector<km::Message>& liste, std::string token = "t1") {
  kb::ChangeBatch b;
  for (const auto& m : liste) b.changes.push_back(kb::Change{kb::Change::Upsert{m.id, kb::Item{m}}});
  b.state = std::move(token);
  b.full = true;
  return b;
}

// Scripts `liste` as the first listing of folder `ordner_id`.
inline void ablegen(korbel_testing::FakeBackend& fake, const std::string& ordner_id,
                    const std::vector<km::Message>& liste, std::string token = "t1") {
  fake.seite_setzen(ki::CollectionId(ordner_id), std::nullopt, listing(liste, std::move(token)));
}

inline std::string schluessel(const std::string& konto, const std::string& id) {
  return korbel_core::docs::doc_key(ki::AccountId(konto), ki::ItemId(id));
}

// Whether the committed full-text index holds the message (its subject words find it).
inline bool im_index(Api& api, const std::string& konto, const std::string& id, const std::string& wort) {
  auto treffer = api.index().volltext_suchen(wort, 100);
  if (!treffer) return false;
  for (const auto& t : *treffer) {
    if (t.key == schluessel(konto, id)) return true;
  }
  return false;
}

template <class T>
T wert(ApiErgebnis<T> e) {
  if (!e) {
    ADD_FAILURE() << e.error().text();
    return T{};
  }
  return std::move(*e);
}

// The deliveries the end-to-end tests of both protocols send through a gateway that answers 502 once the request
// left: a mail and a draft, each passed on to the server before that answer or not.
struct GatewayFall {
  const char* titel;
  bool senden;
  bool angekommen;
};
inline const std::vector<GatewayFall> gateway_faelle{{"Mail angekommen", true, true},
                                                     {"Mail nicht angekommen", true, false},
                                                     {"Entwurf angekommen", false, true},
                                                     {"Entwurf nicht angekommen", false, false}};

}  // namespace korbel_app::api::lauf_test
