#pragma once
// The only part of the Exchange backend that speaks HTTP: it carries SOAP envelopes to one EWS endpoint and
// brings the answers back as text, either whole (`rufen`) or as a stream of envelopes for streaming
// notifications (`strom`). Also the helpers that turn an entered server address into an EWS endpoint.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "plattform/http.hpp"

namespace korbel_ews::transport {

// `ZuGross`: the answer had more bytes than `rufen` takes. `Netz` with `stillstand`: the answer stalled once the
// server had the request, or kept coming until the whole limit of the call ended it (a slow line). A smaller request
// may bring what either did not.
// What a call that timed out says, also one that stalled once the server had the request.
inline constexpr std::string_view zeit_ueberschritten = "Der Server antwortet nicht (Zeitueberschreitung).";

struct TransportFehler {
  enum class Art { Netz, Anmeldung, ZuGross };
  Art art = Art::Netz;
  std::string nachricht;  // the carried text; callers that wrap the failure use this one
  bool stillstand = false;

  static TransportFehler netz(std::string text) { return {Art::Netz, std::move(text)}; }
  static TransportFehler anmeldung(std::string text) { return {Art::Anmeldung, std::move(text)}; }
  static TransportFehler zu_gross(std::string text) { return {Art::ZuGross, std::move(text)}; }
  static TransportFehler stockt() { return {Art::Netz, std::string(zeit_ueberschritten), true}; }

  // Whether a smaller request may bring what this one did not.
  bool kleiner_erfragen() const noexcept { return art == Art::ZuGross || stillstand; }

  // The displayed sentence: "Der Server ist nicht erreichbar: …", "Keine gueltige Anmeldung: …" or "Die Antwort
  // des Servers ist zu groß: …".
  std::string text() const;

  friend bool operator==(const TransportFehler&, const TransportFehler&) = default;
};

struct HttpAntwort {
  std::uint16_t status = 0;
  std::string rumpf;  // UTF-8, invalid sequences replaced by U+FFFD
  // The seconds a `Retry-After` header asks to wait; none when the answer names none.
  std::optional<std::uint64_t> warten_s{};
};

// Which texts of an answer are cut as it streams in: those of every element with the local name `element` inside
// the SOAP body, after `zeichen` characters (a character reference counts as one).
struct Textgrenze {
  std::string element;
  std::size_t zeichen = 0;
};

// The attributes a cut element carries in the answer as it is handed on: the characters its text kept and had.
inline constexpr std::string_view gekuerzt_behalten_attr = "gekuerzt_behalten";
inline constexpr std::string_view gekuerzt_gesamt_attr = "gekuerzt_gesamt";

// Cuts, piece by piece as an answer streams in, the texts `grenze` names: the answer never lies in memory with
// such a text whole. A cut element's start tag gets the two attributes above. Only whole characters are kept.
class Textkuerzer {
 public:
  explicit Textkuerzer(Textgrenze grenze);
  void nehmen(std::string_view stueck);
  // The answer as far as it was kept.
  std::string ergebnis() &&;

 private:
  void zeichen_nehmen(char c);  // inside a tag or other markup
  void tag_beenden();

