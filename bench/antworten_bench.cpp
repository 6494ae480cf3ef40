// Benchmark of the readers of large and hostile answers: what an answer costs in memory beside its own bytes. Each
// case serves its answer from a raw HTTP server on 127.0.0.1 in a child process of its own, and reads it through
// the real client in another child (EWS XML through the EWS transport, a Graph delta page and a Graph listing
// through the Graph transport, one huge line of a model's stream through the chat-completions client); the plain
// text of outgoing mail is made from HTML in a child as well. Prints the answer's size, the outcome, the time and
// the growth of the peak resident memory of the reading child over what it held before the call.
//
//   antworten_bench [FALL...]   (no argument: every case; a case is named by a part of its name)
#include <httplib.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <thread>
#include <variant>
#include <vector>

#include "agent/provider.hpp"
#include "core/docs.hpp"
#include "ews/backend.hpp"
#include "ews/transport.hpp"
#include "graph/backend.hpp"
#include "graph/transport.hpp"

namespace {

namespace kb = korbel_core::backend;
namespace ki = korbel_core::ids;
constexpr std::size_t MiB = 1'048'576;

// Peak resident memory of this process in MiB.
double spitze_mib() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_maxrss) / 1024.0;
}

// What the server answers: one body for every request, or `seiten` pages that link onward by "?seite=N".
struct Antwort {
  int status = 200;
  std::string inhaltstyp = "application/json";
  std::string rumpf;
  // Paging: page N (0 on the first request) is `seite(N, url_of_page_N_plus_1)`; the last page gets an empty link.
  int seiten = 0;
  std::function<std::string(int, const std::string&)> seite;
  // Packed with gzip as it is sent, without a length: `vorn`, then random letters until `gepackt` bytes have gone
  // out packed, then `hinten`.
  struct Gepackt {
    std::string vorn;
    std::string hinten;
    std::size_t gepackt = 0;
  };
  std::optional<Gepackt> gzip;
};

