#pragma once
// The agent's own database `mitarbeiter.db`: work queue, actions and approvals, conversations and messages,
// settings and daily budget, the scan of the mail store, and the long-term memory (topics, sections, threads,
// facts with versions and conflicts, retention, maintenance with undo, care state). A `Speicher` is one
// connection plus its current conversation; open one per unit of work and use it from one thread at a time.
// Every operation answers its result or one error text (SQLite's or the JSON reader's message, or a German
// sentence of the store).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/mitarbeiter/kontext/gedaechtnis.hpp"
#include "store/sqlite.hpp"

namespace korbel::mitarbeiter::speicher {

template <class T>
using Ergebnis = std::expected<T, std::string>;

using Json = nlohmann::json;

// The version of the layout that opening brings a database to.
inline constexpr int64_t kSchemaFassung = 9;

// Mail received longer ago than this is no longer reported by the scan of the mail store, nor kept as seen.
inline constexpr int64_t kEreignisFenster = 30LL * 86'400'000;

inline constexpr std::string_view kStandardPersoenlichkeit =
    "Ich heiße Pavon. Ich arbeite aufmerksam, verlässlich und freundlich. Ich fasse mich kurz, benenne "
    "Unsicherheit und mache konkrete Vorschläge. Ich lerne aus unserer Zusammenarbeit, ohne Erfahrungen oder "
    "Gefühle zu erfinden.";

// The agent's settings; declared order is the order of their JSON text.
struct Einstellungen {
  bool aktiv = false;
  bool proaktiv = true;
  std::string persoenlichkeit{kStandardPersoenlichkeit};
  uint32_t tageslimit = 120;
  kontext::KontextEinstellungen kontext;

  // Every key optional, unknown keys ignored, repeated keys and wrong types refused.
  static Ergebnis<Einstellungen> aus_text(std::string_view text);
  std::string als_text() const;
};

// One memory entry of the search's fact list with only what the ranking reads; `version` identifies it.
struct Suchfakt {
  int64_t erinnerung = 0;
  std::optional<int64_t> version;
  std::string thema;
  std::string schluessel;
  std::string text;
  // Filled by `suchfakten`: bit k is set when the k-th search word occurs in the lower-cased title, key or text;
  // `rang` is the number of words the list is ordered by.
  uint32_t woerter = 0;
  int64_t rang = 0;
};

// Rows whose content may have come from outside (a mail, a company system, a report of background work, a
// model's text written while such content was in its request): what a request carries is looked up by these ids.
struct Herkunft {
  std::vector<int64_t> wissen;       // rules and memories
  std::vector<int64_t> nachrichten;  // chat messages
  std::vector<int64_t> versionen;    // versions of analysed memories
  std::vector<int64_t> abschnitte;   // compacted sections, marked by the messages they cover
  std::vector<int64_t> faeden;       // memory threads, by their titles
};

struct Arbeit {
  int64_t id = 0;
  std::string art;
  Json inhalt;
};

class Speicher {
 public:
  // Opens (creating when missing) `mitarbeiter.db` in `verzeichnis` and brings its layout up to date.
  static Ergebnis<Speicher> oeffnen(const std::filesystem::path& verzeichnis);

  int64_t gespraech() const noexcept { return gespraech_; }
  // Whether what this handle writes as messages now stems from outside content (a marked work item, background
  // work): every message but the user's own is stored with that mark, so the next request that carries it knows.
  bool fremd() const noexcept { return fremd_; }
  void fremd_setzen(bool fremd) noexcept { fremd_ = fremd; }
  korbel_store::sqlite::Verbindung& verbindung() noexcept { return db_; }

  // ---- settings, meta values, budget ----
  Ergebnis<Einstellungen> einstellungen();
  Ergebnis<std::optional<std::string>> meta(std::string_view schluessel);
  Ergebnis<void> setzen(std::string_view schluessel, std::string_view wert);
  // The style (`persoenlichkeit`) written while outside content was in the request keeps that mark: meta
  // `persoenlichkeitFremd` holds the marked text, and a request that carries it counts as outside content until a
  // style in other words replaces it. `persoenlichkeit_markieren("")` takes the mark away.
  Ergebnis<bool> persoenlichkeit_fremd(std::string_view persoenlichkeit);
  Ergebnis<void> persoenlichkeit_markieren(std::string_view persoenlichkeit);
  Ergebnis<std::optional<Json>> live();
  Ergebnis<bool> budget(int64_t jetzt, uint32_t grenze);

