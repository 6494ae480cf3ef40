#include "plattform/http.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "plattform/http_server.hpp"
#include "testing/durchreiche.hpp"
#include "testing/zertifikat.hpp"

// Allocations of at least this many bytes fail on the thread that sets it, as they do when memory runs out.
thread_local std::size_t speicher_versagt_ab = SIZE_MAX;

void* operator new(std::size_t n) {
  if (n >= speicher_versagt_ab) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace korbel_plattform;
using namespace std::chrono_literals;
using http::Fehlerart;
using http_server::Antwort;
using http_server::Schreiber;

// Keeps a producer alive until the test lets it go or the server stops.
void warten_bis(Schreiber& s, const std::atomic<bool>& frei) {
  while (!frei && s.warten(5ms)) {}
}

// `n` bytes in which every position can be told from its neighbours.
std::string muster(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = http_server::HttpServer::starten([this](const http_server::Anfrage& a) { return antworten(a); });
    ASSERT_TRUE(s.has_value()) << s.error();
    server_ = std::move(*s);
    basis_ = server_->basis_url();
  }

  Antwort antworten(const http_server::Anfrage& a) {
    {
      std::lock_guard lock(sperre_);
      letzte_ = a;
      ++angekommen_;
    }
    Antwort r;
    if (a.pfad == "/echo") {
      r.kopfzeilen = {{"X-Methode", a.methode}, {"X-Auth", a.kopf("Authorization")}, {"X-Test", a.kopf("X-Test")}};
      r.rumpf = a.rumpf;
    } else if (a.pfad == "/laenge") {
      r.rumpf = std::to_string(a.rumpf.size());
    } else if (a.pfad == "/status") {
      r.status = 503;
      r.rumpf = "Wartung";
    } else if (a.pfad == "/gross") {
      r.rumpf = std::string(10'000, 'x');
    } else if (a.pfad == "/mehrere-mib" || a.pfad == "/mehrere-mib-text") {
      // Binary data go as they are; text the server compresses, so that the announced length is not the body's.
      if (a.pfad == "/mehrere-mib") r.art = "application/octet-stream";
      r.rumpf = muster(3 * 1024 * 1024 + 7);
    } else if (a.pfad == "/gross-strom") {
      r.strom = [](Schreiber& s) {
        for (int i = 0; i < 10; ++i) s.schreiben(std::string(1'000, 'y'));
      };
    } else if (a.pfad == "/stueckweise") {
      r.strom = [this](Schreiber& s) {
        s.schreiben("eins");
        warten_bis(s, erstes_angekommen_);
        s.schreiben("zwei");
      };
    } else if (a.pfad == "/haengt") {
      r.strom = [this](Schreiber& s) {
        s.schreiben("a");
        haengt_ = true;
        warten_bis(s, nie_);
      };
    } else if (a.pfad.starts_with("/gepackt/")) {
      // Packed beforehand, as binary data that the server does not pack again.
      std::lock_guard lock(sperre_);
      const auto& [kodierung, rumpf] = gepackt_.at(a.pfad.substr(9));
      r.art = "application/octet-stream";
      r.kopfzeilen = {{"Content-Encoding", kodierung}};
      r.rumpf = rumpf;
    } else if (a.pfad == "/weiter-fremd") {
      r.status = 302;
      r.kopfzeilen = {{"Location", fremd_url_ + "/echo"}};
    } else if (a.pfad == "/weiter-hier") {
      r.status = 307;
      r.kopfzeilen = {{"Location", "/echo"}};
    } else if (a.pfad == "/weiter-303") {
      r.status = 303;
      r.kopfzeilen = {{"Location", "/echo"}};
    } else if (a.pfad == "/schleife") {
      r.status = 302;
      r.kopfzeilen = {{"Location", "/schleife"}};
    } else {
      r.status = 404;
    }
    return r;
  }

  http::Anfrage anfrage(std::string pfad) {
    http::Anfrage a;
    a.url = basis_ + pfad;
    a.gesamtfrist = 10s;
    return a;
  }

  http_server::Anfrage letzte() {
    std::lock_guard lock(sperre_);
    return letzte_;
  }

  std::shared_ptr<http::HttpClient> client_ = http::curl_client();
  std::unique_ptr<http_server::HttpServer> server_;
  std::string basis_;
  std::string fremd_url_;
  std::atomic<bool> erstes_angekommen_{false};
  std::atomic<bool> haengt_{false};
  std::atomic<bool> nie_{false};
  std::mutex sperre_;
  http_server::Anfrage letzte_;
  int angekommen_ = 0;
  std::map<std::string, std::pair<std::string, std::string>> gepackt_;  // name -> Content-Encoding, body
};

// `text` packed with zlib: `fenster` 31 gives gzip, 15 a zlib stream, -15 a bare deflate stream.
std::string zlib_packen(std::string_view text, int fenster) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, fenster, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string aus(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(aus.data());
  z.avail_out = static_cast<uInt>(aus.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  aus.resize(z.total_out);
  deflateEnd(&z);
  return aus;
}

std::string brotli_packen(std::string_view text) {
  std::size_t laenge = BrotliEncoderMaxCompressedSize(text.size());
  std::string aus(laenge, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &laenge,
                                    reinterpret_cast<std::uint8_t*>(aus.data())));
  aus.resize(laenge);
  return aus;
}

// A body packed for the way comes unpacked, and as it is read in pieces of at most a megabyte, however far a few
// kilobytes unpack: a reader that takes it piece by piece never holds more of it. Its cap counts unpacked bytes; a
// packed body that breaks off, or one packed in a way the client does not know, is an error.
TEST_F(HttpTest, PackedBodiesComeUnpackedInBoundedPieces) {
  const std::string text = muster(26) + std::string((std::size_t{16} << 20) - 26, 'z');
  const std::string gzip = zlib_packen(text, 31);
  {
    std::lock_guard lock(sperre_);
    gepackt_["gzip"] = {"gzip", gzip};
    gepackt_["zlib"] = {"deflate", zlib_packen(text, 15)};
    gepackt_["deflate"] = {"deflate", zlib_packen(text, -15)};
    gepackt_["br"] = {"br", brotli_packen(text)};
    gepackt_["abgebrochen"] = {"gzip", gzip.substr(0, gzip.size() / 2)};
    gepackt_["unbekannt"] = {"zstd", "(\xb5/\xfd"};
  }
  for (const char* name : {"gzip", "zlib", "deflate", "br"}) {
    SCOPED_TRACE(name);
    auto a = anfrage(std::string("/gepackt/") + name);
    a.hoechstgroesse = text.size();
    auto ganz = client_->senden(a);
    ASSERT_TRUE(ganz.has_value()) << ganz.error().text();
    EXPECT_EQ(ganz->rumpf.size(), text.size());
    EXPECT_TRUE(ganz->rumpf == text);

    std::string zusammen;
    std::size_t groesstes = 0;
    a.je_stueck = [&](std::string_view stueck) {
      groesstes = std::max(groesstes, stueck.size());
      zusammen += stueck;
      return true;
    };
    ASSERT_TRUE(client_->senden(a).has_value());
    EXPECT_TRUE(zusammen == text);
    EXPECT_LE(groesstes, std::size_t{1} << 20);

    a.hoechstgroesse = text.size() - 1;
    auto zu_gross = client_->senden(a);
    ASSERT_FALSE(zu_gross.has_value());
    EXPECT_EQ(zu_gross.error().art, Fehlerart::ZuGross) << zu_gross.error().text();
  }
  auto abgebrochen = client_->senden(anfrage("/gepackt/abgebrochen"));
  ASSERT_FALSE(abgebrochen.has_value());
  EXPECT_EQ(abgebrochen.error().art, Fehlerart::Verbindung) << abgebrochen.error().text();
  auto unbekannt = client_->senden(anfrage("/gepackt/unbekannt"));
  ASSERT_FALSE(unbekannt.has_value());
  EXPECT_EQ(unbekannt.error().text(), "Die Antwort ist auf eine Weise gepackt, die das Programm nicht kennt („zstd“).");
}

TEST_F(HttpTest, PostSendsBodyHeadersAndBasicAuth) {
  auto a = anfrage("/echo");
  a.methode = "POST";
  a.rumpf = "<hallo/>";
  a.kopfzeilen = {{"X-Test", "wert"}, {"Content-Type", "text/xml; charset=utf-8"}};
  a.basic = http::BasicAnmeldung{"user", "pw"};
  auto r = client_->senden(a);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->rumpf, "<hallo/>");
  ASSERT_NE(r->kopf("x-methode"), nullptr);
  EXPECT_EQ(*r->kopf("X-METHODE"), "POST");
  EXPECT_EQ(*r->kopf("X-Auth"), "Basic dXNlcjpwdw==");
  EXPECT_EQ(*r->kopf("X-Test"), "wert");
  EXPECT_EQ(letzte().kopf("Content-Type"), "text/xml; charset=utf-8");
}

TEST_F(HttpTest, EveryStatusIsAnAnswer) {
  auto r = client_->senden(anfrage("/status"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->rumpf, "Wartung");

  auto get = client_->senden(anfrage("/echo"));
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(*get->kopf("X-Methode"), "GET");
}

TEST_F(HttpTest, StreamDeliversEachPieceBeforeTheNextIsSent) {
  auto a = anfrage("/stueckweise");
  a.komprimierung = false;  // a compressing server holds small pieces back
  std::string gesammelt;
  a.je_stueck = [&](std::string_view s) {
    gesammelt += s;
    if (gesammelt == "eins") erstes_angekommen_ = true;  // only now does the server send the rest
    return true;
  };
  auto r = client_->senden(a);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(gesammelt, "einszwei");
  EXPECT_TRUE(r->rumpf.empty());
}

TEST_F(HttpTest, OpenStreamReportsSilenceThenData) {
  auto a = anfrage("/stueckweise");
  a.komprimierung = false;
  auto s = client_->oeffnen(a);
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ((*s)->status(), 200);
  auto erstes = (*s)->lesen(5s);
  ASSERT_TRUE(erstes.has_value());
  ASSERT_EQ(erstes->art, http::Stueck::Art::Daten);
  EXPECT_EQ(erstes->daten, "eins");
  auto still = (*s)->lesen(1ms);
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(still->art, http::Stueck::Art::Stille);
  erstes_angekommen_ = true;
  std::string rest;
  for (;;) {
    auto st = (*s)->lesen(5s);
    ASSERT_TRUE(st.has_value());
    if (st->art == http::Stueck::Art::Ende) break;
    rest += st->daten;
  }
  EXPECT_EQ(rest, "zwei");
}

TEST_F(HttpTest, TimeOutsAndStopAbortATransferInFlight) {
  struct Fall {
    const char* name;
    std::optional<std::chrono::milliseconds> gesamt;
    std::optional<std::chrono::milliseconds> stillstand;
    bool stoppen;
    Fehlerart erwartet;
  };
  const std::vector<Fall> faelle = {
      {"gesamt", 150ms, std::nullopt, false, Fehlerart::Zeitueberschreitung},
      {"stillstand", std::nullopt, 150ms, false, Fehlerart::Zeitueberschreitung},
      {"stopp", std::nullopt, std::nullopt, true, Fehlerart::Abgebrochen},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    haengt_ = false;
    auto a = anfrage("/haengt");
    a.gesamtfrist = f.gesamt;
    a.stillstandsfrist = f.stillstand;
    std::stop_source quelle;
    a.stopp = quelle.get_token();
    std::jthread stopper;
    if (f.stoppen) {
      stopper = std::jthread([&] {
        while (!haengt_) std::this_thread::yield();
        quelle.request_stop();
      });
    }
    auto r = client_->senden(a);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().art, f.erwartet) << r.error().text();
    EXPECT_FALSE(r.error().text().empty());
  }
}

// A server on one kept-alive connection: it answers the first request at once and the second with its head and then
// a byte now and then, slower than the whole time limit lets it finish.
class Troepfler {
 public:
  Troepfler() {
    horcher_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t laenge = sizeof adresse;
    EXPECT_EQ(::bind(horcher_, reinterpret_cast<sockaddr*>(&adresse), laenge), 0);
    EXPECT_EQ(::listen(horcher_, 4), 0);
    ::getsockname(horcher_, reinterpret_cast<sockaddr*>(&adresse), &laenge);
    port_ = ntohs(adresse.sin_port);
    faden_ = std::jthread([this](std::stop_token halt) {
      const int v = ::accept(horcher_, nullptr, nullptr);
      if (v < 0) return;
      for (int anfrage = 0; anfrage < 2 && !halt.stop_requested(); ++anfrage) {
        std::string gelesen;
        char puffer[1024];
        while (gelesen.find("\r\n\r\n") == std::string::npos) {
          const auto n = ::recv(v, puffer, sizeof puffer, 0);
          if (n <= 0) break;
          gelesen.append(puffer, static_cast<std::size_t>(n));
        }
        const std::string kopf = anfrage == 0 ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
                                              : "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
        ::send(v, kopf.data(), kopf.size(), MSG_NOSIGNAL);
      }
      while (!halt.stop_requested() && ::send(v, " ", 1, MSG_NOSIGNAL) == 1) {
        std::this_thread::sleep_for(50ms);
      }
      ::close(v);
    });
  }
  ~Troepfler() {
    faden_.request_stop();
    ::shutdown(horcher_, SHUT_RDWR);
    faden_ = {};
    ::close(horcher_);
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/", port_); }

 private:
  int horcher_ = -1;
  int port_ = 0;
  std::jthread faden_;
};

// An answer that keeps trickling over a connection an earlier request opened ends at the whole time limit, which the
// caller reads as such, not as a failed connect: that connection has no connect time of its own.
TEST(HttpWiederverwendet, ZeitGrenzeIstKeineVerbindungsfrist) {
  Troepfler server;
  auto client = http::curl_client();
  http::Anfrage a;
  a.url = server.url();
  a.gesamtfrist = 10s;
  auto erste = client->senden(a);
  ASSERT_TRUE(erste) << erste.error().text();
  a.gesamtfrist = 400ms;
  a.stillstandsfrist = 5s;
  auto zweite = client->senden(a);
  ASSERT_FALSE(zweite);
  EXPECT_EQ(zweite.error().art, Fehlerart::Zeitueberschreitung) << zweite.error().text();
  EXPECT_EQ(zweite.error().frist, http::Frist::Gesamt) << zweite.error().text();
  EXPECT_EQ(zweite.error().text().find("beim Verbinden"), std::string::npos) << zweite.error().text();
}

// A server behind a gateway that loses answers: the first request on each connection is answered and the connection
// kept; every later one is carried out (counted) and its connection then closed without a byte of answer, as a
// gateway does that passed a request on and dropped what came back.
class Verschlucker {
 public:
  Verschlucker() {
    horcher_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t laenge = sizeof adresse;
    EXPECT_EQ(::bind(horcher_, reinterpret_cast<sockaddr*>(&adresse), laenge), 0);
    EXPECT_EQ(::listen(horcher_, 8), 0);
    ::getsockname(horcher_, reinterpret_cast<sockaddr*>(&adresse), &laenge);
    port_ = ntohs(adresse.sin_port);
    faden_ = std::jthread([this](std::stop_token halt) {
      while (!halt.stop_requested()) {
        const int v = ::accept(horcher_, nullptr, nullptr);
        if (v < 0) return;
        bedienen(v);
        ::close(v);
      }
    });
  }
  ~Verschlucker() {
    faden_.request_stop();
    ::shutdown(horcher_, SHUT_RDWR);
    faden_ = {};
    ::close(horcher_);
  }
  std::string url(std::string_view pfad) const { return fmt::format("http://127.0.0.1:{}{}", port_, pfad); }
  // How often "METHOD /path" arrived whole.
  int angekommen(const std::string& was) {
    std::lock_guard l(sperre_);
    return static_cast<int>(std::ranges::count(protokoll_, was));
  }

 private:
  void bedienen(int v) {
    std::string gelesen;
    for (int auf_der_verbindung = 0;; ++auf_der_verbindung) {
      std::size_t kopfende = 0;
      while ((kopfende = gelesen.find("\r\n\r\n")) == std::string::npos) {
        if (!lesen(v, gelesen)) return;
      }
      const std::string kopf = gelesen.substr(0, kopfende);
      std::size_t laenge = 0;
      if (const auto l = kopf.find("Content-Length: "); l != std::string::npos) {
        laenge = std::stoul(kopf.substr(l + 16));
      }
      while (gelesen.size() < kopfende + 4 + laenge) {
        if (!lesen(v, gelesen)) return;
      }
      gelesen.erase(0, kopfende + 4 + laenge);
      {
        std::lock_guard l(sperre_);
        protokoll_.push_back(kopf.substr(0, kopf.find(" HTTP/")));
      }
      if (auf_der_verbindung > 0) return;
      const std::string antwort = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      ::send(v, antwort.data(), antwort.size(), MSG_NOSIGNAL);
    }
  }
  static bool lesen(int v, std::string& gelesen) {
    char puffer[4096];
    const auto n = ::recv(v, puffer, sizeof puffer, 0);
    if (n <= 0) return false;
    gelesen.append(puffer, static_cast<std::size_t>(n));
    return true;
  }

  int horcher_ = -1;
  int port_ = 0;
  std::mutex sperre_;
  std::vector<std::string> protokoll_;
  std::jthread faden_;
};

// A request that changes something leaves once: when a kept-alive connection closes without an answer after it
// left, the caller learns that the answer was lost instead of the client sending it again on a new connection.
// A request that only reads is sent again and answered.
TEST(HttpWiederverwendet, EinSchreibenGehtNurEinmalEinLesenDarfNochmal) {
  struct Fall {
    std::string methode;
    std::string rumpf;
    bool gemeldet = false;  // the body goes piece by piece, its last piece announced
    bool nur_lesend = false;
    bool wiederholt = false;
  };
  const Fall faelle[] = {
      {"POST", "<Anlegen/>"},
      {"POST", "<Senden/>", true},
      {"POST", ""},
      {"POST", "", true},
      {"PATCH", R"({"subject":"neu"})"},
      {"PUT", "inhalt"},
      {"DELETE", ""},
      {"GET", "", false, false, true},
      {"POST", "<Finden/>", false, true, true},
      {"POST", "<Finden/>", true, true, true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.methode + " " + f.rumpf + (f.gemeldet ? " gemeldet" : "") + (f.nur_lesend ? " lesend" : ""));
    Verschlucker server;
    auto client = http::curl_client();
    http::Anfrage auf;
    auf.url = server.url("/auf");
    auf.gesamtfrist = 10s;
    ASSERT_TRUE(client->senden(auf).has_value());

    http::Anfrage a;
    a.url = server.url("/ziel");
    a.gesamtfrist = 10s;
    a.methode = f.methode;
    a.rumpf = f.rumpf;
    a.nur_lesend = f.nur_lesend;
    EXPECT_EQ(http::aendert(a), !f.wiederholt);
    int gemeldet = 0;
    if (f.gemeldet) {
      a.vor_dem_absenden = [&] {
        ++gemeldet;
        return true;
      };
    }
    auto r = client->senden(a);
    if (f.wiederholt) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(r->rumpf, "ok");
      EXPECT_EQ(server.angekommen(f.methode + " /ziel"), 2);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().art, Fehlerart::Verbindung) << r.error().detail;
      EXPECT_EQ(r.error().text(), "Die Verbindung zu 127.0.0.1 brach ab, bevor eine Antwort kam.");
      EXPECT_EQ(server.angekommen(f.methode + " /ziel"), 1);
      if (f.gemeldet) {
        EXPECT_EQ(gemeldet, 1);
      }
    }
  }
}

TEST_F(HttpTest, StopRequestedBeforehandSendsNothing) {
  auto a = anfrage("/echo");
  std::stop_source quelle;
  quelle.request_stop();
  a.stopp = quelle.get_token();
  auto r = client_->senden(a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().art, Fehlerart::Abgebrochen);
}

// The last word before a request leaves comes once the connection stands: a refused connection never asks, a
// request kept back never arrives, one let go arrives once per hop of a redirect.
TEST_F(HttpTest, RequestIsAnnouncedRightBeforeItLeavesAndCanBeKeptBack) {
  int gefragt = 0;
  auto a = anfrage("/echo");
  a.methode = "POST";
  a.rumpf = "senden";
  a.vor_dem_absenden = [&] {
    ++gefragt;
    return false;
  };
  auto zurueck = client_->senden(a);
  ASSERT_FALSE(zurueck.has_value());
  EXPECT_EQ(zurueck.error().art, Fehlerart::Abgebrochen);
  EXPECT_EQ(zurueck.error().text(), "Die Anfrage wurde vor dem Absenden zurückgehalten.");
  EXPECT_EQ(gefragt, 1);
  {
    std::lock_guard lock(sperre_);
    EXPECT_EQ(angekommen_, 0);
  }

  a = anfrage("/weiter-hier");
  a.methode = "POST";
  a.rumpf = "senden";
  a.vor_dem_absenden = [&] {
    ++gefragt;
    return true;
  };
  auto r = client_->senden(a);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->rumpf, "senden");
  EXPECT_EQ(gefragt, 3);

  auto anderer = http_server::HttpServer::starten([](const http_server::Anfrage&) { return Antwort{}; });
  ASSERT_TRUE(anderer.has_value());
  a.url = (*anderer)->basis_url() + "/";
  (*anderer)->stoppen();
  EXPECT_EQ(client_->senden(a).error().art, Fehlerart::Verbindung);
  EXPECT_EQ(gefragt, 3);

  // A request without a body is announced before it leaves.
  a = anfrage("/laenge");
  a.methode = "POST";
  a.vor_dem_absenden = [&] {
    ++gefragt;
    return true;
  };
  auto leer = client_->senden(a);
  ASSERT_TRUE(leer.has_value()) << leer.error().text();
  EXPECT_EQ(leer->rumpf, "0");
  EXPECT_EQ(gefragt, 4);
}

