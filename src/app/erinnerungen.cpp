#include "app/erinnerungen.hpp"

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "basis/json/leser.hpp"
#include "basis/json/struktur.hpp"

namespace korbel_app::erinnerungen {

namespace kj = korbel_basis::json;
namespace km = korbel_core::model;

namespace {

constexpr std::int64_t tag_ms = 86'400'000;
constexpr std::int64_t fenster_ms = 2 * tag_ms;
constexpr std::int64_t aufbewahrung_ms = 7 * tag_ms;
// Years 1 to 9999: the calendar range the all-day rule works in.
constexpr std::int64_t kleinstes_ms = -62'135'596'800'000;
constexpr std::int64_t groesstes_ms = 253'402'300'799'999;

std::string kompakt(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---- reading the stored form ----

constexpr auto kQuittung = kj::struktur<Quittung>(
    "struct Quittung", kj::feld("erledigt", &Quittung::erledigt), kj::feld("bisMs", &Quittung::bisMs),
    kj::feld("gemeldet", &Quittung::gemeldet), kj::feld("zuletztMs", &Quittung::zuletztMs));

}  // namespace

kj::Ergebnis<void> json_lesen(kj::Leser& l, Quittung& q) { return kQuittung.lesen_in(l, q); }

namespace {
constexpr auto kSpeicher = kj::struktur<Speicher>("struct Speicher", kj::feld("minuten", &Speicher::minuten),
                                                  kj::feld("quittungen", &Speicher::quittungen));
}  // namespace

kj::Ergebnis<void> json_lesen(kj::Leser& l, Speicher& s) { return kSpeicher.lesen_in(l, s); }

// ---- the record of a due reminder ----

namespace {
nlohmann::ordered_json erinnerung_wert(const Erinnerung& e) {
  nlohmann::ordered_json j;
  j["schluessel"] = e.schluessel;
  j["konto"] = e.konto;
  j["titel"] = e.titel;
  j["beginnMs"] = e.beginnMs;
  j["ganztaegig"] = e.ganztaegig;
  j["ort"] = e.ort ? nlohmann::ordered_json(*e.ort) : nlohmann::ordered_json(nullptr);
  j["gemeldet"] = e.gemeldet;
  return j;
}
}  // namespace

std::string erinnerung_json(const Erinnerung& e) { return kompakt(erinnerung_wert(e)); }

std::string erinnerungen_json(std::span<const Erinnerung> liste) {
  auto feld = nlohmann::ordered_json::array();
  for (const auto& e : liste) feld.push_back(erinnerung_wert(e));
  return kompakt(feld);
}

std::string schluessel(std::string_view konto, std::string_view id, std::int64_t beginn_ms) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  j.push_back(std::string(konto));
  j.push_back(std::string(id));
  j.push_back(beginn_ms);
  return kompakt(j);
}

// ---- local midnight of all-day events ----

namespace {

const date::time_zone* ortszone(Zone zone) {
  if (zone) return zone;
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return nullptr;  // no time-zone database: all-day instants stay as stored
  }
}

// The instant at which the local date `tag` begins; the earlier one where it occurs twice, none where the
// clock skips it.
std::optional<std::int64_t> mitternacht(const date::time_zone& z, date::local_days tag) {
  using namespace std::chrono;
  auto info = z.get_info(tag);
  if (info.result == date::local_info::nonexistent) return std::nullopt;
  auto utc = date::sys_seconds(tag.time_since_epoch()) - info.first.offset;
  return duration_cast<milliseconds>(utc.time_since_epoch()).count();
}

}  // namespace

std::int64_t ortsdatum(std::int64_t ms, Zone zone) {
  using namespace std::chrono;
  if (ms < kleinstes_ms || ms > groesstes_ms) return ms;
  const date::time_zone* z = ortszone(zone);
  if (!z) return ms;
  try {
    const date::sys_time<milliseconds> zeit{milliseconds(ms)};
    if (ms % tag_ms == 0) {
      auto tag = date::local_days(floor<date::days>(zeit).time_since_epoch());
      return mitternacht(*z, tag).value_or(ms);
    }
    auto ortszeit = z->to_local(zeit);
    auto tag = floor<date::days>(ortszeit);
    std::int64_t m = mitternacht(*z, tag).value_or(ms);
    std::int64_t n = mitternacht(*z, tag + date::days(1)).value_or(ms);
    return ms - m > n - ms ? n : m;
  } catch (const std::exception&) {
    return ms;
  }
}

std::int64_t jetzt_ms() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

// ---- the settings ----

