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
#include "app/sicht/einstellungen.hpp"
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

class Leser {
 public:
  // Creates the data directory with its missing parents and opens korbel.db inside it (schema brought up to date).
  static api::ApiErgebnis<Leser> oeffnen(const std::filesystem::path& datenverzeichnis);
  // A reader on a store that lives in memory only; used when the file cannot be opened.
  static api::ApiErgebnis<Leser> fluechtig();

  korbel_store::Store& store() noexcept { return store_; }
  const korbel_store::Store& store() const noexcept { return store_; }

  // Account view, folders, messages, search, local mail actions and outgoing mail.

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

}  // namespace korbel_app::sicht
