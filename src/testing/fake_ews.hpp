#pragma once
// A stateful fake Exchange Web Services server for the tests of the EWS backend. It listens on 127.0.0.1 (random
// port, own threads), checks HTTP Basic sign-in, checks every request for well-formed XML and, when
// ../shared/ews-schema is present, against the EWS schema, and answers in the dialect of Exchange 2010 SP2:
// folders, messages with MIME and attachments, sync states, pull and streaming subscriptions, Autodiscover.
// Tests arrange the mailbox through the C++ calls below, inject failures, and inspect what the server received.
// Every member function is safe to call from any thread while the server runs; the change functions passed to
// ordner_aendern and nachricht_aendern run under the server's lock and must not call the fake themselves.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korbel_testing {

struct FakeAdresse {
  std::string name;
  std::string email;
  bool operator==(const FakeAdresse&) const = default;
};

struct FakeAnhang {
  std::string id;  // assigned by the server when empty
  std::string name;
  std::string content_type = "application/octet-stream";
  std::string content_id;    // set for pictures the HTML body references as "cid:"
  bool eingebettet = false;  // IsInline
  std::string inhalt;        // the bytes
  bool operator==(const FakeAnhang&) const = default;
};

// Value of an extended (MAPI) property as EWS writes it: the PropertyType and the text of Value.
struct FakeWert {
  std::string typ;
  std::string wert;
  bool operator==(const FakeWert&) const = default;
};

// Keys of FakeNachricht::erweitert: a property tag in lower case ("0x1090"), or a named property as
// "<property set>:<name>".
inline constexpr std::string_view schluessel_flagge = "0x1090";        // follow-up flag status, 2 = flagged
inline constexpr std::string_view schluessel_letztes_verb = "0x1081";  // 102 replied, 103 to all, 104 forwarded
inline constexpr std::string_view schluessel_sendemarke = "PublicStrings:KORBEL-Sendemarke";

// A calendar series as Exchange keeps it: its pattern element (DailyRecurrence, WeeklyRecurrence,
// AbsoluteMonthlyRecurrence, AbsoluteYearlyRecurrence; any other pattern gives the first occurrence alone) and
// its range element (NoEndRecurrence, NumberedRecurrence, EndDateRecurrence), each as XML with the prefix "t".
// Occurrences fall on UTC days at the time of day of the series' start.
struct FakeSerie {
  std::string muster;
  std::string bereich;
  bool operator==(const FakeSerie&) const = default;
};

// One occurrence of a series changed on its own (an exception).
struct FakeAusnahme {
  std::string betreff;
  std::string text;
  int64_t start = 0;
  int64_t ende = 0;
  bool ganztaegig = false;
  std::string ort;
  bool operator==(const FakeAusnahme&) const = default;
};

// The calendar side of an item of art "CalendarItem"; subject and body are the item's own.
struct FakeTermin {
  int64_t start = 0;
  int64_t ende = 0;
  bool ganztaegig = false;
  std::string ort;
  std::string zeitzone;                // Id of StartTimeZone; none when empty
  FakeAdresse organisator;             // none when both texts are empty
  std::vector<FakeAdresse> pflicht;    // RequiredAttendees; an empty email writes no EmailAddress
  std::vector<FakeAdresse> wahlweise;  // OptionalAttendees
  std::optional<FakeSerie> serie;
  std::map<uint32_t, FakeAusnahme> ausnahmen;  // by occurrence index, counted from 0
  std::set<uint32_t> geloescht;                // occurrences deleted from the series
  std::string meine_antwort;  // MyResponseType (Accept, Tentative, Decline, NoResponseReceived); none when empty
  bool operator==(const FakeTermin&) const = default;
};

// One entry of a contact's EmailAddresses or PhoneNumbers dictionary.
struct FakeEintrag {
  std::string key;
  std::string wert;
  std::string routing;  // RoutingType of an e-mail entry; none when empty
  bool operator==(const FakeEintrag&) const = default;
};

// One entry of a contact's PhysicalAddresses; empty texts are not written, blank ones are.
struct FakeAnschrift {
  std::string key;  // Business, Home, Other
  std::string strasse, ort, region, land, plz;
  bool operator==(const FakeAnschrift&) const = default;
};

// The contact side of an item of art "Contact"; entries keep their order.
struct FakeKontakt {
  std::string anzeigename;  // DisplayName; not written when empty
  std::string datei_als;    // FileAs
  std::string vollname;     // CompleteName/FullName
  std::string firma;        // CompanyName
  std::vector<FakeEintrag> mails;
  std::vector<FakeEintrag> telefone;
  std::vector<FakeAnschrift> anschriften;
  bool operator==(const FakeKontakt&) const = default;
};

