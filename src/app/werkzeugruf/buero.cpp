// The read side's tools outside mail: appointments of a span and their conflicts, contacts, tasks and notes with their
// folders, and the time conversion. They only read the local store.
#include <fmt/format.h>

#include "app/dto/pim.hpp"
#include "app/sicht/leser.hpp"
#include "app/werkzeugruf.hpp"
#include "app/werkzeugruf/intern.hpp"

namespace korbel_app::werkzeugruf::intern {
namespace {

using nlohmann::json;
using Konto = std::optional<std::string>;

constexpr std::string_view kKonfliktHinweis =
    "Nur bekannte, synchronisierte Termine dieses Postfachs. Verfügbarkeit anderer Personen oder nicht abgeglichener "
    "Kalender ist unbekannt.";

json termin_eintrag(const dto::TerminDto& t) {
  return json{{"kennung", t.id},    {"titel", t.titel},           {"beginnMs", t.beginnMs},
              {"endeMs", t.endeMs}, {"ganztaegig", t.ganztaegig}, {"ort", t.ort ? json(*t.ort) : json(nullptr)}};
}

json kontakt_eintrag(const dto::KontaktDto& k) {
  return json{{"kennung", k.id},
              {"name", k.name},
              {"firma", k.firma ? json(*k.firma) : json(nullptr)},
              {"adressen", k.adressen},
              {"telefone", k.telefone}};
}

json aufgabe_eintrag(const dto::AufgabeDto& a) {
  return json{{"kennung", a.id},
              {"titel", a.titel},
              {"faelligMs", a.faelligMs ? json(*a.faelligMs) : json(nullptr)},
              {"erledigt", a.erledigt}};
}

json notiz_eintrag(const dto::NotizDto& n) {
  return json{
      {"kennung", n.id}, {"titel", n.titel}, {"text", n.text}, {"ordner", n.ordner}, {"geaendertMs", n.geaendertMs}};
}

template <class T, class F>
json liste_aus(const std::vector<T>& dinge, F eintrag) {
  auto aus = json::array();
  for (const auto& d : dinge) aus.push_back(eintrag(d));
  return aus;
}

json ganz(const auto& d) { return sortiert(dto::json_wert(d)); }

struct Spanne {
  int64_t von;
  int64_t bis;
};

std::expected<Spanne, Ruffehler> spanne(const json& a) {
  KORBEL_RUF_LESEN(von, zahl(a, "vonMs"));
  KORBEL_RUF_LESEN(bis, zahl(a, "bisMs"));
  return Spanne{von, bis};
}

Ergebnis termine(sicht::Leser& leser, const json& a, const Konto& konto) {
  KORBEL_RUF_LESEN(s, spanne(a));
  if (s.bis <= s.von) return meldung("„bisMs\" liegt vor „vonMs\".");
  KORBEL_RUF_KERN(liste, leser.termine(ansicht(konto), s.von, s.bis));
  return json{{"termine", liste_aus(liste, termin_eintrag)}};
}

Ergebnis konflikte(sicht::Leser& leser, const json& a, const Konto& konto) {
  KORBEL_RUF_LESEN(s, spanne(a));
  if (s.von >= s.bis) return meldung("Das Zeitfenster ist ungültig.");
  auto ausser = text(a, "ausser");
  KORBEL_RUF_KERN(liste, leser.termine(ansicht(konto), s.von, s.bis));
  auto gefunden = json::array();
  for (const auto& t : liste) {
    if (t.id != ausser && t.beginnMs < s.bis && t.endeMs > s.von) gefunden.push_back(ganz(t));
  }
  return json{{"hinweis", kKonfliktHinweis}, {"konflikte", std::move(gefunden)}};
}

Ergebnis kontakte_liste(sicht::Leser& leser, const json& a, const Konto& konto) {
  auto ordner = roher_text(a, "ordner");
  KORBEL_RUF_KERN(liste, leser.kontakte(ansicht(konto), ansicht(ordner)));
  auto limit = grenze(a, 50);
  if (liste.size() > limit) liste.resize(limit);
  return json{{"kontakte", liste_aus(liste, [](const auto& k) { return ganz(k); })}};
}

Ergebnis kontakte_suchen(sicht::Leser& leser, const json& a, const Konto& konto) {
  KORBEL_RUF_LESEN(frage, pflicht(a, "frage"));
  auto limit = grenze(a, 20);
  KORBEL_RUF_KERN(liste, leser.kontakte_suchen(ansicht(konto), frage, std::nullopt, limit));
  return json{{"kontakte", liste_aus(liste, kontakt_eintrag)}};
}

Ergebnis aufgaben_liste(sicht::Leser& leser, const json& a, const Konto& konto) {
  constexpr uint32_t kHoechstens = 50;
  bool alle = schalter(a, "offen") == false;
  KORBEL_RUF_KERN(
      liste, alle ? leser.aufgaben(ansicht(konto), kHoechstens) : leser.aufgaben_offen(ansicht(konto), kHoechstens));
  return json{{"aufgaben", liste_aus(liste, aufgabe_eintrag)}};
}

Ergebnis notizen_suchen(sicht::Leser& leser, const json& a, const Konto& konto) {
  auto frage = text(a, "frage");
  auto limit = grenze(a, 20);
  KORBEL_RUF_KERN(
      liste, frage.empty() ? leser.notizen(ansicht(konto), limit) : leser.notizen_suchen(ansicht(konto), frage, limit));
  return json{{"notizen", liste_aus(liste, notiz_eintrag)}};
}

Ergebnis eintrag_lesen(sicht::Leser& leser, std::string_view name, const json& a, const Konto& konto) {
  KORBEL_RUF_LESEN(kennung, pflicht(a, "kennung"));
  KORBEL_RUF_KERN(eintrag, leser.buero_objekt(ansicht(konto), name, kennung));
  return json{{"eintrag", sortiert(eintrag)}};
}

}  // namespace

std::optional<Ergebnis> am_leser_buero(sicht::Leser& leser, std::string_view name, const json& a, const Konto& konto) {
  auto ordnerliste = [](auto ergebnis) -> Ergebnis {
    if (!ergebnis) return kern_fehler(std::move(ergebnis).error());
    return json{{"ordner", liste_aus(*ergebnis, [](const auto& o) { return ganz(o); })}};
  };
  if (name == "kalender.termine") return termine(leser, a, konto);
  if (name == "kalender.konflikte") return konflikte(leser, a, konto);
  if (name == "kontakte.lesen" || name == "aufgaben.lesen" || name == "notizen.lesen") {
    return eintrag_lesen(leser, name, a, konto);
  }
  if (name == "kontakte.liste") return kontakte_liste(leser, a, konto);
  if (name == "kontakte.suchen") return kontakte_suchen(leser, a, konto);
  if (name == "kontakte.ordner") return ordnerliste(leser.kontaktordner(ansicht(konto)));
  if (name == "aufgaben.liste") return aufgaben_liste(leser, a, konto);
  if (name == "aufgaben.ordner") return ordnerliste(leser.aufgabenordner(ansicht(konto)));
  if (name == "notizen.suchen") return notizen_suchen(leser, a, konto);
  if (name == "notizen.ordner") return ordnerliste(leser.notizordner(ansicht(konto)));
  if (name == "zeit.umrechnen") return zeit_umrechnen(a);
  return std::nullopt;
}

}  // namespace korbel_app::werkzeugruf::intern