  // ---- work queue ----
  Ergebnis<void> auftrag(std::string_view art, const Json& inhalt, int64_t jetzt);
  Ergebnis<std::optional<Arbeit>> naechster();
  Ergebnis<std::optional<Arbeit>> naechster_bis(int64_t jetzt);
  Ergebnis<void> fortsetzen(int64_t id, const Json& inhalt);
  // Keeps with work item `id` that content from outside entered its context (content key `fremdeDaten`), whatever
  // its status; what it writes from then on is marked and every write of a chat item waits for approval.
  Ergebnis<void> fremd_markieren(int64_t id);
  Ergebnis<void> status(int64_t id, std::string_view status);
  Ergebnis<bool> abgebrochen(int64_t id);
  Ergebnis<void> abbrechen(int64_t jetzt);
  Ergebnis<void> wiederanlauf(int64_t jetzt);

  // ---- actions and approvals ----
  Ergebnis<int64_t> aktion(int64_t arbeit, std::string_view werkzeug, const Json& argumente, std::string_view status,
                           int64_t jetzt);
  Ergebnis<void> aktion_ende(int64_t id, std::string_view status, const Json& ergebnis);
  Ergebnis<std::optional<Json>> bisher(int64_t arbeit, std::string_view werkzeug, const Json& argumente);
  Ergebnis<Json> aktionen();
  Ergebnis<std::pair<std::string, Json>> freigabe(int64_t id);
  Ergebnis<void> vorschau(int64_t arbeit, std::string_view werkzeug, const Json& argumente, int64_t jetzt);
  Ergebnis<void> entscheiden(int64_t id, bool zustimmen, int64_t jetzt);
  // The decision itself; runs inside the caller's open transaction.
  Ergebnis<void> entscheidung(int64_t id, bool zustimmen, int64_t jetzt);
  Ergebnis<void> rueckmeldung(int64_t id, const Json& rueckmeldung);
  // Every item that waits for an approval learns the outcome once it is final, and none waits for ever: open
  // approvals lapse after 15 minutes, approved calls whose execution item ended without running them lapse, and a
  // call whose execution item ended while it ran has an unknown outcome (the user is told so plainly).
  Ergebnis<void> freigaben_nachtragen(int64_t jetzt);

  // ---- conversations, messages, knowledge ----
  Ergebnis<Json> gespraeche();
  Ergebnis<int64_t> gespraech_neu(std::string_view titel, int64_t jetzt);
  Ergebnis<void> gespraech_aendern(int64_t id, std::string_view titel, bool archiviert);
  Ergebnis<void> gespraech_waehlen(int64_t id);
  Ergebnis<int64_t> nachricht(std::string_view rolle, std::string_view text, int64_t jetzt);
  Ergebnis<int64_t> nachricht_arbeit(int64_t arbeit, std::string_view text, int64_t jetzt);
  Ergebnis<Json> verlauf(int64_t n);
  Ergebnis<std::vector<Json>> kontext_nachrichten(std::optional<int64_t> bis);
  // Queues a chat message of the user. `vorschlag`: the answer whose suggestion chip the text is; the text is then
  // the model's, and when that answer is marked (or not in this conversation) the message and its item are too.
  Ergebnis<void> chat_kontext(std::string_view text, const std::optional<Json>& kontext, int64_t jetzt,
                              std::optional<int64_t> vorschlag = std::nullopt);
  // `fremd`: the text may stem from outside content; every request that carries the entry then counts as such.
  Ergebnis<void> merken(std::string_view art, std::string_view text, std::string_view quelle, int64_t jetzt,
                        bool fremd = false);
  // A standing order with the writing tools it lets the agent use on its own; stored again, the list is replaced.
  Ergebnis<void> regel_merken(std::string_view text, std::string_view quelle, const std::vector<std::string>& werkzeuge,
                              int64_t jetzt);
  // The writing tools rule `id` allows; none for a rule stored without a list (it allows nothing on its own).
  Ergebnis<std::optional<std::vector<std::string>>> regel_werkzeuge(int64_t id);
  // Gives the existing rule `id` exactly these tools (the user confirmed them); refused when there is no such rule.
  Ergebnis<void> regel_werkzeuge_setzen(int64_t id, const std::vector<std::string>& werkzeuge);
  // Tells the user once, in the conversation "Allgemein", of every rule that names no tools: such a rule allows
  // nothing on its own until the user confirms what it may do.
  Ergebnis<void> regeln_ohne_werkzeuge_melden(int64_t jetzt);
  // Whether any of the given rows carries content from outside.
  Ergebnis<bool> fremd_enthalten(const Herkunft& herkunft);
  // Deletes a knowledge item; refused when the memory revision is no longer `erwartete_revision` (when given).
  Ergebnis<void> vergessen(int64_t id, std::optional<int64_t> erwartete_revision);
  // Rules and memories the current conversation sees; a rule also names the tools it allows (`werkzeuge`, null
  // when it was stored without a list).
  Ergebnis<Json> wissen();
  Ergebnis<bool> gesehen(std::string_view art, std::string_view konto, std::string_view id);

