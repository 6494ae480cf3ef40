// The six local mail actions: the store changes at once and the same change is queued in the outbox, both in one
// transaction, so that the server and the local mirror never go separate ways after a failure. A moved message
// shows in its new folder at once, under its old id and marked as not yet at the server, until the server carried
// the move out and named the new id.
#include <algorithm>

#include "app/sicht/konto_wahl.hpp"
#include "app/sicht/leser.hpp"
#include "app/sicht/marke.hpp"
#include "core/mutation_json.hpp"
#include "store/sqlite.hpp"

namespace korbel_app::sicht {

namespace kb = korbel_core::backend;
namespace ki = korbel_core::ids;
namespace km = korbel_core::model;
namespace sq = korbel_store::sqlite;
using api::ApiErgebnis;
using api::ApiError;

namespace {

std::atomic<std::uint64_t> LAUF{0};

// The account of an action: given (trimmed), else the current one; none at all is an error, not a silent success.
ApiErgebnis<std::string> aktionskonto(korbel_store::Store& store, std::optional<std::string_view> konto) {
  KORBEL_PIM_LESEN(k, konto_wahl::getrimmt(store, konto));
  if (k.empty()) {
    return std::unexpected(ApiError::ablage("Ohne verbundenes Postfach lässt sich keine Nachricht ändern."));
  }
  return k;
}

// Runs `schritte` (answering ApiErgebnis<T>) in one transaction; committed only when they succeed.
template <class F>
auto in_transaktion(korbel_store::Store& store, F&& schritte) -> decltype(schritte()) {
  auto tx = sq::Transaktion::beginnen(store.verbindung(), sq::Beginn::sofort);
  if (!tx) return std::unexpected(ApiError(korbel_store::StoreError(std::move(tx.error()))));
  auto r = schritte();
  if (!r) return r;
  if (auto c = tx->festschreiben(); !c)
    return std::unexpected(ApiError(korbel_store::StoreError(std::move(c.error()))));
  return r;
}

}  // namespace

ApiErgebnis<std::string> Leser::einreihen(std::string_view prefix, std::string_view konto,
                                          const kb::Mutation& aenderung, std::int64_t jetzt) {
  auto token = marke::neu(LAUF, prefix, jetzt);
  KORBEL_PIM_PRUEFEN(store_.enqueue(token, konto, korbel_core::backend::mutation_json(aenderung), jetzt));
  return token;
}

namespace {

// A marking action: the store change, then its queued change.
template <class Aendern>
ApiErgebnis<void> markieren(Leser& l, std::optional<std::string_view> konto, std::string_view prefix, Aendern&& aendern,
                            kb::Mutation aenderung, std::int64_t jetzt) {
  KORBEL_PIM_LESEN(k, aktionskonto(l.store(), konto));
  return in_transaktion(l.store(), [&]() -> ApiErgebnis<void> {
    KORBEL_PIM_PRUEFEN(aendern(k));
    KORBEL_PIM_PRUEFEN(l.einreihen(prefix, k, aenderung, jetzt));
    return {};
  });
}

// The Message-ID a move carries along (a move whose answer was lost is found in its target by it), or none when the
// store knows none.
ApiErgebnis<std::optional<std::string>> internet_kennung(korbel_store::Store& store, const std::string& konto,
                                                         std::string_view id) {
  KORBEL_PIM_LESEN(k, store.kennung_von(konto, id));
  if (k.internet_id.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(k.internet_id));
}

}  // namespace

ApiErgebnis<void> Leser::gelesen_setzen(std::optional<std::string_view> konto, std::string_view id, bool gelesen,
                                        std::int64_t jetzt) {
  return markieren(
      *this, konto, "lese", [&](const std::string& k) { return store_.set_read(k, id, gelesen); },
      kb::Mutation{kb::Mutation::MarkRead{ki::ItemId(id), gelesen}}, jetzt);
}

ApiErgebnis<void> Leser::markiert_setzen(std::optional<std::string_view> konto, std::string_view id, bool markiert,
                                         std::int64_t jetzt) {
  return markieren(
      *this, konto, "stern", [&](const std::string& k) { return store_.set_flagged(k, id, markiert); },
      kb::Mutation{kb::Mutation::Flag{ki::ItemId(id), markiert}}, jetzt);
}

ApiErgebnis<void> Leser::antwort_setzen(std::optional<std::string_view> konto, std::string_view id, km::Antwort antwort,
                                        std::int64_t jetzt) {
  return markieren(
      *this, konto, "antwort", [&](const std::string& k) { return store_.set_antwort(k, id, antwort); },
      kb::Mutation{kb::Mutation::MarkAnswered{ki::ItemId(id), antwort}}, jetzt);
}

ApiErgebnis<void> Leser::kategorien_setzen(std::optional<std::string_view> konto, std::string_view id,
                                           std::span<const std::string> kategorien, std::int64_t jetzt) {
  return markieren(
      *this, konto, "etikett", [&](const std::string& k) { return store_.set_kategorien(k, id, kategorien); },
      kb::Mutation{kb::Mutation::SetCategories{ki::ItemId(id), {kategorien.begin(), kategorien.end()}}}, jetzt);
}

ApiErgebnis<std::string> Leser::verschieben(std::optional<std::string_view> konto, std::string_view id,
                                            std::string_view ziel, std::int64_t jetzt) {
  KORBEL_PIM_LESEN(k, aktionskonto(store_, konto));
  KORBEL_PIM_LESEN(kennung, internet_kennung(store_, k, id));
  return in_transaktion(store_, [&]() -> ApiErgebnis<std::string> {
    KORBEL_PIM_LESEN(
        token,
        einreihen("ruecke", k, kb::Mutation{kb::Mutation::Move{ki::ItemId(id), ki::FolderId(ziel), kennung}}, jetzt));
    KORBEL_PIM_PRUEFEN(store_.nachricht_verlegen(token, k, id, ziel));
    return token;
  });
}

ApiErgebnis<std::string> Leser::loeschen(std::optional<std::string_view> konto, std::string_view id,
                                         std::int64_t jetzt) {
  KORBEL_PIM_LESEN(k, aktionskonto(store_, konto));
  KORBEL_PIM_LESEN(ordner, store_.folders(k));
  const auto papierkorb =
      std::find_if(ordner.begin(), ordner.end(), [](const km::Folder& o) { return o.role == km::FolderRole::trash; });
  KORBEL_PIM_LESEN(zeile, store_.message_row(k, id));
  // A message that already lies in the trash is deleted for good instead of being moved there again.
  const bool schon_im_papierkorb = papierkorb != ordner.end() && zeile && zeile->folder == papierkorb->id.text();
  kb::Mutation aenderung = (papierkorb == ordner.end() || schon_im_papierkorb)
                               ? kb::Mutation{kb::Mutation::Delete{ki::ItemId(id)}}
                               : kb::Mutation{kb::Mutation::Move{ki::ItemId(id), papierkorb->id}};
  if (auto* v = std::get_if<kb::Mutation::Move>(&aenderung.wert)) {
    KORBEL_PIM_LESEN(kennung, internet_kennung(store_, k, id));
    v->internet_id = std::move(kennung);
  }
  return in_transaktion(store_, [&]() -> ApiErgebnis<std::string> {
    KORBEL_PIM_LESEN(token, einreihen("weg", k, aenderung, jetzt));
    if (const auto* v = std::get_if<kb::Mutation::Move>(&aenderung.wert)) {
      KORBEL_PIM_PRUEFEN(store_.nachricht_verlegen(token, k, id, v->to.text()));
    } else {
      KORBEL_PIM_PRUEFEN(store_.delete_message(k, id));
    }
    return token;
  });
}

}  // namespace korbel_app::sicht
