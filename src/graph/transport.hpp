#pragma once
// The only part of the Graph backend that speaks HTTP: it carries every request to Microsoft Graph v1.0 with the
// account's bearer token and brings the answer back as parsed JSON with its status, a page of a listing as its text
// whose entries become JSON one at a time. It does not judge the status (the backend's `pruefen` does). The token
// goes only to the configured Graph origin: an absolute link that points elsewhere is refused before anything is
// sent.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "plattform/http.hpp"

namespace korbel_graph::transport {

// The Graph API base URL used when no other is configured.
inline constexpr std::string_view standard_basis = "https://graph.microsoft.com/v1.0";

// A failure before a usable answer existed. `ZuGross`: the answer was refused for its size (more bytes than the
// HTTP client takes, `bytes`, or more values than one answer may hold) and may be asked for again in smaller pieces.
// `Netz` with `stillstand`: the answer stalled once the server had the request (a slow line, or a server that takes
// too long over a large answer); it too may come when asked for in smaller pieces.
struct TransportFehler {
  enum class Art { Netz, Anmeldefehler, Unverstaendlich, ZuGross };
  Art art = Art::Netz;
  std::string text;
  bool bytes = false;
  bool stillstand = false;

  // Whether a smaller page or batch may bring what this one did not.
  bool kleiner_erfragen() const noexcept { return art == Art::ZuGross || stillstand; }

  static TransportFehler netz(std::string t) { return {Art::Netz, std::move(t)}; }
  static TransportFehler anmeldung(std::string t) { return {Art::Anmeldefehler, std::move(t)}; }
  static TransportFehler unverstaendlich(std::string t) { return {Art::Unverstaendlich, std::move(t)}; }
  static TransportFehler zu_gross(std::string t, bool bytes = false) { return {Art::ZuGross, std::move(t), bytes}; }

  // Netz -> Network, Anmeldefehler -> Auth, Unverstaendlich and ZuGross -> Protocol, the text unchanged.
  korbel_core::error::Error als_fehler() const;
  friend bool operator==(const TransportFehler&, const TransportFehler&) = default;
};

// The account's access tokens. Safe to call from several threads at once; keeps its own cache.
class TokenQuelle {
 public:
  virtual ~TokenQuelle() = default;
  virtual std::expected<std::string, TransportFehler> token() = 0;
};

enum class Methode { GET, POST, PATCH, DELETE };
std::string_view methode_text(Methode m) noexcept;

using Koepfe = std::vector<std::pair<std::string, std::string>>;

// The most JSON values one answer may hold. Graph sends pages of at most 1,000 entries; a page of 100 meetings
// with 1,000 attendees each holds some 800,000 values. A value tree costs tens of bytes per value however short
// its text, so that the cap keeps a hostile answer of empty objects from taking gigabytes.
inline constexpr std::size_t antwort_werte_hoechstens = 1'000'000;

// The most JSON values the tree of one entry of a page may hold: a meeting with 1,000 attendees holds some 8,000.
// The tree of one entry is what a page costs beyond its text. An entry beyond it (a mail to some 5,000 addresses
// is one) is built as far as it goes: its smallest members whole, its longest lists cut after their first elements.
inline constexpr std::size_t eintrag_werte_hoechstens = 20'000;

// The members an entry cut to size keeps before all others, in this order: what the entry is and what a message
// needs to be stored (a batch sub-answer's `body` is the message itself).
inline constexpr std::string_view wichtige_glieder[] = {"id",   "@removed",         "@odata.type", "status", "subject",
                                                        "body", "receivedDateTime", "isRead",      "from"};

// A page of one entry still larger than the HTTP client takes is asked for once more and read as it streams in, every
// text of its entry cut to `text_hoechstens` bytes (a body of a few megabytes stays whole), the answer refused past
// `gekuerzt_roh_hoechstens` bytes as it comes or `gekuerzt_hoechstens` bytes after the cut (what a whole answer may
// have).
inline constexpr std::size_t text_hoechstens = std::size_t{8} << 20;
inline constexpr std::size_t gekuerzt_roh_hoechstens = std::size_t{1} << 30;
inline constexpr std::size_t gekuerzt_hoechstens = std::size_t{64} << 20;

// What one answer may cost, as the constants above say; tests make them small, so that the paths of answers too
// large run in moments.
struct Grenzen {
  std::size_t rumpf = std::size_t{64} << 20;  // bytes of an answer read whole
  std::size_t antwort_werte = antwort_werte_hoechstens;
  std::size_t eintrag_werte = eintrag_werte_hoechstens;
  std::size_t text = text_hoechstens;
  std::size_t gekuerzt_roh = gekuerzt_roh_hoechstens;
  std::size_t gekuerzt = gekuerzt_hoechstens;
  // Bytes of a member name as it streams in, beyond which it is cut like a text.
  std::size_t schluessel = std::size_t{64} << 10;
};

// One HTTP answer: the parsed body (null when empty or white space only) and the status. An answer of a status
// other than 2xx whose body is no JSON (a gateway's or proxy's HTML page) comes with a null body: the status speaks.
struct Antwort {
  nlohmann::json wert;
  std::uint16_t status = 0;
  // The seconds the answer's `Retry-After` header asks to wait; none when it names none (or names a date).
  std::optional<std::uint64_t> warten_s{};