// Feeds the gzip stream of `Antwort::Gepackt` piece by piece; each call yields the next packed bytes, empty at the end.
class GzipQuelle {
 public:
  explicit GzipQuelle(Antwort::Gepackt g) : g_(std::move(g)) {
    if (deflateInit2(&z_, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  }
  ~GzipQuelle() { deflateEnd(&z_); }
  GzipQuelle(const GzipQuelle&) = delete;
  GzipQuelle& operator=(const GzipQuelle&) = delete;

  std::string naechstes() {
    if (ende_) return {};
    std::string roh;
    int art = Z_NO_FLUSH;
    if (!vorn_weg_) {
      roh = g_.vorn;
      vorn_weg_ = true;
    } else if (z_.total_out < g_.gepackt) {
      // Letters of 16 kinds: some four bits each, about half of what they are packed.
      roh.resize(std::size_t{1} << 20);
      for (char& c : roh) {
        zufall_ = zufall_ * 6364136223846793005ULL + 1442695040888963407ULL;
        c = static_cast<char>('a' + (zufall_ >> 60));
      }
    } else {
      roh = g_.hinten;
      art = Z_FINISH;
      ende_ = true;
    }
    std::string aus(deflateBound(&z_, static_cast<uLong>(roh.size())) + 64, '\0');
    z_.next_in = reinterpret_cast<Bytef*>(roh.data());
    z_.avail_in = static_cast<uInt>(roh.size());
    std::size_t geschrieben = 0;
    do {
      if (geschrieben == aus.size()) aus.resize(aus.size() * 2);
      z_.next_out = reinterpret_cast<Bytef*>(aus.data() + geschrieben);
      z_.avail_out = static_cast<uInt>(aus.size() - geschrieben);
      deflate(&z_, art);
      geschrieben = aus.size() - z_.avail_out;
    } while (z_.avail_in > 0 || (art == Z_FINISH && z_.avail_out == 0));
    aus.resize(geschrieben);
    return aus;
  }

 private:
  Antwort::Gepackt g_;
  z_stream z_{};
  bool vorn_weg_ = false;
  bool ende_ = false;
  std::uint64_t zufall_ = 42;
};

// A raw HTTP server on 127.0.0.1 in a child process; ends when the returned pipe is closed.
struct Server {
  pid_t pid = -1;
  int halt = -1;
  int port = 0;
  void beenden() {
    if (pid <= 0) return;
    close(halt);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// One body for every request.
Antwort immer(std::string rumpf, std::string inhaltstyp = "application/json", int status = 200) {
  Antwort a;
  a.status = status;
  a.inhaltstyp = std::move(inhaltstyp);
  a.rumpf = std::move(rumpf);
  return a;
}

Server starten(Antwort antwort) {
  int melden[2];
  int halt[2];
  if (pipe(melden) != 0 || pipe(halt) != 0) std::abort();
  const pid_t kind = fork();
  if (kind == 0) {
    close(melden[0]);
    close(halt[1]);
    httplib::Server s;
    int port = 0;
    const auto beantworten = [&](const httplib::Request& req, httplib::Response& res) {
      res.status = antwort.status;
      if (antwort.gzip) {
        res.set_header("Content-Encoding", "gzip");
        Antwort::Gepackt g = *antwort.gzip;
        if (const auto stelle = g.hinten.find("{basis}"); stelle != std::string::npos) {
          g.hinten.replace(stelle, 7, "http://127.0.0.1:" + std::to_string(port));
        }
        auto quelle = std::make_shared<GzipQuelle>(std::move(g));
        res.set_chunked_content_provider(antwort.inhaltstyp, [quelle](std::size_t, httplib::DataSink& sink) {
          const std::string stueck = quelle->naechstes();
          if (stueck.empty()) {
            sink.done();
            return true;
          }
          return sink.write(stueck.data(), stueck.size());
        });
        return;
      }
      if (antwort.seiten == 0) {
        res.set_content(antwort.rumpf, antwort.inhaltstyp);
        return;
      }
      const int n = req.has_param("seite") ? std::atoi(req.get_param_value("seite").c_str()) : 0;
      const std::string weiter = n + 1 < antwort.seiten ? "http://127.0.0.1:" + std::to_string(port) + req.path +
                                                              "?seite=" + std::to_string(n + 1)
                                                        : "";
      res.set_content(antwort.seite(n, weiter), antwort.inhaltstyp);
    };
    s.Get(".*", beantworten);
    s.Post(".*", beantworten);
    port = s.bind_to_any_port("127.0.0.1");
    if (write(melden[1], &port, sizeof port) != sizeof port) std::_Exit(1);
    close(melden[1]);
    std::thread waechter([&] {
      char c;
      while (read(halt[0], &c, 1) > 0) {}
      s.stop();
    });
    s.listen_after_bind();
    waechter.join();
    std::_Exit(0);
  }
  close(melden[1]);
  close(halt[0]);
  Server server{kind, halt[1], 0};
  if (read(melden[0], &server.port, sizeof server.port) != sizeof server.port) std::abort();
  close(melden[0]);
  return server;
}

std::string basis(const Server& s) { return "http://127.0.0.1:" + std::to_string(s.port); }

// Runs `lesen` in a child and prints its line. `lesen` answers the outcome in a few words.
void messen(const char* name, double groesse_mib, const std::function<std::string()>& lesen) {
  std::fflush(stdout);
  malloc_trim(0);
  const pid_t kind = fork();
  if (kind == 0) {
    const double vorher = spitze_mib();
    const auto start = std::chrono::steady_clock::now();
    std::string ergebnis = lesen();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ergebnis.size() > 120) ergebnis = ergebnis.substr(0, 120) + "…";
    std::printf("%-34s %7.1f MiB  %8.0f ms  Zuwachs %7.0f MiB (vorher %4.0f, Spitze %6.0f)  %s\n", name, groesse_mib,
                ms, spitze_mib() - vorher, vorher, spitze_mib(), ergebnis.c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  waitpid(kind, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("%-34s %7.1f MiB  abgebrochen (Status %d)\n", name, groesse_mib, status);
  }
}

template <class T>
std::string ausgang(const kb::Ergebnis<T>& r) {
  return r ? std::string("gelesen") : "Fehler: " + r.error().text();
}

// ---- EWS ----

std::string umschlag(std::string_view innen) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><s:Body>" +
         std::string(innen) + "</s:Body></s:Envelope>";
}

std::string wiederholt(std::string_view stueck, std::size_t groesse) {
  std::string s;
  s.reserve(groesse + stueck.size());
  while (s.size() < groesse) s += stueck;
  return s;
}

void ews_fall(const char* name, int status, std::string rumpf) {
  const double mib = static_cast<double>(rumpf.size()) / MiB;
  Server s = starten(immer(std::move(rumpf), "text/xml; charset=utf-8", status));
  messen(name, mib, [&] {
    auto u = korbel_ews::transport::HttpUebergang::neu(basis(s) + "/EWS/Exchange.asmx", "nutzer", "passwort");
    auto b = korbel_ews::backend::EwsBackend::neu(u, "nutzer@example.org");
    return ausgang(b->sync(ki::CollectionId("posteingang"), kb::SyncOptions{}));
  });
  s.beenden();
}

// One message of an HTML body of `groesse` bytes as GetItem hands it out, fetched as a sync fetches new mail; says
// how much of the body was kept.
void ews_nachricht_fall(const char* name, std::size_t groesse) {
  std::string rumpf = umschlag(
      "<m:GetItemResponse><m:ResponseMessages><m:GetItemResponseMessage ResponseClass=\"Success\">"
      "<m:ResponseCode>NoError</m:ResponseCode><m:Items><t:Message><t:ItemId Id=\"AAMkGross\" ChangeKey=\"CQ\"/>"
      "<t:Subject>Gross</t:Subject><t:Body BodyType=\"HTML\">&lt;p&gt;" +
      wiederholt("Zeile mit Inhalt &amp; mehr, ", groesse) +
      "&lt;/p&gt;</t:Body><t:DateTimeReceived>2024-03-01T10:00:00Z</t:DateTimeReceived></t:Message></m:Items>"
      "</m:GetItemResponseMessage></m:ResponseMessages></m:GetItemResponse>");
  const double mib = static_cast<double>(rumpf.size()) / MiB;
  Server s = starten(immer(std::move(rumpf), "text/xml; charset=utf-8", 200));
  messen(name, mib, [&] {
    auto u = korbel_ews::transport::HttpUebergang::neu(basis(s) + "/EWS/Exchange.asmx", "nutzer", "passwort");
    auto b = korbel_ews::backend::EwsBackend::neu(u, "nutzer@example.org");
    const ki::ItemId id("AAMkGross");
    auto r = b->fetch(std::span(&id, 1));
    if (!r) return "Fehler: " + r.error().text();
    if (r->size() != 1 || !std::holds_alternative<korbel_core::model::Message>(r->front())) return std::string("leer");
    const auto& m = std::get<korbel_core::model::Message>(r->front());
    return "Inhalt " + std::to_string(m.body_html.value_or("").size() / MiB) + " MiB";
  });
  s.beenden();
}

// A sync page of `n` created messages, each with `zusatz` further elements: an answer the readers take, dense in
// elements.
std::string ews_seite(std::size_t n, std::size_t zusatz) {
  std::string aenderungen;
  const std::string leer = wiederholt("<t:Extra/>", zusatz * 10);
  for (std::size_t i = 0; i < n; ++i) {
    aenderungen += "<t:Create><t:Message><t:ItemId Id=\"AAMkAD" + std::to_string(i) +
                   "\" ChangeKey=\"CQAAAB\"/><t:DateTimeReceived>2024-03-01T10:00:00Z</t:DateTimeReceived>" + leer +
                   "</t:Message></t:Create>";
  }
  return umschlag(
      "<m:SyncFolderItemsResponse><m:ResponseMessages><m:SyncFolderItemsResponseMessage ResponseClass=\"Success\">"
      "<m:ResponseCode>NoError</m:ResponseCode><m:SyncState>H4sIAAAA</m:SyncState>"
      "<m:IncludesLastItemInRange>true</m:IncludesLastItemInRange><m:Changes>" +
      aenderungen + "</m:Changes></m:SyncFolderItemsResponseMessage></m:ResponseMessages></m:SyncFolderItemsResponse>");
}

// ---- Graph ----

class Quelle final : public korbel_graph::transport::TokenQuelle {
 public:
  std::expected<std::string, korbel_graph::transport::TransportFehler> token() override { return "bench"; }
};

std::shared_ptr<korbel_graph::backend::GraphBackend> graph(const Server& s) {
  korbel_graph::transport::Optionen o;
  o.basis_url = basis(s) + "/v1.0";
  auto t = korbel_graph::transport::HttpTransport::neu(std::make_shared<Quelle>(), o);
  return korbel_graph::backend::GraphBackend::neu(t, "nutzer@example.org");
}

// A delta page of about `groesse` bytes made of `eintrag`, linking on to a next page of the same server.
void graph_delta(const char* name, std::string_view eintrag, std::size_t groesse) {
  const std::string eintraege = wiederholt(std::string(eintrag) + ",", groesse) + std::string(eintrag);
  Antwort a;
  a.seiten = 2;
  a.seite = [eintraege](int, const std::string& weiter) {
    return "{\"value\":[" + eintraege + "],\"@odata.nextLink\":\"" + weiter + "\"}";
  };
  const double mib = static_cast<double>(eintraege.size()) / MiB;
  Server s = starten(std::move(a));
  messen(name, mib, [&] { return ausgang(graph(s)->sync(ki::CollectionId("posteingang"), kb::SyncOptions{})); });
  s.beenden();
}

// A delta page of one message whose text body is random letters, sent packed with gzip without a length until
// `gepackt` bytes have gone out: read as it streams in, unpacked a piece at a time, its body cut.
void graph_gepackt(const char* name, std::size_t gepackt) {
  Antwort a;
  a.inhaltstyp = "application/octet-stream";  // packed already: the server must not pack it once more
  a.gzip = Antwort::Gepackt{
      R"({"value":[{"id":"g","subject":"Gepackt","receivedDateTime":"2024-03-01T10:00:00Z","isRead":false,)"
      R"("from":{"emailAddress":{"address":"a@example.org"}},"body":{"contentType":"text","content":")",
      R"("}}],"@odata.deltaLink":"{basis}/v1.0/me/mailFolders/p/messages/delta?$deltatoken=1"})", gepackt};
  Server s = starten(std::move(a));
  messen(name, static_cast<double>(gepackt) / MiB, [&] {
    auto r = graph(s)->sync(ki::CollectionId("posteingang"), kb::SyncOptions{});
    return r ? "gelesen, " + std::to_string(r->changes.size()) + " Nachricht(en)" : ausgang(r);
  });
  s.beenden();
}

