// The mirror of contacts, calendar, tasks and notes: everything of a kind is read from the server and stored;
// what the server no longer lists goes locally. A failed part becomes a complaint and the run goes on.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <vector>

#include "app/api.hpp"
#include "app/api/pim_intern.hpp"
#include "app/sicht/kennung.hpp"

namespace korbel_app::api {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
namespace kb = korbel_core::backend;

namespace {

constexpr std::uint32_t alle = std::numeric_limits<std::uint32_t>::max();

// The folder name complaints use for the contacts of an account without a known contact folder.
constexpr std::string_view standardadressbuch = "Standardadressbuch";

template <class T>
std::unordered_set<std::string> kennungen(const std::vector<T>& liste) {
  std::unordered_set<std::string> ids;
  for (const auto& e : liste) ids.insert(e.id.text());
  return ids;
}

// The ids a partial listing named: those it read and those it could not read, whose stored copies stay.
template <class T>
std::unordered_set<std::string> gelistet_oder_behalten(const kb::Teilweise<T>& teil) {
  std::unordered_set<std::string> ids = kennungen(teil.stuecke);
  for (const auto& u : teil.unlesbare_stuecke) ids.insert(u.id);
  return ids;
}

// The ids of the folders a partial listing could not read. An item stored without a folder might belong to any
// of them, so the empty id counts as unreadable too whenever one folder is.
template <class T>
std::unordered_set<std::string> unlesbare_ordner(const kb::Teilweise<T>& teil) {
  std::unordered_set<std::string> ids;
  for (const auto& u : teil.unlesbar) ids.insert(u.id.text());
  if (!ids.empty()) ids.insert("");
  return ids;
}

// The ids of the entries a listing named but could not read; their stored copies stay as they are. Whether one
// came without even its id is `ohne_id`: then any stored entry might be it.
std::unordered_set<std::string> unlesbare_ids(const std::vector<kb::UnlesbaresStueck>& liste, bool& ohne_id) {
  std::unordered_set<std::string> ids;
  ohne_id = false;
  for (const auto& u : liste) {
    if (u.id.empty()) ohne_id = true;
    ids.insert(u.id);
  }
  return ids;
}

// The ids of the listed folders, empty ones left out.
std::vector<std::string> ordner_ids(const std::vector<km::Sammelordner>& liste) {
  std::vector<std::string> ids;
  for (const auto& o : liste) {
    if (!o.id.empty()) ids.push_back(o.id);
  }
  return ids;
}

// One run of the mirror over one account.
class Spiegel {
 public:
  Spiegel(Api& api, const std::optional<std::string>& konto, std::string schluessel)
      : api_(api), konto_(konto), schluessel_(std::move(schluessel)) {}

  ApiErgebnis<dto::ZubehoerDto> laufen(std::int64_t jetzt) {
    auto b = backend();
    if (!b) return std::unexpected(std::move(b.error()));
    const kb::Capabilities c = b->get().capabilities();
    if (c.contacts) {
      if (auto r = kontaktordner(); !r) return std::unexpected(std::move(r.error()));
      if (auto r = kontakte(); !r) return std::unexpected(std::move(r.error()));
    }
    if (c.calendar) {
      if (auto r = termine(jetzt); !r) return std::unexpected(std::move(r.error()));
    }
    if (c.tasks) {
      if (auto r = aufgaben(); !r) return std::unexpected(std::move(r.error()));
    }
    if (c.notes) {
      if (auto r = notizen(); !r) return std::unexpected(std::move(r.error()));
    }
    weg_nennen();
    return std::move(ergebnis_);
  }

 private:
  // Looked up before every server call: the routing is the core's, not this run's.
  ApiErgebnis<std::reference_wrapper<kb::Backend>> backend() { return api_.backend_von(konto_); }
  korbel_store::Store& store() { return api_.store(); }

  template <class... A>
  void klage(fmt::format_string<A...> form, A&&... a) {
    ergebnis_.klagen.push_back(fmt::format(form, std::forward<A>(a)...));
  }