  // ---- scan of the mail store ----
  Ergebnis<void> ereignisse(const std::filesystem::path& verzeichnis, int64_t jetzt);

  // ---- topics, revision, sections, objects ----
  Ergebnis<int64_t> gedaechtnis_revision();
  // Refuses when a revision is expected and the memory has moved past it ("… Bitte neu laden.").
  Ergebnis<void> revision_pruefen(std::optional<int64_t> erwartete_revision);
  Ergebnis<void> revision_erhoehen();
  Ergebnis<Json> thema();
  // With `erwartete_revision`, a memory changed meanwhile is refused.
  Ergebnis<void> thema_verbinden(int64_t thema, std::optional<int64_t> erwartete_revision = std::nullopt);
  Ergebnis<int64_t> kompakt_grenze();
  Ergebnis<int64_t> letzte_verdichtung();
  Ergebnis<void> verdichtung_speichern(const std::vector<Json>& quellen, const kontext::Verdichtung& verdichtung,
                                       int64_t erwartete_grenze, int64_t erwartete_revision, std::string_view modell,
                                       int64_t zeit);
  Ergebnis<void> abschnitt_sperren(int64_t id, bool gesperrt, std::optional<int64_t> erwartete_revision = std::nullopt);
  Ergebnis<int64_t> objekt_speichern(int64_t arbeit, int64_t position, const Json& wert);

  // ---- facts, threads, analyses, versions ----
  Ergebnis<bool> analyse_fertig(int64_t nachricht);
  // `fremd`: the analysis saw content from outside (earlier messages, memories, thread titles); its versions, and
  // the memory keys and thread titles it founds, keep that mark.
  Ergebnis<void> analyse_speichern(int64_t nachricht, int64_t arbeit, int64_t erwartete_revision,
                                   const kontext::ThemenAnalyse& analyse, const std::vector<int64_t>& angeboten,
                                   std::string_view modell, bool fremd = false);
  Ergebnis<int64_t> version_einfuegen(int64_t erinnerung, std::string_view text, int64_t beleg, std::string_view zitat,
                                      std::string_view quelle, bool fremd = false);
  Ergebnis<std::vector<Json>> fakten();
  // The entries of `fakten` that belong to the given memories, in the same order and form.
  Ergebnis<std::vector<Json>> fakten_von(const std::vector<int64_t>& erinnerungen);
  Ergebnis<Json> gedaechtnis_lesen(const Json& anfrage);
  Ergebnis<Json> erinnerung_verlauf(int64_t erinnerung);
  Ergebnis<void> erinnerung_entscheiden(int64_t erinnerung, int64_t erwartet, int64_t erwartete_revision,
                                        int64_t version, bool sperren);