// A message of a delta page as Graph sends it for the full listing's property list: long identifiers, a few
// recipients and an HTML body of some kilobytes.
std::string graph_nachricht(std::size_t i) {
  const std::string nr = std::to_string(i);
  const auto person = [](std::string_view name, std::string_view adresse) {
    return "{\"emailAddress\":{\"name\":\"" + std::string(name) + "\",\"address\":\"" + std::string(adresse) + "\"}}";
  };
  std::string absatz;
  while (absatz.size() < 6'000) {
    absatz +=
        "<p style=\\\"margin:0;font-family:Calibri,sans-serif\\\">Sehr geehrte Damen und Herren, anbei das Angebot "
        "Nr. " +
        nr + " mit den besprochenen Positionen und Lieferterminen.</p>\\r\\n";
  }
  return "{\"@odata.etag\":\"W/\\\"CQAAABYAAADn1yD5sR2tQ7A3kq0sLkYAAAB" + nr +
         "\\\"\",\"id\":"
         "\"AAMkAGI2TG93AAABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789AAAAAAEMAADn1yD5sR2tQ7"
         "A3kq0sLkYAAAAAAEJAADn1yD5sR2tQ7A3kq0sLkYAAA" +
         nr + "=\",\"conversationId\":\"AAQkAGI2TG93AAABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnop" + nr +
         "=\",\"subject\":\"AW: Angebot Nr. " + nr +
         " für das Projekt Lagerhalle Süd\",\"receivedDateTime\":\"2024-03-01T10:00:00Z\",\"isRead\":false,"
         "\"hasAttachments\":false,\"parentFolderId\":"
         "\"AAMkAGI2TG93AAABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
         "0123456789AAAAAAEMAAA=\",\"flag\":{\"flagStatus\":\"notFlagged\"},\"from\":" +
         person("Anna Beispiel", "anna.beispiel@example.org") + ",\"toRecipients\":[" +
         person("Bernd Muster", "bernd.muster@example.com") + "," + person("Carla Probe", "carla.probe@example.com") +
         "," + person("Vertrieb", "vertrieb@example.com") + "],\"ccRecipients\":[" +
         person("Dieter Test", "dieter.test@example.org") +
         "],\"body\":{\"contentType\":\"html\",\"content\":\"<html><body>" + absatz +
         "</body></html>\"},\"bodyPreview\":\"Sehr geehrte Damen und Herren, anbei das Angebot Nr. " + nr +
         " mit den besprochenen Positionen und Lieferterminen.\",\"categories\":[\"Angebote\"],"
         "\"internetMessageId\":\"<AM0PR02MB1234567" +
         nr + "@AM0PR02MB1234.eurprd02.prod.outlook.com>\"}";
}

