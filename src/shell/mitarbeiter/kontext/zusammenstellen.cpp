#include "shell/mitarbeiter/kontext/zusammenstellen.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "shell/mitarbeiter/intern.hpp"
#include "shell/mitarbeiter/kontext/zitat.hpp"

namespace korbel::mitarbeiter::kontext {

namespace {

using mitarbeiter::speicher::intern::kompakt;
using mitarbeiter::speicher::intern::mitglied;

// At most this many fact contexts are offered per request.
constexpr std::size_t kFaktKontexte = 30;

uint64_t token(korbel_agent::provider::JsonRequest& anfrage, const Json& nutzer) {
  anfrage.user = kompakt(nutzer);
  return request_token(anfrage);
}

bool wichtig(const Json& aussage) {
  const auto it = aussage.find("pflege");
  return it != aussage.end() && it->is_object() && it->value("wichtig", Json(false)) == Json(true);
}

Json geladen(const Json& eintrag, const std::vector<Json>& treffer) {
  const auto id = mitglied(eintrag, "erinnerung");
  const Json aussagen =
      eintrag.contains("aussagen") && eintrag["aussagen"].is_array() ? eintrag["aussagen"] : Json::array();
  Json belege = Json::array();
  bool angeheftet = false;
  for (const auto& a : aussagen) {
    if (auto b = mitglied(a, "beleg")) belege.push_back(*b);
    angeheftet = angeheftet || (a.is_object() && wichtig(a));
  }
  bool getroffen = false;
  for (const auto& t : treffer) getroffen = getroffen || mitglied(t, "erinnerung") == id;
  Json thema = nullptr;
  if (!aussagen.empty() && aussagen[0].is_object() && aussagen[0].contains("thema")) thema = aussagen[0]["thema"];
  return Json{{"id", *id},
              {"thema", thema},
              {"belege", std::move(belege)},
              {"grund", angeheftet  ? "angeheftet"
                        : getroffen ? "Suchtreffer zur aktuellen Frage"
                                    : "Themenbezug und Aktualität"}};
}

// Every text of a stored value, the keys left aside.
void texte(const Json& wert, std::vector<std::string_view>& aus) {
  if (wert.is_string()) {
    aus.push_back(wert.get_ref<const std::string&>());
  } else if (wert.is_structured()) {
    for (const auto& w : wert) texte(w, aus);
  }
}

bool zitiert(const Zitate& zitate, const Json& wert) {
  std::vector<std::string_view> liste;
  texte(wert, liste);
  for (const auto t : liste) {
    if (zitate.zitiert(t)) return true;
  }
  return false;
}

}  // namespace

uint64_t text_token(std::string_view text) { return (text.size() + 2) / 3; }

uint64_t request_token(const korbel_agent::provider::JsonRequest& anfrage) {
  return text_token(anfrage.system) + text_token(anfrage.user) + text_token(kompakt(anfrage.schema)) + 128;
}

std::vector<std::vector<Json>> runden(const std::vector<Json>& nachrichten) {
  std::vector<std::vector<Json>> aus;
  bool beantwortet = false;
  for (const auto& n : nachrichten) {
    const bool nutzer = n.is_object() && n.value("rolle", Json("")) == Json("nutzer");
    if (aus.empty() || (nutzer && beantwortet)) {
      aus.emplace_back();
      beantwortet = false;
    }
    aus.back().push_back(n);
    beantwortet = beantwortet || (n.is_object() && n.value("rolle", Json("")) == Json("assistent"));
  }
  return aus;
}

Ergebnis<Json> dialog(mitarbeiter::speicher::Speicher& speicher, int64_t arbeit, const Json& eintraege) {
  Json aus = Json::array();
  if (!eintraege.is_array()) return aus;
  const std::size_t n = eintraege.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Json& e = eintraege[i];
    const std::string text = kompakt(e);
    const uint64_t t = text_token(text);
    if (t <= 800 || (i + 1 == n && t <= 6000)) {
      aus.push_back(e);
      continue;
    }
    auto id = speicher.objekt_speichern(arbeit, static_cast<int64_t>(i), e);
    if (!id) return std::unexpected(id.error());
    Json werkzeug = e.is_object() && e.contains("werkzeug") ? e["werkzeug"] : Json(nullptr);
    aus.push_back(Json{{"archivObjekt", *id},
                       {"werkzeug", std::move(werkzeug)},
                       {"vorschau", mitarbeiter::speicher::intern::anfang(text, 400)},
                       {"hinweis", kAusgelagert}});
  }
  return aus;
}