std::expected<Speicher, std::string> Speicher::lesen(korbel_store::Store& store, std::string_view konto, bool vorgabe) {
  auto wert = store.konto_wert(konto, schluessel_einstellungen);
  if (!wert) return std::unexpected(wert.error().text());
  if (!*wert) {
    Speicher s;
    s.minuten = vorgabe ? 15 : -1;
    return s;
  }
  auto s = kj::aus_text<Speicher>(**wert);
  if (!s) return std::unexpected("Kalendererinnerungen nicht lesbar: " + s.error().text());
  return std::move(*s);
}

std::string Speicher::als_json() const {
  nlohmann::ordered_json j;
  j["minuten"] = minuten;
  auto& q = j["quittungen"] = nlohmann::ordered_json::object();
  for (const auto& [k, v] : quittungen) {
    q[k] = nlohmann::ordered_json{
        {"erledigt", v.erledigt}, {"bisMs", v.bisMs}, {"gemeldet", v.gemeldet}, {"zuletztMs", v.zuletztMs}};
  }
  return kompakt(j);
}

std::expected<void, std::string> Speicher::speichern(korbel_store::Store& store, std::string_view konto) const {
  const std::string text = als_json();
  auto bisher = store.konto_wert(konto, schluessel_einstellungen);
  if (!bisher) return std::unexpected(bisher.error().text());
  if (*bisher && **bisher == text) return {};
  if (auto r = store.set_konto_wert(konto, schluessel_einstellungen, text); !r) {
    return std::unexpected(r.error().text());
  }
  return {};
}

std::expected<void, std::string> Speicher::einstellen(std::int32_t neu) {
  if (neu < -1 || neu > 1440) {
    return std::unexpected(std::string("Der Vorlauf muss zwischen 0 und 1440 Minuten liegen (-1 schaltet aus)."));
  }
  minuten = neu;
  return {};
}

std::expected<void, std::string> Speicher::quittieren(std::string_view name, std::optional<std::uint32_t> schlummer,
                                                      std::int64_t jetzt) {
  if (schlummer && (*schlummer < 1 || *schlummer > 1440)) {
    return std::unexpected(std::string("Schlummerzeit muss zwischen 1 und 1440 Minuten liegen."));
  }
  auto it = quittungen.find(std::string(name));
  if (it == quittungen.end()) return std::unexpected(std::string("Diese Erinnerung ist nicht mehr verfügbar."));
  it->second.erledigt = !schlummer;
  it->second.bisMs = schlummer ? jetzt + static_cast<std::int64_t>(*schlummer) * 60'000 : jetzt;
  it->second.gemeldet = false;
  return {};
}

void Speicher::gemeldet(std::string_view name) {
  auto it = quittungen.find(std::string(name));
  if (it != quittungen.end()) it->second.gemeldet = true;
}

std::vector<Erinnerung> Speicher::faellig(std::span<const km::CalendarEvent> termine, std::int64_t jetzt, Zone zone) {
  std::erase_if(quittungen, [&](const auto& e) { return e.second.zuletztMs < jetzt - aufbewahrung_ms; });
  std::vector<Erinnerung> liste;
  if (minuten < 0) return liste;
  const std::int64_t vorlauf = static_cast<std::int64_t>(minuten) * 60'000;
  for (const auto& t : termine) {
    const std::int64_t s = t.ganztaegig ? ortsdatum(t.beginn_ms, zone) : t.beginn_ms;
    const std::int64_t e = t.ganztaegig ? ortsdatum(t.ende_ms, zone) : t.ende_ms;
    const bool faellig = s >= jetzt - tag_ms && jetzt < std::max(s + 60'000, e) && jetzt >= s - vorlauf;
    if (!faellig) continue;
    auto name = schluessel(t.account.text(), t.id.text(), t.beginn_ms);
    auto& q = quittungen[name];
    if (q.zuletztMs == 0) q.zuletztMs = jetzt;
    if (q.erledigt || q.bisMs > jetzt) continue;
    liste.push_back(Erinnerung{std::move(name), t.account.text(), t.titel, s, t.ganztaegig, t.ort, q.gemeldet});
  }
  std::stable_sort(liste.begin(), liste.end(),
                   [](const Erinnerung& a, const Erinnerung& b) { return a.beginnMs < b.beginnMs; });
  return liste;
}

std::expected<Geladen, std::string> laden(korbel_store::Store& store, std::string_view konto, bool vorgabe,
                                          std::int64_t jetzt, Zone zone) {
  auto speicher = Speicher::lesen(store, konto, vorgabe);
  if (!speicher) return std::unexpected(std::move(speicher.error()));
  auto termine = store.termine_zwischen(konto, jetzt - fenster_ms, jetzt + fenster_ms);
  if (!termine) return std::unexpected(termine.error().text());
  Geladen g{std::move(*speicher), {}};
  g.faellig = g.speicher.faellig(*termine, jetzt, zone);
  return g;
}

}  // namespace korbel_app::erinnerungen
