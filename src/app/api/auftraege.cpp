// Assistant jobs: everything one model call needs, assembled from stored mail on a read view's connection.
#include <fmt/format.h>

#include <chrono>

#include "agent/provider.hpp"
#include "app/api.hpp"
#include "app/api/intern.hpp"

namespace korbel_app::api {

namespace {

std::optional<korbel_agent::anrede::Anrede> form_aus(korbel_store::Anrede a) {
  return a == korbel_store::Anrede::du ? korbel_agent::anrede::Anrede::du : korbel_agent::anrede::Anrede::sie;
}

bool gleich_ohne_ascii_fall(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto k = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (k(a[i]) != k(b[i])) return false;
  }
  return true;
}

std::string name_des(const korbel_store::MessageRow& m) { return m.from_name ? *m.from_name : m.from_email; }

std::string modellname(const ModellGriff& m) { return m ? m->name() : std::string(); }

}  // namespace

std::string AssistAuftrag::modell() const { return modellname(modell_griff); }
std::string Schreibauftrag::modell() const { return modellname(modell_griff); }
std::string Wunschauftrag::modell() const { return modellname(modell_griff); }

std::string zeitpunkt(std::int64_t ms) {
  using namespace std::chrono;
  const sys_seconds t = floor<seconds>(sys_time<milliseconds>(milliseconds(ms)));
  const auto tag = floor<days>(t);
  const year_month_day ymd(tag);
  const hh_mm_ss<seconds> uhr(t - tag);
  return fmt::format("{:02}.{:02}.{} {:02}:{:02}", static_cast<unsigned>(ymd.day()), static_cast<unsigned>(ymd.month()),
                     static_cast<int>(ymd.year()), uhr.hours().count(), uhr.minutes().count());
}

ApiErgebnis<AssistAuftrag> auftrag_bauen(korbel_store::Store& store, std::string_view konto, std::string_view id,
                                         ModellGriff modell) {
  auto zeile = store.message_row(konto, id);
  if (!zeile) return std::unexpected(ApiError(zeile.error()));
  if (!*zeile) return std::unexpected(ApiError::not_found(std::string(id)));
  const auto& m = **zeile;

  std::vector<korbel_agent::assist::FadenTeil> faden;
  // A broken thread read only leaves the job without its thread.
  if (auto liste = store.faden(konto, m.thread, 20)) {
    for (const auto& f : *liste) {
      if (f.id == id) continue;
      std::string text = f.body_text.value_or("");
      if (intern::leer(text)) continue;
      faden.push_back(
          {zeitpunkt(f.received_at), name_des(f), std::move(text), gleich_ohne_ascii_fall(f.from_email, konto)});
    }
  }

  std::optional<korbel_agent::anrede::Anrede> form;
  auto gemerkt = store.anrede_lesen(konto, m.from_email);
  if (!gemerkt) return std::unexpected(ApiError(gemerkt.error()));
  if (*gemerkt) {
    form = form_aus((*gemerkt)->anrede);
  } else {
    // Only a sure finding is passed on; a guess would put the wrong form into a reply.
    auto befund = korbel_agent::anrede::anrede(m.body_text.value_or(""));
    if (befund.sicherheit == korbel_agent::anrede::Sicherheit::Sicher) form = befund.form();
  }

  return AssistAuftrag{std::move(modell),        std::string(konto), name_des(m), m.subject,
                       m.body_text.value_or(""), std::move(faden),   form};
}

ApiErgebnis<Schreibauftrag> schreibauftrag_bauen(korbel_store::Store& store, std::string_view konto,
                                                 std::string_view text, std::string_view betreff,
                                                 std::string_view empfaenger, ModellGriff modell) {
  std::vector<std::string_view> teile;
  std::size_t anfang = 0;
  for (std::size_t i = 0; i <= empfaenger.size(); ++i) {
    if (i == empfaenger.size() || empfaenger[i] == ',' || empfaenger[i] == ';') {
      auto t = intern::getrimmt(empfaenger.substr(anfang, i - anfang));
      if (!t.empty()) teile.push_back(t);
      anfang = i + 1;
    }
  }
  std::optional<korbel_agent::anrede::Anrede> form;
  if (teile.size() == 1) {
    auto gemerkt = store.anrede_lesen(konto, teile.front());
    if (!gemerkt) return std::unexpected(ApiError(gemerkt.error()));
    if (*gemerkt) form = form_aus((*gemerkt)->anrede);
  }
  return Schreibauftrag{std::move(modell),
                        std::string(konto),
                        korbel_agent::anrede::ohne_zitat(text),
                        std::string(intern::getrimmt(betreff)),
                        std::string(intern::getrimmt(empfaenger)),
                        form};
}

Wunschauftrag wunschauftrag_bauen(std::string_view konto, std::string_view anweisung, std::string_view vorlage,
                                  ModellGriff modell) {
  return Wunschauftrag{std::move(modell), std::string(konto), std::string(intern::getrimmt(anweisung)),
                       std::string(vorlage)};
}

}  // namespace korbel_app::api
