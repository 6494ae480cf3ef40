// Outgoing mail: recipients checked, MIME built and queued under a client token; the outbox view, draft notes.
#include <fmt/format.h>

#include <algorithm>

#include "app/dto/mail.hpp"
#include "app/sicht/konto_wahl.hpp"
#include "app/sicht/leser.hpp"
#include "app/sicht/marke.hpp"
#include "basis/unicode.hpp"
#include "core/docs.hpp"
#include "core/mutation_json.hpp"
#include "store/sqlite.hpp"

namespace korbel_app::sicht {

namespace uc = korbel_basis::unicode;
namespace kb = korbel_core::backend;
namespace km = korbel_core::model;
namespace sq = korbel_store::sqlite;
using api::ApiErgebnis;
using api::ApiError;

namespace sendemarke {
// The process-wide counter of outgoing mail tokens (apart from the local actions' counter).
std::atomic<std::uint64_t> LAUF{0};
}  // namespace sendemarke

namespace {

// One plain address: an "@", printable ASCII without blanks, and none of the characters that would let one entry
// stand for several recipients or a display name (",", "<", ">", "\"", ":", ";").
bool ist_adresse(std::string_view a) {
  if (a.find('@') == std::string_view::npos) return false;
  return std::none_of(a.begin(), a.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b >= 0x7f || c == ',' || c == '<' || c == '>' || c == '"' || c == ':' || c == ';';
  });
}

// How the outbox view names a draft to be stored.
constexpr const char* entwurf_ablegen = "Entwurf ablegen";

std::vector<std::string> bereinigt(const std::vector<std::string>& liste) {
  std::vector<std::string> r;
  for (const auto& e : liste) {
    auto a = blanke_adresse(e);
    if (!a.empty()) r.push_back(std::move(a));
  }
  return r;
}

ApiError keine_adresse(std::string_view a) {
  return ApiError::ablage("„" + std::string(a) + "“ ist keine E-Mail-Adresse.");
}

// The longest address the standards allow (64 octets before the "@", 255 after it): anything longer would make
// header lines no server takes.
constexpr std::size_t laengste_adresse = 320;

ApiError zu_lange_adresse(std::string_view a) {
  return ApiError::ablage("„" + std::string(uc::erste_skalare(a, 40)) + "…“ ist zu lang für eine E-Mail-Adresse (" +
                          std::to_string(a.size()) + " Zeichen, höchstens 320).");
}

std::optional<std::string_view> letzte_klammern(std::string_view t, std::size_t& auf, std::size_t& zu) {
  auf = t.rfind('<');
  zu = t.rfind('>');
  if (auf == std::string_view::npos || zu == std::string_view::npos || auf >= zu) return std::nullopt;
  return t.substr(auf + 1, zu - auf - 1);
}

}  // namespace

std::string blanke_adresse(std::string_view text) {
  const auto t = uc::trimmen(text);
  std::size_t auf = 0;
  std::size_t zu = 0;
  if (auto innen = letzte_klammern(t, auf, zu)) return std::string(uc::trimmen(*innen));
  return std::string(t);
}