// A delta page of `n` messages as Graph sends them.
void graph_nachrichten(const char* name, std::size_t n) {
  std::string eintraege;
  for (std::size_t i = 0; i < n; ++i) eintraege += (i > 0 ? "," : "") + graph_nachricht(i);
  Antwort a;
  a.seiten = 2;
  a.seite = [eintraege](int, const std::string& weiter) {
    return "{\"@odata.context\":\"https://graph.microsoft.com/v1.0/$metadata#Collection(message)\",\"value\":[" +
           eintraege + "],\"@odata.nextLink\":\"" + weiter + "\"}";
  };
  const double mib = static_cast<double>(eintraege.size()) / MiB;
  Server s = starten(std::move(a));
  messen(name, mib, [&] {
    auto r = graph(s)->sync(ki::CollectionId("posteingang"), kb::SyncOptions{});
    return r ? "gelesen, " + std::to_string(r->changes.size()) + " Nachrichten" : ausgang(r);
  });
  s.beenden();
}

// `seiten` pages of about `groesse` bytes each, made of `eintrag`, read as the contacts of the mailbox.
void graph_liste(const char* name, int seiten, std::string eintrag, std::size_t groesse) {
  const std::string eintraege = wiederholt(eintrag + ",", groesse) + eintrag;
  Antwort a;
  a.seiten = seiten;
  a.seite = [eintraege](int, const std::string& weiter) {
    return "{\"value\":[" + eintraege + "]" + (weiter.empty() ? "" : ",\"@odata.nextLink\":\"" + weiter + "\"") + "}";
  };
  const double mib = static_cast<double>(eintraege.size()) * seiten / MiB;
  Server s = starten(std::move(a));
  messen(name, mib, [&] { return ausgang(graph(s)->contacts()); });
  s.beenden();
}

