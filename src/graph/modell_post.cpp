// Mail side of the Graph mapping: messages, folders, addresses and time values.
#include <fmt/format.h>

#include "basis/unicode.hpp"
#include "core/zeit.hpp"
#include "graph/modell.hpp"

namespace korbel_graph::modell {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;

const json* feld(const json& j, std::string_view name) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(name);
  return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> text_feld(const json& j, std::string_view name) {
  const json* w = feld(j, name);
  if (w == nullptr || !w->is_string()) return std::nullopt;
  return w->get<std::string>();
}

const json* zeiger(const json& j, const char* pfad) {
  const json* w = &j;
  std::string_view rest(pfad);
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the "/"
    const auto ende = rest.find('/');
    const std::string_view teil = rest.substr(0, ende);
    if (w->is_array()) {
      if (teil.empty() || teil.find_first_not_of("0123456789") != std::string_view::npos) return nullptr;
      const std::size_t i = std::stoul(std::string(teil));
      if (i >= w->size()) return nullptr;
      w = &(*w)[i];
    } else {
      w = feld(*w, teil);
      if (w == nullptr) return nullptr;
    }
    rest = ende == std::string_view::npos ? std::string_view{} : rest.substr(ende);
  }
  return w;
}

bool ist_html(const json& inhaltstyp) {
  if (!inhaltstyp.is_string()) return false;
  const auto& t = inhaltstyp.get_ref<const std::string&>();
  if (t.size() != 4) return false;
  static constexpr std::string_view html = "html";
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = (t[i] >= 'A' && t[i] <= 'Z') ? static_cast<char>(t[i] - 'A' + 'a') : t[i];
    if (c != html[i]) return false;
  }
  return true;
}

bool ist_besprechung(const json& j) {
  const auto typ = text_feld(j, "@odata.type");
  return typ && typ->size() >= 29 && typ->starts_with("#microsoft.graph.eventMessage");
}

bool leer_oder_blank(std::string_view text) { return korbel_basis::unicode::trimmen(text).empty(); }

namespace {

bool gleich_ohne_gross(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto klein = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (klein(a[i]) != klein(b[i])) return false;
  }
  return true;
}

std::vector<km::Address> adressen(const json& j, std::string_view name) {
  std::vector<km::Address> r;
  const json* liste = feld(j, name);
  if (liste == nullptr || !liste->is_array()) return r;
  for (const json& e : *liste) {
    if (auto a = adresse_aus_json(e)) r.push_back(std::move(*a));
  }
  return r;
}

km::Antwort antwort_aus(const json& j) {
  const json* props = feld(j, "singleValueExtendedProperties");
  if (props == nullptr || !props->is_array()) return km::Antwort::keine;
  for (const json& p : *props) {
    const auto id = text_feld(p, "id");
    if (!id || !gleich_ohne_gross(*id, "Integer 0x1081")) continue;
    const auto wert = text_feld(p, "value");
    if (wert == "102") return km::Antwort::geantwortet;
    if (wert == "103") return km::Antwort::allen_geantwortet;
    if (wert == "104") return km::Antwort::weitergeleitet;
    return km::Antwort::keine;
  }
  return km::Antwort::keine;
}

}  // namespace

km::Zusage zusage_aus(const json& ereignis) {
  const json* antwort = zeiger(ereignis, "/responseStatus/response");
  const std::string a = antwort != nullptr && antwort->is_string() ? antwort->get<std::string>() : "";
  if (a == "accepted") return km::Zusage::zugesagt;
  if (a == "tentativelyAccepted") return km::Zusage::vorbehalt;
  if (a == "declined") return km::Zusage::abgesagt;
  const json* org = feld(ereignis, "isOrganizer");
  return org != nullptr && org->is_boolean() && org->get<bool>() ? km::Zusage::organisator : km::Zusage::offen;
}

