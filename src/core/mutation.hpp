#pragma once
// One change to a message made locally that still has to reach the server: the outbox payload. Its JSON text
// (core/mutation_json.hpp) is a stored format read back by later versions, so its spelling is fixed.
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/ids.hpp"
#include "core/model.hpp"

namespace korbel_core::backend {

// The variants live in their own namespace so they are complete types before Mutation holds them in a
// variant; Mutation::MarkRead etc. name them.
namespace mutation {

// Set or clear the read mark.
struct MarkRead {
  ids::ItemId id{};
  bool read = false;
  friend bool operator==(const MarkRead&, const MarkRead&) = default;
};
// Set or clear the follow-up flag.
struct Flag {
  ids::ItemId id{};
  bool flagged = false;
  friend bool operator==(const Flag&, const Flag&) = default;
};
// Record how the message was answered.
struct MarkAnswered {
  ids::ItemId id{};
  model::Antwort antwort = model::Antwort::keine;
  friend bool operator==(const MarkAnswered&, const MarkAnswered&) = default;
};
// Replace the categories by exactly this list (empty removes all).
struct SetCategories {
  ids::ItemId id{};
  std::vector<std::string> kategorien{};
  friend bool operator==(const SetCategories&, const SetCategories&) = default;
};
// Move into folder `to`; the result names the new id.
struct Move {
  ids::ItemId id{};
  ids::FolderId to{};
  // The message's Internet Message-ID when known: a move whose answer was lost is found in `to` by it.
  std::optional<std::string> internet_id{};
  friend bool operator==(const Move&, const Move&) = default;
};
struct Delete {
  ids::ItemId id{};
  friend bool operator==(const Delete&, const Delete&) = default;
};
// Store the complete MIME message (bytes carried in a std::string) as a draft; the result names its id.
// `client_token` is the outbox key that lets a backend recognise a change it already carried out.
struct SaveDraft {
  std::string client_token{};
  std::string raw_mime{};
  friend bool operator==(const SaveDraft&, const SaveDraft&) = default;
};
// Send the complete MIME message; a repeated token must never yield a second message.
struct Send {
  std::string client_token{};
  std::string raw_mime{};
  friend bool operator==(const Send&, const Send&) = default;
};

}  // namespace mutation

// Where a backend reports that the request carrying out a delivery (a Send or SaveDraft) is about to leave whole:
// after any look whether an earlier attempt got through, when the request's last byte is about to go out (before
// that the server cannot hold it, however long the upload takes). False keeps the request back. The outbox replay
// records there that the delivery may have reached the server.
class Absendemelder {
 public:
  virtual ~Absendemelder() = default;
  virtual bool vor_dem_absenden() = 0;
};

// A backend's side of it for one delivering request: the callback its HTTP request makes right before its last byte
// leaves (none without a melder), and afterwards whether the melder kept the request back, so that no whole request
// left.
struct Absendefrage {
  std::shared_ptr<Absendemelder> melder;
  bool zurueckgehalten = false;
  std::function<bool()> rueckruf() {
    if (!melder) return {};
    return [this] {
      zurueckgehalten = !melder->vor_dem_absenden();
      return !zurueckgehalten;
    };
  }
};

struct Mutation {
  using MarkRead = mutation::MarkRead;
  using Flag = mutation::Flag;
  using MarkAnswered = mutation::MarkAnswered;
  using SetCategories = mutation::SetCategories;
  using Move = mutation::Move;
  using Delete = mutation::Delete;
  using SaveDraft = mutation::SaveDraft;
  using Send = mutation::Send;

  using Wert = std::variant<MarkRead, Flag, MarkAnswered, SetCategories, Move, Delete, SaveDraft, Send>;
  Wert wert{};
  // Set by the outbox replay when an earlier attempt of this very change may have reached the server (its answer
  // was lost, or the process ended meanwhile). Not part of the stored JSON: the outbox row keeps it.
  bool frueher_versucht = false;
  // Set by the outbox replay for a delivery whose earlier request a gateway answered for the server (502, 503, 504):
  // the server may have been passed it. The backend looks for it everywhere first, as after a lost answer, and
  // delivers it when it finds no copy: the gateway said the server was away, so none found means none arrived.
  bool frueher_vermittelt = false;
  // Told before a delivery's request leaves (see Absendemelder); none: nobody needs to know. Not stored either.
  std::shared_ptr<Absendemelder> absendemelder{};

  friend bool operator==(const Mutation&, const Mutation&) = default;
};

}  // namespace korbel_core::backend
