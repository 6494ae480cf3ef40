#pragma once
// Leser: the read side of the core on a store connection of its own, so that the UI's reads never wait for the
// core (which a synchronisation keeps locked). Not synchronised inside: callers hold its mutex for one operation.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/fehler.hpp"
#include "app/dto.hpp"
#include "app/mime.hpp"
#include "app/sicht/einstellungen.hpp"
#include "core/mutation.hpp"
#include "store/store.hpp"

namespace korbel_agent::provider {
class LlmProvider;
}
namespace korbel_agent::tasks {
struct Signaturkontakt;
}
namespace korbel_app::api {
struct AssistAuftrag;
struct Schreibauftrag;
struct Wunschauftrag;
}  // namespace korbel_app::api

namespace korbel_app::sicht {

// An outgoing mail as the compose window gives it: recipients as typed (bare address or name with the address in
// angle brackets), subject, HTML body (pictures may be inlined as data: URLs) and attachments.
struct NeueSendung {
  std::vector<std::string> an;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string betreff;
  std::string html;
  std::vector<mime::NeuerAnhang> anhaenge;
  // The message a reply or forward answers (its mailbox: the given one trimmed, else the current one); the mail
  // threads under it.
  struct Bezug {
    std::optional<std::string> konto;
    std::string id;
    friend bool operator==(const Bezug&, const Bezug&) = default;
  };
  std::optional<Bezug> bezug{};
};

// The full-text search's conditions beside the words (the command's arguments of the same names).
struct Suchfilter {
  std::optional<std::int64_t> vonMs;
  std::optional<std::int64_t> bisMs;
  bool nurAnhang = false;
  std::string vonAdresse;  // empty: any sender
  bool nurBetreff = false;
};

// The state of one outbox entry: when it was carried out and the id the server gave the new item.
struct Auftragsstand {
  std::optional<std::int64_t> erledigt_ms;
  std::optional<std::string> neue_kennung;
  friend bool operator==(const Auftragsstand&, const Auftragsstand&) = default;
};

// The view of one account for one operation: the account's id (empty when none is connected) and the store it
// reads. Never outlives the operation that made it.
class Sicht {
 public:
  Sicht(std::string konto, korbel_store::Store& store) : konto_(std::move(konto)), store_(&store) {}

  const std::string& kennung() const noexcept { return konto_; }
  // The current account as the store names it now (not this view's own), none when not connected.
  api::ApiErgebnis<std::optional<std::string>> konto();

  api::ApiErgebnis<std::uint32_t> aufbewahrung();
  // Also for every account whose `eas_haupt` is this one; the first failure stops, earlier writes stay.
  api::ApiErgebnis<void> set_aufbewahrung(std::uint32_t tage);

  // The folder tree: stored order, ranked folders first by rank.
  api::ApiErgebnis<std::vector<dto::FolderDto>> folders();
  // Newest first; without a folder the whole account.
  api::ApiErgebnis<std::vector<dto::MessageDto>> messages(std::optional<std::string_view> ordner, std::uint32_t limit);
  api::ApiErgebnis<std::optional<dto::MessageDetailDto>> message(std::string_view id);
  api::ApiErgebnis<std::vector<dto::KontoDto>> konten_uebersicht();

  // Checks the recipients, builds the MIME text and queues it under a new client token ("zarn" to send,
  // "zarn-entwurf" for a draft); a sent mail's recipients are remembered in the same transaction. Takes the mail
  // over: its attachments are let go as soon as they are in the MIME text.
  api::ApiErgebnis<std::string> auftrag_einreihen(NeueSendung sendung, std::int64_t jetzt, bool senden);

 private:
  std::string konto_;
  korbel_store::Store* store_;
};

class Leser {
 public:
  // Creates the data directory with its missing parents and opens korbel.db inside it (schema brought up to date).
  static api::ApiErgebnis<Leser> oeffnen(const std::filesystem::path& datenverzeichnis);
  // A reader on a store that lives in memory only; used when the file cannot be opened.
  static api::ApiErgebnis<Leser> fluechtig();

  korbel_store::Store& store() noexcept { return store_; }
  const korbel_store::Store& store() const noexcept { return store_; }

  // Account view, folders, messages, search, local mail actions and outgoing mail.
  //
  // `_von` forms take the account as given; the plain forms use the current account.

