// The rule every fetch path of both backends keeps, as one table: a mail may be left out only when the server says
// it is gone. Each cell runs the core through the real HTTP transport and the sync engine against the fake server
// of its protocol, which injects one fault on one path; rows are the fetch paths, columns the faults. (Here, beside
// the Graph tests, because this test binary links both backends.)
//
// Every cell checks, round by round: a stored whole copy is never replaced by a lesser one; a round that left a
// mail out does not report plain success; a note says in the user's words what is missing (a server's code only in
// its details). While one item keeps failing, the folder's other mail keeps arriving; within two rounds after the
// fault ends, every mail the server holds is stored whole.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/api/lauf_testhilfe.hpp"
#include "ews/ablage_test_hilfe.hpp"
#include "ews/backend.hpp"
#include "ews/transport.hpp"
#include "graph/testhilfe.hpp"
#include "testing/fake_ews.hpp"

namespace korbel_graph {
namespace {

using korbel_app::api::Api;
namespace kb = korbel_core::backend;
namespace km = korbel_core::model;

constexpr std::int64_t jetzt = 1'700'000'000'000;

enum class Pfad {
  ews_stapel,    // SyncFolderItems, then a GetItem of several ids (a changed stored mail among them)
  ews_einzeln,   // SyncFolderItems, then a GetItem of the one new mail
  ews_anhang,    // the new mail's attachment list in its GetItem, its inline picture by GetAttachment
  ews_ordner,    // the folder list (FindFolder) every round starts with
  graph_delta,   // the delta pages, which carry whole messages
  graph_stapel,  // light delta pages (a retention period is set), then `$batch`
  graph_liste,   // the attachment list of a message read from the delta
  graph_ordner,  // the folder list every round starts with
};

std::string_view pfad_name(Pfad p) {
  switch (p) {
    case Pfad::ews_stapel: return "EWS SyncFolderItems + GetItem-Stapel";
    case Pfad::ews_einzeln: return "EWS einzelnes GetItem";
    case Pfad::ews_anhang: return "EWS Anhänge (GetAttachment)";
    case Pfad::ews_ordner: return "EWS Ordnerliste (FindFolder)";
    case Pfad::graph_delta: return "Graph Delta-Seiten";
    case Pfad::graph_stapel: return "Graph $batch";
    case Pfad::graph_liste: return "Graph Anhangliste";
    case Pfad::graph_ordner: return "Graph Ordnerliste";
  }
  return {};
}

// A row's name in test names: letters only, so that ctest filters take it as it stands.
std::string_view kurzname(Pfad p) {
  switch (p) {
    case Pfad::ews_stapel: return "EwsStapel";
    case Pfad::ews_einzeln: return "EwsEinzeln";
    case Pfad::ews_anhang: return "EwsAnhaenge";
    case Pfad::ews_ordner: return "EwsOrdnerliste";
    case Pfad::graph_delta: return "GraphDelta";
    case Pfad::graph_stapel: return "GraphStapel";
    case Pfad::graph_liste: return "GraphAnhangliste";
    case Pfad::graph_ordner: return "GraphOrdnerliste";
  }
  return "unbekannt";
}
[[maybe_unused]] void PrintTo(Pfad p, std::ostream* aus) { *aus << kurzname(p); }

bool ist_ews(Pfad p) {
  return p == Pfad::ews_stapel || p == Pfad::ews_einzeln || p == Pfad::ews_anhang || p == Pfad::ews_ordner;
}

// A row fetches one new mail alone (no change of a stored one, no second new one beside it).
bool einzeln(Pfad p) { return p == Pfad::ews_einzeln || p == Pfad::ews_anhang; }

enum class Art {
  code,               // EWS: the item's (on the attachment row: the attachment's) response message carries `code`
  inhalt_code,        // EWS: only a request for the item's body meets `code`
  status,             // the sub-answer, page or list request answers `status` (EWS: the whole call)
  zu_gross,           // the answer is too large to read
  andere_id,          // the item is answered under another id
  andere_schreibung,  // Graph: under its id in another letter case
  unbeantwortet,      // the item's answer is missing
  leer,               // EWS: the item's response message says Success with no item in it
  ohne_kennung,       // EWS: the item comes without its id
  ohne_inhalt,        // Graph: the message comes without its body
  ohne_absender,      // Graph: the message has no sender at all (a draft, say) — not a fault
  warnung,            // EWS: a Warning with a code not known carries the whole item
  stockt,             // the answer that carries the item (its batch, its attachment list, its GetItem) stalls
  geaendert,          // the item is changed at the server after the listing named it, before its fetch
};

// What an item changed between listing and fetch has its subject extended by.
constexpr std::string_view geaendert_zusatz = " geändert";

struct Fehler {
  std::string name;
  Art art;
  int runden = 1;  // rounds the fault lasts
  std::string code{};
  int status = 0;
  bool weg = false;  // the server says the item is gone: it may be left out, and is deleted when the fault ends
};

// One side of the table: a mailbox at a fake server and a core that synchronises it.
class Stelle {
 public:
  virtual ~Stelle() = default;
  virtual std::string ablegen(const std::string& betreff, bool mit_anhang) = 0;
  virtual void umbenennen(const std::string& id, const std::string& betreff) = 0;
  virtual void loeschen(const std::string& id) = 0;
  virtual void stoeren(const Fehler& f, const std::vector<std::string>& ziele) = 0;
  virtual void heilen() = 0;
  virtual const std::string& konto() const = 0;

  korbel_app::api::testhilfe::Verzeichnis dir;
  std::optional<Api> api;

