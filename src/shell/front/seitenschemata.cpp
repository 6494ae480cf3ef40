#include "shell/front/seitenschemata.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <memory>

namespace korbel::front {
namespace {

// Longest a scheme handler may take for one answer.
constexpr auto kFrist = std::chrono::seconds(30);

bool gleich_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void text(httplib::Response& res, int status, std::string_view inhalt) {
  res.status = status;
  res.set_content(std::string(inhalt), "text/plain; charset=utf-8");
}

}  // namespace

std::string schema_ursprung(std::string_view name) { return std::string(kSchemaPfad) + std::string(name); }

void schemaseite(const httplib::Request& req, httplib::Response& res, const std::vector<Schema>& schemen) {
  std::string_view ziel = req.target;
  ziel.remove_prefix(std::min(ziel.size(), kSchemaPfad.size()));
  const auto ende = ziel.find_first_of("/?");
  const std::string_view name = ziel.substr(0, ende);
  const std::string_view rest = ende == std::string_view::npos ? std::string_view{} : ziel.substr(ende);
  const Schema* schema = nullptr;
  for (const auto& s : schemen) {
    if (s.name == name) schema = &s;
  }
  if (schema == nullptr || name.empty()) return text(res, 404, "Nicht gefunden.");

  Seitenanfrage anfrage;
  anfrage.methode = req.method;
  anfrage.uri = std::string(name) + "://localhost" + (rest.empty() || rest.front() != '/' ? "/" : "") + std::string(rest);
  for (const auto& [k, v] : req.headers) anfrage.kopfzeilen.emplace_back(k, v);
  anfrage.rumpf.assign(req.body.begin(), req.body.end());

  auto versprechen = std::make_shared<std::promise<Seitenantwort>>();
  auto einmal = std::make_shared<std::once_flag>();
  auto zukunft = versprechen->get_future();
  schema->bedienen(std::move(anfrage), [versprechen, einmal](Seitenantwort a) {
    std::call_once(*einmal, [&] { versprechen->set_value(std::move(a)); });
  });
  if (zukunft.wait_for(kFrist) != std::future_status::ready) return text(res, 504, "Die Seite hat nicht geantwortet.");
  auto antwort = zukunft.get();

  res.status = antwort.status;
  // Framed by the app's own pages only (the front-end's default refuses every framing).
  res.headers.erase("X-Frame-Options");
  res.set_header("X-Frame-Options", "SAMEORIGIN");
  std::string art = "application/octet-stream";
  for (const auto& [k, v] : antwort.kopfzeilen) {
    if (gleich_ci(k, "Content-Type")) {
      art = v;
      continue;
    }
    if (gleich_ci(k, "X-Content-Type-Options")) res.headers.erase("X-Content-Type-Options");
    res.set_header(k, v);
  }
  res.set_content(std::string(antwort.rumpf.begin(), antwort.rumpf.end()), art);
}

}  // namespace korbel::front
