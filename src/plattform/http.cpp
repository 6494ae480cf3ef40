#include "plattform/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "basis/zahl.hpp"
#include "plattform/entpacken.hpp"

namespace korbel_plattform::http {

namespace {

using Uhrzeit = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;

constexpr int max_umleitungen = 5;
// Most unpacked bytes handed out at once: a packed body is unpacked piece by piece as it is read, never whole.
constexpr std::size_t entpackt_je_stueck = std::size_t{1} << 20;
constexpr std::size_t max_freie_multis = 8;

void curl_einmal_starten() {
  static std::once_flag einmal;
  std::call_once(einmal, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool gleich_ohne_gross(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto klein = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return klein(x) == klein(y);
  });
}

std::string klein(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

Fehler fehler(Fehlerart art, std::string nachricht, std::string detail = {}) {
  return Fehler{art, std::move(nachricht), std::move(detail)};
}

bool aendernde_methode(std::string_view methode, bool nur_lesend) {
  return !nur_lesend && methode != "GET" && methode != "HEAD" && methode != "OPTIONS";
}

// Memory ran out for an answer: a failure like any other, never an exception through the transfer (curl's frames
// would be left mid-way, its shared locks held). For a write it is a lost answer: the request has left.
Fehler speicherfehler(std::string_view host, std::string detail = "out of memory") {
  return fehler(Fehlerart::Sonstiges, fmt::format("Für die Antwort von {} reichte der Arbeitsspeicher nicht.", host),
                std::move(detail));
}

Fehler zeitfehler(Frist frist, std::string nachricht, std::string detail = {}) {
  Fehler f = fehler(Fehlerart::Zeitueberschreitung, std::move(nachricht), std::move(detail));
  f.frist = frist;
  return f;
}

// The parts of a URL that decide where credentials may go.
struct Ziel {
  std::string schema;
  std::string host;
  std::string port;
  bool mit_benutzer = false;

  bool gleicher_ursprung(const Ziel& o) const {
    return schema == o.schema && klein(host) == klein(o.host) && port == o.port;
  }
};

std::optional<Ziel> ziel_lesen(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<Ziel> ergebnis;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    auto teil = [u](CURLUPart p, unsigned flags) -> std::optional<std::string> {
      char* wert = nullptr;
      if (curl_url_get(u, p, &wert, flags) != CURLUE_OK || wert == nullptr) return std::nullopt;
      std::string s(wert);
      curl_free(wert);
      return s;
    };
    auto schema = teil(CURLUPART_SCHEME, 0);
    auto host = teil(CURLUPART_HOST, 0);
    auto port = teil(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (schema && host && port) {
      ergebnis = Ziel{klein(*schema), *host, *port, teil(CURLUPART_USER, 0).has_value()};
    }
  }
  curl_url_cleanup(u);
  return ergebnis;
}

// Loopback hosts never go through a proxy; the user's own exclusions stay in force.
std::string ohne_proxy_liste() {
  std::string liste = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* wert = std::getenv(name); wert != nullptr && *wert != '\0') {
      if (std::string_view(wert) == "*") return "*";
      liste += ',';
      liste += wert;
    }
  }
  return liste;
}

// What every client shares between its calls: TLS sessions and DNS answers through a curl share, and a pool of
// multi handles whose connection caches keep connections for reuse.
class Kern {
 public:
  explicit Kern(Einstellungen e) : einstellungen_(std::move(e)) {
    curl_einmal_starten();
    teilung_ = curl_share_init();
    curl_share_setopt(teilung_, CURLSHOPT_LOCKFUNC, &Kern::sperren);
    curl_share_setopt(teilung_, CURLSHOPT_UNLOCKFUNC, &Kern::entsperren);
    curl_share_setopt(teilung_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(teilung_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(teilung_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Kern() {
    for (CURLM* m : freie_) curl_multi_cleanup(m);
    curl_share_cleanup(teilung_);
  }
  Kern(const Kern&) = delete;
  Kern& operator=(const Kern&) = delete;

  const Einstellungen& einstellungen() const { return einstellungen_; }
  CURLSH* teilung() const { return teilung_; }

  CURLM* multi_nehmen() {
    {
      std::lock_guard lock(pool_sperre_);
      if (!freie_.empty()) {
        CURLM* m = freie_.back();
        freie_.pop_back();
        return m;
      }
    }
    return curl_multi_init();
  }
  void multi_zurueck(CURLM* m) {
    std::lock_guard lock(pool_sperre_);
    if (freie_.size() < max_freie_multis) {
      freie_.push_back(m);
      return;
    }
    curl_multi_cleanup(m);
  }

 private:
  static void sperren(CURL*, curl_lock_data daten, curl_lock_access, void* zeiger) {
    static_cast<Kern*>(zeiger)->sperren_.at(static_cast<std::size_t>(daten)).lock();
  }
  static void entsperren(CURL*, curl_lock_data daten, void* zeiger) {
    static_cast<Kern*>(zeiger)->sperren_.at(static_cast<std::size_t>(daten)).unlock();
  }

  Einstellungen einstellungen_;
  CURLSH* teilung_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> sperren_;
  std::mutex pool_sperre_;
  std::vector<CURLM*> freie_;
};

struct Wecker {
  CURLM* multi;
  void operator()() const noexcept { curl_multi_wakeup(multi); }
};

// One request to one URL (one hop of a redirect chain), driven by the calling thread through the multi interface
// so that stall time-outs and stops take effect between socket events, not only at curl's own check points.
class Transfer final : public Antwortstrom {
 public:
  Transfer(std::shared_ptr<Kern> kern, const Anfrage& anfrage, std::string url, std::string methode, std::string rumpf,
           const Kopfzeilen& kopfzeilen, const BasicAnmeldung* basic, std::string host,
           std::optional<milliseconds> rest_gesamt)
      : kern_(std::move(kern)),
        host_(std::move(host)),
        url_(std::move(url)),
        rumpf_(std::move(rumpf)),
        stillstand_(anfrage.stillstandsfrist),
        gesamt_(rest_gesamt),
        hoechst_(anfrage.hoechstgroesse),
        entpacken_(anfrage.komprimierung),
        stopp_(anfrage.stopp) {
    multi_ = kern_->multi_nehmen();
    easy_ = curl_easy_init();
    letzte_regung_ = std::chrono::steady_clock::now();
    einrichten(anfrage, methode, kopfzeilen, basic);
    curl_multi_add_handle(multi_, easy_);
    if (stopp_.stop_possible()) wecker_.emplace(stopp_, Wecker{multi_});
  }

  ~Transfer() override {
    wecker_.reset();
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    curl_slist_free_all(liste_);
    kern_->multi_zurueck(multi_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  std::uint16_t status() const override { return status_; }
  const Kopfzeilen& kopfzeilen() const override { return kopf_; }

  std::expected<void, Fehler> kopf_abwarten() {
    while (!kopf_fertig_ && !fertig_) {
      auto r = pumpen(std::nullopt);
      if (!r) return std::unexpected(r.error());
    }
    if (fertig_ && ergebnis_ != CURLE_OK) return std::unexpected(abschlussfehler());
    if (!kopf_fertig_) status_antwort_lesen();
    return {};
  }

  // The decoder of the final answer's Content-Encoding, set up with its first body bytes; curl passes them packed.
  std::expected<void, Fehler> entpacker_bereit() {
    if (!entpacken_ || entpacker_gewaehlt_) return {};
    entpacker_gewaehlt_ = true;
    std::string kodierung;
    for (const auto& [name, wert] : kopf_) {
      if (gleich_ohne_gross(name, "Content-Encoding")) kodierung += (kodierung.empty() ? "" : ",") + wert;
    }
    auto e = Entpacker::fuer(kodierung);
    if (!e) return std::unexpected(fehler(Fehlerart::Sonstiges, e.error()));
    entpacker_ = std::move(*e);
    return {};
  }

  std::optional<std::string> umleitungsziel() const {
    char* ziel = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &ziel) != CURLE_OK || ziel == nullptr) return std::nullopt;
    return std::string(ziel);
  }

  std::expected<Stueck, Fehler> lesen(milliseconds hoechstens) override {
    try {
      return lesen_oder_werfen(hoechstens);
    } catch (const std::bad_alloc&) {
      return scheitern(speicherfehler(host_));
    }
  }

 private:
  std::expected<Stueck, Fehler> lesen_oder_werfen(milliseconds hoechstens) {
    if (fehler_) return std::unexpected(*fehler_);
    const Uhrzeit rueckkehr = std::chrono::steady_clock::now() + hoechstens;
    for (;;) {
      // What is packed comes out in pieces of a bounded size, each before the next packed bytes are taken.
      if (entpacker_) {
        auto stueck = entpacker_->weiter(entpackt_je_stueck);
        if (!stueck) return scheitern(fehler(Fehlerart::Sonstiges, stueck.error()));
        if (!stueck->empty()) {
          entpackt_ += stueck->size();
          if (hoechst_ && entpackt_ > *hoechst_) {
            zu_gross_ = true;
            return scheitern(zu_gross_fehler("unpacked body above the cap"));
          }
          return Stueck{Stueck::Art::Daten, std::move(*stueck)};
        }
      }
      if (!eingang_.empty()) {
        if (auto e = entpacker_bereit(); !e) return scheitern(e.error());
        if (!entpacker_) return Stueck{Stueck::Art::Daten, std::exchange(eingang_, {})};
        entpacker_->zufuehren(eingang_);
        eingang_.clear();
        continue;
      }
      if (fertig_) break;
      auto r = pumpen(rueckkehr);
      if (!r) return std::unexpected(r.error());
      if (!*r) return Stueck{Stueck::Art::Stille, {}};
    }
    if (ergebnis_ != CURLE_OK) return scheitern(abschlussfehler());
    // A packed body that ends before its packed stream does broke off on the way.
    if (entpacker_ && !entpacker_->fertig()) {
      return scheitern(fehler(Fehlerart::Verbindung, fmt::format("Die Verbindung zu {} brach ab.", host_),
                              "packed body ended early"));
    }
    return Stueck{Stueck::Art::Ende, {}};
  }

  void einrichten(const Anfrage& anfrage, const std::string& methode, const Kopfzeilen& kopfzeilen,
                  const BasicAnmeldung* basic) {
    const Einstellungen& e = kern_->einstellungen();
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_SHARE, kern_->teilung());
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, fehlerpuffer_.data());
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!e.ca_datei.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, e.ca_datei.c_str());
    noproxy_ = ohne_proxy_liste();
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, noproxy_.c_str());
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(anfrage.verbindungsfrist.count()));
    if (gesamt_) {
      curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, gesamt_->count())));
    }
    if (hoechst_) curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*hoechst_));
    if (anfrage.komprimierung) {
      // Offered and unpacked here, in pieces as they are read: libcurl would unpack a whole network read at once,
      // and a few kilobytes may unpack to gigabytes.
      curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
      curl_easy_setopt(easy_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    }

    if (methode == "GET") {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (methode == "HEAD") {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else {
      if (methode != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, methode.c_str());
      if (methode == "POST" || !rumpf_.empty()) {
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(rumpf_.size()));
        if (anfrage.vor_dem_absenden && !rumpf_.empty()) {
          // Read piece by piece, so that the last piece can be announced before it goes.
          curl_easy_setopt(easy_, CURLOPT_POST, 1L);
          curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &Transfer::beim_lesen);
          curl_easy_setopt(easy_, CURLOPT_READDATA, this);
          curl_easy_setopt(easy_, CURLOPT_SEEKFUNCTION, &Transfer::beim_zurueckspulen);
          curl_easy_setopt(easy_, CURLOPT_SEEKDATA, this);
        } else {
          curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, rumpf_.data());
        }
      }
    }

    // An empty "Expect:" keeps curl from waiting for "100 Continue" before large bodies.
    liste_ = curl_slist_append(liste_, "Expect:");
    for (const auto& [name, wert] : kopfzeilen) {
      std::string zeile = wert.empty() ? name + ";" : name + ": " + wert;
      liste_ = curl_slist_append(liste_, zeile.c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, liste_);

    if (basic != nullptr) {
      curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(easy_, CURLOPT_USERNAME, basic->benutzer.c_str());
      curl_easy_setopt(easy_, CURLOPT_PASSWORD, basic->passwort.c_str());
    }

    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::beim_schreiben);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::beim_kopf);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    if (anfrage.vor_dem_absenden) vor_dem_absenden_ = anfrage.vor_dem_absenden;
    // curl sends a request once more on a new connection when a kept-alive one closes before any answer came, with
    // or without a body; the server may have carried it out. For a write the second start is refused here. A
    // request without a body is announced here too: it leaves whole right after its head.
    aendert_ = aendernde_methode(methode, anfrage.nur_lesend);
    if (aendert_ || (vor_dem_absenden_ && rumpf_.empty())) {
      curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Transfer::vor_der_anfrage);
      curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
    }
  }

  static size_t beim_lesen(char* puffer, size_t groesse, size_t anzahl, void* zeiger) {
    auto* t = static_cast<Transfer*>(zeiger);
    const std::size_t rest = t->rumpf_.size() - t->gelesen_;
    const std::size_t n = std::min(rest, groesse * anzahl);
    // The last piece: once curl has it, the server may get the whole request.
    if (n > 0 && n == rest && !t->vor_dem_absenden_()) {
      t->zurueckgehalten_ = true;
      return CURL_READFUNC_ABORT;
    }
    std::memcpy(puffer, t->rumpf_.data() + t->gelesen_, n);
    t->gelesen_ += n;
    return n;
  }

  // curl sends the body again (a reused connection that turned out closed): from where it asks, unless the
  // request changes something.
  static int beim_zurueckspulen(void* zeiger, curl_off_t stelle, int woher) {
    auto* t = static_cast<Transfer*>(zeiger);
    if (t->aendert_) {
      t->nochmal_verweigert_ = true;
      return CURL_SEEKFUNC_CANTSEEK;
    }
    if (woher != SEEK_SET || stelle < 0 || static_cast<std::uint64_t>(stelle) > t->rumpf_.size())
      return CURL_SEEKFUNC_CANTSEEK;
    t->gelesen_ = static_cast<std::size_t>(stelle);
    return CURL_SEEKFUNC_OK;
  }

  static size_t beim_schreiben(char* daten, size_t, size_t n, void* zeiger) {
    auto* t = static_cast<Transfer*>(zeiger);
    t->letzte_regung_ = std::chrono::steady_clock::now();
    if (t->hoechst_ && n > *t->hoechst_ - t->empfangen_) {
      t->zu_gross_ = true;
      return 0;
    }
    try {
      t->eingang_.append(daten, n);
    } catch (const std::bad_alloc&) {
      t->kein_speicher_ = true;
      return 0;
    }
    t->empfangen_ += n;
    return n;
  }

  static int vor_der_anfrage(void* zeiger, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(zeiger);
    if (t->aendert_ && t->anlaeufe_++ > 0) {
      t->nochmal_verweigert_ = true;
      return CURL_PREREQFUNC_ABORT;
    }
    if (!t->vor_dem_absenden_ || !t->rumpf_.empty() || t->vor_dem_absenden_()) return CURL_PREREQFUNC_OK;
    t->zurueckgehalten_ = true;
    return CURL_PREREQFUNC_ABORT;
  }

  static size_t beim_kopf(char* daten, size_t, size_t n, void* zeiger) {
    auto* t = static_cast<Transfer*>(zeiger);
    try {
      t->kopfzeile(std::string_view(daten, n));
    } catch (const std::bad_alloc&) {
      t->kein_speicher_ = true;
      return 0;
    }
    return n;
  }

  void kopfzeile(std::string_view zeile) {
    letzte_regung_ = std::chrono::steady_clock::now();
    while (!zeile.empty() && (zeile.back() == '\n' || zeile.back() == '\r')) zeile.remove_suffix(1);
    if (zeile.starts_with("HTTP/")) {
      kopf_.clear();
      kopf_fertig_ = false;
    } else if (zeile.empty()) {
      status_antwort_lesen();
      // Interim answers (100 Continue) are followed by the real one.
      if (status_ >= 200) kopf_fertig_ = true;
    } else if (auto doppelpunkt = zeile.find(':'); doppelpunkt != std::string_view::npos) {
      auto wert = zeile.substr(doppelpunkt + 1);
      while (!wert.empty() && (wert.front() == ' ' || wert.front() == '\t')) wert.remove_prefix(1);
      while (!wert.empty() && (wert.back() == ' ' || wert.back() == '\t')) wert.remove_suffix(1);
      kopf_.emplace_back(std::string(zeile.substr(0, doppelpunkt)), std::string(wert));
    }
  }

  void status_antwort_lesen() {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    status_ = static_cast<std::uint16_t>(std::clamp(code, 0L, 65535L));
  }

  // Drives the transfer until something happened or `rueckkehr` passed: true when there is news (data, headers,
  // completion), false on silence until `rueckkehr`.
  std::expected<bool, Fehler> pumpen(std::optional<Uhrzeit> rueckkehr) {
    for (;;) {
      if (stopp_.stop_requested()) {
        return std::unexpected(*(fehler_ = fehler(Fehlerart::Abgebrochen, "Die Anfrage wurde abgebrochen.")));
      }
      const bool kopf_vorher = kopf_fertig_;
      int laufend = 0;
      curl_multi_perform(multi_, &laufend);
      int rest = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &rest)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
          fertig_ = true;
          ergebnis_ = msg->data.result;
        }
      }
      if (fertig_ || !eingang_.empty() || kopf_fertig_ != kopf_vorher) return true;

      const Uhrzeit jetzt = std::chrono::steady_clock::now();
      Uhrzeit grenze = rueckkehr.value_or(Uhrzeit::max());
      if (stillstand_) {
        const Uhrzeit still_bis = letzte_regung_ + *stillstand_;
        if (jetzt >= still_bis) {
          return std::unexpected(
              *(fehler_ =
                    zeitfehler(Frist::Stillstand, fmt::format("Zeitüberschreitung: {} sendet seit {} ms nichts mehr.",
                                                              host_, stillstand_->count()))));
        }
        grenze = std::min(grenze, still_bis);
      }
      if (rueckkehr && jetzt >= *rueckkehr) return false;
      // curl_multi_poll also wakes for curl's own timers and for a stop request (Wecker).
      auto warten = std::chrono::duration_cast<milliseconds>(grenze - jetzt).count() + 1;
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::clamp<long long>(warten, 1, 1000)), nullptr);
    }
  }

  std::unexpected<Fehler> scheitern(Fehler f) {
    fehler_ = f;
    return std::unexpected(std::move(f));
  }

  Fehler abschlussfehler() const {
    std::string detail = fehlerpuffer_[0] != '\0' ? std::string(fehlerpuffer_.data()) : curl_easy_strerror(ergebnis_);
    if (nochmal_verweigert_) {
      return fehler(Fehlerart::Verbindung, fmt::format("Die Verbindung zu {} brach ab, bevor eine Antwort kam.", host_),
                    detail);
    }
    switch (ergebnis_) {
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT:
        return fehler(Fehlerart::Adresse, "Die Adresse ist ungültig oder nicht erlaubt.", detail);
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return fehler(Fehlerart::Aufloesung, fmt::format("Der Name „{}“ lässt sich nicht auflösen.", host_), detail);
      case CURLE_COULDNT_CONNECT:
        return fehler(Fehlerart::Verbindung, fmt::format("Keine Verbindung zu {}.", host_), detail);
      case CURLE_OPERATION_TIMEDOUT: {
        // A connection taken over from an earlier request has no connect time of its own: only one over which
        // nothing was sent yet timed out while connecting.
        curl_off_t verbunden = 0;
        long gesendet = 0;
        long kopf = 0;
        curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &verbunden);
        curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &gesendet);
        curl_easy_getinfo(easy_, CURLINFO_HEADER_SIZE, &kopf);
        if (verbunden == 0 && gesendet == 0 && kopf == 0) {
          return zeitfehler(Frist::Verbindung, fmt::format("Zeitüberschreitung beim Verbinden mit {}.", host_), detail);
        }
        return zeitfehler(Frist::Gesamt,
                          fmt::format("Zeitüberschreitung: {} hat nicht rechtzeitig geantwortet.", host_), detail);
      }
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_CRL_BADFILE:
        return fehler(Fehlerart::Zertifikat, fmt::format("Dem Zertifikat von {} wird nicht vertraut.", host_), detail);
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_SHUTDOWN_FAILED:
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_USE_SSL_FAILED:
        return fehler(Fehlerart::Tls, fmt::format("Die verschlüsselte Verbindung zu {} kam nicht zustande.", host_),
                      detail);
      case CURLE_ABORTED_BY_CALLBACK:
        if (zurueckgehalten_) {
          return fehler(Fehlerart::Abgebrochen, "Die Anfrage wurde vor dem Absenden zurückgehalten.", detail);
        }
        return fehler(Fehlerart::Abgebrochen, "Die Anfrage wurde abgebrochen.", detail);
      case CURLE_FILESIZE_EXCEEDED: return zu_gross_fehler(detail);
      case CURLE_WRITE_ERROR:
        if (kein_speicher_) return speicherfehler(host_, detail);
        if (zu_gross_) return zu_gross_fehler(detail);
        return fehler(Fehlerart::Sonstiges, "Die Antwort ließ sich nicht annehmen.", detail);
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM:
        return fehler(Fehlerart::Verbindung, fmt::format("Die Verbindung zu {} brach ab.", host_), detail);
      default: return fehler(Fehlerart::Sonstiges, fmt::format("Die Anfrage an {} scheiterte.", host_), detail);
    }
  }

  Fehler zu_gross_fehler(std::string detail) const {
    return fehler(Fehlerart::ZuGross,
                  fmt::format("Die Antwort von {} ist größer als erlaubt ({} Bytes).", host_, hoechst_.value_or(0)),
                  std::move(detail));
  }

  std::shared_ptr<Kern> kern_;
  std::string host_;
  std::string url_;
  std::string rumpf_;
  std::size_t gelesen_ = 0;  // body bytes handed to curl
  std::string noproxy_;
  std::optional<milliseconds> stillstand_;
  std::optional<milliseconds> gesamt_;
  std::optional<std::size_t> hoechst_;
  bool entpacken_ = false;
  bool entpacker_gewaehlt_ = false;
  std::optional<Entpacker> entpacker_;
  std::size_t entpackt_ = 0;
  std::stop_token stopp_;
  std::array<char, CURL_ERROR_SIZE> fehlerpuffer_{};

  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* liste_ = nullptr;
  std::optional<std::stop_callback<Wecker>> wecker_;

  Kopfzeilen kopf_;
  bool kopf_fertig_ = false;
  std::uint16_t status_ = 0;
  std::string eingang_;
  std::size_t empfangen_ = 0;
  bool zu_gross_ = false;
  bool kein_speicher_ = false;
  std::function<bool()> vor_dem_absenden_;
  bool zurueckgehalten_ = false;
  bool aendert_ = false;
  int anlaeufe_ = 0;  // starts of the request, counted for a write only
  bool nochmal_verweigert_ = false;
  bool fertig_ = false;
  CURLcode ergebnis_ = CURLE_OK;
  Uhrzeit letzte_regung_;
  std::optional<Fehler> fehler_;
};

