// The HTTP side of the MCP server on cpp-httplib: routing of the one path, headers checked as sent before the body
// is read, connections guarded against slow and idle clients, start and stop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include <httplib.h>

#include "mcp/server.hpp"
#include "plattform/leitungen.hpp"

namespace korbel_mcp {

namespace {

using korbel_plattform::leitungen::WachServer;

// The checks compare the header lines as the client sent them: the server library drops empty values, trims
// trailing blanks and decodes percent escapes, which would let an empty `Origin:` or a key with a trailing blank
// pass.
std::optional<Kopfzeilen> kopf_von() { return kopfzeilen_lesen(WachServer::roher_kopf()); }

// Refusals close the connection: the body, if any, stays unread.
void schliessen(httplib::Response& res) {
  res.set_header("Connection", "close");
  WachServer::nach_antwort_schliessen();
}

void schreiben(const Antwort& a, httplib::Response& res) {
  res.status = a.status;
  for (const auto& [k, w] : a.kopfzeilen) res.set_header(k, w);
  if (!a.rumpf.empty()) res.set_content(a.rumpf, "application/json");
}

// What the request head alone decides: a head HTTP refuses, another path, another method, a declared body beyond the
// limit. Writes the refusal into `res`.
bool kopf_abweisen(const httplib::Request& req, httplib::Response& res) {
  const auto abweisen = [&](int status) {
    res.status = status;
    schliessen(res);
    return true;
  };
  if (!kopf_von()) return abweisen(400);
  if (req.path != "/mcp") return abweisen(404);
  if (req.method != "POST" && req.method != "GET" && req.method != "DELETE") {
    // GET is routed but always refused, so only POST and DELETE are allowed.
    res.set_header("allow", "POST, DELETE");
    return abweisen(405);
  }
  // A declared body beyond the limit is refused before anything else, without reading it.
  if (req.method == "POST" && req.has_header("Content-Length")) {
    const auto& laenge = req.get_header_value("Content-Length");
    errno = 0;
    char* ende = nullptr;
    const auto n = std::strtoull(laenge.c_str(), &ende, 10);
    if (laenge.empty() || *ende != '\0' || errno == ERANGE || n > kRumpfGrenze) return abweisen(413);
  }
  return false;
}

bool loopback(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Tries the bind the server is about to make, to name the operating system's reason when it fails.
std::optional<std::string> bindung_pruefen(const std::string& host, std::uint16_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string(std::strerror(errno));
  int ja = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
  int r;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
    r = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    r = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (r == 0) r = ::listen(fd, 1);
  std::optional<std::string> grund;
  if (r != 0) grund = std::strerror(errno);
  ::close(fd);
  return grund;
}

struct Ende {
  std::mutex mutex;
  std::condition_variable wecker;
  bool fertig = false;
};

}  // namespace

struct Server::Innen {
  std::shared_ptr<Context> context;
  std::shared_ptr<WachServer> http;
  std::shared_ptr<std::atomic<bool>> gestoppt = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Ende> ende = std::make_shared<Ende>();
  std::thread faden;
  std::uint16_t port = 0;

