#pragma once
// The order in which the replay tries what editors kept, and what it does with an entry the server keeps asking to
// wait for: the outbox's rule (korbel_core::Zurueckstellung), with the kept entries' own keys. An entry is keyed by
// its account and token; entries of one known entry (its changes, its delete) keep their order among themselves.
// The server's answers are counted per account by its sync engine, which the outbox counts by too.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/api.hpp"
#include "core/zurueckstellung.hpp"
#include "store/pim.hpp"

namespace korbel_app::api::nachtragsfolge {

// The server's answers counted so far, per account of `liste`: the count a run begins with.
std::map<std::string, std::uint64_t, std::less<>> stand(Api& api, const std::vector<korbel_store::Entwurf>& liste);

// Puts `liste`, the kept entries in the order they were made, into the order to try them in: an entry the server
// asked to wait for goes after those that do not depend on it. Forgets what is no longer kept open.
void ordnen(korbel_core::Zurueckstellung& z, std::vector<korbel_store::Entwurf>& liste);

// The kept entry `e` reached the server: its server answered.
void gespeichert(Api& api, korbel_core::Zurueckstellung& z, const korbel_store::Entwurf& e);

// The kept entry `e` failed with `fehler` (its row already holds the new reason) in a run that began at `zu_beginn`.
// An answer of the server is counted; an entry the server asked to wait for is put off, and after the bound handed
// to its user as refused, with the reason.
ApiErgebnis<void> gescheitert(Api& api, korbel_core::Zurueckstellung& z, const korbel_store::Entwurf& e,
                              const ApiError& fehler,
                              const std::map<std::string, std::uint64_t, std::less<>>& zu_beginn);

}  // namespace korbel_app::api::nachtragsfolge
