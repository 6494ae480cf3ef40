// Fuzz target: the MCP endpoint's request checks and JSON-RPC handling, over a series of requests in one session;
// and the check of raw request heads as they arrive, over the whole input.
// The input holds requests separated by a line "---"; each is a method line (POST, GET or DELETE), header lines up
// to an empty line (read by the server's reader of raw heads), and the body. "@TOKEN" stands for the access token and "@SID" for the session id the server
// handed out last, so that mutation reaches the methods behind a valid session.
// With KORBEL_FUZZ_ZEIGEN set, every answer is printed (to see how far a seed gets).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "basis/json/leser.hpp"
#include "mcp/server.hpp"
#include "plattform/kopfpruefer.hpp"

namespace {

using json = nlohmann::json;
const std::string kToken(64, 'a');

class Echo final : public korbel_mcp::Backend {
 public:
  std::expected<std::vector<json>, std::string> tools() override {
    return std::vector<json>{json{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}, json{{"name", "kaputt"}}};
  }
  std::expected<json, std::string> call(const std::string& name, const json& argumente, std::stop_token) override {
    if (name == "kaputt") return std::unexpected(std::string("Geht nicht."));
    return argumente;
  }
};

// In one pass: an input of megabytes may hold the pattern a million times.
std::string ersetzen(std::string_view text, std::string_view muster, const std::string& durch) {
  std::string aus;
  aus.reserve(text.size());
  for (auto ab = text.find(muster); ab != std::string_view::npos; ab = text.find(muster)) {
    aus.append(text.substr(0, ab)).append(durch);
    text.remove_prefix(ab + muster.size());
  }
  aus.append(text);
  return aus;
}

void pruefen(const korbel_mcp::Antwort& a) {
  if (a.status < 200 || a.status > 599) std::abort();
  korbel_basis::json::Leser leser(a.rumpf);
  if (!a.rumpf.empty() && (!leser.ueberspringen() || !leser.ende())) std::abort();
}

// The check of raw heads as they arrive: the same verdict whole and byte by byte, and a head it lets through is one
// the endpoint's reader of raw heads reads.
void kopf_pruefen(std::string_view roh) {
  korbel_plattform::Kopfpruefer ganz, einzeln;
  const auto urteil = ganz.nehmen(roh);
  std::size_t genommen = 0;
  while (genommen < roh.size() && einzeln.stand() == korbel_plattform::Kopfpruefer::Stand::weiter)
    einzeln.nehmen(roh.substr(genommen++, 1));
  if (einzeln.stand() != urteil) std::abort();
  if (urteil == korbel_plattform::Kopfpruefer::Stand::fertig && !korbel_mcp::kopfzeilen_lesen(roh.substr(0, genommen)))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string_view roh(reinterpret_cast<const char*>(daten), groesse);
  kopf_pruefen(roh);
  korbel_mcp::Context c;
  c.token = kToken;
  c.adresse = "127.0.0.1:4711";
  c.backend = std::make_shared<Echo>();
  c.optionen.takt = std::chrono::milliseconds(1);
  std::string sitzung;

  std::size_t ab = 0;
  for (int n = 0; n < 16 && ab <= roh.size(); ++n) {
    auto ende = roh.find("\n---\n", ab);
    if (ende == std::string_view::npos) ende = roh.size();
    const std::string teil = ersetzen(ersetzen(roh.substr(ab, ende - ab), "@TOKEN", kToken), "@SID", sitzung);
    ab = ende + 5;

    const std::string methode = teil.substr(0, teil.find('\n'));
    // The head as the server reads it off the wire; a head HTTP refuses never reaches the handlers.
    const auto kopf_ende = teil.find("\n\n");
    const std::size_t pos = kopf_ende == std::string::npos ? teil.size() : kopf_ende + 2;
    std::string kopfteil = teil.substr(0, pos);
    if (kopf_ende == std::string::npos) kopfteil += kopfteil.ends_with('\n') ? "\n" : "\n\n";
    const auto gelesen = korbel_mcp::kopfzeilen_lesen(kopfteil);
    if (!gelesen) continue;
    const korbel_mcp::Kopfzeilen& kopf = *gelesen;
    const std::string_view rumpf = std::string_view(teil).substr(pos);

    korbel_mcp::Antwort a;
    if (methode == "GET") {
      a = korbel_mcp::get(c, kopf);
    } else if (methode == "DELETE") {
      a = korbel_mcp::del(c, kopf);
    } else {
      a = korbel_mcp::handle(c, kopf, rumpf);
    }
    pruefen(a);
    if (std::getenv("KORBEL_FUZZ_ZEIGEN")) std::fprintf(stderr, "%s %d %s\n", methode.c_str(), a.status, a.rumpf.c_str());
    for (const auto& [name, wert] : a.kopfzeilen) {
      if (name == "Mcp-Session-Id" || name == "mcp-session-id") sitzung = wert;
    }
  }
  c.alle_beenden();
  return 0;
}
