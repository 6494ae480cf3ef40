#pragma once
// Internal state of the fake EWS server: mailboxes, folders, items, the change clock behind sync states,
// subscriptions with their events, and sent messages. Not thread-safe: the server holds its lock around every use.
#include "testing/fake_ews.hpp"
#include "testing/fake_ews_ablage.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korbel_testing::ews_intern {

// Every change of an item ticks one global clock; an item remembers when it was created, when its content last
// changed and when its read flag last changed, and a folder keeps tombstones of items that left it. A sync state is
// a clock reading: the changes of a folder since a reading are exactly the stamps above it.
struct Eintrag {
  FakeNachricht n;
  uint64_t erstellt = 0;
  uint64_t inhalt = 0;
  uint64_t gelesen = 0;
  uint64_t folge = 0;  // filing order
  uint64_t letzter() const { return std::max({erstellt, inhalt, gelesen}); }
};

struct Grabstein {
  std::string id;
  std::string change_key;
  uint64_t takt = 0;
  uint64_t erstellt = 0;
};

struct OrdnerEintrag {
  FakeOrdner o;
  std::vector<Grabstein> grabsteine;
  uint64_t folge = 0;
};

struct Postfach {
  std::string adresse;
  std::string anzeigename;
  bool gesperrt = false;
};

struct Ereignis {
  std::string art;  // NewMailEvent, CreatedEvent, ModifiedEvent, MovedEvent, DeletedEvent
  int64_t zeit = 0;
  bool ordner = false;  // names a folder (FolderId) rather than an item (ItemId)
  std::string id, change_key, eltern, alte_id, alte_eltern;
};

struct Abo {
  std::string id;
  bool strom = false;
  bool alle_ordner = false;
  std::set<std::string, std::less<>> ordner;
  std::set<std::string, std::less<>> arten;
  std::vector<Ereignis> verlauf;  // pull: every event; watermark n stands after the first n
  std::deque<Ereignis> offen;     // streaming: not yet delivered
};

class Zustand {
 public:
  Zustand(std::string_view adresse, std::string_view anzeigename);

  const std::string& adresse() const { return adresse_; }

  // Mailboxes, keyed by lower-case address; each gets the usual distinguished folders.
  void postfach_anlegen(std::string_view adresse, std::string_view anzeigename);
  Postfach* postfach(std::string_view adresse);

  std::string ordner_anlegen(std::string_view eltern, std::string_view name, std::string_view klasse,
                             std::string_view rolle = {}, std::string_view postfach = {});
  OrdnerEintrag* ordner(std::string_view id);
  std::string rollen_id(std::string_view rolle, std::string_view postfach) const;
  std::vector<OrdnerEintrag*> unterordner(std::string_view id);
  bool ordner_loeschen(std::string_view id);
  // Bumps the change key of a folder changed by a test and reports it.
  void ordner_geaendert(std::string_view id);
  std::vector<FakeOrdner> alle_ordner() const;

  std::string ablegen(std::string_view ordner, FakeNachricht n, bool neue_post);
  Eintrag* eintrag(std::string_view id);
  // Applies `aenderung`; a change of the read flag alone counts as a read-flag change.
  bool aendern(std::string_view id, const std::function<void(FakeNachricht&)>& aenderung);
  std::string verschieben(std::string_view id, std::string_view ziel);  // new id; empty when impossible
  bool loeschen(std::string_view id);
  std::vector<Eintrag*> im_ordner(std::string_view ordner);             // filing order
  std::vector<Eintrag*> im_ordner_ungeordnet(std::string_view ordner);  // any order, without sorting
  // The first `hoechstens` items of a folder changed after clock reading `stand`, by their last change, skipping
  // those `auslassen` names: a page of changes costs the page, not the folder.
  std::vector<Eintrag*> geaendert_seit(std::string_view ordner, uint64_t stand, std::size_t hoechstens,
                                       const std::function<bool(const Eintrag&)>& auslassen);
  const FakeAnhang* anhang(std::string_view id) const;

  uint64_t takt() const { return takt_; }
  std::string sync_zustand(std::string_view ordner, uint64_t takt) const;
  std::optional<uint64_t> sync_lesen(std::string_view text, std::string_view ordner) const;
  void sync_zustaende_verwerfen() { ++generation_; }

  std::string abonnieren(bool strom, bool alle_ordner, std::set<std::string, std::less<>> ordner,
                         std::set<std::string, std::less<>> arten);
  Abo* abo(std::string_view id);
  std::string wasserzeichen(const Abo& abo, std::size_t stand) const;
  std::optional<std::size_t> wasserzeichen_lesen(const Abo& abo, std::string_view text) const;
  void abos_verwerfen() { abos_.clear(); }
  std::size_t abo_anzahl() const { return abos_.size(); }

  struct Alternative {
    std::string typ, anzeigename, smtp;
  };
  std::vector<FakeNachricht> gesendet;
  std::vector<Alternative> alternative;  // Autodiscover's AlternativeMailbox entries
  Ablage ablage;                         // rules and out-of-office per mailbox

 private:
  std::string neue_id(std::string_view art);
  std::string neuer_schluessel();
  void melden(Ereignis e);
  void grabstein(Eintrag& e);
  void vermerken(const Eintrag& e);
  void austragen(const Eintrag& e);

  std::string adresse_;
  uint64_t takt_ = 0;
  uint64_t zaehler_ = 0;
  uint64_t generation_ = 1;
  std::map<std::string, Postfach, std::less<>> postfaecher_;
  std::map<std::string, OrdnerEintrag, std::less<>> ordner_;
  std::map<std::string, Eintrag, std::less<>> eintraege_;
  // Per folder, its items by last change: (Eintrag::letzter(), id).
  std::map<std::string, std::set<std::pair<uint64_t, std::string>>, std::less<>> wandel_;
  std::map<std::string, Abo, std::less<>> abos_;
};

}  // namespace korbel_testing::ews_intern
