#include "shell/mitarbeiter/kontext/initiative.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "basis/json/baum.hpp"
#include "basis/sha256.hpp"
#include "basis/unicode.hpp"
#include "shell/mitarbeiter/speicher.hpp"
#include "store/sqlite.hpp"

namespace korbel::mitarbeiter::kontext::initiative {

namespace sql = korbel_store::sqlite;
namespace u = korbel_basis::unicode;
using Json = nlohmann::json;
using korbel::mitarbeiter::speicher::Speicher;

namespace {

constexpr int64_t kTag = 86'400'000;

std::optional<int64_t> ganz(const Json& o, const char* name) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(name);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<int64_t>();
}

Json feld(const Json& o, const char* name) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(name);
  return it == o.end() ? Json(nullptr) : *it;
}

int rang(const std::string& art) {
  if (art == "widerspruch") return 0;
  if (art == "abgelaufen") return 1;
  return 2;
}

Vorschlag erinnerungsvorschlag(const std::string& art, int64_t id, Json daten, const Json& pflege) {
  Vorschlag v;
  v.art = art;
  v.bezug = id;
  v.daten = std::move(daten);
  if (art == "widerspruch") {
    v.frage = fmt::format(
        "Zu Erinnerung {} liegen widersprüchliche Angaben vor. Soll ich die Belege vergleichen und dir die offene "
        "Entscheidung erklären?",
        id);
    v.auftrag = fmt::format("Vergleiche die Belege zu Erinnerung {}. Lass die gültige Angabe noch offen.", id);
    v.spaeter = fmt::format("Den Widerspruch zu Erinnerung {} später klären.", id);
  } else if (art == "abgelaufen") {
    v.frage = fmt::format(
        "Die Gültigkeit von Erinnerung {} ist abgelaufen. Soll ich mit dir prüfen, ob sie noch stimmt und eine neue "
        "Gültigkeit sinnvoll ist?",
        id);
    v.auftrag = fmt::format("Prüfe Erinnerung {} und schlage eine passende Gültigkeit vor. Noch nichts ändern.", id);
    v.spaeter = fmt::format("Die Gültigkeit von Erinnerung {} später prüfen.", id);
  } else {
    const bool abweichung = feld(pflege, "pruefstatus") == Json("abweichung");
    v.frage = fmt::format(
        "Erinnerung {}: {} Soll ich die Quelle lesend prüfen und den nächsten Klärungsschritt vorschlagen?", id,
        abweichung ? "Die letzte Quellenprüfung hat eine Abweichung ergeben."
                   : "Die eingerichtete Quelle bestätigt die Angabe derzeit nicht verlässlich.");
    v.auftrag = fmt::format("Prüfe die Fachquelle zu Erinnerung {} und erkläre den nächsten Klärungsschritt.", id);
    v.spaeter = fmt::format("Die Fachquelle zu Erinnerung {} später klären.", id);
  }
  return v;
}

Vorschlag pflegevorschlag() {
  return Vorschlag{
      "Ich verwende inzwischen mehrere Erinnerungen zu diesem Thema. Wir können wichtige Angaben anheften, ihre "
      "Gültigkeit festlegen und Themenzuordnungen korrigieren. Soll ich dir helfen, eine passende Pflege für dieses "
      "Thema festzulegen?",
      "Schlage eine passende Gedächtnispflege für dieses Thema vor. Noch nichts ändern.",
      "Die Gedächtnispflege später besprechen.",
      Json(1),
      "pflege",
      0};
}

Vorschlag bereinigungsvorschlag(const Json& archiv) {
  return Vorschlag{
      "Ein ruhendes Themenarchiv erfüllt deine Aufbewahrungsregel. Soll ich dir den Umfang und den Weg zur "
      "Löschvorschau zeigen, damit du über die Bereinigung entscheiden kannst?",
      "Zeige mir die fälligen Themenarchive und den Umfang einer möglichen Gedächtnisbereinigung.",
      "Die Gedächtnisbereinigung später besprechen.",
      archiv,
      "bereinigung",
      ganz(feld(archiv, "thema"), "id").value_or(0)};
}