// A large upload is announced only with its last piece: by then nearly all of it has left, all but what the
// sockets between client and server hold. Kept back there, the server never gets the whole request.
TEST_F(HttpTest, AnUploadIsAnnouncedWithItsLastPiece) {
  constexpr std::size_t groesse = 16u << 20;
  korbel_testing::Durchreiche durch(
      {.ziel_port = korbel_testing::Durchreiche::port_aus(basis_), .empfangspuffer = 64 * 1024});
  const std::size_t spaetestens = durch.vor_dem_letzten_stueck(groesse);
  for (const bool lassen : {true, false}) {
    SCOPED_TRACE(lassen);
    const auto vorher = durch.hin();
    std::uint64_t beim_melden = 0;
    auto a = anfrage("/laenge");
    a.url = durch.umleiten(a.url);
    a.methode = "POST";
    a.rumpf = std::string(groesse, 'm');
    a.kopfzeilen = {{"Content-Type", "application/octet-stream"}};
    a.gesamtfrist = 60s;
    a.vor_dem_absenden = [&] {
      beim_melden = durch.hin() - vorher;
      return lassen;
    };
    auto r = client_->senden(a);
    EXPECT_GE(beim_melden, spaetestens);
    if (lassen) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(r->rumpf, std::to_string(groesse));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), "Die Anfrage wurde vor dem Absenden zurückgehalten.");
    }
  }
  std::lock_guard lock(sperre_);
  EXPECT_EQ(angekommen_, 1);
}

