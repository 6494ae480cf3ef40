// Smaller pieces of the local copy brought up to date: one mail folder (the push watcher's path) and one message.
#include <variant>

#include "app/api.hpp"
#include "app/api/abgleich.hpp"
#include "core/docs.hpp"

namespace korbel_app::api {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;

namespace {

// One folder pass of an account already listed by an account run: sync, index, one embedding pass.
ApiErgebnis<std::uint64_t> ordner_abgleichen(korbel_sync::SyncEngine& engine, korbel_search::SearchIndex& index,
                                             korbel_search::queue::Embedder& einbetter, std::string_view konto,
                                             const km::Folder& ordner, std::optional<std::int64_t> since,
                                             std::int64_t now) {
  const bool embed = ordner.role != km::FolderRole::trash && ordner.role != km::FolderRole::junk;
  auto pass = engine.sync_collection(ki::CollectionId(ordner.id.text()), since, now, embed);
  if (!pass) return std::unexpected(ApiError(std::move(pass.error())));
  const ki::AccountId konto_id{konto};
  for (const auto& id : pass->removed_ids) index.remove(korbel_core::docs::doc_key(konto_id, ki::ItemId(id)));
  // Without anything stored there is nothing to show; removals wait for the next commit of any operation.
  if (!pass->upserted_ids.empty()) {
    if (auto r = index_nachziehen(engine.store(), index, konto, pass->upserted_ids, embed); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (auto r = index.commit(); !r) return std::unexpected(ApiError(std::move(r.error())));
  }
  auto lauf = korbel_search::queue::run_once(engine.store(), index, einbetter, 64);
  if (!lauf) return std::unexpected(ApiError(std::move(lauf.error())));
  return pass->upserted;
}

// The folder of that id among the account's stored folders (only folders an account run listed are synchronised).
ApiErgebnis<std::optional<km::Folder>> gespeicherter_ordner(korbel_store::Store& store, std::string_view konto,
                                                            std::string_view ordner) {
  auto liste = store.folders(konto);
  if (!liste) return std::unexpected(ApiError(std::move(liste.error())));
  for (auto& f : *liste) {
    if (f.id.text() == ordner) return std::optional<km::Folder>(std::move(f));
  }
  return std::optional<km::Folder>{};
}

std::optional<std::int64_t> seit(std::int64_t now, std::optional<std::uint32_t> tage) {
  if (!tage || *tage == 0) return std::nullopt;
  return aufbewahrung_grenze(now, *tage);
}

}  // namespace

ApiErgebnis<std::uint64_t> Api::sync_ordner_von(std::string_view konto, std::string_view ordner, std::int64_t now) {
  if (konto == hauptkonto_) return sync_ordner(ordner, now);
  // Names compare exactly: the watchers pass the address they watch.
  for (auto& teil : teilkonten_) {
    if (teil.name != konto) continue;
    auto& store = teil.engine.store();
    auto f = gespeicherter_ordner(store, konto, ordner);
    if (!f) return std::unexpected(std::move(f.error()));
    if (!*f) return 0;
    auto tage = store.konto_wert(konto, "aufbewahrung_tage");
    if (!tage) return std::unexpected(ApiError(std::move(tage.error())));
    auto n =
        ordner_abgleichen(teil.engine, index_, einbetter_, konto, **f, seit(now, aufbewahrung_aus_text(*tage)), now);
    if (!n) return n;
    einbettverbrauch_buchen(now);
    return n;
  }
  return 0;
}

ApiErgebnis<std::uint64_t> Api::sync_ordner(std::string_view ordner, std::int64_t now) {
  if (hauptkonto_.empty()) return 0;
  auto f = gespeicherter_ordner(store(), hauptkonto_, ordner);
  if (!f) return std::unexpected(std::move(f.error()));
  if (!*f) return 0;
  auto tage = aufbewahrung();
  if (!tage) return std::unexpected(std::move(tage.error()));
  auto n = ordner_abgleichen(engine_, index_, einbetter_, hauptkonto_, **f, seit(now, *tage), now);
  if (!n) return n;
  einbettverbrauch_buchen(now);
  return n;
}

ApiErgebnis<bool> Api::nachricht_auffrischen(std::string_view id, const std::optional<std::string>& konto) {
  if (hauptkonto_.empty()) return false;
  const std::string name = konto_oder_verbundenes(konto, hauptkonto_);
  korbel_sync::SyncEngine* engine = name == hauptkonto_ ? &engine_ : nullptr;
  for (auto& teil : teilkonten_) {
    if (engine == nullptr && teil.name == name) engine = &teil.engine;
  }
  if (engine == nullptr) return false;

  const ki::ItemId kennung{id};
  auto items = engine->backend().fetch(std::span<const ki::ItemId>(&kennung, 1));
  if (!items) return std::unexpected(ApiError::sync_backend(std::move(items.error())));
  if (items->empty()) return false;
  auto* nachricht = std::get_if<km::Message>(&items->front());
  // A message the server handed out no more than the id of (it names no folder) keeps the stored copy.
  if (nachricht == nullptr || nachricht->folder.text().empty()) return false;
  // Stored under the account asked for, whatever the server put into the record, and as the sync would store it:
  // a lesser copy never replaces a whole stored one, and the sync asks for the message again.
  if (auto r = engine->nachricht_nehmen(std::move(*nachricht)); !r)
    return std::unexpected(ApiError(std::move(r.error())));
  return true;
}

}  // namespace korbel_app::api