  // A listing that failed. A server that could not be reached at all (no connection, or a gateway saying it is
  // away) is said once for the run in the user's words, naming the kinds it cost; the transport's own sentence for
  // each listing follows after a blank line, where the notice keeps its details. Any other failure is its own
  // complaint.
  void listung_gescheitert(std::string_view art, std::string_view wo, const korbel_core::error::Error& e) {
    const auto* netz = e.als<korbel_core::error::Network>();
    const auto* server = e.als<korbel_core::error::Server>();
    const bool weg = (netz && !netz->stillstand) || (server && server->status >= 502 && server->status <= 504);
    if (!weg) {
      klage("{}: {}", wo, e.text());
      return;
    }
    if (std::ranges::find(weg_arten_, art) == weg_arten_.end()) weg_arten_.emplace_back(art);
    weg_einzelheiten_.push_back(fmt::format("{}: {}", wo, e.text()));
  }

  void weg_nennen() {
    if (weg_arten_.empty()) return;
    std::string arten;
    for (const auto& a : weg_arten_) arten += (arten.empty() ? "" : ", ") + a;
    std::string einzelheiten;
    for (const auto& z : weg_einzelheiten_) einzelheiten += (einzelheiten.empty() ? "" : "\n") + z;
    klage("{}: Der Server ist gerade nicht erreichbar; was hier gespeichert ist, bleibt erhalten.\n\n{}", arten,
          einzelheiten);
  }

  // One complaint for the entries of `wo` that came unreadable and are stored (they stay as they are), and one for
  // those never stored (they are missing until the server hands them out), each naming its first one's reason.
  // An entry without its id might be any stored one.
  template <class Gespeichert>
  void unlesbare_nennen(std::string_view wo, const std::vector<kb::UnlesbaresStueck>& liste, Gespeichert gespeichert) {
    std::vector<const kb::UnlesbaresStueck*> da;
    std::vector<const kb::UnlesbaresStueck*> fehlt;
    for (const auto& u : liste) (u.id.empty() || gespeichert(u.id) ? da : fehlt).push_back(&u);
    if (da.size() == 1) {
      klage("{}: Ein Eintrag kam nicht lesbar an und bleibt, wie er gespeichert ist. {}", wo, da.front()->grund);
    } else if (da.size() > 1) {
      klage("{}: {} Einträge kamen nicht lesbar an und bleiben, wie sie gespeichert sind. {}", wo, da.size(),
            da.front()->grund);
    }
    if (fehlt.size() == 1) {
      klage(
          "{}: Ein Eintrag kam nicht lesbar an und fehlt hier, bis der Server ihn herausgibt; jeder Abgleich fragt "
          "ihn wieder an. {}",
          wo, fehlt.front()->grund);
    } else if (fehlt.size() > 1) {
      klage(
          "{}: {} Einträge kamen nicht lesbar an und fehlen hier, bis der Server sie herausgibt; jeder Abgleich "
          "fragt sie wieder an. {}",
          wo, fehlt.size(), fehlt.front()->grund);
    }
  }

  // Whether the store holds the entry, looked up with `lesen`; a failed lookup counts as held, which is what the
  // mirror does with it.
  template <class Lesen>
  static auto gespeichert_mit(Lesen lesen) {
    return [lesen](const std::string& id) {
      auto r = lesen(id);
      return !r || r->has_value();
    };
  }

  // Rows always go under the account of this run, whatever account the server's record names.
  km::Sammelordner eigen(km::Sammelordner o) const {
    o.account = ki::AccountId(schluessel_);
    return o;
  }