TEST_F(HttpTest, SizeCapAppliesToCollectedAndStreamedBodies) {
  for (const char* pfad : {"/gross", "/gross-strom"}) {
    SCOPED_TRACE(pfad);
    auto a = anfrage(pfad);
    a.hoechstgroesse = 1'000;
    auto r = client_->senden(a);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().art, Fehlerart::ZuGross) << r.error().text();

    a.hoechstgroesse = 10'000;
    auto genau = client_->senden(a);
    ASSERT_TRUE(genau.has_value()) << genau.error().text();
    EXPECT_EQ(genau->rumpf.size(), 10'000u);
  }
}

// An answer that memory cannot hold — gathered whole, or piece by piece as it comes (where curl hands it over) — ends
// the request as a failure in German, never as an exception through the transfer: a write's caller takes it as a lost
// answer (the server got the request once, nothing sends it again). The client goes on serving the next request.
TEST_F(HttpTest, AnAnswerMemoryCannotHoldIsAFailureInGermanAndTheClientGoesOn) {
  struct Fall {
    std::string name;
    std::string methode;
    bool stueckweise;
    std::size_t grenze;
  };
  const std::vector<Fall> faelle = {
      {"ganz gesammelt", "GET", false, std::size_t{1} << 20},
      {"Stück für Stück", "GET", true, std::size_t{4} << 10},
      {"Schreiben, ganz gesammelt", "POST", false, std::size_t{1} << 20},
      {"Schreiben, Stück für Stück", "POST", true, std::size_t{4} << 10},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto a = anfrage("/mehrere-mib");
    a.methode = f.methode;
    if (f.methode == "POST") a.rumpf = "klein";
    std::size_t stuecke = 0;
    if (f.stueckweise) a.je_stueck = [&](std::string_view) { return ++stuecke > 0; };
    const int vorher = [&] {
      std::lock_guard lock(sperre_);
      return angekommen_;
    }();
    std::optional<std::expected<http::Antwort, http::Fehler>> r;
    bool entkommen = false;
    speicher_versagt_ab = f.grenze;
    try {
      r = client_->senden(a);
    } catch (const std::bad_alloc&) {
      entkommen = true;
    }
    speicher_versagt_ab = SIZE_MAX;
    if (entkommen) {
      ADD_FAILURE() << "the shortage escaped the client as an exception";
      continue;
    }
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(r->error().text(), "Für die Antwort von 127.0.0.1 reichte der Arbeitsspeicher nicht.");
    {
      std::lock_guard lock(sperre_);
      EXPECT_EQ(angekommen_, vorher + 1);
    }
    auto danach = client_->senden(anfrage("/gross"));
    ASSERT_TRUE(danach.has_value()) << danach.error().text();
    EXPECT_EQ(danach->rumpf.size(), 10'000u);
  }
}

// A body of announced length arrives in many pieces into a buffer of that length: whole and in order, whether the
// cap lies far above it, exactly at it, or is absent (no buffer sized in advance); compressed, the announced length
// is far below the body's.
TEST_F(HttpTest, BodyOfAnnouncedLengthArrivesWholeInOrder) {
  const std::string erwartet = muster(3 * 1024 * 1024 + 7);
  struct Fall {
    std::string pfad;
    std::optional<std::size_t> grenze;
    bool gepackt;
  };
  const std::vector<Fall> faelle = {
      {"/mehrere-mib", std::size_t{256} * 1024 * 1024, false},
      {"/mehrere-mib", erwartet.size(), false},
      {"/mehrere-mib", std::nullopt, false},
      {"/mehrere-mib-text", erwartet.size(), true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad + " " + (f.grenze ? std::to_string(*f.grenze) : "ohne Grenze"));
    auto a = anfrage(f.pfad);
    a.hoechstgroesse = f.grenze;
    auto r = client_->senden(a);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    const std::string* laenge = r->kopf("Content-Length");
    ASSERT_NE(laenge, nullptr);
    EXPECT_EQ(*laenge != std::to_string(erwartet.size()), f.gepackt) << *laenge;
    EXPECT_TRUE(r->rumpf == erwartet);
  }
}

TEST_F(HttpTest, RefusedConnectionIsClassified) {
  auto anderer = http_server::HttpServer::starten([](const http_server::Anfrage&) { return Antwort{}; });
  ASSERT_TRUE(anderer.has_value());
  const std::string url = (*anderer)->basis_url() + "/";
  (*anderer)->stoppen();
  http::Anfrage a;
  a.url = url;
  auto r = client_->senden(a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().art, Fehlerart::Verbindung) << r.error().text() << " / " << r.error().detail;
}

TEST_F(HttpTest, CrossOriginRedirectDropsCredentialsSameOriginKeepsThem) {
  std::mutex sperre;
  std::string fremd_auth = "-";
  auto fremd = http_server::HttpServer::starten([&](const http_server::Anfrage& a) {
    std::lock_guard lock(sperre);
    fremd_auth = a.kopf("Authorization") + "|" + a.kopf("Cookie");
    return Antwort{};
  });
  ASSERT_TRUE(fremd.has_value());
  fremd_url_ = (*fremd)->basis_url();

  auto a = anfrage("/weiter-fremd");
  a.basic = http::BasicAnmeldung{"user", "geheim"};
  a.kopfzeilen = {{"Cookie", "sitzung=1"}};
  auto r = client_->senden(a);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->status, 200);
  {
    std::lock_guard lock(sperre);
    EXPECT_EQ(fremd_auth, "|");
  }

  auto hier = anfrage("/weiter-hier");
  hier.methode = "POST";
  hier.rumpf = "inhalt";
  hier.basic = http::BasicAnmeldung{"user", "geheim"};
  auto h = client_->senden(hier);
  ASSERT_TRUE(h.has_value()) << h.error().text();
  EXPECT_EQ(*h->kopf("X-Methode"), "POST");  // 307 keeps method and body
  EXPECT_EQ(h->rumpf, "inhalt");
  EXPECT_FALSE(h->kopf("X-Auth")->empty());

  auto drei = anfrage("/weiter-303");
  drei.methode = "POST";
  drei.rumpf = "inhalt";
  auto d = client_->senden(drei);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d->kopf("X-Methode"), "GET");
  EXPECT_EQ(d->rumpf, "");

  auto nicht = anfrage("/weiter-hier");
  nicht.umleitungen_folgen = false;
  auto n = client_->senden(nicht);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->status, 307);

  auto schleife = client_->senden(anfrage("/schleife"));
  ASSERT_FALSE(schleife.has_value());
  EXPECT_EQ(schleife.error().art, Fehlerart::Umleitung);
}