  // -- accounts and view settings --
  api::ApiErgebnis<Sicht> sicht();
  api::ApiErgebnis<std::optional<std::string>> konto();
  api::ApiErgebnis<std::uint32_t> aufbewahrung();
  api::ApiErgebnis<void> set_aufbewahrung(std::uint32_t tage);
  api::ApiErgebnis<bool> eingeklappt();
  api::ApiErgebnis<void> set_eingeklappt(bool eingeklappt);
  api::ApiErgebnis<void> folder_favorit(std::string_view ordner, bool favorit);
  api::ApiErgebnis<void> folder_favorit_von(std::string_view konto, std::string_view ordner, bool favorit);
  // Rank i for the folder at position i; separate writes, the first failure stops.
  api::ApiErgebnis<void> folder_reihenfolge(std::span<const std::string> ordner);
  api::ApiErgebnis<dto::StatusDto> status_ohne_index();
  // Indexes up to `anzahl` more messages; answers how many still wait.
  api::ApiErgebnis<std::uint64_t> volltext_aufbau_schritt(std::uint32_t anzahl);
  // "2× Exchange, 1× Microsoft 365", or "keins verbunden".
  api::ApiErgebnis<std::string> postfacharten();
  api::ApiErgebnis<std::vector<dto::KontoDto>> konten_uebersicht();
  api::ApiErgebnis<dto::BestandDto> bestand(std::optional<std::string_view> konto, std::int64_t jetzt_ms);

  // -- folders and messages --
  api::ApiErgebnis<std::vector<dto::FolderDto>> folders();
  api::ApiErgebnis<std::vector<dto::FolderDto>> folders_von(std::string_view konto);
  api::ApiErgebnis<std::vector<dto::MessageDto>> messages(std::optional<std::string_view> ordner, std::uint32_t limit);
  api::ApiErgebnis<std::vector<dto::MessageDto>> messages_von(std::string_view konto,
                                                              std::optional<std::string_view> ordner,
                                                              std::uint32_t limit);
  api::ApiErgebnis<std::optional<dto::MessageDetailDto>> message(std::string_view id);
  api::ApiErgebnis<std::optional<dto::MessageDetailDto>> message_von(std::string_view konto, std::string_view id);
  // The stored conversation of a message, oldest first, at most `limit` messages; NotFound for an unknown id.
  api::ApiErgebnis<std::vector<dto::MessageDetailDto>> buero_gespraech(std::optional<std::string_view> konto,
                                                                       std::string_view id, std::uint32_t limit);

  // -- search --
  // Scope "ordner", "postfach" or "alles"; account and folder trimmed, blank ones count as none.
  api::ApiErgebnis<dto::SuchergebnisDto> suche(std::string_view anfrage, std::string_view bereich,
                                               std::optional<std::string_view> konto,
                                               std::optional<std::string_view> ordner, const Suchfilter& filter,
                                               std::uint32_t limit, bool nach_datum);
  api::ApiErgebnis<dto::AntwortSucheDto> antwort_suchen(std::optional<std::string_view> konto, std::string_view id);
  // Once searches stop: hands back the file pages, cache pages and lists searching holds, and the heap memory the
  // process no longer uses (searches allocate on threads of their own); the next search maps what it needs again.
  api::ApiErgebnis<void> suchspeicher_abgeben();

  // -- local mail actions: the store changes and the outbox entry is queued in one transaction --
  // Account trimmed, blank: the current one; no account at all is an error.
  api::ApiErgebnis<void> gelesen_setzen(std::optional<std::string_view> konto, std::string_view id, bool gelesen,
                                        std::int64_t jetzt);
  api::ApiErgebnis<void> markiert_setzen(std::optional<std::string_view> konto, std::string_view id, bool markiert,
                                         std::int64_t jetzt);
  api::ApiErgebnis<void> antwort_setzen(std::optional<std::string_view> konto, std::string_view id,
                                        korbel_core::model::Antwort antwort, std::int64_t jetzt);
  api::ApiErgebnis<void> kategorien_setzen(std::optional<std::string_view> konto, std::string_view id,
                                           std::span<const std::string> kategorien, std::int64_t jetzt);
  api::ApiErgebnis<std::string> verschieben(std::optional<std::string_view> konto, std::string_view id,
                                            std::string_view ziel, std::int64_t jetzt);
  // To the trash folder; a message already in the trash (or an account without one) is deleted for good.
  api::ApiErgebnis<std::string> loeschen(std::optional<std::string_view> konto, std::string_view id,
                                         std::int64_t jetzt);
  // Queues the change under a new client token "{prefix}-{jetzt}-{pid}-{n}".
  api::ApiErgebnis<std::string> einreihen(std::string_view prefix, std::string_view konto,
                                          const korbel_core::backend::Mutation& aenderung, std::int64_t jetzt);

