#include "shell/mitarbeiter/eigene.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <fmt/format.h>
#include <re2/re2.h>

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

constexpr std::string_view kUnsicher = " · aus nicht vertrauenswürdigen Daten";

// Whether what the tool writes may stem from outside content: any item but a direct chat, and a chat once outside
// content entered it.
bool unsicher(const Aufruf& a) { return a.art != "chat" || fremde_daten(a.inhalt); }

std::vector<std::string> texte(const Json& liste) {
  std::vector<std::string> aus;
  if (!liste.is_array()) return aus;
  for (const auto& w : liste) {
    if (w.is_string()) aus.push_back(w.get<std::string>());
  }
  return aus;
}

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
  if (auto r = einstellen(a.speicher, a.zustand.verzeichnis, *neu, unsicher(a)); !r) return tool_fehler(r.error());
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
  // A compaction is a model call like any other: it counts towards the day's limit while the limit lasts, and runs
  // beyond it as the chat message it serves does.
  if (auto gezaehlt = speicher.budget(jetzt, e->tageslimit); !gezaehlt) return std::unexpected(gezaehlt.error());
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
  // RE2 over bytes (Latin-1): time and stack stay linear in the text, which may be a model's answer or a mail.
  // The blank classes are spelled out because RE2's \s lacks the vertical tab; "ü" is matched by its exact bytes.
  static const RE2 kSchluesselwort(
      R"((?i)((?:passwort|kennwort|password|passwd|pin|tan|token|api[-_ ]?key|secret|geheimnis|)"
      R"(zugangsschl(?:(?-i:ü)|ue)ssel|schl(?:(?-i:ü)|ue)ssel)[\t\n\v\f\r ]*(?::|=|[\t\n\v\f\r ]+(?:lautet|ist|is)))"
      R"([\t\n\v\f\r ]*)("[^"]*"|[^\t\n\v\f\r ]+))",
      RE2::Latin1);
  static const RE2 kTraeger(R"((?i)(bearer|basic)[\t\n\v\f\r ]+[A-Za-z0-9._~+/=-]{8,})", RE2::Latin1);
  std::string s(text);
  RE2::GlobalReplace(&s, kSchluesselwort, R"(\1[entfernt])");
  RE2::GlobalReplace(&s, kTraeger, R"(\1 [entfernt])");
  // Runs of at least 24 key characters with letters and digits mixed are keys or tokens; plain long words stay.
  auto schluesselzeichen = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '_' || c == '=' || c == '-';
  };
  std::string aus;
  aus.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (!schluesselzeichen(s[i])) {
      aus.push_back(s[i++]);
      continue;
    }
    std::size_t ende = i;
    bool ziffer = false, buchstabe = false;
    for (; ende < s.size() && schluesselzeichen(s[ende]); ++ende) {
      const char c = s[ende];
      ziffer = ziffer || (c >= '0' && c <= '9');
      buchstabe = buchstabe || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    if (ende - i >= 24 && ziffer && buchstabe) {
      aus += "[entfernt]";
    } else {
      aus.append(s, i, ende - i);
    }
    i = ende;
  }
  return aus;
}

Ergebnis<std::optional<std::string>> zeigen(Aufruf& a, std::string_view name, Json& args) {
  const std::optional<std::string> gezeigt;
  if (!args.is_object()) return gezeigt;
  if (name == "auftrag.merken") {
    // Confirming a rule stored without its tools shows that rule's own text; a new rule is the user's own message,
    // whatever the model passed.
    if (const auto id = mitglied(args, "id")) {
      auto eintrag = eigener_eintrag(a.speicher, *id);
      if (!eintrag) return std::unexpected(eintrag.error());
      if (!*eintrag || (**eintrag).value("art", Json("")) != Json("regel")) {
        return std::optional<std::string>(fmt::format("Einen Arbeitsauftrag mit der Nummer {} gibt es nicht.", *id));
      }
      args["text"] = (**eintrag)["text"];
    } else if (a.inhalt.contains("text") && a.inhalt["text"].is_string()) {
      args["text"] = a.inhalt["text"];
    }
  }
  if (name == "gedaechtnis.aendern" || name == "gedaechtnis.vergessen") {
    const auto id = mitglied(args, "id");
    if (!id) return gezeigt;
    auto eintrag = eigener_eintrag(a.speicher, *id);
    if (!eintrag) return std::unexpected(eintrag.error());
    if (*eintrag && (**eintrag).contains("text")) args["eintrag"] = (**eintrag)["text"];
    // A rule with a new text asks again which tools it allows: the model's list, else the one it has.
    const bool regel = *eintrag && (**eintrag).value("art", Json("")) == Json("regel");
    if (name == "gedaechtnis.aendern" && regel && !args.contains("werkzeuge")) {
      const Json& bisher = (**eintrag)["werkzeuge"];
      args["werkzeuge"] = bisher.is_array() ? bisher : Json::array();
    } else if (!regel) {
      args.erase("werkzeuge");
    }
  }
  return gezeigt;
}