TEST_F(HttpTest, RefusedBeforeSendingCredentialsOverPlainHttpOrABadUrl) {
  struct Fall {
    std::string url;
    bool mit_anmeldung;
    Fehlerart erwartet;
  };
  const std::vector<Fall> faelle = {
      {"http://korbel-test.invalid/EWS/Exchange.asmx", true, Fehlerart::Unsicher},
      {"http://nutzer:pw@korbel-test.invalid/", false, Fehlerart::Unsicher},
      {"ftp://127.0.0.1/", false, Fehlerart::Adresse},
      {"kein url", false, Fehlerart::Adresse},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.url);
    http::Anfrage a;
    a.url = f.url;
    if (f.mit_anmeldung) a.basic = http::BasicAnmeldung{"user", "geheim"};
    auto r = client_->senden(a);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().art, f.erwartet);
    EXPECT_EQ(r.error().text().find("geheim"), std::string::npos);
  }
  // Loopback over plain http is how the fakes run.
  auto lokal = anfrage("/echo");
  lokal.basic = http::BasicAnmeldung{"user", "geheim"};
  EXPECT_TRUE(client_->senden(lokal).has_value());

  http::Anfrage kaputt = anfrage("/echo");
  kaputt.kopfzeilen = {{"X-Test", "a\r\nX-Boese: 1"}};
  auto k = client_->senden(kaputt);
  ASSERT_FALSE(k.has_value());
}