  Textgrenze grenze_;
  std::string aus_;
  enum class Lage { text, tag, sonder } lage_ = Lage::text;
  char quote_ = 0;    // inside a tag: the quote a value is in
  std::string name_;  // the name of the tag being read, as far as it is needed
  bool name_fertig_ = false;
  bool schliessend_ = false;
  char vorher_ = 0;             // the byte before, inside a tag
  std::size_t tag_anfang_ = 0;  // where the tag being read begins in `aus_`
  std::string sonder_ende_;     // what ends the comment, CDATA or processing instruction being read
  std::size_t tiefe_ = 0;
  // The element whose text is cut: its depth (0: none), where its start tag's '>' lies, and its counts.
  std::size_t ziel_tiefe_ = 0;
  std::size_t ziel_tag_ende_ = 0;
  std::size_t behalten_ = 0;
  std::size_t gesamt_ = 0;
  bool gekuerzt_ = false;
  bool zeichen_behalten_ = true;  // the character being read is kept
  bool in_verweis_ = false;       // inside a character reference
  std::size_t verweis_laenge_ = 0;
  std::size_t attr_stelle_ = 0;  // where the attributes' digits begin in `aus_`
};

// What one read of an envelope stream yields.
struct Stromstueck {
  enum class Art { Umschlag, Stille, Ende };
  Art art = Art::Ende;
  std::string umschlag;
};

// The envelopes of one streaming answer, in order. Destroying it closes the connection. One reader at a time.
class Umschlagstrom {
 public:
  virtual ~Umschlagstrom() = default;
  // The next complete envelope as soon as its closing tag is in; Stille when none completed within
  // `hoechstens`; Ende when the server closed the answer. After a failure the stream is done.
  virtual std::expected<Stromstueck, TransportFehler> naechster(std::chrono::milliseconds hoechstens) = 0;
};

// The transport of one EWS connection. Implementations are shared between threads without a lock.
class Uebergang {
 public:
  virtual ~Uebergang() = default;
  // Whether this transport can hold a streaming notification connection.
  virtual bool kann_stream() const = 0;
  // Posts the complete envelope; every HTTP status is an answer, not a failure.
  virtual std::expected<HttpAntwort, TransportFehler> rufen(std::string umschlag) = 0;
  // The same, telling `vor_dem_absenden` when the envelope's last byte is about to leave; false keeps it back and
  // the call fails with no whole envelope sent. This default tells it just before `rufen`.
  virtual std::expected<HttpAntwort, TransportFehler> rufen_gemeldet(std::string umschlag,
                                                                     const std::function<bool()>& vor_dem_absenden);
  // Posts the envelope and keeps the answer open; fails at once on 401 and on any status outside 2xx.
  virtual std::expected<std::unique_ptr<Umschlagstrom>, TransportFehler> strom(std::string umschlag) = 0;
  // Posts the envelope, the texts `grenze` names cut as the answer streams in (`Textkuerzer`). This default reads
  // the answer whole and cuts it then.
  virtual std::expected<HttpAntwort, TransportFehler> rufen_gekuerzt(std::string umschlag, const Textgrenze& grenze);
  // Posts the envelope and brings back no more than `bytes` bytes of the answer from the first place `ab` occurs in it
  // on (with `ab`; from the start when empty), however large it is: the bytes before are read and dropped as they
  // come, up to the largest answer the transport takes, and the rest is not read. Empty when `ab` does not come
  // within that. What part of an answer too large to take whole holds. This default reads the answer whole.
  virtual std::expected<HttpAntwort, TransportFehler> rufen_anfang(std::string umschlag, std::size_t bytes,
                                                                   std::string_view ab = {});
  // Requested when the transport's owner stops: a wait between calls ends with it. None by default.
  virtual std::stop_token stopp() const { return {}; }
};

struct Optionen {
  // Shared by every call of the transport; none: a libcurl client with default settings.
  std::shared_ptr<korbel_plattform::http::HttpClient> client;
  // Longest stretch of one `rufen` without a byte from the server, from connecting until the body is read: a large
  // answer over a slow line arrives as long as it keeps coming.
  std::chrono::milliseconds frist{60'000};
  // Cancels calls in flight (the watcher task that owns this transport stops).
  std::stop_token stopp;
  // The whole of one `rufen`, generous: it only ends an answer that trickles on for good.
  std::chrono::milliseconds gesamtfrist{30 * 60'000};
  // Largest answer `rufen` accepts; large MIME contents arrive Base64-encoded inside one answer. Tests make it
  // small, so that the paths of answers too large run in moments.
  std::size_t hoechstgroesse = std::size_t{256} * 1024 * 1024;
};

class HttpUebergang final : public Uebergang {
 public:
  // An empty password stands for Windows sign-in, which this platform does not offer. Sends nothing.
  static std::shared_ptr<HttpUebergang> neu(std::string endpunkt, std::string benutzer, std::string passwort,
                                            Optionen optionen = {});

  HttpUebergang(std::string endpunkt, std::string benutzer, std::string passwort, Optionen optionen);

  bool kann_stream() const override;
  std::expected<HttpAntwort, TransportFehler> rufen(std::string umschlag) override;
  // Tells `vor_dem_absenden` when the upload's last piece is about to go to the connection.
  std::expected<HttpAntwort, TransportFehler> rufen_gemeldet(std::string umschlag,
                                                             const std::function<bool()>& vor_dem_absenden) override;
  std::expected<std::unique_ptr<Umschlagstrom>, TransportFehler> strom(std::string umschlag) override;
  std::expected<HttpAntwort, TransportFehler> rufen_gekuerzt(std::string umschlag, const Textgrenze& grenze) override;
  std::expected<HttpAntwort, TransportFehler> rufen_anfang(std::string umschlag, std::size_t bytes,
                                                           std::string_view ab = {}) override;
  std::stop_token stopp() const override { return stopp_; }

  const std::string& endpunkt() const { return endpunkt_; }

 private:
  korbel_plattform::http::Anfrage anfrage(std::string umschlag) const;
  // `rufen_gemeldet`, the body handed to `kuerzer` as it comes when there is one.
  std::expected<HttpAntwort, TransportFehler> senden(std::string umschlag,
                                                     const std::function<bool()>& vor_dem_absenden,
                                                     Textkuerzer* kuerzer);
  // A failure of the HTTP client as this transport reports it.
  TransportFehler fehler_aus(const korbel_plattform::http::Fehler& fehler) const;

  std::string endpunkt_;
  std::string benutzer_;
  std::string passwort_;
  std::shared_ptr<korbel_plattform::http::HttpClient> client_;
  std::chrono::milliseconds frist_;
  std::chrono::milliseconds gesamtfrist_;
  std::size_t hoechstgroesse_;
  std::stop_token stopp_;
};

// The EWS endpoint for an entered server address ("mail.firma.de" -> "https://mail.firma.de/EWS/Exchange.asmx"),
// or a German refusal: empty input, or plain http:// (the password would travel in the clear).
std::expected<std::string, std::string> adresse_normalisieren(std::string_view eingabe);

// "https://" + the host (port included) of an https address + "/EWS/Exchange.asmx", or a German refusal.
std::expected<std::string, std::string> endpunkt_vom_wirt(std::string_view adresse);

// Cuts the first complete SOAP envelope (with whatever precedes it) off the front of `puffer`; none and the
// buffer unchanged while no closing Envelope tag has arrived.
std::optional<std::string> umschlag_abtrennen(std::string& puffer);

// The operation an envelope asks for: the local name of the first element inside its SOAP body ("CreateItem");
// empty when there is none.
std::string_view operation_von(std::string_view umschlag);

// Whether an EWS operation only reads, so that the HTTP client may send it again (see `http::aendert`). Every other
// one, an unknown one too, changes something and leaves at most once: a lost answer goes to the caller.
bool liest_nur(std::string_view operation);

// A failure of the HTTP client as a German explanation; always TransportFehler::Netz.
TransportFehler verstaendlich(const korbel_plattform::http::Fehler& fehler);

}  // namespace korbel_ews::transport
