#include "shell/mitarbeiter/kontext/intelligenz.hpp"

#include <fmt/core.h>

#include <re2/re2.h>

#include <set>
#include <vector>

#include "basis/json/baum.hpp"
#include "basis/unicode.hpp"
#include "shell/mitarbeiter/kontext/semantik.hpp"
#include "shell/mitarbeiter/speicher.hpp"

namespace korbel::mitarbeiter::kontext::intelligenz {

namespace u = korbel_basis::unicode;
using Json = nlohmann::json;
using korbel::mitarbeiter::speicher::Speicher;

namespace {

constexpr uint64_t kGrenze = 8000;
constexpr std::size_t kHoechstErinnerungen = 80;
constexpr std::size_t kHoechstFaeden = 120;
constexpr std::size_t kBisher = 4;
constexpr std::size_t kBisherZeichen = 1000;
constexpr uint32_t kAntwortToken = 2500;

Json objektschema(std::initializer_list<std::pair<const char*, const char*>> felder) {
  Json eigenschaften = Json::object();
  Json pflicht = Json::array();
  for (const auto& [name, typ] : felder) {
    eigenschaften[name] = Json{{"type", typ}};
    pflicht.push_back(name);
  }
  return Json{
      {"type", "object"}, {"properties", eigenschaften}, {"required", pflicht}, {"additionalProperties", false}};
}

// An object with exactly these keys; the value's type is checked by the caller.
bool genau(const Json& o, std::initializer_list<const char*> namen) {
  if (!o.is_object() || o.size() != namen.size()) return false;
  for (const char* n : namen) {
    if (!o.contains(n)) return false;
  }
  return true;
}

bool zahl(const Json& w) { return w.is_number(); }
bool ganz(const Json& w) { return w.is_number_integer() && !(w.is_number_unsigned() && w.get<uint64_t>() > INT64_MAX); }

}  // namespace

Json antwortschema() {
  Json thema = objektschema({{"titel", "string"}, {"sicherheit", "number"}});
  Json fakt = objektschema({{"thema", "string"},
                            {"schluessel", "string"},
                            {"text", "string"},
                            {"zitat", "string"},
                            {"bestehend", "integer"},
                            {"sicherheit", "number"},
                            {"begruendung", "string"}});
  return Json{{"type", "object"},
              {"properties",
               {{"themen", {{"type", "array"}, {"items", thema}}}, {"fakten", {{"type", "array"}, {"items", fakt}}}}},
              {"required", {"themen", "fakten"}},
              {"additionalProperties", false}};
}

std::expected<ThemenAnalyse, std::string> analyse_lesen(std::string_view text) {
  const std::string fehler(kUnvollstaendig);
  // Repeated keys are refused: nlohmann keeps the last one silently, so the keys of each object are tracked.
  std::vector<std::set<std::string>> offen;
  bool doppelt = false;
  auto gelesen = korbel_basis::json::lesen(text, [&](int, Json::parse_event_t ereignis, Json& w) {
    if (ereignis == Json::parse_event_t::object_start)
      offen.emplace_back();
    else if (ereignis == Json::parse_event_t::object_end && !offen.empty())
      offen.pop_back();
    else if (ereignis == Json::parse_event_t::key && !offen.empty() &&
             !offen.back().insert(w.get<std::string>()).second)
      doppelt = true;
    return true;
  });
  if (!gelesen || doppelt || !genau(*gelesen, {"themen", "fakten"})) return std::unexpected(fehler);
  Json& wert = *gelesen;
  if (!wert["themen"].is_array() || !wert["fakten"].is_array()) return std::unexpected(fehler);
  ThemenAnalyse a;
  for (const auto& t : wert["themen"]) {
    if (!genau(t, {"titel", "sicherheit"}) || !t["titel"].is_string() || !zahl(t["sicherheit"])) {
      return std::unexpected(fehler);
    }
    a.themen.push_back(ThemenVorschlag{t["titel"].get<std::string>(), t["sicherheit"].get<double>()});
  }
  for (const auto& f : wert["fakten"]) {
    if (!genau(f, {"thema", "schluessel", "text", "zitat", "bestehend", "sicherheit", "begruendung"})) {
      return std::unexpected(fehler);
    }
    for (const char* n : {"thema", "schluessel", "text", "zitat", "begruendung"}) {
      if (!f[n].is_string()) return std::unexpected(fehler);
    }
    if (!ganz(f["bestehend"]) || !zahl(f["sicherheit"])) return std::unexpected(fehler);
    a.fakten.push_back(FaktVorschlag{f["thema"].get<std::string>(), f["schluessel"].get<std::string>(),
                                     f["text"].get<std::string>(), f["zitat"].get<std::string>(),
                                     f["bestehend"].get<int64_t>(), f["sicherheit"].get<double>(),
                                     f["begruendung"].get<std::string>()});
  }
  return a;
}

bool enthaelt_geheimnis(std::string_view text) {
  // RE2 over bytes (Latin-1) on the lowered text: linear time and flat stack on any input. RE2's \s lacks the
  // vertical tab, so the blank class is spelled out.
  // Key forms that stand for themselves.
  static const RE2 form(
      R"((-----begin [a-z ]*private key-----)|(\bsk-[a-z0-9_-]{16,})|(\bgh[pousr]_[a-z0-9]{20,})|)"
      R"((\bxox[abprs]-[a-z0-9-]{10,})|(\bakia[0-9a-z]{16}\b)|(\beyj[a-z0-9_-]{8,}\.[a-z0-9_-]{8,}\.))",
      RE2::Latin1);
  // A word naming a secret with a value after it.
  static const RE2 benannt(
      R"(\b(passwort|passworte|passwörter|kennwort|kennworte|password|passwd|passphrase|pin|tan|token|)"
      R"(api[- ]?key|api[- ]?schlüssel|zugangsschlüssel|zugangsdaten|zugangscode|einmalcode|einmal-code|)"
      R"(einmalpasswort|otp|bestätigungscode|sicherheitscode|verifizierungscode|anmeldecode|login-code|secret|)"
      R"(client[- ]secret)\b[^\n]{0,40}?(:|=|\bist\b|\blautet\b|\bis\b|\bheißt\b|\bwar\b))"
      R"([\t\n\v\f\r ]*[^\t\n\v\f\r ]{3,})",
      RE2::Latin1);
  // A code word right before a number of four to eight digits.
  static const RE2 code(R"(\b(code|pin|tan|otp)[\t\n\v\f\r ]*:?[\t\n\v\f\r ]*[0-9]{4,8}\b)", RE2::Latin1);
  const std::string klein = u::klein(text);
  return RE2::PartialMatch(klein, form) || RE2::PartialMatch(klein, benannt) || RE2::PartialMatch(klein, code);
}

std::optional<std::string> analysieren(Speicher& speicher, const korbel_agent::provider::LlmProvider& modell,
                                       int64_t arbeit, int64_t nachricht, const std::filesystem::path& verzeichnis) {
  auto einstellungen = speicher.einstellungen();
  if (!einstellungen) return einstellungen.error();
  if (!einstellungen->kontext.themenAutomatisch) return std::nullopt;
  auto fertig = speicher.analyse_fertig(nachricht);
  if (!fertig) return fertig.error();
  if (*fertig) return std::nullopt;
  auto erlaubt = speicher.ged_beleg_erlaubt(nachricht);
  if (!erlaubt || !*erlaubt) return std::string(kEntfernt);
  auto revision = speicher.gedaechtnis_revision();
  if (!revision) return revision.error();
  auto text = speicher.verbindung().erste(
      "SELECT text FROM nachrichten WHERE id=? AND gespraech=? AND rolle='nutzer'",
      [](korbel_store::sqlite::Anweisung& st) { return st.text(0); }, nachricht, speicher.gespraech());
  if (!text) return text.error().meldung;
  if (!*text) return std::string(kKeineNutzernachricht);
  const std::string& nachrichtentext = **text;
  if (token(nachrichtentext.size()) > kGrenze) return std::string(kZuGross);

  auto rangliste = speicher.fakten_suchen(nachrichtentext);
  if (!rangliste) return rangliste.error();
  Json erinnerungen = Json::array();
  std::vector<int64_t> angeboten;
  // What the model is shown besides the user's own message: a statement derived from it keeps its mark.
  korbel::mitarbeiter::speicher::Herkunft herkunft;
  for (const auto& e : *rangliste) {
    if (erinnerungen.size() >= kHoechstErinnerungen) break;
    Json probe = Json::array({erinnerungen, e});
    if (token(probe.dump().size()) > kGrenze) break;
    erinnerungen.push_back(e);
    if (auto it = e.find("erinnerung"); it != e.end() && it->is_number_integer())
      angeboten.push_back(it->get<int64_t>());
    if (auto it = e.find("version"); it != e.end() && it->is_number_integer())
      herkunft.versionen.push_back(it->get<int64_t>());
  }

  auto faeden = speicher.faeden();
  if (!faeden) return faeden.error();
  if (faeden->size() > kHoechstFaeden) faeden->resize(kHoechstFaeden);
  for (const auto& f : *faeden) {
    if (auto it = f.find("id"); it != f.end() && it->is_number_integer()) herkunft.faeden.push_back(it->get<int64_t>());
  }

  auto verlauf = speicher.kontext_nachrichten(nachricht);
  if (!verlauf) return verlauf.error();
  Json bisher = Json::array();
  for (auto it = verlauf->rbegin(); it != verlauf->rend() && bisher.size() < kBisher; ++it) {
    if (it->value("id", Json()) == Json(nachricht)) continue;
    if (auto id = it->find("id"); id != it->end() && id->is_number_integer()) {
      herkunft.nachrichten.push_back(id->get<int64_t>());
    }
    Json eintrag = *it;
    const auto t = eintrag.value("text", Json());
    eintrag["text"] =
        t.is_string() ? std::string(u::erste_skalare(t.get_ref<const std::string&>(), kBisherZeichen)) : std::string();
    bisher.push_back(std::move(eintrag));
  }

  Json nutzertext = Json::object();
  nutzertext["themen"] = *faeden;
  nutzertext["bisher"] = std::move(bisher);
  nutzertext["erinnerungen"] = erinnerungen;
  nutzertext["neueNachricht"] = Json{{"id", nachricht}, {"text", nachrichtentext}};
  korbel_agent::provider::JsonRequest anfrage{std::string(kSystem), nutzertext.dump(), antwortschema(), kAntwortToken};

  const uint64_t schaetzung =
      token(anfrage.system.size()) + token(anfrage.user.size()) + token(anfrage.schema.dump().size()) + 128;
  auto neu = speicher.einstellungen();
  if (!neu) return neu.error();
  const int64_t budget =
      std::max<int64_t>(static_cast<int64_t>(uint64_t{neu->kontext.fensterToken} * 85 / 100) - kAntwortToken, 0);
  if (schaetzung > static_cast<uint64_t>(budget)) return std::string(kFensterZuKlein);

  auto antwort = modell.complete_json(anfrage);
  korbel_agent::provider::Verbrauch v;
  if (antwort)
    v = antwort->verbrauch;
  else if (antwort.error().art == korbel_agent::provider::LlmError::Art::Unlesbar)
    v = antwort.error().verbrauch;
  semantik::verbrauch_buchen(verzeichnis, modell.name(), "desktop-gedaechtnis-analyse", v.eingabe_token,
                             v.ausgabe_token);
  if (!antwort) return std::string(kNichtVerfuegbar);

  auto analyse = analyse_lesen(antwort->text);
  if (!analyse) return analyse.error();
  bool unsicher = false;
  for (const auto& t : analyse->themen) unsicher = unsicher || t.sicherheit < 0.8;
  for (const auto& f : analyse->fakten) unsicher = unsicher || f.sicherheit < 0.8;
  auto fremd = speicher.fremd_enthalten(herkunft);
  if (!fremd) return fremd.error();
  if (auto r = speicher.analyse_speichern(nachricht, arbeit, *revision, *analyse, angeboten, modell.name(), *fremd);
      !r) {
    return r.error();
  }
  const std::string status = fmt::format(
      "Letzte Analyse: {} von {} gespeicherten Aussagen verglichen. {}", erinnerungen.size(), rangliste->size(),
      unsicher ? "Unsichere Zuordnungen wurden nicht übernommen."
               : "Neue Aussagen sind mit Originalzitaten belegt; Abweichungen bleiben bis zur Klärung offen.");
  if (auto r = speicher.setzen(fmt::format("analyseHinweis:{}", speicher.gespraech()), status); !r) return r.error();
  return std::nullopt;
}

}  // namespace korbel::mitarbeiter::kontext::intelligenz
