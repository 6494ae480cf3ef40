#include "plattform/schluesselbund.hpp"

namespace korbel_plattform::schluesselbund {

std::optional<Fehler> Speicherschluesselbund::gestoert(Vorgang v, std::string_view dienst,
                                                       std::string_view konto) const {
  Stoerung stoerung;
  {
    std::lock_guard lock(sperre_);
    stoerung = stoerung_;
  }
  if (!stoerung) return std::nullopt;
  return stoerung(v, dienst, konto);
}

std::expected<std::optional<std::string>, Fehler> Speicherschluesselbund::lesen(std::string_view dienst,
                                                                                std::string_view konto) {
  if (auto f = gestoert(Vorgang::Lesen, dienst, konto)) return std::unexpected(*f);
  std::lock_guard lock(sperre_);
  const auto it = eintraege_.find({std::string(dienst), std::string(konto)});
  if (it == eintraege_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

std::expected<void, Fehler> Speicherschluesselbund::schreiben(std::string_view dienst, std::string_view konto,
                                                              std::string_view text) {
  if (auto f = gestoert(Vorgang::Schreiben, dienst, konto)) return std::unexpected(*f);
  std::lock_guard lock(sperre_);
  eintraege_[{std::string(dienst), std::string(konto)}] = std::string(text);
  return {};
}

std::expected<bool, Fehler> Speicherschluesselbund::loeschen(std::string_view dienst, std::string_view konto) {
  if (auto f = gestoert(Vorgang::Loeschen, dienst, konto)) return std::unexpected(*f);
  std::lock_guard lock(sperre_);
  return eintraege_.erase({std::string(dienst), std::string(konto)}) > 0;
}

void Speicherschluesselbund::stoerung_setzen(Stoerung stoerung) {
  std::lock_guard lock(sperre_);
  stoerung_ = std::move(stoerung);
}

std::map<std::pair<std::string, std::string>, std::string> Speicherschluesselbund::eintraege() const {
  std::lock_guard lock(sperre_);
  return eintraege_;
}

}  // namespace korbel_plattform::schluesselbund