// A batch answer: `n` sub-answers with `koerper(i)` as their bodies, read as the messages of `n` identifiers.
void graph_stapel(const char* name, std::size_t n, const std::function<std::string(std::size_t)>& koerper) {
  std::string antworten;
  std::vector<ki::ItemId> ids;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string k = koerper(i);
    antworten +=
        std::string(i > 0 ? "," : "") + "{\"id\":\"" + std::to_string(i) + "\",\"status\":200,\"body\":" + k + "}";
    // The body's own identifier where it has one, so that its message is taken.
    const auto stelle = k.find("\"id\":\"");
    ids.emplace_back(stelle == std::string::npos ? "AAMkAD" + std::to_string(i)
                                                 : k.substr(stelle + 6, k.find('"', stelle + 6) - stelle - 6));
  }
  const double mib = static_cast<double>(antworten.size()) / MiB;
  Server s = starten(immer("{\"responses\":[" + antworten + "]}"));
  messen(name, mib, [&] {
    auto r = graph(s)->fetch(ids);
    return r ? "gelesen, " + std::to_string(r->size()) + " Nachrichten" : ausgang(r);
  });
  s.beenden();
}

// ---- the model's stream ----

void strom_fall(const char* name, std::string zeile) {
  std::string rumpf = "data: " + zeile + "\n\ndata: [DONE]\n\n";
  const double mib = static_cast<double>(rumpf.size()) / MiB;
  Server s = starten(immer(std::move(rumpf), "text/event-stream"));
  messen(name, mib, [&] {
    auto p = korbel_agent::provider::OpenAiCompatible::mit_grenzen(basis(s) + "/v1", "modell", std::nullopt,
                                                                   std::chrono::seconds(120), std::chrono::seconds(60));
    auto r = p->complete_json({"System", "Frage", nlohmann::json::object(), 100});
    return r ? std::string("gelesen") : "Fehler: " + r.error().text();
  });
  s.beenden();
}