  ApiErgebnis<void> kontaktordner() {
    auto b = backend();
    if (!b) return std::unexpected(std::move(b.error()));
    auto liste = b->get().contact_folders();
    if (!liste) {
      listung_gescheitert("Kontakte", "Kontaktordner", liste.error());
      return {};
    }
    bool standard = false;
    for (const auto& o : *liste) {
      standard = standard || o.standard;
      if (auto r = store().kontaktordner_merken(eigen(o)); !r)
        klage("Kontaktordner „{}“: {}", o.name, r.error().text());
    }
    std::vector<std::string> behalten = ordner_ids(*liste);
    // A server that marks no folder as the default must not cost the local default folder its contacts.
    if (!standard) {
      auto lokal = store().kontaktordner(schluessel_);
      if (!lokal) {
        klage("Adressbuecher lesen: {}", lokal.error().text());
      } else {
        for (const auto& o : *lokal) {
          if (o.standard) behalten.push_back(o.id);
        }
      }
    }
    if (auto r = store().kontaktordner_ausser(schluessel_, behalten); !r) {
      klage("Kontaktordner aufraeumen: {}", r.error().text());
    }
    return {};
  }

  ApiErgebnis<void> kontakte() {
    auto lokal = store().kontaktordner(schluessel_);
    if (!lokal) {
      klage("Adressbuecher lesen: {}", lokal.error().text());
      lokal = std::vector<km::Sammelordner>{};
    }
    std::vector<std::pair<std::string, std::string>> wege;  // folder id, name for complaints
    for (const auto& o : *lokal) wege.emplace_back(o.id, o.name);
    if (wege.empty()) wege.emplace_back("", standardadressbuch);

    for (const auto& [id, name] : wege) {
      auto bestand = store().kontaktbestand(schluessel_, id);
      if (!bestand) return std::unexpected(ApiError(std::move(bestand.error())));
      auto b = backend();
      if (!b) return std::unexpected(std::move(b.error()));
      auto teil = b->get().contacts_teilweise(ki::CollectionId(id));
      if (!teil) {
        listung_gescheitert("Kontakte", fmt::format("Adressbuch „{}“", name), teil.error());
        continue;
      }
      const auto* liste = &teil->stuecke;
      unlesbare_nennen(fmt::format("Adressbuch „{}“", name), teil->unlesbare_stuecke,
                       gespeichert_mit([&](const std::string& k) { return store().kontakt(schluessel_, k); }));
      bool ohne_id = false;
      const auto unlesbar = unlesbare_ids(teil->unlesbare_stuecke, ohne_id);
      const bool sauber = std::all_of(liste->begin(), liste->end(), [&](const km::Contact& k) {
        return k.account.text() == schluessel_ && !k.id.leer();
      });
      if (!sauber) {
        klage("Adressbuch „{}“: unvollständige oder fremde Kontakte", name);
        continue;
      }
      bool alle_gemerkt = true;
      std::vector<std::string> gelistet;
      for (const auto& k : *liste) {
        gelistet.push_back(k.id.text());
        auto behalten = store().kontakt_merken(k);
        if (!behalten) {
          klage("Kontakt „{}“: {}", k.display_name, behalten.error().text());
          alle_gemerkt = false;
          continue;
        }
        ++ergebnis_.kontakte;
        if (k.emails.size() > *behalten) ergebnis_.adressenVerworfen += k.emails.size() - *behalten;
      }
      // Only a folder stored completely may lose what the server no longer lists; an entry it listed but would not
      // hand out readable is no entry it no longer lists.
      if (!alle_gemerkt || ohne_id) continue;
      gelistet.insert(gelistet.end(), unlesbar.begin(), unlesbar.end());
      if (auto r = store().kontaktbestand_abgleichen(schluessel_, id, *bestand, gelistet); !r) {
        klage("Adressbuch „{}“ aufräumen: {}", name, r.error().text());
      }
    }
    return {};
  }

