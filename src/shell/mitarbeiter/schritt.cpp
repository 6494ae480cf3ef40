// One agent step: entry checks, the model turn with its retries and repair, the execution of a decision, and the
// run of an approved action. See README.md for the flow.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <mutex>

#include "agent/provider.hpp"
#include "app/sicht/leser.hpp"
#include "app/werkzeugruf.hpp"
#include "app/werkzeuge.hpp"
#include "basis/json/baum.hpp"
#include "basis/sha256.hpp"
#include "shell/app_state.hpp"
#include "shell/mitarbeiter/arbeiter.hpp"
#include "shell/mitarbeiter/eigene.hpp"
#include "shell/mitarbeiter/intern.hpp"
#include "shell/mitarbeiter/kontext/verdichten.hpp"
#include "shell/mitarbeiter/kontext/zusammenstellen.hpp"
#include "shell/mitarbeiter/vorschau.hpp"
#include "shell/mitarbeiter/werkzeuge/werkzeuge.hpp"

namespace korbel::mitarbeiter {

namespace {

using korbel_agent::provider::LlmError;
using korbel_agent::provider::LlmProvider;
using speicher::intern::anfang;
using speicher::intern::ganzzahl;
using speicher::intern::kompakt;
using speicher::intern::mitglied;

constexpr int64_t kTagMs = 86'400'000;
constexpr int64_t kAufschubMs = 15'000;
constexpr int64_t kFreigabeFensterMs = 900'000;
constexpr std::size_t kErgebnisZeichen = 24'000;

constexpr std::string_view kArbeitsgrenze =
    "Arbeitsgrenze erreicht. Die bisherigen Aktionen stehen im Protokoll; bitte den nächsten Schritt im Chat "
    "eingrenzen.";
constexpr std::string_view kTageslimit =
    "Tageslimit erreicht. Wartende Arbeit wird morgen fortgesetzt; das Limit kannst du im Chat anpassen.";
constexpr std::string_view kReparatur =
    "\nDie letzte Antwort war unvollständig. Liefere einen vollständigen JSON-Schritt; protokollierte Aktionen "
    "niemals wiederholen.";
constexpr std::string_view kGedaechtnisVorher =
    "Das Gedächtnis wurde seit Beginn dieses Auftrags geändert. Bitte den Auftrag neu stellen.";
constexpr std::string_view kGedaechtnisWaehrend =
    "Das Gedächtnis wurde während der Antwort geändert. Bitte den Auftrag neu stellen; die alte Antwort wurde "
    "verworfen.";
constexpr std::string_view kKernWartet = "Aktion wartet auf den laufenden Kontoabgleich …";

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

Ergebnis<void> fehler(std::string text) { return std::unexpected(std::move(text)); }

// A tool's failure text as a sentence inside a longer message: its own final mark stays, a missing one is added.
std::string als_satz(std::string_view text) {
  const auto ende = text.find_last_not_of(" \t\r\n");
  text = ende == std::string_view::npos ? std::string_view() : text.substr(0, ende + 1);
  for (std::string_view zeichen : {".", "!", "?", "…"}) {
    if (text.ends_with(zeichen)) return std::string(text);
  }
  return std::string(text) + ".";
}

Json dialog_von(const Json& inhalt) {
  if (inhalt.is_object() && inhalt.contains("dialog") && inhalt["dialog"].is_array()) return inhalt["dialog"];
  return Json::array();
}

int64_t nicht_negativ(const Json& inhalt, const char* name) {
  const auto n = mitglied(inhalt, name);
  return n && *n >= 0 ? *n : 0;
}

// Whether the core's lock is free right now; taken and released at once.
bool kern_frei(AppState& zustand) {
  if (!zustand.kern) return true;
  auto z = zustand.kern->versuchen();
  return z && z->has_value();
}

bool hat_anhaenge(std::string_view name, const Json& argumente) {
  if (name != "mail.entwurf" && name != "mail.senden") return false;
  return argumente.is_object() && argumente.contains("anhaenge") && argumente["anhaenge"].is_array() &&
         !argumente["anhaenge"].empty();
}

// The memories a work item's last request carried.
std::vector<int64_t> kontext_erinnerungen(const Json& inhalt) {
  std::vector<int64_t> ids;
  if (inhalt.contains("impulsErinnerungen") && inhalt["impulsErinnerungen"].is_array()) {
    for (const auto& e : inhalt["impulsErinnerungen"]) {
      if (auto i = ganzzahl(e)) ids.push_back(*i);
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

bool kern_probe(std::string_view name, const Json& argumente, bool freigegeben) {
  if (korbel_app::werkzeugruf::weg(name) == korbel_app::werkzeugruf::Weg::Kern &&
      korbel_app::werkzeuge::werkzeug(name) != nullptr) {
    return true;
  }
  if (name.ends_with(".entfernen")) return true;
  if (!freigegeben && name.starts_with("mail.anhang_")) return true;
  return hat_anhaenge(name, argumente);
}

std::optional<std::string> aktuelles_konto(const std::filesystem::path& verzeichnis, std::string& fehlertext) {
  auto leser = korbel_app::sicht::Leser::oeffnen(verzeichnis);
  if (!leser) {
    fehlertext = leser.error().text();
    return std::nullopt;
  }
  auto konto = leser->konto();
  if (!konto) {
    fehlertext = konto.error().text();
    return std::nullopt;
  }
  return *konto;
}

struct Lauf {
  AppState& zustand;
  Speicher& speicher;
  int64_t id;
  std::string art;
  Json inhalt;
  const Umgebung& umgebung;
  Anschluesse hooks;

  int64_t jetzt() const { return umgebung.uhr(); }
  const std::filesystem::path& verzeichnis() const { return zustand.verzeichnis; }

  Ergebnis<void> status_zeile(std::string_view text) { return speicher.setzen("status", text); }

  // The writes of one stage (status, status line, live key, budget, action log) go to the store in one synced
  // commit: a crash finds all of them or none. Never open across a model call, a hook or a tool.
  std::optional<korbel_store::sqlite::Transaktion> gruppe;

  Ergebnis<void> gruppe_beginnen() {
    if (gruppe) return {};
    auto t = speicher::intern::beginnen(speicher.verbindung(), korbel_store::sqlite::Beginn::sofort);
    if (!t) return std::unexpected(t.error());
    gruppe.emplace(std::move(*t));
    return {};
  }

  Ergebnis<void> gruppe_schliessen() {
    if (!gruppe) return {};
    auto r = speicher::intern::festschreiben(*gruppe);
    gruppe.reset();
    return r;
  }

  Ergebnis<void> speichern_fortsetzung(Json dialog) {
    inhalt["bereitMs"] = 0;
    inhalt["dialog"] = std::move(dialog);
    inhalt.erase("ausstehend");
    return speicher.fortsetzen(id, inhalt);
  }

  Ergebnis<void> formatfehler_fortsetzen() {
    const int64_t n = nicht_negativ(inhalt, "formatversuche");
    if (n >= 2) {
      return fehler(
          "Die KI hat auch nach drei Versuchen keine vollständige Arbeitsantwort geliefert. Dieser Schritt wurde nicht "
          "ausgeführt; bisherige Arbeitsschritte bleiben gespeichert.");
    }
    inhalt["formatversuche"] = n + 1;
    inhalt["bereitMs"] = std::max<int64_t>(jetzt(), 0) + 1500;
    if (auto r = speicher.fortsetzen(id, inhalt); !r) return r;
    return status_zeile("Die KI-Antwort war unvollständig. Pavon fordert den nächsten Schritt erneut an …");
  }

  Ergebnis<void> parken(const Entscheidung& d, const Json& argumente) {
    Entscheidung geparkt = d;
    geparkt.argumente = kompakt(argumente);
    inhalt["ausstehend"] = geparkt.als_json();
    inhalt["bereitMs"] = jetzt() + kAufschubMs;
    return speicher.fortsetzen(id, inhalt);
  }

  // Records a call and its outcome in the dialog and continues on the next tick.
  Ergebnis<void> zurueckgeben(std::string_view werkzeug, const Json& argumente, Json ergebnis) {
    Json dialog = dialog_von(inhalt);
    dialog.push_back(Json{{"argumente", argumente}, {"werkzeug", werkzeug}});
    dialog.push_back(Json{{"ergebnis", std::move(ergebnis)}});
    return speichern_fortsetzung(std::move(dialog));
  }

  // Content from outside entered this item's context: kept with the item at once (an approved own tool reads the
  // waiting item from the store), and everything the step writes from now on carries the mark.
  Ergebnis<void> markieren() {
    inhalt["fremdeDaten"] = true;
    speicher.fremd_setzen(true);
    return speicher.fremd_markieren(id);
  }

  // ---- memory guard over the memories in this item's context ----

  // A fingerprint of the present state of the given memories: their current version, lock and care state.
  Ergebnis<std::string> gedaechtnis_stand(const std::vector<int64_t>& ids) {
    if (ids.empty()) return std::string();
    std::string zeilen;
    for (int64_t e : ids) {
      auto r = speicher.verbindung().erste(
          "SELECT json_array(e.id,e.aktuell,e.gesperrt,(SELECT max(id) FROM gedaechtnis_versionen WHERE "
          "erinnerung=e.id),(SELECT count(*) FROM gedaechtnis_konflikte WHERE erinnerung=e.id AND status='offen'),"
          "coalesce((SELECT json_array(wichtig,gueltig_bis,status) FROM gedaechtnis_pflege WHERE erinnerung=e.id),"
          "'')) FROM gedaechtnis_erinnerungen e WHERE e.id=?",
          [](korbel_store::sqlite::Anweisung& st) { return st.text(0); }, e);
      if (!r) return std::unexpected(r.error().meldung);
      zeilen += *r ? **r : fmt::format("[{},null]", e);
      zeilen += '\n';
    }
    return korbel_basis::sha256::hex(zeilen);
  }

  // ---- the step ----

  Ergebnis<void> laufen() {
    auto ab = speicher.abgebrochen(id);
    if (!ab) return std::unexpected(ab.error());
    if (*ab) return {};
    auto e = speicher.einstellungen();
    if (!e) return std::unexpected(e.error());
    if (!e->aktiv && art != "chat" && art != "freigabe") return speicher.status(id, "pausiert");
    // Background work always handles content from outside; a chat item once it has read some. An approval's run
    // takes the mark of the item that asked for it.
    speicher.fremd_setzen(art == "chat" ? fremde_daten(inhalt) : art != "freigabe");
    if (art != "freigabe") {
      if (auto r = gruppe_beginnen(); !r) return r;
    }
    if (auto r = speicher.status(id, "laeuft"); !r) return r;
    if (art == "freigabe") return freigabe();
    return modellzug(*e);
  }

  Ergebnis<void> modellzug(const Einstellungen& e) {
    Json dialog = dialog_von(inhalt);
    if (dialog.size() > 63) return fehler(std::string(kArbeitsgrenze));

    if (inhalt.contains("ausstehend")) {
      auto d = Entscheidung::aus_json(inhalt["ausstehend"]);
      if (!d) return std::unexpected(d.error());
      return entscheidung(*d);
    }

    std::shared_ptr<LlmProvider> modell;
    {
      if (!zustand.modell) return fehler("Bitte zuerst eine KI in den Einstellungen verbinden.");
      auto slot = zustand.modell->sperren();
      if (!slot) return fehler(slot.error().text());
      if (!**slot || !***slot) return fehler("Bitte zuerst eine KI in den Einstellungen verbinden.");
      modell = ***slot;
    }

    // Every model call counts against the daily limit while it lasts. Work the user did not ask for waits for the
    // next day; a chat message of the user is answered beyond it.
    auto im_limit = speicher.budget(jetzt(), e.tageslimit);
    if (!im_limit) return std::unexpected(im_limit.error());
    if (!*im_limit && art != "chat") {
      inhalt["budgetTag"] = jetzt() / kTagMs;
      if (auto r = speicher.fortsetzen(id, inhalt); !r) return r;
      if (auto r = speicher.status(id, "budget"); !r) return r;
      return status_zeile(kTageslimit);
    }
    if (auto r =
            status_zeile(art == "chat" ? "Pavon denkt über deine Nachricht nach …" : "Pavon prüft neue Einträge …");
        !r) {
      return r;
    }
    const std::string live = fmt::format("live:{}", speicher.gespraech());
    if (auto r = speicher.setzen(live, ""); !r) return r;
    if (auto r = gruppe_schliessen(); !r) return r;

    auto vorbereitet = kontext::dialog(speicher, id, dialog);
    if (!vorbereitet) return std::unexpected(vorbereitet.error());
    const bool reparatur = nicht_negativ(inhalt, "formatversuche") > 0;

    // First turn of a chat message: memory work through the memory side's hook.
    if (art == "chat" && inhalt.value("analyseVersucht", Json(false)) != Json(true) &&
        !inhalt.contains("gedaechtnisRevision")) {
      inhalt["analyseVersucht"] = true;
      Json treffer = nullptr;
      if (hooks.erster_zug) treffer = hooks.erster_zug(zustand, speicher, modell, id, inhalt, verzeichnis(), jetzt());
      if (!treffer.is_null()) inhalt["erinnerungsTreffer"] = std::move(treffer);
    }

    const Json nutzer = {
        {"jetztMs", jetzt()},
        {"verhalten", korbel_basis::json::aus_eigenem_text(e.als_text())},
        {"art", art},
        {"auswahl", inhalt.contains("kontext") ? inhalt["kontext"] : Json(nullptr)},
        {"zeitzone", "Europe/Berlin"},
        {"nutzerauftrag", art == "chat" && inhalt.contains("text") ? inhalt["text"] : Json(nullptr)},
        {"ereignisse", inhalt.contains("ereignisse") ? inhalt["ereignisse"] : Json(nullptr)},
        {"anlass", inhalt.contains("anlass") ? inhalt["anlass"] : Json(nullptr)},
        {"arbeitsschritte", *vorbereitet},
        {"erinnerungsTreffer", inhalt.contains("erinnerungsTreffer") ? inhalt["erinnerungsTreffer"] : Json(nullptr)},
    };

    // The integrations seen by the first turn, kept as a fingerprint.
    auto stand = hooks.anbindungen_stand(verzeichnis());
    if (!stand) return std::unexpected(stand.error());
    const std::string fingerabdruck = korbel_basis::sha256::hex(*stand);
    if (inhalt.contains("anbindungenStand") && inhalt["anbindungenStand"].is_string() &&
        inhalt["anbindungenStand"] != Json(fingerabdruck)) {
      return fehler(
          "Die Unternehmensanbindungen wurden während des Auftrags geändert. Bitte den Auftrag mit den aktuellen "
          "Verbindungen neu stellen.");
    }
    inhalt["anbindungenStand"] = fingerabdruck;

    Json werkzeuge = hooks.katalog();
    auto firmen = hooks.anbindungen_katalog(verzeichnis());
    if (!firmen) return std::unexpected(firmen.error());
    // The company tools' descriptions and schemas are the company systems' own text: a request that lists one
    // carries outside content, whether or not the item ever calls it.
    const bool firmentext = firmen->is_array() && !firmen->empty();
    if (firmen->is_array()) {
      for (auto& w : *firmen) werkzeuge.push_back(std::move(w));
    }
    std::string text = system(e, werkzeuge);
    if (reparatur) text += kReparatur;

    // The chat's messages, read once for the compaction check and the request (again only after a compaction).
    const std::optional<int64_t> nachricht = mitglied(inhalt, "nachricht");
    std::optional<std::vector<Json>> gelesen;
    if (art == "chat") {
      auto n = speicher.kontext_nachrichten(nachricht);
      if (!n) return std::unexpected(n.error());
      gelesen = std::move(*n);
    }

    // Automatic compaction, considered once per chat item.
    if (art == "chat" && inhalt.value("kompressionVersucht", Json(false)) != Json(true)) {
      if (kontext::automatisch_noetig(e.kontext, text, nutzer, *gelesen)) {
        gelesen.reset();
        inhalt["kompressionVersucht"] = true;
        auto v = eigene::verdichten_buchen(speicher, verzeichnis(), modell, id, false, jetzt());
        if (!v) {
          if (auto r = speicher.setzen(fmt::format("kompressionHinweis:{}", speicher.gespraech()), v.error()); !r) {
            return r;
          }
        }
      }
    }

    auto ab = speicher.abgebrochen(id);
    if (!ab) return std::unexpected(ab.error());
    if (*ab) return {};

    // Memory guard: only the memories this item's context carried.
    auto revision = speicher.gedaechtnis_revision();
    if (!revision) return std::unexpected(revision.error());
    auto vorher = gedaechtnis_stand(kontext_erinnerungen(inhalt));
    if (!vorher) return std::unexpected(vorher.error());
    if (inhalt.contains("gedaechtnisStand") && inhalt["gedaechtnisStand"] != Json(*vorher)) {
      return fehler(std::string(kGedaechtnisVorher));
    }
    inhalt["gedaechtnisRevision"] = *revision;

    const auto& k = e.kontext;
    const uint32_t limit =
        reparatur ? std::min<uint32_t>({k.antwortToken * 2, k.fensterToken / 3, 16384}) : k.antwortToken;
    std::vector<int64_t> erinnerungen;
    bool fremd = false;
    auto anfrage = kontext::zusammenstellen(speicher, e, std::move(text), nutzer, limit, entscheidungsschema(),
                                            nachricht, jetzt(), std::move(gelesen), &erinnerungen, &fremd);
    if (!anfrage) return std::unexpected(anfrage.error());
    // What the request carries decides: a company tool's text, or a rule, memory, message or section from outside
    // content marks the item before the model is asked, so no later road can lose it.
    if ((fremd || firmentext) && !fremde_daten(inhalt)) {
      if (auto r = markieren(); !r) return r;
    }
    inhalt["impulsErinnerungen"] = erinnerungen;
    auto stand_jetzt = gedaechtnis_stand(kontext_erinnerungen(inhalt));
    if (!stand_jetzt) return std::unexpected(stand_jetzt.error());
    inhalt["gedaechtnisStand"] = *stand_jetzt;

    auto vorschau = std::make_shared<Vorschau>(verzeichnis(), id, speicher.gespraech(), art == "chat", umgebung.uhr);
    auto antwort = modell->complete_json_live(*anfrage, [vorschau](std::string t) { (*vorschau)(t); });
    if (auto r = gruppe_beginnen(); !r) return r;
    if (auto r = speicher.setzen(live, ""); !r) return r;

    korbel_agent::provider::Verbrauch verbrauch;
    if (antwort)
      verbrauch = antwort->verbrauch;
    else if (antwort.error().art == LlmError::Art::Unlesbar)
      verbrauch = antwort.error().verbrauch;
    eigene::verbrauch_buchen(verzeichnis(), "desktop-agent", modell->name(), verbrauch.eingabe_token,
                             verbrauch.ausgabe_token, jetzt());

    auto nachher = gedaechtnis_stand(kontext_erinnerungen(inhalt));
    if (!nachher) return std::unexpected(nachher.error());
    if (*nachher != *stand_jetzt) return fehler(std::string(kGedaechtnisWaehrend));

    if (antwort) {
      inhalt["netzversuche"] = 0;
      auto d = arbeitsantwort(antwort->text);
      if (!d) return formatfehler_fortsetzen();
      inhalt["formatversuche"] = 0;
      return entscheidung(*d);
    }
    const LlmError& f = antwort.error();
    if (f.art == LlmError::Art::Unlesbar) return formatfehler_fortsetzen();
    if (f.art == LlmError::Art::Unerreichbar ||
        (f.art == LlmError::Art::Fehlermeldung && (f.status == 429 || f.status >= 500))) {
      const int64_t n = nicht_negativ(inhalt, "netzversuche");
      if (n <= 2) {
        const int64_t sekunden = 30LL << (n + 1);
        inhalt["netzversuche"] = n + 1;
        inhalt["bereitMs"] = jetzt() + sekunden * 1000;
        if (auto r = speicher.fortsetzen(id, inhalt); !r) return r;
        return status_zeile(
            fmt::format("KI vorübergehend nicht erreichbar; erneuter Leseversuch in {} Sekunden.", sekunden));
      }
    }
    return fehler(f.text());
  }

  Ergebnis<void> entscheidung(const Entscheidung& d) {
    auto ab = speicher.abgebrochen(id);
    if (!ab) return std::unexpected(ab.error());
    if (*ab) return {};
    if (d.werkzeug.empty()) {
      if (art != "chat") {
        if (auto r = melden(speicher, d.antwort, jetzt()); !r) return r;
      } else {
        std::vector<int64_t> erinnerungen = kontext_erinnerungen(inhalt);
        auto gespeichert = hooks.antwort_speichern(speicher, id, d.antwort, erinnerungen, jetzt());
        if (!gespeichert) return std::unexpected(gespeichert.error());
        if (!*gespeichert) return {};
      }
      if (auto r = speicher.status(id, "erledigt"); !r) return r;
      return status_zeile("Bereit");
    }
    auto argumente = korbel_basis::json::lesen(d.argumente);
    if (!argumente) return fehler(fmt::format("Ungültige Werkzeugargumente: {}", argumente.error().text()));
    return ausfuehren(d, std::move(*argumente));
  }

  // Whether a call needs the user's approval. Besides the fixed rules: every write of a chat item whose context
  // carries outside content (a mail's text must not steer a change the user did not see), saving over an existing
  // contact, task or note, a standing order or a rule's new text with the tools it allows, and the agent changing
  // its own personality or raising its daily limit.
  Ergebnis<bool> braucht_freigabe(std::string_view name, const Json& a) {
    if (art == "chat" && fremde_daten(inhalt) && !ist_lesend(verzeichnis(), name)) return true;
    if (unternehmensname(name)) return !ist_lesend(verzeichnis(), name);
    if (extern_aktion(name, a)) return true;
    if (korbel_app::werkzeuge::ueberschreibt(name, a)) return true;
    if (name == "auftrag.merken") return true;
    // `zeigen` names the tools of a rule whose text changes, and only of a rule.
    if (name == "gedaechtnis.aendern" && a.is_object() && a.contains("werkzeuge")) return true;
    if (name == "mitarbeiter.einstellen" && a.is_object()) {
      auto e = speicher.einstellungen();
      if (!e) return std::unexpected(e.error());
      if (a.contains("persoenlichkeit") && a["persoenlichkeit"] != Json(e->persoenlichkeit)) return true;
      if (a.contains("tageslimit") &&
          (!a["tageslimit"].is_number_integer() || a["tageslimit"].get<int64_t>() > int64_t{e->tageslimit})) {
        return true;
      }
    }
    return false;
  }

  Ergebnis<void> ausfuehren(const Entscheidung& d, Json a) {
    const std::string& name = d.werkzeug;
    const bool firma = unternehmensname(name);
    if (auto r = gruppe_schliessen(); !r) return r;
    if (!a.is_object() || (!erlaubt(name) && !firma)) {
      return fehler(fmt::format("Werkzeug nicht erlaubt oder ungültige Argumente: {}", name));
    }

    // Arguments checked against the tool's schema; a refusal goes back to the model.
    std::optional<std::string> abgelehnt;
    if (firma) {
      auto p = hooks.anbindung_vorbereiten(verzeichnis(), name, a);
      if (!p)
        abgelehnt = p.error();
      else
        a = std::move(*p);
    } else if (const Json liste = hooks.katalog(); const Json* gezeigt = katalog::schema_von(liste, name)) {
      // The schema the model was shown, for shared and own tools alike.
      abgelehnt = hooks.argumente_pruefen(*gezeigt, a);
    } else if (const auto* w = korbel_app::werkzeuge::werkzeug(name)) {
      Json schema;
      try {
        schema = korbel_basis::json::aus_eigenem_text(w->schema);
      } catch (const std::exception&) {
        return fehler("Das Werkzeugschema ist ungültig.");
      }
      abgelehnt = hooks.argumente_pruefen(schema, a);
    } else {
      for (const auto& eintrag : kontext::werkzeuge()) {
        if (eintrag["name"] == Json(name)) abgelehnt = hooks.argumente_pruefen(eintrag["schema"], a);
      }
    }
    if (!abgelehnt && (name == "auftrag.merken" || (name == "gedaechtnis.aendern" && a.contains("werkzeuge")))) {
      abgelehnt = auftragswerkzeuge_pruefen(a);
    }
    if (abgelehnt) return zurueckgeben(name, a, Json{{"ausgefuehrt", false}, {"fehler", *abgelehnt}});
    if (eigene::ist_eigenes(name)) {
      eigene::Aufruf aufruf{zustand, speicher, id, art, inhalt, umgebung.uhr};
      auto gezeigt = eigene::zeigen(aufruf, name, a);
      if (!gezeigt) return std::unexpected(gezeigt.error());
      if (*gezeigt) return zurueckgeben(name, a, Json{{"ausgefuehrt", false}, {"fehler", **gezeigt}});
    }

    std::string leserfehler;
    auto konto = aktuelles_konto(verzeichnis(), leserfehler);
    if (!leserfehler.empty()) return fehler(leserfehler);
    konto_binden(name, a, konto);

    if (name == "mail.entwurf" || name == "mail.senden") {
      auto m = hooks.mail_vorbereiten(zustand, name, a);
      if (!m) return std::unexpected(m.error());
      if (!*m) return parken(d, a);
      a = std::move(**m);
    }

    auto e = speicher.einstellungen();
    if (!e) return std::unexpected(e.error());
    if (!e->aktiv && art != "chat") return speicher.status(id, "pausiert");

    if (nur_direkt(name) && art != "chat") return fehler("Nur direkte Nutzeraufträge dürfen dauerhafte Regeln ändern.");
    const bool lesend = ist_lesend(verzeichnis(), name);
    if (art != "chat" && !lesend && name != "gedaechtnis.merken") {
      auto fehlt = eigene::dauerauftrag_fehlt(speicher, name);
      if (!fehlt) return std::unexpected(fehlt.error());
      if (*fehlt) return fehler(std::move(**fehlt));
    }
    if (name == "aufgaben.speichern" &&
        !(a.contains("kennung") && a["kennung"].is_string() && !a["kennung"].get_ref<const std::string&>().empty())) {
      a["erledigt"] = false;
      if (art == "ereignis" && !aufgabe_hat_quelle(a)) {
        return fehler(
            "Eine Aufgabe aus einer Mail braucht deren Konto und Quellenkennung. Es wurde keine Aufgabe angelegt.");
      }
    }

    if (!lesend) {
      auto frueher = speicher.bisher(id, name, a);
      if (!frueher) return std::unexpected(frueher.error());
      if (*frueher) return zurueckgeben(name, a, **frueher);
    }
    auto freigabe_noetig = braucht_freigabe(name, a);
    if (!freigabe_noetig) return std::unexpected(freigabe_noetig.error());
    if (*freigabe_noetig) {
      auto frueher = speicher.bisher(id, name, a);
      if (!frueher) return std::unexpected(frueher.error());
      if (*frueher) return zurueckgeben(name, a, **frueher);
      return speicher.vorschau(id, name, a, jetzt());
    }

    if (kern_probe(name, a, false) && !kern_frei(zustand)) {
      if (auto r = parken(d, a); !r) return r;
      return status_zeile(kKernWartet);
    }
    if (auto r = gruppe_beginnen(); !r) return r;
    if (!blank(d.antwort)) {
      if (auto r = speicher.nachricht("fortschritt", anfang(d.antwort, 2000), jetzt()); !r) {
        return std::unexpected(r.error());
      }
    }
    std::optional<int64_t> aktion;
    if (!lesend) {
      auto n = speicher.aktion(id, name, a, "laeuft", jetzt());
      if (!n) return std::unexpected(n.error());
      aktion = *n;
    }
    // The action log entry is durable before the call reaches anything outside.
    if (auto x = gruppe_schliessen(); !x) return x;

    auto gelaufen = werkzeug_laufen(name, a);
    if (!gelaufen) {
      // An own tool refused its arguments before anything ran: the step ends, no outcome is logged.
      if (aktion) (void)speicher.aktion_ende(*aktion, "nicht_ausgefuehrt", nullptr);
      return fehler(gelaufen.error());
    }
    Werkzeugergebnis r = std::move(*gelaufen);
    if (r.art == Werkzeugergebnis::Art::Besetzt) {
      if (aktion) {
        if (auto x = speicher.aktion_ende(*aktion, "nicht_ausgefuehrt", nullptr); !x) return x;
      }
      return parken(d, a);
    }
    Json ergebnis;
    std::vector<std::string> warnungen;
    if (r.art == Werkzeugergebnis::Art::Fehlertext) {
      if (!lesend) {
        if (aktion) (void)speicher.aktion_ende(*aktion, "ausgang_pruefen", Json(r.text));
        return fehler(
            fmt::format("{}: {} Bitte den Bestand prüfen; ich wiederhole diese Schreibaktion nicht automatisch.", name,
                        als_satz(r.text)));
      }
      ergebnis = Json{{"fehler", r.text}};
    } else {
      ergebnis = std::move(r.wert);
      // The call has run: from here on a failure of the bookkeeping is a warning, never a failed write.
      if (aktion) {
        if (auto x = speicher.aktion_ende(*aktion, "erledigt", ergebnis); !x) warnungen.push_back(x.error());
      }
      if (auto x = neu_gesehen(name, a, ergebnis, konto); !x) warnungen.push_back(x.error());
    }
    if (firma && ergebnis.is_object() && ergebnis.contains("quellen") && ergebnis["quellen"].is_array() &&
        !ergebnis["quellen"].empty()) {
      Json quellen = Json::array();
      for (const auto& q : ergebnis["quellen"]) {
        Json o;
        for (const char* f : {"titel", "url", "kennung", "stelle", "aktualisiert"}) {
          o[f] = q.is_object() && q.contains(f) ? q[f] : Json(nullptr);
        }
        quellen.push_back(std::move(o));
      }
      const Json nachricht = {{"anbindung", ergebnis.contains("anbindung") ? ergebnis["anbindung"] : Json(nullptr)},
                              {"quellen", std::move(quellen)}};
      if (auto x = speicher.nachricht("quellen", kompakt(nachricht), jetzt()); !x) warnungen.push_back(x.error());
    }
    if (!warnungen.empty()) {
      (void)melden(speicher,
                   fmt::format("{} wurde ausgeführt. Hinweis: Die Buchführung danach ist gescheitert ({}); bitte "
                               "nichts erneut ausführen.",
                               name, warnungen.front()),
                   jetzt());
    }
    // Kept with the item, so that a restart does not forget it.
    if (fremder_inhalt(name)) {
      inhalt["fremdeDaten"] = true;
      speicher.fremd_setzen(true);
    }
    return zurueckgeben(name, a, anfang(kompakt(ergebnis), kErgebnisZeichen));
  }

  // Records what the agent itself created as seen, so that the next event scan does not report it as news.
  Ergebnis<void> neu_gesehen(std::string_view name, const Json& a, const Json& ergebnis,
                             const std::optional<std::string>& konto) {
    static constexpr std::pair<std::string_view, std::string_view> kNeu[] = {
        {"kalender.anlegen", "termin"}, {"notizen.speichern", "notiz"}, {"aufgaben.speichern", "aufgabe"}};
    for (const auto& [werkzeug, gesehen_art] : kNeu) {
      if (werkzeug != name || !ergebnis.is_object() || !ergebnis.contains("kennung") ||
          !ergebnis["kennung"].is_string()) {
        continue;
      }
      const std::string k =
          a.contains("konto") && a["konto"].is_string() ? a["konto"].get<std::string>() : konto.value_or("");
      if (auto x = speicher.gesehen(gesehen_art, k, ergebnis["kennung"].get<std::string>()); !x) {
        return std::unexpected(x.error());
      }
    }
    return {};
  }

  bool aufgabe_hat_quelle(const Json& a) const {
    if (!inhalt.contains("ereignisse") || !inhalt["ereignisse"].is_array()) return true;
    bool mail = false;
    auto text_von = [](const Json& o, const char* f) {
      return o.is_object() && o.contains(f) && o[f].is_string() ? o[f].get<std::string>() : std::string();
    };
    for (const auto& ev : inhalt["ereignisse"]) {
      if (text_von(ev, "art") != "mail") continue;
      mail = true;
      if (text_von(ev, "kennung") == text_von(a, "quelle") && text_von(ev, "konto") == text_von(a, "konto")) {
        return true;
      }
    }
    return !mail;
  }

  // The tool's outcome; an error when an own tool ends the step without running (its arguments were refused).
  Ergebnis<Werkzeugergebnis> werkzeug_laufen(std::string_view name, const Json& a) {
    if (eigene::ist_eigenes(name)) {
      eigene::Aufruf aufruf{zustand, speicher, id, art, inhalt, umgebung.uhr};
      auto r = eigene::laufen(aufruf, name, a);
      if (!r) return std::unexpected(r.error());
      // The agent's own memory changes move its guard along, so its next turn does not fail on them.
      if (auto s = gedaechtnis_stand(kontext_erinnerungen(inhalt)); s) inhalt["gedaechtnisStand"] = *s;
      return std::move(*r);
    }
    return hooks.werkzeug(zustand, name, a);
  }

  // ---- approved action ----

  // The work item that asked for approval `aktion`: its id, kind and content; none when it is gone.
  Ergebnis<std::optional<speicher::Arbeit>> wartend(int64_t aktion) {
    auto zeile = speicher.verbindung().erste(
        "SELECT b.id,b.art,b.inhalt FROM aktionen a JOIN arbeit b ON b.id=a.arbeit WHERE a.id=?",
        [](korbel_store::sqlite::Anweisung& st) {
          korbel_store::sqlite::Zeile z(st);
          auto arbeit = z.ganzzahl();
          auto warte_art = z.text();
          auto warte_inhalt = z.text();
          return z.ergebnis(std::tuple{arbeit, warte_art, warte_inhalt});
        },
        aktion);
    if (!zeile) return std::unexpected(zeile.error().meldung);
    if (!*zeile) return std::optional<speicher::Arbeit>{};
    const auto& [arbeit, warte_art, text] = **zeile;
    auto gelesen = speicher::intern::json_lesen(text);
    return std::optional<speicher::Arbeit>(
        speicher::Arbeit{arbeit, warte_art, gelesen && gelesen->is_object() ? std::move(*gelesen) : Json::object()});
  }

  // An approved call runs as the item that asked for it would have run it: an own tool sees that item's request,
  // kind and memory guard, not those of the execution item.
  // An error when an own tool ends without running (its arguments were refused, or its item is gone).
  Ergebnis<Werkzeugergebnis> freigegeben_laufen(std::optional<speicher::Arbeit> warte, const std::string& name,
                                                const Json& a) {
    if (!eigene::ist_eigenes(name)) return hooks.werkzeug(zustand, name, a);
    if (!warte) return std::unexpected(std::string("Der Auftrag zu dieser Freigabe fehlt."));
    Json& warte_inhalt = warte->inhalt;
    eigene::Aufruf aufruf{zustand, speicher, warte->id, warte->art, warte_inhalt, umgebung.uhr};
    auto r = eigene::laufen(aufruf, name, a);
    // The agent's own memory change moves the waiting item's guard along, as it does in a step.
    if (auto stand = gedaechtnis_stand(kontext_erinnerungen(warte_inhalt)); stand) {
      warte_inhalt["gedaechtnisStand"] = *stand;
    }
    (void)speicher.verbindung().ausfuehren("UPDATE arbeit SET inhalt=? WHERE id=? AND status='freigabe'",
                                           kompakt(warte_inhalt), warte->id);
    if (!r) return std::unexpected(r.error());
    return std::move(*r);
  }

  // Gives the outcome of an approved call that did not run to the item that waits for it.
  void rueckmelden(int64_t aktion, Json rueck) { (void)speicher.rueckmeldung(aktion, rueck); }

  Ergebnis<void> freigabe() {
    const auto aktion = mitglied(inhalt, "aktion");
    if (!aktion) return fehler("Freigabe fehlt.");
    auto ruf = speicher.freigabe(*aktion);
    if (!ruf) return std::unexpected(ruf.error());
    auto& [name, a] = *ruf;
    if (!erlaubt(name) && !unternehmensname(name)) return fehler("Werkzeug nicht verfügbar.");
    auto zeit = speicher::intern::zahl(speicher.verbindung(), "SELECT zeit FROM aktionen WHERE id=?", *aktion);
    if (!zeit) return std::unexpected(zeit.error());
    if (jetzt() - *zeit > kFreigabeFensterMs) {
      if (auto r = speicher.aktion_ende(*aktion, "abgelaufen", nullptr); !r) return r;
      rueckmelden(*aktion, Json{{"abgelaufen", true},
                                {"hinweis",
                                 "Die Freigabe ist abgelaufen; nichts wurde ausgeführt. Nur auf eine neue "
                                 "Bitte des Nutzers erneut vorbereiten."}});
      return fehler("Die Freigabe ist abgelaufen; nichts ausgeführt.");
    }
    const bool probe = (korbel_app::werkzeugruf::weg(name) == korbel_app::werkzeugruf::Weg::Kern &&
                        korbel_app::werkzeuge::werkzeug(name) != nullptr) ||
                       name.ends_with(".entfernen") || hat_anhaenge(name, a);
    if (probe && !kern_frei(zustand)) {
      inhalt["bereitMs"] = jetzt() + kAufschubMs;
      return speicher.fortsetzen(id, inhalt);
    }
    auto warte = wartend(*aktion);
    if (!warte) return std::unexpected(warte.error());
    // What this approval reports in the chat keeps the mark of the item that asked, and of what the call returns.
    speicher.fremd_setzen(!*warte || (*warte)->art != "chat" || fremde_daten((*warte)->inhalt) || fremder_inhalt(name));
    if (auto r = speicher.aktion_ende(*aktion, "laeuft", nullptr); !r) return r;
    auto gelaufen = freigegeben_laufen(std::move(*warte), name, a);
    if (!gelaufen) {
      (void)speicher.aktion_ende(*aktion, "nicht_ausgefuehrt", nullptr);
      rueckmelden(*aktion, Json{{"ausgefuehrt", false}, {"fehler", gelaufen.error()}});
      return fehler(gelaufen.error());
    }
    Werkzeugergebnis r = std::move(*gelaufen);
    if (r.art != Werkzeugergebnis::Art::Besetzt && fremder_inhalt(name)) {
      // What the call brought back from outside reaches the waiting item's context.
      (void)speicher.verbindung().ausfuehren(
          "UPDATE arbeit SET inhalt=json_set(inhalt,'$.fremdeDaten',json('true')) WHERE id=(SELECT arbeit FROM "
          "aktionen WHERE id=?) AND status='freigabe'",
          *aktion);
    }
    if (r.art == Werkzeugergebnis::Art::Besetzt) {
      if (auto x = speicher.aktion_ende(*aktion, "bestaetigt", nullptr); !x) return x;
      inhalt["bereitMs"] = jetzt() + kAufschubMs;
      return speicher.fortsetzen(id, inhalt);
    }
    if (r.art == Werkzeugergebnis::Art::Fehlertext) {
      (void)speicher.aktion_ende(*aktion, "ausgang_pruefen", Json(r.text));
      rueckmelden(*aktion, Json{{"fehler", r.text},
                                {"status", "ausgang_pruefen"},
                                {"hinweis",
                                 "Ausgang unklar. Nicht wiederholen und keine Ersatzaktion versuchen; der "
                                 "Nutzer prüft den Bestand."}});
      return fehler(fmt::format("{}: {} Ich wiederhole die Aktion nicht automatisch.", name, als_satz(r.text)));
    }
    // The approved call ran: it is reported done whatever happens to the bookkeeping after it.
    std::vector<std::string> warnungen;
    if (auto x = speicher.aktion_ende(*aktion, "erledigt", r.wert); !x) warnungen.push_back(x.error());
    if (auto x = neu_gesehen(name, a, r.wert, std::nullopt); !x) warnungen.push_back(x.error());
    if (auto x = speicher.rueckmeldung(*aktion, r.wert); !x) warnungen.push_back(x.error());
    std::string meldung = fmt::format("Freigegebene Aktion ausgeführt: {}. Ergebnis: {}", name, kompakt(r.wert));
    if (!warnungen.empty()) {
      meldung += fmt::format(" Hinweis: Die Buchführung danach ist gescheitert ({}); bitte nichts erneut ausführen.",
                             warnungen.front());
    }
    (void)melden(speicher, meldung, jetzt());
    (void)speicher.status(id, "erledigt");
    return {};
  }
};

}  // namespace

Ergebnis<void> melden(Speicher& speicher, std::string_view text, int64_t jetzt) {
  if (blank(text)) return {};
  auto r = speicher.nachricht("assistent", text, std::max<int64_t>(jetzt, 0));
  if (!r) return std::unexpected(r.error());
  return {};
}

Ergebnis<void> schritt(AppState& zustand, Speicher& speicher, int64_t id, std::string_view art, Json inhalt,
                       const Umgebung& umgebung) {
  if (!inhalt.is_object()) inhalt = Json::object();
  Lauf lauf{zustand, speicher, id, std::string(art), std::move(inhalt), umgebung, anschluesse(), std::nullopt};
  auto r = lauf.laufen();
  // What the stage wrote stays, on success and on failure alike, as when each write was committed on its own.
  auto festgeschrieben = lauf.gruppe_schliessen();
  if (!r) return r;
  return festgeschrieben;
}

}  // namespace korbel::mitarbeiter
