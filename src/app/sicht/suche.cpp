// The full-text search over the store's index of mail, and the search for the user's replies to a message.
#include <malloc.h>

#include <algorithm>

#include "app/sicht/konto_wahl.hpp"
#include "app/sicht/leser.hpp"
#include "app/sicht/suchweite.hpp"
#include "basis/unicode.hpp"

namespace korbel_app::sicht {

namespace uc = korbel_basis::unicode;
namespace km = korbel_core::model;
using api::ApiErgebnis;
using api::ApiError;

namespace {

std::optional<std::string> nicht_leer_getrimmt(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto t = uc::trimmen(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool gleich_ohne_ascii_fall(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = a[i];
    auto y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::uint64_t zahl(std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }

// How complete the reply search is, from the first sent-mail folder and its stored and reported counts.
std::string hinweis(const std::vector<km::Folder>& ordner, const std::map<std::string, korbel_store::OrdnerZaehler>& z,
                    bool gefunden, bool ohne_faden) {
  const auto gesendet =
      std::find_if(ordner.begin(), ordner.end(), [](const km::Folder& o) { return o.role == km::FolderRole::sent; });
  if (gesendet == ordner.end()) {
    if (gefunden) return {};
    return "Die Antwort liegt nicht im lokalen Bestand. Ein Ordner „Gesendet“ ist in diesem Postfach nicht bekannt — "
           "solange er fehlt, kann die Antwort hier gar nicht liegen.";
  }
  const auto eintrag = z.find(gesendet->id.text());
  const std::uint32_t q = eintrag == z.end() ? 0 : eintrag->second.anzahl;
  const std::uint32_t r = gesendet->total;
  const std::string anzahl =
      r != 0 ? std::to_string(q) + " von " + std::to_string(r) + " Nachrichten" : std::to_string(q) + " Nachrichten";
  std::string text;
  if (gefunden) {
    if (r > q) {
      text = "Der Ordner „" + gesendet->name + "“ ist nur zum Teil abgeglichen (" + anzahl +
             ") — weitere Antworten können hier fehlen.";
    }
    return text;
  }
  if (q == 0) {
    text = "Die Antwort liegt nicht im lokalen Bestand; der Ordner „" + gesendet->name + "“ ist nicht abgeglichen (" +
           anzahl + ").";
  } else {
    text = "Im lokalen Bestand steht keine Antwort in diesem Gesprächsfaden. Der Ordner „" + gesendet->name + "“ hat " +
           anzahl + " hier — wurde von einem anderen Gerät geantwortet, fehlt sie noch.";
  }
  if (ohne_faden) {
    text +=
        " Zu dieser Nachricht hat der Anbieter keinen Gesprächsfaden geliefert — sie steht in der Ablage für sich "
        "allein.";
  }
  return text;
}

}  // namespace

dto::SuchtrefferDto treffer_dto(korbel_store::Suchtreffer t) {
  dto::SuchtrefferDto d;
  d.fromLabel = (t.from_name && !uc::trimmen(*t.from_name).empty()) ? *t.from_name : t.from_email;
  d.id = std::move(t.id);
  d.konto = std::move(t.konto);
  d.ordner = std::move(t.ordner);
  d.ordnerName = std::move(t.ordner_name);
  d.subject = std::move(t.subject);
  d.receivedAt = t.received_at;
  d.gelesen = t.is_read;
  d.ausschnitt = std::move(t.ausschnitt);
  d.quelle = "volltext";
  d.hatAnhang = t.hat_anhang;
  d.ausstehend = t.ausstehend;
  if (t.anlass) d.anlass = dto::anlass_dto(*t.anlass);
  return d;
}

ApiErgebnis<dto::SuchergebnisDto> Leser::suche(std::string_view anfrage, std::string_view bereich,
                                               std::optional<std::string_view> konto,
                                               std::optional<std::string_view> ordner, const Suchfilter& filter,
                                               std::uint32_t limit, bool nach_datum) {
  const auto weite = Suchweite::aus_text(bereich);
  std::string k;
  if (auto gegeben = nicht_leer_getrimmt(konto)) {
    k = std::move(*gegeben);
  } else {
    KORBEL_PIM_LESEN(aktuell, konto_wahl::aktuell(store_));
    k = std::move(aktuell);
  }
  const auto o = nicht_leer_getrimmt(ordner);
  korbel_store::Suchbereich wo;
  std::string bereich_text;
  switch (weite.wert()) {
    case Suchweite::Ordner:
      if (!o || k.empty()) return std::unexpected(ApiError::ablage("Für die Suche im Ordner muss einer gewählt sein."));
      wo = korbel_store::bereich::Ordner{k, *o};
      bereich_text = "ordner";
      break;
    case Suchweite::Konto:
      if (k.empty()) {
        return std::unexpected(
            ApiError::ablage("Es ist kein Postfach verbunden — im Bereich „alles“ lässt sich trotzdem suchen."));
      }
      wo = korbel_store::bereich::Konto{k};
      bereich_text = "postfach";
      break;
    case Suchweite::Alles:
      wo = korbel_store::bereich::Alle{};
      bereich_text = "alles";
      break;
  }
  const korbel_store::Suchfilter f{filter.vonMs, filter.bisMs, filter.vonAdresse, filter.nurAnhang, filter.nurBetreff};
  KORBEL_PIM_LESEN(gefunden, store_.volltext_suchen_zaehlen(anfrage, wo, f, limit, nach_datum));
  auto& treffer = gefunden.treffer;
  const auto gesamt = gefunden.gesamt;
  KORBEL_PIM_LESEN(offen, store_.volltext_offen());
  dto::SuchergebnisDto r;
  r.treffer.reserve(treffer.size());
  for (auto& t : treffer) r.treffer.push_back(treffer_dto(std::move(t)));
  r.gesamt = zahl(gesamt);
  r.bedeutung = "unverfuegbar";
  r.aufbauOffen = zahl(offen);
  r.bereich = std::move(bereich_text);
  return r;
}

ApiErgebnis<void> Leser::suchspeicher_abgeben() {
  auto r = store_.suchspeicher_abgeben();
  ::malloc_trim(0);
  if (!r) return std::unexpected(ApiError(std::move(r.error())));
  return {};
}

ApiErgebnis<dto::AntwortSucheDto> Leser::antwort_suchen(std::optional<std::string_view> konto, std::string_view id) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(nachricht, store_.message_row(k, id));
  if (!nachricht) return std::unexpected(ApiError::not_found(std::string(id)));
  KORBEL_PIM_LESEN(ordner, store_.folders(k));
  KORBEL_PIM_LESEN(zaehler, store_.ordner_zaehler(k));
  KORBEL_PIM_LESEN(faden, store_.faden_leicht(k, nachricht->thread, 200));
  dto::AntwortSucheDto r;
  for (auto& m : faden) {
    if (m.id == nachricht->id || m.received_at < nachricht->received_at) continue;
    const auto o =
        std::find_if(ordner.begin(), ordner.end(), [&](const km::Folder& f) { return f.id.text() == m.folder; });
    std::string woher;
    if (o != ordner.end() && o->role == km::FolderRole::sent) {
      woher = "gesendet";
    } else if (o != ordner.end() && o->role == km::FolderRole::drafts) {
      continue;
    } else if (gleich_ohne_ascii_fall(m.from_email, k)) {
      woher = "eigen";
    } else {
      continue;
    }
    r.treffer.push_back({m.id, m.folder, o != ordner.end() ? o->name : std::string(), std::move(m.subject),
                         std::move(m.empfaenger), m.received_at, std::move(woher)});
  }
  std::stable_sort(r.treffer.begin(), r.treffer.end(),
                   [](const auto& a, const auto& b) { return a.receivedAt > b.receivedAt; });
  r.hinweis = hinweis(ordner, zaehler, !r.treffer.empty(), nachricht->thread == nachricht->id);
  return r;
}

}  // namespace korbel_app::sicht
