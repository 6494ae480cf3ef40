// The core killed (SIGKILL) at random points of its sync and outbox replay against the fake Exchange server, with
// lost answers, busy probes and refusals injected between them; afterwards the outbox is drained as a user would
// and the server is compared with what was queued: every mail sent once, every draft stored once, every mark as
// last set, every move and deletion carried out once. Each run is a child process (this test program, filtered to
// the child test below).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/api/absturz_testhilfe.hpp"
#include "app/api/testhilfe.hpp"
#include "ews/backend.hpp"
#include "ews/transport.hpp"
#include "plattform/http.hpp"
#include "testing/durchreiche.hpp"
#include "testing/fake_ews.hpp"

namespace korbel_app::api {
namespace {

namespace absturz = korbel_app::api::absturz;
namespace kb = korbel_core::backend;
using korbel_testing::Stoerung;

constexpr std::int64_t jetzt = 1'700'000'000'000;
constexpr int runden = 30;
const std::string ich = "nutzer@example.org";

namespace http = korbel_plattform::http;

// Writes to a file, line by line, when a delivery's request is about to leave whole ("+" and its client token)
// and when its answer is in ("-"), each line with the process id. A process killed between the two may have died
// before the request's last byte left: the server never saw it, and the mail rightly asks later whether it went
// out, since the process could not know.
class Ausgangszeuge final : public http::HttpClient {
 public:
  Ausgangszeuge(std::shared_ptr<http::HttpClient> innen, const char* datei)
      : innen_(std::move(innen)), fd_(::open(datei, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
  ~Ausgangszeuge() override { ::close(fd_); }

  std::expected<http::Antwort, http::Fehler> senden(const http::Anfrage& anfrage) override {
    if (!anfrage.vor_dem_absenden) return innen_->senden(anfrage);
    // The client token closes the request (the mail's extended property).
    const auto ab = anfrage.rumpf.rfind("<t:Value>");
    const auto bis = anfrage.rumpf.find("</t:Value>", ab);
    const std::string token =
        ab == std::string::npos || bis == std::string::npos ? "?" : anfrage.rumpf.substr(ab + 9, bis - ab - 9);
    http::Anfrage gemeldet = anfrage;
    gemeldet.vor_dem_absenden = [&, melden = anfrage.vor_dem_absenden] {
      notieren('+', token);
      return melden();
    };
    auto antwort = innen_->senden(gemeldet);
    notieren('-', token);
    return antwort;
  }
  std::expected<std::unique_ptr<http::Antwortstrom>, http::Fehler> oeffnen(const http::Anfrage& anfrage) override {
    return innen_->oeffnen(anfrage);
  }

 private:
  void notieren(char art, const std::string& token) {
    const std::string zeile = std::to_string(::getpid()) + " " + art + token + "\n";
    if (::write(fd_, zeile.data(), zeile.size()) != static_cast<ssize_t>(zeile.size())) ADD_FAILURE() << "Zeuge";
  }

  std::shared_ptr<http::HttpClient> innen_;
  int fd_;
};

// The client tokens whose request a process was about to let go when it was killed, before its answer came.
std::set<std::string> im_absenden_getoetet(const std::filesystem::path& datei) {
  std::map<std::string, std::set<std::string>> offen;
  std::ifstream ein(datei);
  std::string prozess;
  std::string eintrag;
  while (ein >> prozess >> eintrag) {
    if (eintrag.starts_with('+')) offen[prozess].insert(eintrag.substr(1));
    if (eintrag.starts_with('-')) offen[prozess].erase(eintrag.substr(1));
  }
  std::set<std::string> r;
  for (const auto& [p, tokens] : offen) r.insert(tokens.begin(), tokens.end());
  return r;
}

// With `zeuge`, the deliveries are noted in that file (Ausgangszeuge).
std::optional<Api> kern_zu(const std::filesystem::path& dir, const std::string& url, const char* zeuge = nullptr) {
  std::shared_ptr<http::HttpClient> client;
  if (zeuge != nullptr) client = std::make_shared<Ausgangszeuge>(http::curl_client(), zeuge);
  auto uebergang = korbel_ews::transport::HttpUebergang::neu(
      url, "nutzer", "geheim",
      korbel_ews::transport::Optionen{.client = client, .frist = std::chrono::seconds(20), .stopp = {}});
  auto a = Api::mit_backend(
      dir, std::make_unique<kb::Geteilt>(korbel_ews::backend::EwsBackend::neu(std::move(uebergang), ich)), ich, ich);
  if (!a) {
    ADD_FAILURE() << a.error().text();
    return std::nullopt;
  }
  return std::move(*a);
}

// The child: opens the core over the data directory, queues, reports readiness on the pipe and syncs until killed.
// With KORBEL_ABSTURZ_PROBE it queues only the mail of that token (KORBEL_ABSTURZ_GROESSE bytes long, when given)
// and replays the outbox, nothing else.
TEST(EwsAbsturz, Kind) {
  const char* dir = std::getenv("KORBEL_ABSTURZ_DIR");
  if (dir == nullptr) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  auto api = kern_zu(dir, std::getenv("KORBEL_ABSTURZ_URL"), std::getenv("KORBEL_ABSTURZ_ZEUGE"));
  ASSERT_TRUE(api);
  if (const char* token = std::getenv("KORBEL_ABSTURZ_PROBE")) {
    const char* groesse = std::getenv("KORBEL_ABSTURZ_GROESSE");
    absturz::nur_senden(*api, ich, token, groesse ? std::strtoull(groesse, nullptr, 10) : 0);
    absturz::bereit_melden("KORBEL_ABSTURZ_FD");
    for (int i = 0; i < 100; ++i) (void)api->postausgang_leeren(jetzt);
    return;
  }
  const int runde = std::atoi(std::getenv("KORBEL_ABSTURZ_RUNDE"));
  absturz::einreihen(*api, ich, runde, absturz::zerlegen(std::getenv("KORBEL_ABSTURZ_IDS")),
                     std::getenv("KORBEL_ABSTURZ_ARCHIV"));
  absturz::bereit_melden("KORBEL_ABSTURZ_FD");
  for (int i = 0; i < 3; ++i) (void)api->sync_now(jetzt + runde);
}

TEST(EwsAbsturz, HoechstensEinmalUndNichtsVerloren) {
  korbel_testing::FakeEws server;
  testhilfe::Verzeichnis dir;
  testhilfe::Verzeichnis notizen;
  const std::string zeuge = (notizen.pfad() / "ausgang").string();
  const std::string eingang = server.ordner_id("inbox");
  const std::string archiv = server.ordner_anlegen(eingang, "Archiv");
  std::vector<std::string> ids;
  for (int i = 0; i < absturz::nachrichten + 12; ++i) {
    korbel_testing::FakeNachricht n;
    n.betreff = "Brief " + std::to_string(i);
    n.text = "Inhalt " + std::to_string(i);
    n.empfangen = jetzt - 3'600'000;
    ids.push_back(server.nachricht_ablegen(eingang, std::move(n)));
  }
  std::string id_liste;
  for (const auto& id : ids) id_liste += (id_liste.empty() ? "" : ",") + id;

  std::mt19937 zufall(20261215);
  const std::vector<std::pair<std::string, Stoerung>> stoerungen{
      {"CreateItem", Stoerung::verlieren()},
      {"UpdateItem", Stoerung::verlieren()},
      {"UpdateItem", Stoerung::beschaeftigt(5)},
      {"MoveItem", Stoerung::verlieren()},
      {"DeleteItem", Stoerung::verlieren()},
      {"FindItem", Stoerung::beschaeftigt(5)},
      {"SyncFolderItems", Stoerung::http_antwort(503)},
  };
  int getoetet = 0;
  for (int runde = 0; runde < runden; ++runde) {
    for (int i = 0; i < 2; ++i) {
      const auto& [operation, s] = stoerungen[zufall() % stoerungen.size()];
      server.einspeisen(operation, s);
    }
    const std::vector<std::string> umgebung{"KORBEL_ABSTURZ_DIR=" + dir.pfad().string(),
                                            "KORBEL_ABSTURZ_RUNDE=" + std::to_string(runde),
                                            "KORBEL_ABSTURZ_IDS=" + id_liste,
                                            "KORBEL_ABSTURZ_URL=" + server.url(),
                                            "KORBEL_ABSTURZ_ARCHIV=" + archiv,
                                            "KORBEL_ABSTURZ_ZEUGE=" + zeuge};
    if (absturz::starten_und_toeten("EwsAbsturz.Kind", umgebung, "KORBEL_ABSTURZ_FD", zufall)) ++getoetet;
  }
  EXPECT_GT(getoetet, runden / 2);

  // A mail asks whether it went out only when a request to send it may have reached the server: the server got
  // one, or a process was killed after letting one go, before its answer.
  const auto angekommen = [&](const std::string& token) {
    const auto sendeanfragen = server.anfragen("CreateItem");
    return std::any_of(sendeanfragen.begin(), sendeanfragen.end(),
                       [&](const korbel_testing::Anfrage& a) {
                         return a.rumpf.find("SendAndSaveCopy") != std::string::npos &&
                                a.rumpf.find("<t:Value>" + token + "</t:Value>") != std::string::npos;
                       }) ||
           im_absenden_getoetet(zeuge).contains(token);
  };
  std::size_t grundlos = 0;
  {
    auto api = kern_zu(dir.pfad(), server.url());
    ASSERT_TRUE(api);
    absturz::einreihen(*api, ich, runden - 1, ids, archiv);
    grundlos += absturz::ausschoepfen(*api, ich, jetzt + runden, angekommen);
  }
  // Killed while the server holds the probe that looks for an earlier copy of a mail: no request to send it has
  // left, so it must not ask later whether it went out.
  for (const std::string token : {"probe-0", "probe-1", "probe-2"}) {
    server.einspeisen("FindItem", Stoerung::aufhalten());
    const bool in_der_probe = absturz::starten_und_toeten_bei(
        "EwsAbsturz.Kind",
        {"KORBEL_ABSTURZ_DIR=" + dir.pfad().string(), "KORBEL_ABSTURZ_URL=" + server.url(),
         "KORBEL_ABSTURZ_PROBE=" + token},
        "KORBEL_ABSTURZ_FD", [&] {
          const auto suchen = server.anfragen("FindItem");
          return std::any_of(suchen.begin(), suchen.end(), [&](const korbel_testing::Anfrage& a) {
            return a.rumpf.find("KORBEL-Sendemarke") != std::string::npos &&
                   a.rumpf.find("\"" + token + "\"") != std::string::npos;
          });
        });
    server.stille_beenden();
    EXPECT_TRUE(in_der_probe) << token;
  }
  auto api = kern_zu(dir.pfad(), server.url());
  ASSERT_TRUE(api);
  grundlos += absturz::ausschoepfen(*api, ich, jetzt + runden + 10, angekommen);
  EXPECT_EQ(grundlos, 0u);

  std::map<std::string, int> gesendet;
  for (const auto& n : server.gesendet()) ++gesendet[n.betreff];
  std::map<std::string, int> entwuerfe;
  for (const auto& n : server.nachrichten(server.ordner_id("drafts"))) ++entwuerfe[n.betreff];
  int doppelt = 0;
  int verloren = 0;
  absturz::post_zaehlen(gesendet, entwuerfe, runden, doppelt, verloren);
  for (const char* probe : {"Probe probe-0", "Probe probe-1", "Probe probe-2"}) EXPECT_EQ(gesendet[probe], 1) << probe;
  for (int i = 0; i < absturz::nachrichten; ++i) {
    const auto [stern, gelesen] = absturz::letzte_marken(i, runden);
    const auto n = server.nachricht(ids[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(n) << i;
    if (n->erweitert.contains("0x1090") != stern) {
      ADD_FAILURE() << "Markierung von Brief " << i;
      ++verloren;
    }
    if (n->gelesen != gelesen) {
      ADD_FAILURE() << "Lesemarke von Brief " << i;
      ++verloren;
    }
  }
  std::map<std::string, int> im_archiv;
  for (const auto& n : server.nachrichten(archiv)) ++im_archiv[n.betreff];
  std::map<std::string, int> geloescht;
  for (const auto& n : server.nachrichten(server.ordner_id("deleteditems"))) ++geloescht[n.betreff];
  for (int r = 0; r < runden; ++r) {
    if (absturz::verschiebt(r)) {
      const auto nr = absturz::verschoben_nr(r);
      EXPECT_EQ(im_archiv["Brief " + std::to_string(nr)], 1) << nr;
      EXPECT_FALSE(server.nachricht(ids[nr]));
    }
    if (absturz::loescht(r)) {
      const auto nr = absturz::geloescht_nr(r);
      EXPECT_EQ(geloescht["Brief " + std::to_string(nr)], 1) << nr;
      EXPECT_FALSE(server.nachricht(ids[nr]));
    }
  }
  EXPECT_EQ(doppelt, 0);
  EXPECT_EQ(verloren, 0);
  for (const auto& v : server.verstoesse()) ADD_FAILURE() << "Anfrage verstoesst: " << v;
}

// Killed while a mail of 8 MB goes up, at a random point of its upload (a relay in front of the server hands the
// bytes on slowly and counts them): killed before the request's last piece can have left, the mail is not marked
// as possibly sent and goes out later without a question; killed later, it may ask. Never is it sent twice.
TEST(EwsAbsturz, ImHochladenGetoetetFragtNurWennDieGanzeAnfrageHinausSeinKann) {
  korbel_testing::FakeEws server;
  testhilfe::Verzeichnis dir;
  constexpr std::size_t groesse = 8'000'000;
  constexpr int runden_hoch = 6;
  korbel_testing::Durchreiche durch({.ziel_port = static_cast<std::uint16_t>(server.port()),
                                     .pause = std::chrono::milliseconds(2),
                                     .empfangspuffer = 64 * 1024});
  std::mt19937 zufall(20261216);
  const int frueh = absturz::im_hochladen_toeten(
      durch, groesse / 3 * 4, runden_hoch, zufall, "EwsAbsturz.Kind",
      [&](const std::string& token) {
        return std::vector<std::string>{
            "KORBEL_ABSTURZ_DIR=" + dir.pfad().string(), "KORBEL_ABSTURZ_URL=" + durch.umleiten(server.url()),
            "KORBEL_ABSTURZ_PROBE=" + token, "KORBEL_ABSTURZ_GROESSE=" + std::to_string(groesse)};
      },
      [&](const std::string& token) {
        auto api = kern_zu(dir.pfad(), server.url());
        return api && absturz::versucht(*api, ich, token);
      });
  EXPECT_GT(frueh, 0);
  auto api = kern_zu(dir.pfad(), server.url());
  ASSERT_TRUE(api);
  absturz::nur_ausgang_leeren(*api, ich, jetzt);
  std::map<std::string, int> gesendet;
  for (const auto& n : server.gesendet()) ++gesendet[n.betreff];
  EXPECT_EQ(server.gesendet().size(), static_cast<std::size_t>(runden_hoch));
  for (int r = 0; r < runden_hoch; ++r) EXPECT_EQ(gesendet["Probe gross-" + std::to_string(r)], 1) << r;
}

}  // namespace
}  // namespace korbel_app::api