std::optional<int64_t> dezimal(const std::string& text) {
  int64_t wert = 0;
  const auto* ende = text.data() + text.size();
  auto [p, f] = std::from_chars(text.data(), ende, wert);
  if (f != std::errc() || p != ende) return std::nullopt;
  return wert;
}

}  // namespace

std::vector<Vorschlag> kandidaten(const std::vector<Json>& fakten, const std::vector<int64_t>& benutzt) {
  const std::set<int64_t> benutzte(benutzt.begin(), benutzt.end());
  std::set<int64_t> alle;
  std::set<int64_t> gewaehlt;
  for (const auto& f : fakten) {
    if (auto id = ganz(f, "erinnerung")) {
      alle.insert(*id);
      if (benutzte.contains(*id)) gewaehlt.insert(*id);
    }
  }
  std::vector<Vorschlag> aus;
  for (int64_t id : gewaehlt) {
    std::vector<const Json*> eintraege;
    for (const auto& f : fakten) {
      if (ganz(f, "erinnerung") == id) eintraege.push_back(&f);
    }
    const Json* aktuell = nullptr;
    for (const Json* e : eintraege) {
      if (feld(*e, "version") == feld(*e, "aktuell")) {
        aktuell = e;
        break;
      }
    }
    if (!aktuell) continue;
    const Json pflege = feld(*aktuell, "pflege");
    std::vector<int64_t> versionen;
    for (const Json* e : eintraege) {
      if (auto v = ganz(*e, "version")) versionen.push_back(*v);
    }
    std::sort(versionen.begin(), versionen.end());
    Json daten = Json::object();
    daten["versionen"] = versionen;
    daten["aktuell"] = feld(*aktuell, "aktuell");
    for (const char* k : {"gueltigBis", "referenz", "pruefstatus", "zustand"}) daten[k] = feld(pflege, k);
    const bool widerspruch = std::any_of(eintraege.begin(), eintraege.end(),
                                         [](const Json* e) { return feld(*e, "widerspruch") == Json(true); });
    if (widerspruch) {
      aus.push_back(erinnerungsvorschlag("widerspruch", id, std::move(daten), pflege));
    } else if (feld(pflege, "zustand") == Json("abgelaufen")) {
      aus.push_back(erinnerungsvorschlag("abgelaufen", id, std::move(daten), pflege));
    } else if (feld(pflege, "erneutPruefen") == Json(true) && feld(pflege, "referenz").is_object()) {
      aus.push_back(erinnerungsvorschlag("quelle", id, std::move(daten), pflege));
    }
  }
  std::stable_sort(aus.begin(), aus.end(),
                   [](const Vorschlag& a, const Vorschlag& b) { return rang(a.art) < rang(b.art); });
  if (alle.size() > 2 && !gewaehlt.empty()) aus.push_back(pflegevorschlag());
  return aus;
}

std::string abdruck(const Vorschlag& v) { return korbel_basis::sha256::hex(v.daten.dump()); }

std::string block(const Vorschlag& v) {
  return "\n\n" + v.frage + "\n\n```vorschlaege\n" + Json::array({v.auftrag, v.spaeter}).dump() + "\n```";
}

