#pragma once
// The data objects of the UI contract: plain values that the core and the read views fill and the command layer
// turns into JSON (keys in declaration order, every key always written, absent values as null).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model.hpp"

namespace korbel_app::dto {

// ---- mail ----

// The occasion a message carries: an appointment ("termin") or a task ("aufgabe"). `start` is a task's due time;
// `einladung` is "anfrage", "aktualisierung", "absage" or "antwort" for meeting messages, `zusage` is set exactly
// when `einladung` is.
struct AnlassDto {
  std::string art;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> ende;
  std::optional<std::string> ort;
  std::optional<std::string> einladung;
  std::optional<std::string> zusage;
  bool beantwortbar = false;
  friend bool operator==(const AnlassDto&, const AnlassDto&) = default;
};

// The occasion of a stored message as the UI shows it; pure.
AnlassDto anlass_dto(const korbel_core::model::Anlass& anlass);

// One row of a message list. `antwort` is "", "geantwortet", "allen" or "weitergeleitet".
struct MessageDto {
  std::string id;
  std::string folder;
  std::string thread;
  std::string fromLabel;
  std::string fromEmail;
  std::string initials;
  std::string an;
  std::string subject;
  std::string preview;
  std::int64_t receivedAt = 0;
  bool isRead = false;
  bool isFlagged = false;
  bool hasAttachments = false;
  std::string antwort;
  std::optional<AnlassDto> anlass;
  std::vector<std::string> kategorien;
  // A move of it made here has not reached the server yet (JSON key "ausstehend", written only when true).
  bool ausstehend = false;
  friend bool operator==(const MessageDto&, const MessageDto&) = default;
};

// One attachment of a message.
struct AnhangDto {
  std::string id;
  std::string name;
  std::uint64_t groesse = 0;
  std::string art;
  friend bool operator==(const AnhangDto&, const AnhangDto&) = default;
};

// A mail address with its display name (none when unknown).
struct AdresseDto {
  std::optional<std::string> name;
  std::string email;
  friend bool operator==(const AdresseDto&, const AdresseDto&) = default;
};

// One message with its body: the list row's keys, then the paragraphs, the HTML, the recipient and attachment
// lists, and what the stored copy lacks (a German sentence; none when it is whole).
struct MessageDetailDto : MessageDto {
  std::vector<std::string> body;
  std::optional<std::string> html;
  std::vector<AdresseDto> anListe;
  std::vector<AdresseDto> ccListe;
  std::vector<AnhangDto> anhaenge;
  std::optional<std::string> hinweis;
  friend bool operator==(const MessageDetailDto&, const MessageDetailDto&) = default;
};

// One mail folder.
struct FolderDto {
  std::string id;
  std::string name;
  std::string konto;
  std::optional<std::string> parent;
  std::string role;  // "inbox", "drafts", "sent", "trash", "junk", "archive", "other"
  std::uint32_t total = 0;
  std::uint32_t unread = 0;
  std::uint32_t onlineTotal = 0;
  std::uint32_t onlineUnread = 0;
  bool favorit = false;
  friend bool operator==(const FolderDto&, const FolderDto&) = default;
};

// One account of the overview; `verbunden` marks the main mailbox the read views show.
struct KontoDto {
  std::string adresse;
  std::string name;
  std::uint32_t ordner = 0;
  std::uint32_t nachrichten = 0;
  bool verbunden = false;
  std::string protokoll;
  friend bool operator==(const KontoDto&, const KontoDto&) = default;
};

// One mailbox with its own new-mail notice switch.
struct MeldungKontoDto {
  std::string adresse;
  std::string name;
  bool an = false;
  friend bool operator==(const MeldungKontoDto&, const MeldungKontoDto&) = default;
};

// What disconnecting would lose for one account.
struct VerlustDto {
  std::string konto;
  std::uint32_t notizen = 0;
  std::uint32_t aufgaben = 0;
  bool notizenBeimAnbieter = false;
  bool aufgabenBeimAnbieter = false;
  std::uint32_t ungespeichert = 0;  // entries kept here because the server did not take them yet
  friend bool operator==(const VerlustDto&, const VerlustDto&) = default;
};

// One mail category with its colour: the user's choice (`gewaehlt`) or the palette colour of its name.
struct KategorieDto {
  std::string name;
  std::string farbe;
  bool gewaehlt = false;
  friend bool operator==(const KategorieDto&, const KategorieDto&) = default;
};

// One open outbox entry; `haengt` after 5 failed attempts.
struct PostausgangDto {
  std::string marke;
  std::string text;
  std::string betreff;
  std::string an;
  std::uint32_t versuche = 0;
  std::optional<std::string> fehler;
  bool haengt = false;
  std::int64_t eingereihtMs = 0;
  friend bool operator==(const PostausgangDto&, const PostausgangDto&) = default;
};

// The note that an assistant draft was made or taken over for a message.
struct EntwurfVermerkDto {
  std::string betreff;
  std::string text;
  std::int64_t wannMs = 0;
  friend bool operator==(const EntwurfVermerkDto&, const EntwurfVermerkDto&) = default;
};

// One reply found to a message; `woher` "gesendet" or "eigen".
struct AntwortTrefferDto {
  std::string id;
  std::string folder;
  std::string folderName;
  std::string subject;
  std::string an;
  std::int64_t receivedAt = 0;
  std::string woher;
  friend bool operator==(const AntwortTrefferDto&, const AntwortTrefferDto&) = default;
};

// The replies to a message, newest first, and a hint on how complete the search is.
struct AntwortSucheDto {
  std::vector<AntwortTrefferDto> treffer;
  std::string hinweis;
  friend bool operator==(const AntwortSucheDto&, const AntwortSucheDto&) = default;
};

// ---- calendar, contacts, tasks, notes ----

// The out-of-office setting of an account; `stand` "aus", "an" or "geplant", `aussenkreis` "niemand", "bekannte"
// or "alle".
struct AbwesenheitDto {
  std::string stand;
  std::optional<std::int64_t> vonMs;
  std::optional<std::int64_t> bisMs;
  std::string innen;
  std::string aussen;
  std::string aussenkreis;
  friend bool operator==(const AbwesenheitDto&, const AbwesenheitDto&) = default;
};

// One calendar entry. `organisator` and `teilnehmer` show the display name, or the address when no name is known.
struct TerminDto {
  std::string id;
  std::string konto;
  std::string titel;
  std::int64_t beginnMs = 0;
  std::int64_t endeMs = 0;
  bool ganztaegig = false;
  std::optional<std::string> ort;
  std::optional<std::string> nachricht;
  std::optional<std::string> organisator;
  std::vector<std::string> teilnehmer;
  bool serie = false;                       // master or occurrence of a series
  std::optional<std::string> serienMaster;  // for an occurrence: the master's id
  std::optional<std::string> wiederholung;  // the master's RRULE text
  std::optional<std::string> hinweis;       // what the stored copy lacks (attendees cut), as its backend noted it
  friend bool operator==(const TerminDto&, const TerminDto&) = default;
};

// One contact; `anrede` "du", "sie" or empty.
struct KontaktDto {
  std::string id;
  std::string konto;
  std::string ordner;
  std::string name;
  std::vector<std::string> adressen;
  std::vector<std::string> telefone;
  std::optional<std::string> firma;
  std::optional<korbel_core::model::Anschrift> anschrift;
  std::string anrede;
  bool anredeGesetzt = false;
  bool binIch = false;
  friend bool operator==(const KontaktDto&, const KontaktDto&) = default;
};

// One task or note folder with the number of its items in the store.
struct SammelordnerDto {
  std::string id;
  std::string konto;
  std::string name;
  bool standard = false;
  std::uint64_t anzahl = 0;
  friend bool operator==(const SammelordnerDto&, const SammelordnerDto&) = default;
};

// One task; `ordner` is empty for the account's standard folder, `nurHier` marks a task that lives only here.
struct AufgabeDto {
  std::string id;
  std::string titel;
  std::optional<std::int64_t> faelligMs;
  bool erledigt = false;
  std::optional<std::string> quelle;  // id of the message the task was made from
  std::string ordner;
  bool nurHier = false;
  friend bool operator==(const AufgabeDto&, const AufgabeDto&) = default;
};

// One note; `ordner` is empty for the account's standard folder, `nurHier` marks a note that lives only here.
struct NotizDto {
  std::string id;
  std::string titel;
  std::string text;
  std::string html;
  std::int64_t erstelltMs = 0;
  std::int64_t geaendertMs = 0;
  std::string ordner;
  bool nurHier = false;
  friend bool operator==(const NotizDto&, const NotizDto&) = default;
};

// One contact folder.
struct KontaktordnerDto {
  std::string id;
  std::string konto;
  std::string name;
  bool standard = false;
  friend bool operator==(const KontaktordnerDto&, const KontaktordnerDto&) = default;
};

// The item counts of one account.
struct BestandDto {
  std::uint64_t kontakte = 0;
  std::uint64_t termine = 0;
  std::uint64_t aufgabenOffen = 0;
  std::uint64_t aufgabenUeberfaellig = 0;
  std::uint64_t notizen = 0;
  friend bool operator==(const BestandDto&, const BestandDto&) = default;
};

// One signature in the user's list; its HTML is always kept cleaned. `konto` absent: for every mailbox.
struct SignaturDto {
  std::string name;
  std::string html;
  std::optional<std::string> konto;
  bool standard = false;         // preselected for new messages
  bool standardAntwort = false;  // preselected for replies and forwards
  friend bool operator==(const SignaturDto&, const SignaturDto&) = default;
};

// The details from which the UI composes a signature: person, company, contact data, the company's mandatory
// legal details, an accent colour (#rrggbb or empty) and an embedded logo (data URL or empty).
struct SignaturAngabenDto {
  std::string name;
  std::string rolle;
  std::string firma;
  std::string email;
  std::string telefon;
  std::string mobil;
  std::string webseite;
  std::string strasse;
  std::string plz;
  std::string ort;
  bool pflicht = false;
  std::string sitz;
  std::string gericht;
  std::string hrnummer;
  std::string geschaeftsfuehrer;
  std::string aufsichtsrat;
  std::string ustid;
  std::string farbe;
  std::string logo;
  std::uint32_t logoHoehe = 0;        // points; 0: not set
  std::uint32_t logoBreiteNatur = 0;  // pixels; 0: not measured
  std::uint32_t logoHoeheNatur = 0;
  friend bool operator==(const SignaturAngabenDto&, const SignaturAngabenDto&) = default;
};

// The result of removing a note.
struct NotizWegDto {
  bool weg = false;
  std::optional<std::string> hinweis;
  friend bool operator==(const NotizWegDto&, const NotizWegDto&) = default;
};

// How a signature field stands against the contact: nothing there yet, already there, no field for it.
enum class Feldlage : std::uint8_t { neu, vorhanden, kein };

// "neu", "vorhanden", "kein".
constexpr const char* feldlage_text(Feldlage lage) noexcept {
  switch (lage) {
    case Feldlage::neu: return "neu";
    case Feldlage::vorhanden: return "vorhanden";
    case Feldlage::kein: return "kein";
  }
  return "kein";
}

// One signature field compared with the contact.
struct SignaturFeldDto {
  std::string schluessel;
  std::string wert;
  std::string vorhanden;
  Feldlage lage = Feldlage::neu;
  friend bool operator==(const SignaturFeldDto&, const SignaturFeldDto&) = default;
};

// A signature compared with the contact it belongs to (none when no contact holds its addresses).
struct SignaturAbgleichDto {
  std::optional<KontaktDto> kontakt;
  std::vector<SignaturFeldDto> felder;
  friend bool operator==(const SignaturAbgleichDto&, const SignaturAbgleichDto&) = default;
};

// A signature taken over into a contact: whether it was created, the stored contact, and the notes on what was
// added and what was not taken over.
struct KontaktUebernahmeDto {
  bool angelegt = false;
  KontaktDto kontakt;
  std::vector<std::string> ergaenzt;
  std::vector<std::string> uebergangen;
  friend bool operator==(const KontaktUebernahmeDto&, const KontaktUebernahmeDto&) = default;
};

// ---- status, synchronisation, assistant ----

// The state of store and index.
struct StatusDto {
  std::string account;
  std::uint64_t messageCount = 0;
  std::uint64_t embedBacklog = 0;
  std::uint64_t volltextOffen = 0;
  std::uint64_t indexedDocuments = 0;
  std::uint64_t indexedVectors = 0;
  bool semanticReady = false;
  std::string storage;      // "Platte" or "Arbeitsspeicher"
  std::string vectorStart;  // "neu", "geladen", "verworfen", or "unbekannt" without the search index
  bool encrypted = false;
  // Why the store lives only in memory when the data directory's file could not be opened (the user's words, then
  // after a line break the store's own text), or why the file is damaged once a call met a damaged page of it.
  // Filled by the status command; absent else.
  std::optional<std::string> storageGrund;
  friend bool operator==(const StatusDto&, const StatusDto&) = default;
};

// One progress report of a running synchronisation. `restMs` is absent while there is no estimate.
struct FortschrittDto {
  bool laeuft = false;
  std::string ordner;
  std::uint64_t ordnerFertig = 0;
  std::uint64_t ordnerGesamt = 0;
  std::uint64_t geholt = 0;
  std::uint64_t erwartet = 0;
  std::int64_t dauerMs = 0;
  std::optional<std::int64_t> restMs;
  friend bool operator==(const FortschrittDto&, const FortschrittDto&) = default;
};

// The counts of a synchronisation of the mail; `teilFehler` names the first attached mailbox that failed.
struct SyncResultDto {
  std::uint64_t upserted = 0;
  std::uint64_t deleted = 0;
  std::uint64_t embedded = 0;
  std::uint64_t embedBacklog = 0;
  std::uint64_t restored = 0;
  std::uint64_t versandt = 0;
  std::uint64_t haengtImPostausgang = 0;
  std::optional<std::string> teilFehler;
  friend bool operator==(const SyncResultDto&, const SyncResultDto&) = default;
};

// The result of mirroring contacts, calendar, tasks and notes: what was stored, the contact addresses the store
// did not keep, and one German line per part that failed.
struct ZubehoerDto {
  std::uint64_t kontakte = 0;
  std::uint64_t termine = 0;
  std::uint64_t aufgaben = 0;
  std::uint64_t notizen = 0;
  std::uint64_t adressenVerworfen = 0;
  std::vector<std::string> klagen;
  friend bool operator==(const ZubehoerDto&, const ZubehoerDto&) = default;
};

// One hit of a mail search; `quelle` "volltext" or "bedeutung".
struct SuchtrefferDto {
  std::string id;
  std::string konto;
  std::string ordner;
  std::string ordnerName;
  std::string subject;
  std::string fromLabel;
  std::int64_t receivedAt = 0;
  bool gelesen = false;
  std::string ausschnitt;
  std::string quelle;
  bool hatAnhang = false;
  std::optional<AnlassDto> anlass;
  bool ausstehend = false;  // as MessageDto::ausstehend
  friend bool operator==(const SuchtrefferDto&, const SuchtrefferDto&) = default;
};

// The hits of a mail search; `bedeutung` "unverfuegbar", "besetzt", "beigetragen" or "fehler", `bereich`
// "ordner", "postfach" or "alles".
struct SuchergebnisDto {
  std::vector<SuchtrefferDto> treffer;
  std::uint64_t gesamt = 0;
  std::string bedeutung;
  std::string klage;
  std::uint64_t aufbauOffen = 0;
  std::string bereich;
  friend bool operator==(const SuchergebnisDto&, const SuchergebnisDto&) = default;
};

// One attachment carried into a compose window; `zustand` "offen", "holt", "bereit", "fehler" or "verworfen".
struct UebernahmeAnhangDto {
  std::string anhang;
  std::string name;
  std::uint64_t groesse = 0;
  std::string art;
  std::string zustand;
  std::string klage;
  friend bool operator==(const UebernahmeAnhangDto&, const UebernahmeAnhangDto&) = default;
};

// The state of one attachment take-over.
struct UebernahmeStandDto {
  std::string marke;
  std::vector<UebernahmeAnhangDto> anhaenge;
  bool laeuft = false;
  bool sendbar = false;
  std::string klage;
  friend bool operator==(const UebernahmeStandDto&, const UebernahmeStandDto&) = default;
};

// Language-model usage of one mailbox and occasion.
struct VerbrauchZeileDto {
  std::string konto;
  std::string anlass;
  std::uint64_t eingabeToken = 0;
  std::uint64_t ausgabeToken = 0;
  std::uint64_t aufrufe = 0;
  friend bool operator==(const VerbrauchZeileDto&, const VerbrauchZeileDto&) = default;
};

// Language-model usage since a time: totals and one row per mailbox and occasion, most tokens first.
struct VerbrauchDto {
  std::uint64_t eingabeToken = 0;
  std::uint64_t ausgabeToken = 0;
  std::uint64_t aufrufe = 0;
  std::vector<VerbrauchZeileDto> zeilen;
  friend bool operator==(const VerbrauchDto&, const VerbrauchDto&) = default;
};

// The assistant's assessment of a message; `priority` "Hoch", "Mittel" or "Niedrig", `uebergangen` the reason no
// assessment was made.
struct AssistDto {
  std::string priority;
  std::vector<std::string> bullets;
  bool needsReply = false;
  std::string model;
  std::optional<std::string> uebergangen;
  bool ausAblage = false;
  friend bool operator==(const AssistDto&, const AssistDto&) = default;
};

}  // namespace korbel_app::dto
