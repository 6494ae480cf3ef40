#include "testing/fake_ews_zustand.hpp"

#include "testing/fake_ews_xml.hpp"

#include <algorithm>
#include <chrono>

namespace korbel_testing::ews_intern {

namespace {

int64_t jetzt_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

struct Standardordner {
  const char* rolle;
  const char* name;
  const char* klasse;
};

// The well-known folders below the top of the information store, as a German mailbox names them.
constexpr Standardordner standardordner[] = {
    {"inbox", "Posteingang", "IPF.Note"},
    {"drafts", "Entwürfe", "IPF.Note"},
    {"sentitems", "Gesendete Elemente", "IPF.Note"},
    {"deleteditems", "Gelöschte Elemente", "IPF.Note"},
    {"junkemail", "Junk-E-Mail", "IPF.Note"},
    {"outbox", "Postausgang", "IPF.Note"},
    {"calendar", "Kalender", "IPF.Appointment"},
    {"contacts", "Kontakte", "IPF.Contact"},
    {"tasks", "Aufgaben", "IPF.Task"},
    {"notes", "Notizen", "IPF.StickyNote"},
};

std::vector<std::string> zerlegen(std::string_view text, char trenner) {
  std::vector<std::string> teile;
  std::size_t pos = 0;
  while (true) {
    const auto ende = text.find(trenner, pos);
    teile.emplace_back(text.substr(pos, ende == std::string_view::npos ? ende : ende - pos));
    if (ende == std::string_view::npos) return teile;
    pos = ende + 1;
  }
}

std::optional<uint64_t> zahl(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

Zustand::Zustand(std::string_view adresse, std::string_view anzeigename) : adresse_(adresse) {
  postfach_anlegen(adresse, anzeigename);
}

std::string Zustand::neue_id(std::string_view art) {
  // Real ids are Base64 blobs; these are too, so that "+", "/" and "=" reach the client's escaping.
  const std::string kopf = art == "ordner" ? "AQMkA" : art == "anhang" ? "AAMkAnh" : "AAMkA";
  return kopf + ews_xml::b64("korbel/fake?" + std::string(art) + "=" + std::to_string(++zaehler_));
}

std::string Zustand::neuer_schluessel() { return "CQAAABYAAA" + ews_xml::b64("ck>" + std::to_string(++zaehler_)); }

void Zustand::postfach_anlegen(std::string_view adresse, std::string_view anzeigename) {
  const std::string schluessel = ews_xml::klein(adresse);
  if (postfaecher_.contains(schluessel)) return;
  postfaecher_.emplace(schluessel, Postfach{std::string(adresse), std::string(anzeigename), false});
  const std::string wurzel = ordner_anlegen({}, "", "", "root", adresse);
  const std::string oben =
      ordner_anlegen(wurzel, "Oberste Ebene des Informationsspeichers", "", "msgfolderroot", adresse);
  for (const auto& s : standardordner) ordner_anlegen(oben, s.name, s.klasse, s.rolle, adresse);
}

Postfach* Zustand::postfach(std::string_view adresse) {
  const auto it = postfaecher_.find(ews_xml::klein(adresse));
  return it == postfaecher_.end() ? nullptr : &it->second;
}

std::string Zustand::ordner_anlegen(std::string_view eltern, std::string_view name, std::string_view klasse,
                                    std::string_view rolle, std::string_view postfach) {
  std::string besitzer(postfach);
  if (!eltern.empty()) {
    const OrdnerEintrag* e = ordner(eltern);
    if (e == nullptr) return {};
    if (besitzer.empty()) besitzer = e->o.postfach;
  }
  if (besitzer.empty()) besitzer = adresse_;
  OrdnerEintrag neu;
  neu.o.id = neue_id("ordner");
  neu.o.change_key = neuer_schluessel();
  neu.o.eltern = std::string(eltern);
  neu.o.name = std::string(name);
  neu.o.klasse = std::string(klasse);
  neu.o.rolle = std::string(rolle);
  neu.o.postfach = besitzer;
  neu.folge = ++zaehler_;
  const std::string id = neu.o.id;
  ordner_.emplace(id, std::move(neu));
  melden(Ereignis{"CreatedEvent", 0, true, id, ordner_.at(id).o.change_key, std::string(eltern), {}, {}});
  return id;
}

OrdnerEintrag* Zustand::ordner(std::string_view id) {
  const auto it = ordner_.find(id);
  return it == ordner_.end() ? nullptr : &it->second;
}

std::string Zustand::rollen_id(std::string_view rolle, std::string_view postfach) const {
  const std::string besitzer = ews_xml::klein(postfach.empty() ? std::string_view(adresse_) : postfach);
  for (const auto& [id, e] : ordner_) {
    if (e.o.rolle == rolle && ews_xml::klein(e.o.postfach) == besitzer) return id;
  }
  return {};
}

std::vector<OrdnerEintrag*> Zustand::unterordner(std::string_view id) {
  std::vector<OrdnerEintrag*> liste;
  for (auto& [k, e] : ordner_) {
    if (e.o.eltern == id) liste.push_back(&e);
  }
  std::sort(liste.begin(), liste.end(), [](auto* a, auto* b) { return a->folge < b->folge; });
  return liste;
}

bool Zustand::ordner_loeschen(std::string_view id_ansicht) {
  const std::string id(id_ansicht);
  OrdnerEintrag* e = ordner(id);
  if (e == nullptr) return false;
  for (OrdnerEintrag* u : unterordner(id)) ordner_loeschen(std::string(u->o.id));
  for (Eintrag* i : im_ordner(id)) loeschen(std::string(i->n.id));
  Ereignis weg{"DeletedEvent", 0, true, e->o.id, e->o.change_key, e->o.eltern, {}, {}};
  ordner_.erase(ordner_.find(id));
  melden(std::move(weg));
  return true;
}

void Zustand::ordner_geaendert(std::string_view id) {
  OrdnerEintrag* e = ordner(id);
  if (e == nullptr) return;
  e->o.change_key = neuer_schluessel();
  melden(Ereignis{"ModifiedEvent", 0, true, e->o.id, e->o.change_key, e->o.eltern, {}, {}});
}

std::vector<FakeOrdner> Zustand::alle_ordner() const {
  std::vector<const OrdnerEintrag*> liste;
  for (const auto& [k, e] : ordner_) liste.push_back(&e);
  std::sort(liste.begin(), liste.end(), [](auto* a, auto* b) { return a->folge < b->folge; });
  std::vector<FakeOrdner> aus;
  for (const auto* e : liste) aus.push_back(e->o);
  return aus;
}

std::string Zustand::ablegen(std::string_view ordner_id, FakeNachricht n, bool neue_post) {
  if (ordner(ordner_id) == nullptr) return {};
  Eintrag e;
  n.id = neue_id("nachricht");
  n.change_key = neuer_schluessel();
  n.ordner = std::string(ordner_id);
  if (n.internet_id.empty()) n.internet_id = "<fake." + std::to_string(zaehler_) + "@fake.example.org>";
  if (n.empfangen == 0) n.empfangen = jetzt_ms() / 1000 * 1000;
  for (auto& a : n.anhaenge) {
    if (a.id.empty()) a.id = neue_id("anhang");
  }
  e.n = std::move(n);
  e.erstellt = ++takt_;
  e.folge = ++zaehler_;
  const std::string id = e.n.id;
  const Ereignis neu{"CreatedEvent", 0, false, id, e.n.change_key, e.n.ordner, {}, {}};
  vermerken(e);
  eintraege_.emplace(id, std::move(e));
  if (neue_post) {
    Ereignis post = neu;
    post.art = "NewMailEvent";
    melden(std::move(post));
  }
  melden(neu);
  return id;
}

Eintrag* Zustand::eintrag(std::string_view id) {
  const auto it = eintraege_.find(id);
  return it == eintraege_.end() ? nullptr : &it->second;
}

bool Zustand::aendern(std::string_view id, const std::function<void(FakeNachricht&)>& aenderung) {
  Eintrag* e = eintrag(id);
  if (e == nullptr) return false;
  FakeNachricht neu = e->n;
  aenderung(neu);
  neu.id = e->n.id;
  neu.change_key = e->n.change_key;
  neu.ordner = e->n.ordner;
  for (auto& a : neu.anhaenge) {
    if (a.id.empty()) a.id = neue_id("anhang");
  }
  if (neu == e->n) return true;
  FakeNachricht ohne_lesen = neu;
  ohne_lesen.gelesen = e->n.gelesen;
  austragen(*e);
  ++takt_;
  if (ohne_lesen == e->n) {
    e->gelesen = takt_;
  } else {
    e->inhalt = takt_;
    if (neu.gelesen != e->n.gelesen) e->gelesen = takt_;
  }
  neu.change_key = neuer_schluessel();
  e->n = std::move(neu);
  vermerken(*e);
  melden(Ereignis{"ModifiedEvent", 0, false, e->n.id, e->n.change_key, e->n.ordner, {}, {}});
  return true;
}

void Zustand::grabstein(Eintrag& e) {
  OrdnerEintrag* o = ordner(e.n.ordner);
  if (o == nullptr) return;
  o->grabsteine.push_back(Grabstein{e.n.id, e.n.change_key, ++takt_, e.erstellt});
}

std::string Zustand::verschieben(std::string_view id_ansicht, std::string_view ziel) {
  const std::string id(id_ansicht);  // may view into the entry that is about to move
  Eintrag* e = eintrag(id);
  if (e == nullptr || ordner(ziel) == nullptr) return {};
  grabstein(*e);
  austragen(*e);
  Eintrag neu = std::move(*e);
  eintraege_.erase(eintraege_.find(id));
  const std::string alte_id = neu.n.id;
  const std::string alte_eltern = neu.n.ordner;
  neu.n.id = neue_id("nachricht");
  neu.n.change_key = neuer_schluessel();
  neu.n.ordner = std::string(ziel);
  neu.erstellt = ++takt_;
  neu.inhalt = 0;
  neu.gelesen = 0;
  const std::string neue = neu.n.id;
  const std::string schluessel = neu.n.change_key;
  vermerken(neu);
  eintraege_.emplace(neue, std::move(neu));
  melden(Ereignis{"MovedEvent", 0, false, neue, schluessel, std::string(ziel), alte_id, alte_eltern});
  return neue;
}

bool Zustand::loeschen(std::string_view id_ansicht) {
  const std::string id(id_ansicht);
  Eintrag* e = eintrag(id);
  if (e == nullptr) return false;
  grabstein(*e);
  Ereignis weg{"DeletedEvent", 0, false, e->n.id, e->n.change_key, e->n.ordner, {}, {}};
  austragen(*e);
  eintraege_.erase(eintraege_.find(id));
  melden(std::move(weg));
  return true;
}

std::vector<Eintrag*> Zustand::im_ordner_ungeordnet(std::string_view ordner_id) {
  std::vector<Eintrag*> liste;
  for (auto& [k, e] : eintraege_) {
    if (e.n.ordner == ordner_id) liste.push_back(&e);
  }
  return liste;
}

void Zustand::vermerken(const Eintrag& e) {
  auto it = wandel_.find(e.n.ordner);
  if (it == wandel_.end()) it = wandel_.emplace(e.n.ordner, std::set<std::pair<uint64_t, std::string>>{}).first;
  it->second.emplace(e.letzter(), e.n.id);
}

void Zustand::austragen(const Eintrag& e) {
  if (const auto it = wandel_.find(e.n.ordner); it != wandel_.end()) it->second.erase({e.letzter(), e.n.id});
}

std::vector<Eintrag*> Zustand::geaendert_seit(std::string_view ordner_id, uint64_t stand, std::size_t hoechstens,
                                              const std::function<bool(const Eintrag&)>& auslassen) {
  std::vector<Eintrag*> liste;
  const auto it = wandel_.find(ordner_id);
  if (it == wandel_.end()) return liste;
  for (auto w = it->second.lower_bound({stand + 1, std::string()}); w != it->second.end(); ++w) {
    if (liste.size() >= hoechstens) break;
    Eintrag* e = eintrag(w->second);
    if (e != nullptr && !auslassen(*e)) liste.push_back(e);
  }
  return liste;
}

std::vector<Eintrag*> Zustand::im_ordner(std::string_view ordner_id) {
  std::vector<Eintrag*> liste = im_ordner_ungeordnet(ordner_id);
  std::sort(liste.begin(), liste.end(), [](auto* a, auto* b) { return a->folge < b->folge; });
  return liste;
}

const FakeAnhang* Zustand::anhang(std::string_view id) const {
  for (const auto& [k, e] : eintraege_) {
    for (const auto& a : e.n.anhaenge) {
      if (a.id == id) return &a;
    }
  }
  return nullptr;
}

std::string Zustand::sync_zustand(std::string_view ordner_id, uint64_t stand) const {
  return ews_xml::b64("korbel-fake-sync|" + std::to_string(generation_) + "|" + std::string(ordner_id) + "|" +
                      std::to_string(stand));
}

std::optional<uint64_t> Zustand::sync_lesen(std::string_view text, std::string_view ordner_id) const {
  const auto roh = ews_xml::b64_lesen(text);
  if (!roh) return std::nullopt;
  const auto teile = zerlegen(*roh, '|');
  if (teile.size() != 4 || teile[0] != "korbel-fake-sync" || zahl(teile[1]) != generation_ || teile[2] != ordner_id) {
    return std::nullopt;
  }
  const auto stand = zahl(teile[3]);
  if (!stand || *stand > takt_) return std::nullopt;
  return stand;
}

std::string Zustand::abonnieren(bool strom, bool alle_ordner, std::set<std::string, std::less<>> ordner_ids,
                                std::set<std::string, std::less<>> arten) {
  Abo abo;
  abo.id = "JwBkYjVw" + ews_xml::b64("korbel-fake-abo-" + std::to_string(++zaehler_));
  abo.strom = strom;
  abo.alle_ordner = alle_ordner;
  abo.ordner = std::move(ordner_ids);
  abo.arten = std::move(arten);
  const std::string id = abo.id;
  abos_.emplace(id, std::move(abo));
  return id;
}

Abo* Zustand::abo(std::string_view id) {
  const auto it = abos_.find(id);
  return it == abos_.end() ? nullptr : &it->second;
}

std::string Zustand::wasserzeichen(const Abo& abo, std::size_t stand) const {
  return ews_xml::b64("korbel-fake-wz|" + abo.id + "|" + std::to_string(stand));
}

std::optional<std::size_t> Zustand::wasserzeichen_lesen(const Abo& abo, std::string_view text) const {
  const auto roh = ews_xml::b64_lesen(text);
  if (!roh) return std::nullopt;
  const auto teile = zerlegen(*roh, '|');
  if (teile.size() != 3 || teile[0] != "korbel-fake-wz" || teile[1] != abo.id) return std::nullopt;
  const auto stand = zahl(teile[2]);
  if (!stand || *stand > abo.verlauf.size()) return std::nullopt;
  return static_cast<std::size_t>(*stand);
}

void Zustand::melden(Ereignis e) {
  e.zeit = jetzt_ms() / 1000 * 1000;
  for (auto& [id, abo] : abos_) {
    const bool betrifft = abo.alle_ordner || abo.ordner.contains(e.eltern) ||
                          (!e.alte_eltern.empty() && abo.ordner.contains(e.alte_eltern));
    if (!betrifft || !abo.arten.contains(e.art)) continue;
    if (abo.strom) {
      abo.offen.push_back(e);
    } else {
      abo.verlauf.push_back(e);
    }
  }
}

}  // namespace korbel_testing::ews_intern
