// The outbox: queued server writes under the caller's client token, replayed until done or given up.
#include <cstdint>
#include <string>
#include <vector>

#include "core/backend.hpp"
#include "store/intern.hpp"
#include "store/store.hpp"

namespace korbel_store {

using intern::erledigt;

static_assert(versuche_grenze == 5, "KORBEL_VERSCHIEBUNG_WARTET must name versuche_grenze");

namespace {

// Puts the message of an open move made here back into the folder it came from, unless it was moved on since (a
// later move of it still waits and keeps it where that one leads). For a discarded move, and for one the server
// refused for good: the message shows where the server holds it.
Ergebnis<void> verschiebung_zuruecknehmen(sqlite::Verbindung& db, std::string_view client_token) {
  return erledigt(
      db.ausfuehren("UPDATE messages SET folder = o.ursprung\n"
                    "FROM (SELECT account, verschoben, ursprung, json_extract(payload, '$.Move.to') AS ziel\n"
                    "      FROM outbox WHERE client_token = ?1 AND done_at IS NULL AND verschoben IS NOT NULL) AS o\n"
                    "WHERE messages.account = o.account AND messages.id = o.verschoben AND messages.folder = o.ziel",
                    client_token));
}

// Takes the message of a given-up move made here (see above) to the move's target again when its job is tried anew.
Ergebnis<void> verschiebung_erneuern(sqlite::Verbindung& db, std::string_view client_token) {
  return erledigt(db.ausfuehren(
      "UPDATE messages SET folder = o.ziel\n"
      "FROM (SELECT account, verschoben, ursprung, json_extract(payload, '$.Move.to') AS ziel\n"
      "      FROM outbox WHERE client_token = ?1 AND done_at IS NULL AND verschoben IS NOT NULL\n"
      "        AND attempts >= ?2) AS o\n"
      "WHERE messages.account = o.account AND messages.id = o.verschoben AND messages.folder = o.ursprung",
      client_token, versuche_grenze));
}

// Values of the column `versucht`: none, an attempt whose outcome is unknown, a delivery a gateway answered for.
constexpr std::int64_t versucht_ungewiss = 1;
constexpr std::int64_t versucht_vermittelt = 2;
}  // namespace

Ergebnis<bool> Store::enqueue(std::string_view client_token, std::string_view account, std::string_view payload,
                              int64_t created_at) {
  // The token makes the job idempotent: enqueuing it again (after a lost answer) adds nothing and never reopens
  // a job that is done.
  return intern::etwas_geaendert(
      db_.ausfuehren("INSERT OR IGNORE INTO outbox (client_token, account, payload, created_at)\n"
                     "VALUES (?1, ?2, ?3, ?4)",
                     client_token, account, payload, created_at));
}

Ergebnis<bool> Store::enqueue(std::string_view client_token, std::string_view account, std::string_view payload,
                              int64_t created_at, const OutboxNachricht& nachricht) {
  auto tx = sqlite::Transaktion::beginnen(db_, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(StoreError(std::move(tx.error())));
  auto neu = enqueue(client_token, account, payload, created_at);
  if (!neu || !*neu) return neu;
  // The MIME text of a mail with large attachments is tens of megabytes: the row is made with room for it, which
  // is then written straight into the pages instead of being copied by a binding and into the row's record.
  if (auto r = db_.ausfuehren("INSERT INTO outbox_nachrichten (client_token, titel, an, vorschau, mime)\n"
                              "VALUES (?1, ?2, ?3, ?4, zeroblob(?5))",
                              client_token, nachricht.titel, nachricht.an, nachricht.vorschau, nachricht.mime.size());
      !r) {
    return std::unexpected(StoreError(std::move(r.error())));
  }
  if (auto r = db_.wert_schreiben("outbox_nachrichten", "mime", db_.letzte_rowid(), nachricht.mime); !r) {
    return std::unexpected(StoreError(std::move(r.error())));
  }
  if (auto r = tx->festschreiben(); !r) return std::unexpected(StoreError(std::move(r.error())));
  return true;
}

Ergebnis<std::optional<std::string>> Store::outbox_mime(std::string_view client_token) {
  auto zeile = db_.erste(
      "SELECT rowid FROM outbox_nachrichten WHERE client_token = ?1",
      [](sqlite::Anweisung& st) { return st.ganzzahl(0); }, client_token);
  if (!zeile) return std::unexpected(StoreError(std::move(zeile.error())));
  if (!*zeile) return std::optional<std::string>();
  auto mime = db_.wert_lesen("outbox_nachrichten", "mime", **zeile);
  if (!mime) return std::unexpected(StoreError(std::move(mime.error())));
  return std::optional<std::string>(std::move(*mime));
}

Ergebnis<std::vector<OutboxAuftrag>> Store::pending(std::string_view account, uint32_t limit, uint32_t grenze) {
  // Given-up jobs stay in the table for the outbox view but are not handed to the replay: otherwise `limit` of
  // them at the head of the queue would fill every batch and the open jobs behind them would never go out.
  return db_.alle(
      "SELECT client_token, account, payload, attempts, versucht, created_at, last_error FROM outbox\n"
      "WHERE done_at IS NULL AND account = ?1 AND attempts < ?3 ORDER BY created_at LIMIT ?2",
      [](sqlite::Anweisung& st) {
        sqlite::Zeile z(st);
        OutboxAuftrag a;
        a.client_token = z.text();
        a.account = z.text();
        a.payload = z.text();
        a.attempts = z.u32();
        const auto versucht = z.ganzzahl();
        a.versucht = versucht == versucht_ungewiss;
        a.created_at = z.ganzzahl();
        a.last_error = z.text_opt();
        a.vermittelt = versucht == versucht_vermittelt;
        return z.ergebnis(std::move(a));
      },
      account, limit, grenze);
}

Ergebnis<void> Store::mark_versucht(std::string_view client_token) {
  return erledigt(db_.ausfuehren("UPDATE outbox SET versucht = 1 WHERE client_token = ?1", client_token));
}

Ergebnis<void> Store::versucht_zuruecksetzen(std::string_view client_token, bool versucht, bool vermittelt) {
  const std::int64_t wert = versucht ? versucht_ungewiss : vermittelt ? versucht_vermittelt : 0;
  return erledigt(db_.ausfuehren("UPDATE outbox SET versucht = ?2 WHERE client_token = ?1", client_token, wert));
}

Ergebnis<void> Store::mark_vermittelt(std::string_view client_token) {
  return erledigt(db_.ausfuehren("UPDATE outbox SET versucht = ?2 WHERE client_token = ?1 AND versucht <> ?3",
                                 client_token, versucht_vermittelt, versucht_ungewiss));
}

Ergebnis<void> Store::outbox_payload_setzen(std::string_view client_token, std::string_view payload) {
  return erledigt(db_.ausfuehren("UPDATE outbox SET payload = ?2 WHERE client_token = ?1 AND done_at IS NULL",
                                 client_token, payload));
}

Ergebnis<uint32_t> Store::mark_failed(std::string_view client_token, std::string_view fehler) {
  auto tx = sqlite::Transaktion::beginnen(db_, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(StoreError(std::move(tx.error())));
  if (auto r = db_.ausfuehren("UPDATE outbox SET attempts = attempts + 1, last_error = ?2 WHERE client_token = ?1",
                              client_token, fehler);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto n = intern::genau_eine(db_.erste(
      "SELECT attempts FROM outbox WHERE client_token = ?1", [](sqlite::Anweisung& st) { return st.u32(0); },
      client_token));
  if (!n) return n;
  if (*n >= versuche_grenze) {
    if (auto r = verschiebung_zuruecknehmen(db_, client_token); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = tx->festschreiben(); !r) return std::unexpected(StoreError(std::move(r.error())));
  return n;
}

Ergebnis<void> Store::mark_dead(std::string_view client_token, std::string_view fehler, uint32_t attempts) {
  auto tx = sqlite::Transaktion::beginnen(db_, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(StoreError(std::move(tx.error())));
  if (attempts >= versuche_grenze) {
    if (auto r = verschiebung_zuruecknehmen(db_, client_token); !r) return r;
  }
  if (auto r = db_.ausfuehren("UPDATE outbox SET attempts = ?3, last_error = ?2 WHERE client_token = ?1", client_token,
                              fehler, attempts);
      !r) {
    return std::unexpected(StoreError(std::move(r.error())));
  }
  if (auto r = tx->festschreiben(); !r) return std::unexpected(StoreError(std::move(r.error())));
  return {};
}

Ergebnis<void> Store::mark_rueckfrage(std::string_view client_token, std::string_view frage) {
  return erledigt(db_.ausfuehren(
      "UPDATE outbox SET attempts = MAX(attempts, 1), last_error = ?2 WHERE client_token = ?1", client_token, frage));
}

Ergebnis<void> Store::mark_fehltext(std::string_view client_token, std::string_view fehler) {
  return erledigt(db_.ausfuehren("UPDATE outbox SET last_error = ?2 WHERE client_token = ?1", client_token, fehler));
}

Ergebnis<std::vector<OutboxUngewiss>> Store::outbox_ungewiss(std::string_view account, uint32_t grenze) {
  return db_.alle(
      "SELECT client_token, created_at FROM outbox\n"
      "WHERE done_at IS NULL AND versucht <> 0 AND attempts < ?2 AND account = ?1 ORDER BY created_at",
      [](sqlite::Anweisung& st) {
        sqlite::Zeile z(st);
        OutboxUngewiss u;
        u.client_token = z.text();
        u.created_at = z.ganzzahl();
        return z.ergebnis(std::move(u));
      },
      account, grenze);
}

Ergebnis<void> Store::mark_done_mit_kennung(std::string_view client_token, int64_t done_at,
                                            std::optional<std::string_view> new_id) {
  return erledigt(
      db_.ausfuehren("UPDATE outbox SET done_at = ?2, last_error = NULL, new_id = ?3\n"
                     "WHERE client_token = ?1",
                     client_token, done_at, new_id));
}

Ergebnis<std::vector<OutboxEintrag>> Store::outbox_offen(std::string_view account) {
  return db_.alle(
      "SELECT o.client_token, o.payload, o.attempts, o.last_error, o.created_at, n.titel, n.an, n.vorschau\n"
      "FROM outbox o LEFT JOIN outbox_nachrichten n ON n.client_token = o.client_token\n"
      "WHERE o.done_at IS NULL AND o.account = ?1 ORDER BY o.created_at",
      [](sqlite::Anweisung& st) {
        sqlite::Zeile z(st);
        OutboxEintrag e;
        e.client_token = z.text();
        e.payload = z.text();
        e.attempts = z.u32();
        e.last_error = z.text_opt();
        e.created_at = z.ganzzahl();
        if (z.typ() != sqlite::Typ::null) e.beschreibung = OutboxBeschreibung{z.text(), z.text(), z.text()};
        return z.ergebnis(std::move(e));
      },
      account);
}

Ergebnis<OutboxZaehler> Store::outbox_stand(uint32_t grenze) {
  auto u32 = [](sqlite::Anweisung& st) { return st.u32(0); };
  auto offen = intern::genau_eine(db_.erste("SELECT COUNT(*) FROM outbox WHERE done_at IS NULL", u32));
  if (!offen) return std::unexpected(std::move(offen.error()));
  auto aufgegeben = intern::genau_eine(
      db_.erste("SELECT COUNT(*) FROM outbox WHERE done_at IS NULL AND (attempts >= ?1 OR last_error = ?2 OR "
                "substr(last_error, 1, length(?2) + 1) = ?2 || char(10))",
                u32, grenze, korbel_core::backend::rueckfrage_senden));
  if (!aufgegeben) return std::unexpected(std::move(aufgegeben.error()));
  return OutboxZaehler{*offen, *aufgegeben};
}

Ergebnis<std::optional<OutboxAuftragsstand>> Store::outbox_stand_von(std::string_view client_token) {
  return db_.erste(
      "SELECT done_at, new_id FROM outbox WHERE client_token = ?1",
      [](sqlite::Anweisung& st) {
        sqlite::Zeile z(st);
        OutboxAuftragsstand s;
        s.done_at = z.ganzzahl_opt();
        s.new_id = z.text_opt();
        return z.ergebnis(std::move(s));
      },
      client_token);
}

Ergebnis<bool> Store::nachricht_verlegen(std::string_view client_token, std::string_view account, std::string_view id,
                                         std::string_view ziel) {
  if (auto r =
          db_.ausfuehren("UPDATE outbox SET ursprung = (SELECT folder FROM messages WHERE account = ?2 AND id = ?3)\n"
                         "WHERE client_token = ?1 AND account = ?2",
                         client_token, account, id);
      !r) {
    return std::unexpected(StoreError(std::move(r.error())));
  }
  return intern::etwas_geaendert(
      db_.ausfuehren("UPDATE messages SET folder = ?3 WHERE account = ?1 AND id = ?2", account, id, ziel));
}

Ergebnis<void> Store::nachricht_umbenennen(std::string_view account, std::string_view alt, std::string_view neu) {
  if (alt == neu) return {};
  auto tx = sqlite::Transaktion::beginnen(db_, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(StoreError(std::move(tx.error())));
  if (auto r =
          db_.ausfuehren("UPDATE OR IGNORE messages SET id = ?3 WHERE account = ?1 AND id = ?2", account, alt, neu);
      !r) {
    return std::unexpected(StoreError(std::move(r.error())));
  }
  if (auto r = db_.ausfuehren("DELETE FROM messages WHERE account = ?1 AND id = ?2", account, alt); !r) {
    return std::unexpected(StoreError(std::move(r.error())));
  }
  if (auto r = tx->festschreiben(); !r) return std::unexpected(StoreError(std::move(r.error())));
  return {};
}

Ergebnis<void> Store::outbox_verwerfen(std::string_view client_token) {
  auto tx = sqlite::Transaktion::beginnen(db_, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(StoreError(std::move(tx.error())));
  if (auto r = verschiebung_zuruecknehmen(db_, client_token); !r) return r;
  if (auto r = db_.ausfuehren("DELETE FROM outbox WHERE client_token = ?1", client_token); !r) {
    return std::unexpected(StoreError(std::move(r.error())));
  }
  if (auto r = tx->festschreiben(); !r) return std::unexpected(StoreError(std::move(r.error())));
  return {};
}

Ergebnis<bool> Store::outbox_verwerfen_falls_offen(std::string_view client_token) {
  auto tx = sqlite::Transaktion::beginnen(db_, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(StoreError(std::move(tx.error())));
  if (auto r = verschiebung_zuruecknehmen(db_, client_token); !r) return std::unexpected(std::move(r.error()));
  auto weg = intern::etwas_geaendert(
      db_.ausfuehren("DELETE FROM outbox WHERE client_token = ?1 AND done_at IS NULL", client_token));
  if (!weg) return weg;
  if (auto r = tx->festschreiben(); !r) return std::unexpected(StoreError(std::move(r.error())));
  return weg;
}

Ergebnis<void> Store::outbox_zuruecksetzen(std::string_view client_token) {
  auto tx = sqlite::Transaktion::beginnen(db_, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(StoreError(std::move(tx.error())));
  if (auto r = verschiebung_erneuern(db_, client_token); !r) return r;
  auto r = erledigt(db_.ausfuehren(
      "UPDATE outbox SET attempts = 0, last_error = NULL,\n"
      "versucht = CASE WHEN last_error = ?2 OR substr(last_error, 1, length(?2) + 1) = ?2 || char(10) THEN 0\n"
      "ELSE versucht END WHERE client_token = ?1",
      client_token, korbel_core::backend::rueckfrage_senden));
  if (!r) return r;
  if (auto c = tx->festschreiben(); !c) return std::unexpected(StoreError(std::move(c.error())));
  return {};
}

}  // namespace korbel_store