  void starten(std::unique_ptr<kb::Backend> backend) {
    auto a = Api::mit_backend(dir.pfad(), std::move(backend), konto(), konto());
    ASSERT_TRUE(a) << a.error().text();
    api.emplace(std::move(*a));
  }
  // A round that fails whole (a folder list nothing can pass) is as little plain success as one that left a mail
  // out: it comes back with its error as what was left out.
  korbel_app::dto::SyncResultDto abgleichen() {
    auto r = api->sync_now(jetzt);
    if (r) return std::move(*r);
    korbel_app::dto::SyncResultDto gescheitert;
    gescheitert.teilFehler = "Abgleich gescheitert: " + r.error().text();
    return gescheitert;
  }
};

korbel_testing::FakeNachricht ews_post(const std::string& betreff) {
  korbel_testing::FakeNachricht n;
  n.betreff = betreff;
  n.von = {"Absender", "absender@example.org"};
  n.an = {{"Nutzer", "nutzer@example.org"}};
  n.text = "Hallo, hier geht es um " + betreff + ".";
  n.empfangen = jetzt - 3'600'000;
  return n;
}

// The GetItem response message of an answer that names `id`, as its start and end; none when it is not there.
std::optional<std::pair<std::size_t, std::size_t>> meldung_mit(const std::string& antwort, const std::string& id) {
  const auto stelle = antwort.find("Id=\"" + id + "\"");
  if (stelle == std::string::npos) return std::nullopt;
  const auto anfang = antwort.rfind("<m:GetItemResponseMessage", stelle);
  constexpr std::string_view ende_tag = "</m:GetItemResponseMessage>";
  const auto ende = antwort.find(ende_tag, stelle);
  if (anfang == std::string::npos || ende == std::string::npos) return std::nullopt;
  return std::pair{anfang, ende + ende_tag.size()};
}

// The fault meets the GetItem that asks for `id`: its response message carries a code, the request naming it stalls,
// or the answer is changed about it.
void ews_abruf_stoeren(korbel_testing::FakeEws& server, const Fehler& f, const std::string& id) {
  switch (f.art) {
    case Art::code: server.element_fehler(id, f.code); return;
    case Art::stockt: server.element_stocken(id); return;
    case Art::inhalt_code: server.inhalt_fehler(id, f.code); return;
    default: break;
  }
  // The other faults change the item's response message (from `anfang` to `ende`) in every answer that holds it.
  std::function<void(std::string&, std::size_t, std::size_t)> aendern;
  switch (f.art) {
    case Art::andere_id:
      aendern = [id](std::string& a, std::size_t anfang, std::size_t) {
        const auto s = a.find("Id=\"" + id + "\"", anfang);
        a.replace(s, id.size() + 5, "Id=\"" + id + "-anders\"");
      };
      break;
    case Art::unbeantwortet:
      aendern = [](std::string& a, std::size_t anfang, std::size_t ende) { a.erase(anfang, ende - anfang); };
      break;
    case Art::leer:
      aendern = [](std::string& a, std::size_t anfang, std::size_t ende) {
        constexpr std::string_view ende_tag = "</m:Items>";
        const auto items = a.find("<m:Items>", anfang);
        const auto schluss = a.find(ende_tag, items);
        if (items < ende && schluss < ende) a.replace(items, schluss + ende_tag.size() - items, "<m:Items/>");
      };
      break;
    case Art::ohne_kennung:
      aendern = [id](std::string& a, std::size_t anfang, std::size_t) {
        const auto s = a.find("<t:ItemId Id=\"" + id + "\"", anfang);
        a.erase(s, a.find("/>", s) + 2 - s);
      };
      break;
    case Art::warnung:
      aendern = [](std::string& a, std::size_t anfang, std::size_t) {
        const std::string ok = "ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>";
        a.replace(a.find(ok, anfang), ok.size(),
                  "ResponseClass=\"Warning\"><m:MessageText>Ein Hinweis</m:MessageText>"
                  "<m:ResponseCode>ErrorUnbekannterHinweis</m:ResponseCode>"
                  "<m:DescriptiveLinkKey>0</m:DescriptiveLinkKey>");
      };
      break;
    default: return;
  }
  server.antwort_umformen(
      "GetItem",
      [id, aendern](std::string a) {
        if (const auto m = meldung_mit(a, id)) aendern(a, m->first, m->second);
        return a;
      },
      1'000'000);
}

// The next answer of `operation` that names `id` leaves with the item changed (its subject, or a contact's name).
void ews_nach_auflistung_aendern(korbel_testing::FakeEws& server, std::string_view operation, const std::string& id) {
  server.nach_auflistung_aendern(operation, id, [](korbel_testing::FakeNachricht& n) {
    n.betreff += geaendert_zusatz;
    if (n.kontakt) n.kontakt->anzeigename += geaendert_zusatz;
  });
}

// Lifts every fault `ews_abruf_stoeren` set for these ids.
void ews_heilen(korbel_testing::FakeEws& server, const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    server.element_fehler(id, "");
    server.inhalt_fehler(id, "");
    server.element_stocken(id, false);
  }
  server.einspeisungen_aufheben();
}

// A fake Exchange server and a transport to it. A cell whose answers stall waits a short stall limit, so that its
// rounds take seconds, not minutes.
struct EwsAnschluss {
  explicit EwsAnschluss(bool stockt)
      : uebergang(korbel_ews::transport::HttpUebergang::neu(
            server.url(), server.optionen().benutzer, server.optionen().passwort,
            korbel_ews::transport::Optionen{
                .client = nullptr,
                .frist = stockt ? std::chrono::milliseconds(1'000) : std::chrono::milliseconds(20'000),
                .stopp = {}})) {
    server.stocken_fuer(std::chrono::milliseconds(1'500));
  }
  // Every request the backend sent must have been well-formed and, where the schema is at hand, valid.
  ~EwsAnschluss() {
    for (const auto& v : server.verstoesse()) ADD_FAILURE() << "Anfrage verstoesst: " << v;
  }
  std::unique_ptr<kb::Backend> backend() {
    return std::make_unique<kb::Geteilt>(korbel_ews::backend::EwsBackend::neu(uebergang, ich));
  }

  korbel_testing::FakeEws server;
  std::shared_ptr<korbel_ews::transport::HttpUebergang> uebergang;
  std::string ich = server.optionen().adresse;
};

class EwsStelle final : public Stelle {
 public:
  EwsStelle(Pfad pfad, bool stockt) : pfad_(pfad), e_(stockt) { starten(e_.backend()); }
  std::string ablegen(const std::string& betreff, bool mit_anhang) override {
    auto n = ews_post(betreff);
    if (mit_anhang) {
      // A picture in the text, fetched by GetAttachment, and a file the attachment list names.
      n.html = "<p>" + n.text + "</p><p><img src=\"cid:bild1@beispiel\"></p>";
      n.anhaenge.push_back({.id = {},
                            .name = "bild.png",
                            .content_type = "image/png",
                            .content_id = "bild1@beispiel",
                            .eingebettet = true,
                            .inhalt = "\x89PNG-Bild"});
      n.anhaenge.push_back({.id = {},
                            .name = "plan.pdf",
                            .content_type = "application/pdf",
                            .content_id = {},
                            .eingebettet = false,
                            .inhalt = "%PDF-1.4"});
    }
    return server_.nachricht_ablegen(server_.ordner_id("inbox"), std::move(n));
  }
  void umbenennen(const std::string& id, const std::string& betreff) override {
    ASSERT_TRUE(server_.nachricht_aendern(id, [&](korbel_testing::FakeNachricht& n) { n.betreff = betreff; }));
  }
  void loeschen(const std::string& id) override { ASSERT_TRUE(server_.nachricht_loeschen(id)); }
  void stoeren(const Fehler& f, const std::vector<std::string>& ziele) override {
    constexpr int immer = 1'000'000;
    if (pfad_ == Pfad::ews_anhang) {
      anhang_stoeren(f, ziele);
      return;
    }
    if (pfad_ == Pfad::ews_ordner) {
      server_.einspeisen("FindFolder", korbel_testing::Stoerung::http_antwort(f.status), immer);
      return;
    }
    if (f.art == Art::geaendert) ews_nach_auflistung_aendern(server_, "SyncFolderItems", ziele.front());
    for (const auto& id : ziele) ews_abruf_stoeren(server_, f, id);
    if (f.art == Art::zu_gross) {
      // More items than a batch can hold: refused before any is read, as an answer beyond the reader's limits is.
      std::string elemente;
      for (int i = 0; i < 1'001; ++i) elemente += fmt::format("<t:Message><t:ItemId Id=\"I{}\"/></t:Message>", i);
      server_.einspeisen(
          "GetItem",
          korbel_testing::Stoerung::roh_antwort(
              200,
              "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"urn:s\"><s:Body><m:GetItemResponse><m:ResponseMessages>"
              "<m:GetItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
              "<m:Items>" +
                  elemente +
                  "</m:Items></m:GetItemResponseMessage></m:ResponseMessages></m:GetItemResponse></s:Body>"
                  "</s:Envelope>"),
          immer);
    }
    ziele_.insert(ziele_.end(), ziele.begin(), ziele.end());
  }
  // The fault meets GetAttachment: the attachment's own response message, the whole call, or its answer.
  void anhang_stoeren(const Fehler& f, const std::vector<std::string>& ziele) {
    constexpr int immer = 1'000'000;
    for (const auto& id : ziele) {
      const auto n = server_.nachricht(id);
      ASSERT_TRUE(n);
      for (const auto& anhang : n->anhaenge) {
        if (f.art == Art::code) server_.element_fehler(anhang.id, f.code);
        if (f.art == Art::stockt) server_.element_stocken(anhang.id);
        ziele_.push_back(anhang.id);
      }
    }
    if (f.art == Art::status) {
      server_.einspeisen("GetAttachment", korbel_testing::Stoerung::http_antwort(f.status), immer);
    } else if (f.art == Art::unbeantwortet) {
      server_.antwort_umformen(
          "GetAttachment",
          [](std::string a) {
            constexpr std::string_view anfang_tag = "<m:GetAttachmentResponseMessage";
            constexpr std::string_view ende_tag = "</m:GetAttachmentResponseMessage>";
            for (auto s = a.find(anfang_tag); s != std::string::npos; s = a.find(anfang_tag, s)) {
              const auto e = a.find(ende_tag, s);
              if (e == std::string::npos) break;
              a.erase(s, e + ende_tag.size() - s);
            }
            return a;
          },
          immer);
    } else if (f.art == Art::andere_id) {
      server_.antwort_umformen(
          "GetAttachment",
          [](std::string a) {
            constexpr std::string_view id = "<t:AttachmentId Id=\"";
            for (auto s = a.find(id); s != std::string::npos; s = a.find(id, s + 1)) a.insert(s + id.size(), "anders-");
            return a;
          },
          immer);
    }
  }
  void heilen() override { ews_heilen(server_, ziele_); }
  const std::string& konto() const override { return e_.ich; }

 private:
  Pfad pfad_;
  EwsAnschluss e_;
  korbel_testing::FakeEws& server_ = e_.server;
  std::vector<std::string> ziele_;
};

// A fake Graph server with pages of three and a transport to it; a stalling cell waits a short stall limit, as at
// EWS.
struct GraphAnschluss {
  explicit GraphAnschluss(bool stockt)
      : u(korbel_testing::FakeGraph::Optionen{.token = "zugangs-token", .seitengroesse = 3},
          stockt ? std::chrono::milliseconds(1'000) : std::chrono::milliseconds(10'000)) {
    u.server.stocken_fuer(std::chrono::milliseconds(1'500));
  }
  testhilfe::Umgebung u;
};

class GraphStelle final : public Stelle {
 public:
  GraphStelle(Pfad pfad, bool stockt) : pfad_(pfad), g_(stockt) {
    starten(std::make_unique<kb::Geteilt>(u_.backend()));
    // With a retention period the delta reads ids alone and every message comes by `$batch`.
    if (pfad == Pfad::graph_stapel) {
      EXPECT_TRUE(api->set_aufbewahrung(30));
    }
  }
  std::string ablegen(const std::string& betreff, bool mit_anhang) override {
    korbel_testing::GraphPost p;
    p.betreff = betreff;
    p.text = "Hallo, hier geht es um " + betreff + ".";
    p.empfangen = jetzt - 3'600'000;
    if (mit_anhang) p.anhaenge.push_back({.name = "plan.pdf", .typ = "application/pdf", .inhalt = "%PDF-1.4"});
    p.ohne_absender = ohne_absender_;
    return u_.server.ablegen(u_.server.ordner_id("inbox"), std::move(p));
  }
  void umbenennen(const std::string& id, const std::string& betreff) override {
    ASSERT_TRUE(u_.server.aendern(id, {{"subject", betreff}}));
  }
  void loeschen(const std::string& id) override { ASSERT_TRUE(u_.server.loeschen(id)); }
  void stoeren(const Fehler& f, const std::vector<std::string>& ziele) override {
    constexpr int immer = 1'000'000;
    korbel_testing::StapelEigenart eigenart;
    const std::vector<std::string> z = ziele;
    switch (f.art) {
      case Art::status:
        if (pfad_ == Pfad::graph_ordner) {
          u_.server.einspeisen("/mailFolders?$top", korbel_testing::GraphStoerung::fehler(f.status), immer);
        } else if (pfad_ == Pfad::graph_delta) {
          u_.server.einspeisen("messages/delta", korbel_testing::GraphStoerung::fehler(f.status), immer);
        } else if (pfad_ == Pfad::graph_liste) {
          u_.server.einspeisen("/attachments", korbel_testing::GraphStoerung::fehler(f.status), immer);
        } else {
          for (const auto& id : ziele) eigenart.status_fuer[id] = std::vector<int>(10'000, f.status);
        }
        break;
      case Art::andere_id:
      case Art::andere_schreibung:
      case Art::ohne_inhalt:
        eigenart.umformen = [z, art = f.art](const std::string& id, nlohmann::json& rumpf) {
          if (std::ranges::find(z, id) == z.end()) return;
          if (art == Art::ohne_inhalt) {
            rumpf.erase("body");
          } else if (art == Art::andere_id) {
            rumpf["id"] = id + "-anders";
          } else {
            std::string anders = id;
            for (char& c : anders) c = std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c);
            rumpf["id"] = anders;
          }
        };
        break;
      case Art::unbeantwortet: eigenart.eine_fehlt = true; break;
      case Art::geaendert:
        u_.server.nach_auflistung_aendern(ziele.front(), {{"subject", "Xaver" + std::string(geaendert_zusatz)}});
        break;
      case Art::stockt:
        if (pfad_ == Pfad::graph_liste) {
          u_.server.einspeisen("/attachments", korbel_testing::GraphStoerung::stockend(), immer);
        } else {
          for (const auto& id : ziele) u_.server.eintrag_stoeren(id, 0);
        }
        break;
      default: break;
    }
    ziele_.insert(ziele_.end(), ziele.begin(), ziele.end());
    u_.server.stapel_eigenart(std::move(eigenart));
  }
  void heilen() override {
    u_.server.stapel_eigenart({});
    u_.server.einspeisungen_leeren();
    for (const auto& id : ziele_) u_.server.eintrag_stoeren(id, -1);
  }
  const std::string& konto() const override { return u_.ich; }
  void ohne_absender() { ohne_absender_ = true; }

 private:
  Pfad pfad_;
  GraphAnschluss g_;
  testhilfe::Umgebung& u_ = g_.u;
  bool ohne_absender_ = false;
  std::vector<std::string> ziele_;
};

struct Zelle {
  Pfad pfad;
  Fehler fehler;
  // The fault hits every item of the path (an answer too large, a page that fails): nothing else can arrive.
  bool trifft_alle = false;
};

// What the server holds: id and current subject.
struct Erwartet {
  std::string id;
  std::string betreff;
  bool mit_anhang = false;  // whole means with its attachment list (and, at EWS, its picture in the text)
};

void zelle_pruefen(const Zelle& zelle) {
  SCOPED_TRACE(fmt::format("{} × {}", pfad_name(zelle.pfad), zelle.fehler.name));
  std::unique_ptr<Stelle> s;
  if (ist_ews(zelle.pfad)) {
    s = std::make_unique<EwsStelle>(zelle.pfad, zelle.fehler.art == Art::stockt);
  } else {
    auto g = std::make_unique<GraphStelle>(zelle.pfad, zelle.fehler.art == Art::stockt);
    if (zelle.fehler.art == Art::ohne_absender) g->ohne_absender();
    s = std::move(g);
  }
  if (!s->api) return;
  auto& store = s->api->store();
  const std::string& konto = s->konto();

  // Two mails stored whole before the fault.
  const std::string a = s->ablegen("Alpha", false);
  const std::string b = s->ablegen("Beta", false);
  {
    const auto r = s->abgleichen();
    ASSERT_FALSE(r.teilFehler) << *r.teilFehler;
  }
  std::vector<Erwartet> erwartet{{a, "Alpha"}, {b, "Beta"}};

  // The fault meets a new mail and, on the paths that fetch a change, a change of a stored one.
  const bool mit_aenderung = !einzeln(zelle.pfad) && !zelle.fehler.weg;
  if (mit_aenderung) {
    s->umbenennen(a, "Alpha neu");
    erwartet[0].betreff = "Alpha neu";
  }
  const bool mit_anhang = zelle.pfad == Pfad::graph_liste || zelle.pfad == Pfad::ews_anhang;
  const std::string x = s->ablegen("Xaver", mit_anhang);
  if (!zelle.fehler.weg) erwartet.push_back({x, "Xaver", mit_anhang});
  std::optional<std::string> z;
  if (!einzeln(zelle.pfad)) {
    z = s->ablegen("Zeta", false);
    erwartet.push_back({*z, "Zeta"});
  }
  std::vector<std::string> ziele{x};
  if (mit_aenderung) ziele.push_back(a);
  s->stoeren(zelle.fehler, ziele);
  if (zelle.fehler.art == Art::geaendert) {
    // The server holds Xaver as changed after the listing named it.
    std::ranges::find(erwartet, x, &Erwartet::id)->betreff += geaendert_zusatz;
  }

  const auto zeile_von = [&](const std::string& id) -> std::optional<korbel_store::MessageRow> {
    auto r = store.message_row(konto, id);
    if (!r) {
      ADD_FAILURE() << "Speicher: " << r.error().text();
      return std::nullopt;
    }
    return std::move(*r);
  };
  // Whether the mail is stored whole with its current subject.
  const auto ganz = [&](const Erwartet& e) {
    const auto zeile = zeile_von(e.id);
    if (!zeile || zeile->subject != e.betreff || zeile->unvollstaendig || !zeile->body_text ||
        zeile->body_text->find("Hallo, hier geht es um") == std::string::npos) {
      return false;
    }
    if (!e.mit_anhang) return true;
    const bool liste = std::ranges::any_of(zeile->anhaenge, [](const auto& an) { return an.filename == "plan.pdf"; });
    const bool bild = !ist_ews(zelle.pfad) ||
                      (zeile->body_html && zeile->body_html->find("data:image/png;base64,") != std::string::npos);
    return liste && bild;
  };
  const auto runde = [&](int n, bool gestoert) {
    SCOPED_TRACE(fmt::format("Runde {}{}", n, gestoert ? " mit Störung" : " danach"));
    const auto r = s->abgleichen();
    const bool alles = std::ranges::all_of(erwartet, ganz);
    if (gestoert && (zelle.trifft_alle || zelle.fehler.art == Art::stockt)) {
      // The fault did meet the path: what it hits cannot have come whole.
      EXPECT_FALSE(ganz({x, "Xaver", mit_anhang})) << "die Störung traf den Weg nicht";
    }
    if (!alles) {
      EXPECT_TRUE(r.teilFehler) << "ein Abgleich, der Post ausließ, meldete schlichten Erfolg";
    }
    // The stored copy of Alpha is never replaced by a lesser one.
    const auto alpha = zeile_von(a);
    EXPECT_TRUE(alpha && !alpha->unvollstaendig && (alpha->subject == "Alpha" || alpha->subject == "Alpha neu") &&
                alpha->body_text && !alpha->body_text->empty())
        << (alpha ? alpha->subject + " | " + alpha->unvollstaendig.value_or("") : std::string("fehlt"));
    // Notes say what is missing in the user's words; a server's code only in the details.
    auto alle = store.messages_in_account(konto, 1000);
    if (!alle) {
      ADD_FAILURE() << "Speicher: " << alle.error().text();
      return r;
    }
    for (const auto& zeile : *alle) {
      const auto voll = zeile_von(zeile.id);
      if (!voll || !voll->unvollstaendig) continue;
      const std::string sichtbar = voll->unvollstaendig->substr(0, voll->unvollstaendig->find("\n\n"));
      EXPECT_EQ(sichtbar.find("Error"), std::string::npos) << sichtbar;
      EXPECT_EQ(sichtbar.find("HTTP"), std::string::npos) << sichtbar;
    }
    return r;
  };

  runde(1, true);
  // Mail filed while the fault lasts arrives too.
  const std::string y = s->ablegen("Ypsilon", false);
  erwartet.push_back({y, "Ypsilon"});
  for (int n = 2; n <= zelle.fehler.runden; ++n) runde(n, true);
  if (zelle.fehler.runden >= 4 && !zelle.trifft_alle) {
    // One item failing round after round has not stopped its folder.
    for (const auto& e : erwartet) {
      if (e.id == x || e.id == a) continue;
      EXPECT_TRUE(ganz(e)) << e.betreff << " kam nicht, während eine Nachricht dauernd scheiterte";
    }
    // The item itself stands in with its note.
    const auto steht = zeile_von(x);
    if (!zelle.fehler.weg && !ganz({x, "Xaver", mit_anhang})) {
      EXPECT_TRUE(steht && steht->unvollstaendig) << "Xaver fehlt ohne Hinweis";
    }
  }

  s->heilen();
  if (zelle.fehler.weg) s->loeschen(x);
  runde(zelle.fehler.runden + 1, false);
  const auto letzte = runde(zelle.fehler.runden + 2, false);
  for (const auto& e : erwartet) {
    EXPECT_TRUE(ganz(e)) << e.betreff << " zwei Runden nach der Störung nicht ganz gespeichert";
  }
  EXPECT_FALSE(letzte.teilFehler) << *letzte.teilFehler;
  if (zelle.fehler.weg) {
    EXPECT_FALSE(zeile_von(x));
  }
}

// The columns: the faults every path is met with. A row answers each column with the ways it meets that fault on
// its path, or with the reason it cannot meet it there.
enum class Spalte {
  weg,                    // the server says the item is gone
  nie_lesbar,             // the server refuses the item for good
  voruebergehend_einmal,  // a passing failure, once
  voruebergehend_immer,   // a passing failure, every round
  gedrosselt_einmal,      // throttled, once
  gedrosselt_immer,       // throttled, every round
  stockt_einmal,          // the answer stalls, once
  stockt_immer,           // the answer stalls, every round
  ohne_eintrag,           // answered without the item
  andere_kennung,         // answered under another id
  pflichtfeld_fehlt,      // the item lacks a property it should have (or may lack: a draft's sender)
  warnung,                // answered with a warning that carries the whole item
  nicht_gefunden_einmal,  // "not found" once for an item the server still holds
  geaendert,              // changed at the server between listing and fetch
  zu_gross,               // the answer is too large to read
  langsam,                // the line is slow
};

constexpr Spalte spalten[] = {
    Spalte::weg,
    Spalte::nie_lesbar,
    Spalte::voruebergehend_einmal,
    Spalte::voruebergehend_immer,
    Spalte::gedrosselt_einmal,
    Spalte::gedrosselt_immer,
    Spalte::stockt_einmal,
    Spalte::stockt_immer,
    Spalte::ohne_eintrag,
    Spalte::andere_kennung,
    Spalte::pflichtfeld_fehlt,
    Spalte::warnung,
    Spalte::nicht_gefunden_einmal,
    Spalte::geaendert,
    Spalte::zu_gross,
    Spalte::langsam,
};

constexpr Pfad zeilen[] = {Pfad::ews_stapel,  Pfad::ews_einzeln,  Pfad::ews_anhang,  Pfad::ews_ordner,
                           Pfad::graph_delta, Pfad::graph_stapel, Pfad::graph_liste, Pfad::graph_ordner};

// What a row does with a column: the faults that run, or why none can.
struct Kreuzung {
  std::vector<Fehler> faelle;
  std::string_view warum_nicht;
};

Kreuzung laeuft(std::vector<Fehler> faelle) { return {std::move(faelle), {}}; }
Kreuzung nicht(std::string_view warum) { return {{}, warum}; }

Fehler code(std::string name, std::string c, int runden = 1, bool weg = false) {
  return {std::move(name), Art::code, runden, std::move(c), 0, weg};
}
Fehler status(int s, int runden = 1, bool weg = false) {
  return {
      runden > 1 ? fmt::format("HTTP {} jede Runde", s) : fmt::format("HTTP {}", s), Art::status, runden, {}, s, weg};
}

constexpr std::string_view kein_einzelnes =
    "die Ordnerliste nennt keine einzelne Nachricht; was sie trifft, trifft das ganze Konto (Spalten "
    "vorübergehend)";
constexpr std::string_view anhang_geaendert =
    "ein Anhang ändert sich nur mit seiner Nachricht; eine zwischen Liste und Abruf geänderte Nachricht prüfen die "
    "Zeilen des Abrufs";
constexpr std::string_view langsam_woanders =
    "die langsame Leitung prüfen die Transporttests (EineTroepfelndeAntwortHaeltDenRufNichtEwig, "
    "ZeitGrenzeIstKeineVerbindungsfrist), nicht jede Zelle";

// The columns a GetItem per item meets alike for mail and for the other kinds: each item's own response message, or
// the requests that name it. None for the other columns.
std::optional<Kreuzung> ews_abruf_kreuzung(Spalte s) {
  switch (s) {
    case Spalte::gedrosselt_einmal: return laeuft({code("gedrosselt einmal", "ErrorServerBusy")});
    case Spalte::gedrosselt_immer: return laeuft({code("gedrosselt jede Runde", "ErrorServerBusy", 4)});
    case Spalte::stockt_einmal: return laeuft({{"stockt einmal", Art::stockt, 1}});
    case Spalte::stockt_immer: return laeuft({{"stockt jede Runde", Art::stockt, 4}});
    case Spalte::ohne_eintrag:
      return laeuft({{"nicht beantwortet", Art::unbeantwortet, 1}, {"Erfolg ohne Eintrag", Art::leer, 1}});
    case Spalte::andere_kennung: return laeuft({{"unter anderer Kennung", Art::andere_id, 1}});
    case Spalte::pflichtfeld_fehlt: return laeuft({{"ohne Kennung", Art::ohne_kennung, 1}});
    case Spalte::warnung: return laeuft({{"Warnung mit Inhalt", Art::warnung, 1}});
    case Spalte::nicht_gefunden_einmal: return laeuft({code("nicht gefunden einmal", "ErrorItemNotFound")});
    case Spalte::geaendert: return laeuft({{"geändert zwischen Liste und Abruf", Art::geaendert, 1}});
    default: return std::nullopt;
  }
}

Kreuzung kreuzung(Pfad p, Spalte s) {
  switch (p) {
    case Pfad::ews_stapel:
    case Pfad::ews_einzeln:
      if (auto k = ews_abruf_kreuzung(s)) return std::move(*k);
      switch (s) {
        case Spalte::weg: return laeuft({code("weg", "ErrorItemNotFound", 1, true)});
        case Spalte::nie_lesbar: return laeuft({code("nie lesbar", "ErrorAccessDenied", 5)});
        case Spalte::voruebergehend_einmal:
          return laeuft({code("vorübergehend einmal", "ErrorTimeoutExpired"),
                         code("Serverfehler einmal", "ErrorInternalServerError"),
                         {"Inhalt einmal unlesbar", Art::inhalt_code, 1, "ErrorItemPropertyRequestFailed"}});
        case Spalte::voruebergehend_immer:
          return laeuft({code("vorübergehend jede Runde", "ErrorTimeoutExpired", 5),
                         code("vorübergehend jede Runde (Transient)", "ErrorInternalServerTransientError", 5),
                         code("Stapel angehalten jede Runde", "ErrorBatchProcessingStopped", 5),
                         {"Inhalt jede Runde unlesbar", Art::inhalt_code, 5, "ErrorItemPropertyRequestFailed"}});
        case Spalte::zu_gross: return laeuft({{"Antwort zu groß", Art::zu_gross, 1}});
        case Spalte::langsam: return nicht(langsam_woanders);
        default: break;
      }
      break;
    case Pfad::ews_anhang:
      switch (s) {
        case Spalte::nie_lesbar: return laeuft({code("nie lesbar", "ErrorAccessDenied", 5)});
        case Spalte::voruebergehend_einmal:
          return laeuft({code("vorübergehend einmal", "ErrorTimeoutExpired"),
                         code("Serverfehler einmal", "ErrorInternalServerError"), status(500), status(503)});
        case Spalte::voruebergehend_immer:
          return laeuft({code("vorübergehend jede Runde", "ErrorTimeoutExpired", 5), status(503, 5)});
        case Spalte::ohne_eintrag: return laeuft({{"nicht beantwortet", Art::unbeantwortet, 1}});
        case Spalte::andere_kennung: return laeuft({{"unter anderer Kennung", Art::andere_id, 1}});
        case Spalte::weg:
          return nicht(
              "ein Anhang, den die Nachricht nennt, ist nicht weg, solange sie da ist; die Nachricht "
              "selbst weg prüfen die Zeilen des Abrufs");
        case Spalte::gedrosselt_einmal: return laeuft({code("gedrosselt einmal", "ErrorServerBusy")});
        case Spalte::gedrosselt_immer: return laeuft({code("gedrosselt jede Runde", "ErrorServerBusy", 4)});
        case Spalte::stockt_einmal: return laeuft({{"stockt einmal", Art::stockt, 1}});
        case Spalte::stockt_immer: return laeuft({{"stockt jede Runde", Art::stockt, 4}});
        case Spalte::pflichtfeld_fehlt:
        case Spalte::warnung:
          return nicht(
              "ein Anhang hat außer Kennung und Inhalt keine Angabe, die fehlen könnte (Spalten ohne "
              "Eintrag, andere Kennung)");
        case Spalte::nicht_gefunden_einmal:
          return nicht("ein Anhang kommt mit seiner Nachricht; nicht gefunden heißt dort: nie lesbar");
        case Spalte::geaendert: return nicht(anhang_geaendert);
        case Spalte::zu_gross: return nicht("das Bild im Text begrenzt der Leser der Nachricht (Speichertests)");
        case Spalte::langsam: return nicht(langsam_woanders);
      }
      break;
    case Pfad::ews_ordner:
    case Pfad::graph_ordner:
      switch (s) {
        case Spalte::voruebergehend_einmal: return laeuft({status(500), status(503)});
        case Spalte::voruebergehend_immer: return laeuft({status(503, 5)});
        case Spalte::langsam: return nicht(langsam_woanders);
        default: return nicht(kein_einzelnes);
      }
    case Pfad::graph_delta:
      switch (s) {
        case Spalte::gedrosselt_einmal: return laeuft({status(429)});
        case Spalte::voruebergehend_einmal: return laeuft({status(500), status(503)});
        case Spalte::voruebergehend_immer: return laeuft({status(503, 5)});
        case Spalte::pflichtfeld_fehlt: return laeuft({{"ohne Absender", Art::ohne_absender, 1}});
        case Spalte::weg:
          return nicht("eine gelöschte Nachricht nennt die Delta-Seite mit @removed; es bleibt nichts abzurufen");
        case Spalte::nie_lesbar:
        case Spalte::ohne_eintrag:
        case Spalte::andere_kennung:
        case Spalte::warnung:
        case Spalte::nicht_gefunden_einmal:
          return nicht(
              "eine Delta-Seite trägt die Nachricht selbst; was sie nicht ganz trägt, holt der Stapel "
              "(Zeile Graph $batch)");
        case Spalte::gedrosselt_immer:
        case Spalte::stockt_einmal:
        case Spalte::stockt_immer:
          return nicht(
              "eine Seite, die jede Runde scheitert, hält nur ihren eigenen Ordner an, bis sie kommt: Seiten "
              "stockend kleiner erfragen prüfen ZuGrosseSeitenWerdenKleinerErfragt und "
              "EineLangsameLeitungBringtIhreSeiteDoch");
        case Spalte::geaendert:
          return nicht(
              "eine Delta-Seite trägt die Nachricht selbst, es folgt kein Abruf; eine Änderung danach nennt die "
              "nächste Seite (zwischen Liste und Abruf: Zeile Graph $batch)");
        case Spalte::zu_gross:
          return nicht(
              "zu große Delta-Seiten prüfen EineNachrichtZuGrossAuchGekuerztStehtImDeltaMitIhremKopf und "
              "EineNachrichtMitZuVielenSchlichtenFeldernHaeltDenOrdnerNichtAuf");
        case Spalte::langsam: return nicht(langsam_woanders);
      }
      break;
    case Pfad::graph_stapel:
      switch (s) {
        case Spalte::weg: return laeuft({status(404, 1, true), status(410, 1, true)});
        case Spalte::nie_lesbar:
          return laeuft({status(400), status(403), {"HTTP 403 nie lesbar", Art::status, 5, {}, 403}});
        case Spalte::voruebergehend_einmal: return laeuft({status(409), status(423), status(500), status(503)});
        case Spalte::voruebergehend_immer: return laeuft({status(503, 5)});
        case Spalte::gedrosselt_einmal: return laeuft({status(429)});
        case Spalte::gedrosselt_immer: return laeuft({status(429, 4)});
        case Spalte::stockt_einmal: return laeuft({{"stockt einmal", Art::stockt, 1}});
        case Spalte::stockt_immer: return laeuft({{"stockt jede Runde", Art::stockt, 4}});
        case Spalte::ohne_eintrag: return laeuft({{"nicht beantwortet", Art::unbeantwortet, 1}});
        case Spalte::andere_kennung:
          return laeuft({{"unter anderer Kennung", Art::andere_id, 1},
                         {"Kennung in anderer Schreibung", Art::andere_schreibung, 1}});
        case Spalte::pflichtfeld_fehlt:
          return laeuft({{"ohne Inhalt", Art::ohne_inhalt, 1}, {"ohne Absender", Art::ohne_absender, 1}});
        case Spalte::nicht_gefunden_einmal: return laeuft({{"nicht gefunden einmal", Art::status, 1, {}, 404}});
        case Spalte::warnung: return nicht("Graph kennt keine Warnung neben einer Teilantwort");
        case Spalte::geaendert: return laeuft({{"geändert zwischen Liste und Abruf", Art::geaendert, 1}});
        case Spalte::zu_gross:
          return nicht(
              "zu große Stapel prüfen ZuGrosseStapelWerdenKleinerErfragt und "
              "EineNachrichtZuGrossAuchGekuerztStehtMitIhremKopf");
        case Spalte::langsam: return nicht(langsam_woanders);
      }
      break;
    case Pfad::graph_liste:
      switch (s) {
        case Spalte::nie_lesbar: return laeuft({status(403)});
        case Spalte::voruebergehend_einmal: return laeuft({status(500), status(503)});
        case Spalte::voruebergehend_immer: return laeuft({status(503, 5), status(500, 4)});
        case Spalte::gedrosselt_einmal: return laeuft({status(429)});
        case Spalte::gedrosselt_immer: return laeuft({status(429, 4)});
        case Spalte::stockt_einmal: return laeuft({{"stockt einmal", Art::stockt, 1}});
        case Spalte::stockt_immer: return laeuft({{"stockt jede Runde", Art::stockt, 4}});
        case Spalte::weg:
        case Spalte::nicht_gefunden_einmal:
          return nicht(
              "die Anhangliste einer Nachricht, die da ist, ist nicht weg; die Nachricht selbst weg prüft "
              "die Zeile Graph $batch");
        case Spalte::ohne_eintrag:
        case Spalte::andere_kennung:
        case Spalte::pflichtfeld_fehlt:
        case Spalte::warnung:
          return nicht(
              "eine Anhangliste nennt nur Namen und Arten; was einem Eintrag fehlt, nimmt das Modell, wie "
              "es kommt (Modelltests)");
        case Spalte::geaendert: return nicht(anhang_geaendert);
        case Spalte::zu_gross: return nicht("zu große Listen prüfen die Listentests des Transports");
        case Spalte::langsam: return nicht(langsam_woanders);
      }
      break;
  }
  return nicht("unbekannte Kreuzung");
}

// Every row crossed with every column: the cells that run, each fault that hits every item of its path marked.
std::vector<Zelle> tafel() {
  std::vector<Zelle> t;
  for (const Pfad p : zeilen) {
    for (const Spalte s : spalten) {
      for (auto& f : kreuzung(p, s).faelle) {
        const bool alle = p == Pfad::ews_ordner || p == Pfad::graph_ordner ||
                          (p == Pfad::graph_delta && f.art == Art::status) || f.art == Art::zu_gross;
        t.push_back({p, std::move(f), alle});
      }
    }
  }
  return t;
}

// ---- the same for the listings of calendar, contacts, tasks and notes of both protocols, mirrored by the core ----

enum class Pim { kontakte, termine, aufgaben, notizen };

// A row: a kind at one protocol.
struct PimZeile {
  Pim art;
  bool ews;
};
constexpr PimZeile pim_zeilen[] = {{Pim::kontakte, false}, {Pim::termine, false}, {Pim::aufgaben, false},
                                   {Pim::notizen, false},  {Pim::kontakte, true}, {Pim::termine, true},
                                   {Pim::aufgaben, true},  {Pim::notizen, true}};

std::string pim_name(PimZeile z) {
  const std::string_view protokoll = z.ews ? "EWS" : "Graph";
  switch (z.art) {
    case Pim::kontakte: return fmt::format("{} Kontakte", protokoll);
    case Pim::termine: return fmt::format("{} Termine", protokoll);
    case Pim::aufgaben: return fmt::format("{} Aufgaben", protokoll);
    case Pim::notizen: return fmt::format("{} Notizen", protokoll);
  }
  return {};
}

// At EWS a listing (FindItem) names the entries by id and GetItem fetches them in batches: each entry meets its faults
// through its own response message, or through the requests that name it.
Kreuzung ews_pim_kreuzung(Spalte s) {
  if (auto k = ews_abruf_kreuzung(s)) return std::move(*k);
  switch (s) {
    case Spalte::nie_lesbar: return laeuft({code("nie lesbar", "ErrorAccessDenied", 5)});
    case Spalte::voruebergehend_einmal:
      return laeuft({code("vorübergehend einmal", "ErrorTimeoutExpired"),
                     code("Serverfehler einmal", "ErrorInternalServerError")});
    case Spalte::voruebergehend_immer: return laeuft({code("vorübergehend jede Runde", "ErrorTimeoutExpired", 4)});
    case Spalte::weg:
      return nicht(
          "ein Eintrag, den die Auflistung nicht mehr nennt, ist weg und räumt der Spiegel ab (Spiegeltests, "
          "AmServerVerschwundeneAufgabenUndNotizenGehenAuchHier)");
    case Spalte::zu_gross:
      return nicht(
          "ein Eintrag zu groß auch allein kostet nur sich (EineZuGrosseAntwortAufEinenEintragKostetNurIhn, "
          "ZuGrosseStapelWerdenInHaelftenGeholt)");
    case Spalte::langsam: return nicht(langsam_woanders);
    default: break;
  }
  return nicht("unbekannte Kreuzung");
}

// At Graph the listing of a kind meets its faults through the page that holds the entry: answered with an error, or
// stalling, however small it is asked for.
Kreuzung graph_pim_kreuzung(Spalte s) {
  switch (s) {
    case Spalte::voruebergehend_einmal: return laeuft({status(500), status(503)});
    case Spalte::voruebergehend_immer: return laeuft({status(500, 4)});
    case Spalte::stockt_einmal: return laeuft({{"stockt einmal", Art::stockt, 1}});
    case Spalte::stockt_immer: return laeuft({{"stockt jede Runde", Art::stockt, 4}});
    case Spalte::weg: return nicht("eine Auflistung nennt, was da ist; was fehlt, räumt der Spiegel ab (Spiegeltests)");
    case Spalte::nie_lesbar:
    case Spalte::gedrosselt_einmal:
    case Spalte::gedrosselt_immer:
      return nicht(
          "eine Auflistung verweigert oder drosselt die ganze Liste, nie einen einzelnen Eintrag; die "
          "Liste behält dann ihre gespeicherten Einträge (Spiegeltests)");
    case Spalte::ohne_eintrag:
    case Spalte::andere_kennung:
    case Spalte::nicht_gefunden_einmal:
    case Spalte::warnung:
      return nicht(
          "eine Auflistung trägt die Einträge selbst; es gibt keinen Abruf je Kennung, der anders antworten "
          "könnte");
    case Spalte::pflichtfeld_fehlt:
      return nicht(
          "ein Eintrag ohne Kennung oder mit unlesbaren Angaben wird benannt "
          "(EinUnlesbarerKontaktHaeltDasAdressbuchNichtAuf, EineUnlesbareAufgabeKostetNurSie)");
    case Spalte::geaendert:
      return nicht(
          "eine Auflistung trägt die Einträge selbst, es folgt kein Abruf; eine Änderung danach nennt die nächste "
          "Auflistung");
    case Spalte::zu_gross: return nicht("zu große Einträge prüft EinZuLangerTextKostetNurSeinenEintrag");
    case Spalte::langsam: return nicht(langsam_woanders);
  }
  return nicht("unbekannte Kreuzung");
}

Kreuzung pim_kreuzung(PimZeile z, Spalte s) { return z.ews ? ews_pim_kreuzung(s) : graph_pim_kreuzung(s); }

// A mailbox at a fake server whose core mirrors its calendar, contacts, tasks and notes.
class PimStelle {
 public:
  explicit PimStelle(Pim art) : art_(art) {}
  virtual ~PimStelle() = default;
  virtual std::string ablegen(const std::string& titel) = 0;
  virtual void stoeren(const Fehler& f, const std::string& id) = 0;
  virtual void heilen(const std::string& id) = 0;
  virtual const std::string& konto() const = 0;

  // The titles of the entries of the kind the store holds.
  std::vector<std::string> gespeichert() {
    std::vector<std::string> r;
    auto& store = api->store();
    switch (art_) {
      case Pim::kontakte:
        if (auto k = store.kontakte_in(konto(), std::nullopt)) {
          for (const auto& c : *k) r.push_back(c.display_name);
        }
        break;
      case Pim::termine:
        if (auto t = store.termine_zwischen(konto(), jetzt - 86'400'000LL * 30, jetzt + 86'400'000LL * 30)) {
          for (const auto& e : *t) r.push_back(e.titel);
        }
        break;
      case Pim::aufgaben:
        if (auto t = store.aufgaben(konto(), 1000)) {
          for (const auto& a : *t) r.push_back(a.title);
        }
        break;
      case Pim::notizen:
        if (auto n = store.notizen(konto(), 1000)) {
          for (const auto& e : *n) r.push_back(e.title);
        }
        break;
    }
    std::ranges::sort(r);
    return r;
  }
  korbel_app::dto::ZubehoerDto spiegeln() {
    auto r = api->sync_zubehoer(std::nullopt, jetzt);
    if (r) return std::move(*r);
    korbel_app::dto::ZubehoerDto gescheitert;
    gescheitert.klagen.push_back("Spiegel gescheitert: " + r.error().text());
    return gescheitert;
  }

  std::optional<Api> api;

 protected:
  void starten(std::unique_ptr<kb::Backend> backend) {
    auto a = Api::mit_backend(dir_.pfad(), std::move(backend), konto(), konto());
    EXPECT_TRUE(a) << a.error().text();
    if (a) api.emplace(std::move(*a));
  }

  Pim art_;

 private:
  korbel_app::api::testhilfe::Verzeichnis dir_;
};

class GraphPimStelle final : public PimStelle {
 public:
  GraphPimStelle(Pim art, bool stockt) : PimStelle(art), g_(stockt) {
    u_.server.objekt_ablegen("/me/todo/lists",
                             {{"id", "L1"}, {"displayName", "Aufgaben"}, {"wellknownListName", "defaultList"}});
    starten(std::make_unique<kb::Geteilt>(u_.backend()));
  }
  std::string ablegen(const std::string& titel) override {
    switch (art_) {
      case Pim::kontakte: return u_.server.objekt_ablegen("/me/contacts", {{"displayName", titel}});
      case Pim::termine:
        return u_.server.objekt_ablegen("/me/events",
                                        {{"subject", titel},
                                         {"start", {{"dateTime", "2023-11-20T08:00:00"}, {"timeZone", "UTC"}}},
                                         {"end", {{"dateTime", "2023-11-20T09:00:00"}, {"timeZone", "UTC"}}}});
      case Pim::aufgaben: return u_.server.objekt_ablegen("/me/todo/lists/L1/tasks", {{"title", titel}});
      case Pim::notizen:
        return u_.server.objekt_ablegen(
            "/me/notes", {{"subject", titel}, {"body", {{"contentType", "text"}, {"content", "Text " + titel}}}});
    }
    return {};
  }
  void stoeren(const Fehler& f, const std::string& id) override { u_.server.eintrag_stoeren(id, f.status); }
  void heilen(const std::string& id) override { u_.server.eintrag_stoeren(id, -1); }
  const std::string& konto() const override { return u_.ich; }

 private:
  GraphAnschluss g_;
  testhilfe::Umgebung& u_ = g_.u;
};

class EwsPimStelle final : public PimStelle {
 public:
  EwsPimStelle(Pim art, bool stockt) : PimStelle(art), e_(stockt) { starten(e_.backend()); }
  std::string ablegen(const std::string& titel) override {
    korbel_testing::FakeNachricht n;
    n.betreff = titel;
    switch (art_) {
      case Pim::kontakte:
        n.betreff.clear();
        n.kontakt.emplace();
        n.kontakt->anzeigename = titel;
        n.kontakt->datei_als = titel;
        return server_.kontakt_ablegen(std::move(n));
      case Pim::termine:
        // Within the window the core mirrors around now.
        n.termin.emplace();
        n.termin->start = jetzt + 86'400'000LL * 5;
        n.termin->ende = n.termin->start + 3'600'000;
        return server_.termin_ablegen(std::move(n));
      case Pim::aufgaben:
        return server_.nachricht_ablegen(server_.ordner_id("tasks"), korbel_ews::backend::test::fake_aufgabe(titel),
                                         false);
      case Pim::notizen:
        return server_.nachricht_ablegen(server_.ordner_id("notes"),
                                         korbel_ews::backend::test::fake_notiz(titel, "Text " + titel), false);
    }
    return {};
  }
  void stoeren(const Fehler& f, const std::string& id) override {
    if (f.art == Art::geaendert) {
      ews_nach_auflistung_aendern(server_, "FindItem", id);
    } else {
      ews_abruf_stoeren(server_, f, id);
    }
  }
  void heilen(const std::string& id) override { ews_heilen(server_, {id}); }
  const std::string& konto() const override { return e_.ich; }

 private:
  EwsAnschluss e_;
  korbel_testing::FakeEws& server_ = e_.server;
};

// Stores Anna, Bert, Carl and Dora, adds them to `erwartet` and mirrors them once, which must bring no complaint.
void vier_spiegeln(PimStelle& s, std::vector<std::string>& erwartet) {
  for (const char* titel : {"Anna", "Bert", "Carl", "Dora"}) {
    s.ablegen(titel);
    erwartet.emplace_back(titel);
  }
  const auto r = s.spiegeln();
  ASSERT_TRUE(r.klagen.empty()) << fmt::format("{}", fmt::join(r.klagen, " / "));
}

void pim_zelle_pruefen(PimZeile zeile, const Fehler& fehler) {
  SCOPED_TRACE(fmt::format("{} × {}", pim_name(zeile), fehler.name));
  std::unique_ptr<PimStelle> stelle;
  if (zeile.ews) {
    stelle = std::make_unique<EwsPimStelle>(zeile.art, fehler.art == Art::stockt);
  } else {
    stelle = std::make_unique<GraphPimStelle>(zeile.art, fehler.art == Art::stockt);
  }
  PimStelle& s = *stelle;
  if (!s.api) return;
  // Entries before and after the one that fails, on pages of three, so that the failing page holds others too.
  std::vector<std::string> erwartet;
  vier_spiegeln(s, erwartet);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string x = s.ablegen("Xaver");
  s.ablegen("Zeta");
  erwartet.emplace_back("Xaver");
  erwartet.emplace_back("Zeta");
  s.stoeren(fehler, x);
  if (fehler.art == Art::geaendert) {
    // The server holds Xaver as changed after the listing named it.
    *std::ranges::find(erwartet, "Xaver") += geaendert_zusatz;
  }
  std::ranges::sort(erwartet);
  const auto runde = [&](int n, bool gestoert) {
    SCOPED_TRACE(fmt::format("Runde {}{}", n, gestoert ? " mit Störung" : " danach"));
    const auto r = s.spiegeln();
    const auto da = s.gespeichert();
    if (da != erwartet) {
      EXPECT_FALSE(r.klagen.empty()) << "ein Spiegel, der Einträge ausließ, klagte nicht";
    }
    // What was stored before stays.
    for (const char* titel : {"Anna", "Bert", "Carl", "Dora"}) {
      EXPECT_NE(std::ranges::find(da, titel), da.end()) << titel << " ging verloren";
    }
    return r;
  };
  runde(1, true);
  s.ablegen("Ypsilon");
  erwartet.emplace_back("Ypsilon");
  std::ranges::sort(erwartet);
  for (int n = 2; n <= fehler.runden; ++n) runde(n, true);
  if (fehler.runden >= 4) {
    // One entry failing round after round costs only itself.
    auto ohne = erwartet;
    std::erase_if(ohne, [](const std::string& t) { return t.starts_with("Xaver"); });
    auto da = s.gespeichert();
    std::erase_if(da, [](const std::string& t) { return t.starts_with("Xaver"); });
    EXPECT_EQ(da, ohne) << "die anderen Einträge kamen nicht, während einer dauernd scheiterte";
  }
  s.heilen(x);
  runde(fehler.runden + 1, false);
  const auto letzte = runde(fehler.runden + 2, false);
  EXPECT_EQ(s.gespeichert(), erwartet) << "zwei Runden nach der Störung nicht alles gespeichert";
  EXPECT_TRUE(letzte.klagen.empty()) << letzte.klagen.front();
}

// Every cell of the rows of one protocol, side by side, each with its own server, transport and store.
void pim_zeilen_pruefen(bool ews) {
  std::vector<std::pair<PimZeile, Fehler>> zellen;
  for (const PimZeile p : pim_zeilen) {
    if (p.ews != ews) continue;
    for (const Spalte s : spalten) {
      for (auto& f : pim_kreuzung(p, s).faelle) zellen.emplace_back(p, std::move(f));
    }
  }
  std::atomic<std::size_t> naechste{0};
  std::vector<std::jthread> faeden;
  for (std::size_t i = 0; i < std::min<std::size_t>(6, zellen.size()); ++i) {
    faeden.emplace_back([&] {
      for (std::size_t n = naechste++; n < zellen.size(); n = naechste++) {
        pim_zelle_pruefen(zellen[n].first, zellen[n].second);
      }
    });
  }
}

TEST(FehlertafelPim, JederEintragKommtInJederListe) { pim_zeilen_pruefen(false); }
TEST(FehlertafelPim, JederEwsEintragKommtInJederListe) { pim_zeilen_pruefen(true); }

// Two Exchange entries that stall every round, asked for one after the other, cost only themselves: the entries
// remembered with them from the round the stall first struck still arrive in a later round.
TEST(FehlertafelPim, ZweiDauerndStockendeEwsEintraegeHaltenDieAnderenNichtAuf) {
  for (const Pim art : {Pim::kontakte, Pim::termine}) {
    SCOPED_TRACE(pim_name(PimZeile{art, true}));
    EwsPimStelle s(art, true);
    if (!s.api) return;
    std::vector<std::string> erwartet;
    vier_spiegeln(s, erwartet);
    if (::testing::Test::HasFatalFailure()) return;
    for (const char* titel : {"Emil", "Fritz", "Gustav", "Heinz"}) {
      s.ablegen(titel);
      erwartet.emplace_back(titel);
    }
    const Fehler stall{.name = "stockt", .art = Art::stockt};
    for (const char* titel : {"Xaver", "Yvonne"}) s.stoeren(stall, s.ablegen(titel));
    std::ranges::sort(erwartet);
    for (int runde = 1; runde <= 4; ++runde) s.spiegeln();
    EXPECT_EQ(s.gespeichert(), erwartet) << "Einträge kamen nicht, weil zwei andere dauernd stockten";
  }
}

// One test per row, so that ctest runs the rows side by side; the cells of a row run side by side too, each with
// its own server, transport and store (the time goes to waiting for answers, not to the processor).
class Fehlertafel : public ::testing::TestWithParam<Pfad> {};

TEST_P(Fehlertafel, JedeNachrichtKommtAufJedemWeg) {
  std::vector<Zelle> zeile;
  for (Zelle& zelle : tafel()) {
    if (zelle.pfad == GetParam()) zeile.push_back(std::move(zelle));
  }
  ASSERT_FALSE(zeile.empty());
  std::atomic<std::size_t> naechste{0};
  std::vector<std::jthread> faeden;
  for (std::size_t i = 0; i < std::min<std::size_t>(6, zeile.size()); ++i) {
    faeden.emplace_back([&] {
      for (std::size_t n = naechste++; n < zeile.size(); n = naechste++) zelle_pruefen(zeile[n]);
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Wege, Fehlertafel,
                         ::testing::Values(Pfad::ews_stapel, Pfad::ews_einzeln, Pfad::ews_anhang, Pfad::ews_ordner,
                                           Pfad::graph_delta, Pfad::graph_stapel, Pfad::graph_liste,
                                           Pfad::graph_ordner),
                         [](const ::testing::TestParamInfo<Pfad>& weg) { return std::string(kurzname(weg.param)); });

// Each crossing of a row and a column either runs or says why it cannot: a new column or row cannot pass unnoticed.
TEST(Fehlertafel, JedeKreuzungLaeuftOderSagtWarum) {
  std::size_t laufend = 0;
  for (const Pfad p : zeilen) {
    for (const Spalte s : spalten) {
      const Kreuzung k = kreuzung(p, s);
      EXPECT_NE(k.faelle.empty(), k.warum_nicht.empty())
          << kurzname(p) << " × Spalte " << static_cast<int>(s) << ": läuft und sagt, warum nicht, oder keines";
      EXPECT_NE(k.warum_nicht, "unbekannte Kreuzung") << kurzname(p) << " × Spalte " << static_cast<int>(s);
      laufend += k.faelle.empty() ? 0 : 1;
    }
  }
  for (const PimZeile p : pim_zeilen) {
    for (const Spalte s : spalten) {
      const Kreuzung k = pim_kreuzung(p, s);
      EXPECT_NE(k.faelle.empty(), k.warum_nicht.empty()) << pim_name(p) << " × Spalte " << static_cast<int>(s);
      EXPECT_NE(k.warum_nicht, "unbekannte Kreuzung") << pim_name(p) << " × Spalte " << static_cast<int>(s);
    }
  }
  EXPECT_GT(laufend, 0u);
}

}  // namespace
}  // namespace korbel_graph
