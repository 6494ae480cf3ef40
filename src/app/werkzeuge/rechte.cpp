// Rights as text and JSON, the permission check and its refusal texts.
#include <array>

#include <fmt/format.h>

#include "app/werkzeuge.hpp"

namespace korbel_app::werkzeuge {
namespace {

constexpr std::array<std::string_view, anzahl_rechte> kTexte{
    "quarantaene-lesen",  "quarantaene-schreiben", "mail-lesen",         "mail-schreiben", "kalender-lesen",
    "kalender-schreiben", "kontakte-lesen",        "kontakte-schreiben", "aufgaben-lesen", "aufgaben-schreiben",
    "notizen-lesen",      "notizen-schreiben",     "dateien-lesen"};

constexpr std::array<std::string_view, anzahl_rechte> kBeschreibungen{
    "Mit Sendrik verbinden und die Quarantäne des freigegebenen Postfachs lesen.",
    "Quarantäne-Nachrichten als Spam melden oder deren Absender blockieren.",
    "Deine Nachrichten lesen — Betreff, Text, Absender, Anhänge und Ordner.",
    "Nachrichten verfassen, senden, verschieben und löschen. Senden geht nach aussen.",
    "Deine Termine lesen, mit Zeit, Ort und Teilnehmenden.",
    "Termine anlegen, ändern und absagen. Einladungen gehen an die Teilnehmenden.",
    "Dein Adressbuch lesen — Namen, Adressen, Rufnummern.",
    "Kontakte anlegen, ändern und löschen.",
    "Deine Aufgaben lesen, mit Fälligkeit und Stand.",
    "Aufgaben anlegen, ändern, abhaken und löschen.",
    "Deine Notizen lesen.",
    "Notizen anlegen, ändern und löschen.",
    "Ordner und Dokumente auf diesem Rechner lesen — nur lesen, nichts ändern.",
};

bool hat(std::span<const Recht> rechte, Recht recht) {
  for (auto r : rechte) {
    if (r == recht) return true;
  }
  return false;
}

}  // namespace

std::string_view text(Recht recht) { return kTexte.at(static_cast<size_t>(recht)); }

std::string_view beschreibung(Recht recht) { return kBeschreibungen.at(static_cast<size_t>(recht)); }

std::optional<Recht> aus_text(std::string_view wort) {
  for (size_t i = 0; i < kTexte.size(); ++i) {
    if (kTexte[i] == wort) return static_cast<Recht>(i);
  }
  return std::nullopt;
}

std::vector<Recht> rechte_aus_namen(std::span<const std::string> namen) {
  std::vector<Recht> rechte;
  for (const auto& name : namen) {
    if (auto recht = aus_text(name)) rechte.push_back(*recht);
  }
  return rechte;
}

nlohmann::json als_json(Recht recht) { return std::string(text(recht)); }

nlohmann::json als_json(std::span<const Recht> rechte) {
  auto liste = nlohmann::json::array();
  for (auto recht : rechte) liste.push_back(als_json(recht));
  return liste;
}

nlohmann::json als_json(std::span<const std::pair<Recht, std::string>> paare) {
  auto liste = nlohmann::json::array();
  for (const auto& [recht, wort] : paare) liste.push_back(nlohmann::json::array({als_json(recht), wort}));
  return liste;
}

std::expected<Recht, std::string> recht_aus_json(const nlohmann::json& wert) {
  if (!wert.is_string()) return std::unexpected(std::string("invalid type, expected variant identifier"));
  const auto& wort = wert.get_ref<const std::string&>();
  if (auto recht = aus_text(wort)) return *recht;
  return std::unexpected(fmt::format("unknown variant `{}`, expected variant identifier", wort));
}

std::expected<std::vector<Recht>, std::string> rechte_aus_json(const nlohmann::json& wert) {
  if (!wert.is_array()) return std::unexpected(std::string("invalid type, expected a sequence"));
  std::vector<Recht> rechte;
  for (const auto& element : wert) {
    auto recht = recht_aus_json(element);
    if (!recht) return std::unexpected(recht.error());
    rechte.push_back(*recht);
  }
  return rechte;
}

std::string Absage::text() const {
  if (const auto* unbekannt = std::get_if<absage::Unbekannt>(&art_)) {
    return fmt::format("Das Werkzeug „{}\" gibt es in dieser Fassung von Vexo Pavon nicht.", unbekannt->name);
  }
  const auto& ohne = std::get<absage::OhneRecht>(art_);
  return fmt::format(
      "„{}\" braucht das Recht „{}\", und dieses Plugin hat es nicht verlangt. Es steht im Manifest, und du "
      "müsstest ihm beim Einspielen zustimmen.",
      ohne.name, werkzeuge::text(ohne.recht));
}

std::expected<const Werkzeug*, Absage> pruefen(std::string_view name, std::span<const Recht> rechte) {
  const auto* eintrag = werkzeug(name);
  if (eintrag == nullptr) return std::unexpected(Absage(absage::Unbekannt{std::string(name)}));
  if (!hat(rechte, eintrag->recht)) {
    return std::unexpected(Absage(absage::OhneRecht{std::string(eintrag->name), eintrag->recht}));
  }
  return eintrag;
}

bool braucht_freigabe(const Werkzeug& eintrag, const nlohmann::json& argumente) {
  if (eintrag.folgenreich) return true;
  if (eintrag.name == "mail.kategorien") return true;
  return ueberschreibt(eintrag.name, argumente);
}

bool ueberschreibt(std::string_view name, const nlohmann::json& argumente) {
  const bool speichern = name == "kontakte.speichern" || name == "aufgaben.speichern" || name == "notizen.speichern";
  if (!speichern || !argumente.is_object()) return false;
  auto kennung = argumente.find("kennung");
  if (kennung == argumente.end() || !kennung->is_string()) return false;
  return kennung->get_ref<const std::string&>().find_first_not_of(" \t\r\n") != std::string::npos;
}

}  // namespace korbel_app::werkzeuge
