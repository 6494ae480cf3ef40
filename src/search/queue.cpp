#include "search/queue.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/autoantwort.hpp"
#include "core/docs.hpp"
#include "core/zitat.hpp"
#include "search/volltext.hpp"
#include "store/store.hpp"

namespace korbel_search::queue {

namespace {

using korbel_store::Store;

// Rows of the clean-up's pages.
constexpr std::uint32_t seite = 2000;

std::uint64_t zaehlung(std::int64_t n) { return n > 0 ? static_cast<std::uint64_t>(n) : 0; }

}  // namespace

std::string EmbedError::text() const {
  if (art == Art::Unreachable) return fmt::format("Modell nicht erreichbar: {}", inhalt);
  return fmt::format("Modell meldet einen Fehler: {}", inhalt);
}

std::string QueueError::text() const {
  if (const auto* s = store()) return fmt::format("Speicher: {}", s->text());
  return fmt::format("Index: {}", std::get<SearchError>(art_).text());
}

std::expected<RunReport, QueueError> run_once(Store& store, SearchIndex& index, Embedder& embedder,
                                              std::uint32_t batch) {
  auto zeilen = store.embed_pending(batch, versuche_grenze);
  if (!zeilen) return std::unexpected(QueueError(std::move(zeilen.error())));

  RunReport bericht;
  if (!zeilen->empty()) {
    std::vector<std::string> texte;
    texte.reserve(zeilen->size());
    for (const auto& z : *zeilen) texte.push_back(z.text);

    // Counts one failed attempt for every row of the batch.
    const auto alle_fehlgeschlagen = [&](const std::string& text,
                                         bool voruebergehend) -> std::expected<void, QueueError> {
      for (const auto& z : *zeilen) {
        auto versuche = store.embed_failed(z.doc_key, text);
        if (!versuche) return std::unexpected(QueueError(std::move(versuche.error())));
        if (voruebergehend && *versuche < versuche_grenze) {
          ++bericht.retry;
        } else {
          ++bericht.failed;
        }
      }
      return {};
    };

    auto vektoren = embedder.embed(texte);
    if (!vektoren) {
      auto r = alle_fehlgeschlagen(vektoren.error().text(), vektoren.error().art == EmbedError::Art::Unreachable);
      if (!r) return std::unexpected(std::move(r.error()));
    } else if (vektoren->size() != zeilen->size()) {
      // Without one vector per text no vector can be matched to its row with certainty.
      auto r = alle_fehlgeschlagen(
          fmt::format("Modell lieferte {} Vektoren für {} Texte", vektoren->size(), zeilen->size()), true);
      if (!r) return std::unexpected(std::move(r.error()));
    } else {
      for (std::size_t i = 0; i < zeilen->size(); ++i) {
        const auto& z = (*zeilen)[i];
        if (auto angehaengt = index.attach_embedding(z.doc_key, (*vektoren)[i]); angehaengt) {
          if (auto r = store.embed_done(z.doc_key); !r) return std::unexpected(QueueError(std::move(r.error())));
          ++bericht.embedded;
        } else {
          if (auto r = store.embed_failed(z.doc_key, angehaengt.error().text()); !r) {
            return std::unexpected(QueueError(std::move(r.error())));
          }
          ++bericht.failed;
        }
      }
    }

    if (bericht.embedded > 0) {
      if (auto r = index.commit(); !r) return std::unexpected(QueueError(std::move(r.error())));
      if (auto r = index.sichern(false); !r) return std::unexpected(QueueError(std::move(r.error())));
    }
  }

  auto rest = store.embed_backlog();
  if (!rest) return std::unexpected(QueueError(std::move(rest.error())));
  bericht.backlog = zaehlung(*rest);
  return bericht;
}

std::expected<std::uint64_t, QueueError> nachtragen(Store& store, const SearchIndex& index, std::string_view account,
                                                    std::uint32_t limit, std::int64_t zeit_ms,
                                                    const std::set<std::string>& ohne_ordner) {
  auto nachrichten = store.indexzeilen_in_account(account, limit);
  if (!nachrichten) return std::unexpected(QueueError(std::move(nachrichten.error())));

  const korbel_core::ids::AccountId konto{account};
  std::uint64_t eingereiht = 0;
  for (const auto& n : *nachrichten) {
    const std::string schluessel = korbel_core::docs::doc_key(konto, korbel_core::ids::ItemId{n.id});
    if (korbel_core::autoantwort::automatische_antwort(n.subject)) {
      if (auto r = store.embed_cancel(schluessel); !r) return std::unexpected(QueueError(std::move(r.error())));
      continue;
    }
    if (ohne_ordner.contains(n.folder)) continue;
    if (index.vektoren().vektorschluessel(schluessel)) continue;
    auto wartet = store.embed_queued(schluessel);
    if (!wartet) return std::unexpected(QueueError(std::move(wartet.error())));
    if (*wartet) continue;
    const std::string text =
        korbel_core::zitat::text_zum_einbetten(n.subject, std::string_view(n.body_text), text_grenze);
    if (auto r = store.enqueue_embedding(schluessel, account, text, zeit_ms); !r) {
      return std::unexpected(QueueError(std::move(r.error())));
    }
    ++eingereiht;
  }
  return eingereiht;
}

std::expected<std::uint64_t, QueueError> autoantworten_austragen(Store& store) {
  auto geputzt = store.meta(autoantwort_geputzt);
  if (!geputzt) return std::unexpected(QueueError(std::move(geputzt.error())));
  if (*geputzt) return 0;

  std::uint64_t entfernt = 0;
  std::string nach;
  for (;;) {
    auto koepfe = store.embed_koepfe(nach, seite);
    if (!koepfe) return std::unexpected(QueueError(std::move(koepfe.error())));
    if (koepfe->empty()) break;
    for (const auto& k : *koepfe) {
      if (!korbel_core::autoantwort::automatische_antwort(k.erste_zeile)) continue;
      if (auto r = store.embed_cancel(k.doc_key); !r) return std::unexpected(QueueError(std::move(r.error())));
      ++entfernt;
    }
    nach = koepfe->back().doc_key;
  }
  // Written only after a complete pass, so that an interrupted clean-up starts again next time.
  if (auto r = store.set_meta(autoantwort_geputzt, "1"); !r) return std::unexpected(QueueError(std::move(r.error())));
  return entfernt;
}

}  // namespace korbel_search::queue