Ergebnis<korbel_agent::provider::JsonRequest> zusammenstellen(mitarbeiter::speicher::Speicher& speicher,
                                                              const mitarbeiter::speicher::Einstellungen& einstellungen,
                                                              std::string system, Json nutzer, uint32_t reserve,
                                                              Json schema, std::optional<int64_t> nachricht,
                                                              int64_t jetzt, std::optional<std::vector<Json>> gelesen,
                                                              std::vector<int64_t>* geladene_ids, bool* fremd) {
  const auto& k = einstellungen.kontext;
  if (auto f = k.pruefen()) return std::unexpected(*f);
  if (!nutzer.is_object()) nutzer = Json::object();

  std::vector<Json> treffer;
  if (auto it = nutzer.find("erinnerungsTreffer"); it != nutzer.end()) {
    if (it->is_array()) treffer.assign(it->begin(), it->end());
    nutzer.erase(it);
  }
  korbel_agent::provider::JsonRequest anfrage{std::move(system), "", std::move(schema), reserve};

  auto wissen = speicher.wissen();
  if (!wissen) return std::unexpected(wissen.error());
  Json regeln = Json::array();
  Json erinnerungen = Json::array();
  for (const auto& e : *wissen) {
    (e.value("art", Json("")) == Json("regel") ? regeln : erinnerungen).push_back(e);
  }
  nutzer["regeln"] = std::move(regeln);
  auto thema = speicher.thema();
  if (!thema) return std::unexpected(thema.error());
  nutzer["thema"] = *thema;
  nutzer["verlauf"] = Json::array();
  nutzer["gedaechtnis"] = Json::array();
  nutzer["archivHinweis"] = kArchivHinweis;

  const uint64_t fenster85 = uint64_t{k.fensterToken} * 85 / 100;
  const uint64_t budget = fenster85 > reserve ? fenster85 - reserve : 0;
  const uint64_t t0 = token(anfrage, nutzer);
  if (t0 > budget) return std::unexpected(std::string(kPflichtZuGross));

  std::vector<std::vector<Json>> gruppen;
  if (nutzer.value("art", Json("")) == Json("chat")) {
    if (!gelesen) {
      auto nachrichten = speicher.kontext_nachrichten(nachricht);
      if (!nachrichten) return std::unexpected(nachrichten.error());
      gelesen = std::move(*nachrichten);
    }
    gruppen = runden(*gelesen);
  }

  // History: whole rounds, newest first, until one does not fit.
  const uint64_t reserve_gedaechtnis = std::min<uint64_t>((budget - t0) / 3, k.erinnerungToken);
  const uint64_t grenze_verlauf = budget > reserve_gedaechtnis ? budget - reserve_gedaechtnis : 0;
  // The compact text of an array is its elements' texts joined by commas inside brackets, so the request's size
  // with n history messages is that with none plus their lengths and n - 1 commas: each round is measured once.
  const uint64_t leer = token(anfrage, nutzer) - text_token(anfrage.user);
  const std::size_t ohne_verlauf = anfrage.user.size();
  std::size_t laengen = 0, anzahl = 0;
  auto runde = gruppen.rbegin();
  for (; runde != gruppen.rend(); ++runde) {
    std::size_t laenge = 0;
    for (const auto& m : *runde) laenge += kompakt(m).size();
    const std::size_t n = anzahl + runde->size();
    const std::size_t text = ohne_verlauf + laengen + laenge + (n > 0 ? n - 1 : 0);
    if (leer + (text + 2) / 3 > grenze_verlauf) break;
    laengen += laenge;
    anzahl = n;
  }
  Json verlauf = Json::array();
  for (auto a = runde.base(); a != gruppen.end(); ++a) {
    for (const auto& m : *a) verlauf.push_back(m);
  }
  nutzer["verlauf"] = verlauf;

  // Memory candidates: fact contexts by relevance (pinned, search hit, word match), sections, knowledge.
  const std::string frage = nutzer.contains("nutzerauftrag") && nutzer["nutzerauftrag"].is_string()
                                ? nutzer["nutzerauftrag"].get<std::string>()
                                : std::string();
  auto kontexte = speicher.fakten_kontext(treffer, frage, kFaktKontexte);
  if (!kontexte) return std::unexpected(kontexte.error());
  auto abschnitte = speicher.erinnerungen_suchen(frage);
  if (!abschnitte) return std::unexpected(abschnitte.error());
  const std::size_t n_kontexte = kontexte->size();
  const std::size_t n_abschnitte = abschnitte->size();
  std::vector<Json> kandidaten = std::move(*kontexte);
  for (auto& a : *abschnitte) kandidaten.push_back(std::move(a));
  for (auto& e : erinnerungen) kandidaten.push_back(std::move(e));

  // Measured the same way as the history: the request with no memory, plus the accepted entries and commas.
  nutzer["gedaechtnis"] = Json::array();
  const uint64_t ohne_gedaechtnis = token(anfrage, nutzer) - text_token(anfrage.user);
  const std::size_t mit_leerem = anfrage.user.size();
  Json angenommen = Json::array();
  std::size_t angenommen_laenge = 2;  // "[]"
  // Where what the request carries came from, to tell whether any of it is marked as outside content.
  mitarbeiter::speicher::Herkunft herkunft;
  for (const auto& r : nutzer["regeln"]) {
    if (auto id = mitglied(r, "id")) herkunft.wissen.push_back(*id);
  }
  for (const auto& m : verlauf) {
    if (auto id = mitglied(m, "id")) herkunft.nachrichten.push_back(*id);
  }
  std::vector<std::size_t> ausgelassen;
  for (std::size_t i = 0; i < kandidaten.size(); ++i) {
    const Json& c = kandidaten[i];
    const std::size_t versuch_laenge = angenommen_laenge + kompakt(c).size() + (angenommen.empty() ? 0 : 1);
    if ((versuch_laenge + 2) / 3 > k.erinnerungToken ||
        ohne_gedaechtnis + (mit_leerem - 2 + versuch_laenge + 2) / 3 > budget) {
      ausgelassen.push_back(i);
      continue;
    }
    angenommen.push_back(c);
    angenommen_laenge = versuch_laenge;
    if (i < n_kontexte && c.is_object() && c.contains("aussagen") && c["aussagen"].is_array()) {
      for (const auto& a : c["aussagen"]) {
        if (auto v = mitglied(a, "version")) herkunft.versionen.push_back(*v);
      }
    } else if (auto id = i < n_kontexte ? std::nullopt : mitglied(c, "id")) {
      (i < n_kontexte + n_abschnitte ? herkunft.abschnitte : herkunft.wissen).push_back(*id);
    }
  }
  nutzer["gedaechtnis"] = angenommen;

  // What the turn can act on is more than what fit: a memory or an older message left out for its size is in the
  // request all the same when the user's message quotes it.
  if (!frage.empty()) {
    const Zitate zitate(frage);
    for (const std::size_t i : ausgelassen) {
      const Json& c = kandidaten[i];
      if (!c.is_object()) continue;
      if (i < n_kontexte) {
        for (const auto& a : c.value("aussagen", Json::array())) {
          auto v = mitglied(a, "version");
          if (v && zitiert(zitate, a)) herkunft.versionen.push_back(*v);
        }
        continue;
      }
      const bool abschnitt = i < n_kontexte + n_abschnitte;
      auto id = mitglied(c, "id");
      if (id && zitiert(zitate, c.value(abschnitt ? "inhalt" : "text", Json()))) {
        (abschnitt ? herkunft.abschnitte : herkunft.wissen).push_back(*id);
      }
    }
    for (auto r = gruppen.begin(); r != runde.base(); ++r) {
      for (const auto& m : *r) {
        auto id = mitglied(m, "id");
        if (id && m.is_object() && zitiert(zitate, m.value("text", Json()))) herkunft.nachrichten.push_back(*id);
      }
    }
  }

  std::size_t geladen_n = 0;
  for (const auto& r : gruppen) geladen_n += r.size();
  nutzer["archivierteNachrichten"] = geladen_n > verlauf.size() ? geladen_n - verlauf.size() : 0;

  const uint64_t genutzt = token(anfrage, nutzer);
  if (genutzt > budget) return std::unexpected(std::string(kBudgetAus));

  Json geladene = Json::array();
  for (const auto& e : angenommen) {
    if (auto id = mitglied(e, "erinnerung")) {
      geladene.push_back(geladen(e, treffer));
      if (geladene_ids) geladene_ids->push_back(*id);
    }
  }
  auto thema_neu = speicher.thema();
  if (!thema_neu) return std::unexpected(thema_neu.error());
  const Json stand = {{"genutzt", genutzt},
                      {"grenze", k.fensterToken},
                      {"antwortReserve", reserve},
                      {"sicherheitReserve", uint64_t{k.fensterToken} * 15 / 100},
                      {"geschaetzt", true},
                      {"zeit", jetzt},
                      {"thema", *thema_neu},
                      {"ausgelassen", nutzer["archivierteNachrichten"]},
                      {"geladeneErinnerungen", std::move(geladene)}};
  std::optional<bool> markiert;
  if (fremd) {
    auto m = speicher.fremd_enthalten(herkunft);
    if (!m) return std::unexpected(m.error());
    markiert = *m;
  }
  if (auto r = speicher.setzen(fmt::format("kontextStand:{}", speicher.gespraech()), kompakt(stand)); !r) {
    return std::unexpected(r.error());
  }
  if (fremd) *fremd = *markiert;
  return anfrage;
}

}  // namespace korbel::mitarbeiter::kontext
