// The agent's permission rules: which tools it may call, which only read, which wait for the user's approval,
// which only a direct chat request may run, and the account a call is bound to. Pure functions of the name and
// the arguments.
#include <array>
#include <fmt/format.h>
#include <string_view>

#include "app/werkzeuge.hpp"
#include "shell/mitarbeiter/arbeiter.hpp"

namespace korbel::mitarbeiter {

namespace {

namespace wz = korbel_app::werkzeuge;

struct EigenesWerkzeug {
  std::string_view name;
  bool liest;
  bool direkt;
};

constexpr std::array<EigenesWerkzeug, 14> kEigene{{
    {"auftrag.merken", false, true},
    {"gedaechtnis.merken", false, false},
    {"gedaechtnis.aendern", false, true},
    {"gedaechtnis.vergessen", false, true},
    {"mitarbeiter.einstellen", false, true},
    {"gedaechtnis.verdichten", true, true},
    {"gedaechtnis.lesen", true, false},
    {"gedaechtnis.suchen", true, false},
    {"gedaechtnis.pruefen", true, false},
    {"gedaechtnis.aufbewahrung", true, false},
    {"mitarbeiter.stand", true, false},
    {"anbindungen.liste", true, false},
    {"mail.anhang_lesen", true, false},
    {"mail.anhang_speichern", false, false},
}};

const EigenesWerkzeug* eigenes(std::string_view name) {
  for (const auto& e : kEigene) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

bool kennung_ok(std::string_view teil) {
  if (teil.empty() || teil.size() > 64) return false;
  for (char c : teil) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

bool unternehmensname(std::string_view name) {
  constexpr std::string_view kopf = "anbindung.";
  if (!name.starts_with(kopf)) return false;
  const std::string_view rest = name.substr(kopf.size());
  const auto punkt = rest.find('.');
  if (punkt == std::string_view::npos) return false;
  return kennung_ok(rest.substr(0, punkt)) && kennung_ok(rest.substr(punkt + 1));
}

bool erlaubt(std::string_view name) {
  if (eigenes(name) != nullptr) return true;
  const wz::Werkzeug* w = wz::werkzeug(name);
  if (w == nullptr) return false;
  const int i = static_cast<int>(w->recht);
  return i >= 2 && i <= 11;
}

bool lesen(std::string_view name) {
  if (const auto* e = eigenes(name)) return e->liest;
  const wz::Werkzeug* w = wz::werkzeug(name);
  return w != nullptr && static_cast<int>(w->recht) % 2 == 0;
}

bool ist_lesend(const std::filesystem::path& verzeichnis, std::string_view name) {
  if (unternehmensname(name)) {
    const auto hooks = anschluesse();
    return hooks.anbindung_lesend && hooks.anbindung_lesend(verzeichnis, name);
  }
  return lesen(name);
}

bool extern_aktion(std::string_view name, const Json& argumente) {
  // Saving an attachment writes to this machine's disk: the user sees the folder and the file first.
  if (name == "mail.anhang_speichern") return true;
  if (name == "mail.senden" || name == "kalender.absagen" || name == "kalender.speichern" ||
      name == "kalender.einladung_beantworten") {
    return true;
  }
  if (name == "kalender.anlegen") {
    // The one field through which creating an appointment sends invitations.
    if (!argumente.is_object()) return true;
    const auto it = argumente.find("teilnehmer");
    if (it == argumente.end() || it->is_null()) return false;
    if (it->is_string()) return !blank(it->get_ref<const std::string&>());
    if (it->is_array()) return !it->empty();
    return true;
  }
  if (const wz::Werkzeug* w = wz::werkzeug(name)) return w->folgenreich;
  return !erlaubt(name);
}

bool nur_direkt(std::string_view name) {
  const auto* e = eigenes(name);
  return e != nullptr && e->direkt;
}

bool fremder_inhalt(std::string_view name) {
  if (unternehmensname(name) || name == "mail.anhang_lesen" || name == "gedaechtnis.pruefen") return true;
  // Stored text that others may have written: memories and archived tool results, the action log with its
  // arguments and results, and the descriptions remote systems give of their tools.
  if (name == "gedaechtnis.lesen" || name == "gedaechtnis.suchen" || name == "mitarbeiter.stand" ||
      name == "anbindungen.liste") {
    return true;
  }
  if (eigenes(name) != nullptr) return false;
  // Times, the mailbox's capabilities and the agent's own outbox marks carry nothing anyone else wrote.
  if (name == "zeit.umrechnen" || name == "buero.funktionen" || name == "mail.aktionsstand") return false;
  return wz::werkzeug(name) != nullptr && lesen(name);
}

bool fremde_daten(const Json& inhalt) {
  if (!inhalt.is_object()) return false;
  if (const auto it = inhalt.find("fremdeDaten"); it != inhalt.end() && *it == Json(true)) return true;
  // A mail the user pointed at comes with its subject.
  const auto bezug = inhalt.find("kontext");
  return bezug != inhalt.end() && bezug->is_object();
}

std::optional<std::string> auftragswerkzeuge_pruefen(const Json& argumente) {
  const auto it = argumente.is_object() ? argumente.find("werkzeuge") : argumente.end();
  if (!argumente.is_object() || it == argumente.end() || !it->is_array()) {
    return std::string(
        "Ein Arbeitsauftrag muss unter „werkzeuge“ die Schreibwerkzeuge nennen, die er erlaubt (leer, "
        "wenn er nur Meldungen verlangt).");
  }
  for (const auto& w : *it) {
    const std::string name = w.is_string() ? w.get<std::string>() : w.dump();
    const bool geteilt = wz::werkzeug(name) != nullptr && erlaubt(name) && !lesen(name);
    if (!geteilt && name != "mail.anhang_speichern" && !unternehmensname(name)) {
      return fmt::format(
          "Ein Arbeitsauftrag kann nur Schreibwerkzeuge erlauben, die ich nutzen darf; „{}“ gehört "
          "nicht dazu.",
          name);
    }
  }
  return std::nullopt;
}

void konto_binden(std::string_view name, Json& argumente, const std::optional<std::string>& konto) {
  if (name.size() <= 4 || lesen(name) || !konto || !argumente.is_object()) return;
  constexpr std::array<std::string_view, 5> bereiche{"mail.", "kalender.", "kontakte.", "aufgaben.", "notizen."};
  bool passt = false;
  for (auto b : bereiche) passt = passt || name.starts_with(b);
  if (!passt) return;
  const auto it = argumente.find("konto");
  if (it != argumente.end() && it->is_string() && !blank(it->get_ref<const std::string&>())) return;
  argumente["konto"] = *konto;
}

}  // namespace korbel::mitarbeiter
