#pragma once
// Changes waiting on this computer for the server — the outbox's rows and the entries kept by editors — that the
// server asks to wait for (busy, too many requests, a gateway's page for that one request). Both replays decide
// alike: a server that asks to wait ends the pass for its account (it is asked once a pass), but the change it put
// off is tried in the next pass after every change that does not depend on it, the later changes of its item moving
// back with it in their order; of several put off, the one put off longest ago goes first. Such a change is not
// waited on for ever: after `zurueckstell_grenze` passes in which the server answered something else since it last
// put it off, it waits for its user with the reason. A server that asks every request to wait gives nothing up.
//
// What counts as an answer the caller counts (per account, an ever-growing number) and hands in; the bookkeeping of
// which change was put off lives here, in memory, and starts anew with the program.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace korbel_core {

// A change the server asks to wait for in this many passes while it answers other requests is given up: it waits
// for the user's word ("Erneut versuchen" or "Verwerfen") instead of waiting for ever.
inline constexpr std::uint32_t zurueckstell_grenze = 10;
// Before the server's own words in such a change's failure text.
inline constexpr std::string_view zurueckgestellt_text =
    "Der Server hat diesen Auftrag immer wieder zurückgestellt, während er andere Anfragen beantwortet hat. Von "
    "selbst wird er nicht mehr versucht.";

// Whether the server, or a gateway in its place, asked to wait for the request that failed so (busy, too many
// requests, away for it) rather than not being reached at all: the change is put off.
bool bittet_zu_warten(const error::Error& e) noexcept;

class Zurueckstellung {
 public:
  // One waiting change of a pass, in the order it was made: its own key, and the item it changes (none when it
  // depends on no other change). Where a change's item cannot be told from what a later change names, the two share
  // a wider group: one put off with `vorrang` holds back the later changes whose `nachrang` names the same group.
  struct Zeile {
    std::string_view schluessel;
    std::optional<std::string_view> gegenstand;
    std::optional<std::string_view> vorrang{};
    std::optional<std::string_view> nachrang{};
  };

  // The order to try `zeilen` in (indexes into it): the changes not put off in their order, then each put off
  // with the later changes that depend on it behind it, the one put off longest ago first.
  std::vector<std::size_t> reihenfolge(std::span<const Zeile> zeilen) const;

  // The server asked to wait for the change `schluessel` in a pass that began when it had answered `zu_beginn`
  // requests; it has answered `antworten` now. True when the change is to be given up now (it is forgotten then).
  bool zurueckgestellt(std::string_view schluessel, std::uint64_t zu_beginn, std::uint64_t antworten);

  // The change reached the server, was refused, given up or dropped: it starts afresh should it wait again.
  void vergessen(std::string_view schluessel);

  // Forgets every change `offen` no longer answers true for.
  void nur_behalten(const std::function<bool(std::string_view)>& offen);

 private:
  struct Stand {
    std::uint64_t antworten_vorher = 0;  // the answers counted when the server last asked it to wait
    std::uint32_t mal = 0;               // passes it was asked to wait since the server answered other requests
    std::uint64_t folge = 0;             // when it was last asked to wait: the one put off longest ago goes first
  };
  std::map<std::string, Stand, std::less<>> stand_;
  std::uint64_t folge_ = 0;
};

}  // namespace korbel_core