std::expected<bool, std::string> antwort_speichern(Speicher& speicher, int64_t arbeit, std::string_view antwort,
                                                   const std::vector<int64_t>& benutzt, int64_t jetzt) {
  auto& db = speicher.verbindung();
  const int64_t gespraech = speicher.gespraech();
  auto t = sql::Transaktion::beginnen(db, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error().meldung);
  const auto zahl = [](sql::Anweisung& st) { return st.ganzzahl(0); };
  auto offen = db.erste(
      "SELECT count(*) FROM arbeit WHERE id=? AND gespraech=? AND art='chat' AND status NOT IN "
      "('abgebrochen','erledigt')",
      zahl, arbeit, gespraech);
  if (!offen) return std::unexpected(offen.error().meldung);
  auto beantwortet = db.erste("SELECT count(*) FROM nachrichten WHERE arbeit=? AND gespraech=? AND rolle='assistent'",
                              zahl, arbeit, gespraech);
  if (!beantwortet) return std::unexpected(beantwortet.error().meldung);
  if (offen->value_or(0) == 0) return false;
  if (beantwortet->value_or(0) > 0) return true;

  std::string text =
      u::trimmen(antwort).empty() ? std::string("Erledigt; siehe Aktionsprotokoll.") : std::string(antwort);
  auto inhalt = db.erste(
      "SELECT inhalt FROM arbeit WHERE id=?", [](sql::Anweisung& st) { return st.text(0); }, arbeit);
  if (!inhalt) return std::unexpected(inhalt.error().meldung);
  std::string anfrage;
  if (*inhalt) {
    const Json j = korbel_basis::json::lesen(**inhalt).value_or(Json());
    if (j.is_object() && j.contains("text") && j["text"].is_string()) anfrage = u::klein(j["text"].get<std::string>());
  }
  const bool abgelehnt = anfrage.find("später") != std::string::npos ||
                         anfrage.find("nicht jetzt") != std::string::npos ||
                         anfrage.find("keine vorschläge") != std::string::npos || u::trimmen(anfrage) == "nein";
  auto freigabe = db.erste("SELECT count(*) FROM aktionen WHERE gespraech=? AND status='freigabe'", zahl, gespraech);
  if (!freigabe) return std::unexpected(freigabe.error().meldung);
  auto einstellungen = speicher.einstellungen();
  if (!einstellungen) return std::unexpected(einstellungen.error());

  if (einstellungen->proaktiv && !abgelehnt && freigabe->value_or(0) == 0 && text.find('?') == std::string::npos &&
      text.find("```vorschlaege") == std::string::npos) {
    auto thema = speicher.thema();
    if (!thema) return std::unexpected(thema.error());
    const auto thema_id = ganz(*thema, "id");
    if (!thema_id) return std::unexpected("Thema fehlt.");
    const std::string zuletzt_schluessel = fmt::format("initiativeZuletzt:{}", *thema_id);
    auto zuletzt = speicher.meta(zuletzt_schluessel);
    if (!zuletzt) return std::unexpected(zuletzt.error());
    bool kuerzlich = false;
    if (*zuletzt) {
      if (auto z = dezimal(**zuletzt)) {
        const int64_t abstand = (jetzt >= 0 && *z < 0 && jetzt > INT64_MAX + *z) ? INT64_MAX : jetzt - *z;
        kuerzlich = abstand < kTag;
      }
    }
    auto fakten = speicher.fakten();
    if (!fakten) return std::unexpected(fakten.error());
    auto liste = kandidaten(*fakten, benutzt);
    if (auto faellig = speicher.aufbewahrung_faellige(jetzt)) {
      for (const auto& archiv : *faellig) liste.push_back(bereinigungsvorschlag(archiv));
    }
    for (const auto& v : liste) {
      if (v.art == "pflege" && kuerzlich) continue;
      const int64_t ort = v.art == "bereinigung" ? v.bezug : *thema_id;
      const std::string schluessel = fmt::format("initiative:{}:{}:{}", ort, v.art, v.bezug);
      auto bisher = speicher.meta(schluessel);
      if (!bisher) return std::unexpected(bisher.error());
      const std::string fp = abdruck(v);
      if (*bisher && **bisher == fp) continue;
      text += block(v);
      if (auto r = speicher.setzen(schluessel, fp); !r) return std::unexpected(r.error());
      if (auto r = speicher.setzen(zuletzt_schluessel, std::to_string(jetzt)); !r) return std::unexpected(r.error());
      break;
    }
  }
  if (auto r = speicher.nachricht_arbeit(arbeit, text, jetzt); !r) return std::unexpected(r.error());
  if (auto r = t->festschreiben(); !r) return std::unexpected(r.error().meldung);
  return true;
}

}  // namespace korbel::mitarbeiter::kontext::initiative
