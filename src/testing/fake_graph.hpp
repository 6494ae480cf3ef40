#pragma once
// A stateful fake Microsoft Graph v1.0 server for the tests of the Graph backend. It serves HTTPS on 127.0.0.1
// (random port, own threads) with a throw-away certificate, checks the bearer token, and answers mail folders,
// messages with delta queries (absolute next and delta links, expiring tokens), JSON batches, MIME uploads and
// sending, attachments, inbox rules, automatic replies, and generic collections for calendars, events, contacts,
// task lists, tasks and notes. Tests arrange the mailbox through the C++ calls below, inject failures and batch
// oddities, and inspect what the server received. Every member is safe to call from any thread while it runs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korbel_testing {

// A failure the server answers instead of doing its work (or after doing it, for `verlieren`).
struct GraphStoerung {
  enum class Art {
    status,          // this status with a Graph error body {"error": {"code", "message"}}; empty message: no body
    html,            // this status with an HTML page
    abgeschnitten,   // 200 with a JSON body that breaks off halfway (the connection closes early)
    verlieren,       // the work is done, then the connection closes without an answer
    weitergereicht,  // the work is done, then a gateway answers this status in its place (no body)
    roh,             // this status with `text` as the body, as it stands (application/json)
    stocken,         // the usual answer, held back for the stall set with `stocken_fuer` first
  };
  Art art = Art::status;
  int status = 500;
  std::string text;
  std::optional<int> retry_after{};  // html: a `Retry-After` header of these seconds
  static GraphStoerung fehler(int status, std::string message = "Fehler") {
    return {Art::status, status, std::move(message)};
  }
  static GraphStoerung html_seite(int status, std::optional<int> retry_after = std::nullopt) {
    return {Art::html, status, {}, retry_after};
  }
  static GraphStoerung abbrechen() { return {Art::abgeschnitten, 200, {}}; }
  static GraphStoerung antwort_verlieren() { return {Art::verlieren, 0, {}}; }
  static GraphStoerung weitergereicht(int status) { return {Art::weitergereicht, status, {}}; }
  static GraphStoerung roh_antwort(int status, std::string rumpf) { return {Art::roh, status, std::move(rumpf)}; }
  static GraphStoerung stockend() { return {Art::stocken, 200, {}}; }
};

// How $batch answers.
struct StapelEigenart {
  bool umgekehrt = false;                               // sub-answers in reverse order
  bool doppelt = false;                                 // every sub-answer twice
  bool unbekannte_id = false;                           // one extra sub-answer numbered beyond the group
  bool eine_fehlt = false;                              // the last sub-request gets no sub-answer
  std::map<std::string, std::vector<int>> status_fuer;  // message id -> statuses of its next sub-answers
  // Sub-requests of one batch past this many answer 429, as the service's limit of requests served at once for one
  // mailbox does (0: none), with `Retry-After` among their headers when given.
  std::size_t gleichzeitig = 0;
  std::optional<int> retry_after;
  // Changes the body of each sub-answer the server gives as usual (message id, body), under the fake's lock.
  std::function<void(const std::string&, nlohmann::json&)> umformen;
};

struct GraphAnfrage {
  std::string methode;
  std::string ziel;  // path and query as sent, e.g. /v1.0/me/messages/delta?$select=...
  std::string autorisierung;
  std::string prefer;
  std::string inhaltstyp;
  std::string rumpf;
};

// One message as a test files it; the server adds id, parentFolderId, conversationId and the rest.
struct GraphPost {
  std::string betreff;
  std::string von = "absender@example.org";
  std::vector<std::string> an{"nutzer@example.org"};
  std::string text;
  bool html = false;
  bool gelesen = false;
  std::int64_t empfangen = 1'700'000'000'000;
  std::vector<std::string> kategorien;
  struct Anhang {
    std::string name;
    std::string typ = "application/octet-stream";
    std::string inhalt;
    bool eingebettet = false;
  };
  std::vector<Anhang> anhaenge;
  nlohmann::json zusatz = nlohmann::json::object();  // merged into the message object (e.g. @odata.type, event)
  bool ohne_absender = false;                        // no `from` at all, as a draft has
};

