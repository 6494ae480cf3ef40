// Queued mail changes of the Graph backend: flags, moves, deletions, drafts and sending at most once.
#include <fmt/format.h>

#include <algorithm>

#include "basis/base64.hpp"
#include "core/fehlerfolge.hpp"
#include "graph/backend.hpp"

namespace korbel_graph::backend {

using korbel_core::error::Error;
using transport::Methode;

namespace {

kb::MutationResult fehlgeschlagen(const Error& e) {
  return kb::MutationResult{kb::MutationResult::Failed{e.text(), e.ist_voruebergehend()}};
}

// Whether a failed write ends the call rather than answering for its change: the answer was lost (the server may
// have carried it out, a 500 as much as a silence), the server was not reached or asked to wait, or the sign-in has
// lapsed (the server judged nothing). The outbox then decides by the shared rule what the change waits for, as it
// does for Exchange.
bool ruf_beenden(const Error& e) {
  using korbel_core::error::Folge;
  const Folge f = korbel_core::error::folge(e);
  return korbel_core::error::antwort_verloren(e) || f == Folge::warten || f == Folge::anmelden;
}

kb::MutationResult angewandt(std::optional<std::string> neue_id = std::nullopt) {
  return kb::MutationResult{kb::MutationResult::Applied{std::move(neue_id)}};
}

std::string_view antwort_wert(km::Antwort a) {
  switch (a) {
    case km::Antwort::geantwortet: return "102";
    case km::Antwort::allen_geantwortet: return "103";
    case km::Antwort::weitergeleitet: return "104";
    case km::Antwort::keine: break;
  }
  return "0";
}

}  // namespace

std::string odata_text(std::string_view text) {
  std::string r;
  for (const char c : text) {
    r.push_back(c);
    if (c == '\'') r.push_back('\'');
  }
  return r;
}

std::string mit_marke_base64(std::string_view mime, std::string_view client_token) {
  std::string kopf = fmt::format("{}: ", marke_kopf);
  for (const char c : client_token) {
    if (c != '\r' && c != '\n') kopf.push_back(c);
  }
  const auto zeile = mime.find('\n');
  const bool crlf = zeile == std::string_view::npos || (zeile > 0 && mime[zeile - 1] == '\r');
  kopf.append(crlf ? "\r\n" : "\n");
  // The header line takes the first bytes of the text up to a multiple of three, so that the Base64 of the rest
  // follows it without a seam and the text is encoded where it lies, not copied behind the line first.
  const std::size_t dazu = std::min(mime.size(), (3 - kopf.size() % 3) % 3);
  kopf.append(mime.substr(0, dazu));
  std::string aus;
  aus.reserve((kopf.size() + mime.size() - dazu + 2) / 3 * 4 + 4);
  korbel_basis::base64::anhaengen(aus, kopf);
  korbel_basis::base64::anhaengen(aus, mime.substr(dazu));
  return aus;
}

bool GraphBackend::schon_getan(std::string_view client_token) const {
  std::lock_guard sperre(erledigt_->sperre);
  return erledigt_->marken.contains(client_token);
}

Ergebnis<json> GraphBackend::mime(std::string_view pfad, std::string base64,
                                  const std::function<bool()>& vor_dem_absenden) {
  auto a = vor_dem_absenden ? transport_->anfrage_roh_gemeldet(Methode::POST, pfad, "text/plain", std::move(base64),
                                                               vor_dem_absenden)
                            : transport_->anfrage_roh(Methode::POST, pfad, "text/plain", std::move(base64));
  if (!a) return std::unexpected(a.error().als_fehler());
  return pruefen(std::move(*a), pfad);
}

// The message anywhere in the mailbox (Deleted Items included) that carries this client token: the copy of an
// earlier attempt whose answer was lost, possibly before a restart, wherever the user has put it since.
Ergebnis<std::optional<std::string>> GraphBackend::mit_marke_suchen(std::string_view client_token) {
  const std::string filter = fmt::format("singleValueExtendedProperties/any(ep:ep/id eq '{}' and ep/value eq '{}')",
                                         marke_eigenschaft, odata_text(client_token));
  return erste_id(fmt::format("{}/messages?$filter={}&$select=id&$top=1", wurzel(), segment(filter)));
}

Ergebnis<std::optional<ki::ItemId>> GraphBackend::mit_eintragsmarke_suchen(const std::string& sammlung,
                                                                           std::string_view marke) {
  const std::string filter = fmt::format("singleValueExtendedProperties/any(ep:ep/id eq '{}' and ep/value eq '{}')",
                                         eintragsmarke_eigenschaft, odata_text(marke));
  auto id = erste_id(fmt::format("{}?$filter={}&$select=id&$top=1", sammlung, segment(filter)));
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id || (*id)->empty()) return std::optional<ki::ItemId>();
  return std::optional<ki::ItemId>(ki::ItemId(**id));
}

