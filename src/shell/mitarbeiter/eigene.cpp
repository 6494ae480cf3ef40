#include "shell/mitarbeiter/eigene.hpp"

#include <sys/stat.h>

#include <array>
#include <mutex>
#include <optional>
#include <fmt/format.h>
#include <regex>

#include "agent/provider.hpp"
#include "app/sicht/leser.hpp"
#include "basis/json/baum.hpp"
#include "shell/app_state.hpp"
#include "shell/mitarbeiter/kontext/verdichten.hpp"
#include "shell/mitarbeiter/intern.hpp"

namespace korbel::mitarbeiter::eigene {

namespace {

using speicher::intern::anfang;
using speicher::intern::kompakt;
using speicher::intern::mitglied;

constexpr std::array<std::string_view, 11> kImSchritt{
    "auftrag.merken",         "gedaechtnis.merken",       "gedaechtnis.aendern", "gedaechtnis.vergessen",
    "mitarbeiter.einstellen", "gedaechtnis.verdichten",   "gedaechtnis.lesen",   "gedaechtnis.suchen",
    "gedaechtnis.pruefen",    "gedaechtnis.aufbewahrung", "mitarbeiter.stand"};

Ergebnis<Werkzeugergebnis> wert(Json w) { return Werkzeugergebnis::ok(std::move(w)); }
Ergebnis<Werkzeugergebnis> tool_fehler(std::string t) { return Werkzeugergebnis::fehler(std::move(t)); }
Ergebnis<Werkzeugergebnis> abbruch(std::string t) { return std::unexpected(std::move(t)); }

std::string nutzertext(const Json& inhalt) {
  return inhalt.contains("text") && inhalt["text"].is_string() ? inhalt["text"].get<std::string>() : std::string();
}

// The knowledge entry `id` when the conversation sees it (its own memories and the global rules); none otherwise.
Ergebnis<std::optional<Json>> eigener_eintrag(Speicher& s, int64_t id) {
  auto wissen = s.wissen();
  if (!wissen) return std::unexpected(wissen.error());
  for (const auto& e : *wissen) {
    if (mitglied(e, "id") == id) return std::optional<Json>(e);
  }
  return std::optional<Json>{};
}

Ergebnis<Werkzeugergebnis> stand(Aufruf& a) {
  auto e = a.speicher.einstellungen();
  if (!e) return std::unexpected(e.error());
  auto wissen = a.speicher.wissen();
  if (!wissen) return std::unexpected(wissen.error());
  auto aktionen = a.speicher.aktionen();
  if (!aktionen) return std::unexpected(aktionen.error());
  Json liste = Json::array();
  for (auto& ak : *aktionen) {
    const auto id = mitglied(ak, "id");
    if (!id) continue;
    auto sichtbar = speicher::intern::wahr(a.speicher.verbindung(),
                                           "SELECT coalesce(json_extract(b.inhalt,'$.bereinigt'),0)=0 FROM aktionen a "
                                           "JOIN arbeit b ON b.id=a.arbeit WHERE a.id=?",
                                           *id);
    if (sichtbar && *sichtbar) liste.push_back(std::move(ak));
  }
  return wert(Json{{"verhalten", korbel_basis::json::aus_eigenem_text(e->als_text())},
                   {"wissen", *wissen},
                   {"aktionen", std::move(liste)}});
}

Ergebnis<Werkzeugergebnis> einstellen_werkzeug(Aufruf& a, const Json& args) {
  auto e = a.speicher.einstellungen();
  if (!e) return std::unexpected(e.error());
  Json o = korbel_basis::json::aus_eigenem_text(e->als_text());
  for (const auto& [k, v] : args.items()) {
    if (k != "aktiv" && k != "proaktiv" && k != "tageslimit" && k != "persoenlichkeit") {
      return abbruch("Unbekannte Verhaltenseinstellung.");
    }
    o[k] = v;
  }
  auto neu = Einstellungen::aus_text(kompakt(o));
  if (!neu) return std::unexpected(neu.error());
  if (auto r = einstellen(a.speicher, a.zustand.verzeichnis, *neu); !r) return tool_fehler(r.error());
  return wert(Json{{"gespeichert", true}, {"verhalten", korbel_basis::json::aus_eigenem_text(neu->als_text())}});
}

}  // namespace

Ergebnis<bool> verdichten_buchen(Speicher& speicher, const std::filesystem::path& verzeichnis,
                                 const std::shared_ptr<korbel_agent::provider::LlmProvider>& modell, int64_t arbeit,
                                 bool erzwingen, int64_t jetzt) {
  const std::string schluessel = fmt::format("kompressionVerbrauch:{}", speicher.gespraech());
  if (auto r = speicher.setzen(schluessel, ""); !r) return std::unexpected(r.error());
  auto e = speicher.einstellungen();
  if (!e) return std::unexpected(e.error());
  if (!erzwingen && !e->kontext.automatisch) return false;
  // A compaction is a model call like any other: it counts against the day's allowance (the chat's share).
  auto frei = speicher.budget(jetzt, e->tageslimit * 2);
  if (!frei) return std::unexpected(frei.error());
  if (!*frei) return std::unexpected(std::string("Das Tageslimit ist erreicht; die Verdichtung wartet bis morgen."));
  auto ergebnis = kontext::verdichten(speicher, modell, e->kontext, arbeit, erzwingen, jetzt);
  auto verbrauch = speicher.meta(schluessel);
  if (!verbrauch) return std::unexpected(verbrauch.error());
  if (*verbrauch && !(*verbrauch)->empty()) {
    const Json v = speicher::intern::json_oder_null(*verbrauch);
    if (v.is_object() && v.contains("eingabe_token") && v.contains("ausgabe_token")) {
      verbrauch_buchen(verzeichnis, "desktop-gedaechtnis", modell->name(), v["eingabe_token"].get<uint32_t>(),
                       v["ausgabe_token"].get<uint32_t>(), jetzt);
    }
  }
  return ergebnis;
}

void verbrauch_buchen(const std::filesystem::path& verzeichnis, std::string_view anlass, std::string_view modell,
                      uint32_t eingabe, uint32_t ausgabe, int64_t jetzt) {
  struct Offen {
    std::filesystem::path verzeichnis;
    dev_t geraet = 0;
    ino_t knoten = 0;
    std::optional<korbel_app::sicht::Leser> leser;
  };
  static std::mutex mutex;
  static Offen offen;
  const std::filesystem::path datei = verzeichnis / "korbel.db";
  std::lock_guard lock(mutex);
  struct stat st {};
  const bool da = ::stat(datei.c_str(), &st) == 0;
  if (!offen.leser || offen.verzeichnis != verzeichnis || !da || st.st_dev != offen.geraet ||
      st.st_ino != offen.knoten) {
    offen.leser.reset();
    auto leser = korbel_app::sicht::Leser::oeffnen(verzeichnis);
    if (!leser) return;
    // The file as opened: a later replacement of it is noticed by its identity.
    if (::stat(datei.c_str(), &st) != 0) return;
    offen = Offen{verzeichnis, st.st_dev, st.st_ino, std::move(*leser)};
  }
  (void)offen.leser->verbrauch_buchen("", anlass, modell, eingabe, ausgabe, jetzt);
}

bool ist_eigenes(std::string_view name) {
  for (auto n : kImSchritt) {
    if (n == name) return true;
  }
  return false;
}

std::string geheimnisse_entfernen(std::string_view text) {
  static const std::regex kSchluesselwort(
      R"(((?:passwort|kennwort|password|passwd|pin|tan|token|api[-_ ]?key|secret|geheimnis|zugangsschl(?:ü|ue)ssel|schl(?:ü|ue)ssel)\s*(?::|=|\s+(?:lautet|ist|is))\s*)("[^"]*"|\S+))",
      std::regex::ECMAScript | std::regex::icase);
  static const std::regex kTraeger(R"((bearer|basic)\s+[A-Za-z0-9._~+/=-]{8,})",
                                   std::regex::ECMAScript | std::regex::icase);
  static const std::regex kLang(R"([A-Za-z0-9+/_=-]{24,})");
  std::string s = std::regex_replace(std::string(text), kSchluesselwort, "$1[entfernt]");
  s = std::regex_replace(s, kTraeger, "$1 [entfernt]");
  // Long runs of letters and digits mixed are keys or tokens; plain long words stay.
  std::string aus;
  auto anfang_it = s.cbegin();
  for (std::sregex_iterator it(s.begin(), s.end(), kLang), ende; it != ende; ++it) {
    const std::string treffer = it->str();
    bool ziffer = false;
    bool buchstabe = false;
    for (char c : treffer) {
      ziffer = ziffer || (c >= '0' && c <= '9');
      buchstabe = buchstabe || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    aus.append(anfang_it, s.cbegin() + it->position());
    aus += ziffer && buchstabe ? "[entfernt]" : treffer;
    anfang_it = s.cbegin() + it->position() + it->length();
  }
  aus.append(anfang_it, s.cend());
  return aus;
}

Ergebnis<Werkzeugergebnis> laufen(Aufruf& a, std::string_view name, const Json& args) {
  const int64_t jetzt = a.uhr();
  const auto hooks = anschluesse();
  if (name == "mitarbeiter.stand") return stand(a);
  if (name == "gedaechtnis.lesen") {
    auto r = a.speicher.gedaechtnis_lesen(args);
    if (!r) return tool_fehler(r.error());
    return wert(std::move(*r));
  }
  if (name == "gedaechtnis.suchen") {
    const std::string frage =
        args.contains("frage") && args["frage"].is_string() ? args["frage"].get<std::string>() : std::string();
    auto r = hooks.gedaechtnis_suchen(a.speicher, a.zustand, frage);
    if (!r) return tool_fehler(r.error());
    return wert(std::move(*r));
  }
  if (name == "gedaechtnis.pruefen") {
    const auto id = mitglied(args, "id");
    if (!id) return abbruch("Erinnerungs-ID fehlt.");
    auto r = hooks.quelle_pruefen(a.speicher, a.zustand.verzeichnis, *id, jetzt);
    if (!r) return tool_fehler(r.error());
    if (auto rev = mitglied(*r, "revision")) a.inhalt["gedaechtnisRevision"] = *rev;
    return wert(std::move(*r));
  }
  if (name == "gedaechtnis.aufbewahrung") {
    auto aktuell = a.speicher.aufbewahrung_stand(jetzt);
    if (!aktuell) return std::unexpected(aktuell.error());
    auto faellig = a.speicher.aufbewahrung_faellige(jetzt);
    if (!faellig) return std::unexpected(faellig.error());
    return wert(Json{{"aktuellesArchiv", *aktuell}, {"weitereFaelligeArchive", *faellig}});
  }
  if (name == "gedaechtnis.vergessen" || name == "gedaechtnis.aendern") {
    const auto id = mitglied(args, "id");
    if (!id) return abbruch("Gedächtnis-ID fehlt.");
    std::string text;
    if (name == "gedaechtnis.aendern") {
      if (!args.contains("text") || !args["text"].is_string()) return abbruch("Gültiger Gedächtnistext fehlt.");
      text = args["text"].get<std::string>();
      if (text.find_first_not_of(" \t\r\n") == std::string::npos || text.size() > 8000) {
        return abbruch("Gültiger Gedächtnistext fehlt.");
      }
    }
    // Only entries this conversation sees; another conversation's memories are not the model's to change.
    auto eintrag = eigener_eintrag(a.speicher, *id);
    if (!eintrag) return std::unexpected(eintrag.error());
    if (!*eintrag) return wert(Json{{"geaendert", false}});
    const std::string herkunft = fmt::format("Von Pavon geändert auf Bitte im Chat · Auftrag {} · Anlass: {}", a.arbeit,
                                             anfang(nutzertext(a.inhalt), 2000));
    // Forgetting leaves a tombstone: the entry leaves every list but its versions stay.
    auto n = name == "gedaechtnis.vergessen"
                 ? a.speicher.verbindung().ausfuehren(
                       "UPDATE wissen SET art='vergessen',quelle=?,zeit=? WHERE id=? AND art IN ('regel','erinnerung')",
                       fmt::format("Vergessen auf Bitte im Chat · Auftrag {}", a.arbeit), jetzt, *id)
                 : a.speicher.verbindung().ausfuehren(
                       "UPDATE wissen SET text=?,quelle=?,zeit=? WHERE id=? AND art IN ('regel','erinnerung')", text,
                       herkunft, jetzt, *id);
    if (!n) return abbruch(n.error().meldung);
    return wert(Json{{"geaendert", *n > 0}});
  }
  if (name == "mitarbeiter.einstellen") return einstellen_werkzeug(a, args);
  if (name == "gedaechtnis.verdichten") {
    std::shared_ptr<korbel_agent::provider::LlmProvider> modell;
    if (a.zustand.modell) {
      auto slot = a.zustand.modell->sperren();
      if (!slot) return abbruch(slot.error().text());
      if (**slot) modell = ***slot;
    }
    if (!modell) return abbruch("Bitte eine KI verbinden.");
    auto r = verdichten_buchen(a.speicher, a.zustand.verzeichnis, modell, a.arbeit, true, jetzt);
    if (!r) return tool_fehler(r.error());
    return wert(Json{{"verdichtet", *r},
                     {"hinweis", *r ? "Abgeschlossene Runden sind mit Originalbelegen verdichtet."
                                    : "Kein geeigneter abgeschlossener Abschnitt; letzte Runden und laufende Aufträge "
                                      "bleiben erhalten."}});
  }
  if (name == "auftrag.merken") {
    if (!a.inhalt.contains("text") || !a.inhalt["text"].is_string()) return abbruch("Nutzerauftrag fehlt.");
    const std::string text = a.inhalt["text"].get<std::string>();
    auto r = a.speicher.merken("regel", text, fmt::format("Nutzerauftrag: {}", anfang(text, 2000)), jetzt);
    if (!r) return tool_fehler(r.error());
    return wert(Json{{"gespeichert", true}});
  }
  if (name == "gedaechtnis.merken") {
    if (!args.contains("text") || !args["text"].is_string()) return abbruch("Gedächtnistext fehlt.");
    const std::string text = geheimnisse_entfernen(args["text"].get<std::string>());
    // What the agent noted while working on mail or other outside data is marked as such.
    const std::string quelle =
        a.art == "chat" ? fmt::format("{} · Auftrag {}", a.art, a.arbeit)
                        : fmt::format("{} · Auftrag {} · aus nicht vertrauenswürdigen Daten", a.art, a.arbeit);
    auto r = a.speicher.merken("erinnerung", text, quelle, jetzt);
    if (!r) return tool_fehler(r.error());
    return wert(Json{{"gespeichert", true}});
  }
  return tool_fehler("Werkzeug nicht verfügbar.");
}

}  // namespace korbel::mitarbeiter::eigene