  // ---- overview and searches ----
  Ergebnis<Json> gedaechtnis_stand();
  Ergebnis<Json> intelligenz_stand();
  Ergebnis<std::vector<Json>> erinnerungen_suchen(std::string_view text);
  Ergebnis<std::vector<Json>> fakten_suchen(std::string_view text);
  // The list of `fakten_suchen` in the same order, without care data and evidence (what a search ranks by).
  Ergebnis<std::vector<Suchfakt>> suchfakten(std::string_view text);
  Ergebnis<std::vector<Json>> gedaechtnis_suchen(std::string_view text);
  // At most `hoechstens` fact contexts for a request: pinned memories first, then the search hits in their order,
  // then the memories of the facts ranked for `frage`; each with its statements in ranked order.
  Ergebnis<std::vector<Json>> fakten_kontext(const std::vector<Json>& treffer, std::string_view frage,
                                             std::size_t hoechstens);

  // ---- retention and clean-up ----
  Ergebnis<void> aufbewahrung_einstellen(uint32_t tage, bool aktiv, int64_t erwartete_revision);
  Ergebnis<Json> aufbewahrung_stand(int64_t jetzt);
  Ergebnis<Json> bereinigung_vorschau(int64_t jetzt);
  Ergebnis<Json> bereinigung_ausfuehren(std::string_view marke, int64_t jetzt);
  Ergebnis<std::vector<Json>> aufbewahrung_faellige(int64_t jetzt);
  Ergebnis<std::string> bereinigungsabdruck(const Json& stand);
  Ergebnis<int64_t> bereinigung_zahl(std::string_view anweisung);

  // ---- maintenance with undo ----
  Ergebnis<void> pflege_befehl(int64_t erwartete_revision, const kontext::pflege::Befehl& befehl,
                               const std::filesystem::path& verzeichnis);
  Ergebnis<std::vector<Json>> pflege_protokoll();
  Ergebnis<void> pflege_rueckgaengig(int64_t id, int64_t erwartete_revision);
  Ergebnis<Json> faden_snapshot();
  Ergebnis<void> faden_zuordnen(int64_t erinnerung, int64_t faden);
  Ergebnis<void> titel_pruefen(std::string_view titel, bool ausnahme, int64_t ausgenommen);

  // ---- care state ----
  Ergebnis<int64_t> erinnerung_im_bereich(int64_t erinnerung);
  Ergebnis<void> pflege_einstellen(int64_t erinnerung, const kontext::pflege::PflegeEinstellung& einstellung,
                                   const std::filesystem::path& verzeichnis);
  std::optional<kontext::pflege::AnbindungKonfiguration> pflege_konfiguration();
  Ergebnis<Json> pflege_info(int64_t erinnerung, int64_t aktuell, int64_t jetzt);
  Ergebnis<Json> pflege_info_mit_konfiguration(int64_t erinnerung, int64_t aktuell, int64_t jetzt,
                                               const std::optional<kontext::pflege::AnbindungKonfiguration>& konf);
  Ergebnis<void> pflege_anreichern(std::vector<Json>& eintraege);

  // ---- marks, activity, thread lookup ----
  Ergebnis<bool> bereinigt(std::string_view art, int64_t id);
  Ergebnis<bool> ged_beleg_erlaubt(int64_t nachricht);
  Ergebnis<void> aufbewahrung_beruehren(int64_t gespraech);
  Ergebnis<std::vector<Json>> faeden();
  Ergebnis<void> faden_im_bereich(int64_t faden);
  Ergebnis<int64_t> faden_ziel(int64_t faden);

 private:
  explicit Speicher(korbel_store::sqlite::Verbindung db, std::shared_ptr<void> gehalten = {})
      : db_(std::move(db)), gehalten_(std::move(gehalten)) {}
  // Feeds every settled outcome to the item in 'freigabe' that waits for it.
  Ergebnis<void> nachmelden();

  korbel_store::sqlite::Verbindung db_;
  // The note that this process holds the file open as its agent store (`korbel_store::herkunft::angenommen`).
  std::shared_ptr<void> gehalten_;
  int64_t gespraech_ = 1;
  bool fremd_ = false;
};

}  // namespace korbel::mitarbeiter::speicher

namespace korbel::mitarbeiter::kontext::speicher {
// The search words of a text: pieces of at least three letters or digits, the first 16, lower-cased, sorted,
// without repeats.
std::vector<std::string> suchwoerter(std::string_view text);
// The one case-folding of thread titles: trimmed and Unicode lower-cased.
std::string titel_falten(std::string_view titel);
}  // namespace korbel::mitarbeiter::kontext::speicher