// A MIME upload as received, decoded from Base64.
struct GraphUpload {
  std::string pfad;  // /me/sendMail or /me/messages
  std::string mime;
};

class FakeGraph {
 public:
  struct Optionen {
    std::string token = "zugangs-token";
    // Items per delta and listing page unless $top or `Prefer: odata.maxpagesize=N` says less.
    std::size_t seitengroesse = 10;
    // Whether `Prefer: odata.maxpagesize=N` is honoured; a server may take it as the hint it is and ignore it.
    bool seitenwunsch_beachten = true;
    // Requests one connection serves. More keep it open between them, as the service does; its clients should then
    // close their connections before the fake stops, which otherwise waits seconds for idle ones.
    std::size_t anfragen_je_verbindung = 1;
  };
  FakeGraph();
  explicit FakeGraph(Optionen optionen);
  ~FakeGraph();
  FakeGraph(const FakeGraph&) = delete;
  FakeGraph& operator=(const FakeGraph&) = delete;

  std::string basis_url() const;  // https://127.0.0.1:PORT/v1.0
  std::string ca_datei() const;   // PEM file of the certificate, for the client's trust
  const Optionen& optionen() const;

  // Mail folders: inbox, drafts, sentitems, deleteditems, junkemail and archive exist from the start.
  std::string ordner_id(std::string_view bekannter_name) const;
  std::string ordner_anlegen(std::string_view eltern, std::string_view name);
  // Messages.
  std::string ablegen(std::string_view ordner, GraphPost post);
  bool aendern(std::string_view id, const nlohmann::json& patch);
  bool loeschen(std::string_view id);
  // Moves a message into a folder (id or well-known name) under a new id, as the user would elsewhere.
  std::optional<std::string> verschieben(std::string_view id, std::string_view ordner);
  std::optional<nlohmann::json> nachricht(std::string_view id) const;
  std::vector<nlohmann::json> nachrichten(std::string_view ordner) const;
  std::vector<GraphUpload> uploads() const;
  std::vector<std::string> gesendet() const;  // subjects of sent messages, in order

  // Generic collections (PIM): "/me/events", "/me/calendars", "/me/contacts", "/me/contactFolders/{id}/contacts",
  // "/me/todo/lists", "/me/todo/lists/{id}/tasks", "/me/notes". Objects get an id when they have none.
  std::string objekt_ablegen(std::string_view sammlung, nlohmann::json objekt);
  // Every listing page that holds the entry `id` answers `status`, or with 0 stalls (see `stocken_fuer`) however
  // small it is asked for; so does every `$batch` that asks for it (with a status, its sub-answer). A status below 0
  // lets it pass again.
  void eintrag_stoeren(std::string id, int status);
  // The next delta page that names the message `id` leaves with the message changed by `patch` just after the page
  // was made: a change at the server between the listing and the fetch it leads to.
  void nach_auflistung_aendern(std::string id, nlohmann::json patch);
  void stocken_fuer(std::chrono::milliseconds dauer);  // how long a stalling answer keeps silent (3 s)
  std::vector<nlohmann::json> sammlung(std::string_view sammlung) const;
  std::optional<nlohmann::json> objekt(std::string_view sammlung, std::string_view id) const;

  nlohmann::json& regeln_und_einstellungen();  // not locked: arrange before requests run
  // Every delta token handed out so far answers 410 from now on.
  void delta_verfallen();
  // Next and delta links begin with this origin instead of the server's own.
  void verweis_ursprung(std::string ursprung);
  void stapel_eigenart(StapelEigenart eigenart);
  // The next `anzahl` requests whose "METHOD path?query" (as sent) contains `muster` meet `stoerung`.
  void einspeisen(std::string muster, GraphStoerung stoerung, int anzahl = 1);
  // Every failure not yet met is dropped: the server has recovered.
  void einspeisungen_leeren();
  void verzoegerung(std::chrono::milliseconds dauer);  // added to every answer

  std::vector<GraphAnfrage> anfragen() const;
  std::vector<GraphAnfrage> anfragen(std::string_view muster) const;  // "METHOD path" contains muster
  void protokoll_leeren();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korbel_testing
