#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "agent/provider.hpp"
#include "agent/strom.hpp"
#include "basis/json/baum.hpp"
#include "basis/unicode.hpp"
#include "plattform/http.hpp"

namespace korbel_agent::provider {

namespace {

namespace http = korbel_plattform::http;
namespace unicode = korbel_basis::unicode;
using std::chrono::milliseconds;

constexpr milliseconds verbindung_hoechstens{10'000};
// Of a refused request's body only this much is read; the explanation quotes at most 300 characters of it.
constexpr std::size_t fehlerrumpf_hoechstens = 64 * 1024;

long long sekunden(milliseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

std::unexpected<LlmError> unerreichbar(std::string text) {
  return std::unexpected(LlmError::unerreichbar(std::move(text)));
}

std::unexpected<LlmError> unlesbar(std::string text, Verbrauch v) {
  return std::unexpected(LlmError::unlesbar(std::move(text), v));
}

// The body of a refused request, as far as it can be read and at most `fehlerrumpf_hoechstens` bytes.
std::string fehlerrumpf(http::Antwortstrom& strom) {
  std::string rumpf;
  while (rumpf.size() < fehlerrumpf_hoechstens) {
    auto stueck = strom.lesen(std::chrono::hours{1});
    if (!stueck) return {};
    if (stueck->art == http::Stueck::Art::Ende) break;
    rumpf += stueck->daten;
  }
  if (rumpf.size() > fehlerrumpf_hoechstens) rumpf.resize(fehlerrumpf_hoechstens);
  return unicode::reparieren(rumpf);
}

LlmErgebnis bewerten(StromLeser& leser) {
  const Verbrauch v = leser.verbrauch();
  if (leser.zu_gross()) {
    return unlesbar(
        fmt::format("Die KI-Antwort ist länger als {} MB und wurde verworfen.", strom_hoechstens / (1024 * 1024)), v);
  }
  const bool beschaedigt = leser.beschaedigt();
  Strom s = std::move(leser).strom_nehmen();
  auto [gedanken, json] = auswickeln(s.text);
  if (!unicode::trimmen(json).empty()) {
    if (s.finish_reason == "length") return unlesbar("Die KI-Antwort wurde am Ausgabelimit abgeschnitten.", v);
    if (beschaedigt) return unlesbar("Die KI-Antwort wurde nicht vollständig und fehlerfrei übertragen.", v);
    if (!korbel_basis::json::pruefen(json)) {
      return unlesbar("Die KI hat keine vollständige, gültige JSON-Antwort geliefert.", v);
    }
    return LlmAntwort{std::move(json), v};
  }
  const bool mit_gedanken = !unicode::trimmen(s.gedanken).empty() || !unicode::trimmen(gedanken).empty();
  return unlesbar(leere_antwort_deuten(s.finish_reason, mit_gedanken), v);
}

}  // namespace

LlmErgebnis LlmProvider::complete_json(const JsonRequest&) const { return std::unexpected(LlmError::kein_endpunkt()); }

LlmErgebnis LlmProvider::complete_json_live(const JsonRequest& anfrage, const Vorschau&) const {
  return complete_json(anfrage);
}

std::shared_ptr<OpenAiCompatible> OpenAiCompatible::mit_grenzen(std::string url, std::string modell,
                                                                std::optional<std::string> schluessel,
                                                                milliseconds gesamtzeit, milliseconds stillzeit) {
  std::shared_ptr<OpenAiCompatible> p(new OpenAiCompatible());
  while (!url.empty() && url.back() == '/') url.pop_back();
  p->url_ = std::move(url);
  p->modell_ = std::move(modell);
  p->schluessel_ = std::move(schluessel);
  p->gesamtzeit_ = gesamtzeit;
  p->stillzeit_ = stillzeit;
  // The limits travel with each request; without usable limits there is no client at all, so that no call can
  // run unbounded.
  if (gesamtzeit.count() > 0 && stillzeit.count() > 0) p->client_ = korbel_plattform::http::curl_client();
  return p;
}

milliseconds OpenAiCompatible::verbindungszeit() const noexcept { return std::min(gesamtzeit_, verbindung_hoechstens); }

nlohmann::json OpenAiCompatible::body_mit_denkmodus(const std::string& modell, const JsonRequest& anfrage,
                                                    bool denken) {
  nlohmann::json b = nlohmann::json::object();
  b["model"] = modell;
  b["messages"] = nlohmann::json::array({nlohmann::json{{"role", "system"}, {"content", anfrage.system}},
                                         nlohmann::json{{"role", "user"}, {"content", anfrage.user}}});
  b["response_format"] = {{"type", "json_schema"},
                          {"json_schema", {{"name", "antwort"}, {"strict", true}, {"schema", anfrage.schema}}}};
  b["max_tokens"] = anfrage.max_tokens;
  b["temperature"] = 0.2;
  b["stream"] = true;
  b["stream_options"] = {{"include_usage", true}};
  if (!denken) {
    b["chat_template_kwargs"] = {{"enable_thinking", false}};
    b["reasoning_effort"] = "none";
  }
  return b;
}

LlmErgebnis OpenAiCompatible::complete_json(const JsonRequest& anfrage) const { return request_json(anfrage, nullptr); }

LlmErgebnis OpenAiCompatible::complete_json_live(const JsonRequest& anfrage, const Vorschau& vorschau) const {
  return request_json(anfrage, vorschau ? &vorschau : nullptr);
}

LlmErgebnis OpenAiCompatible::request_json(const JsonRequest& anfrage, const Vorschau* vorschau) const {
  if (!client_) {
    return unerreichbar(fmt::format(
        "Die Verbindung zum Modell lässt sich mit diesen Zeitgrenzen nicht einrichten ({} ms insgesamt, {} ms ohne "
        "Daten).",
        gesamtzeit_.count(), stillzeit_.count()));
  }
  http::Anfrage a;
  a.methode = "POST";
  a.url = fmt::format("{}/chat/completions", url_);
  a.kopfzeilen.emplace_back("Content-Type", "application/json");
  if (schluessel_) a.kopfzeilen.emplace_back("Authorization", "Bearer " + *schluessel_);
  a.rumpf =
      body_mit_denkmodus(modell_, anfrage, denken_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  a.verbindungsfrist = verbindungszeit();
  a.gesamtfrist = gesamtzeit_;
  a.stillstandsfrist = stillzeit_;
  a.komprimierung = false;  // every piece must reach the reader at once

  auto strom = client_->oeffnen(a);
  if (!strom) {
    const http::Fehler& f = strom.error();
    if (f.art != http::Fehlerart::Zeitueberschreitung) return unerreichbar(f.text());
    switch (f.frist) {
      case http::Frist::Verbindung:
        return unerreichbar(fmt::format(
            "Das Modell war innerhalb von {} Sekunden nicht zu erreichen — die Verbindung kam nicht zustande.",
            sekunden(verbindungszeit())));
      case http::Frist::Stillstand:
        return unerreichbar(
            fmt::format("Das Modell hat {} Sekunden lang nichts geschickt, nicht einmal den Anfang einer Antwort.",
                        sekunden(stillzeit_)));
      case http::Frist::Gesamt:
      case http::Frist::Keine: break;
    }
    return unerreichbar(
        fmt::format("Das Modell hat innerhalb von {} Sekunden nicht geantwortet.", sekunden(gesamtzeit_)));
  }

  const std::uint16_t status = (*strom)->status();
  if (status < 200 || status > 299) {
    return std::unexpected(LlmError::fehlermeldung(status, ablehnung_deuten(status, fehlerrumpf(**strom))));
  }

  StromLeser leser;
  Arbeitsvorschau vorschau_stand;
  for (;;) {
    auto stueck = (*strom)->lesen(std::chrono::hours{1});
    if (!stueck) {
      const http::Fehler& f = stueck.error();
      if (f.art != http::Fehlerart::Zeitueberschreitung) {
        return unerreichbar(fmt::format("Der Strom des Modells riss ab: {}", f.text()));
      }
      if (f.frist == http::Frist::Gesamt) {
        return unerreichbar(fmt::format(
            "Das Modell hat nicht innerhalb von {} Sekunden zu Ende geantwortet; die Antwort wurde abgebrochen.",
            sekunden(gesamtzeit_)));
      }
      return unerreichbar(fmt::format(
          "Vom Modell kam {} Sekunden lang nichts mehr — der Strom steht. (Spätestens nach {} Minuten wird ohnehin "
          "abgebrochen.)",
          sekunden(stillzeit_), sekunden(gesamtzeit_) / 60));
    }
    if (stueck->art == http::Stueck::Art::Ende) break;
    if (stueck->art != http::Stueck::Art::Daten) continue;
    leser.schlucken_bytes(stueck->daten);
    if (vorschau != nullptr) {
      if (auto v = vorschau_stand.naechste(leser.strom().text)) (*vorschau)(std::move(*v));
    }
    if (leser.fertig() || leser.zu_gross()) break;
  }
  leser.abschliessen();
  return bewerten(leser);
}

}  // namespace korbel_agent::provider