TEST_F(HttpTest, OneClientServesSeveralThreadsAtOnce) {
  std::atomic<int> gut{0};
  {
    std::vector<std::jthread> faeden;
    for (int f = 0; f < 4; ++f) {
      faeden.emplace_back([&, f] {
        for (int i = 0; i < 10; ++i) {
          auto a = anfrage("/echo");
          a.methode = "POST";
          a.rumpf = std::to_string(f * 100 + i);
          auto r = client_->senden(a);
          if (r && r->rumpf == a.rumpf) ++gut;
        }
      });
    }
  }
  EXPECT_EQ(gut.load(), 40);
}

TEST(HttpTls, UntrustedCertificateIsClassifiedAndAnInjectedCaIsTrusted) {
  const auto zert = korbel_testing::testzertifikat();
  auto server = http_server::HttpServer::starten(
      [](const http_server::Anfrage&) {
        Antwort r;
        r.rumpf = "sicher";
        return r;
      },
      {zert.zertifikat_pem, zert.schluessel_pem});
  ASSERT_TRUE(server.has_value()) << server.error();

  http::Anfrage a;
  a.url = (*server)->basis_url() + "/";
  auto fremd = http::curl_client()->senden(a);
  ASSERT_FALSE(fremd.has_value());
  EXPECT_EQ(fremd.error().art, Fehlerart::Zertifikat) << fremd.error().detail;

  const auto pfad = std::filesystem::temp_directory_path() /
                    ("korbel-ca-" + std::to_string(::getpid()) + "-" + std::to_string((*server)->port()) + ".pem");
  std::ofstream(pfad) << zert.zertifikat_pem;
  auto vertraut = http::curl_client({pfad.string()})->senden(a);
  std::filesystem::remove(pfad);
  ASSERT_TRUE(vertraut.has_value()) << vertraut.error().text() << " / " << vertraut.error().detail;
  EXPECT_EQ(vertraut->rumpf, "sicher");
}