  // -- outgoing mail and the outbox --
  api::ApiErgebnis<std::string> senden_voll(std::optional<std::string_view> konto, NeueSendung sendung,
                                            std::int64_t jetzt);
  api::ApiErgebnis<std::string> entwurf_speichern(std::optional<std::string_view> konto, NeueSendung sendung,
                                                  std::int64_t jetzt);
  api::ApiErgebnis<std::vector<dto::PostausgangDto>> postausgang();
  api::ApiErgebnis<void> postausgang_erneut(std::string_view marke);
  api::ApiErgebnis<void> postausgang_verwerfen(std::string_view marke);
  api::ApiErgebnis<std::optional<Auftragsstand>> auftrag_stand(std::string_view marke);
  api::ApiErgebnis<bool> auftrag_verwerfen_falls_offen(std::string_view marke);
  api::ApiErgebnis<void> entwurf_vermerken(std::optional<std::string_view> konto, std::string_view id,
                                           std::string_view betreff, std::string_view text, std::int64_t wann);
  api::ApiErgebnis<std::optional<dto::EntwurfVermerkDto>> entwurf_vermerk(std::optional<std::string_view> konto,
                                                                          std::string_view id);
  api::ApiErgebnis<std::vector<std::string>> entwuerfe_vorhanden(std::optional<std::string_view> konto,
                                                                 std::string_view ordner);

  // Preferences, signatures, contacts, calendar, tasks, notes, salutations and assistant results.
  //
  // An optional account that is absent means the current account (setting `ms_konto` as stored, the empty text
  // when missing or blank); a given one is used as passed unless a line says it is trimmed. Store failures come
  // back as ApiError Store.

  // -- UI preferences (global switches default on except telefon_waehlt) --
  api::ApiErgebnis<bool> klick_liest();
  api::ApiErgebnis<void> klick_liest_setzen(bool an);
  api::ApiErgebnis<bool> telefon_waehlt();
  api::ApiErgebnis<void> telefon_waehlt_setzen(bool an);
  api::ApiErgebnis<bool> meldungen_an();
  api::ApiErgebnis<void> meldungen_setzen(bool an);
  // Off when the global switch is off, else the mailbox's own switch.
  api::ApiErgebnis<bool> meldungen_fuer(std::string_view konto);
  api::ApiErgebnis<void> meldungen_fuer_setzen(std::string_view konto, bool an);
  // Every mailbox of the account overview with its own switch (the global one plays no part).
  api::ApiErgebnis<std::vector<dto::MeldungKontoDto>> meldungen_postfaecher();
  api::ApiErgebnis<bool> ki_automatisch();
  api::ApiErgebnis<void> ki_automatisch_setzen(bool an);
  // The mailbox's own scope; none when not set.
  api::ApiErgebnis<std::optional<KiUmfang>> ki_umfang(std::string_view konto);
  // None stores the empty text (not set).
  api::ApiErgebnis<void> ki_umfang_setzen(std::string_view konto, std::optional<KiUmfang> umfang);
  // The own scope, else Voll unless ki_automatisch is off (then Knopf).
  api::ApiErgebnis<KiUmfang> ki_umfang_wirksam(std::string_view konto);
  api::ApiErgebnis<KiLaenge> ki_laenge();
  api::ApiErgebnis<void> ki_laenge_setzen(KiLaenge laenge);
  // The senders the assistant skips, one per stored line.
  api::ApiErgebnis<std::vector<std::string>> ki_gesperrt();
  // Each entry trimmed and lower-cased, blank ones dropped.
  api::ApiErgebnis<void> ki_gesperrt_setzen(std::span<const std::string> eintraege);
  api::ApiErgebnis<std::vector<std::string>> favoriten_reihe();
  // At most 200 ids of at most 400 bytes each; stored unchanged.
  api::ApiErgebnis<void> favoriten_reihe_setzen(std::span<const std::string> reihe);
  // Calendar key -> colour "#rrggbb" (lower case).
  api::ApiErgebnis<std::map<std::string, std::string>> kalender_farben();
  // Stores the colour under the trimmed key; none or a blank colour removes the key.
  api::ApiErgebnis<void> kalender_farbe_setzen(std::string_view kalender, std::optional<std::string_view> farbe);
  // Every chosen or known category once, by name: the chosen colour, else the palette colour of the name.
  api::ApiErgebnis<std::vector<dto::KategorieDto>> kategorie_farben();
  // Name trimmed; the colour must be "#rrggbb" (trimmed, stored in lower case).
  api::ApiErgebnis<void> kategorie_farbe_setzen(std::string_view name, std::string_view farbe);
  // Removes the choice of the trimmed name.
  api::ApiErgebnis<void> kategorie_vergessen(std::string_view name);
  // The category colours the user chose, by trimmed name.
  api::ApiErgebnis<std::map<std::string, std::string>> farbwahl();
  api::ApiErgebnis<void> farbwahl_schreiben(const std::map<std::string, std::string>& wahl);
  api::ApiErgebnis<std::string> rueckmeldung_ziel();
  // Stored trimmed; the empty text switches feedback off.
  api::ApiErgebnis<void> rueckmeldung_ziel_setzen(std::string_view ziel);

