#include "shell/befehle/mail_rahmen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <variant>

#include "app/api.hpp"
#include "core/mutation_json.hpp"
#include "shell/befehle/nachpruefung.hpp"
#include "shell/laufzeit.hpp"
#include "store/store.hpp"

namespace korbel::befehle::mail {
namespace {

namespace kb = korbel_core::backend;

// The message a move or deletion takes away, or none for every other change.
std::optional<std::string> weggenommene(const std::string& payload) {
  auto m = kb::mutation_aus_json(payload);
  if (!m) return std::nullopt;
  if (const auto* v = std::get_if<kb::Mutation::Move>(&m->wert)) return v->id.text();
  if (const auto* d = std::get_if<kb::Mutation::Delete>(&m->wert)) return d->id.text();
  return std::nullopt;
}

// Fetches back every message whose move or deletion the replay gave up on and that is missing here: the server
// still holds it, so the user must still see it. Answers whether anything came back.
bool abgewiesene_zurueckholen(korbel_app::api::Api& api, const std::string& konto) {
  auto offen = api.store().outbox_offen(konto);
  if (!offen) return false;
  bool zurueck = false;
  for (const auto& e : *offen) {
    if (e.attempts < korbel_store::versuche_grenze) continue;
    auto id = weggenommene(e.payload);
    if (!id) continue;
    auto hier = api.store().message_row(konto, *id);
    if (!hier || *hier) continue;
    auto r = api.nachricht_auffrischen(*id, konto);
    zurueck = zurueck || (r && *r);
  }
  return zurueck;
}

// How many jobs of the core's mailboxes the replay gave up on (the server refused them every time).
std::size_t aufgegebene(korbel_app::api::Api& api) {
  std::vector<std::string> konten;
  if (!api.hauptkonto().empty()) konten.push_back(api.hauptkonto());
  for (const auto& teil : api.teilkonten()) konten.push_back(teil.name);
  std::size_t n = 0;
  for (const auto& konto : konten) {
    auto offen = api.store().outbox_offen(konto);
    if (!offen) continue;
    n += static_cast<std::size_t>(std::count_if(
        offen->begin(), offen->end(), [](const auto& e) { return e.attempts >= korbel_store::versuche_grenze; }));
  }
  return n;
}

}  // namespace

std::int64_t jetzt_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ms.count() < 0 ? 0 : ms.count();
}

std::optional<std::string> getrimmt(const std::optional<std::string>& konto) {
  if (!konto) return std::nullopt;
  const auto anfang = konto->find_first_not_of(" \t\r\n\f\v");
  if (anfang == std::string::npos) return std::nullopt;
  const auto ende = konto->find_last_not_of(" \t\r\n\f\v");
  return konto->substr(anfang, ende + 1 - anfang);
}

std::string abbruchtext(std::string_view vorlage, std::string_view beschreibung) {
  std::string text(vorlage);
  if (auto stelle = text.find("{}"); stelle != std::string::npos) text.replace(stelle, 2, beschreibung);
  return text;
}

korbel_app::api::ApiErgebnis<std::uint64_t> postausgang_leeren(korbel_app::api::Api& api,
                                                               std::atomic<std::uint64_t>& stand, bool zurueckholen) {
  // A change given up now shows the server's state again (the replay took the message back): the views reload.
  const auto vorher = aufgegebene(api);
  auto n = api.postausgang_leeren(jetzt_ms());
  bool geaendert = aufgegebene(api) > vorher;
  if (zurueckholen) {
    if (!api.hauptkonto().empty()) geaendert = abgewiesene_zurueckholen(api, api.hauptkonto()) || geaendert;
    for (const auto& teil : api.teilkonten()) geaendert = abgewiesene_zurueckholen(api, teil.name) || geaendert;
  }
  if (geaendert) stand.fetch_add(1);
  return n;
}

namespace {

// The replay as a detached job; none without a core.
std::function<void()> nachzug(std::shared_ptr<Kern> kern, std::shared_ptr<std::atomic<std::uint64_t>> stand,
                              Geteilt<std::optional<std::string>> hinweis, Nachzug art) {
  if (!kern) return {};
  if (!stand) stand = std::make_shared<std::atomic<std::uint64_t>>(0);
  return [kern = std::move(kern), stand = std::move(stand), hinweis = std::move(hinweis), art] {
    auto k = kern->sperren();
    if (!k) return;
    auto n = postausgang_leeren(**k, *stand, art == Nachzug::zaehlen);
    if (n && *n > 0 && art != Nachzug::still) stand->fetch_add(1);
    nachpruefung_planen(**k, kern, stand);
    if (!n && art == Nachzug::melden && hinweis) {
      hinweis_setzen(hinweis, fmt::format("Die Nachricht liegt im Postausgang, ging aber noch nicht hinaus: {}",
                                          n.error().text()));
    }
  };
}

}  // namespace

void postausgang_nachziehen(Ruf& ruf, Nachzug art) {
  const auto& z = ruf.zustand();
  if (auto job = nachzug(z.kern, z.stand, z.hinweis, art)) ruf.hintergrund(std::move(job));
}

void postausgang_nachziehen(Laufzeit& laufzeit, std::shared_ptr<Kern> kern,
                            std::shared_ptr<std::atomic<std::uint64_t>> stand,
                            Geteilt<std::optional<std::string>> hinweis, Nachzug art) {
  if (auto job = nachzug(std::move(kern), std::move(stand), std::move(hinweis), art)) {
    laufzeit.blockierend(std::move(job));
  }
}

}  // namespace korbel::befehle::mail