std::optional<std::string> name_vor_adresse(std::string_view text) {
  const auto t = uc::trimmen(text);
  std::size_t auf = 0;
  std::size_t zu = 0;
  if (!letzte_klammern(t, auf, zu)) return std::nullopt;
  auto name = uc::trimmen(t.substr(0, auf));
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  name = uc::trimmen(name);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

ApiErgebnis<std::string> Sicht::auftrag_einreihen(NeueSendung sendung, std::int64_t jetzt, bool senden) {
  if (konto_.empty()) return std::unexpected(ApiError::ablage("Ohne verbundenes Postfach gibt es keinen Absender."));
  if (!ist_adresse(konto_)) return std::unexpected(keine_adresse(konto_));
  const auto an = bereinigt(sendung.an);
  const auto cc = bereinigt(sendung.cc);
  const auto bcc = bereinigt(sendung.bcc);
  if (senden && an.empty()) return std::unexpected(ApiError::ablage("Es fehlt ein Empfänger."));
  for (const auto* liste : {&an, &cc, &bcc}) {
    for (const auto& a : *liste) {
      if (!ist_adresse(a)) return std::unexpected(keine_adresse(a));
      if (a.size() > laengste_adresse) return std::unexpected(zu_lange_adresse(a));
    }
  }
  korbel_store::Nachrichtenkennung kennung;
  if (sendung.bezug) {
    KORBEL_PIM_LESEN(bezugskonto, konto_wahl::getrimmt(*store_, sendung.bezug->konto));
    // A continued draft threads where it did when it was saved; any other message is the one answered.
    KORBEL_PIM_LESEN(fortgesetzt, store_->entwurf_bezug(bezugskonto, sendung.bezug->id));
    if (fortgesetzt) {
      kennung = std::move(*fortgesetzt);
    } else {
      KORBEL_PIM_LESEN(gelesen, store_->kennung_von(bezugskonto, sendung.bezug->id));
      kennung = std::move(gelesen);
    }
  }
  auto token = marke::neu(sendemarke::LAUF, senden ? "zarn" : "zarn-entwurf", jetzt);
  // A large attachment is held once at a time: as bytes, then in the MIME text, which the store takes as it is,
  // beside a payload that names the change without it.
  const auto text = korbel_core::docs::klartext_aus_html(sendung.html);
  const auto roh =
      mime::nachricht(konto_, an, cc, bcc, sendung.betreff, text, sendung.anhaenge, std::string_view(sendung.html),
                      jetzt, token, {kennung.internet_id, kennung.verweise});
  std::vector<mime::NeuerAnhang>().swap(sendung.anhaenge);
  const auto payload = kb::mutation_json(senden ? kb::Mutation{kb::Mutation::Send{token, {}}}
                                                : kb::Mutation{kb::Mutation::SaveDraft{token, {}}});
  const auto beschreibung = senden ? mail_beschreiben(roh) : Beschreibung{entwurf_ablegen, "", ""};

  std::vector<km::Address> vermerk;
  if (senden) {
    for (const auto* liste : {&sendung.an, &sendung.cc, &sendung.bcc}) {
      for (const auto& e : *liste) {
        auto a = blanke_adresse(e);
        if (!a.empty()) vermerk.push_back({name_vor_adresse(e), std::move(a)});
      }
    }
  }
  // Queueing and noting the recipients are one transaction: a failure leaves nothing queued, so the user can send
  // again without sending the mail twice.
  auto tx = sq::Transaktion::beginnen(store_->verbindung(), sq::Beginn::sofort);
  if (!tx) return std::unexpected(ApiError(korbel_store::StoreError(std::move(tx.error()))));
  KORBEL_PIM_PRUEFEN(
      store_->enqueue(token, konto_, payload, jetzt, {roh, beschreibung.titel, beschreibung.an, beschreibung.text}));
  if (senden) KORBEL_PIM_PRUEFEN(store_->gesendet_vermerken(vermerk, jetzt));
  // The thread goes with the draft, keyed by its Message-ID, which comes back with it from the server.
  if (!senden) KORBEL_PIM_PRUEFEN(store_->entwurf_bezug_merken(konto_, "<" + token + "@korbel>", kennung, jetzt));
  if (auto c = tx->festschreiben(); !c)
    return std::unexpected(ApiError(korbel_store::StoreError(std::move(c.error()))));
  return token;
}

namespace {

ApiErgebnis<Sicht> sendekonto(Leser& l, std::optional<std::string_view> konto) {
  KORBEL_PIM_LESEN(k, konto_wahl::getrimmt(l.store(), konto));
  return Sicht(std::move(k), l.store());
}

}  // namespace

ApiErgebnis<std::string> Leser::senden_voll(std::optional<std::string_view> konto, NeueSendung sendung,
                                            std::int64_t jetzt) {
  KORBEL_PIM_LESEN(s, sendekonto(*this, konto));
  return s.auftrag_einreihen(std::move(sendung), jetzt, true);
}

ApiErgebnis<std::string> Leser::entwurf_speichern(std::optional<std::string_view> konto, NeueSendung sendung,
                                                  std::int64_t jetzt) {
  KORBEL_PIM_LESEN(s, sendekonto(*this, konto));
  return s.auftrag_einreihen(std::move(sendung), jetzt, false);
}

Beschreibung mail_beschreiben(std::string_view mime) {
  return {mime::kopf_feld(mime, "Subject").value_or("(ohne Betreff)"), mime::kopf_feld(mime, "To").value_or(""),
          mime::rumpf_text(mime)};
}

Beschreibung beschreiben(std::string_view payload) {
  auto m = kb::mutation_aus_json(payload);
  if (!m) return {"(unlesbarer Auftrag)", "", ""};
  return std::visit(
      [](const auto& v) -> Beschreibung {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, kb::Mutation::MarkRead>) return {"Gelesen-Markierung", "", ""};
        if constexpr (std::is_same_v<T, kb::Mutation::Flag>) return {"Merker setzen", "", ""};
        if constexpr (std::is_same_v<T, kb::Mutation::MarkAnswered>) return {"Antwortvermerk", "", ""};
        if constexpr (std::is_same_v<T, kb::Mutation::SetCategories>) return {"Kategorien setzen", "", ""};
        if constexpr (std::is_same_v<T, kb::Mutation::Move>) return {"Nachricht verschieben", "", ""};
        if constexpr (std::is_same_v<T, kb::Mutation::Delete>) return {"Nachricht löschen", "", ""};
        if constexpr (std::is_same_v<T, kb::Mutation::SaveDraft>) return {entwurf_ablegen, "", ""};
        if constexpr (std::is_same_v<T, kb::Mutation::Send>) return mail_beschreiben(v.raw_mime);
      },
      m->wert);
}