  // `/error/message` when it is a string, else "HTTP {status}".
  std::string meldung() const;
};

using TransportErgebnis = std::expected<Antwort, TransportFehler>;

// What an entry lost on its way to a tree, one entry of more than `eintrag_werte_hoechstens` values or a text of
// more than `text_hoechstens` bytes: of the list at `pfad` (member names from the entry down, joined by "/"; empty
// for the entry itself) the first `behalten` of its `gesamt` elements were kept, or of the text there the first
// `behalten` of its `gesamt` characters. A member left out whole counts as a list of one element of which none was
// kept.
struct Kuerzung {
  enum class Einheit { Elemente, Zeichen };
  std::string pfad;
  std::size_t behalten = 0;
  std::size_t gesamt = 0;
  Einheit einheit = Einheit::Elemente;
  friend bool operator==(const Kuerzung&, const Kuerzung&) = default;
};

// What an entry of a page lost before the page's text was made (its long texts cut as they came): the entry at
// `stelle` of the list that is the member number `glied` (from 0) of the answer, or with `und_danach` that entry and
// every later one.
struct Vorab {
  std::size_t glied = 0;
  std::size_t stelle = 0;
  Kuerzung kuerzung;
  bool und_danach = false;
};

// How a page's answer is read: whole; as it streams in with the long texts of its entries cut (for a page of one
// entry that is larger than the HTTP client takes); or as it streams in with no more of each entry than its plain
// members, every list and object in it left out and no limit on the bytes that pass (for a page of one entry too
// large even cut, which is then known by its id and the few plain members a list shows).
enum class Lesart { Ganz, TexteGekuerzt, Geruest };

// One page of a listing whose entries (the elements of its `value` list, or of the list a caller names, such as the
// `responses` of a batch) become value trees one at a time, as the caller asks for them: a page costs its text and
// the tree of one entry, not a tree of all its entries.
class Seite {
 public:
  std::uint16_t status = 0;
  // As `Antwort::warten_s`.
  std::optional<std::uint64_t> warten_s;
  // Status 2xx: the members of the answer other than the list (from the HTTP transport only the links
  // `@odata.nextLink` and `@odata.deltaLink` that are neither list nor object). Any other status: the whole answer,
  // for `Antwort::meldung`.
  nlohmann::json kopf;
  // How many entries the page holds; none when the answer has no such list.
  std::optional<std::size_t> anzahl;

  // The next entry; none after the last. An entry of more values than one entry may hold comes as far as it goes
  // (`gekuerzt` says what it lost); the entries after it are not affected.
  std::expected<std::optional<nlohmann::json>, TransportFehler> naechster();
  // What the entry handed out last lost; empty when it came whole.
  const std::vector<Kuerzung>& gekuerzt() const noexcept { return gekuerzt_; }

  // A page from a whole answer tree whose entries are the member `liste`.
  static Seite aus_antwort(Antwort antwort, std::string_view liste = "value");
  // A page over `text`, checked already, whose list of entries opens at byte `liste` (the '['); the entries at the
  // positions `zu_gross` (ascending) hold more than `eintrag_werte_hoechstens` values; `vorab` names what entries
  // (by `stelle`; `glied` is not looked at) lost before the text was made.
  // `eintrag_werte`: the most values of one entry's tree.
  static Seite aus_text(std::string text, std::size_t liste, std::size_t anzahl, std::uint16_t status,
                        nlohmann::json kopf, std::vector<std::size_t> zu_gross = {}, std::vector<Vorab> vorab = {},
                        std::size_t eintrag_werte = eintrag_werte_hoechstens);

