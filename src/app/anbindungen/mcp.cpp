// The MCP client of the integrations: streamable HTTP, JSON-RPC 2.0, one short session per call or discovery.
#include <fmt/format.h>

#include "app/anbindungen/transport.hpp"

namespace korbel_app::anbindungen::transport {
namespace {

namespace http = korbel_plattform::http;
using nlohmann::json;

constexpr std::chrono::milliseconds kLeseschritt{1'000};
constexpr std::string_view kUnterbrochen = "Die MCP-Antwort wurde unterbrochen; Schreibausgang prüfen.";

bool utf8_gut(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    const auto c = static_cast<unsigned char>(t[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF)
      n = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
      n = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
      n = 3, cp = c & 0x07;
    else
      return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= t.size()) return false;
      const auto f = static_cast<unsigned char>(t[i + k]);
      if ((f & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (f & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

bool sichtbar(std::string_view t) {
  for (char c : t) {
    const auto b = static_cast<unsigned char>(c);
    if (!(b == 9 || (b >= 0x21 && b <= 0x7E))) return false;
  }
  return true;
}

}  // namespace

Ergebnis<json> ereignisse_lesen(http::Antwortstrom& strom, std::uint64_t id) {
  std::string puffer;
  std::size_t gesamt = 0;
  bool strom_anfang = true;
  while (true) {
    auto stueck = strom.lesen(kLeseschritt);
    if (!stueck) return std::unexpected(std::string(kUnterbrochen));
    if (stueck->art == http::Stueck::Art::Ende) {
      return std::unexpected("Der MCP-Datenstrom endete ohne Ergebnis. Schreibausgang bitte prüfen.");
    }
    if (stueck->art == http::Stueck::Art::Stille) continue;
    gesamt += stueck->daten.size();
    if (gesamt > kHoechstAntwort) return std::unexpected("Die MCP-Antwort ist größer als 2 MiB.");
    puffer += stueck->daten;
    // An event stream may begin with one byte-order mark, which is not part of its first line.
    if (strom_anfang) {
      if (puffer.size() < 3 && std::string_view("\xEF\xBB\xBF").starts_with(puffer)) continue;
      strom_anfang = false;
      puffer.erase(0, puffer.size() - ohne_bom(puffer).size());
    }
    std::size_t anfang = 0;
    while (auto ende = ereignis_ende(std::string_view(puffer).substr(anfang))) {
      const auto text = std::string_view(puffer).substr(anfang, ende->first);
      anfang += ende->first + ende->second;
      if (!utf8_gut(text)) return std::unexpected("Die MCP-Antwort enthält ungültiges UTF-8.");
      auto antwort = ereignis(text, id);
      if (!antwort) return std::unexpected(antwort.error());
      if (*antwort) return std::move(**antwort);
    }
    puffer.erase(0, anfang);
  }
}

Ergebnis<http::Anfrage> Mcp::request() const {
  auto basis = verbindung_->url();
  if (!basis) return std::unexpected(basis.error());
  auto a = anfrage("POST", basis->text);
  a.kopfzeilen.emplace_back("Accept", "application/json, text/event-stream");
  if (auto r = anmelden(*verbindung_, a, *schluessel_); !r) return std::unexpected(r.error());
  if (letzte_id_ > 0) a.kopfzeilen.emplace_back("MCP-Protocol-Version", protokoll_);
  if (sitzung_) a.kopfzeilen.emplace_back("MCP-Session-Id", *sitzung_);
  return a;
}

Ergebnis<Mcp> Mcp::verbinden(const Verbindung& verbindung, const std::optional<std::string>& schluessel) {
  auto c = client();
  if (!c) return std::unexpected(c.error());
  Mcp mcp(verbindung, schluessel, std::move(*c));
  const json params = {{"protocolVersion", "2025-11-25"},
                       {"capabilities", json::object()},
                       {"clientInfo", {{"name", "Vexo Pavon"}, {"version", "0.3.40"}}}};
  auto ergebnis = mcp.rpc("initialize", params);
  if (!ergebnis) return std::unexpected(ergebnis.error());
  const auto it = ergebnis->is_object() ? ergebnis->find("protocolVersion") : ergebnis->end();
  if (it == ergebnis->end() || !it->is_string()) return std::unexpected("Der MCP-Server nennt keine Protokollversion.");
  const auto fassung = it->get<std::string>();
  if (fassung != "2025-11-25" && fassung != "2025-06-18" && fassung != "2025-03-26") {
    return std::unexpected("Diese MCP-Protokollversion wird noch nicht unterstützt.");
  }
  mcp.protokoll_ = fassung;
  auto a = mcp.request();
  if (!a) return std::unexpected(a.error());
  a->kopfzeilen.emplace_back("Content-Type", "application/json");
  a->rumpf = json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump();
  auto antwort = senden(*mcp.client_, *a);
  if (!antwort) return std::unexpected(antwort.error());
  return mcp;
}

Ergebnis<json> Mcp::rpc(std::string_view methode, const json& params) {
  const auto id = ++letzte_id_;
  auto a = request();
  if (!a) return std::unexpected(a.error());
  a->kopfzeilen.emplace_back("Content-Type", "application/json");
  a->rumpf = json{{"jsonrpc", "2.0"}, {"id", id}, {"method", methode}, {"params", params}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
  auto antwort = senden(*client_, *a);
  if (!antwort) return std::unexpected(antwort.error());
  auto& strom = **antwort;
  if (methode == "initialize") {
    http::Antwort kopf;
    kopf.kopfzeilen = strom.kopfzeilen();
    if (const auto* s = kopf.kopf("MCP-Session-Id"); s && !s->empty() && sichtbar(*s)) sitzung_ = *s;
  }
  http::Antwort kopf;
  kopf.kopfzeilen = strom.kopfzeilen();
  const auto* art = kopf.kopf("Content-Type");
  Ergebnis<json> nachricht;
  if (art && art->starts_with("text/event-stream")) {
    nachricht = ereignisse_lesen(strom, id);
    if (nachricht) nachricht = saeubern(*nachricht, *schluessel_);
  } else {
    nachricht = json_lesen(strom, *schluessel_);
  }
  if (!nachricht) return nachricht;
  const auto& n = *nachricht;
  const bool passt = n.is_object() && n.contains("jsonrpc") && n["jsonrpc"] == "2.0" && n.contains("id") &&
                     n["id"].is_number_unsigned() && n["id"].get<std::uint64_t>() == id;
  if (!passt) return std::unexpected("Die MCP-Antwort gehört nicht zu diesem Aufruf.");
  if (n.contains("error")) {
    return std::unexpected("Der MCP-Server hat den Aufruf abgewiesen. Bitte Werkzeug und Anmeldung prüfen.");
  }
  if (!n.contains("result")) return std::unexpected("Der MCP-Antwort fehlt das Ergebnis.");
  return n["result"];
}

Ergebnis<json> Mcp::liste() {
  auto alle = json::array();
  std::optional<std::string> cursor;
  for (int seite = 0;; ++seite) {
    if (seite == 20) return std::unexpected("Die MCP-Werkzeugliste hat zu viele Seiten.");
    auto params = json::object();
    if (cursor) params["cursor"] = *cursor;
    auto ergebnis = rpc("tools/list", params);
    if (!ergebnis) return ergebnis;
    const auto it = ergebnis->is_object() ? ergebnis->find("tools") : ergebnis->end();
    if (it == ergebnis->end() || !it->is_array()) return std::unexpected("Der MCP-Server liefert keine Werkzeugliste.");
    for (const auto& t : *it) alle.push_back(t);
    if (alle.size() > 128) return std::unexpected("Bitte einen MCP-Zugang mit höchstens 128 Werkzeugen verwenden.");
    const auto weiter = ergebnis->find("nextCursor");
    if (weiter == ergebnis->end() || !weiter->is_string() || weiter->get_ref<const std::string&>().empty()) {
      return alle;
    }
    cursor = weiter->get<std::string>();
  }
}

void Mcp::schliessen() {
  if (!sitzung_) return;
  auto basis = verbindung_->url();
  if (!basis) return;
  auto a = anfrage("DELETE", basis->text);
  a.gesamtfrist = kSchliessfrist;
  a.verbindungsfrist = std::min(kVerbindungsfrist, kSchliessfrist);
  a.kopfzeilen.emplace_back("MCP-Session-Id", *sitzung_);
  a.kopfzeilen.emplace_back("MCP-Protocol-Version", protokoll_);
  if (!anmelden(*verbindung_, a, *schluessel_)) return;
  (void)client_->oeffnen(a);
}

}  // namespace korbel_app::anbindungen::transport