  ApiErgebnis<void> termine(std::int64_t jetzt) {
    auto b = backend();
    if (!b) return std::unexpected(std::move(b.error()));
    const std::int64_t von = jetzt - pim::kalender_zurueck;
    const std::int64_t bis = jetzt + pim::kalender_voraus;
    auto antwort = b->get().events(von, bis);
    if (!antwort) {
      listung_gescheitert("Termine", "Termine", antwort.error());
      return {};
    }
    bool alle_gemerkt = true;
    for (auto t : antwort->events) {
      t.account = ki::AccountId(schluessel_);
      if (auto r = store().termin_merken(t); !r) {
        klage("Termin „{}“: {}", t.titel, r.error().text());
        alle_gemerkt = false;
        continue;
      }
      ++ergebnis_.termine;
    }
    for (const auto& p : antwort->probleme) klage("Termin: {}", p);
    unlesbare_nennen("Termine", antwort->unlesbar,
                     gespeichert_mit([&](const std::string& k) { return store().termin(schluessel_, k); }));
    bool ohne_id = false;
    const auto unlesbar = unlesbare_ids(antwort->unlesbar, ohne_id);
    // An event deleted at the server goes locally once the window was read without any gap: every entry listed,
    // stored, and no entry the backend could not read. Only events wholly inside the window are judged, since
    // the server lists exactly those for certain.
    if (!alle_gemerkt || !antwort->probleme.empty() || ohne_id) return {};
    auto lokal = store().termine_zwischen(schluessel_, von, bis);
    if (!lokal) {
      klage("Termine aufräumen: {}", lokal.error().text());
      return {};
    }
    const auto gelistet = kennungen(antwort->events);
    for (const auto& t : *lokal) {
      if (t.beginn_ms < von || std::max(t.beginn_ms, t.ende_ms) > bis || gelistet.contains(t.id.text()) ||
          unlesbar.contains(t.id.text())) {
        continue;
      }
      if (auto r = store().termin_loeschen(schluessel_, t.id.text()); !r) {
        klage("Termine aufräumen: {}", r.error().text());
        return {};
      }
    }
    return {};
  }

  ApiErgebnis<void> aufgaben() {
    auto b = backend();
    if (!b) return std::unexpected(std::move(b.error()));
    if (auto ordner = b->get().task_folders(); !ordner) {
      listung_gescheitert("Aufgaben", "Aufgabenordner", ordner.error());
    } else {
      for (const auto& o : *ordner) {
        if (auto r = store().aufgabenordner_merken(eigen(o)); !r) {
          klage("Aufgabenordner „{}“: {}", o.name, r.error().text());
        }
      }
      if (auto r = store().aufgabenordner_ausser(schluessel_, ordner_ids(*ordner)); !r) {
        klage("Aufgabenordner aufraeumen: {}", r.error().text());
      }
    }
    b = backend();
    if (!b) return std::unexpected(std::move(b.error()));
    auto teil = b->get().tasks_teilweise();
    if (!teil) {
      listung_gescheitert("Aufgaben", "Aufgaben", teil.error());
      return {};
    }
    for (const auto& u : teil->unlesbar) klage("Aufgabenordner „{}“ nicht lesbar: {}", u.name, u.fehler.text());
    unlesbare_nennen("Aufgaben", teil->unlesbare_stuecke,
                     gespeichert_mit([&](const std::string& k) { return store().aufgabe(schluessel_, k); }));
    const auto* liste = &teil->stuecke;
    bool alle_gemerkt = true;
    for (auto t : *liste) {
      t.account = ki::AccountId(schluessel_);
      if (auto r = store().aufgabe_merken(t); !r) {
        klage("Aufgabe „{}“: {}", t.title, r.error().text());
        alle_gemerkt = false;
        continue;
      }
      ++ergebnis_.aufgaben;
    }
    // An entry without even its id might be any stored one.
    const bool ohne_id = std::ranges::any_of(teil->unlesbare_stuecke, [](const auto& u) { return u.id.empty(); });
    if (!alle_gemerkt || ohne_id) return {};
    auto lokal = store().aufgaben(schluessel_, alle);
    if (!lokal) {
      klage("Aufgaben aufräumen: {}", lokal.error().text());
      return {};
    }
    wegraeumen(*lokal, gelistet_oder_behalten(*teil), unlesbare_ordner(*teil), "a", "Aufgaben aufräumen: {}",
               [&](const std::string& id) { return store().aufgabe_loeschen(schluessel_, id); });
    return {};
  }

