// The tools that run on the core: provider calendar, office functions, mail folders and the writes on contacts,
// tasks and notes.
#include <fmt/format.h>

#include "app/api.hpp"
#include "app/dto/mail.hpp"
#include "app/dto/pim.hpp"
#include "app/sicht/leser.hpp"
#include "app/werkzeugruf.hpp"
#include "app/werkzeugruf/intern.hpp"
#include "core/backend_json.hpp"
#include "core/model_json.hpp"

namespace korbel_app::werkzeugruf {
namespace {

using nlohmann::json;
using Konto = std::optional<std::string>;
using intern::Ergebnis;
using intern::hat;
using intern::meldung;
using intern::roh;
using intern::roher_text;
using intern::schalter;
using intern::sortiert;

std::optional<int64_t> ganzzahl(const json& a, std::string_view schluessel) {
  auto z = zahl(a, schluessel);
  return z ? std::optional(*z) : std::nullopt;
}

Ergebnis kalender_lesen(api::Api& kern, const Konto& konto, const json& a) {
  KORBEL_RUF_LESEN(kennung, pflicht(a, "kennung"));
  KORBEL_RUF_KERN(termin, kern.termin_holen(konto, kennung));
  return json{{"termin", termin ? sortiert(dto::json_wert(*termin)) : json(nullptr)}};
}

Ergebnis kalender_anlegen(api::Api& kern, const Konto& konto, const json& a) {
  KORBEL_RUF_LESEN(titel, pflicht(a, "titel"));
  KORBEL_RUF_LESEN(beginn, zahl(a, "beginnMs"));
  KORBEL_RUF_LESEN(ende, zahl(a, "endeMs"));
  if (ende <= beginn) return meldung("Das Ende liegt vor dem Beginn.");
  api::TerminEingabe e;
  e.titel = titel;
  e.beginnMs = beginn;
  e.endeMs = ende;
  if (auto ort = text(a, "ort"); !ort.empty()) e.ort = ort;
  if (auto t = text(a, "text"); !t.empty()) e.nachricht = t;
  e.teilnehmer = liste(a, "teilnehmer");
  e.ganztaegig = schalter(a, "ganztaegig").value_or(false);
  e.serie = roher_text(a, "serie");
  KORBEL_RUF_KERN(id, kern.termin_speichern(konto, e));
  return json{{"kennung", id}, {"eingeladen", e.teilnehmer.size()}};
}

Ergebnis kalender_speichern(api::Api& kern, const Konto& konto, const json& a) {
  KORBEL_RUF_LESEN(kennung, pflicht(a, "kennung"));
  KORBEL_RUF_KERN(termin, kern.termin_holen(konto, kennung));
  if (!termin) return meldung("Dieser Termin ist nicht mehr vorhanden.");
  api::TerminEingabe e;
  e.id = kennung;
  e.titel = roher_text(a, "titel").value_or(termin->titel);
  e.beginnMs = ganzzahl(a, "beginnMs").value_or(termin->beginnMs);
  e.endeMs = ganzzahl(a, "endeMs").value_or(termin->endeMs);
  if (e.endeMs <= e.beginnMs) return meldung("Das Ende muss nach dem Beginn liegen.");
  e.ort = roher_text(a, "ort");
  if (!e.ort) e.ort = termin->ort;
  e.ganztaegig = schalter(a, "ganztaegig").value_or(termin->ganztaegig);
  e.nachricht = roher_text(a, "text");
  KORBEL_RUF_KERN(id, kern.termin_speichern(konto, e));
  return json{{"kennung", id}, {"geaendert", true}};
}

Ergebnis einladung_beantworten(api::Api& kern, const Konto& konto, const json& a) {
  using korbel_core::backend::Einladungsantwort;
  KORBEL_RUF_LESEN(wort, pflicht(a, "antwort"));
  Einladungsantwort antwort;
  if (wort == "zusagen") {
    antwort = Einladungsantwort::zusagen;
  } else if (wort == "vorlaeufig") {
    antwort = Einladungsantwort::vorbehalt;
  } else if (wort == "absagen") {
    antwort = Einladungsantwort::absagen;
  } else {
    return meldung("Unbekannte Einladungsantwort.");
  }
  KORBEL_RUF_LESEN(kennung, pflicht(a, "kennung"));
  auto kommentar = roher_text(a, "kommentar");
  const auto* senden = roh(a, "senden");
  bool schicken = !(senden != nullptr && senden->is_boolean() && !senden->get<bool>());
  KORBEL_RUF_KERN_VOID(kern.einladung_beantworten(konto, kennung, antwort, kommentar, schicken));
  return json{{"beantwortet", true}};
}

Ergebnis buero_funktionen(api::Api& kern, sicht::Leser& leser, const Konto& konto) {
  std::vector<std::string> postfaecher;
  if (konto) {
    postfaecher.push_back(*konto);
  } else {
    KORBEL_RUF_KERN(uebersicht, leser.konten_uebersicht());
    for (const auto& zeile : uebersicht) postfaecher.push_back(zeile.adresse);
  }
  auto liste = json::array();
  for (const auto& name : postfaecher) {
    KORBEL_RUF_KERN(funktionen, kern.buero_funktionen(name));
    liste.push_back(
        json{{"konto", name}, {"funktionen", sortiert(korbel_core::backend::capabilities_wert(funktionen))}});
  }
  return json{{"postfaecher", std::move(liste)}, {"externeVerfuegbarkeit", "nicht unterstützt"}};
}

Ergebnis ordner_anlegen(api::Api& kern, const Konto& konto, const json& a) {
  KORBEL_RUF_LESEN(name, pflicht(a, "name"));
  KORBEL_RUF_KERN(ordner, kern.ordner_anlegen(konto, name, roher_text(a, "eltern")));
  return json{{"ordner", sortiert(dto::json_wert(ordner))}};
}

// The account key under which the store keeps the mailbox's items.
std::expected<std::string, Ruffehler> kontoschluessel(api::Api& kern, const Konto& konto) {
  KORBEL_RUF_KERN(haupt, kern.konto());
  if (konto) return *konto;
  return haupt.value_or(std::string());
}

Ergebnis kontakt_speichern(api::Api& kern, const Konto& konto, const json& a) {
  KORBEL_RUF_LESEN(name, pflicht(a, "name"));
  auto kennung = text(a, "kennung");
  KORBEL_RUF_LESEN(schluessel, kontoschluessel(kern, konto));
  auto gespeichert = kern.store().kontakt(schluessel, kennung);
  if (!gespeichert) return meldung(gespeichert.error().text());
  const auto& alt = *gespeichert;
  api::KontaktEingabe e;
  e.name = name;
  e.adressen = hat(a, "adressen") ? liste(a, "adressen") : alt ? alt->emails : std::vector<std::string>{};
  e.telefone = hat(a, "telefone") ? liste(a, "telefone") : alt ? alt->phones : std::vector<std::string>{};
  std::string firma = hat(a, "firma") ? text(a, "firma") : alt ? alt->organization.value_or("") : "";
  if (!firma.empty()) e.firma = firma;
  if (const auto* anschrift = roh(a, "anschrift")) {
    if (!anschrift->is_null()) {
      if (!anschrift->is_object()) return meldung("Die Anschrift ist ungültig.");
      auto gelesen = korbel_core::model::anschrift_aus_wert(*anschrift);
      if (!gelesen) return meldung("Die Anschrift ist ungültig.");
      e.anschrift = *gelesen;
    }
  } else if (alt) {
    e.anschrift = alt->address;
  }
  e.ordner = roher_text(a, "ordner").value_or("");
  if (!kennung.empty()) e.id = kennung;
  KORBEL_RUF_KERN(id, kern.kontakt_speichern(konto, e));
  return json{{"kennung", id}};
}

Ergebnis aufgabe_speichern(api::Api& kern, const Konto& konto, const json& a, int64_t jetzt) {
  KORBEL_RUF_LESEN(titel, pflicht(a, "titel"));
  auto kennung = text(a, "kennung");
  KORBEL_RUF_LESEN(schluessel, kontoschluessel(kern, konto));
  auto gespeichert = kern.store().aufgabe(schluessel, kennung);
  if (!gespeichert) return meldung(gespeichert.error().text());
  const auto& alt = *gespeichert;
  api::AufgabeEingabe e;
  e.titel = titel;
  if (!kennung.empty()) e.id = kennung;
  e.faelligMs = hat(a, "faelligMs") ? ganzzahl(a, "faelligMs") : alt ? alt->due_at : std::nullopt;
  e.erledigt = schalter(a, "erledigt").value_or(alt ? alt->completed : false);
  if (auto quelle = roher_text(a, "quelle"); quelle && !quelle->empty()) e.quelle = quelle;
  e.ordner = roher_text(a, "ordner");
  KORBEL_RUF_KERN(id, kern.aufgabe_speichern(konto, e, jetzt));
  return json{{"kennung", id}};
}

Ergebnis notiz_speichern(api::Api& kern, const Konto& konto, const json& a, int64_t jetzt) {
  KORBEL_RUF_LESEN(titel, pflicht(a, "titel"));
  KORBEL_RUF_LESEN(inhalt, pflicht(a, "text"));
  auto kennung = text(a, "kennung");
  auto html = absaetze(inhalt);
  bool nur_lokal = schalter(a, "nurLokal").value_or(false);
  Konto id = kennung.empty() ? Konto() : Konto(kennung);
  KORBEL_RUF_KERN(neu, kern.notiz_speichern(konto, id, titel, inhalt, html, nur_lokal, jetzt));
  return json{{"kennung", neu}};
}

template <class Aufruf>
Ergebnis entfernen(const json& a, Aufruf aufruf) {
  KORBEL_RUF_LESEN(kennung, pflicht(a, "kennung"));
  KORBEL_RUF_KERN_VOID(aufruf(kennung));
  return json{{"entfernt", true}};
}

template <class Aufruf>
Ergebnis verschieben(const json& a, Aufruf aufruf) {
  KORBEL_RUF_LESEN(kennung, pflicht(a, "kennung"));
  KORBEL_RUF_LESEN(ordner, pflicht(a, "ordner"));
  KORBEL_RUF_KERN(neu, aufruf(kennung, ordner));
  return json{{"kennung", neu}};
}

template <class Aufruf>
Ergebnis sammelordner_anlegen(const json& a, Aufruf aufruf) {
  KORBEL_RUF_LESEN(name, pflicht(a, "name"));
  KORBEL_RUF_KERN(ordner, aufruf(name));
  return json{{"ordner", sortiert(dto::json_wert(ordner))}};
}

}  // namespace

Ergebnis am_kern(api::Api& kern, sicht::Leser& leser, std::string_view name, const json& a, int64_t jetzt) {
  Konto konto = intern::konto_roh(a);
  if (name == "kalender.lesen") return kalender_lesen(kern, konto, a);
  if (name == "kalender.anlegen") return kalender_anlegen(kern, konto, a);
  if (name == "kalender.speichern") return kalender_speichern(kern, konto, a);
  if (name == "kalender.absagen") {
    KORBEL_RUF_LESEN(kennung, pflicht(a, "kennung"));
    KORBEL_RUF_KERN_VOID(kern.termin_entfernen(konto, kennung));
    return json{{"abgesagt", true}};
  }
  if (name == "kalender.einladung_beantworten") return einladung_beantworten(kern, konto, a);
  if (name == "buero.funktionen") return buero_funktionen(kern, leser, konto);
  if (name == "mail.ordner_anlegen") return ordner_anlegen(kern, konto, a);
  if (name == "kontakte.speichern") return kontakt_speichern(kern, konto, a);
  if (name == "kontakte.entfernen") {
    return entfernen(a, [&](const std::string& id) { return kern.kontakt_entfernen(konto, id); });
  }
  if (name == "kontakte.verschieben") {
    return verschieben(
        a, [&](const std::string& id, const std::string& o) { return kern.kontakt_verschieben(konto, id, o); });
  }
  if (name == "aufgaben.speichern") return aufgabe_speichern(kern, konto, a, jetzt);
  if (name == "aufgaben.entfernen") {
    KORBEL_RUF_LESEN(kennung, pflicht(a, "kennung"));
    KORBEL_RUF_KERN(entfernt, kern.aufgabe_entfernen(konto, kennung));
    // Nothing was deleted: say so rather than report success.
    if (!entfernt) return meldung("Diese Aufgabe gibt es hier nicht.");
    return json{{"entfernt", true}};
  }
  if (name == "aufgaben.verschieben") {
    return verschieben(a,
                       [&](const std::string& id, const std::string& o) { return kern.aufgabe_ablegen(konto, id, o); });
  }
  if (name == "aufgaben.ordner_anlegen") {
    return sammelordner_anlegen(a, [&](const std::string& n) { return kern.aufgabenordner_anlegen(konto, n); });
  }
  if (name == "aufgaben.ordner_entfernen") {
    return entfernen(a, [&](const std::string& id) { return kern.aufgabenordner_entfernen(konto, id); });
  }
  if (name == "notizen.speichern") return notiz_speichern(kern, konto, a, jetzt);
  if (name == "notizen.entfernen") {
    KORBEL_RUF_LESEN(kennung, pflicht(a, "kennung"));
    KORBEL_RUF_KERN_VOID(kern.notiz_entfernen(konto, kennung));
    return json{{"entfernt", true}};
  }
  if (name == "notizen.verschieben") {
    return verschieben(a,
                       [&](const std::string& id, const std::string& o) { return kern.notiz_ablegen(konto, id, o); });
  }
  if (name == "notizen.ordner_anlegen") {
    return sammelordner_anlegen(a, [&](const std::string& n) { return kern.notizordner_anlegen(konto, n); });
  }
  if (name == "notizen.ordner_entfernen") {
    return entfernen(a, [&](const std::string& id) { return kern.notizordner_entfernen(konto, id); });
  }
  return meldung(fmt::format("„{}\" wird hier nicht bedient — siehe `weg()`.", name));
}

}  // namespace korbel_app::werkzeugruf
