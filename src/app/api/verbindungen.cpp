// Remembered connections and account bookkeeping: the settings in korbel.db that say which mailboxes the
// application serves, read back before any core exists, and the core's writes and small reads of them.
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "app/api.hpp"
#include "app/api/intern.hpp"
#include "basis/unicode.hpp"
#include "core/docs.hpp"

namespace korbel_app::api {

namespace {

using korbel_store::Store;

// A store read whose failure ends the caller with Store.
#define KORBEL_LESEN(ziel, ausdruck)                                 \
  auto ziel##_e = (ausdruck);                                        \
  if (!ziel##_e) return std::unexpected(ApiError(ziel##_e.error())); \
  auto ziel = std::move(*ziel##_e)

#define KORBEL_SCHREIBEN(ausdruck) \
  if (auto r_ = (ausdruck); !r_) return std::unexpected(ApiError(r_.error()))

// "ms_konto" as stored, none when absent or blank.
ApiErgebnis<std::optional<std::string>> hauptkonto_lesen(Store& store) {
  KORBEL_LESEN(wert, store.meta("ms_konto"));
  if (!wert || intern::leer(*wert)) return std::nullopt;
  return wert;
}

ApiErgebnis<Store> ablage_oeffnen(const std::filesystem::path& dir) {
  if (auto ec = intern::ablage_anlegen(dir)) return std::unexpected(ApiError::ablage(ec.message()));
  auto store = intern::eigene_verbindung(dir);
  if (!store) return std::unexpected(ApiError(store.error()));
  return std::move(*store);
}

ApiErgebnis<Store> oeffnen(const std::filesystem::path& dir) {
  auto store = intern::eigene_verbindung(dir);
  if (!store) return std::unexpected(ApiError(store.error()));
  return std::move(*store);
}

ApiError fehlt(std::string_view art, std::string_view konto, std::string_view was) {
  return ApiError::ablage(fmt::format("Zum gemerkten {}-Postfach {} fehlt {}. Bitte neu verbinden.", art, konto, was));
}

}  // namespace

// ---- readers with a connection of their own ----

ApiErgebnis<std::optional<Verbindung>> gemerkte_verbindung(const std::filesystem::path& dir) {
  KORBEL_LESEN(store, ablage_oeffnen(dir));
  KORBEL_LESEN(gemerkt, hauptkonto_lesen(store));
  if (!gemerkt) return std::nullopt;
  const std::string& konto = *gemerkt;
  KORBEL_LESEN(protokoll, store.konto_wert(konto, "protokoll"));
  if (protokoll == "ews") {
    KORBEL_LESEN(server, store.konto_wert(konto, "eas_server"));
    if (!server) return std::unexpected(fehlt("EWS", konto, "die Serveradresse"));
    KORBEL_LESEN(benutzer, store.konto_wert(konto, "eas_benutzer"));
    return Verbindung{Verbindung::Ews{konto, std::move(*server), benutzer.value_or(konto)}};
  }
  if (protokoll == "eas") {
    KORBEL_LESEN(server, store.konto_wert(konto, "eas_server"));
    if (!server) return std::unexpected(fehlt("ActiveSync", konto, "die Serveradresse"));
    KORBEL_LESEN(benutzer, store.konto_wert(konto, "eas_benutzer"));
    KORBEL_LESEN(geraet, store.konto_wert(konto, "eas_geraet"));
    if (!geraet) return std::unexpected(fehlt("ActiveSync", konto, "die Geraetekennung"));
    return Verbindung{Verbindung::ActiveSync{konto, std::move(*server), benutzer.value_or(konto), std::move(*geraet)}};
  }
  return Verbindung{Verbindung::Graph{konto}};
}

ApiErgebnis<std::vector<Verbindung>> geteilte_verbindungen(const std::filesystem::path& dir, std::string_view haupt) {
  KORBEL_LESEN(store, oeffnen(dir));
  KORBEL_LESEN(konten, store.accounts());
  std::vector<Verbindung> aus;
  for (const auto& a : konten) {
    KORBEL_LESEN(zu, store.konto_wert(a, "eas_haupt"));
    if (zu != haupt) continue;
    KORBEL_LESEN(protokoll, store.konto_wert(a, "protokoll"));
    if (!protokoll) continue;
    if (*protokoll == "eas-geteilt") {
      KORBEL_LESEN(server, store.konto_wert(a, "eas_server"));
      KORBEL_LESEN(benutzer, store.konto_wert(a, "eas_benutzer"));
      KORBEL_LESEN(geraet, store.konto_wert(a, "eas_geraet"));
      if (server && benutzer && geraet) {
        aus.push_back(
            Verbindung{Verbindung::ActiveSync{a, std::move(*server), std::move(*benutzer), std::move(*geraet)}});
      }
    } else if (*protokoll == "ews-geteilt") {
      KORBEL_LESEN(server, store.konto_wert(a, "eas_server"));
      KORBEL_LESEN(benutzer, store.konto_wert(a, "eas_benutzer"));
      if (server && benutzer) aus.push_back(Verbindung{Verbindung::Ews{a, std::move(*server), std::move(*benutzer)}});
    } else if (*protokoll == "graph-geteilt") {
      aus.push_back(Verbindung{Verbindung::Graph{a}});
    }
  }
  return aus;
}

ApiErgebnis<std::vector<Verbindung>> weitere_eigene_verbindungen(const std::filesystem::path& dir,
                                                                 std::string_view haupt) {
  KORBEL_LESEN(store, oeffnen(dir));
  KORBEL_LESEN(konten, store.accounts());
  std::vector<Verbindung> aus;
  for (const auto& a : konten) {
    if (a == haupt) continue;
    KORBEL_LESEN(zu, store.konto_wert(a, "eas_haupt"));
    if (zu) continue;  // a shared mailbox
    KORBEL_LESEN(protokoll, store.konto_wert(a, "protokoll"));
    if (!protokoll || *protokoll == "graph") {
      aus.push_back(Verbindung{Verbindung::Graph{a}});
    } else if (*protokoll == "ews") {
      KORBEL_LESEN(server, store.konto_wert(a, "eas_server"));
      KORBEL_LESEN(benutzer, store.konto_wert(a, "eas_benutzer"));
      if (server && benutzer) aus.push_back(Verbindung{Verbindung::Ews{a, std::move(*server), std::move(*benutzer)}});
    }
  }
  return aus;
}

ApiErgebnis<std::optional<std::string>> gemerktes_konto(const std::filesystem::path& dir) {
  KORBEL_LESEN(store, ablage_oeffnen(dir));
  return hauptkonto_lesen(store);
}

ApiErgebnis<std::optional<std::string>> haupt_verbindung_merken(const std::filesystem::path& dir,
                                                                const Verbindung& verbindung,
                                                                std::uint32_t aufbewahrung_tage) {
  const auto* graph = std::get_if<Verbindung::Graph>(&verbindung.wert);
  const auto* ews = std::get_if<Verbindung::Ews>(&verbindung.wert);
  if (graph == nullptr && ews == nullptr) {
    return std::unexpected(ApiError::ablage("ActiveSync-Postfächer werden nicht mehr verbunden."));
  }
  const std::string& konto = verbindung.konto();
  KORBEL_LESEN(store, ablage_oeffnen(dir));
  namespace sq = korbel_store::sqlite;
  auto tx = sq::Transaktion::beginnen(store.verbindung(), sq::Beginn::sofort);
  if (!tx) return std::unexpected(ApiError(korbel_store::StoreError(tx.error())));
  KORBEL_LESEN(frueher, hauptkonto_lesen(store));
  // The row as the core registers every main mailbox; the protocol that serves it lives in its settings.
  KORBEL_SCHREIBEN(store.ensure_account(konto, konto, konto, "graph"));
  // A Microsoft 365 sign-in keeps a refresh token, never a password: no server or user name may stay behind.
  KORBEL_SCHREIBEN(store.set_konto_wert(konto, "protokoll", ews ? "ews" : "graph"));
  KORBEL_SCHREIBEN(store.set_konto_wert(konto, "eas_server", ews ? std::string_view(ews->server) : ""));
  KORBEL_SCHREIBEN(store.set_konto_wert(konto, "eas_benutzer", ews ? std::string_view(ews->benutzer) : ""));
  const std::string tage = std::to_string(aufbewahrung_tage);
  KORBEL_SCHREIBEN(store.set_konto_wert(konto, "aufbewahrung_tage", tage));
  KORBEL_LESEN(konten, store.accounts());
  for (const auto& a : konten) {
    KORBEL_LESEN(zu, store.konto_wert(a, "eas_haupt"));
    if (zu == konto) KORBEL_SCHREIBEN(store.set_konto_wert(a, "aufbewahrung_tage", tage));
  }
  KORBEL_SCHREIBEN(store.set_meta("ms_konto", konto));
  if (auto r = tx->festschreiben(); !r) return std::unexpected(ApiError(korbel_store::StoreError(r.error())));
  return frueher;
}

ApiErgebnis<void> hauptkonto_zuruecksetzen(const std::filesystem::path& dir, const std::optional<std::string>& konto) {
  KORBEL_LESEN(store, oeffnen(dir));
  KORBEL_SCHREIBEN(store.set_meta("ms_konto", konto.value_or("")));
  return {};
}

ApiErgebnis<std::uint32_t> entzug_zaehlen(const std::filesystem::path& dir, std::string_view konto) {
  KORBEL_LESEN(store, oeffnen(dir));
  KORBEL_LESEN(wert, store.konto_wert(konto, "entzug_verdacht"));
  std::uint32_t neu = 1;
  if (wert) {
    if (auto n = intern::dezimal<std::uint32_t>(*wert)) neu = *n == UINT32_MAX ? *n : *n + 1;
  }
  KORBEL_SCHREIBEN(store.set_konto_wert(konto, "entzug_verdacht", std::to_string(neu)));
  return neu;
}

ApiErgebnis<void> entzug_verwerfen(const std::filesystem::path& dir, std::string_view konto) {
  KORBEL_LESEN(store, oeffnen(dir));
  KORBEL_SCHREIBEN(store.set_konto_wert(konto, "entzug_verdacht", "0"));
  return {};
}

ApiErgebnis<std::vector<std::string>> eigene_adressen(Store& store) {
  KORBEL_LESEN(konten, store.accounts());
  KORBEL_LESEN(markiert, store.eigene_adressen());
  std::vector<std::string> aus;
  for (const auto* liste : {&konten, &markiert}) {
    for (const auto& t : *liste) {
      auto a = korbel_basis::unicode::klein(intern::getrimmt(t));
      if (a.find('@') != std::string::npos) aus.push_back(std::move(a));
    }
  }
  std::sort(aus.begin(), aus.end());
  aus.erase(std::unique(aus.begin(), aus.end()), aus.end());
  return aus;
}

// ---- writes of the core ----

ApiErgebnis<void> Api::geteilt_merken_fuer(std::string_view konto, std::string_view protokoll, std::string_view server,
                                           std::string_view benutzer, std::string_view geraet, std::string_view haupt) {
  auto& s = store();
  KORBEL_SCHREIBEN(s.set_konto_wert(konto, "protokoll", protokoll));
  KORBEL_SCHREIBEN(s.set_konto_wert(konto, "eas_haupt", haupt));
  KORBEL_SCHREIBEN(s.set_konto_wert(konto, "eas_server", server));
  KORBEL_SCHREIBEN(s.set_konto_wert(konto, "eas_benutzer", benutzer));
  KORBEL_SCHREIBEN(s.set_konto_wert(konto, "eas_geraet", geraet));
  // A shared mailbox starts with the retention of the mailbox it belongs to.
  KORBEL_LESEN(tage_text, s.konto_wert(haupt, "aufbewahrung_tage"));
  std::int32_t tage = 0;
  if (tage_text) tage = intern::dezimal<std::int32_t>(*tage_text).value_or(0);
  KORBEL_SCHREIBEN(s.set_konto_wert(konto, "aufbewahrung_tage", std::to_string(tage)));
  return {};
}

ApiErgebnis<void> Api::konto_merken(std::string_view konto) {
  KORBEL_SCHREIBEN(store().set_meta("ms_konto", konto));
  return {};
}

ApiErgebnis<void> Api::konto_vergessen() {
  KORBEL_SCHREIBEN(store().set_meta("ms_konto", ""));
  return {};
}

ApiErgebnis<std::uint64_t> Api::konto_entfernen(std::string_view konto) {
  std::erase_if(teilkonten_, [&](const Teilkonto& t) { return t.name == konto; });
  KORBEL_LESEN(ids, store().delete_account(konto));
  if (auto r = aus_index_entfernen(konto, ids); !r) return std::unexpected(std::move(r.error()));
  return ids.size();
}

ApiErgebnis<std::vector<std::string>> Api::alles_entfernen() {
  KORBEL_LESEN(konten, store().accounts());
  for (const auto& k : konten) {
    if (auto r = konto_entfernen(k); !r) return std::unexpected(std::move(r.error()));
  }
  KORBEL_SCHREIBEN(store().set_meta("ms_konto", ""));
  return konten;
}

ApiErgebnis<std::vector<dto::VerlustDto>> Api::trennen_verlust() {
  KORBEL_LESEN(konten, store().accounts());
  std::vector<dto::VerlustDto> aus;
  for (const auto& a : konten) {
    KORBEL_LESEN(zahl, store().notizen_und_aufgaben(a));
    // What editors kept for a server that has not taken it yet exists nowhere else.
    KORBEL_LESEN(behalten, store().entwuerfe(a, std::nullopt));
    if (zahl.notizen == 0 && zahl.aufgaben == 0 && behalten.empty()) continue;
    dto::VerlustDto v{a, zahl.notizen, zahl.aufgaben, false, false, static_cast<std::uint32_t>(behalten.size())};
    if (auto b = backend_von(a)) {
      const auto c = b->get().capabilities();
      v.notizenBeimAnbieter = c.notes;
      v.aufgabenBeimAnbieter = c.tasks;
    }
    aus.push_back(std::move(v));
  }
  return aus;
}

ApiErgebnis<void> Api::haupt_auf_ews_merken(std::string_view server) {
  KORBEL_LESEN(ids, store().konto_leeren(hauptkonto_));
  if (auto r = aus_index_entfernen(hauptkonto_, ids); !r) return r;
  KORBEL_SCHREIBEN(store().set_konto_wert(hauptkonto_, "protokoll", "ews"));
  KORBEL_SCHREIBEN(store().set_konto_wert(hauptkonto_, "eas_server", server));
  return {};
}

ApiErgebnis<void> Api::ews_verbindung_merken(std::string_view server, std::string_view benutzer) {
  KORBEL_SCHREIBEN(store().set_konto_wert(hauptkonto_, "protokoll", "ews"));
  KORBEL_SCHREIBEN(store().set_konto_wert(hauptkonto_, "eas_server", server));
  KORBEL_SCHREIBEN(store().set_konto_wert(hauptkonto_, "eas_benutzer", benutzer));
  return {};
}

// ---- reads of the core ----

ApiErgebnis<std::optional<std::string>> Api::konto() { return hauptkonto_lesen(store()); }

ApiErgebnis<std::vector<std::string>> Api::konten() {
  KORBEL_LESEN(konten, store().accounts());
  return konten;
}

ApiErgebnis<std::uint32_t> Api::aufbewahrung() {
  KORBEL_LESEN(wert, store().konto_wert(hauptkonto_, "aufbewahrung_tage"));
  if (!wert) return 0u;
  return intern::dezimal<std::uint32_t>(*wert).value_or(0);
}

ApiErgebnis<void> Api::set_aufbewahrung(std::uint32_t tage) {
  const std::string text = std::to_string(tage);
  KORBEL_SCHREIBEN(store().set_konto_wert(hauptkonto_, "aufbewahrung_tage", text));
  // The shared mailboxes of the main mailbox follow it.
  KORBEL_LESEN(konten, store().accounts());
  for (const auto& a : konten) {
    KORBEL_LESEN(zu, store().konto_wert(a, "eas_haupt"));
    if (zu == hauptkonto_) {
      KORBEL_SCHREIBEN(store().set_konto_wert(a, "aufbewahrung_tage", text));
    }
  }
  return {};
}

ApiErgebnis<dto::StatusDto> Api::status() {
  KORBEL_LESEN(rueckstand, store().embed_backlog());
  const std::uint64_t vektoren = index_.vector_count();
  KORBEL_LESEN(nachrichten, store().message_count(hauptkonto_));
  KORBEL_LESEN(volltext, store().volltext_offen());
  // Messages a re-feed of the search index has still to reach count as not yet in the full text.
  auto nachspeisen = index_nachspeisen_offen();
  if (!nachspeisen) return std::unexpected(std::move(nachspeisen.error()));
  dto::StatusDto s;
  s.account = hauptkonto_;
  s.messageCount = static_cast<std::uint64_t>(std::max<std::int64_t>(nachrichten, 0));
  s.embedBacklog = static_cast<std::uint64_t>(std::max<std::int64_t>(rueckstand, 0));
  s.volltextOffen = static_cast<std::uint64_t>(std::max<std::int64_t>(volltext, 0)) + *nachspeisen;
  s.indexedDocuments = index_.doc_count();
  s.indexedVectors = vektoren;
  s.semanticReady = s.embedBacklog == 0 && vektoren > 0;
  s.storage = store().auf_platte() ? "Platte" : "Arbeitsspeicher";
  s.vectorStart = std::string(korbel_search::wort(index_.vektorstand()));
  s.encrypted = store().verschluesselt();
  return s;
}

ApiErgebnis<void> Api::store_schreiben(std::string_view key, std::string_view value) {
  KORBEL_SCHREIBEN(store().set_meta(key, value));
  return {};
}

ApiErgebnis<korbel_core::backend::Capabilities> Api::buero_funktionen(const std::optional<std::string>& konto) {
  auto b = backend_von(konto);
  if (!b) return std::unexpected(std::move(b.error()));
  return b->get().capabilities();
}

#undef KORBEL_LESEN
#undef KORBEL_SCHREIBEN

}  // namespace korbel_app::api