bool kopfzeile_gueltig(const std::pair<std::string, std::string>& k) {
  using namespace std::string_view_literals;
  auto zeichen_ok = [](std::string_view s) { return s.find_first_of("\r\n\0"sv) == std::string_view::npos; };
  return !k.first.empty() && k.first.find_first_of(":; \t") == std::string::npos && zeichen_ok(k.first) &&
         zeichen_ok(k.second);
}

bool ist_umleitung(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The body length a response announces, when the request caps the body and the length lies within the cap (0
// otherwise): a buffer of that size holds the body at once, where one that doubles as it grows would at times hold
// it one and a half times over. A length announced but not sent costs address space, not memory.
std::size_t angekuendigt(const Antwort& antwort, const std::optional<std::size_t>& hoechstens) {
  const std::string* laenge = antwort.kopf("Content-Length");
  std::size_t n = 0;
  if (laenge == nullptr || !hoechstens) return 0;
  const auto [ende, fehler] = std::from_chars(laenge->data(), laenge->data() + laenge->size(), n);
  if (fehler != std::errc{} || ende != laenge->data() + laenge->size() || n > *hoechstens) return 0;
  return n;
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(Einstellungen e) : kern_(std::make_shared<Kern>(std::move(e))) {}

  std::expected<std::unique_ptr<Antwortstrom>, Fehler> oeffnen(const Anfrage& anfrage) override {
    try {
      auto t = oeffnen_transfer(anfrage);
      if (!t) return std::unexpected(t.error());
      return std::unique_ptr<Antwortstrom>(std::move(*t));
    } catch (const std::bad_alloc&) {
      return std::unexpected(speicherfehler_fuer(anfrage));
    }
  }

  std::expected<Antwort, Fehler> senden(const Anfrage& anfrage) override {
    try {
      return senden_oder_werfen(anfrage);
    } catch (const std::bad_alloc&) {
      return std::unexpected(speicherfehler_fuer(anfrage));
    }
  }

 private:
  static Fehler speicherfehler_fuer(const Anfrage& anfrage) {
    const auto ziel = ziel_lesen(anfrage.url);
    return speicherfehler(ziel ? std::string_view(ziel->host) : std::string_view("dem Server"));
  }

  std::expected<Antwort, Fehler> senden_oder_werfen(const Anfrage& anfrage) {
    auto t = oeffnen_transfer(anfrage);
    if (!t) return std::unexpected(t.error());
    Antwort antwort;
    antwort.status = (*t)->status();
    antwort.kopfzeilen = (*t)->kopfzeilen();
    if (!anfrage.je_stueck) antwort.rumpf.reserve(angekuendigt(antwort, anfrage.hoechstgroesse));
    for (;;) {
      auto stueck = (*t)->lesen(milliseconds{3'600'000});
      if (!stueck) return std::unexpected(stueck.error());
      if (stueck->art == Stueck::Art::Ende) break;
      if (stueck->art != Stueck::Art::Daten) continue;
      if (anfrage.je_stueck) {
        if (!anfrage.je_stueck(stueck->daten)) {
          return std::unexpected(fehler(Fehlerart::Abgebrochen, "Die Anfrage wurde abgebrochen."));
        }
      } else if (antwort.rumpf.empty() && stueck->daten.size() >= antwort.rumpf.capacity()) {
        antwort.rumpf = std::move(stueck->daten);
      } else {
        antwort.rumpf += stueck->daten;
      }
    }
    return antwort;
  }

  std::expected<std::unique_ptr<Transfer>, Fehler> oeffnen_transfer(const Anfrage& anfrage) {
    for (const auto& k : anfrage.kopfzeilen) {
      if (!kopfzeile_gueltig(k)) {
        return std::unexpected(fehler(Fehlerart::Adresse, "Ungültige Kopfzeile in der Anfrage."));
      }
    }
    const auto beginn = std::chrono::steady_clock::now();
    auto start_ziel = ziel_lesen(anfrage.url);

    std::string url = anfrage.url;
    std::string methode = anfrage.methode;
    std::string rumpf = anfrage.rumpf;
    Kopfzeilen kopfzeilen = anfrage.kopfzeilen;
    const BasicAnmeldung* basic = anfrage.basic ? &*anfrage.basic : nullptr;

    for (int sprung = 0; sprung <= max_umleitungen; ++sprung) {
      auto ziel = ziel_lesen(url);
      if (!ziel || (ziel->schema != "http" && ziel->schema != "https")) {
        return std::unexpected(fehler(Fehlerart::Adresse, "Die Adresse ist ungültig oder nicht erlaubt."));
      }
      // Checked before anything is sent, so that a password never leaves in the clear.
      if ((basic != nullptr || ziel->mit_benutzer) && ziel->schema == "http" && !ist_loopback(ziel->host)) {
        return std::unexpected(
            fehler(Fehlerart::Unsicher, "Anmeldedaten werden nicht unverschlüsselt über http:// gesendet."));
      }
      std::optional<milliseconds> rest;
      if (anfrage.gesamtfrist) {
        rest =
            *anfrage.gesamtfrist - std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - beginn);
        if (rest->count() <= 0) {
          return std::unexpected(zeitfehler(
              Frist::Gesamt, fmt::format("Zeitüberschreitung: {} hat nicht rechtzeitig geantwortet.", ziel->host)));
        }
      }

      auto t = std::make_unique<Transfer>(kern_, anfrage, url, methode, rumpf, kopfzeilen, basic, ziel->host, rest);
      if (auto k = t->kopf_abwarten(); !k) return std::unexpected(k.error());
      if (!anfrage.umleitungen_folgen || !ist_umleitung(t->status())) return t;
      auto naechste = t->umleitungsziel();
      if (!naechste) return t;
      const std::uint16_t status = t->status();
      t.reset();

      auto neues_ziel = ziel_lesen(*naechste);
      if (!start_ziel || !neues_ziel || !neues_ziel->gleicher_ursprung(*start_ziel)) {
        basic = nullptr;
        std::erase_if(kopfzeilen, [](const auto& k) {
          return gleich_ohne_gross(k.first, "Authorization") || gleich_ohne_gross(k.first, "Cookie") ||
                 gleich_ohne_gross(k.first, "Proxy-Authorization");
        });
        start_ziel.reset();  // once credentials are gone they stay gone
      }
      url = *naechste;
      methode = umgeleitete_methode(methode, status);
      if (methode == "GET" && !rumpf.empty()) {
        rumpf.clear();
        std::erase_if(kopfzeilen, [](const auto& k) {
          return gleich_ohne_gross(k.first, "Content-Type") || gleich_ohne_gross(k.first, "Content-Length");
        });
      }
    }
    return std::unexpected(fehler(Fehlerart::Umleitung, "Zu viele Weiterleitungen."));
  }

  static std::string umgeleitete_methode(const std::string& methode, std::uint16_t status) {
    if (status == 303 && methode != "HEAD") return "GET";
    if ((status == 301 || status == 302) && methode == "POST") return "GET";
    return methode;
  }

  std::shared_ptr<Kern> kern_;
};

}  // namespace