  // -- signatures --
  // The stored list, each HTML cleaned again; unreadable entries are passed over.
  api::ApiErgebnis<std::vector<dto::SignaturDto>> signaturen();
  // Every name must be non-blank and every HTML at most 1,000,000 bytes; the HTML is stored cleaned.
  api::ApiErgebnis<void> signaturen_setzen(std::span<const dto::SignaturDto> liste);
  // The stored details, or the empty record.
  api::ApiErgebnis<dto::SignaturAngabenDto> signatur_angaben();
  // Checks colour and logo, then replaces the stored record.
  api::ApiErgebnis<void> signatur_angaben_setzen(const dto::SignaturAngabenDto& angaben);
  // Compares a signature's details with the contact they belong to. Account trimmed.
  api::ApiErgebnis<dto::SignaturAbgleichDto> signaturkontakt_abgleich(
      std::optional<std::string_view> konto, std::string_view id, const korbel_agent::tasks::Signaturkontakt& signatur);

  // -- contacts, calendar, tasks and notes --
  api::ApiErgebnis<std::vector<dto::KontaktDto>> kontakte(std::optional<std::string_view> konto,
                                                          std::optional<std::string_view> ordner);
  api::ApiErgebnis<std::vector<dto::KontaktDto>> kontakte_suchen(std::optional<std::string_view> konto,
                                                                 std::string_view anfrage,
                                                                 std::optional<std::string_view> ordner,
                                                                 std::uint32_t limit);
  api::ApiErgebnis<std::optional<dto::KontaktDto>> kontakt_zu_adresse(std::optional<std::string_view> konto,
                                                                      std::string_view adresse);
  api::ApiErgebnis<std::vector<dto::KontaktordnerDto>> kontaktordner(std::optional<std::string_view> konto);
  api::ApiErgebnis<void> kontaktordner_rang(std::optional<std::string_view> konto, std::span<const std::string> ids);
  // Events whose end (at least start + 1 ms) lies after `von_ms` and whose start lies before `bis_ms`.
  api::ApiErgebnis<std::vector<dto::TerminDto>> termine(std::optional<std::string_view> konto, std::int64_t von_ms,
                                                        std::int64_t bis_ms);
  api::ApiErgebnis<std::vector<dto::AufgabeDto>> aufgaben(std::optional<std::string_view> konto, std::uint32_t limit);
  api::ApiErgebnis<std::vector<dto::AufgabeDto>> aufgaben_offen(std::optional<std::string_view> konto,
                                                                std::uint32_t limit);
  api::ApiErgebnis<std::vector<dto::AufgabeDto>> aufgaben_zu_nachricht(std::optional<std::string_view> konto,
                                                                       std::string_view id);
  // Folders with their item counts; the standard folder also counts the items without folder.
  api::ApiErgebnis<std::vector<dto::SammelordnerDto>> aufgabenordner(std::optional<std::string_view> konto);
  api::ApiErgebnis<void> aufgabenordner_rang(std::optional<std::string_view> konto, std::span<const std::string> ids);
  api::ApiErgebnis<std::vector<dto::NotizDto>> notizen(std::optional<std::string_view> konto, std::uint32_t limit);
  api::ApiErgebnis<std::vector<dto::NotizDto>> notizen_suchen(std::optional<std::string_view> konto,
                                                              std::string_view anfrage, std::uint32_t limit);
  api::ApiErgebnis<std::vector<dto::SammelordnerDto>> notizordner(std::optional<std::string_view> konto);
  api::ApiErgebnis<void> notizordner_rang(std::optional<std::string_view> konto, std::span<const std::string> ids);
  // A note, contact or task ("notizen.lesen", "kontakte.lesen", "aufgaben.lesen") in the core model's JSON form.
  api::ApiErgebnis<nlohmann::ordered_json> buero_objekt(std::optional<std::string_view> konto, std::string_view art,
                                                        std::string_view id);

