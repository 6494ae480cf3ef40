// The agent's mail tools. A send or draft is prepared before the user sees it (the message it answers or forwards
// and its attachments are fingerprinted into the arguments) and refused at execution when either changed since.
// The core is only ever tried, never waited for, and held only while a mailbox's handle is taken; attachment
// contents are fetched without it.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "app/dto/mail.hpp"
#include "basis/sha256.hpp"
#include "basis/unicode.hpp"
#include "basis/uhr.hpp"
#include "shell/app_state.hpp"
#include "shell/betrachter.hpp"
#include "shell/dateien/ablegen.hpp"
#include "shell/dateien/browser.hpp"
#include "shell/dateien/namen.hpp"
#include "shell/mcp/mcp.hpp"
#include "shell/mitarbeiter/werkzeuge/werkzeuge.hpp"

namespace korbel::mitarbeiter::mail {

namespace fs = std::filesystem;

namespace {

struct Beschaeftigt {};
struct Geladen {
  std::vector<korbel_app::mime::NeuerAnhang> anhaenge;
  Json eintraege = Json::array();
};

int64_t jetzt_ms() { return std::max<int64_t>(0, korbel_basis::now_ms()); }

std::optional<std::string> nichtleer(const Json& a, std::string_view schluessel) {
  if (!a.is_object()) return std::nullopt;
  auto it = a.find(std::string(schluessel));
  if (it == a.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

std::string fingerabdruck(const korbel_app::dto::MessageDetailDto& d) {
  return korbel_basis::sha256::hex(korbel_app::dto::json_wert(d).dump());
}

std::string klein(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool endet(std::string_view s, std::string_view e) {
  return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
}

// Tries the core; none when a synchronisation or a foreground command holds it or it is poisoned.
template <class F>
auto mit_kern(AppState& zustand, F&& f) -> std::optional<decltype(f(std::declval<korbel_app::api::Api&>()))> {
  auto versuch = zustand.kern->versuchen();
  if (!versuch || !*versuch) return std::nullopt;
  return f(***versuch);
}

// Fetches one attachment: the core is tried, never waited for, and held only while the mailbox's handle is taken;
// the download runs without it. None when busy.
std::optional<std::expected<korbel_core::backend::Anhanginhalt, std::string>> holen(AppState& zustand,
                                                                                    const mcp::AnhangInfo& info) {
  auto griff = mit_kern(zustand, [&](korbel_app::api::Api& api) { return api.postfach_griff(info.konto); });
  if (!griff) return std::nullopt;
  if (!*griff) return std::unexpected(griff->error().text());
  auto inhalt = korbel_app::api::anhang_holen(***griff, info.kennung, info.anhang);
  if (!inhalt) return std::unexpected(inhalt.error().text());
  return std::move(*inhalt);
}

std::variant<Geladen, std::string, Beschaeftigt> laden(AppState& zustand, const Json& argumente) {
  Geladen g;
  auto it = argumente.find("anhaenge");
  if (it == argumente.end() || !it->is_array()) return g;
  if (it->size() > kHoechsteAnhaenge) return std::string("Höchstens zwölf Anhänge pro Nachricht.");
  // A send parks while a synchronisation or a foreground command holds the core; it is only tried, then released.
  if (auto versuch = zustand.kern->versuchen(); !versuch || !*versuch) return Beschaeftigt{};
  const Json konto = argumente.contains("konto") ? argumente["konto"] : Json(nullptr);
  std::uint64_t summe = 0;
  for (const auto& eintrag : *it) {
    Json kopie = eintrag.is_object() ? eintrag : Json::object();
    if (!nichtleer(kopie, "konto")) kopie["konto"] = konto;
    auto info = mcp::anhang_info(zustand, kopie);
    if (!info) return info.error();
    if (info->dto.groesse > kAnhangGrenze) return std::string("Ein Anhang ist größer als 20 MiB.");
    auto geholt = holen(zustand, *info);
    if (!geholt) return Beschaeftigt{};
    if (!*geholt) return geholt->error();
    auto& inhalt = *geholt;
    summe += inhalt->content.size();
    if (summe > kAnhangGrenze) return std::string("Die Anhänge sind zusammen größer als 20 MiB.");
    g.eintraege.push_back(Json{{"konto", info->konto ? Json(*info->konto) : Json(nullptr)},
                               {"kennung", info->kennung},
                               {"anhang", info->anhang},
                               {"name", info->dto.name},
                               {"bytes", inhalt->content.size()},
                               {"sha256", korbel_basis::sha256::hex(inhalt->content)}});
    g.anhaenge.push_back({info->dto.name, info->dto.art, std::move(inhalt->content)});
  }
  return g;
}

std::expected<std::optional<Json>, std::string> bezug(const fs::path& verzeichnis, const Json& argumente) {
  const auto antwort = nichtleer(argumente, "antwortAuf");
  const auto weiter = nichtleer(argumente, "weiterleitungVon");
  if (antwort && weiter)
    return std::unexpected(std::string("Eine Nachricht kann hier entweder Antwort oder Weiterleitung sein."));
  if (!antwort && !weiter) return std::optional<Json>{};
  auto leser = korbel_app::sicht::Leser::oeffnen(verzeichnis);
  if (!leser) return std::unexpected(leser.error().text());
  const auto konto = nichtleer(argumente, "konto");
  if (!konto) return std::unexpected(std::string("Zum Mailbezug fehlt das Postfach."));
  const std::string kennung = antwort ? *antwort : *weiter;
  auto m = leser->message_von(*konto, kennung);
  if (!m) return std::unexpected(m.error().text());
  if (!*m) return std::unexpected(std::string("Die Bezugsnachricht ist nicht mehr vorhanden."));
  return Json{{"kennung", kennung}, {"konto", *konto}, {"betreff", (*m)->subject}, {"stand", fingerabdruck(**m)}};
}

// Plain text as HTML: one div per line, "&", "<" and ">" escaped; a CR before a LF goes with it.
std::string als_html(std::string_view text) {
  std::string html;
  std::size_t anfang = 0;
  while (anfang < text.size()) {
    auto ende = text.find('\n', anfang);
    std::string_view zeile =
        text.substr(anfang, ende == std::string_view::npos ? std::string_view::npos : ende - anfang);
    if (ende != std::string_view::npos && zeile.ends_with('\r')) zeile.remove_suffix(1);
    html += "<div>";
    for (char c : zeile) {
      if (c == '&')
        html += "&amp;";
      else if (c == '<')
        html += "&lt;";
      else if (c == '>')
        html += "&gt;";
      else
        html += c;
    }
    html += "</div>";
    if (ende == std::string_view::npos) break;
    anfang = ende + 1;
  }
  return html;
}

std::string ablagefehler(const std::string& fehler) {
  if (fehler.starts_with("SCHON_DA:"))
    return fmt::format("„{}“ gibt es dort schon; vorhandene Dateien werden nicht überschrieben.",
                       fs::path(fehler.substr(9)).filename().string());
  return fehler;
}

bool innerhalb(const fs::path& wurzel, const fs::path& pfad) {
  auto w = wurzel.begin();
  auto p = pfad.begin();
  for (; w != wurzel.end(); ++w, ++p)
    if (p == pfad.end() || *w != *p) return false;
  return true;
}

std::mutex orte_mutex;
std::optional<std::vector<fs::path>> orte_gesetzt;

}  // namespace

std::vector<std::string> liste(const Json& argumente, std::string_view schluessel) {
  std::vector<std::string> r;
  if (!argumente.is_object()) return r;
  auto it = argumente.find(std::string(schluessel));
  if (it == argumente.end() || !it->is_array()) return r;
  for (const auto& e : *it)
    if (e.is_string()) r.push_back(e.get<std::string>());
  return r;
}

bool hat_anhaenge(std::string_view name, const Json& argumente) {
  if (name != "mail.entwurf" && name != "mail.senden") return false;
  if (!argumente.is_object()) return false;
  auto it = argumente.find("anhaenge");
  return it != argumente.end() && it->is_array() && !it->empty();
}

std::expected<bool, std::string> vorbereiten(AppState& zustand, Json& argumente) {
  if (!argumente.is_object()) return std::unexpected(std::string("Argumente fehlen."));
  argumente.erase("_pavonAnhaenge");
  argumente.erase("_pavonBezug");
  auto b = bezug(zustand.verzeichnis, argumente);
  if (!b) return std::unexpected(b.error());
  if (*b) {
    argumente["_pavonBezug"] = **b;
    auto leser = korbel_app::sicht::Leser::oeffnen(zustand.verzeichnis);
    if (!leser) return std::unexpected(leser.error().text());
    const std::string konto =
        argumente.value("konto", Json("")).is_string() ? argumente["konto"].get<std::string>() : "";
    auto m = leser->message_von(konto, (**b)["kennung"].get<std::string>());
    if (!m) return std::unexpected(m.error().text());
    if (!*m) return std::unexpected(std::string("Bezugsnachricht fehlt."));
    const auto& nachricht = **m;
    if (nichtleer(argumente, "antwortAuf")) {
      if (liste(argumente, "an").empty()) argumente["an"] = Json::array({nachricht.fromEmail});
    } else {
      std::string block = "\n\n--- Weitergeleitete Nachricht ---\nVon: " + nachricht.fromEmail +
                          "\nBetreff: " + nachricht.subject + "\n\n";
      for (std::size_t i = 0; i < nachricht.body.size(); ++i) block += (i ? "\n\n" : "") + nachricht.body[i];
      std::string text =
          argumente.contains("text") && argumente["text"].is_string() ? argumente["text"].get<std::string>() : "";
      if (!endet(text, block)) text += block;
      argumente["text"] = text;
    }
  }
  auto g = laden(zustand, argumente);
  if (auto* f = std::get_if<std::string>(&g)) return std::unexpected(*f);
  if (std::holds_alternative<Beschaeftigt>(g)) return false;
  argumente["_pavonAnhaenge"] = std::move(std::get<Geladen>(g).eintraege);
  return true;
}

Werkzeugergebnis ausfuehren(AppState& zustand, std::string_view name, const Json& argumente) {
  if (!argumente.is_object()) return Werkzeugergebnis::fehler("Argumente fehlen.");
  auto b = bezug(zustand.verzeichnis, argumente);
  if (!b) return Werkzeugergebnis::fehler(b.error());
  const Json alt = argumente.contains("_pavonBezug") ? argumente["_pavonBezug"] : Json(nullptr);
  if ((*b ? **b : Json(nullptr)) != alt)
    return Werkzeugergebnis::fehler("Die Bezugsnachricht wurde seit der Vorschau geändert. Bitte neu vorbereiten.");
  auto g = laden(zustand, argumente);
  if (auto* f = std::get_if<std::string>(&g)) return Werkzeugergebnis::fehler(*f);
  if (std::holds_alternative<Beschaeftigt>(g)) return Werkzeugergebnis::besetzt();
  auto& geladen = std::get<Geladen>(g);
  const Json gesehen = argumente.contains("_pavonAnhaenge") ? argumente["_pavonAnhaenge"] : Json(nullptr);
  if (geladen.eintraege != gesehen)
    return Werkzeugergebnis::fehler("Ein Anhang wurde seit der Vorschau geändert. Bitte die Mail neu vorbereiten.");
  if (!argumente.contains("text") || !argumente["text"].is_string())
    return Werkzeugergebnis::fehler("Der Mailtext fehlt.");
  const std::string text = argumente["text"].get<std::string>();
  korbel_app::sicht::NeueSendung sendung;
  sendung.html = als_html(text);
  sendung.an = liste(argumente, "an");
  sendung.cc = liste(argumente, "kopie");
  sendung.bcc = liste(argumente, "blindkopie");
  if (!argumente.contains("betreff") || !argumente["betreff"].is_string())
    return Werkzeugergebnis::fehler("Der Betreff fehlt.");
  sendung.betreff = argumente["betreff"].get<std::string>();
  sendung.anhaenge = std::move(geladen.anhaenge);
  auto leser = korbel_app::sicht::Leser::oeffnen(zustand.verzeichnis);
  if (!leser) return Werkzeugergebnis::fehler(leser.error().text());
  std::optional<std::string> konto;
  if (argumente.contains("konto") && argumente["konto"].is_string()) konto = argumente["konto"].get<std::string>();
  const auto jetzt = jetzt_ms();
  const bool senden = name == "mail.senden";
  const std::string betreff = sendung.betreff;
  auto marke = senden ? leser->senden_voll(konto, std::move(sendung), jetzt)
                      : leser->entwurf_speichern(konto, std::move(sendung), jetzt);
  if (!marke) return Werkzeugergebnis::fehler(marke.error().text());
  const auto antwort = nichtleer(argumente, "antwortAuf");
  const auto weiter = nichtleer(argumente, "weiterleitungVon");
  if (antwort || weiter) {
    const std::string bezugs_id = antwort ? *antwort : *weiter;
    auto r = senden ? leser->antwort_setzen(konto, bezugs_id,
                                            antwort ? korbel_core::model::Antwort::geantwortet
                                                    : korbel_core::model::Antwort::weitergeleitet,
                                            jetzt)
                    : leser->entwurf_vermerken(konto, bezugs_id, betreff, text, jetzt);
    if (!r) return Werkzeugergebnis::fehler(r.error().text());
  }
  if (senden)
    return Werkzeugergebnis::ok(Json{{"eingereiht", true},
                                     {"marke", *marke},
                                     {"anhaenge", geladen.eintraege},
                                     {"hinweis", "Zum Versand eingereiht, noch keine Zustellbestätigung."}});
  return Werkzeugergebnis::ok(Json{{"entwurf", *marke}, {"anhaenge", geladen.eintraege}});
}

Werkzeugergebnis anhang_lesen(AppState& zustand, const Json& argumente) {
  auto info = mcp::anhang_info(zustand, argumente);
  if (!info) return Werkzeugergebnis::fehler(info.error());
  if (info->dto.groesse > kLeseGrenze)
    return Werkzeugergebnis::fehler("Zum Lesen sind Anhänge auf 5 MiB begrenzt; bitte speichern.");
  auto inhalt = holen(zustand, *info);
  if (!inhalt) return Werkzeugergebnis::besetzt();
  if (!*inhalt) return Werkzeugergebnis::fehler(inhalt->error());
  auto& bytes = (*inhalt)->content;
  if (bytes.size() > kLeseGrenze) return Werkzeugergebnis::fehler("Anhang ist zum Lesen zu groß.");
  const std::string name = klein(info->dto.name);
  for (std::string_view e : {".txt", ".csv", ".json", ".xml", ".md", ".log"})
    if (endet(name, e)) {
      if (!korbel_basis::unicode::ist_gueltig(bytes))
        return Werkzeugergebnis::fehler("Dieser Textanhang ist nicht UTF-8-kodiert.");
      return Werkzeugergebnis::ok(Json{{"name", info->dto.name}, {"text", std::move(bytes)}});
    }
  if (endet(name, ".docx") || endet(name, ".xlsx")) {
    auto wert = ansicht_als_wert(info->dto.name, std::move(bytes));
    if (!wert) return Werkzeugergebnis::fehler(wert.error());
    return Werkzeugergebnis::ok(std::move(*wert));
  }
  return Werkzeugergebnis::fehler(
      "Dieser Anhang kann gespeichert werden; die Textauswertung unterstützt TXT, CSV, JSON, DOCX und XLSX.");
}

void ablageorte_setzen(std::vector<fs::path> orte) {
  std::lock_guard sperre(orte_mutex);
  orte_gesetzt = std::move(orte);
}

std::vector<fs::path> ablageorte() {
  {
    std::lock_guard sperre(orte_mutex);
    if (orte_gesetzt) return *orte_gesetzt;
  }
  // The desktop's user folders; the download folder first, as the place a saved attachment is looked for.
  std::vector<fs::path> r;
  for (const auto& o : dateien::orte())
    if (o.name == "Downloads")
      r.insert(r.begin(), o.pfad);
    else if (o.name != "Persönlicher Ordner")
      r.emplace_back(o.pfad);
  return r;
}

Werkzeugergebnis anhang_speichern(AppState& zustand, const Json& argumente) {
  // Where the file goes is settled before anything is fetched: a chosen folder must lie inside one of the user's
  // folders, outside the program's data and hidden folders; without one it goes to the download folder.
  const auto orte = ablageorte();
  std::string ordner;
  if (auto o = argumente.find("ordner"); o != argumente.end() && o->is_string() &&
                                         o->get_ref<const std::string&>().find_first_not_of(" \t") != std::string::npos)
    ordner = o->get<std::string>();
  else if (!orte.empty())
    ordner = orte.front().string();
  else
    return Werkzeugergebnis::fehler("Zielordner fehlt.");
  if (ordner.starts_with("//") || ordner.starts_with("\\\\"))
    return Werkzeugergebnis::fehler(
        "Der Agent speichert Anhänge in lokalen Ordnern. Bitte für Netzwerkablagen den Explorer verwenden.");
  std::error_code ec;
  const fs::path echt = fs::canonical(ordner, ec);
  if (ec || !fs::is_directory(echt, ec))
    return Werkzeugergebnis::fehler(fmt::format("„{}“ ist kein vorhandener Ordner.", ordner));
  bool erlaubt = false;
  for (const auto& ort : orte) {
    const fs::path wurzel = fs::canonical(ort, ec);
    if (ec || !innerhalb(wurzel, echt)) continue;
    const fs::path rest = echt.lexically_relative(wurzel);
    bool versteckt = false;
    for (const auto& teil : rest) versteckt = versteckt || (teil.string().starts_with(".") && teil != ".");
    erlaubt = !versteckt;
    if (erlaubt) break;
  }
  if (const fs::path daten = fs::weakly_canonical(zustand.verzeichnis, ec); !daten.empty() && innerhalb(daten, echt))
    erlaubt = false;
  if (!erlaubt)
    return Werkzeugergebnis::fehler(fmt::format(
        "„{}“ liegt außerhalb der freigegebenen Ordner (Downloads, Dokumente, Desktop, Bilder, Videos).", ordner));

  auto info = mcp::anhang_info(zustand, argumente);
  if (!info) return Werkzeugergebnis::fehler(info.error());
  const auto zu_gross = fmt::format("Der Anhang ist zum Speichern zu groß (maximal {} MiB).", kSpeicherGrenze >> 20);
  if (info->dto.groesse > kSpeicherGrenze) return Werkzeugergebnis::fehler(zu_gross);
  const std::string wunsch = argumente.contains("dateiname") && argumente["dateiname"].is_string()
                                 ? argumente["dateiname"].get<std::string>()
                                 : std::string();
  auto name = ablagename(wunsch, anhang_name_saeubern(info->dto.name));
  if (!name) return Werkzeugergebnis::fehler(name.error());
  auto inhalt = holen(zustand, *info);
  if (!inhalt) return Werkzeugergebnis::besetzt();
  if (!*inhalt) return Werkzeugergebnis::fehler(inhalt->error());
  const auto& bytes = (*inhalt)->content;
  if (bytes.size() > kSpeicherGrenze) return Werkzeugergebnis::fehler(zu_gross);
  // The folder is resolved again and must be the one checked: a link swapped in meanwhile is refused, and the
  // file is created exclusively without following a link.
  auto pfad = mcp::datei_ablegen(echt.string(), *name, bytes);
  if (!pfad) return Werkzeugergebnis::fehler(ablagefehler(pfad.error()));
  herkunftsmarke_setzen(*pfad);
  return Werkzeugergebnis::ok(Json{{"gespeichert", true}, {"pfad", *pfad}, {"groesse", bytes.size()}});
}

}  // namespace korbel::mitarbeiter::mail