const std::string* Antwort::kopf(std::string_view name) const {
  for (const auto& [n, w] : kopfzeilen) {
    if (gleich_ohne_gross(n, name)) return &w;
  }
  return nullptr;
}

bool aendert(const Anfrage& anfrage) { return aendernde_methode(anfrage.methode, anfrage.nur_lesend); }

std::optional<std::uint64_t> warten_laut(const Kopfzeilen& kopfzeilen) {
  for (const auto& [name, wert] : kopfzeilen) {
    if (!gleich_ohne_gross(name, "Retry-After")) continue;
    std::string_view t = wert;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return korbel_basis::zahl::ziffern(t);
  }
  return std::nullopt;
}

bool ist_loopback(std::string_view host) {
  if (gleich_ohne_gross(host, "localhost") || gleich_ohne_gross(host, "localhost.")) return true;
  if (host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 in dotted-quad form.
  if (!host.starts_with("127.")) return false;
  int teile = 0;
  std::size_t pos = 0;
  while (pos <= host.size()) {
    auto ende = host.find('.', pos);
    if (ende == std::string_view::npos) ende = host.size();
    auto teil = host.substr(pos, ende - pos);
    if (teil.empty() || teil.size() > 3 || !std::ranges::all_of(teil, [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    if (std::stoi(std::string(teil)) > 255) return false;
    ++teile;
    pos = ende + 1;
  }
  return teile == 4;
}

std::shared_ptr<HttpClient> curl_client(Einstellungen einstellungen) {
  return std::make_shared<CurlClient>(std::move(einstellungen));
}

}  // namespace korbel_plattform::http
