#include "core/mutation_json.hpp"

#include <cstdint>
#include <vector>

#include "basis/base64.hpp"
#include "basis/json/schreiber.hpp"
#include "basis/json/struktur.hpp"
#include "core/model_json.hpp"

namespace korbel_core::backend {
namespace json = korbel_basis::json;
namespace {

using M = Mutation;

// Bytes are written as one Base64 string; rows written before that hold an array of integers 0..255, which is
// still read. A MIME text with a large attachment is several megabytes, and the array form costs up to four
// bytes of text and a parsed number per byte.
struct BytesLeser {
  json::Ergebnis<void> operator()(json::Leser& l, std::string& ziel) const {
    if (l.leerraum() != '"') {
      std::vector<std::uint8_t> bytes;
      if (auto r = json_lesen(l, bytes); !r) return r;
      ziel.assign(bytes.begin(), bytes.end());
      return {};
    }
    std::string text;
    if (auto r = json_lesen(l, text); !r) return r;
    auto bytes = korbel_basis::base64::dekodieren(text);
    if (!bytes) {
      return std::unexpected(
          l.verorten(json::falscher_wert(json::beschreibung_text(text.substr(0, 40)), "bytes in Base64")));
    }
    ziel = std::move(*bytes);
    return {};
  }
};

constexpr auto kMutation = json::varianten<Mutation>(
    json::variante("MarkRead",
                   json::struktur<M::MarkRead>("struct variant Mutation::MarkRead", json::feld("id", &M::MarkRead::id),
                                               json::feld("read", &M::MarkRead::read))),
    json::variante("Flag",
                   json::struktur<M::Flag>("struct variant Mutation::Flag",  //
                                           json::feld("id", &M::Flag::id), json::feld("flagged", &M::Flag::flagged))),
    json::variante("MarkAnswered", json::struktur<M::MarkAnswered>("struct variant Mutation::MarkAnswered",
                                                                   json::feld("id", &M::MarkAnswered::id),
                                                                   json::feld("antwort", &M::MarkAnswered::antwort))),
    json::variante("SetCategories",
                   json::struktur<M::SetCategories>("struct variant Mutation::SetCategories",
                                                    json::feld("id", &M::SetCategories::id),
                                                    json::feld("kategorien", &M::SetCategories::kategorien))),
    json::variante("Move", json::struktur<M::Move>("struct variant Mutation::Move",  //
                                                   json::feld("id", &M::Move::id), json::feld("to", &M::Move::to),
                                                   json::feld_vorgabe("internet_id", &M::Move::internet_id))),
    json::variante("Delete", json::struktur<M::Delete>("struct variant Mutation::Delete",  //
                                                       json::feld("id", &M::Delete::id))),
    json::variante("SaveDraft",
                   json::struktur<M::SaveDraft>("struct variant Mutation::SaveDraft",
                                                json::feld("client_token", &M::SaveDraft::client_token),
                                                json::feld("raw_mime", &M::SaveDraft::raw_mime, BytesLeser{}))),
    json::variante("Send", json::struktur<M::Send>("struct variant Mutation::Send",
                                                   json::feld("client_token", &M::Send::client_token),
                                                   json::feld("raw_mime", &M::Send::raw_mime, BytesLeser{}))));

// {"Send":{"client_token":…,"raw_mime":"…"}} (or SaveDraft) written straight into a text of its final size: Base64
// needs no escaping, and the MIME text of a mail with large attachments is tens of megabytes, which a Base64 copy
// handed to the writer and the writer's growing text would each hold once more.
std::string mime_auftrag(std::string_view variante, const std::string& client_token, const std::string& raw_mime) {
  std::string aus;
  aus.reserve(48 + variante.size() + client_token.size() * 2 + (raw_mime.size() + 2) / 3 * 4);
  aus.append("{\"").append(variante).append("\":{\"client_token\":");
  json::text_anhaengen(aus, client_token);
  aus.append(",\"raw_mime\":\"");
  korbel_basis::base64::anhaengen(aus, raw_mime);
  aus.append("\"}}");
  return aus;
}

template <class... F>
struct Besuch : F... {
  using F::operator()...;
};
template <class... F>
Besuch(F...) -> Besuch<F...>;

}  // namespace

std::string mutation_json(const Mutation& m) {
  if (const auto* v = std::get_if<M::Send>(&m.wert)) return mime_auftrag("Send", v->client_token, v->raw_mime);
  if (const auto* v = std::get_if<M::SaveDraft>(&m.wert))
    return mime_auftrag("SaveDraft", v->client_token, v->raw_mime);
  json::Schreiber s;
  s.objekt();
  std::visit(Besuch{
                 [&](const M::MarkRead& v) {
                   s.schluessel("MarkRead").objekt().schluessel("id").text(v.id.text());
                   s.schluessel("read").wahr(v.read).ende();
                 },
                 [&](const M::Flag& v) {
                   s.schluessel("Flag").objekt().schluessel("id").text(v.id.text());
                   s.schluessel("flagged").wahr(v.flagged).ende();
                 },
                 [&](const M::MarkAnswered& v) {
                   s.schluessel("MarkAnswered").objekt().schluessel("id").text(v.id.text());
                   s.schluessel("antwort").text(model::antwort_text(v.antwort)).ende();
                 },
                 [&](const M::SetCategories& v) {
                   s.schluessel("SetCategories").objekt().schluessel("id").text(v.id.text());
                   s.schluessel("kategorien").liste();
                   for (const auto& k : v.kategorien) s.text(k);
                   s.ende().ende();
                 },
                 [&](const M::Move& v) {
                   s.schluessel("Move").objekt().schluessel("id").text(v.id.text());
                   s.schluessel("to").text(v.to.text());
                   if (v.internet_id) s.schluessel("internet_id").text(*v.internet_id);
                   s.ende();
                 },
                 [&](const M::Delete& v) { s.schluessel("Delete").objekt().schluessel("id").text(v.id.text()).ende(); },
                 // Written above, without the writer.
                 [](const M::SaveDraft&) {},
                 [](const M::Send&) {},
             },
             m.wert);
  s.ende();
  return std::move(s).ergebnis();
}

json::Ergebnis<void> json_lesen(json::Leser& l, Mutation& ziel) { return kMutation.lesen_in(l, ziel); }

json::Ergebnis<Mutation> mutation_aus_json(std::string_view text) { return json::aus_text<Mutation>(text); }

}  // namespace korbel_core::backend
