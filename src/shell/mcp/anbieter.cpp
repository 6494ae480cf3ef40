// The tool provider of the MCP server: the tool list of the granted rights, the checks of every call against the
// settings in force, the approval questions of the main window, and running the tools through the tool layer.
#include <algorithm>

#include "basis/json/baum.hpp"
#include "shell/app_state.hpp"
#include "shell/argumente.hpp"
#include "shell/mcp/mcp.hpp"
#include "shell/werkzeug.hpp"
#include "shell/werkzeug_ausfuehren.hpp"

namespace korbel::mcp {

namespace wz = korbel_app::werkzeuge;
using json = nlohmann::json;

namespace {

bool hat(const std::vector<Recht>& rechte, Recht r) {
  return std::find(rechte.begin(), rechte.end(), r) != rechte.end();
}

json beschreibung(std::string_view name, std::string_view text, bool nur_lesen, json eigenschaften, json pflicht) {
  return json{
      {"annotations", {{"destructiveHint", false}, {"readOnlyHint", nur_lesen}}},
      {"description", text},
      {"inputSchema", {{"type", "object"}, {"properties", std::move(eigenschaften)}, {"required", std::move(pflicht)}}},
      {"name", name}};
}

json feld(std::string_view typ, std::string_view text = {}) {
  json f = {{"type", typ}};
  if (!text.empty()) f["description"] = text;
  return f;
}

json fenster_beschreibung() {
  json an = feld("array", "Optional; ohne Empfänger im Fenster ergänzen");
  an["items"] = {{"type", "string"}};
  return beschreibung("mail.fenster",
                      "Öffnet eine vorbereitete E-Mail im Vexo Pavon-Verfassen-Fenster. Empfänger optional; speichert "
                      "und sendet nichts. Der Nutzer prüft und sendet selbst.",
                      false,
                      {{"an", an},
                       {"konto", feld("string", "Optionales Postfach aus mail.ordner; ohne Auswahl das Hauptpostfach")},
                       {"betreff", feld("string")},
                       {"text", feld("string")}},
                      {"betreff", "text"});
}

json anhang_eigenschaften() {
  return {{"kennung", feld("string", "Nachrichtenkennung")},
          {"anhang", feld("string", "Anhang-ID aus mail.lesen")},
          {"konto", feld("string", "Optionales Postfach aus mail.suchen")}};
}

}  // namespace

// ---- the one-shot answer ----

Sender::~Sender() {
  if (!kanal_) return;
  {
    std::lock_guard sperre(kanal_->mutex);
    kanal_->sender_weg = true;
  }
  kanal_->wecker.notify_all();
}

bool Sender::senden(bool ja) {
  std::lock_guard sperre(kanal_->mutex);
  if (kanal_->empfaenger_weg) return false;
  kanal_->wert = ja;
  kanal_->wecker.notify_all();
  return true;
}

// ---- checks ----

std::expected<std::uint64_t, std::string> pruefen(Zustand& z, std::string_view name,
                                                  std::optional<std::uint64_t> erwartet) {
  auto lauf = z.lauf.sperren();
  if (!lauf) return std::unexpected(std::string(kUnklar));
  const auto& k = (*lauf)->konfig;
  if (!k.aktiv || (erwartet && *erwartet != (*lauf)->fassung)) return std::unexpected(std::string(kAufgehoben));
  if (name == "mail.anhang_laden" || name == "mail.anhang_speichern" || name == "mail.fenster") {
    const Recht noetig = name == "mail.fenster" ? Recht::MailSchreiben : Recht::MailLesen;
    if (!hat(k.rechte, noetig)) return std::unexpected(std::string("Das erforderliche MCP-Mailrecht fehlt."));
    return (*lauf)->fassung;
  }
  auto w = wz::pruefen(name, k.rechte);
  if (!w) return std::unexpected(w.error().text());
  const int r = static_cast<int>((*w)->recht);
  if (r < static_cast<int>(Recht::MailLesen) || r > static_cast<int>(Recht::NotizenSchreiben))
    return std::unexpected(std::string("Dieses Werkzeug wird nicht über MCP angeboten."));
  return (*lauf)->fassung;
}

bool darf_automatisch(const std::vector<std::string>& automatisch, std::string_view name, const json& argumente) {
  static constexpr std::array<std::string_view, 5> fuenf{"mail.entwurf", "mail.markieren", "notizen.speichern",
                                                         "kontakte.speichern", "aufgaben.speichern"};
  if (std::find(fuenf.begin(), fuenf.end(), name) == fuenf.end()) return false;
  if (std::find(automatisch.begin(), automatisch.end(), name) == automatisch.end()) return false;
  if (name == "mail.markieren") {
    if (!argumente.is_object() || argumente.contains("gelesen")) return false;
    auto m = argumente.find("markiert");
    if (m == argumente.end() || !m->is_boolean()) return false;
  }
  return true;
}

// ---- approvals ----

std::expected<void, std::string> freigabe_erfragen(Zustand& z, std::string_view name, std::string text,
                                                   const json& argumente, std::stop_token abbruch) {
  auto marke = korbel_mcp::secret();
  if (!marke) return std::unexpected(marke.error());
  auto kanal = std::make_shared<Kanal>();
  {
    auto offen = z.ausstehend.sperren();
    if (!offen) return std::unexpected(std::string(kUnklar));
    if ((*offen)->size() >= kHoechsteFragen) return std::unexpected(std::string("Zu viele offene MCP-Rückfragen."));
    (*offen)->emplace(*marke, Ausstehend{z.naechste_frage.fetch_add(1),
                                         Frage{*marke, std::string(name), std::move(text), argumente}, Sender(kanal)});
  }
  // Whatever ends the wait, the question leaves the list.
  struct Wache {
    Zustand& z;
    std::string marke;
    std::shared_ptr<Kanal> kanal;
    ~Wache() {
      {
        std::lock_guard sperre(kanal->mutex);
        kanal->empfaenger_weg = true;
      }
      std::optional<Ausstehend> weg;
      if (auto offen = z.ausstehend.sperren()) {
        if (auto it = (*offen)->find(marke); it != (*offen)->end()) {
          weg.emplace(std::move(it->second));
          (*offen)->erase(it);
        }
      }
    }
  } wache{z, *marke, kanal};

  std::unique_lock sperre(kanal->mutex);
  kanal->wecker.wait(sperre, abbruch, [&] { return kanal->wert.has_value() || kanal->sender_weg; });
  if (kanal->wert && *kanal->wert) return {};
  return std::unexpected(std::string(kAbgelehnt));
}

std::expected<nlohmann::ordered_json, std::string> mcp_fragen(Zustand& z, std::string_view fenster) {
  if (fenster != "main") return std::unexpected(std::string(kNurHaupt));
  std::vector<std::pair<std::uint64_t, Frage>> liste;
  {
    auto offen = z.ausstehend.sperren();
    if (!offen) return std::unexpected(std::string(kUnklar));
    for (const auto& [marke, a] : **offen) liste.emplace_back(a.nummer, a.frage);
  }
  // In the order the questions were asked, so that buttons never move onto another call.
  std::sort(liste.begin(), liste.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto antwort = nlohmann::ordered_json::array();
  for (const auto& [n, f] : liste) antwort.push_back(als_json(f));
  return antwort;
}

std::expected<void, std::string> mcp_antworten(Zustand& z, std::string_view fenster, std::string_view marke, bool ja) {
  if (fenster != "main") return std::unexpected(std::string(kNurHaupt));
  std::optional<Ausstehend> eintrag;
  {
    auto offen = z.ausstehend.sperren();
    if (!offen) return std::unexpected(std::string(kUnklar));
    auto it = (*offen)->find(std::string(marke));
    if (it == (*offen)->end())
      return std::unexpected(std::string("Die MCP-Rückfrage ist abgelaufen oder bereits beantwortet."));
    eintrag.emplace(std::move(it->second));
    (*offen)->erase(it);
  }
  if (!eintrag->antwort.senden(ja)) return std::unexpected(std::string("Der MCP-Aufruf wurde inzwischen abgebrochen."));
  return {};
}

nlohmann::ordered_json als_json(const Frage& f) {
  nlohmann::ordered_json j;
  j["marke"] = f.marke;
  j["werkzeug"] = f.werkzeug;
  j["text"] = f.text;
  j["argumente"] = f.argumente;
  return j;
}

// ---- the provider ----

std::expected<std::vector<json>, std::string> Backend::tools() {
  auto& z = *zustand_.mcp;
  auto lauf = z.lauf.sperren();
  if (!lauf) return std::unexpected(std::string(kUnklar));
  const auto& k = (*lauf)->konfig;
  if (!k.aktiv) return std::unexpected(std::string("MCP ist ausgeschaltet."));
  std::vector<json> liste;
  for (const auto& eintrag : werkzeug::mcp_werkzeuge(k.rechte))
    liste.push_back(korbel_basis::json::aus_eigenem_text(eintrag.dump()));
  if (hat(k.rechte, Recht::MailSchreiben)) liste.push_back(fenster_beschreibung());
  if (hat(k.rechte, Recht::MailLesen)) {
    liste.push_back(beschreibung("mail.anhang_laden",
                                 "Lädt den Inhalt eines vorhandenen Mailanhangs für den KI-Client. Text kommt als "
                                 "UTF-8, andere Inhalte als Base64; maximal 5 MiB. Kennung und Anhang-ID stehen in "
                                 "mail.lesen.",
                                 true, anhang_eigenschaften(), {"kennung", "anhang"}));
    auto eigenschaften = anhang_eigenschaften();
    eigenschaften["ordner"] = feld("string", "Lokaler Zielordner; im Vexo Pavon-Fenster zu bestätigen");
    eigenschaften["dateiname"] = feld("string", "Optionaler neuer Dateiname");
    liste.push_back(beschreibung("mail.anhang_speichern",
                                 "Speichert einen vorhandenen Mailanhang in einem lokalen Ordner, nach Bestätigung im "
                                 "Vexo Pavon-Fenster; überschreibt keine vorhandene Datei.",
                                 false, std::move(eigenschaften), {"kennung", "anhang", "ordner"}));
  }
  return liste;
}

namespace {

constexpr std::string_view kNichtAusgefuehrt =
    "Vexo Pavon wird gerade beendet — dieser Auftrag wurde nicht ausgeführt.";

// Counts a call as running from when it is taken until it returns.
class Angenommen {
 public:
  explicit Angenommen(Annahme& a) : a_(a) {
    std::lock_guard sperre(a_.mutex);
    if (!a_.geschlossen) {
      ++a_.offen;
      drin_ = true;
    }
  }
  ~Angenommen() {
    if (!drin_) return;
    std::lock_guard sperre(a_.mutex);
    --a_.offen;
    a_.wecker.notify_all();
  }
  Angenommen(const Angenommen&) = delete;
  Angenommen& operator=(const Angenommen&) = delete;
  bool drin() const { return drin_; }
  bool endet() const {
    std::lock_guard sperre(a_.mutex);
    return a_.geschlossen;
  }

 private:
  Annahme& a_;
  bool drin_ = false;
};

}  // namespace

void annahme_schliessen(Zustand& z) {
  {
    std::lock_guard sperre(z.annahme.mutex);
    z.annahme.geschlossen = true;
  }
  // Dropped outside the lock: each waiting call wakes and is told nothing was done.
  std::map<std::string, Ausstehend> weg;
  if (auto offen = z.ausstehend.sperren()) weg.swap(**offen);
}

bool aufrufe_abwarten(Zustand& z, std::chrono::steady_clock::time_point bis) {
  {
    std::unique_lock sperre(z.annahme.mutex);
    if (z.annahme.wecker.wait_until(sperre, bis, [&] { return z.annahme.offen == 0; })) return true;
  }
  std::optional<korbel_mcp::Server> server;
  if (auto lauf = z.lauf.sperren(); lauf && (*lauf)->server) {
    (*lauf)->server->context().laufende_beenden([](const std::string& w) { return beim_ende_offen(w); });
    server = std::move((*lauf)->server);
    (*lauf)->server.reset();
  }
  // Stopping lets each connection write the answer it holds before it closes.
  if (server) server->shutdown();
  return false;
}

std::string beim_ende_offen(std::string_view werkzeug) {
  if (werkzeug == "mail.senden" || werkzeug == "mail.entwurf") {
    return "Vexo Pavon wurde beendet, bevor die Nachricht fertig übergeben war — ob sie übernommen wurde, ist offen. "
           "Nach dem nächsten Start steht sie dann im Postausgang; bitte dort nachsehen, bevor du es noch einmal "
           "versuchst.";
  }
  const auto* w = wz::werkzeug(werkzeug);
  const bool lesend = werkzeug == "mail.anhang_laden" || (w != nullptr && static_cast<int>(w->recht) % 2 == 0);
  if (lesend) return "Vexo Pavon wurde beendet, bevor dieser Aufruf fertig war — er hat nichts geändert.";
  return "Vexo Pavon wurde beendet, während dieser Auftrag noch lief — ob er ausgeführt wurde, ist offen.";
}

std::expected<json, std::string> Backend::call(const std::string& name, const json& argumente,
                                               std::stop_token abbruch) {
  auto& z = *zustand_.mcp;
  const Angenommen angenommen(z.annahme);
  if (!angenommen.drin()) return std::unexpected(texte::beim_beenden());
  auto f = pruefen(z, name, std::nullopt);
  if (!f) return std::unexpected(f.error());
  if (name == "mail.anhang_speichern") return anhang_speichern(zustand_, argumente, *f, abbruch);
  if (name == "mail.anhang_laden") return anhang_laden(zustand_, argumente, *f);
  if (name == "mail.fenster") return fenster_oeffnen(z, argumente, *f);
  const auto* w = wz::werkzeug(name);
  if (!w) return std::unexpected(std::string(kAufgehoben));
  bool automatisch;
  {
    auto lauf = z.lauf.sperren();
    if (!lauf) return std::unexpected(std::string(kUnklar));
    automatisch = darf_automatisch((*lauf)->konfig.automatisch, name, argumente);
  }
  const bool schreibend = static_cast<int>(w->recht) % 2 == 1;
  const bool fragen = schreibend ? !automatisch : (wz::braucht_freigabe(*w, argumente) && !automatisch);
  if (fragen) {
    auto ja = freigabe_erfragen(z, name, werkzeug::frage_text(name, argumente), argumente, abbruch);
    if (angenommen.endet()) return std::unexpected(std::string(kNichtAusgefuehrt));
    if (!ja) return std::unexpected(ja.error());
  }
  if (abbruch.stop_requested()) return std::unexpected(std::string(kAbgelehnt));
  // Asked to end meanwhile: a write not begun yet is not begun any more.
  if (angenommen.endet()) return std::unexpected(std::string(kNichtAusgefuehrt));
  // The last look at the settings right before the tool runs.
  if (auto jetzt = pruefen(z, name, *f); !jetzt) return std::unexpected(jetzt.error());
  return werkzeug::ausfuehren(werkzeug::griffe(zustand_), name, argumente);
}

}  // namespace korbel::mcp