  ApiErgebnis<void> notizen() {
    auto b = backend();
    if (!b) return std::unexpected(std::move(b.error()));
    if (auto ordner = b->get().note_folders(); !ordner) {
      listung_gescheitert("Notizen", "Notizordner", ordner.error());
    } else {
      for (const auto& o : *ordner) {
        if (auto r = store().notizordner_merken(eigen(o)); !r) klage("Notizordner „{}“: {}", o.name, r.error().text());
      }
      if (auto r = store().notizordner_ausser(schluessel_, ordner_ids(*ordner)); !r) {
        klage("Notizordner aufraeumen: {}", r.error().text());
      }
    }
    b = backend();
    if (!b) return std::unexpected(std::move(b.error()));
    auto teil = b->get().notes_teilweise();
    if (!teil) {
      listung_gescheitert("Notizen", "Notizen", teil.error());
      return {};
    }
    for (const auto& u : teil->unlesbar) klage("Notizordner „{}“ nicht lesbar: {}", u.name, u.fehler.text());
    unlesbare_nennen("Notizen", teil->unlesbare_stuecke,
                     gespeichert_mit([&](const std::string& k) { return store().notiz(schluessel_, k); }));
    const auto* liste = &teil->stuecke;
    bool alle_gemerkt = true;
    for (auto n : *liste) {
      n.account = ki::AccountId(schluessel_);
      if (auto r = store().notiz_merken(n); !r) {
        klage("Notiz „{}“: {}", n.title, r.error().text());
        alle_gemerkt = false;
        continue;
      }
      ++ergebnis_.notizen;
    }
    // An entry without even its id might be any stored one.
    const bool ohne_id = std::ranges::any_of(teil->unlesbare_stuecke, [](const auto& u) { return u.id.empty(); });
    if (!alle_gemerkt || ohne_id) return {};
    auto lokal = store().notizen(schluessel_, alle);
    if (!lokal) {
      klage("Notizen aufräumen: {}", lokal.error().text());
      return {};
    }
    wegraeumen(*lokal, gelistet_oder_behalten(*teil), unlesbare_ordner(*teil), "n", "Notizen aufräumen: {}",
               [&](const std::string& id) { return store().notiz_loeschen(schluessel_, id); });
    return {};
  }

  // Deletes the stored items the server did not list, except those that live only on this machine (their ids
  // never reach a server) and those of folders the server could not read. The first failure is a complaint and
  // ends the clean-up.
  template <class T, class F>
  void wegraeumen(const std::vector<T>& lokal, const std::unordered_set<std::string>& gelistet,
                  const std::unordered_set<std::string>& unlesbar, std::string_view praefix,
                  fmt::format_string<std::string> form, F&& loeschen) {
    for (const auto& e : lokal) {
      const std::string& id = e.id.text();
      if (gelistet.contains(id) || sicht::ist_eigene_kennung(praefix, id)) continue;
      if (unlesbar.contains(e.collection.text())) continue;
      if (auto r = loeschen(id); !r) {
        klage(form, r.error().text());
        return;
      }
    }
  }

  Api& api_;
  const std::optional<std::string>& konto_;
  std::string schluessel_;
  dto::ZubehoerDto ergebnis_;
  std::vector<std::string> weg_arten_;
  std::vector<std::string> weg_einzelheiten_;
};

}  // namespace

ApiErgebnis<dto::ZubehoerDto> Api::sync_zubehoer(const std::optional<std::string>& konto, std::int64_t jetzt) {
  // The store key is the account the backend is chosen for (a blank name is the main mailbox, surrounding blanks
  // are not part of a name), so that rows never land under a name no mailbox has.
  return Spiegel(*this, konto, konto_oder_verbundenes(konto, hauptkonto_)).laufen(jetzt);
}

}  // namespace korbel_app::api
