// The queue of texts waiting for their embedding vector (embed_queue). Entries that failed `grenze` times are no
// longer handed out but stay queued until they are re-queued with a new text, done or cancelled.
#include "store/intern.hpp"
#include "store/store.hpp"
#include "store/zeilen.hpp"

namespace korbel_store {

namespace {

sqlite::Ergebnis<EmbedAuftrag> auftrag_lesen(sqlite::Anweisung& st) {
  auto doc_key = st.text(0);
  auto account = st.text(1);
  auto text = st.text(2);
  auto attempts = st.u32(3);
  if (auto f = zeilen::erster_fehler(doc_key, account, text, attempts)) return std::unexpected(std::move(*f));
  return EmbedAuftrag{std::move(*doc_key), std::move(*account), std::move(*text), *attempts};
}

sqlite::Ergebnis<EmbedKopf> kopf_lesen(sqlite::Anweisung& st) {
  auto doc_key = st.text(0);
  auto zeile = st.text(1);
  if (auto f = zeilen::erster_fehler(doc_key, zeile)) return std::unexpected(std::move(*f));
  return EmbedKopf{std::move(*doc_key), std::move(*zeile)};
}

}  // namespace

Ergebnis<void> Store::enqueue_embedding(std::string_view doc_key, std::string_view account, std::string_view text,
                                        int64_t enqueued_at) {
  return intern::erledigt(
      db_.ausfuehren("INSERT INTO embed_queue (doc_key, account, text, enqueued_at)\n"
                     "VALUES (?1, ?2, ?3, ?4)\n"
                     "ON CONFLICT(doc_key) DO UPDATE SET\n"
                     "text = excluded.text,\n"
                     "enqueued_at = excluded.enqueued_at,\n"
                     "attempts = 0,\n"
                     "last_error = NULL",
                     doc_key, account, text, enqueued_at));
}

Ergebnis<std::vector<EmbedAuftrag>> Store::embed_pending(uint32_t limit, uint32_t grenze) {
  auto r = db_.alle(
      "SELECT doc_key, account, text, attempts FROM embed_queue\n"
      "WHERE attempts < ?2 ORDER BY enqueued_at LIMIT ?1",
      auftrag_lesen, limit, grenze);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

Ergebnis<void> Store::embed_done(std::string_view doc_key) {
  return intern::erledigt(db_.ausfuehren("DELETE FROM embed_queue WHERE doc_key = ?1", doc_key));
}

Ergebnis<bool> Store::embed_cancel(std::string_view doc_key) {
  auto n = db_.ausfuehren("DELETE FROM embed_queue WHERE doc_key = ?1", doc_key);
  if (!n) return std::unexpected(std::move(n.error()));
  return *n == 1;
}

Ergebnis<uint32_t> Store::embed_failed(std::string_view doc_key, std::string_view fehler) {
  if (auto r = db_.ausfuehren("UPDATE embed_queue SET attempts = attempts + 1, last_error = ?2 WHERE doc_key = ?1",
                              doc_key, fehler);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  return intern::genau_eine(db_.erste(
      "SELECT attempts FROM embed_queue WHERE doc_key = ?1", [](sqlite::Anweisung& st) { return st.u32(0); }, doc_key));
}

Ergebnis<std::vector<EmbedKopf>> Store::embed_koepfe(std::string_view nach, uint32_t limit) {
  auto r = db_.alle(
      "SELECT doc_key, substr(text, 1, instr(text || char(10), char(10)) - 1)\n"
      "FROM embed_queue WHERE doc_key > ?1\n"
      "ORDER BY doc_key LIMIT ?2",
      kopf_lesen, nach, limit);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

Ergebnis<bool> Store::embed_queued(std::string_view doc_key) {
  auto n = intern::genau_eine(db_.erste("SELECT COUNT(*) FROM embed_queue WHERE doc_key = ?1", intern::zahl0, doc_key));
  if (!n) return std::unexpected(std::move(n.error()));
  return *n > 0;
}

Ergebnis<int64_t> Store::embed_backlog() {
  return intern::genau_eine(db_.erste("SELECT anzahl FROM zaehlstaende WHERE name = 'embed_queue'", intern::zahl0));
}

}  // namespace korbel_store