  // -- salutations and addresses --
  api::ApiErgebnis<std::optional<korbel_store::AnredeEintrag>> anrede(std::optional<std::string_view> konto,
                                                                      std::string_view adresse);
  api::ApiErgebnis<std::vector<korbel_store::AnredeEintrag>> anreden(std::optional<std::string_view> konto);
  // The user's choice ("Sie" when `sie`); false when the address is no address.
  api::ApiErgebnis<bool> anrede_setzen(std::optional<std::string_view> konto, std::string_view adresse, bool sie,
                                       std::int64_t wann_ms);
  api::ApiErgebnis<bool> anrede_vergessen(std::optional<std::string_view> konto, std::string_view adresse);
  // Infers the sender's form from a received message; answers the form only when it was recorded.
  api::ApiErgebnis<std::optional<korbel_store::Anrede>> anrede_erschliessen(std::optional<std::string_view> konto,
                                                                            std::string_view id, std::int64_t jetzt_ms);
  // Marks (or unmarks) each address as the user's own, in order; the first failure stops.
  api::ApiErgebnis<void> bin_ich_setzen(std::span<const std::string> adressen, bool meine, std::int64_t jetzt_ms);
  api::ApiErgebnis<std::vector<std::string>> eigene_adressen();
  // Recipient suggestions over all mailboxes, best first, at most 20,000.
  api::ApiErgebnis<std::vector<dto::AdresseDto>> adressen();

  // -- assistant results and token usage --
  // Account trimmed; nothing is stored for a message that is not stored.
  api::ApiErgebnis<void> assist_merken(std::optional<std::string_view> konto, std::string_view id, std::string_view art,
                                       std::string_view inhalt, std::string_view modell, std::int64_t wann_ms);
  // Account trimmed; only a result made from the message's current text.
  api::ApiErgebnis<std::optional<std::string>> assist_gemerkt(std::optional<std::string_view> konto,
                                                              std::string_view id, std::string_view art);
  // Messages of the folder with an assessment made by a model.
  api::ApiErgebnis<std::vector<std::string>> assist_vorhanden(std::optional<std::string_view> konto,
                                                              std::string_view ordner);
  // The next unassessed inbox messages of the current account, when its assistant works in the background.
  api::ApiErgebnis<std::vector<std::string>> assist_warteschlange(std::uint32_t anzahl);
  api::ApiErgebnis<std::uint64_t> assist_ausmisten();
  // Account trimmed; the reason to pass the message over, or none.
  api::ApiErgebnis<std::optional<std::string>> assist_uebergehen(std::optional<std::string_view> konto,
                                                                 std::string_view id);
  api::ApiErgebnis<api::AssistAuftrag> assist_auftrag(std::optional<std::string_view> konto, std::string_view id,
                                                      std::shared_ptr<korbel_agent::provider::LlmProvider> modell);
  api::ApiErgebnis<api::Schreibauftrag> schreibauftrag(std::optional<std::string_view> konto, std::string_view text,
                                                       std::string_view betreff, std::string_view empfaenger,
                                                       std::shared_ptr<korbel_agent::provider::LlmProvider> modell);
  api::ApiErgebnis<api::Wunschauftrag> wunschauftrag(std::optional<std::string_view> konto, std::string_view anweisung,
                                                     std::string_view vorlage,
                                                     std::shared_ptr<korbel_agent::provider::LlmProvider> modell);
  api::ApiErgebnis<void> verbrauch_buchen(std::string_view konto, std::string_view anlass, std::string_view modell,
                                          std::uint32_t eingabe_token, std::uint32_t ausgabe_token,
                                          std::int64_t wann_ms);
  api::ApiErgebnis<dto::VerbrauchDto> verbrauch(std::int64_t seit_ms);

 private:
  explicit Leser(korbel_store::Store store) : store_(std::move(store)) {}
  korbel_store::Store store_;
};

// The bare address of a recipient as typed: the text between the last "<" and ">" when both stand in that order,
// else the whole text; trimmed.
std::string blanke_adresse(std::string_view text);
// The display name before "<…>", trimmed and without surrounding double quotes; none when empty or absent.
std::optional<std::string> name_vor_adresse(std::string_view text);
// Title, recipients and body text of a queued change for the outbox view; never fails.
struct Beschreibung {
  std::string titel;
  std::string an;
  std::string text;
};
// An outbox payload as the outbox view lists it; a mail by its subject, recipients and the beginning of its text.
Beschreibung beschreiben(std::string_view payload);
Beschreibung mail_beschreiben(std::string_view mime);
// The hit as the UI shows it.
dto::SuchtrefferDto treffer_dto(korbel_store::Suchtreffer treffer);

}  // namespace korbel_app::sicht
