#include "app/api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "agent/provider.hpp"
#include "app/api/intern.hpp"
#include "basis/unicode.hpp"
#include "store/dateien.hpp"
#include "core/docs.hpp"

namespace korbel_app::api {

namespace be = korbel_core::backend;
namespace unicode = korbel_basis::unicode;

// ---- ApiError ----

namespace {

template <class... F>
struct Besucher : F... {
  using F::operator()...;
};

std::string debug_text(std::string_view s) { return fmt::format("\"{}\"", s); }

}  // namespace

std::string ApiError::text() const {
  return std::visit(Besucher{
                        [](const api_fehler::Store& f) { return "Speicher: " + f.fehler.text(); },
                        [](const api_fehler::Search& f) { return "Index: " + f.fehler.text(); },
                        [](const api_fehler::Sync& f) { return "Synchronisierung: " + f.fehler.text(); },
                        [](const api_fehler::Queue& f) { return "Einbettungen: " + f.fehler.text(); },
                        [](const api_fehler::NoModel&) {
                          return std::string("Es ist kein Modell eingerichtet. Endpunkt über KORBEL_LLM_URL setzen.");
                        },
                        [](const api_fehler::Agent& f) { return "Assistent: " + f.text; },
                        [](const api_fehler::NotFound& f) { return fmt::format("Nachricht {} nicht gefunden", f.id); },
                        [](const api_fehler::Ablage& f) { return "Ablage: " + f.text; },
                        [](const api_fehler::Anbieter& f) { return "Postfach: " + f.fehler.text(); },
                        [](const api_fehler::Ungueltig& f) { return f.text; },
                    },
                    art_);
}

std::string ApiError::debug() const {
  return std::visit(Besucher{
                        [](const api_fehler::Store& f) { return "Store(" + f.fehler.debug() + ")"; },
                        [](const api_fehler::Search& f) { return "Search(" + debug_text(f.fehler.text()) + ")"; },
                        [](const api_fehler::Sync& f) { return "Sync(" + f.fehler.debug() + ")"; },
                        [](const api_fehler::Queue& f) { return "Queue(" + debug_text(f.fehler.text()) + ")"; },
                        [](const api_fehler::NoModel&) { return std::string("NoModel"); },
                        [](const api_fehler::Agent& f) { return "Agent(" + debug_text(f.text) + ")"; },
                        [](const api_fehler::NotFound& f) { return "NotFound(" + debug_text(f.id) + ")"; },
                        [](const api_fehler::Ablage& f) { return "Ablage(" + debug_text(f.text) + ")"; },
                        [](const api_fehler::Anbieter& f) { return "Anbieter(" + f.fehler.debug() + ")"; },
                        [](const api_fehler::Ungueltig& f) { return "Ungueltig(" + debug_text(f.text) + ")"; },
                    },
                    art_);
}

// ---- KeinKonto ----

be::Capabilities KeinKonto::capabilities() const {
  be::Capabilities c;
  c.mail = true;
  c.push = be::PushKind::Poll;
  return c;
}

be::Ergebnis<std::vector<korbel_core::model::Folder>> KeinKonto::folders() {
  return std::vector<korbel_core::model::Folder>{};
}

be::Ergebnis<be::ChangeBatch> KeinKonto::sync(const korbel_core::ids::CollectionId&, const be::SyncOptions&) {
  return std::unexpected(korbel_core::error::Error::unsupported(std::string(kein_postfach)));
}

be::Ergebnis<std::vector<be::Item>> KeinKonto::fetch(std::span<const korbel_core::ids::ItemId>) {
  return std::vector<be::Item>{};
}

be::Ergebnis<std::vector<be::MutationResult>> KeinKonto::apply(std::vector<korbel_core::backend::Mutation> mutations) {
  std::vector<be::MutationResult> ergebnisse;
  ergebnisse.reserve(mutations.size());
  for (std::size_t i = 0; i < mutations.size(); ++i) {
    ergebnisse.push_back(be::MutationResult{be::MutationResult::Failed{std::string(kein_postfach), false}});
  }
  return ergebnisse;
}

be::Ergebnis<std::vector<be::Notification>> KeinKonto::watch(const korbel_core::ids::FolderId&, std::stop_token) {
  return std::vector<be::Notification>{};
}

be::Ergebnis<std::vector<korbel_core::model::Contact>> KeinKonto::contacts_in(const korbel_core::ids::CollectionId&) {
  return std::vector<korbel_core::model::Contact>{};
}

// ---- small helpers ----

namespace intern {

std::error_code ablage_anlegen(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return ec;
  // The user's alone, also a folder made earlier with a wider mode.
  if (auto r = korbel_store::privat_halten(dir); !r) return r.error();
  return {};
}

bool leer(std::string_view text) { return unicode::trimmen(text).empty(); }

std::string_view getrimmt(std::string_view text) { return unicode::trimmen(text); }

}  // namespace intern

const std::string& Verbindung::konto() const noexcept {
  return std::visit([](const auto& v) -> const std::string& { return v.konto; }, wert);
}

std::string konto_oder_verbundenes(const std::optional<std::string>& konto, std::string_view verbunden) {
  if (konto) {
    auto t = intern::getrimmt(*konto);
    if (!t.empty()) return std::string(t);
  }
  return std::string(verbunden);
}

bool kennung_unbekannt(std::string_view text) {
  // A date deleted from its series, or one its series never had, is no more known than a lost id.
  return text.find("ErrorInvalidIdMalformed") != std::string_view::npos ||
         text.find("ErrorItemNotFound") != std::string_view::npos ||
         text.find("ErrorCalendarOccurrenceIsDeletedFromRecurrence") != std::string_view::npos ||
         text.find("ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange") != std::string_view::npos;
}

std::vector<std::string> saeubern(std::span<const std::string> texte) {
  std::vector<std::string> aus;
  for (const auto& t : texte) {
    auto g = intern::getrimmt(t);
    if (!g.empty()) aus.emplace_back(g);
  }
  return aus;
}

namespace {

// An environment variable that is set and valid UTF-8.
std::optional<std::string> umgebung(const char* name) {
  const char* wert = std::getenv(name);
  if (wert == nullptr || !unicode::ist_gueltig(wert)) return std::nullopt;
  return std::string(wert);
}

}  // namespace

ModellGriff provider_from_env() {
  auto url = umgebung("KORBEL_LLM_URL");
  if (!url) return nullptr;
  auto modell = umgebung("KORBEL_LLM_MODEL").value_or("qwen3");
  return korbel_agent::provider::OpenAiCompatible::mit_grenzen(std::move(*url), std::move(modell),
                                                               umgebung("KORBEL_LLM_KEY"), std::chrono::seconds(600),
                                                               std::chrono::seconds(90));
}

// ---- store and index ----

korbel_search::SearchOptions indexbau(korbel_store::Store& store) {
  korbel_search::SearchOptions o;
  o.vektorbreite = 64;
  o.schreibbudget = 50'000'000;
  o.quantisierung = 0;
  if (auto wert = store.meta("llm_einbett_breite"); wert && *wert) {
    // A width no index takes (one an earlier version accepted from a model's probe) must not keep the mailbox
    // from opening: the index starts at the built-in width and the embedding model is set up anew.
    if (auto b = intern::dezimal<std::uint64_t>(**wert); b && *b != 0 && *b <= korbel_search::hoechste_vektorbreite) {
      o.vektorbreite = *b;
    }
  }
  return o;
}

namespace {

// The store row after which the full-text index may lack messages, when it may: an account run of an earlier
// version that never ended (the process was killed) left its mark with the row up to which its index steps were
// committed; without such a mark or journaled changes, an index holding fewer documents than the store holds
// messages is re-fed from the start. None while a
// re-feed is open already (it starts from the lower of both) or nothing is missing.
ApiErgebnis<std::optional<std::int64_t>> index_luecke(korbel_store::Store& store, korbel_search::SearchIndex& index) {
  auto offen = store.meta(nachspeisen_marke);
  if (!offen) return std::unexpected(ApiError(offen.error()));
  std::optional<std::int64_t> offen_ab;
  if (*offen) offen_ab = intern::dezimal<std::int64_t>(**offen).value_or(0);
  auto lauf = store.meta(index_lauf_marke);
  if (!lauf) return std::unexpected(ApiError(lauf.error()));
  if (*lauf) {
    const std::int64_t ab = intern::dezimal<std::int64_t>(**lauf).value_or(0);
    if (auto r = store.meta_loeschen(index_lauf_marke); !r) return std::unexpected(ApiError(r.error()));
    return std::optional<std::int64_t>(std::min(ab, offen_ab.value_or(ab)));
  }
  if (offen_ab) return std::optional<std::int64_t>();
  // Changes left in the journal are caught up by themselves; the count tells only once they are.
  auto journal = store.index_journal_offen();
  if (!journal) return std::unexpected(ApiError(journal.error()));
  if (*journal > 0) return std::optional<std::int64_t>();
  auto soll = store.indexierbare_nachrichten();
  if (!soll) return std::unexpected(ApiError(soll.error()));
  if (index.doc_count() < *soll) return std::optional<std::int64_t>(0);
  return std::optional<std::int64_t>();
}

}  // namespace

ApiErgebnis<std::pair<korbel_store::Store, korbel_search::SearchIndex>> ablegen(
    const std::optional<std::filesystem::path>& ablage) {
  if (!ablage) {
    auto store = korbel_store::Store::open_in_memory();
    if (!store) return std::unexpected(ApiError(store.error()));
    auto index = korbel_search::SearchIndex::in_memory(indexbau(*store));
    if (!index) return std::unexpected(ApiError(index.error()));
    return std::pair{std::move(*store), std::move(*index)};
  }
  if (auto ec = intern::ablage_anlegen(*ablage)) return std::unexpected(ApiError::ablage(ec.message()));
  auto store = intern::eigene_verbindung(*ablage);
  if (!store) return std::unexpected(ApiError(store.error()));
  auto index = korbel_search::SearchIndex::open(*ablage / "index", indexbau(*store));
  if (!index) return std::unexpected(ApiError(index.error()));
  // A damaged full-text index was started afresh, or its documents were filled by an earlier version: every stored
  // message is fed to it again, in the background (Api::index_nachspeisen), from the first row on; an earlier
  // version's index answers meanwhile as it is. The mark survives a restart.
  std::optional<std::int64_t> nachspeisen_ab;
  const auto stand = index->volltextstand();
  if (stand == korbel_search::Volltextstand::Neuaufgebaut || stand == korbel_search::Volltextstand::Veraltet) {
    nachspeisen_ab = 0;
  }
  if (auto r = index_luecke(*store, *index); !r) {
    return std::unexpected(std::move(r.error()));
  } else if (*r) {
    nachspeisen_ab = std::min(nachspeisen_ab.value_or(**r), **r);
  }
  if (nachspeisen_ab) {
    if (auto r = store->set_meta(nachspeisen_marke, std::to_string(*nachspeisen_ab)); !r)
      return std::unexpected(ApiError(r.error()));
  }
  // Only once the re-feed is marked in the store: a stop in between finds the old version again and marks anew.
  if (stand == korbel_search::Volltextstand::Veraltet) {
    if (auto r = index->dokumentfassung_vermerken(); !r) return std::unexpected(ApiError(std::move(r.error())));
  }
  return std::pair{std::move(*store), std::move(*index)};
}

// ---- construction ----

Api::Api(korbel_sync::SyncEngine engine, std::string hauptkonto, std::optional<std::filesystem::path> ablage,
         korbel_search::SearchIndex index)
    : engine_(std::move(engine)),
      hauptkonto_(std::move(hauptkonto)),
      ablage_(std::move(ablage)),
      index_(std::move(index)),
      modell_(provider_from_env()) {}

Api::Api(Api&&) noexcept = default;
Api& Api::operator=(Api&&) noexcept = default;
Api::~Api() = default;

ApiErgebnis<Api> Api::ohne_konto(const std::optional<std::filesystem::path>& ablage) {
  auto teile = ablegen(ablage);
  if (!teile) return std::unexpected(std::move(teile.error()));
  korbel_sync::SyncEngine engine(std::make_unique<KeinKonto>(), std::move(teile->first), std::string());
  return Api(std::move(engine), std::string(), ablage, std::move(teile->second));
}

ApiErgebnis<Api> Api::mit_backend(const std::optional<std::filesystem::path>& ablage,
                                  std::unique_ptr<be::Backend> backend, std::string_view konto,
                                  std::string_view anzeige) {
  auto teile = ablegen(ablage);
  if (!teile) return std::unexpected(std::move(teile.error()));
  // Every main mailbox is registered as "graph"; the protocol that serves it lives in its setting "protokoll".
  if (auto r = teile->first.ensure_account(konto, anzeige, konto, "graph"); !r) {
    return std::unexpected(ApiError(r.error()));
  }
  korbel_sync::SyncEngine engine(std::move(backend), std::move(teile->first), std::string(konto));
  return Api(std::move(engine), std::string(konto), ablage, std::move(teile->second));
}

// ---- routing ----

ApiErgebnis<std::reference_wrapper<be::Backend>> Api::backend_von(const std::optional<std::string>& konto) {
  const std::string name = konto_oder_verbundenes(konto, hauptkonto_);
  if (name == hauptkonto_) return std::ref(engine_.backend());
  for (auto& t : teilkonten_) {
    if (t.name == name) return std::ref(t.engine.backend());
  }
  return std::unexpected(ApiError::ablage(fmt::format("{} ist hier nicht angebunden.", name)));
}

korbel_sync::SyncEngine* Api::engine_von(std::string_view konto) noexcept {
  if (konto == hauptkonto_) return &engine_;
  for (auto& t : teilkonten_) {
    if (t.name == konto) return &t.engine;
  }
  return nullptr;
}

ApiErgebnis<be::BackendHandle> Api::postfach_griff(const std::optional<std::string>& konto) {
  const std::string name = konto_oder_verbundenes(konto, hauptkonto_);
  if (name == hauptkonto_) return engine_.backend_griff();
  for (auto& t : teilkonten_) {
    if (t.name == name) return t.engine.backend_griff();
  }
  return std::unexpected(ApiError::ablage(fmt::format("{} ist hier nicht angebunden.", name)));
}

ApiErgebnis<void> Api::geteilt_anbinden(std::string name, std::unique_ptr<be::Backend> backend) {
  if (!ablage_) {
    return std::unexpected(ApiError::ablage("Freigegebene Postfächer brauchen eine Ablage auf der Platte."));
  }
  const bool schon = name == hauptkonto_ || std::any_of(teilkonten_.begin(), teilkonten_.end(),
                                                        [&](const Teilkonto& t) { return t.name == name; });
  if (schon) return std::unexpected(ApiError::ablage(fmt::format("{} ist bereits angebunden.", name)));
  auto store = intern::eigene_verbindung(*ablage_);
  if (!store) return std::unexpected(ApiError(store.error()));
  // Every attached mailbox is registered as "eas", whatever protocol serves it.
  if (auto r = store->ensure_account(name, name, name, "eas"); !r) return std::unexpected(ApiError(r.error()));
  korbel_sync::SyncEngine engine(std::move(backend), std::move(*store), name);
  teilkonten_.push_back(Teilkonto{std::move(name), std::move(engine)});
  return {};
}

ApiErgebnis<void> Api::aus_index_entfernen(std::string_view konto, std::span<const std::string> ids) {
  const korbel_core::ids::AccountId k{konto};
  for (const auto& id : ids) index_.remove(korbel_core::docs::doc_key(k, korbel_core::ids::ItemId{id}));
  if (auto r = index_.commit(); !r) return std::unexpected(ApiError(r.error()));
  return {};
}

}  // namespace korbel_app::api
