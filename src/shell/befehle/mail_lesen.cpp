// The reading mail commands: folders, message lists, one message (with its refresh), counts, search, replies,
// addresses and category colours. They read the store through the UI reader; only the refresh of an incomplete
// message and the meaning search reach the core, and neither ever waits for it.
#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "app/dto/mail.hpp"
#include "app/sicht/listentext.hpp"
#include "shell/befehle/lesersperre.hpp"
#include "shell/befehle/mail.hpp"
#include "shell/befehle/mail_rahmen.hpp"
#include "shell/befehle/suchruhe.hpp"

namespace korbel::befehle {
namespace {

namespace dto = korbel_app::dto;
using korbel_app::sicht::Suchweite;

constexpr std::uint32_t listengrenze = 10'000;
constexpr std::uint32_t volltext_grenze = 60;
constexpr std::uint32_t bedeutung_grenze = 8;

auto als_json = [](const auto& d) -> Ergebnis { return dto::dto_json(d); };
auto als_texte = [](const std::vector<std::string>& t) -> Ergebnis { return json_antwort(t); };

// A stored copy that lacks what the server can still give: pictures referred to by content id, the list of
// attachments, or the kind of a meeting request.
bool unvollstaendig(const dto::MessageDetailDto& m) {
  if (m.html && m.html->find("cid:") != std::string::npos) return true;
  if (m.hasAttachments && m.anhaenge.empty()) return true;
  return m.anlass && m.anlass->art == "termin" && !m.anlass->einladung;
}

// The messages refreshed in this run. A copy that stays incomplete after its refresh (a picture the server does
// not embed either) is not fetched again on every opening, and its list does not reload for ever.
class Aufgefrischt {
 public:
  bool schon(const std::string& schluessel) {
    std::lock_guard sperre(mutex_);
    return erledigt_.contains(schluessel);
  }
  void merken(std::string schluessel) {
    std::lock_guard sperre(mutex_);
    erledigt_.insert(std::move(schluessel));
  }