namespace {

// The message a queued change of one message concerns, in the user's words: "„Betreff“ in „Ordner“" where it lies
// here now, and for a move "„Betreff“ nach „Ziel“"; empty for other changes and for a message no longer stored
// here. `ordner` holds the mailbox's folders.
std::string nachricht_nennen(korbel_store::Store& store, const std::string& konto,
                             const std::vector<korbel_core::model::Folder>& ordner, std::string_view payload) {
  auto m = kb::mutation_aus_json(payload);
  if (!m) return {};
  std::optional<std::string> id;
  std::optional<std::string> ziel;
  std::visit(
      [&](const auto& v) {
        if constexpr (requires { v.id; }) id = v.id.text();
        if constexpr (requires { v.to; }) ziel = v.to.text();
      },
      m->wert);
  if (!id) return {};
  auto zeile = store.message_row(konto, *id);
  if (!zeile || !*zeile) return {};
  const auto name = [&](const std::string& ordner_id) {
    const auto f = std::find_if(ordner.begin(), ordner.end(), [&](const auto& o) { return o.id.text() == ordner_id; });
    return f != ordner.end() ? f->name : ordner_id;
  };
  const std::string betreff = (*zeile)->subject.empty() ? "(ohne Betreff)" : (*zeile)->subject;
  if (ziel) return fmt::format("„{}“ nach „{}“", betreff, name(*ziel));
  return fmt::format("„{}“ in „{}“", betreff, name((*zeile)->folder));
}

}  // namespace

