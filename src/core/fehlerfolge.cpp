#include "core/fehlerfolge.hpp"

namespace korbel_core::error {

namespace {

// A gateway's word that the server behind it is away (or busy): it may still have passed the request on.
bool vom_tor(const Error& e) noexcept {
  const auto* s = e.als<Server>();
  return s != nullptr && (s->status == 502 || s->status == 503);
}

}  // namespace

bool antwort_verloren(const Error& e) noexcept {
  if (e.ausgang_ungewiss()) return true;
  const auto* s = e.als<Server>();
  return s != nullptr && s->status >= 500 && !vom_tor(e);
}

bool vorher_nachsehen(const Error& e, bool abgesandt) noexcept {
  return abgesandt && (antwort_verloren(e) || vom_tor(e) || e.ist<NotFound>());
}

Folge folge(const Error& e) noexcept {
  if (e.ist<Auth>()) return Folge::anmelden;
  if (const auto* n = e.als<Network>(); n != nullptr && n->stillstand) return Folge::nachsehen;
  if (e.nicht_erreicht()) return Folge::warten;
  if (e.ist<NotFound>() || e.ist_voruebergehend()) return Folge::nachsehen;
  return Folge::abgewiesen;
}

bool versuch_zaehlt(const Error& e) noexcept {
  const Folge f = folge(e);
  return f == Folge::nachsehen || f == Folge::abgewiesen;
}

bool beantwortet(const Error& e) noexcept { return !e.nicht_erreicht() && !e.ausgang_ungewiss(); }

bool suche_endgueltig(const Error& e) noexcept { return beantwortet(e) && !e.ist_voruebergehend() && !e.ist<Auth>(); }

bool server_fern(const Error& e) noexcept {
  const auto* netz = e.als<Network>();
  return (netz != nullptr && !netz->stillstand) || e.ist<RateLimited>() || vom_tor(e);
}

}  // namespace korbel_core::error
