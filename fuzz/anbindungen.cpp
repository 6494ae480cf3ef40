// Fuzz target: what a company system or the spam-filter relay sends or leaves behind — the connections file (its
// tool schemas checked, and each tool's body template checked as a call's arguments against them), a base address,
// a system's answer (as one JSON document with the key removed, and as server-sent events of an MCP answer), the
// relay's base address, its stored sign-in and its RFC 3339 times. The first byte picks the reader; each checks
// what must hold of an accepted value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/anbindungen.hpp"
#include "app/anbindungen/transport.hpp"
#include "app/anbindungen/url.hpp"
#include "plattform/http.hpp"
#include "app/sendrik/sendrik.hpp"

namespace an = korbel_app::anbindungen;
namespace se = korbel_app::sendrik;

namespace {

void verbindungen(std::string_view text) {
  auto k = an::konfiguration_aus_text(text);
  if (!k) return;
  (void)k->pruefen();
  // A tool's body template stands in for the arguments of a call, which are checked against its schema.
  for (const auto& v : k->verbindungen) {
    for (const auto& t : v.werkzeuge) {
      auto argumente = t.rumpf && t.rumpf->is_object() ? *t.rumpf : nlohmann::json::object();
      (void)v.vorbereiten(t, argumente);
    }
  }
  // The file the program writes must read back to the same record.
  auto wieder = an::konfiguration_aus_text(an::huebsch(*k));
  if (!wieder || an::kompakt(*wieder) != an::kompakt(*k)) std::abort();
}

// The answer body in pieces of up to 4 KiB, as the network hands it over.
class Antwort final : public korbel_plattform::http::Antwortstrom {
 public:
  explicit Antwort(std::string_view rumpf) : rest_(rumpf) {}
  std::uint16_t status() const override { return 200; }
  const korbel_plattform::http::Kopfzeilen& kopfzeilen() const override { return kopf_; }
  std::expected<korbel_plattform::http::Stueck, korbel_plattform::http::Fehler> lesen(
      std::chrono::milliseconds) override {
    korbel_plattform::http::Stueck s;
    if (rest_.empty()) return s;
    s.art = korbel_plattform::http::Stueck::Art::Daten;
    s.daten = rest_.substr(0, 4096);
    rest_.remove_prefix(s.daten.size());
    return s;
  }

 private:
  std::string_view rest_;
  korbel_plattform::http::Kopfzeilen kopf_;
};

void ereignisse(std::string_view text) {
  // The whole text as one answer: the key "k" survives nowhere in what is read (no literal, number or replacement
  // text holds the letter).
  Antwort antwort(text);
  const auto wert = an::transport::json_lesen(antwort, std::string("k"));
  if (wert && wert->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).find('k') != std::string::npos) {
    std::abort();
  }
  std::string_view rest = text;
  while (auto ende = an::transport::ereignis_ende(rest)) {
    const auto [stelle, laenge] = *ende;
    if ((laenge != 2 && laenge != 4) || stelle + laenge > rest.size()) std::abort();
    (void)an::transport::ereignis(rest.substr(0, stelle), 7);
    rest.remove_prefix(stelle + laenge);
  }
}

void zeiten(std::string_view text) {
  const auto sekunden = se::rfc3339_sekunden(text);
  if (!sekunden) return;
  // A time that was read must be written and read again as the same second (inside the years 0000 to 9999).
  const auto geschrieben = se::rfc3339_text(*sekunden * 1000);
  if (geschrieben && se::rfc3339_sekunden(*geschrieben) != sekunden) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(daten) + 1, groesse - 1);
  switch (daten[0] % 6) {
    case 0: verbindungen(text); break;
    case 1: (void)an::adresse_lesen(text); break;
    case 2: ereignisse(text); break;
    case 3: {
      auto b = se::basis(text);
      if (b && (!b->starts_with("https://") || !b->ends_with('/'))) std::abort();
      break;
    }
    case 4: {
      auto z = se::zugang_lesen(text);
      if (!z) break;
      auto w = se::zugang_lesen(se::zugang_text(*z));
      if (!w || w->server != z->server || w->refresh != z->refresh || w->until != z->until) std::abort();
      break;
    }
    default: zeiten(text); break;
  }
  return 0;
}
