#include <algorithm>
#include <utility>

#include "agent/provider.hpp"
#include "plattform/http.hpp"

namespace korbel_agent::provider {

namespace {
constexpr std::chrono::milliseconds verbindung_hoechstens{10'000};
}  // namespace

std::shared_ptr<OpenAiCompatible> OpenAiCompatible::mit_grenzen(std::string url, std::string modell,
                                                                std::optional<std::string> schluessel,
                                                                std::chrono::milliseconds gesamtzeit,
                                                                std::chrono::milliseconds stillzeit) {
  std::shared_ptr<OpenAiCompatible> p(new OpenAiCompatible());
  while (!url.empty() && url.back() == '/') url.pop_back();
  p->url_ = std::move(url);
  p->modell_ = std::move(modell);
  p->schluessel_ = std::move(schluessel);
  p->gesamtzeit_ = gesamtzeit;
  p->stillzeit_ = stillzeit;
  // The limits travel with each request; the client itself only keeps the connections for reuse.
  p->client_ = korbel_plattform::http::curl_client();
  return p;
}

std::chrono::milliseconds OpenAiCompatible::verbindungszeit() const noexcept {
  return std::min(gesamtzeit_, verbindung_hoechstens);
}

}  // namespace korbel_agent::provider
