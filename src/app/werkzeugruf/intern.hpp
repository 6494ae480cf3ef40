#pragma once
// Helpers shared by the tool executors: raw argument access, result shaping and the early returns of a tool run.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/werkzeugruf.hpp"
#include "basis/json/baum.hpp"

namespace korbel_app::werkzeugruf::intern {

using Ergebnis = std::expected<nlohmann::json, Ruffehler>;

// The value under `schluessel`, whatever its type; none when missing or when the arguments are no object.
inline const nlohmann::json* roh(const nlohmann::json& a, std::string_view schluessel) {
  if (!a.is_object()) return nullptr;
  auto it = a.find(schluessel);
  return it == a.end() ? nullptr : &*it;
}

inline bool hat(const nlohmann::json& a, std::string_view schluessel) { return roh(a, schluessel) != nullptr; }

// The string under `schluessel` as given (not trimmed); none for any other type.
inline std::optional<std::string> roher_text(const nlohmann::json& a, std::string_view schluessel) {
  const auto* w = roh(a, schluessel);
  if (w == nullptr || !w->is_string()) return std::nullopt;
  return w->get<std::string>();
}

inline std::optional<bool> schalter(const nlohmann::json& a, std::string_view schluessel) {
  const auto* w = roh(a, schluessel);
  if (w == nullptr || !w->is_boolean()) return std::nullopt;
  return w->get<bool>();
}

// The mailbox a call names as given: a string of at least one byte, unchanged.
inline std::optional<std::string> konto_roh(const nlohmann::json& a) {
  auto k = roher_text(a, "konto");
  if (k && k->empty()) return std::nullopt;
  return k;
}

// The mailbox a call names, trimmed; none when blank.
inline std::optional<std::string> konto_getrimmt(const nlohmann::json& a) {
  auto k = text(a, "konto");
  if (k.empty()) return std::nullopt;
  return k;
}

inline std::optional<std::string_view> ansicht(const std::optional<std::string>& k) {
  return k ? std::optional<std::string_view>(*k) : std::nullopt;
}

// Generic result maps are written with sorted keys.
inline nlohmann::json sortiert(const nlohmann::ordered_json& wert) {
  return korbel_basis::json::aus_eigenem_text(wert.dump());
}

inline std::unexpected<Ruffehler> kern_fehler(api::ApiError fehler) {
  return std::unexpected(Ruffehler(ruffehler::Kern{std::move(fehler)}));
}

inline std::unexpected<Ruffehler> meldung(std::string text) {
  return std::unexpected(Ruffehler::meldung(std::move(text)));
}

}  // namespace korbel_app::werkzeugruf::intern

// Binds the value of a reader step (a Ruffehler on failure).
#define KORBEL_RUF_LESEN(ziel, ausdruck)                 \
  auto ziel##_ = (ausdruck);                             \
  if (!ziel##_) return std::unexpected(ziel##_.error()); \
  auto ziel = std::move(*ziel##_)

// Binds the value of a core or reader operation (its ApiError as Ruffehler::Kern on failure).
#define KORBEL_RUF_KERN(ziel, ausdruck)                                 \
  auto ziel##_ = (ausdruck);                                            \
  if (!ziel##_) return intern::kern_fehler(std::move(ziel##_).error()); \
  auto ziel = std::move(*ziel##_)

#define KORBEL_RUF_KERN_VOID(ausdruck) \
  if (auto erg_ = (ausdruck); !erg_) return intern::kern_fehler(std::move(erg_).error())

namespace korbel_app::werkzeugruf::intern {

// The read-side tools outside mail (calendar span, contacts, tasks, notes, time); none when `name` is not one.
std::optional<Ergebnis> am_leser_buero(sicht::Leser& leser, std::string_view name, const nlohmann::json& a,
                                       const std::optional<std::string>& konto);

}  // namespace korbel_app::werkzeugruf::intern
