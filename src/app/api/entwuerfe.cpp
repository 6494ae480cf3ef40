// What editors could not save in their mailbox: kept on this computer under the editor's token, shown again, and
// saved by the core once the server answers.
#include "app/api/entwuerfe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "app/api/intern.hpp"
#include "app/api/nachholen.hpp"
#include "app/api/nachtragsfolge.hpp"
#include "app/api/pim_intern.hpp"
#include "basis/json/baum.hpp"
#include "core/model_json.hpp"

namespace korbel_app::api {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr std::int64_t aufbewahrt_ms = 30LL * 24 * 3600 * 1000;  // a saved row outlives any open editor

ojson text_oder_null(const std::optional<std::string>& t) { return t ? ojson(*t) : ojson(); }

std::optional<std::string> text_opt(const json& j, const char* name) {
  const auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string> texte(const json& j, const char* name) {
  std::vector<std::string> aus;
  const auto it = j.find(name);
  if (it == j.end() || !it->is_array()) return aus;
  for (const auto& t : *it) {
    if (t.is_string()) aus.push_back(t.get<std::string>());
  }
  return aus;
}

// The stored content as an object; none when it does not read as one.
std::optional<json> objekt(std::string_view inhalt) {
  auto j = korbel_basis::json::lesen(inhalt);
  if (!j || !j->is_object()) return std::nullopt;
  return std::move(*j);
}

// Whether the server judged the change and said no: it waits for its user, not for the server.
bool abgewiesen(const korbel_core::error::Error& fehler) {
  return korbel_core::error::folge(fehler) == korbel_core::error::Folge::abgewiesen;
}

}  // namespace

// ---- content of the editors ----

std::string termin_inhalt(const TerminEingabe& e) {
  return ojson{{"id", text_oder_null(e.id)},
               {"titel", e.titel},
               {"beginnMs", e.beginnMs},
               {"endeMs", e.endeMs},
               {"ganztaegig", e.ganztaegig},
               {"ort", text_oder_null(e.ort)},
               {"nachricht", text_oder_null(e.nachricht)},
               {"teilnehmer", e.teilnehmer},
               {"serie", text_oder_null(e.serie)}}
      .dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::optional<TerminEingabe> termin_aus_inhalt(std::string_view inhalt) {
  auto j = objekt(inhalt);
  if (!j) return std::nullopt;
  const auto zahl = [&](const char* name) -> std::optional<std::int64_t> {
    const auto it = j->find(name);
    if (it == j->end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  const auto titel = text_opt(*j, "titel");
  const auto beginn = zahl("beginnMs");
  const auto ende = zahl("endeMs");
  if (!titel || !beginn || !ende) return std::nullopt;
  TerminEingabe e;
  e.id = text_opt(*j, "id");
  e.titel = *titel;
  e.beginnMs = *beginn;
  e.endeMs = *ende;
  e.ganztaegig = j->value("ganztaegig", json(false)).is_boolean() && j->at("ganztaegig").get<bool>();
  e.ort = text_opt(*j, "ort");
  e.nachricht = text_opt(*j, "nachricht");
  e.teilnehmer = texte(*j, "teilnehmer");
  e.serie = text_opt(*j, "serie");
  return e;
}

std::string kontakt_inhalt(const KontaktEingabe& e) {
  return ojson{{"id", text_oder_null(e.id)},
               {"name", e.name},
               {"firma", text_oder_null(e.firma)},
               {"adressen", e.adressen},
               {"telefone", e.telefone},
               {"anschrift", e.anschrift ? korbel_core::model::anschrift_wert(*e.anschrift) : ojson()},
               {"ordner", e.ordner}}
      .dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::optional<KontaktEingabe> kontakt_aus_inhalt(std::string_view inhalt) {
  auto j = objekt(inhalt);
  if (!j) return std::nullopt;
  const auto name = text_opt(*j, "name");
  if (!name) return std::nullopt;
  KontaktEingabe e;
  e.id = text_opt(*j, "id");
  e.name = *name;
  e.firma = text_opt(*j, "firma");
  e.adressen = texte(*j, "adressen");
  e.telefone = texte(*j, "telefone");
  e.ordner = text_opt(*j, "ordner").value_or("");
  if (const auto it = j->find("anschrift"); it != j->end() && !it->is_null()) {
    auto anschrift = korbel_core::model::anschrift_aus_wert(*it);
    if (!anschrift) return std::nullopt;
    e.anschrift = std::move(*anschrift);
  }
  return e;
}

std::string aufgabe_inhalt(const AufgabeEingabe& e) {
  return ojson{{"id", text_oder_null(e.id)},
               {"titel", e.titel},
               {"faelligMs", e.faelligMs ? ojson(*e.faelligMs) : ojson()},
               {"erledigt", e.erledigt},
               {"quelle", text_oder_null(e.quelle)},
               {"ordner", text_oder_null(e.ordner)}}
      .dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::optional<AufgabeEingabe> aufgabe_aus_inhalt(std::string_view inhalt) {
  auto j = objekt(inhalt);
  if (!j) return std::nullopt;
  const auto titel = text_opt(*j, "titel");
  if (!titel) return std::nullopt;
  AufgabeEingabe e;
  e.id = text_opt(*j, "id");
  e.titel = *titel;
  if (const auto it = j->find("faelligMs"); it != j->end() && it->is_number_integer()) {
    e.faelligMs = it->get<std::int64_t>();
  }
  e.erledigt = j->value("erledigt", json(false)) == json(true);
  e.quelle = text_opt(*j, "quelle");
  e.ordner = text_opt(*j, "ordner");
  return e;
}

std::string abwesenheit_inhalt(const dto::AbwesenheitDto& a) {
  const auto zeit = [](const std::optional<std::int64_t>& ms) { return ms ? ojson(*ms) : ojson(); };
  return ojson{{"stand", a.stand}, {"vonMs", zeit(a.vonMs)}, {"bisMs", zeit(a.bisMs)},
               {"innen", a.innen}, {"aussen", a.aussen},     {"aussenkreis", a.aussenkreis}}
      .dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::optional<dto::AbwesenheitDto> abwesenheit_aus_inhalt(std::string_view inhalt) {
  auto j = objekt(inhalt);
  if (!j) return std::nullopt;
  const auto zeit = [&](const char* name) -> std::optional<std::int64_t> {
    const auto it = j->find(name);
    if (it == j->end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  auto stand = text_opt(*j, "stand");
  auto innen = text_opt(*j, "innen");
  auto aussen = text_opt(*j, "aussen");
  auto kreis = text_opt(*j, "aussenkreis");
  if (!stand || !innen || !aussen || !kreis) return std::nullopt;
  return dto::AbwesenheitDto{std::move(*stand), zeit("vonMs"),      zeit("bisMs"),
                             std::move(*innen), std::move(*aussen), std::move(*kreis)};
}

std::string notiz_inhalt(std::string_view titel, std::string_view text, std::string_view html, bool nur_lokal) {
  return ojson{{"titel", titel}, {"text", text}, {"html", html}, {"nurLokal", nur_lokal}}.dump(
      -1, ' ', false, ojson::error_handler_t::replace);
}

std::optional<Notizentwurf> notiz_aus_inhalt(std::string_view inhalt) {
  auto j = objekt(inhalt);
  if (!j) return std::nullopt;
  Notizentwurf n;
  n.titel = text_opt(*j, "titel").value_or("");
  n.text = text_opt(*j, "text").value_or("");
  n.html = text_opt(*j, "html").value_or("");
  n.nur_lokal = j->value("nurLokal", json(false)) == json(true);
  return n;
}

// ---- the kept row of one save ----

namespace entwuerfe {

void fehlschlag_vermerken(korbel_store::Entwurf& zeile, const korbel_core::error::Error& fehler, bool nachtrag,
                          bool gesucht) {
  namespace ke = korbel_core::error;
  zeile.versuche = (nachtrag ? zeile.versuche : 0) + (!gesucht && ke::versuch_zaehlt(fehler) ? 1 : 0);
  zeile.fehler = ApiError::anbieter(fehler).text();
  zeile.abgewiesen = abgewiesen(fehler);
  if (!zeile.abgewiesen && ke::versuche_aus(zeile.versuche)) {
    zeile.abgewiesen = true;
    zeile.fehler = fmt::format("{} {}", versuche_aus_text, zeile.fehler);
  }
}

ApiErgebnis<Sicherung> Sicherung::lesen(Api& api, std::string konto, std::string_view art, std::string_view marke,
                                        std::int64_t jetzt_ms) {
  Sicherung s(api, std::move(konto), art, marke, jetzt_ms);
  if (marke.empty()) return s;
  auto gelesen = api.store().entwurf(s.konto_, marke);
  if (!gelesen) return pim::speicher(std::move(gelesen.error()));
  // The token belongs to an entry of another kind: its kept content is neither replaced nor lends its id.
  if (*gelesen && (*gelesen)->art != art) {
    return pim::ungueltig(
        "Unter der Kennung dieses Fensters ist schon ein anderer Eintrag aufbewahrt, der noch nicht beim Server ist. "
        "Er bleibt unverändert; dieser Eintrag wurde nicht gespeichert. Öffne ihn bitte in einem neuen Fenster.");
  }
  s.bisher_ = std::move(*gelesen);
  if (s.bisher_ && s.bisher_->offen) {
    const auto j = objekt(s.bisher_->inhalt);
    s.vermisst_ = j && j->value("vermisst", json(false)) == json(true);
  }
  return s;
}

const std::string& Sicherung::id() const {
  static const std::string keine;
  return bisher_ ? bisher_->id : keine;
}

bool Sicherung::ungewiss() const { return bisher_ && bisher_->ungewiss; }

bool Sicherung::wie_behalten(std::string_view inhalt) const {
  // The basis and the "not found" mark kept with the content are no part of what the user wrote.
  const auto ohne_basis = [](std::string_view text) {
    auto j = objekt(text);
    if (j) {
      j->erase("basis");
      j->erase("vermisst");
    }
    return j;
  };
  return bisher_ && bisher_->offen && (bisher_->inhalt == inhalt || ohne_basis(bisher_->inhalt) == ohne_basis(inhalt));
}

std::int64_t Sicherung::stand_von(std::string_view inhalt) const {
  return wie_behalten(inhalt) ? bisher_->geaendert_ms : jetzt_ms_;
}

std::string_view Sicherung::inhalt() const { return bisher_ && bisher_->offen ? bisher_->inhalt : std::string_view(); }

std::string Sicherung::basis() const {
  const auto j = objekt(inhalt());
  if (!j) return {};
  const auto it = j->find("basis");
  return it != j->end() && it->is_object() ? it->dump(-1, ' ', false, json::error_handler_t::replace) : std::string();
}

std::string Sicherung::mit_basis(std::string inhalt) const {
  if (basis_.empty()) return inhalt;
  auto mit = objekt(inhalt);
  auto basis = objekt(basis_);
  if (!mit || !basis) return inhalt;
  (*mit)["basis"] = std::move(*basis);
  return mit->dump(-1, ' ', false, json::error_handler_t::replace);
}

std::unexpected<ApiError> Sicherung::behalten(std::string id, std::string inhalt, korbel_core::error::Error fehler,
                                              bool ungewiss, bool gesucht) {
  if (!marke_.empty()) {
    const std::int64_t stand = stand_von(inhalt);
    std::string behalten = mit_basis(std::move(inhalt));
    // "Not found" once may pass (a server that has not settled yet), so the change waits for the next try; a second
    // one in a row means the entry (or the folder a new one goes into) is gone, and the change waits for its user
    // instead of going out at every synchronisation for ever.
    if (fehler.ist<korbel_core::error::NotFound>()) {
      if (vermisst_) {
        fehler = korbel_core::error::Error::other(std::string(nicht_mehr_da));
      } else if (auto j = objekt(behalten)) {
        (*j)["vermisst"] = true;
        behalten = j->dump(-1, ' ', false, json::error_handler_t::replace);
      }
    }
    korbel_store::Entwurf neu{konto_, marke_,   art_,  std::move(id), std::move(behalten),
                              "",     ungewiss, false, true,          stand};
    neu.versuche = bisher_ && bisher_->offen ? bisher_->versuche : 0;
    fehlschlag_vermerken(neu, fehler, api_->im_nachtrag(), gesucht);
    // Content that could not be kept lives only in its editor now: that is what the caller must learn.
    if (auto r = api_->store().entwurf_merken(neu); !r) return pim::speicher(std::move(r.error()));
    api_->nachtrag_nach(fehler);
  }
  return pim::anbieter(std::move(fehler));
}

ApiErgebnis<void> Sicherung::vor_dem_schreiben(bool anlage, std::string_view id) {
  if (marke_.empty()) return {};
  // Kept content that differs from what goes now is replaced by it first: should the process end before the answer
  // is stored, the next try must not send the earlier content over this one.
  const bool anders = bisher_ && bisher_->offen && !wie_behalten(gesendet_);
  // A creation may reach the server from now on: the next try looks for it first.
  const bool merken = anlage && !ungewiss();
  const bool tragend = mitgenommen_ && !id.empty() && !(bisher_ && bisher_->offen);
  if (!anders && !merken && !tragend) return {};
  // A token without kept content gets a row that lists nothing and only remembers.
  korbel_store::Entwurf zeile = bisher_ ? *bisher_ : korbel_store::Entwurf{konto_, marke_, art_,  "",    gesendet_,
                                                                           "",     false,  false, false, jetzt_ms_};
  if (anders || tragend) {
    zeile.geaendert_ms = stand_von(gesendet_);
    zeile.inhalt = mit_basis(gesendet_);
    zeile.abgewiesen = false;
    // Its user's own save starts the attempts anew; a replay's does not.
    if (!api_->im_nachtrag()) zeile.versuche = 0;
  }
  if (tragend) {
    zeile.offen = true;
    zeile.fehler.clear();
    if (zeile.id.empty()) zeile.id = std::string(id);
  }
  if (anlage) zeile.ungewiss = true;
  if (auto r = api_->store().entwurf_merken(zeile); !r) return pim::speicher(std::move(r.error()));
  bisher_ = std::move(zeile);
  return {};
}

ApiErgebnis<std::vector<std::pair<std::string, std::string>>> Sicherung::andere_fassungen(std::string_view id) const {
  std::vector<std::pair<std::string, std::string>> aus;
  auto andere = api_->store().entwuerfe(konto_, art_);
  if (!andere) return pim::speicher(std::move(andere.error()));
  for (const auto& e : *andere) {
    if (e.id != id || e.marke == marke_ || !e.offen || e.abgewiesen) continue;
    auto j = objekt(e.inhalt);
    if (!j) continue;
    const auto b = j->find("basis");
    if (b == j->end() || !b->is_object()) continue;
    std::string von = b->dump(-1, ' ', false, json::error_handler_t::replace);
    j->erase("basis");
    aus.emplace_back(j->dump(-1, ' ', false, json::error_handler_t::replace), std::move(von));
  }
  mitgenommen_ = mitgenommen_ || !aus.empty();
  return aus;
}

ApiErgebnis<void> Sicherung::gespeichert(std::string_view id) {
  // What other editors kept of this entry before this content was written is older than what the server now holds;
  // what they kept after it still goes to the server.
  if (!id.empty()) {
    const std::int64_t stand = stand_von(gesendet_);
    auto andere = api_->store().entwuerfe(konto_, art_);
    if (!andere) return pim::speicher(std::move(andere.error()));
    for (const auto& e : *andere) {
      // A refused one waits for its user; the others' changes went with this save (andere_fassungen).
      if (e.id != id || e.marke == marke_ || e.geaendert_ms > stand || e.abgewiesen) continue;
      if (auto r = api_->store().entwurf_verwerfen(konto_, e.marke); !r) return pim::speicher(std::move(r.error()));
    }
  }
  if (!bisher_) return {};
  if (auto r = api_->store().entwurf_gespeichert(konto_, marke_, id, gesendet_, jetzt_ms_, jetzt_ms_ - aufbewahrt_ms);
      !r) {
    return pim::speicher(std::move(r.error()));
  }
  return {};
}

namespace {

// Each field of `e` that reads as in `basis` takes its value in `jetzt`.
template <class Eingabe, class... Feld>
void felder_angleichen(Eingabe& e, const Eingabe& basis, const Eingabe& jetzt, Feld Eingabe::*... feld) {
  ((e.*feld == basis.*feld ? void(e.*feld = jetzt.*feld) : void()), ...);
}

std::optional<std::string> getrimmt_oder_nichts(const std::optional<std::string>& t) {
  if (!t || intern::leer(*t)) return std::nullopt;
  return std::string(intern::getrimmt(*t));
}

}  // namespace

namespace {

// Begin, end and all-day of an event: one change, never mixed from two (that could end an event before it begins).
std::tuple<std::int64_t, std::int64_t, bool> zeiten(const TerminEingabe& e) {
  return {e.beginnMs, e.endeMs, e.ganztaegig};
}

void zeiten_setzen(TerminEingabe& e, const TerminEingabe& von) {
  e.beginnMs = von.beginnMs;
  e.endeMs = von.endeMs;
  e.ganztaegig = von.ganztaegig;
}

}  // namespace

void angleichen(TerminEingabe& e, const TerminEingabe& basis, const TerminEingabe& jetzt) {
  e.ort = getrimmt_oder_nichts(e.ort);
  if (zeiten(e) == zeiten(basis)) zeiten_setzen(e, jetzt);
  felder_angleichen(e, basis, jetzt, &TerminEingabe::titel, &TerminEingabe::ort, &TerminEingabe::nachricht,
                    &TerminEingabe::serie);
}

void angleichen(KontaktEingabe& e, const KontaktEingabe& basis, const KontaktEingabe& jetzt) {
  e.firma = getrimmt_oder_nichts(e.firma);
  felder_angleichen(e, basis, jetzt, &KontaktEingabe::name, &KontaktEingabe::adressen, &KontaktEingabe::telefone,
                    &KontaktEingabe::firma, &KontaktEingabe::anschrift);
}

void angleichen(AufgabeEingabe& e, const AufgabeEingabe& basis, const AufgabeEingabe& jetzt) {
  felder_angleichen(e, basis, jetzt, &AufgabeEingabe::titel, &AufgabeEingabe::faelligMs, &AufgabeEingabe::erledigt);
}

namespace {

// A note's text and its formatted text: one change, never mixed from two (they would tell different texts).
std::pair<std::string_view, std::string_view> rumpf(const Notizentwurf& n) { return {n.text, n.html}; }

void rumpf_setzen(Notizentwurf& n, const Notizentwurf& von) {
  n.text = von.text;
  n.html = von.html;
}

}  // namespace

void angleichen(Notizentwurf& e, const Notizentwurf& basis, const Notizentwurf& jetzt) {
  if (rumpf(e) == rumpf(basis)) rumpf_setzen(e, jetzt);
  felder_angleichen(e, basis, jetzt, &Notizentwurf::titel);
}

namespace {

template <class Eingabe, class... Feld>
bool felder_uebernehmen(Eingabe& e, Eingabe& basis, const Eingabe& f, const Eingabe& fb, Feld Eingabe::*... feld) {
  bool genommen = false;
  const auto eins = [&](auto Eingabe::*m) {
    if (e.*m != basis.*m || f.*m == fb.*m) return;
    e.*m = f.*m;
    basis.*m = fb.*m;
    genommen = true;
  };
  (eins(feld), ...);
  return genommen;
}

}  // namespace

bool uebernehmen(TerminEingabe& e, TerminEingabe& basis, const TerminEingabe& f, const TerminEingabe& fb) {
  bool zeit = false;
  if (zeiten(e) == zeiten(basis) && zeiten(f) != zeiten(fb)) {
    zeiten_setzen(e, f);
    zeiten_setzen(basis, fb);
    zeit = true;
  }
  return felder_uebernehmen(e, basis, f, fb, &TerminEingabe::titel, &TerminEingabe::ort, &TerminEingabe::nachricht,
                            &TerminEingabe::serie) ||
         zeit;
}

bool uebernehmen(KontaktEingabe& e, KontaktEingabe& basis, const KontaktEingabe& f, const KontaktEingabe& fb) {
  return felder_uebernehmen(e, basis, f, fb, &KontaktEingabe::name, &KontaktEingabe::adressen,
                            &KontaktEingabe::telefone, &KontaktEingabe::firma, &KontaktEingabe::anschrift);
}

bool uebernehmen(AufgabeEingabe& e, AufgabeEingabe& basis, const AufgabeEingabe& f, const AufgabeEingabe& fb) {
  return felder_uebernehmen(e, basis, f, fb, &AufgabeEingabe::titel, &AufgabeEingabe::faelligMs,
                            &AufgabeEingabe::erledigt);
}

bool uebernehmen(Notizentwurf& e, Notizentwurf& basis, const Notizentwurf& f, const Notizentwurf& fb) {
  bool text = false;
  if (rumpf(e) == rumpf(basis) && rumpf(f) != rumpf(fb)) {
    rumpf_setzen(e, f);
    rumpf_setzen(basis, fb);
    text = true;
  }
  return felder_uebernehmen(e, basis, f, fb, &Notizentwurf::titel) || text;
}

namespace {

std::tuple<std::string_view, std::optional<std::int64_t>, std::optional<std::int64_t>> zeitraum(
    const dto::AbwesenheitDto& a) {
  return {a.stand, a.vonMs, a.bisMs};
}

void zeitraum_setzen(dto::AbwesenheitDto& a, const dto::AbwesenheitDto& von) {
  a.stand = von.stand;
  a.vonMs = von.vonMs;
  a.bisMs = von.bisMs;
}

}  // namespace

bool uebernehmen(dto::AbwesenheitDto& e, dto::AbwesenheitDto& basis, const dto::AbwesenheitDto& f,
                 const dto::AbwesenheitDto& fb) {
  // A scheduled state needs its window: the three are one change.
  bool zeit = false;
  if (zeitraum(e) == zeitraum(basis) && zeitraum(f) != zeitraum(fb)) {
    zeitraum_setzen(e, f);
    zeitraum_setzen(basis, fb);
    zeit = true;
  }
  return felder_uebernehmen(e, basis, f, fb, &dto::AbwesenheitDto::innen, &dto::AbwesenheitDto::aussen,
                            &dto::AbwesenheitDto::aussenkreis) ||
         zeit;
}

Notizentwurf notiz_basis(const korbel_core::model::Note& n) {
  Notizentwurf b;
  b.titel = n.title;
  b.text = n.body;
  b.html = n.html;
  return b;
}

AufgabeEingabe aufgabe_basis(const korbel_core::model::Task& t) {
  return {.id = t.id.text(), .titel = t.title, .faelligMs = t.due_at, .erledigt = t.completed};
}

TerminEingabe termin_basis(const korbel_core::model::CalendarEvent& t) {
  return {.id = t.id.text(),
          .titel = t.titel,
          .beginnMs = t.beginn_ms,
          .endeMs = t.ende_ms,
          .ganztaegig = t.ganztaegig,
          .ort = getrimmt_oder_nichts(t.ort),
          .nachricht = t.nachricht,
          .serie = t.wiederholung};
}

KontaktEingabe kontakt_basis(const korbel_core::model::Contact& k) {
  return {.name = k.display_name,
          .adressen = k.emails,
          .telefone = k.phones,
          .id = k.id.text(),
          .firma = getrimmt_oder_nichts(k.organization),
          .anschrift = k.address};
}

}  // namespace entwuerfe

// ---- listing, dropping and saving again ----

ApiErgebnis<std::vector<Notizentwurf>> Api::notizentwuerfe(const std::optional<std::string>& konto) {
  auto liste = entwuerfe(konto, std::string("notiz"));
  if (!liste) return std::unexpected(std::move(liste.error()));
  std::vector<Notizentwurf> aus;
  for (auto& e : *liste) {
    Notizentwurf n = notiz_aus_inhalt(e.inhalt).value_or(Notizentwurf{});
    n.account = std::move(e.account);
    n.marke = std::move(e.marke);
    n.id = std::move(e.id);
    n.fehler = std::move(e.fehler);
    n.geaendert_ms = e.geaendert_ms;
    aus.push_back(std::move(n));
  }
  return aus;
}

ApiErgebnis<std::vector<korbel_store::Entwurf>> Api::entwuerfe(const std::optional<std::string>& konto,
                                                               const std::optional<std::string>& art) {
  auto liste = store().entwuerfe(konto_oder_verbundenes(konto, hauptkonto()),
                                 art ? std::optional<std::string_view>(*art) : std::nullopt);
  if (!liste) return pim::speicher(std::move(liste.error()));
  return std::move(*liste);
}

ApiErgebnis<bool> Api::entwurf_verwerfen(const std::optional<std::string>& konto, std::string_view marke) {
  auto weg = store().entwurf_verwerfen(konto_oder_verbundenes(konto, hauptkonto()), marke);
  if (!weg) return pim::speicher(std::move(weg.error()));
  return *weg;
}

namespace {

// Marks the replay of kept entries as running for as long as it lives.
class Nachtragslauf {
 public:
  explicit Nachtragslauf(bool& laeuft) : laeuft_(laeuft) { laeuft_ = true; }
  Nachtragslauf(const Nachtragslauf&) = delete;
  Nachtragslauf& operator=(const Nachtragslauf&) = delete;
  ~Nachtragslauf() { laeuft_ = false; }

 private:
  bool& laeuft_;
};

// Whether the replay would try the kept entry through `backend`: a note only through a mailbox that takes notes.
bool nachtragbar(const korbel_store::Entwurf& e, korbel_core::backend::Backend& backend) {
  return e.art != "notiz" || backend.capabilities().notes;
}

}  // namespace

void Api::nachtrag_nach(const korbel_core::error::Error& fehler) noexcept {
  nachtrag_ruht_ = !korbel_core::error::server_fern(fehler);
}

std::optional<std::uint64_t> Api::entwuerfe_warten() {
  if (nachtrag_ruht_) return std::nullopt;
  auto liste = store().entwuerfe(std::nullopt);
  if (!liste) return std::nullopt;
  for (const auto& e : *liste) {
    if (e.abgewiesen) continue;
    if (auto backend = backend_von(e.account); backend && nachtragbar(e, backend->get())) return nachtrag_pause_s_;
  }
  return std::nullopt;
}

ApiErgebnis<Api::Nachtrag> Api::entwuerfe_nachtragen(std::int64_t jetzt_ms) {
  // Until this run says otherwise, kept entries wait for the next synchronisation.
  nachtrag_ruht_ = true;
  const Nachtragslauf lauf(im_nachtrag_);
  nachtrag_pause_s_ = 0;
  auto liste = store().entwuerfe(std::nullopt);
  if (!liste) return pim::speicher(std::move(liste.error()));
  // In the order the user made them (the store lists the newest first): an answer to an invitation goes before the
  // delete of its event that came after it. Of two kept versions of a known entry waiting for the server only the
  // later one goes; saved, it drops the earlier.
  std::reverse(liste->begin(), liste->end());
  std::map<std::tuple<std::string, std::string, std::string>, std::int64_t> neueste;
  for (const auto& e : *liste) {
    if (e.id.empty() || e.abgewiesen) continue;
    auto& n = neueste[{e.account, e.art, e.id}];
    n = std::max(n, e.geaendert_ms);
  }
  // One the server asked to wait for goes after those that do not depend on it, so it holds none of them up.
  nachtragsfolge::ordnen(nachtrag_zurueckgestellt_, *liste);
  const auto zu_beginn = nachtragsfolge::stand(*this, *liste);
  // An account whose server could not be reached at all, or asked it to wait, is not asked again in this run; a
  // failure that may concern one request alone (a stall, a time-out, a gateway) leaves the others their turn.
  std::set<std::string> wartend;
  const auto merken = [&](const std::string& konto, const ApiError& fehler) {
    const auto* a = fehler.als<api_fehler::Anbieter>();
    if (a == nullptr || !korbel_core::error::server_fern(a->fehler)) return;
    wartend.insert(konto);
    if (const auto* w = a->fehler.als<korbel_core::error::RateLimited>()) {
      nachtrag_pause_s_ = std::max(nachtrag_pause_s_, w->retry_after_secs);
    }
  };
  Nachtrag nachtrag;
  for (const auto& gelistet : *liste) {
    if (gelistet.abgewiesen || wartend.contains(gelistet.account)) continue;
    if (!gelistet.id.empty() && neueste[{gelistet.account, gelistet.art, gelistet.id}] > gelistet.geaendert_ms) {
      continue;
    }
    auto backend = backend_von(gelistet.account);
    if (!backend) continue;
    // A newer version saved before it in this run has dropped it; one kept meanwhile by an editor goes as it
    // stands now, not as it was listed.
    auto noch = store().entwurf(gelistet.account, gelistet.marke);
    if (!noch) return pim::speicher(std::move(noch.error()));
    if (!*noch || !(*noch)->offen || (*noch)->abgewiesen) continue;
    const korbel_store::Entwurf& e = **noch;
    // A failed try keeps the content with its new reason; the others still get their turn.
    ApiErgebnis<void> r;
    if (e.art == "notiz") {
      // Only through a mailbox that takes notes: without one the note would land on this computer alone.
      const auto n = notiz_aus_inhalt(e.inhalt);
      if (!nachtragbar(e, backend->get()) || !n) continue;
      const auto id = e.id.empty() ? std::nullopt : std::optional<std::string>(e.id);
      auto s = notiz_speichern(e.account, id, n->titel, n->text, n->html, n->nur_lokal, jetzt_ms, e.marke);
      if (!s) r = std::unexpected(std::move(s.error()));
    } else if (e.art == "termin") {
      auto eingabe = termin_aus_inhalt(e.inhalt);
      if (!eingabe) continue;
      auto s = termin_speichern(e.account, *eingabe, e.marke);
      if (!s) r = std::unexpected(std::move(s.error()));
    } else if (e.art == "kontakt") {
      auto eingabe = kontakt_aus_inhalt(e.inhalt);
      if (!eingabe) continue;
      auto s = kontakt_speichern(e.account, *eingabe, e.marke);
      if (!s) r = std::unexpected(std::move(s.error()));
    } else if (e.art == "aufgabe") {
      auto eingabe = aufgabe_aus_inhalt(e.inhalt);
      if (!eingabe) continue;
      auto s = aufgabe_speichern(e.account, *eingabe, jetzt_ms, e.marke);
      if (!s) r = std::unexpected(std::move(s.error()));
    } else if (e.art == abwesenheit_art) {
      if (!abwesenheit_aus_inhalt(e.inhalt)) continue;
      r = abwesenheit_nachtragen(e);
    } else if (e.art == nachholen::einladung_art || e.art == nachholen::loeschung_art) {
      auto s = nachholen::nachtragen(*this, e);
      // The server's answer is kept with the row.
      if (!s) r = std::unexpected(std::move(s.error()));
    } else {
      continue;
    }
    if (r) {
      nachtragsfolge::gespeichert(*this, nachtrag_zurueckgestellt_, e);
      ++nachtrag.gespeichert;
      continue;
    }
    // The server may have taken what the store could not close: the run ends rather than send it again.
    if (r.error().ist<api_fehler::Store>()) return std::unexpected(std::move(r.error()));
    merken(e.account, r.error());
    if (auto z = nachtragsfolge::gescheitert(*this, nachtrag_zurueckgestellt_, e, r.error(), zu_beginn); !z) {
      return std::unexpected(std::move(z.error()));
    }
    auto nach = store().entwurf(e.account, e.marke);
    if (!nach) return pim::speicher(std::move(nach.error()));
    if (*nach && (*nach)->offen && (*nach)->abgewiesen) ++nachtrag.abgewiesen;
  }
  // A server that could not be reached keeps the replay going; any other failure leaves the rest to the next
  // synchronisation.
  nachtrag_ruht_ = wartend.empty();
  return nachtrag;
}

}  // namespace korbel_app::api
