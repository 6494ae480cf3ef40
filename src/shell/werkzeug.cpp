// Plug-in rights, approval questions and the registry of open plug-in calls.
#include "shell/werkzeug.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "app/werkzeugruf.hpp"
#include "basis/json/baum.hpp"
#include "core/zeit.hpp"

namespace korbel::werkzeug {
namespace {

constexpr std::string_view kGeaendert = "Plugin wurde geändert. Bitte Vexo Pavon neu starten.";
constexpr size_t kHoechstlaenge = 300;

// Text from a call's arguments goes into a sentence the user decides on: no line breaks or other control
// characters, no direction overrides or invisible marks, no quotation marks or look-alikes that could close ours,
// bounded length (addresses are shown whole: a cut one could hide where the mail goes).
bool ist_anfuehrung(std::string_view z) {
  static constexpr std::array<std::string_view, 17> kZeichen{"\u201E", "\u201C", "\u201D", "\u201F", "\u201A", "\u201B",
                                                             "\u2018", "\u2019", "\u00AB", "\u00BB", "\u2039", "\u203A",
                                                             "\u301D", "\u301E", "\u301F", "\uFF02", "\u2033"};
  return std::find(kZeichen.begin(), kZeichen.end(), z) != kZeichen.end();
}

std::string sauber(std::string_view roh, size_t hoechstlaenge = kHoechstlaenge) {
  std::string aus;
  size_t zeichen = 0;
  for (size_t i = 0; i < roh.size();) {
    auto c = static_cast<unsigned char>(roh[i]);
    size_t laenge = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + laenge > roh.size()) laenge = 1;
    std::string_view teil = roh.substr(i, laenge);
    i += laenge;
    if (laenge == 1 && (c < 0x20 || c == 0x7f)) {
      teil = " ";
    } else if (laenge == 1 && c >= 0x80) {
      continue;  // a stray byte of broken UTF-8
    } else if (ist_anfuehrung(teil)) {
      teil = "'";
    } else if (teil == "\u200B" || teil == "\u200E" || teil == "\u200F" || teil == "\u2028" || teil == "\u2029" ||
               (teil >= "\u202A" && teil <= "\u202E" && laenge == 3) ||
               (teil >= "\u2066" && teil <= "\u2069" && laenge == 3)) {
      continue;
    }
    if (++zeichen > hoechstlaenge) {
      aus += "…";
      break;
    }
    aus += teil;
  }
  return aus;
}

std::string text_arg(const nlohmann::json& argumente, std::string_view schluessel) {
  if (!argumente.is_object()) return {};
  auto it = argumente.find(schluessel);
  if (it == argumente.end() || !it->is_string()) return {};
  return sauber(it->get_ref<const std::string&>());
}

// Every address the tool will use, split as it splits them, each in full.
std::string liste_arg(const nlohmann::json& argumente, std::string_view schluessel) {
  if (!argumente.is_object()) return {};
  std::string aus;
  for (const auto& eintrag : korbel_app::werkzeugruf::liste(argumente, schluessel)) {
    if (!aus.empty()) aus += ", ";
    aus += sauber(eintrag, std::numeric_limits<size_t>::max());
  }
  return aus;
}

// The attachments of a mail by name.
std::string anhaenge_arg(const nlohmann::json& argumente) {
  if (!argumente.is_object()) return {};
  const auto it = argumente.find("anhaenge");
  if (it == argumente.end() || !it->is_array()) return {};
  std::string aus;
  for (const auto& anhang : *it) {
    std::string name = "(ohne Namen)";
    if (anhang.is_string()) name = sauber(anhang.get_ref<const std::string&>());
    if (anhang.is_object()) {
      if (auto n = text_arg(anhang, "anhang"); !n.empty()) name = n;
    }
    if (!aus.empty()) aus += ", ";
    aus += "„" + name + "“";
  }
  return aus;
}

std::optional<int64_t> zeit_arg(const nlohmann::json& argumente, std::string_view schluessel) {
  if (!argumente.is_object()) return std::nullopt;
  auto it = argumente.find(schluessel);
  if (it == argumente.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// " vom … bis …" when the call names times, so the user sees when.
std::string zeitraum(const nlohmann::json& argumente) {
  auto beginn = zeit_arg(argumente, "beginnMs");
  auto ende = zeit_arg(argumente, "endeMs");
  std::string aus;
  if (beginn) aus += " ab " + korbel_core::zeit::iso_aus_zeit(*beginn);
  if (ende) aus += " bis " + korbel_core::zeit::iso_aus_zeit(*ende);
  return aus;
}

std::string postfach(const nlohmann::json& argumente) {
  auto konto = text_arg(argumente, "konto");
  return konto.empty() ? std::string() : " aus dem Postfach " + konto;
}

}  // namespace

std::expected<std::vector<korbel_app::werkzeuge::Recht>, std::string> rechte_von(std::string_view kennung,
                                                                                 const PluginAuskunft& auskunft) {
  auto stand = auskunft.laden(kennung);
  if (!stand) return std::unexpected(stand.error());
  auto registriert = auskunft.registriert(kennung);
  if ((stand->hat_ui || registriert) && (!registriert || *registriert != stand->manifest)) {
    return std::unexpected(std::string(kGeaendert));
  }
  return korbel_app::werkzeuge::rechte_aus_namen(stand->rechte);
}

std::string frage_text(std::string_view name, const nlohmann::json& a) {
  if (name == "mail.senden") {
    auto text = fmt::format("Eine Nachricht{} an {} senden — Betreff „{}“.", postfach(a), liste_arg(a, "an"),
                            text_arg(a, "betreff"));
    if (auto kopie = liste_arg(a, "kopie"); !kopie.empty()) text += " Kopie an " + kopie + ".";
    if (auto blind = liste_arg(a, "blindkopie"); !blind.empty()) text += " Blindkopie an " + blind + ".";
    if (auto anhaenge = anhaenge_arg(a); !anhaenge.empty()) text += " Anhänge: " + anhaenge + ".";
    return text + " Sie verlässt damit das Haus.";
  }
  if (name == "mail.verschieben") {
    auto ordner = text_arg(a, "ordner");
    if (ordner.empty()) {
      return fmt::format("Die Nachricht {}{} in einen anderen Ordner verschieben.", text_arg(a, "kennung"),
                         postfach(a));
    }
    return fmt::format("Die Nachricht {}{} in den Ordner {} verschieben.", text_arg(a, "kennung"), postfach(a), ordner);
  }
  if (name == "kalender.anlegen") {
    auto titel = text_arg(a, "titel");
    auto teilnehmer = liste_arg(a, "teilnehmer");
    if (!teilnehmer.empty()) {
      return fmt::format("Den Termin „{}“{} anlegen und {} einladen. Die Einladung geht hinaus.", titel, zeitraum(a),
                         teilnehmer);
    }
    return fmt::format("Den Termin „{}“{} anlegen.", titel, zeitraum(a));
  }
  if (name == "kalender.absagen") {
    auto kennung = text_arg(a, "kennung");
    if (kennung.empty()) return "Diesen Termin absagen. Die Teilnehmenden werden benachrichtigt.";
    return fmt::format("Den Termin {}{} absagen. Die Teilnehmenden werden benachrichtigt.", kennung, postfach(a));
  }
  if (name == "quarantaene.freigeben") return "Diese Nachricht aus der Quarantäne freigeben?";
  if (name == "quarantaene.whitelisten")
    return "Den Absender für die Organisation erlauben und die Nachricht freigeben?";
  if (name == "quarantaene.spam") return "Diese Quarantäne-Nachricht als Spam melden und löschen?";
  if (name == "quarantaene.blockieren") {
    return "Den Absender dieser Quarantäne-Nachricht für deren Organisation blockieren und die Nachricht löschen?";
  }
  auto text = fmt::format("„{}“ ausführen.", sauber(name));
  if (auto kennung = text_arg(a, "kennung"); !kennung.empty()) text += " Betrifft " + kennung + postfach(a) + ".";
  if (auto zeiten = zeitraum(a); !zeiten.empty()) text += " Neue Zeit:" + zeiten + ".";
  return text;
}

nlohmann::ordered_json als_json(const Rueckfrage& frage) {
  nlohmann::ordered_json j;
  j["marke"] = frage.marke;
  j["werkzeug"] = frage.werkzeug;
  j["text"] = frage.text;
  return j;
}

nlohmann::ordered_json als_json(const Rufantwort& antwort) {
  nlohmann::ordered_json j;
  j["ergebnis"] = antwort.ergebnis ? korbel_basis::json::aus_eigenem_text_geordnet(antwort.ergebnis->dump()) : nullptr;
  j["rueckfrage"] = antwort.rueckfrage ? als_json(*antwort.rueckfrage) : nullptr;
  return j;
}

std::string neue_marke() {
  std::array<unsigned char, 16> bits{};
  size_t gelesen = 0;
  while (gelesen < bits.size()) {
    auto n = getrandom(bits.data() + gelesen, bits.size() - gelesen, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // the kernel has no random bits: no mark may be guessable
    }
    gelesen += static_cast<size_t>(n);
  }
  std::string marke = "wz-";
  for (auto b : bits) marke += fmt::format("{:02x}", b);
  return marke;
}

Rueckfrage Offene::einstellen(Offen offen) {
  auto jetzt = uhr_();
  offen.zeit_ms = jetzt;
  Rueckfrage frage{{}, offen.werkzeug, frage_text(offen.werkzeug, offen.argumente)};
  std::lock_guard sperre(mutex_);
  std::erase_if(offen_, [jetzt](const auto& eintrag) { return jetzt - eintrag.second.zeit_ms >= kLebensdauerMs; });
  do {
    frage.marke = neue_marke();
  } while (!offen_.try_emplace(frage.marke, offen).second);
  return frage;
}

std::expected<Offen, std::string> Offene::beantworten(std::string_view marke, Herkunft herkunft) {
  if (herkunft != Herkunft::Hauptfenster) {
    return std::unexpected(std::string("Freigaben sind nur im Hauptfenster von Vexo Pavon möglich."));
  }
  std::lock_guard sperre(mutex_);
  auto it = offen_.find(marke);
  if (it == offen_.end()) {
    return std::unexpected(std::string(
        "Diese Rückfrage gilt nicht mehr — sie ist entweder beantwortet oder zu alt. Der Chat muss sie neu stellen."));
  }
  auto offen = std::move(it->second);
  offen_.erase(it);
  return offen;
}

bool Offene::ablehnen(std::string_view marke) {
  std::lock_guard sperre(mutex_);
  auto it = offen_.find(marke);
  if (it == offen_.end()) return false;
  offen_.erase(it);
  return true;
}

size_t Offene::anzahl() const {
  std::lock_guard sperre(mutex_);
  return offen_.size();
}

}  // namespace korbel::werkzeug
