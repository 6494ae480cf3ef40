#pragma once
// Shared by the tests of the EWS backend: a fake Exchange server on 127.0.0.1 and a backend over the real HTTP
// transport talking to it, plus small readers for results.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ews/backend.hpp"
#include "ews/transport.hpp"
#include "testing/fake_ews.hpp"

namespace korbel_ews::backend::test {

namespace kb = korbel_core::backend;

struct Umgebung {
  korbel_testing::FakeEws server;
  std::shared_ptr<transport::HttpUebergang> uebergang =
      transport::HttpUebergang::neu(server.url(), server.optionen().benutzer, server.optionen().passwort);
  std::shared_ptr<EwsBackend> backend = neu_backend();

  Umgebung() = default;
  // With a transport of these options (small limits of size and time).
  explicit Umgebung(transport::Optionen optionen)
      : uebergang(transport::HttpUebergang::neu(server.url(), server.optionen().benutzer, server.optionen().passwort,
                                                std::move(optionen))) {}

  // Every request the backend sent must have been well-formed and, where the schema is at hand, valid.
  ~Umgebung() {
    for (const auto& v : server.verstoesse()) ADD_FAILURE() << "Anfrage verstoesst: " << v;
  }

  // A second instance over the same transport, as after a restart of the program.
  std::shared_ptr<EwsBackend> neu_backend() { return EwsBackend::neu(uebergang, server.optionen().adresse); }

  std::string ordner(std::string_view rolle) const { return server.ordner_id(rolle); }
  std::size_t anfragen(std::string_view operation) const { return server.anfragen(operation).size(); }
};

// The test fails with the error's text when there is one.
template <class T>
T wert(kb::Ergebnis<T> e) {
  if (!e) {
    ADD_FAILURE() << e.error().text();
    return T{};
  }
  return std::move(*e);
}

// A message with that subject, the other fields at their defaults.
inline korbel_testing::FakeNachricht post(std::string betreff, bool gelesen = false) {
  korbel_testing::FakeNachricht n;
  n.betreff = std::move(betreff);
  n.gelesen = gelesen;
  return n;
}

inline bool angewandt(const kb::MutationResult& r) {
  return std::holds_alternative<kb::MutationResult::Applied>(r.wert);
}

}  // namespace korbel_ews::backend::test