struct FakeNachricht {
  std::string id;  // id, change key and folder are the server's; what a test puts there is replaced
  std::string change_key;
  std::string ordner;
  std::string art = "Message";      // element name in answers: Message, MeetingRequest, MeetingCancellation, ...
  std::string klasse = "IPM.Note";  // ItemClass
  std::string betreff;
  FakeAdresse von;
  std::vector<FakeAdresse> an;
  std::vector<FakeAdresse> cc;
  int64_t empfangen = 0;  // epoch milliseconds; 0 files the message with the current time
  bool gelesen = false;
  std::vector<std::string> kategorien;
  std::string text;  // plain body
  std::string html;  // HTML body; preferred when the client asks for the best body
  std::string mime;  // raw MIME; built from the fields above when empty
  std::vector<FakeAnhang> anhaenge;
  std::map<std::string, FakeWert, std::less<>> erweitert;
  std::string konversation;  // ConversationId; none when empty
  std::string internet_id;   // InternetMessageId ("<…>"); filing gives one when empty, a move keeps it
  std::string verweise;      // References; none when empty
  std::string zusatz_xml;    // written unchanged at the end of the item element in full answers (Start, End, ...)
  std::string kalender;  // AssociatedCalendarItemId of a meeting request: its entry in the calendar; none when empty
  // Tasks (art "Task", klasse "IPM.Task"): DueDate and Status; IsComplete follows from the status.
  std::optional<int64_t> faellig;
  std::string status = "NotStarted";
  // Calendar items (art "CalendarItem") and contacts (art "Contact").
  std::optional<FakeTermin> termin;
  std::optional<FakeKontakt> kontakt;
  bool operator==(const FakeNachricht&) const = default;
};

struct FakeOrdner {
  std::string id;
  std::string change_key;
  std::string eltern;  // empty for the top of the information store
  std::string name;
  std::string klasse = "IPF.Note";  // FolderClass; decides the element name (Folder, CalendarFolder, ...)
  std::string rolle;                // distinguished name ("inbox", "msgfolderroot", ...) or empty
  std::string postfach;             // address of the mailbox it belongs to
  bool versteckt = false;           // MAPI hidden attribute 0x10f4
};

// An inbox rule as the server keeps it. The server knows the rule kind this system writes (mail from these
// senders moves into a folder); rules of other kinds carry their further conditions and actions as raw XML.
struct FakeRegel {
  std::string id;  // assigned by the server when empty
  std::string name;
  int prioritaet = 1;
  bool aktiv = true;
  std::vector<std::string> von;     // FromAddresses
  std::string ziel;                 // MoveToFolder; none when empty
  std::string weitere_bedingungen;  // t:* elements written into Conditions after FromAddresses
  std::string weitere_aktionen;     // t:* elements written into Actions after MoveToFolder
  bool operator==(const FakeRegel&) const = default;
};

// The out-of-office assistant of a mailbox in EWS terms.
struct FakeAbwesenheit {
  std::string zustand = "Disabled";  // OofState: Disabled, Enabled, Scheduled
  std::string kreis = "All";         // ExternalAudience: None, Known, All
  std::optional<int64_t> beginn;     // Duration, written only when both ends are set
  std::optional<int64_t> ende;
  std::string innen;   // InternalReply
  std::string aussen;  // ExternalReply
  bool operator==(const FakeAbwesenheit&) const = default;
};

// A failure the server answers instead of doing its work.
struct Stoerung {
  enum class Art {
    http,               // plain HTTP answer: status, body and content type as given (401, 403, 502 HTML, 503 empty)
    soap_fehler,        // HTTP 500 with a SOAP fault: fault code, fault string and the inner XML of <detail>
    antwortcode,        // HTTP 200, one response message of class Error with this ResponseCode
    antwort_verlieren,  // the server does the work, then the connection ends without an answer
    weitergereicht,     // the server does the work, then a gateway answers this HTTP status in its place
    stille,             // the server never answers; the connection ends when stille_beenden() or the fake ends
    aufhalten,          // the server holds the request until stille_beenden(), then answers it as usual
    tropfen,            // the answer never ends: a byte every few milliseconds until stille_beenden() or the fake ends
    leitung,            // the answer goes out as usual, `bytes_je_schritt` bytes every 20 ms: a slow line
    roh,                // HTTP answer with exactly this status and body (text/xml)
  };
  Art art = Art::http;
  int status = 0;
  std::string code;  // ResponseCode or fault code
  std::string text;  // MessageText, fault string or body
  std::string inhaltstyp = "text/html";
  std::string detail_xml;
  std::optional<uint64_t> backoff_ms;  // BackOffMilliseconds in MessageXml
  std::size_t bytes_je_schritt = 0;    // leitung
  std::optional<int> retry_after;      // http: a `Retry-After` header of these seconds