ApiErgebnis<std::vector<dto::PostausgangDto>> Leser::postausgang() {
  // Every attached mailbox's entries, not only the main one's: a hanging entry of a shared mailbox must be
  // visible to be retried or discarded.
  KORBEL_PIM_LESEN(k, konto_wahl::aktuell(store_));
  KORBEL_PIM_LESEN(konten, store_.accounts());
  std::erase(konten, k);
  konten.insert(konten.begin(), k);
  std::vector<std::pair<std::size_t, korbel_store::OutboxEintrag>> zeilen;  // index of the mailbox, entry
  std::vector<std::optional<std::vector<korbel_core::model::Folder>>> ordner(konten.size());
  for (std::size_t i = 0; i < konten.size(); ++i) {
    KORBEL_PIM_LESEN(eigene, store_.outbox_offen(konten[i]));
    for (auto& e : eigene) zeilen.emplace_back(i, std::move(e));
  }
  std::stable_sort(zeilen.begin(), zeilen.end(),
                   [](const auto& a, const auto& b) { return a.second.created_at < b.second.created_at; });
  std::vector<dto::PostausgangDto> r;
  r.reserve(zeilen.size());
  for (auto& [i, z] : zeilen) {
    // A mail stored with its MIME text apart comes described; the payload of an older row holds the MIME text.
    auto b = z.beschreibung ? Beschreibung{std::move(z.beschreibung->titel), std::move(z.beschreibung->an),
                                           std::move(z.beschreibung->vorschau)}
                            : beschreiben(z.payload);
    if (b.text.empty() && !z.beschreibung) {
      if (!ordner[i]) {
        auto liste = store_.folders(konten[i]);
        ordner[i] = liste ? std::move(*liste) : std::vector<korbel_core::model::Folder>{};
      }
      b.text = nachricht_nennen(store_, konten[i], *ordner[i], z.payload);
    }
    // A job hangs when it was given up, and also while it waits for the user's word whether to send once more.
    const bool haengt = z.attempts >= korbel_store::versuche_grenze ||
                        (z.last_error && korbel_core::backend::ist_rueckfrage(*z.last_error));
    r.push_back({std::move(z.client_token), std::move(b.text), std::move(b.titel), std::move(b.an), z.attempts,
                 std::move(z.last_error), haengt, z.created_at});
  }
  return r;
}

ApiErgebnis<void> Leser::postausgang_erneut(std::string_view marke) {
  KORBEL_PIM_PRUEFEN(store_.outbox_zuruecksetzen(marke));
  return {};
}

ApiErgebnis<void> Leser::postausgang_verwerfen(std::string_view marke) {
  KORBEL_PIM_PRUEFEN(store_.outbox_verwerfen(marke));
  return {};
}

ApiErgebnis<std::optional<Auftragsstand>> Leser::auftrag_stand(std::string_view marke) {
  KORBEL_PIM_LESEN(stand, store_.outbox_stand_von(marke));
  if (!stand) return std::optional<Auftragsstand>();
  return std::optional<Auftragsstand>(Auftragsstand{stand->done_at, std::move(stand->new_id)});
}

ApiErgebnis<bool> Leser::auftrag_verwerfen_falls_offen(std::string_view marke) {
  KORBEL_PIM_LESEN(weg, store_.outbox_verwerfen_falls_offen(marke));
  return weg;
}

ApiErgebnis<void> Leser::entwurf_vermerken(std::optional<std::string_view> konto, std::string_view id,
                                           std::string_view betreff, std::string_view text, std::int64_t wann) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(zeile, store_.message_row(k, id));
  if (!zeile) return std::unexpected(ApiError::not_found(std::string(id)));
  const auto inhalt = dto::dto_json(dto::EntwurfVermerkDto{std::string(betreff), std::string(text), wann});
  const auto stand = korbel_store::Store::text_stand(zeile->body_text ? *zeile->body_text : std::string());
  KORBEL_PIM_PRUEFEN(store_.assist_merken(k, id, "entwurf", stand, inhalt, "uebernommen", wann));
  return {};
}

ApiErgebnis<std::optional<dto::EntwurfVermerkDto>> Leser::entwurf_vermerk(std::optional<std::string_view> konto,
                                                                          std::string_view id) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(alle, store_.assist_alles(k, id));
  const auto e = std::find_if(alle.begin(), alle.end(), [](const auto& a) { return a.art == "entwurf"; });
  if (e == alle.end()) return std::optional<dto::EntwurfVermerkDto>();
  auto gelesen = korbel_basis::json::aus_text<dto::EntwurfVermerkDto>(e->inhalt);
  if (!gelesen) return std::optional<dto::EntwurfVermerkDto>();
  return std::optional<dto::EntwurfVermerkDto>(std::move(*gelesen));
}

ApiErgebnis<std::vector<std::string>> Leser::entwuerfe_vorhanden(std::optional<std::string_view> konto,
                                                                 std::string_view ordner) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(ids, store_.assist_vorhanden(k, "entwurf", ordner));
  return ids;
}

}  // namespace korbel_app::sicht