namespace {

std::optional<km::Anlass> anlass_aus(const json& j) {
  if (!ist_besprechung(j)) return std::nullopt;
  const json* ereignis = feld(j, "event");
  if (ereignis == nullptr || !ereignis->is_object()) return std::nullopt;
  const json* start = feld(*ereignis, "start");
  if (start == nullptr) return std::nullopt;
  auto beginn = zeit_aus_graph(*start);
  if (!beginn) return std::nullopt;
  km::AnlassTermin t;
  t.start = *beginn;
  if (const json* ende = feld(*ereignis, "end")) {
    if (auto e = zeit_aus_graph(*ende)) t.ende = *e;
  }
  const auto art = text_feld(j, "meetingMessageType");
  t.einladung = art == "meetingRequest"     ? km::Einladungsart::anfrage
                : art == "meetingCancelled" ? km::Einladungsart::absage
                                            : km::Einladungsart::antwort;
  t.zusage = zusage_aus(*ereignis);
  if (const json* ort = zeiger(*ereignis, "/location/displayName"); ort != nullptr && ort->is_string()) {
    t.ort = ort->get<std::string>();
  }
  return km::Anlass{t};
}

std::uint32_t zaehler(const json& j, std::string_view name) {
  const json* w = feld(j, name);
  if (w == nullptr || !w->is_number_integer()) return 0;
  if (w->is_number_unsigned()) return static_cast<std::uint32_t>(w->get<std::uint64_t>());
  const auto v = w->get<std::int64_t>();
  return v < 0 ? 0 : static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<km::Address> adresse_aus_json(const json& j) {
  const json* mail = feld(j, "emailAddress");
  if (mail == nullptr) return std::nullopt;
  auto adresse = text_feld(*mail, "address");
  if (!adresse) return std::nullopt;
  km::Address a;
  a.email = std::move(*adresse);
  if (auto name = text_feld(*mail, "name"); name && !name->empty()) a.name = std::move(*name);
  return a;
}

std::optional<km::Message> message_aus_json(const json& j, std::string_view konto) {
  auto id = text_feld(j, "id");
  if (!id) return std::nullopt;
  km::Message m;
  m.id = ki::ItemId(*id);
  m.account = ki::AccountId(konto);
  m.folder = ki::FolderId(text_feld(j, "parentFolderId").value_or(""));
  m.thread = text_feld(j, "conversationId").value_or(*id);
  if (const json* von = feld(j, "from")) m.from = adresse_aus_json(*von).value_or(km::Address{});
  m.an = adressen(j, "toRecipients");
  m.cc = adressen(j, "ccRecipients");
  m.subject = text_feld(j, "subject").value_or("");
  if (auto empfangen = text_feld(j, "receivedDateTime")) {
    m.received_at = korbel_core::zeit::zeit_aus_iso(*empfangen).value_or(0);
  }
  if (const json* w = feld(j, "isRead"); w != nullptr && w->is_boolean()) m.is_read = w->get<bool>();
  if (const json* w = zeiger(j, "/flag/flagStatus"); w != nullptr && w->is_string()) {
    m.is_flagged = w->get<std::string>() == "flagged";
  }
  if (const json* w = feld(j, "hasAttachments"); w != nullptr && w->is_boolean()) m.has_attachments = w->get<bool>();
  m.antwort = antwort_aus(j);
  const auto vorschau = text_feld(j, "bodyPreview");
  const json* koerper = feld(j, "body");
  const json* typ = koerper != nullptr ? feld(*koerper, "contentType") : nullptr;
  const auto inhalt = koerper != nullptr ? text_feld(*koerper, "content") : std::nullopt;
  if (typ != nullptr && ist_html(*typ)) {
    m.body_html = inhalt;
    m.body_text = vorschau;
  } else if (inhalt) {
    m.body_text = inhalt;
  } else {
    m.body_text = vorschau;
  }
  m.anlass = anlass_aus(j);
  // Graph has no References property of its own (only the raw headers): replies to such a message start their
  // reference chain at its id.
  m.internet_id = text_feld(j, "internetMessageId").value_or("");
  if (const json* k = feld(j, "categories"); k != nullptr && k->is_array()) {
    for (const json& e : *k) {
      if (e.is_string()) m.kategorien.push_back(e.get<std::string>());
    }
  }
  return m;
}

km::FolderRole rolle_aus(const std::optional<std::string>& bekannt, std::string_view anzeige) {
  if (bekannt) {
    const std::string& b = *bekannt;
    if (b == "inbox") return km::FolderRole::inbox;
    if (b == "drafts") return km::FolderRole::drafts;
    if (b == "sentitems") return km::FolderRole::sent;
    if (b == "deleteditems") return km::FolderRole::trash;
    if (b == "junkemail") return km::FolderRole::junk;
    if (b == "archive") return km::FolderRole::archive;
    return km::FolderRole::other;
  }
  const std::string n = korbel_basis::unicode::klein(anzeige);
  if (n == "inbox" || n == "posteingang") return km::FolderRole::inbox;
  if (n == "drafts" || n == "entwürfe" || n == "entwuerfe") return km::FolderRole::drafts;
  if (n == "sent items" || n == "gesendet" || n == "gesendete elemente") return km::FolderRole::sent;
  if (n == "deleted items" || n == "gelöschte elemente" || n == "geloeschte elemente") return km::FolderRole::trash;
  if (n == "junk email" || n == "junk-e-mail") return km::FolderRole::junk;
  if (n == "archive" || n == "archiv") return km::FolderRole::archive;
  return km::FolderRole::other;
}

std::optional<km::Folder> folder_aus_json(const json& j, std::string_view konto) {
  auto id = text_feld(j, "id");
  if (!id) return std::nullopt;
  km::Folder f;
  f.id = ki::FolderId(*id);
  f.account = ki::AccountId(konto);
  f.name = text_feld(j, "displayName").value_or("");
  if (auto eltern = text_feld(j, "parentFolderId")) f.parent = ki::FolderId(*eltern);
  f.role = rolle_aus(text_feld(j, "wellKnownName"), f.name);
  f.total = zaehler(j, "totalItemCount");
  f.unread = zaehler(j, "unreadItemCount");
  return f;
}

// ---- time ----

std::expected<std::int32_t, std::string> versatz_minuten(std::string_view text) {
  const auto fehler = [&] { return std::unexpected(fmt::format("unlesbarer Zeitversatz „{}“", text)); };
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return fehler();
  const int vorzeichen = text[0] == '+' ? 1 : -1;
  std::string ziffern;
  for (const char c : text.substr(1)) {
    if (c == ':') continue;
    if (c < '0' || c > '9') return fehler();
    ziffern.push_back(c);
  }
  if (ziffern.size() != 4) return fehler();
  const auto z = [&](std::size_t i) { return ziffern[i] - '0'; };
  return vorzeichen * (z(0) * 600 + z(1) * 60 + z(2) * 10 + z(3));
}

std::expected<Wanduhr, std::string> wanduhr(const json& datum_zeit) {
  const auto text = text_feld(datum_zeit, "dateTime");
  if (!text) return std::unexpected(std::string("Zeitangabe ohne dateTime"));
  const auto ms = text->size() >= 19 ? korbel_core::zeit::wanduhr_aus_iso(*text) : std::nullopt;
  if (!ms) return std::unexpected(fmt::format("unlesbare Zeitangabe „{}“", *text));
  Wanduhr w{*ms, std::nullopt};
  std::string_view rest = std::string_view(*text).substr(19);
  if (!rest.empty() && rest[0] == '.') {
    std::size_t i = 1;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    rest.remove_prefix(i);
  }
  if (rest.empty()) return w;
  if (rest == "Z" || rest == "z") {
    w.versatz = 0;
    return w;
  }
  auto versatz = versatz_minuten(rest);
  if (!versatz) return std::unexpected(std::move(versatz.error()));
  w.versatz = *versatz;
  return w;
}

std::expected<std::int64_t, std::string> zeit_aus_graph(const json& datum_zeit) {
  auto w = wanduhr(datum_zeit);
  if (!w) return std::unexpected(std::move(w.error()));
  if (w->versatz) return w->ms - static_cast<std::int64_t>(*w->versatz) * 60'000;
  const json* zone = feld(datum_zeit, "timeZone");
  if (zone == nullptr || !zone->is_string() || zone->get<std::string>() == "UTC") return w->ms;
  return std::unexpected(
      fmt::format("Zeitzone „{}“ lässt sich nicht umrechnen — angefordert war UTC", zone->get<std::string>()));
}

std::expected<std::int64_t, std::string> tag_aus_graph(const json& datum_zeit) {
  auto w = wanduhr(datum_zeit);
  if (!w) return std::unexpected(std::move(w.error()));
  std::int64_t ms = w->ms - static_cast<std::int64_t>(w->versatz.value_or(0)) * 60'000 + 43'200'000;
  constexpr std::int64_t tag = 86'400'000;
  std::int64_t q = ms / tag;
  if (ms % tag != 0 && ms < 0) --q;
  return q * tag;
}

json zeit_nach_graph(std::int64_t ms) {
  std::string t = korbel_core::zeit::iso_aus_zeit(ms);
  while (!t.empty() && t.back() == 'Z') t.pop_back();
  return json{{"dateTime", t}, {"timeZone", "UTC"}};
}

}  // namespace korbel_graph::modell
