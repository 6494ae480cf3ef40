#include "shell/befehle/mcp.hpp"

#include "shell/app_state.hpp"
#include "shell/mcp/mcp.hpp"

namespace korbel::befehle {

namespace {

Ergebnis als_antwort(const std::expected<nlohmann::ordered_json, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return r->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Ergebnis als_antwort(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return null_antwort();
}

}  // namespace

Ergebnis mcp_stand(Ruf& ruf) { return als_antwort(mcp::mcp_stand(ruf.zustand(), ruf.fenster())); }

Ergebnis mcp_einstellen(Ruf& ruf) {
  auto konfig = mcp::konfig_aus_json(ruf.json("config"));
  if (!konfig) return std::unexpected(ruf.typfehler("config"));
  if (ruf.fenster() != "main") return std::unexpected(std::string(mcp::kNurHaupt));
  AppState* zustand = programmzustand();
  if (!zustand || !zustand->mcp) return std::unexpected(std::string(mcp::kUnklar));
  return als_antwort(mcp::anwenden(*zustand, *konfig, ruf.wahr("neuerSchluessel")));
}

Ergebnis mcp_schluessel(Ruf& ruf) {
  if (ruf.fenster() != "main") return std::unexpected(std::string(mcp::kNurHaupt));
  auto token = mcp::schluessel_lesen(ruf.zustand());
  if (!token) return std::unexpected(token.error());
  return json_antwort(*token);
}

Ergebnis mcp_fragen(Ruf& ruf) { return als_antwort(mcp::mcp_fragen(*ruf.zustand().mcp, ruf.fenster())); }

Ergebnis mcp_antworten(Ruf& ruf) {
  return als_antwort(mcp::mcp_antworten(*ruf.zustand().mcp, ruf.fenster(), ruf.text("marke"), ruf.wahr("ja")));
}

Ergebnis mcp_fensterinhalt(Ruf& ruf) {
  return als_antwort(mcp::mcp_fensterinhalt(*ruf.zustand().mcp, ruf.fenster(), ruf.text("token")));
}

}  // namespace korbel::befehle