  static Stoerung http_antwort(int status, std::string body = {}, std::string inhaltstyp = "text/html");
  static Stoerung soap(std::string faultstring, std::string detail_xml = {},
                       std::string faultcode = "a:ErrorInternalServerError");
  static Stoerung antwort(std::string code, std::string messagetext = {});
  static Stoerung beschaeftigt(uint64_t backoff_ms);  // ErrorServerBusy with BackOffMilliseconds
  static Stoerung verlieren();
  static Stoerung weitergereicht(int status);
  static Stoerung schweigen();
  static Stoerung aufhalten();
  static Stoerung tropfen();
  static Stoerung langsame_leitung(std::size_t bytes_je_schritt);
  static Stoerung roh_antwort(int status, std::string body);
};

// One request as received.
struct Anfrage {
  std::string operation;  // local name of the body element ("GetItem"); "Autodiscover"; empty when unreadable
  std::string rumpf;      // the raw HTTP body
  std::string benutzer;   // user of the Basic credentials; empty without
  std::string version;    // RequestServerVersion of the header
  std::string befund;     // why it was refused (sign-in, XML, schema); empty when it passed
};

// How GetStreamingEvents answers.
struct StromEinstellung {
  std::chrono::milliseconds takt{5000};               // keep-alive interval; zero sends none
  std::optional<std::chrono::milliseconds> laufzeit;  // replaces the requested ConnectionTimeout
  bool zerteilt = false;                              // every envelope in two chunks, cut inside its closing tag
  bool gebuendelt = false;                            // envelopes ready at the same time go out in one chunk
  bool stumm = false;  // after the headers nothing but, at the connection time-out, the closing envelope
};

class FakeEws {
 public:
  struct Optionen {
    std::string benutzer = "nutzer";
    std::string passwort = "geheim";
    std::string adresse = "nutzer@example.org";
    std::string anzeigename = "Nutzer Beispiel";
    // Serve HTTPS with a throw-away certificate that clients trust through ca_datei().
    bool tls = false;
    // Requests one connection serves. More keep it open between them, as a real server does; its clients should
    // then close their connections before the fake stops, which otherwise waits seconds for idle ones.
    std::size_t anfragen_je_verbindung = 1;
  };

  FakeEws();
  explicit FakeEws(Optionen optionen);
  ~FakeEws();
  FakeEws(const FakeEws&) = delete;
  FakeEws& operator=(const FakeEws&) = delete;

  std::string url() const;               // http://127.0.0.1:PORT/EWS/Exchange.asmx (https with tls)
  std::string autodiscover_url() const;  // http://127.0.0.1:PORT/autodiscover/autodiscover.xml
  int port() const;
  // With tls: the PEM file of the server's certificate (removed with the fake); otherwise empty.
  std::string ca_datei() const;
  const Optionen& optionen() const;
  bool schema_aktiv() const;

  // Mailboxes: the signed-in one exists from the start; further ones can be reached through DistinguishedFolderId
  // with a Mailbox element. A blocked mailbox answers ErrorAccessDenied, an unknown one ErrorNonExistentMailbox.
  void postfach_anlegen(std::string_view adresse, std::string_view anzeigename);
  void postfach_sperren(std::string_view adresse, bool gesperrt = true);

  // Folders. `rolle` is a distinguished name; an empty `postfach` means the signed-in mailbox.
  std::string ordner_id(std::string_view rolle, std::string_view postfach = {}) const;  // empty when absent
  std::string ordner_anlegen(std::string_view eltern, std::string_view name, std::string_view klasse = "IPF.Note");
  bool ordner_aendern(std::string_view id, const std::function<void(FakeOrdner&)>& aenderung);
  bool ordner_loeschen(std::string_view id);  // with its messages and subfolders
  std::optional<FakeOrdner> ordner(std::string_view id) const;
  std::vector<FakeOrdner> alle_ordner() const;

  // Messages. Filing one raises NewMailEvent (when `neue_post`) and CreatedEvent; every change shows up in sync
  // states and subscriptions like a change a client made.
  std::string nachricht_ablegen(std::string_view ordner, FakeNachricht nachricht, bool neue_post = true);
  bool nachricht_aendern(std::string_view id, const std::function<void(FakeNachricht&)>& aenderung);
  std::string nachricht_verschieben(std::string_view id, std::string_view ziel);  // the new id, empty on failure
  bool nachricht_loeschen(std::string_view id);
  std::optional<FakeNachricht> nachricht(std::string_view id) const;
  std::vector<FakeNachricht> nachrichten(std::string_view ordner) const;  // in filing order
  std::vector<FakeNachricht> gesendet() const;  // every message sent through CreateItem, in order