Ergebnis<std::optional<std::string>> GraphBackend::mit_kennung_suchen(std::string_view ordner,
                                                                      std::string_view internet_id) {
  const std::string filter = fmt::format("internetMessageId eq '{}'", odata_text(internet_id));
  return erste_id(fmt::format("{}/mailFolders/{}/messages?$filter={}&$select=id&$top=1", wurzel(), segment(ordner),
                              segment(filter)));
}

// The id of the first message a filtered listing answers, or none when it answers none.
Ergebnis<std::optional<std::string>> GraphBackend::erste_id(const std::string& adresse) {
  auto seite = hole_seite(adresse);
  if (!seite) return std::unexpected(std::move(seite.error()));
  if (!seite->anzahl) return std::unexpected(Error::protocol("Markensuche: Antwort ohne value"));
  auto erste = seite->naechster();
  if (!erste) return std::unexpected(erste.error().als_fehler());
  if (!*erste) return std::optional<std::string>();
  return std::optional<std::string>(modell::text_feld(**erste, "id").value_or(""));
}

Ergebnis<kb::MutationResult> GraphBackend::einliefern(std::string_view client_token, std::string_view raw_mime,
                                                      bool senden, bool frueher_versucht,
                                                      const std::shared_ptr<kb::Absendemelder>& melder,
                                                      bool frueher_vermittelt) {
  if (schon_getan(client_token)) return angewandt();
  const auto merken = [&] {
    std::lock_guard sperre(erledigt_->sperre);
    erledigt_->marken.emplace(client_token);
  };
  // A mail is always looked for first; a draft only when an earlier attempt may have stored it.
  if (senden || frueher_versucht || frueher_vermittelt) {
    auto schon = mit_marke_suchen(client_token);
    // A failed look says nothing about the delivery, which has not been tried: the entry simply comes again. Only
    // an answered refusal of the look itself is final (korbel_core::error::suche_endgueltig); a sign-in that lapsed
    // or an answer that could not be read may clear, and a mail must not wait for the user's word on them (its sent
    // copy may not be in view yet).
    if (!schon) {
      const auto& e = schon.error();
      const bool endgueltig = korbel_core::error::suche_endgueltig(e);
      return kb::MutationResult{
          kb::MutationResult::Failed{.message = e.text(), .retryable = !endgueltig, .nur_gesucht = true, .ursache = e}};
    }
    if (*schon) {
      merken();
      return angewandt(senden ? std::nullopt : std::optional<std::string>(**schon));
    }
    // Nowhere to be found although an earlier attempt may have gone out: the user deleted the copy for good, or
    // the attempt never arrived. Only the user can tell; a mail is not sent a second time on a guess.
    if (senden && frueher_versucht) {
      return kb::MutationResult{
          kb::MutationResult::Failed{.message = std::string(kb::rueckfrage_senden), .rueckfrage = true}};
    }
  }
  kb::Absendefrage frage{melder};
  auto r =
      mime(wurzel() + (senden ? "/sendMail" : "/messages"), mit_marke_base64(raw_mime, client_token), frage.rueckruf());
  // Kept back before its last byte left: the server cannot have carried it out.
  if (frage.zurueckgehalten) {
    return fehlgeschlagen(Error::other("Die Nachricht wurde vor dem Absenden zurückgehalten."));
  }
  // Without an answer the request may have been carried out: the whole call fails, so the outbox keeps the
  // attempt as uncertain and probes next time. A server that asks to wait judged nothing: the delivery waits for
  // it without spending an attempt.
  if (!r && ruf_beenden(r.error())) return std::unexpected(std::move(r.error()));
  if (!r) return fehlgeschlagen(r.error());
  merken();
  if (senden) return angewandt();
  return angewandt(modell::text_feld(*r, "id"));
}