TEST(HttpLoopback, RecognisesLoopbackHostsOnly) {
  for (const char* ja : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "[::1]"}) {
    EXPECT_TRUE(http::ist_loopback(ja)) << ja;
  }
  for (const char* nein : {"", "127.0.0.1.example.com", "127.0.0", "128.0.0.1", "127.0.0.256", "example.com", "[::2]",
                           "localhost.example.com"}) {
    EXPECT_FALSE(http::ist_loopback(nein)) << nein;
  }
}

// A wait a server asks for counts in seconds; a date, or anything else, names none. A number too large to hold is
// still a number: the largest (every reader takes it as its longest wait, a day), never "none" and its short default.
TEST(HttpRetryAfter, NurSekundenZaehlen) {
  EXPECT_EQ(http::warten_laut({{"Content-Type", "text/html"}, {"retry-after", " 120\t"}}), 120u);
  EXPECT_EQ(http::warten_laut({{"Retry-After", "0"}, {"Retry-After", "9"}}), 0u);
  EXPECT_EQ(http::warten_laut({{"Retry-After", "9223372036854775808"}}), 9'223'372'036'854'775'808u);
  for (const char* riesig : {"18446744073709551616", "99999999999999999999999", "123456789012345678901234567890"}) {
    EXPECT_EQ(http::warten_laut({{"Retry-After", riesig}}), UINT64_MAX) << riesig;
  }
  for (const char* nein : {"", "Wed, 21 Oct 2015 07:28:00 GMT", "-1", "-99999999999999999999999", "1.5", "5 s", "+"}) {
    EXPECT_EQ(http::warten_laut({{"Retry-After", nein}}), std::nullopt) << nein;
  }
  EXPECT_EQ(http::warten_laut({{"Content-Type", "text/html"}}), std::nullopt);
}

}  // namespace