 private:
  std::mutex mutex_;
  std::set<std::string> erledigt_;
};

Aufgefrischt& aufgefrischt() {
  static Aufgefrischt a;
  return a;
}

// The refresh job: only tries the core, so that opening a message never queues behind a synchronisation (the
// next opening tries again). The counter rises only when the stored copy changed.
void auffrischen(Ruf& ruf, std::optional<std::string> konto, std::string id) {
  auto kern = ruf.zustand().kern;
  auto stand = ruf.zustand().stand;
  if (!kern) return;
  std::string schluessel = konto.value_or("") + '\x01' + id;
  if (aufgefrischt().schon(schluessel)) return;
  ruf.hintergrund([kern, stand, konto = std::move(konto), id = std::move(id), schluessel = std::move(schluessel)] {
    auto versuch = kern->versuchen();
    if (!versuch || !*versuch) return;
    auto& api = ***versuch;
    aufgefrischt().merken(schluessel);
    const std::string name = korbel_app::api::konto_oder_verbundenes(konto, api.hauptkonto());
    auto vorher = api.store().message_row(name, id);
    auto r = api.nachricht_auffrischen(id, konto);
    if (!r || !*r) return;
    auto nachher = api.store().message_row(name, id);
    if (!vorher || !nachher || *vorher != *nachher) stand->fetch_add(1);
  });
}

// Adds the meaning search's hits to a full-text result. Tries the core twice (around the embedding of the query,
// which runs without it) and never waits for it; a failure only marks the result.
void bedeutung_ergaenzen(AppState& s, dto::SuchergebnisDto& r, std::string_view anfrage, Suchweite weite,
                         std::string_view konto, std::string_view ordner) {
  constexpr const char* besetzt = "besetzt";
  auto fehler = [&](std::string klage) {
    r.bedeutung = "fehler";
    r.klage = std::move(klage);
  };
  if (!s.kern) {
    r.bedeutung = "unverfuegbar";
    return;
  }
  std::optional<korbel_app::api::Api::Bedeutungsfrage> frage;
  {
    auto versuch = s.kern->versuchen();
    if (!versuch) return void(r.bedeutung = besetzt);
    if (!*versuch) return fehler(versuch->error().text());
    auto f = (**versuch)->bedeutung_vorbereiten(anfrage);
    if (!f) return fehler("Die Bedeutungssuche ging nicht: " + f.error().text());
    frage = std::move(*f);
  }
  if (!frage) return void(r.bedeutung = "unverfuegbar");
  auto vektor = korbel_app::api::Api::frage_einbetten(*frage);
  if (!vektor) return void(r.bedeutung = "unverfuegbar");
  auto versuch = s.kern->versuchen();
  if (!versuch) return void(r.bedeutung = besetzt);
  if (!*versuch) return fehler(versuch->error().text());
  auto liste = (**versuch)->bedeutung_finden(*vektor, weite, konto, ordner, bedeutung_grenze,
                                             korbel_app::api::Api::pflichtwoerter(*frage));
  if (!liste) return fehler("Die Bedeutungssuche ging nicht: " + liste.error().text());

  std::set<std::pair<std::string, std::string>> schon;
  for (const auto& t : r.treffer) schon.emplace(t.konto, t.id);
  std::uint64_t neu = 0;
  for (auto& t : *liste) {
    if (!schon.emplace(t.konto, t.id).second) continue;
    r.treffer.push_back(std::move(t));
    ++neu;
  }
  r.gesamt += neu;
  r.bedeutung = neu > 0 ? "beigetragen" : "nichts";
}

bool leer(std::string_view t) { return t.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

Ergebnis folders(Ruf& ruf) {
  const auto konto = ruf.text_opt("konto");
  return mail::abgefangen("Die Ordnerliste liess sich nicht holen: {}", [&] {
    return mail::im_leser(ruf.zustand().leser,
                          [&](Leser& l) { return antwort_aus(konto ? l.folders_von(*konto) : l.folders(), als_json); });
  });
}

Ergebnis messages(Ruf& ruf) {
  const auto ordner = ruf.text_opt("folder");
  const auto konto = ruf.text_opt("konto");
  // `erste`: only the newest rows of the same list, for a first screen while the whole list is on its way. `ab`:
  // the list from that row on, so that it can be fetched in pieces; every piece stays inside the whole list's
  // rows, so the pieces joined are the whole list.
  const auto erste = ruf.uint64_opt("erste");
  const auto ab = static_cast<std::uint32_t>(std::min<std::uint64_t>(ruf.uint64_opt("ab").value_or(0), listengrenze));
  const auto grenze =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(erste.value_or(listengrenze), listengrenze - ab));
  return mail::abgefangen("Die Liste liess sich nicht holen: {}", [&] {
    return mail::im_leser(ruf.zustand().leser, [&](Leser& l) {
      return antwort_aus(korbel_app::sicht::messages_text(l, mail::sicht(konto), mail::sicht(ordner), grenze, ab),
                         [](std::string text) -> Ergebnis { return text; });
    });
  });
}

Ergebnis message(Ruf& ruf) {
  const std::string& id = ruf.text("id");
  const auto konto = ruf.text_opt("konto");
  return mit_leser(ruf, [&](Leser& l) -> Ergebnis {
    auto m = konto ? l.message_von(*konto, id) : l.message(id);
    if (!m) return std::unexpected(fehlertext(m.error()));
    if (!*m) return null_antwort();
    if (unvollstaendig(**m)) auffrischen(ruf, konto, id);
    return dto::dto_json(**m);
  });
}

Ergebnis bestand(Ruf& ruf) {
  const auto konto = ruf.text_opt("konto");
  return mit_leser(ruf,
                   [&](Leser& l) { return antwort_aus(l.bestand(mail::sicht(konto), mail::jetzt_ms()), als_json); });
}

Ergebnis suche(Ruf& ruf) {
  const std::string& anfrage = ruf.text("query");
  const std::string& bereich = ruf.text("bereich");
  const auto konto = ruf.text_opt("konto");
  const auto ordner = ruf.text_opt("ordner");
  korbel_app::sicht::Suchfilter filter;
  filter.vonMs = ruf.int64_opt("vonMs");
  filter.bisMs = ruf.int64_opt("bisMs");
  filter.nurAnhang = ruf.wahr_opt("nurAnhang").value_or(false);
  filter.vonAdresse = mail::getrimmt(ruf.text_opt("vonAdresse")).value_or("");
  filter.nurBetreff = ruf.wahr_opt("nurBetreff").value_or(false);
  const bool nach_datum = ruf.wahr_opt("nachDatum").value_or(false);

  dto::SuchergebnisDto ergebnis;
  std::string bedeutungskonto;
  auto gesucht = mit_leser(ruf, [&](Leser& l) -> Ergebnis {
    if (auto k = mail::getrimmt(konto)) {
      bedeutungskonto = *k;
    } else {
      auto aktuell = l.konto();
      if (!aktuell) return std::unexpected(fehlertext(aktuell.error()));
      bedeutungskonto = aktuell->value_or("");
    }
    auto r = l.suche(anfrage, bereich, mail::sicht(konto), mail::sicht(ordner), filter, volltext_grenze, nach_datum);
    if (!r) return std::unexpected(fehlertext(r.error()));
    ergebnis = std::move(*r);
    return null_antwort();
  });
  mail::nach_suche(ruf.zustand().leser);
  if (!gesucht) return gesucht;
  if (!leer(anfrage)) {
    bedeutung_ergaenzen(ruf.zustand(), ergebnis, anfrage, Suchweite::aus_text(bereich), bedeutungskonto,
                        mail::getrimmt(ordner).value_or(""));
  }
  return dto::dto_json(ergebnis);
}

Ergebnis antwort_suchen(Ruf& ruf) {
  const std::string& id = ruf.text("id");
  const auto konto = ruf.text_opt("konto");
  return mit_leser(ruf, [&](Leser& l) { return antwort_aus(l.antwort_suchen(mail::sicht(konto), id), als_json); });
}

Ergebnis eigene_adressen(Ruf& ruf) {
  return mit_leser(ruf, [](Leser& l) { return antwort_aus(l.eigene_adressen(), als_texte); });
}

Ergebnis adressen(Ruf& ruf) {
  return mail::abgefangen("Die Adressen liessen sich nicht holen: {}", [&] {
    return mail::im_leser(ruf.zustand().leser_hintergrund,
                          [](Leser& l) { return antwort_aus(l.adressen(), als_json); });
  });
}

Ergebnis kategorie_farben(Ruf& ruf) {
  return mail::abgefangen("Die Kategorien liessen sich nicht holen: {}", [&] {
    return mail::im_leser(ruf.zustand().leser, [](Leser& l) { return antwort_aus(l.kategorie_farben(), als_json); });
  });
}

}  // namespace korbel::befehle