  // Calendar items and contacts: `eintrag` carries `termin` or `kontakt`; art and item class follow from it. An
  // empty `ordner` files into the calendar or the standard contact folder of the signed-in mailbox.
  std::string termin_ablegen(FakeNachricht eintrag, std::string_view ordner = {});
  std::string kontakt_ablegen(FakeNachricht eintrag, std::string_view ordner = {});
  // The id under which calendar views list occurrence `index` (from 0) of the series `serie`.
  static std::string vorkommen_id(std::string_view serie, uint32_t index);

  // Inbox rules and out-of-office assistant; an empty `postfach` means the signed-in mailbox. While the rule blob
  // is set, every UpdateInboxRules that does not remove it is refused with ErrorOutlookRuleBlobExists.
  std::string regel_anlegen(FakeRegel regel, std::string_view postfach = {});  // the rule's id
  std::vector<FakeRegel> regeln(std::string_view postfach = {}) const;
  void regel_blob_setzen(bool vorhanden, std::string_view postfach = {});
  FakeAbwesenheit abwesenheit(std::string_view postfach = {}) const;
  void abwesenheit_setzen(FakeAbwesenheit abwesenheit, std::string_view postfach = {});

  // Autodiscover: further mailboxes listed as AlternativeMailbox ("Delegate", "Archive", ...).
  void alternatives_postfach(std::string_view typ, std::string_view anzeigename, std::string_view smtp);

  // Every sync state handed out so far becomes invalid (ErrorInvalidSyncStateData).
  void sync_zustaende_verwerfen();
  // Every subscription ends: polls answer ErrorSubscriptionNotFound, open streams say so and close.
  void abos_verwerfen();
  std::size_t abo_anzahl() const;
  void strom_einstellen(StromEinstellung einstellung);
  // A raw text sent on the open event stream (or the next one), e.g. an error envelope.
  void strom_einreihen(std::string text);

  // The next `anzahl` requests of `operation` ("*" for any, "Autodiscover" for Autodiscover) meet `stoerung`.
  void einspeisen(std::string_view operation, Stoerung stoerung, int anzahl = 1);
  // The same for the requests of `operation` whose body contains `enthaelt` (an item id, say): one change refused
  // while the server takes the others.
  void einspeisen_bei(std::string_view operation, std::string enthaelt, Stoerung stoerung, int anzahl = 1);
  // Every fault still waiting to be met is dropped: the server has recovered.
  void einspeisungen_aufheben();
  // The body (inside the SOAP envelope) of the next `anzahl` answers of `operation` that the server gives as usual
  // goes through `umformen` before it leaves: an odd answer made of a real one. Called under the fake's lock.
  void antwort_umformen(std::string_view operation, std::function<std::string(std::string)> umformen, int anzahl = 1);
  // Every later request naming this item or attachment id gets a response message with this code for it;
  // an empty code lifts it. ErrorBatchProcessingStopped is answered as Exchange does, as a Warning for this item and
  // every later one of the same GetItem. With `haelt_stapel_an`, the failure of this item stops the batch as Exchange
  // stops it: the item gets its own code, every later one of the same GetItem the ErrorBatchProcessingStopped
  // warning.
  void element_fehler(std::string_view id, std::string_view code, bool haelt_stapel_an = false);
  // Every later GetItem that asks for this item's body or MIME content gets a response message with this code for
  // it (a damaged body, say); asked for fewer properties, the item comes. An empty code lifts it.
  void inhalt_fehler(std::string_view id, std::string_view code);
  // Every later request that names this item or attachment id stalls: no answer for the time set with
  // `stocken_fuer` (3 s), then the connection ends. With `an` false it passes again.
  void element_stocken(std::string_view id, bool an = true);
  void stocken_fuer(std::chrono::milliseconds dauer);
  // The next answer of `operation` that names the item `id` leaves with the item changed by `aenderung` just
  // before: a change at the server between a listing and the fetch it leads to.
  void nach_auflistung_aendern(std::string_view operation, std::string id,
                               std::function<void(FakeNachricht&)> aenderung);
  // The same with the item moved into the folder `ziel` (where it gets a new id) instead of changed.
  void nach_auflistung_verschieben(std::string_view operation, std::string id, std::string ziel);
  void stille_beenden();

  std::vector<Anfrage> anfragen() const;
  std::vector<Anfrage> anfragen(std::string_view operation) const;
  // Requests that were not well-formed, failed the schema or asked for something the fake does not offer.
  std::vector<std::string> verstoesse() const;
  void protokoll_leeren();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Checks one SOAP envelope as the fake checks requests (well-formed XML; SOAP 1.1 envelope with a body element;
// header and body elements against the EWS schema when available). None when it passes, else the finding.
std::optional<std::string> ews_umschlag_pruefen(std::string_view umschlag);

}  // namespace korbel_testing
