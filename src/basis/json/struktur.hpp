#pragma once
// Declarative readers for records and enumerations on top of the shared JSON reader. A record is read from
// an object (known members fill fields, unknown members are skipped whatever their value, a member named
// twice or a missing required field is an error) or from a positional array (elements fill the fields in
// declaration order). Externally tagged enumerations are read from "Name" or {"Name": body}.
//
//   constexpr auto kAddress = json::struktur<Address>("struct Address",
//       json::feld("name", &Address::name),      // std::optional: may be missing from an object
//       json::feld("email", &Address::email));
//   Ergebnis<void> json_lesen(json::Leser& l, Address& a) { return kAddress.lesen_in(l, a); }
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "basis/json/leser.hpp"

namespace korbel_basis::json {

// A non-owning reference to a callable; lives only during one read.
template <class Sig>
class FunktionsRef;
template <class R, class... A>
class FunktionsRef<R(A...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunktionsRef>) FunktionsRef(F& f)
  noexcept  // NOLINT: implicit on purpose
      : objekt_(static_cast<void*>(&f)),
        aufruf_([](void* o, A... a) -> R { return (*static_cast<F*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return aufruf_(objekt_, std::forward<A>(a)...); }

 private:
  void* objekt_;
  R (*aufruf_)(void*, A...);
};

// When a field may be missing.
enum class Pflicht : std::uint8_t {
  immer,     // missing from an object or array: error
  im_array,  // std::optional fields: missing from an object reads as none; positionally required
  nie,       // the field keeps its default value when missing from either form
};

struct FeldInfo {
  std::string_view name;
  Pflicht pflicht;
};

// The shape-independent part of reading a record: `erwartet` is the expectation text ("struct Address",
// "struct variant Mutation::Move"); feld_lesen(i) reads the value of field i at the reader's position.
Ergebnis<void> struktur_lesen(Leser& l, std::string_view erwartet, std::span<const FeldInfo> felder,
                              FunktionsRef<Ergebnis<void>(std::size_t)> feld_lesen);

// Reads an externally tagged enumeration and answers the variant's index. erwartet[i] is the expectation
// text of variant i's body; an empty text (or an empty span) marks a unit variant, whose object form
// carries null. rumpf_lesen(i) reads the body of a variant with fields.
Ergebnis<std::size_t> enum_lesen(Leser& l, std::span<const std::string_view> namen,
                                 std::span<const std::string_view> erwartet,
                                 FunktionsRef<Ergebnis<void>(std::size_t)> rumpf_lesen);

// Reads an enumeration of unit variants whose values are 0..N-1 in the order of `namen`.
template <class E, std::size_t N>
Ergebnis<void> einheit_lesen(Leser& l, const std::array<std::string_view, N>& namen, E& ziel) {
  auto nichts = [](std::size_t) -> Ergebnis<void> { return {}; };
  auto i = enum_lesen(l, namen, {}, nichts);
  if (!i) return std::unexpected(std::move(i.error()));
  ziel = static_cast<E>(*i);
  return {};
}

template <class T>
inline constexpr bool ist_optional_v = false;
template <class T>
inline constexpr bool ist_optional_v<std::optional<T>> = true;

// Reads a field with the json_lesen found for its type.
struct StandardLeser {
  template <class T>
  Ergebnis<void> operator()(Leser& l, T& ziel) const {
    return json_lesen(l, ziel);
  }
};

template <class S, class T, class L>
struct Feld {
  std::string_view name;
  T S::*ziel;
  L leser;
  Pflicht pflicht;
};

// A field read with json_lesen; std::optional fields may be missing from an object.
template <class S, class T>
constexpr Feld<S, T, StandardLeser> feld(std::string_view name, T S::*ziel) {
  return {name, ziel, {}, ist_optional_v<T> ? Pflicht::im_array : Pflicht::immer};
}
// A field read by `leser` (callable as Ergebnis<void>(Leser&, T&)).
template <class S, class T, class L>
constexpr Feld<S, T, L> feld(std::string_view name, T S::*ziel, L leser) {
  return {name, ziel, leser, ist_optional_v<T> ? Pflicht::im_array : Pflicht::immer};
}
// A field that keeps the record's default value when missing.
template <class S, class T>
constexpr Feld<S, T, StandardLeser> feld_vorgabe(std::string_view name, T S::*ziel) {
  return {name, ziel, {}, Pflicht::nie};
}

template <class S, class... F>
class Struktur {
  static_assert(sizeof...(F) <= 64, "records have at most 64 fields");

 public:
  using Typ = S;

  constexpr Struktur(std::string_view erwartet, F... felder) : erwartet_(erwartet), felder_(felder...) {}

  std::string_view erwartet() const noexcept { return erwartet_; }

  // A new record; fields missing where allowed keep the value of S{}.
  Ergebnis<S> lesen(Leser& l) const {
    S wert{};
    const std::array<FeldInfo, sizeof...(F)> infos = infos_(std::index_sequence_for<F...>{});
    auto feld_lesen = [&](std::size_t i) { return feld_lesen_(i, l, wert, std::index_sequence_for<F...>{}); };
    if (auto r = struktur_lesen(l, erwartet_, infos, feld_lesen); !r) return std::unexpected(std::move(r.error()));
    return wert;
  }

  // Assigns the target only on success.
  Ergebnis<void> lesen_in(Leser& l, S& ziel) const {
    auto r = lesen(l);
    if (!r) return std::unexpected(std::move(r.error()));
    ziel = std::move(*r);
    return {};
  }

 private:
  template <std::size_t... I>
  std::array<FeldInfo, sizeof...(F)> infos_(std::index_sequence<I...>) const {
    return {FeldInfo{std::get<I>(felder_).name, std::get<I>(felder_).pflicht}...};
  }

  template <std::size_t... I>
  Ergebnis<void> feld_lesen_(std::size_t i, Leser& l, S& wert, std::index_sequence<I...>) const {
    Ergebnis<void> r;
    ((i == I ? (void)(r = eins_(std::get<I>(felder_), l, wert)) : (void)0), ...);
    return r;
  }

  template <class T, class L>
  static Ergebnis<void> eins_(const Feld<S, T, L>& f, Leser& l, S& wert) {
    return f.leser(l, wert.*(f.ziel));
  }

  std::string_view erwartet_;
  std::tuple<F...> felder_;
};

template <class S, class... F>
constexpr Struktur<S, F...> struktur(std::string_view erwartet, F... felder) {
  return Struktur<S, F...>(erwartet, felder...);
}

// One variant with fields of an externally tagged enumeration.
template <class Str>
struct Variante {
  std::string_view name;
  Str struktur;
};
template <class Str>
constexpr Variante<Str> variante(std::string_view name, Str struktur) {
  return {name, struktur};
}

// An enumeration E (constructible from each variant's record) whose variants all carry fields.
template <class E, class... V>
class Varianten {
 public:
  constexpr explicit Varianten(V... varianten) : varianten_(varianten...) {}

  Ergebnis<E> lesen(Leser& l) const {
    constexpr auto N = sizeof...(V);
    std::array<std::string_view, N> namen;
    std::array<std::string_view, N> erwartet;
    fuellen_(namen, erwartet, std::index_sequence_for<V...>{});
    std::optional<E> ergebnis;
    auto rumpf = [&](std::size_t i) { return rumpf_(i, l, ergebnis, std::index_sequence_for<V...>{}); };
    auto i = enum_lesen(l, namen, erwartet, rumpf);
    if (!i) return std::unexpected(std::move(i.error()));
    return std::move(*ergebnis);
  }

  Ergebnis<void> lesen_in(Leser& l, E& ziel) const {
    auto r = lesen(l);
    if (!r) return std::unexpected(std::move(r.error()));
    ziel = std::move(*r);
    return {};
  }

 private:
  template <std::size_t N, std::size_t... I>
  void fuellen_(std::array<std::string_view, N>& namen, std::array<std::string_view, N>& erwartet,
                std::index_sequence<I...>) const {
    ((namen[I] = std::get<I>(varianten_).name, erwartet[I] = std::get<I>(varianten_).struktur.erwartet()), ...);
  }

  template <std::size_t... I>
  Ergebnis<void> rumpf_(std::size_t i, Leser& l, std::optional<E>& ergebnis, std::index_sequence<I...>) const {
    Ergebnis<void> r;
    ((i == I ? (void)(r = eins_(std::get<I>(varianten_), l, ergebnis)) : (void)0), ...);
    return r;
  }

  template <class Str>
  static Ergebnis<void> eins_(const Variante<Str>& v, Leser& l, std::optional<E>& ergebnis) {
    auto r = v.struktur.lesen(l);
    if (!r) return std::unexpected(std::move(r.error()));
    ergebnis.emplace(E{std::move(*r)});
    return {};
  }

  std::tuple<V...> varianten_;
};

template <class E, class... V>
constexpr Varianten<E, V...> varianten(V... v) {
  return Varianten<E, V...>(v...);
}

}  // namespace korbel_basis::json