 private:
  nlohmann::json liste_;  // from a tree: the entries still to hand out
  std::string text_;      // from a text: the whole answer
  bool aus_text_ = false;
  std::size_t stelle_ = 0;  // from a text: the byte after the last entry handed out (after the '[' at first)
  std::size_t gelesen_ = 0;
  std::size_t eintrag_werte_ = eintrag_werte_hoechstens;
  std::vector<std::size_t> zu_gross_;
  std::size_t naechst_zu_gross_ = 0;  // index into zu_gross_
  std::vector<Vorab> vorab_;
  std::size_t naechst_vorab_ = 0;  // index into vorab_
  std::optional<Vorab> rest_;      // from this entry on, every entry lost something
  std::vector<Kuerzung> gekuerzt_;
};
using SeitenErgebnis = std::expected<Seite, TransportFehler>;

// Carries the requests of one backend. Implementations are shared between threads without a lock.
class Transport {
 public:
  virtual ~Transport() = default;
  TransportErgebnis anfrage(Methode methode, std::string_view pfad, const std::optional<nlohmann::json>& rumpf) {
    return anfrage_mit_koepfen(methode, pfad, rumpf, {});
  }
  TransportErgebnis anfrage_absolut(std::string_view url) { return anfrage_absolut_mit_koepfen(url, {}); }
  // Method on base URL + path (path begins with "/", appended unchanged).
  virtual TransportErgebnis anfrage_mit_koepfen(Methode methode, std::string_view pfad,
                                                const std::optional<nlohmann::json>& rumpf, const Koepfe& koepfe) = 0;
  // GET on a link the server handed out; refused unless it lies on the Graph origin.
  virtual TransportErgebnis anfrage_absolut_mit_koepfen(std::string_view url, const Koepfe& koepfe) = 0;
  // Method on base URL + path with these bytes as body and this Content-Type.
  virtual TransportErgebnis anfrage_roh(Methode methode, std::string_view pfad, std::string_view inhaltstyp,
                                        std::string rumpf) = 0;
  // The same, telling `vor_dem_absenden` when the request's last byte is about to leave; false keeps it back and
  // the call fails with no whole request sent. This default tells it just before `anfrage_roh`.
  virtual TransportErgebnis anfrage_roh_gemeldet(Methode methode, std::string_view pfad, std::string_view inhaltstyp,
                                                 std::string rumpf, const std::function<bool()>& vor_dem_absenden);
  // Whether an absolute link lies on the configured Graph origin (scheme, host and port).
  virtual bool eigener_ursprung(std::string_view url) const = 0;
  // GET of one page of a listing: a path on the base URL, or a link as `anfrage_absolut` takes it. This default
  // reads the whole answer as a tree first, whatever the `lesart`.
  virtual SeitenErgebnis seite_mit_koepfen(std::string_view pfad, const Koepfe& koepfe, Lesart lesart);
  virtual SeitenErgebnis seite_absolut_mit_koepfen(std::string_view url, const Koepfe& koepfe, Lesart lesart);
  // Method on base URL + path with a JSON body, its answer read as a page whose entries are the member `liste`
  // (a batch's `responses`). This default reads the whole answer as a tree first, whatever the `lesart`.
  virtual SeitenErgebnis liste_senden(Methode methode, std::string_view pfad, const nlohmann::json& rumpf,
                                      std::string_view liste, Lesart lesart);
  // Stopped when the program quits: a wait between calls ends at once (calls in flight finish, so that a write
  // that left is answered). This default is never stopped.
  virtual std::stop_token stopp() const { return {}; }
};

struct Optionen {
  std::string basis_url{standard_basis};  // scheme, host, optional port, then "/v1.0"
  // Shared client; none: a libcurl client with default settings.
  std::shared_ptr<korbel_plattform::http::HttpClient> client{};
  std::chrono::milliseconds verbindungsfrist{15'000};
  // Longest stretch in which an answer brings no byte. A large page over a slow line takes minutes and still
  // arrives, as long as it keeps coming.
  std::chrono::milliseconds stillstandsfrist{30'000};
  // Longest a whole call may take, writes included, however steadily the answer trickles in (never less than the
  // stall limit).
  std::chrono::milliseconds gesamtfrist{30 * 60'000};
  Grenzen grenzen{};
  // Ends every wait between calls once a stop is requested (the program quits); calls in flight finish.
  std::stop_token stopp{};
};

class HttpTransport final : public Transport {
 public:
  static std::shared_ptr<HttpTransport> neu(std::shared_ptr<TokenQuelle> quelle, Optionen optionen = {});
  HttpTransport(std::shared_ptr<TokenQuelle> quelle, Optionen optionen);

  TransportErgebnis anfrage_mit_koepfen(Methode methode, std::string_view pfad,
                                        const std::optional<nlohmann::json>& rumpf, const Koepfe& koepfe) override;
  TransportErgebnis anfrage_absolut_mit_koepfen(std::string_view url, const Koepfe& koepfe) override;
  TransportErgebnis anfrage_roh(Methode methode, std::string_view pfad, std::string_view inhaltstyp,
                                std::string rumpf) override;
  // Tells `vor_dem_absenden` when the upload's last piece is about to go to the connection.
  TransportErgebnis anfrage_roh_gemeldet(Methode methode, std::string_view pfad, std::string_view inhaltstyp,
                                         std::string rumpf, const std::function<bool()>& vor_dem_absenden) override;
  bool eigener_ursprung(std::string_view url) const override;
  std::stop_token stopp() const override { return optionen_.stopp; }
  // Pages read entry by entry from their text; with `Lesart::TexteGekuerzt` the text as it streams in, its long
  // texts cut (`text_hoechstens`).
  SeitenErgebnis seite_mit_koepfen(std::string_view pfad, const Koepfe& koepfe, Lesart lesart) override;
  SeitenErgebnis seite_absolut_mit_koepfen(std::string_view url, const Koepfe& koepfe, Lesart lesart) override;
  SeitenErgebnis liste_senden(Methode methode, std::string_view pfad, const nlohmann::json& rumpf,
                              std::string_view liste, Lesart lesart) override;

  const std::string& basis_url() const noexcept { return basis_; }

 private:
  // The token, time limits and no redirects; fails without a token.
  std::expected<void, TransportFehler> vorbereiten(korbel_plattform::http::Anfrage& anfrage);
  static TransportFehler fehler_aus(const korbel_plattform::http::Fehler& fehler);
  std::expected<korbel_plattform::http::Antwort, TransportFehler> abschicken(korbel_plattform::http::Anfrage anfrage);
  TransportErgebnis senden(korbel_plattform::http::Anfrage anfrage);
  SeitenErgebnis seite_holen(korbel_plattform::http::Anfrage anfrage, std::string_view liste, Lesart lesart);

  std::shared_ptr<TokenQuelle> quelle_;
  std::string basis_;
  std::string ursprung_;  // scheme://host[:port], lower case
  std::shared_ptr<korbel_plattform::http::HttpClient> client_;
  Optionen optionen_;
};

// The text unchanged up to 200 characters (Unicode scalars), else its first 200 followed by " …".
std::string kurz(std::string_view text);

// A count as German text writes it: 1.000.000.
std::string zahl_text(std::size_t n);

// "scheme://host[:port]" of an absolute URL in lower case; empty when it has no such prefix.
std::string ursprung_von(std::string_view url);

// Whether a request only reads although its method would change something: a batch (POST /$batch) of GETs alone.
// Such a one may be sent again by the HTTP client; every other request but a GET leaves at most once.
bool liest_nur(Methode methode, std::string_view pfad, const nlohmann::json* rumpf);

// Reads an answer body as the transport does: empty or white space gives null; invalid UTF-8 is replaced; more
// than `antwort_werte_hoechstens` values are refused before a tree is built.
std::expected<nlohmann::json, TransportFehler> json_lesen(std::string_view rumpf, const Grenzen& grenzen = {});

// Reads a page as the transport does: the whole text is checked for its syntax, at any depth, then every entry of its
// list (the member `liste`) is counted against `eintrag_werte_hoechstens` and the depth a tree may have, without
// building trees; a status other than 2xx is read whole, and a body that is no JSON then left out (the status
// speaks). A page of more than `antwort_werte_hoechstens` values is refused as `ZuGross`, unless it holds exactly one
// entry: that one is taken however large, since only its tree, cut, is ever built.
// `vorab`: what entries lost before the text was made, handed out with them; only those of the list that counts (the
// last member `liste` of a member named twice) are taken.
SeitenErgebnis seite_lesen(std::string rumpf, std::uint16_t status, std::string_view liste = "value",
                           std::vector<Vorab> vorab = {}, const Grenzen& grenzen = {});

// The tree of one JSON value, checked already, with at most `hoechstens` values (at least one) and no deeper than a
// tree may be: whole when it fits, else as far as it goes, with what it lost added to `gekuerzt`. Of an object the
// members that say what the entry is (`wichtige_glieder`) are kept first, then the others from the smallest up.
nlohmann::json gekuerzt_lesen(std::string_view text, std::size_t hoechstens, std::vector<Kuerzung>& gekuerzt);

}  // namespace korbel_graph::transport