  void ausschalten() {
    context->aktiv.store(false);
    context->alle_beenden();
    gestoppt->store(true);
    http->stop();
  }
};

Server::Server(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&& o) noexcept {
  if (this != &o) {
    Server alt(std::move(*this));
    innen_ = std::move(o.innen_);
  }
  return *this;
}

Server::~Server() {
  if (!innen_) return;
  innen_->ausschalten();
  if (innen_->faden.joinable()) innen_->faden.detach();
}

const std::string& Server::adresse() const { return innen_->context->adresse; }
std::uint16_t Server::port() const { return innen_->port; }
Context& Server::context() const { return *innen_->context; }

void Server::shutdown() {
  if (!innen_) return;
  innen_->ausschalten();
  bool fertig;
  {
    std::unique_lock sperre(innen_->ende->mutex);
    fertig = innen_->ende->wecker.wait_for(sperre, std::chrono::seconds(3), [&] { return innen_->ende->fertig; });
  }
  // A serving thread that has not ended by now is left to end on its own; it holds what it uses.
  if (fertig) {
    innen_->faden.join();
  } else {
    innen_->faden.detach();
  }
  innen_.reset();
}

std::expected<Server, std::string> start(const std::string& host, std::uint16_t port, const std::string& token,
                                         std::shared_ptr<Backend> backend, Optionen optionen) {
  if (!loopback(host) || token.size() < 32)
    return std::unexpected(std::string("MCP benötigt Loopback und einen starken Zugriffsschlüssel."));
  if (port != 0) {
    if (auto grund = bindung_pruefen(host, port)) return std::unexpected(*grund);
  }

  auto innen = std::make_unique<Server::Innen>();
  auto context = std::make_shared<Context>();
  context->token = token;
  context->backend = std::move(backend);
  context->optionen = std::move(optionen);
  innen->context = context;

  const auto& o = context->optionen;
  // Anyone on this machine can send bytes: only a connection that served an authorised request is kept for them.
  auto http = std::make_shared<WachServer>(
      WachServer::Zeiten{.kopf_frist = o.kopf_frist,
                         .leerlauf = o.leerlauf,
                         .lesen = o.lesezeit,
                         .verbindungen = o.verbindungen,
                         .ungelesen = korbel_plattform::Verbindungsliste::Ungelesen::schuetzt_bediente});
  // The listening socket must not live on in programs this process starts (the port would stay taken).
  auto lauscher = std::make_shared<socket_t>(INVALID_SOCKET);
  http->set_socket_options([lauscher](socket_t fd) {
    korbel_plattform::leitungen::exklusiv(fd);
    *lauscher = fd;
  });
  // Answers go out at once instead of waiting for the client's delayed acknowledgement of the head.
  http->set_tcp_nodelay(true);
  // A client keeps its connection as long as it uses it; idle ones close after `leerlauf`.
  http->set_keep_alive_max_count(100'000);
  http->set_payload_max_length(kRumpfGrenze);

  // Every refusal closes its connection. Only an authorised request makes the connection one that serves a client
  // (kept over idle newcomers when connections run short): a local process without the token must not be able to
  // pass for one.
  http->set_pre_routing_handler([context](const httplib::Request& req, httplib::Response& res) {
    if (kopf_abweisen(req, res)) return httplib::Server::HandlerResponse::Handled;
    if (const int status = authorized(*context, *kopf_von()); status != 0) {
      res.status = status;
      schliessen(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    WachServer::kopf_gelesen();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // A client that waits for leave before it sends its body learns of a refusal instead: were it told to go on, it
  // would send the body into a connection that is about to close and lose the answer.
  http->set_expect_100_continue_handler([context](const httplib::Request& req, httplib::Response& res) {
    if (kopf_abweisen(req, res)) return res.status;
    if (req.method == "POST") {
      if (auto platz = vorpruefen(*context, *kopf_von()); !platz) {
        schreiben(platz.error(), res);
        schliessen(res);
        return res.status;
      }
    }
    return 100;
  });

  http->Post("/mcp", [context](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& leser) {
    const auto kopf = *kopf_von();
    auto platz = vorpruefen(*context, kopf);
    if (!platz) {
      schreiben(platz.error(), res);
      return schliessen(res);
    }
    // Without a request slot only a small notification is read.
    const std::size_t grenze = platz->belegt() ? kRumpfGrenze : kMitteilungGrenze;
    std::string rumpf;
    bool zu_gross = false;
    const bool gelesen = leser([&](const char* daten, std::size_t laenge) {
      if (rumpf.size() + laenge > grenze) {
        zu_gross = true;
        return false;
      }
      rumpf.append(daten, laenge);
      return true;
    });
    if (!gelesen || zu_gross) {
      res.status = !zu_gross ? 400 : platz->belegt() ? 413 : 429;
      if (res.status == 429) res.set_header("retry-after", "1");
      return schliessen(res);
    }
    schreiben(verarbeiten(*context, kopf, rumpf, std::move(*platz)), res);
  });
  http->Get("/mcp",
            [context](const httplib::Request&, httplib::Response& res) { schreiben(get(*context, *kopf_von()), res); });
  http->Delete("/mcp", [context](const httplib::Request&, httplib::Response& res) {
    schreiben(del(*context, *kopf_von()), res);
  });

  int gebunden = port == 0 ? http->bind_to_any_port(host) : (http->bind_to_port(host, port) ? port : -1);
  if (gebunden <= 0) {
    auto grund = bindung_pruefen(host, port);
    return std::unexpected(grund.value_or(std::string("Die Adresse lässt sich nicht binden.")));
  }
  // The server library listens with a backlog of five: a burst of clients (32 parallel calls each on a connection
  // of its own) would have its further handshakes dropped and retried a second later.
  if (*lauscher != INVALID_SOCKET) ::listen(*lauscher, SOMAXCONN);
  innen->port = static_cast<std::uint16_t>(gebunden);
  context->adresse = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(gebunden);
  innen->http = http;

  auto ende = innen->ende;
  auto gestoppt = innen->gestoppt;
  auto bei_ende = context->optionen.bei_ende;
  innen->faden = std::thread([http, ende, gestoppt, bei_ende] {
    const bool ok = http->listen_after_bind();
    if (!gestoppt->load()) {
      std::string text = std::string("MCP-Transport: ") +
                         (ok ? "Der Server hat unerwartet aufgehört zuzuhören." : "Das Zuhören ist fehlgeschlagen.");
      std::cerr << text << "\n";
      if (bei_ende) bei_ende(text);
    }
    std::lock_guard sperre(ende->mutex);
    ende->fertig = true;
    ende->wecker.notify_all();
  });
  // The handle is given out once the listener serves (a stop that came before would end it as well).
  for (int i = 0; i < 2000 && !http->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Server(std::move(innen));
}

}  // namespace korbel_mcp