// ---- plain text of outgoing mail ----

void klartext_fall(const char* name, int ebenen, int zeilen) {
  std::string html;
  for (int i = 0; i < ebenen; ++i) html += "<blockquote>";
  for (int i = 0; i < zeilen; ++i) html += "x<br>";
  for (int i = 0; i < ebenen; ++i) html += "</blockquote>";
  const double mib = static_cast<double>(html.size()) / MiB;
  messen(name, mib, [&] {
    const std::string text = korbel_core::docs::klartext_aus_html(html);
    return "Text " + std::to_string(text.size() / 1024) + " KiB";
  });
}

struct Fall {
  const char* name;
  std::function<void()> laufen;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string geschwister = "<a/>";
  const std::string attribut = " a";
  const std::vector<Fall> faelle = {
      {"ews 9 MiB Geschwister",
       [&] { ews_fall("ews 9 MiB Geschwister", 200, umschlag(wiederholt(geschwister, 9 * MiB))); }},
      {"ews 9 MiB Attribute",
       [&] { ews_fall("ews 9 MiB Attribute", 200, umschlag("<m:X" + wiederholt(attribut, 9 * MiB) + "/>")); }},
      {"ews 9 MiB Attribute als Fehler 500",
       [&] {
         ews_fall(
             "ews 9 MiB Attribute als Fehler 500", 500,
             umschlag("<s:Fault><faultstring>F</faultstring><detail" + wiederholt(attribut, 9 * MiB) + "/></s:Fault>"));
       }},
      {"ews 999.998 leere Elemente (knapp unter der Grenze)",
       [&] {
         ews_fall("ews 999.998 leere Elemente (knapp unter der Grenze)", 200,
                  umschlag(wiederholt(geschwister, 999'998 * geschwister.size())));
       }},
      {"ews 40 MiB Geschwister",
       [&] { ews_fall("ews 40 MiB Geschwister", 200, umschlag(wiederholt(geschwister, 40 * MiB))); }},
      {"ews Seite mit 1.000 Aenderungen, 990.000 Elementen",
       [&] { ews_fall("ews Seite mit 1.000 Aenderungen, 990.000 Elementen", 200, ews_seite(1'000, 984)); }},
      {"ews Nachricht mit 50 MiB Inhalt", [] { ews_nachricht_fall("ews Nachricht mit 50 MiB Inhalt", 50 * MiB); }},
      {"ews Nachricht mit 200 MiB Inhalt", [] { ews_nachricht_fall("ews Nachricht mit 200 MiB Inhalt", 200 * MiB); }},
      {"graph Delta 9 MiB {\"id\":\"x\"}",
       [] { graph_delta("graph Delta 9 MiB {\"id\":\"x\"}", "{\"id\":\"x\"}", 9 * MiB); }},
      {"graph Delta 60 MiB {}", [] { graph_delta("graph Delta 60 MiB {}", "{}", 60 * MiB); }},
      {"graph Delta 1.000 Eintraege, 990.000 Werte",
       [] {
         // 999 entries and a comma each, then the last: 1,000 entries of 989 values.
         const std::string eintrag = "{\"id\":\"x\",\"p\":[" + wiederholt("0,", 2 * 985) + "0]}";
         graph_delta("graph Delta 1.000 Eintraege, 990.000 Werte", eintrag, 999 * (eintrag.size() + 1));
       }},
      {"graph Delta eine Nachricht", [] { graph_nachrichten("graph Delta eine Nachricht", 1); }},
      {"graph Delta 1.000 Nachrichten", [] { graph_nachrichten("graph Delta 1.000 Nachrichten", 1'000); }},
      {"graph Delta 49 Eintraege je 20.000 Werte",
       [] {
         // The most values an entry may hold, in the fewest bytes: 49 entries of 20,000 values.
         const std::string eintrag = "{\"id\":\"x\",\"p\":[" + wiederholt("{},", 3 * 19'996) + "{}]}";
         graph_delta("graph Delta 49 Eintraege je 20.000 Werte", eintrag, 48 * (eintrag.size() + 1));
       }},
      {"graph Delta 33 Eintraege je 30.000 Werte, gekuerzt",
       [] {
         // Entries beyond what one entry may hold come cut: 33 of 30,000 values, just under the answer's limit.
         const std::string eintrag = "{\"id\":\"x\",\"p\":[" + wiederholt("{},", 3 * 29'996) + "{}]}";
         graph_delta("graph Delta 33 Eintraege je 30.000 Werte, gekuerzt", eintrag, 32 * (eintrag.size() + 1));
       }},
      {"graph Delta gzip 300 MiB gepackt",
       [] { graph_gepackt("graph Delta gzip 300 MiB gepackt", std::size_t{300} * MiB); }},
      {"graph Delta gzip 2 GiB gepackt",
       [] { graph_gepackt("graph Delta gzip 2 GiB gepackt", std::size_t{2048} * MiB); }},
      {"graph Stapel 20 Nachrichten", [] { graph_stapel("graph Stapel 20 Nachrichten", 20, graph_nachricht); }},
      {"graph Stapel 20 Teilantworten je 45.000 Werte, gekuerzt",
       [] {
         graph_stapel("graph Stapel 20 Teilantworten je 45.000 Werte, gekuerzt", 20,
                      [](std::size_t) { return "{\"p\":[" + wiederholt("{},", 44'990 * 3) + "{}]}"; });
       }},
      {"graph Stapel 20 Teilantworten je 19.999 Werte",
       [] {
         graph_stapel("graph Stapel 20 Teilantworten je 19.999 Werte", 20,
                      [](std::size_t) { return "{\"p\":[" + wiederholt("{},", 19'990 * 3) + "{}]}"; });
       }},
      {"graph Liste 40 Seiten je 2 MiB {\"id\":\"x\"}",
       [] { graph_liste("graph Liste 40 Seiten je 2 MiB {\"id\":\"x\"}", 40, "{\"id\":\"x\"}", 2 * MiB); }},
      {"graph Liste 40 Seiten je 1.000 Kontakte",
       [] {
         graph_liste("graph Liste 40 Seiten je 1.000 Kontakte", 40,
                     "{\"id\":\"AAMkAGI2\",\"displayName\":\"" + std::string(2000, 'k') +
                         "\",\"emailAddresses\":[{\"name\":\"K\",\"address\":\"k@example.org\"}]}",
                     999 * 2100);
       }},
      {"strom eine Zeile 60 MiB [{},...]",
       [] { strom_fall("strom eine Zeile 60 MiB [{},...]", "[" + wiederholt("{},", 60 * MiB) + "{}]"); }},
      {"klartext 100.000 Zitate, 10.000 Zeilen",
       [] { klartext_fall("klartext 100.000 Zitate, 10.000 Zeilen", 100'000, 10'000); }},
      {"klartext 512 Zitate, 1.000.000 Zeilen",
       [] { klartext_fall("klartext 512 Zitate, 1.000.000 Zeilen", 512, 1'000'000); }},
  };
  for (const auto& f : faelle) {
    bool gewaehlt = argc == 1;
    for (int i = 1; i < argc; ++i)
      gewaehlt = gewaehlt || std::string_view(f.name).find(argv[i]) != std::string_view::npos;
    if (gewaehlt) f.laufen();
  }
}