Ergebnis<std::vector<kb::MutationResult>> GraphBackend::apply(std::vector<kb::Mutation> mutations) {
  std::vector<kb::MutationResult> ergebnisse;
  ergebnisse.reserve(mutations.size());
  for (const kb::Mutation& mutation : mutations) {
    const auto nachricht = [&](const ki::ItemId& id) {
      return fmt::format("{}/messages/{}", wurzel(), segment(id.text()));
    };
    // A change without an answer may have been carried out: its outcome is unknown, which ends the call. So does a
    // server that asks to wait (throttled, a gateway between): it judged nothing, and the change waits for it
    // without spending an attempt.
    const auto ergebnis = [&](Ergebnis<json> r, bool mit_id) -> Ergebnis<kb::MutationResult> {
      if (r) return angewandt(mit_id ? modell::text_feld(*r, "id") : std::nullopt);
      if (ruf_beenden(r.error())) return std::unexpected(std::move(r.error()));
      return fehlgeschlagen(r.error());
    };
    const auto patch = [&](const ki::ItemId& id, json rumpf) {
      return ergebnis(schreiben(Methode::PATCH, nachricht(id), rumpf), false);
    };
    // When an earlier attempt may have reached the server, a move or deletion whose message is gone from its
    // place was carried out by that attempt.
    const auto weg = [&](Ergebnis<json> r, bool mit_id) -> Ergebnis<kb::MutationResult> {
      if (!r && mutation.frueher_versucht && r.error().ist<korbel_core::error::NotFound>()) return angewandt();
      return ergebnis(std::move(r), mit_id);
    };
    auto e = std::visit(
        [&](const auto& m) -> Ergebnis<kb::MutationResult> {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, kb::Mutation::MarkRead>) {
            return patch(m.id, json{{"isRead", m.read}});
          } else if constexpr (std::is_same_v<M, kb::Mutation::Flag>) {
            return patch(m.id, json{{"flag", {{"flagStatus", m.flagged ? "flagged" : "notFlagged"}}}});
          } else if constexpr (std::is_same_v<M, kb::Mutation::MarkAnswered>) {
            return patch(m.id, json{{"singleValueExtendedProperties",
                                     json::array({{{"id", "Integer 0x1081"}, {"value", antwort_wert(m.antwort)}}})}});
          } else if constexpr (std::is_same_v<M, kb::Mutation::SetCategories>) {
            return patch(m.id, json{{"categories", m.kategorien}});
          } else if constexpr (std::is_same_v<M, kb::Mutation::Move>) {
            auto r = schreiben(Methode::POST, nachricht(m.id) + "/move", json{{"destinationId", m.to.text()}});
            // Confirmed only by its absence, the moved message is looked up in the target: the later changes of
            // the message must learn its new id.
            if (!r && mutation.frueher_versucht && r.error().template ist<korbel_core::error::NotFound>() &&
                m.internet_id) {
              auto neu = mit_kennung_suchen(m.to.text(), *m.internet_id);
              if (!neu) return std::unexpected(std::move(neu.error()));
              return angewandt(*neu && !(*neu)->empty() ? std::move(*neu) : std::nullopt);
            }
            return weg(std::move(r), true);
          } else if constexpr (std::is_same_v<M, kb::Mutation::Delete>) {
            return weg(schreiben(Methode::DELETE, nachricht(m.id), std::nullopt), false);
          } else if constexpr (std::is_same_v<M, kb::Mutation::SaveDraft>) {
            return einliefern(m.client_token, m.raw_mime, false, mutation.frueher_versucht, mutation.absendemelder,
                              mutation.frueher_vermittelt);
          } else {
            static_assert(std::is_same_v<M, kb::Mutation::Send>);
            return einliefern(m.client_token, m.raw_mime, true, mutation.frueher_versucht, mutation.absendemelder,
                              mutation.frueher_vermittelt);
          }
        },
        mutation.wert);
    if (!e) return std::unexpected(std::move(e.error()));
    ergebnisse.push_back(std::move(*e));
  }
  return ergebnisse;
}

}  // namespace korbel_graph::backend