Ergebnis<std::optional<std::string>> dauerauftrag_fehlt(Speicher& speicher, std::string_view name) {
  auto wissen = speicher.wissen();
  if (!wissen) return std::unexpected(wissen.error());
  bool regel = false;
  for (const auto& w : *wissen) {
    if (w.value("art", Json("")) != Json("regel")) continue;
    regel = true;
    const auto id = mitglied(w, "id");
    if (!id) continue;
    auto erlaubt = speicher.regel_werkzeuge(*id);
    if (!erlaubt) return std::unexpected(erlaubt.error());
    if (*erlaubt && std::find((*erlaubt)->begin(), (*erlaubt)->end(), name) != (*erlaubt)->end()) {
      return std::optional<std::string>{};
    }
  }
  if (!regel) {
    return std::optional<std::string>(
        "Für selbständige Änderungen fehlt noch ein dauerhafter Arbeitsauftrag im Gedächtnis.");
  }
  return std::optional<std::string>(
      fmt::format("Für „{}“ fehlt ein dauerhafter Arbeitsauftrag, der das ausdrücklich erlaubt. Bitte den Auftrag im "
                  "Chat noch einmal erteilen, wenn ich das selbständig tun soll.",
                  name));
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
    const std::string herkunft =
        fmt::format("Von Pavon geändert auf Bitte im Chat · Auftrag {}{} · Anlass: {}", a.arbeit,
                    unsicher(a) ? kUnsicher : "", anfang(nutzertext(a.inhalt), 2000));
    // A rule's text and the tools it allows change together or not at all.
    auto t = speicher::intern::beginnen(a.speicher.verbindung(), korbel_store::sqlite::Beginn::sofort);
    if (!t) return abbruch(t.error());
    // Forgetting leaves a tombstone: the entry leaves every list but its versions stay.
    auto n = name == "gedaechtnis.vergessen"
                 ? a.speicher.verbindung().ausfuehren(
                       "UPDATE wissen SET art='vergessen',quelle=?,zeit=? WHERE id=? AND art IN ('regel','erinnerung')",
                       fmt::format("Vergessen auf Bitte im Chat · Auftrag {}", a.arbeit), jetzt, *id)
                 : a.speicher.verbindung().ausfuehren(
                       "UPDATE wissen SET text=?,quelle=?,zeit=?,fremd=? WHERE id=? AND art IN ('regel','erinnerung')",
                       text, herkunft, jetzt, unsicher(a), *id);
    if (!n) return abbruch(n.error().meldung);
    // The rule's new text allows exactly the tools the user saw beside it.
    if (name == "gedaechtnis.aendern" && *n > 0 && (**eintrag).value("art", Json("")) == Json("regel") &&
        args.contains("werkzeuge") && args["werkzeuge"].is_array()) {
      if (auto r = a.speicher.regel_werkzeuge_setzen(*id, texte(args["werkzeuge"])); !r) return tool_fehler(r.error());
    }
    if (auto r = speicher::intern::festschreiben(*t); !r) return abbruch(r.error());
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
    const std::vector<std::string> werkzeuge =
        args.contains("werkzeuge") ? texte(args["werkzeuge"]) : std::vector<std::string>{};
    // A rule stored without its tools gets the ones the user confirmed; no second rule is made.
    if (const auto id = mitglied(args, "id")) {
      if (auto r = a.speicher.regel_werkzeuge_setzen(*id, werkzeuge); !r) return tool_fehler(r.error());
      return wert(Json{{"gespeichert", true}});
    }
    if (!a.inhalt.contains("text") || !a.inhalt["text"].is_string()) return abbruch("Nutzerauftrag fehlt.");
    const std::string text = a.inhalt["text"].get<std::string>();
    auto r = a.speicher.regel_merken(text, fmt::format("Nutzerauftrag: {}", anfang(text, 2000)), werkzeuge, jetzt);
    if (!r) return tool_fehler(r.error());
    return wert(Json{{"gespeichert", true}});
  }
  if (name == "gedaechtnis.merken") {
    if (!args.contains("text") || !args["text"].is_string()) return abbruch("Gedächtnistext fehlt.");
    const std::string text = geheimnisse_entfernen(args["text"].get<std::string>());
    // What the agent noted while working on mail or other outside data is marked as such.
    const std::string quelle = unsicher(a) ? fmt::format("{} · Auftrag {}{}", a.art, a.arbeit, kUnsicher)
                                           : fmt::format("{} · Auftrag {}", a.art, a.arbeit);
    auto r = a.speicher.merken("erinnerung", text, quelle, jetzt, unsicher(a));
    if (!r) return tool_fehler(r.error());
    return wert(Json{{"gespeichert", true}});
  }
  return tool_fehler("Werkzeug nicht verfügbar.");
}

}  // namespace korbel::mitarbeiter::eigene
