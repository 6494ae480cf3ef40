#pragma once
// Shared by the tests of the EWS backend: a fake Exchange server on 127.0.0.1 and a backend over the real HTTP
// transport talking to it, plus small readers for results.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

// How many item ids each GetItem request the server received named, in order.
inline std::vector<std::size_t> ids_je_getitem(const korbel_testing::FakeEws& server) {
  std::vector<std::size_t> anzahlen;
  for (const auto& a : server.anfragen("GetItem")) {
    std::size_t n = 0;
    for (auto pos = a.rumpf.find("<t:ItemId "); pos != std::string::npos; pos = a.rumpf.find("<t:ItemId ", pos + 1))
      ++n;
    anzahlen.push_back(n);
  }
  return anzahlen;
}

// The next `mal` GetItem answers that hold any of `ids` answer each of them with ErrorServerBusy and the back-off
// `backoff_ms`, as Exchange throttles single items of a batch; the other items of those answers come as usual.
inline void elemente_drosseln(korbel_testing::FakeEws& server, std::vector<std::string> ids, std::uint64_t backoff_ms,
                              int mal) {
  auto rest = std::make_shared<int>(mal);
  const std::string meldung =
      "<m:GetItemResponseMessage ResponseClass=\"Error\"><m:MessageText>The server cannot service this request right "
      "now. Try again later.</m:MessageText><m:ResponseCode>ErrorServerBusy</m:ResponseCode>"
      "<m:DescriptiveLinkKey>0</m:DescriptiveLinkKey><m:MessageXml><t:Value Name=\"BackOffMilliseconds\">" +
      std::to_string(backoff_ms) + "</t:Value></m:MessageXml><m:Items/></m:GetItemResponseMessage>";
  server.antwort_umformen(
      "GetItem",
      [ids = std::move(ids), rest, meldung](std::string a) {
        if (*rest <= 0) return a;
        bool getroffen = false;
        constexpr std::string_view ende_tag = "</m:GetItemResponseMessage>";
        for (const std::string& id : ids) {
          const auto stelle = a.find("Id=\"" + id + "\"");
          if (stelle == std::string::npos) continue;
          const auto anfang = a.rfind("<m:GetItemResponseMessage", stelle);
          const auto ende = a.find(ende_tag, stelle);
          if (anfang == std::string::npos || ende == std::string::npos) continue;
          a.replace(anfang, ende + ende_tag.size() - anfang, meldung);
          getroffen = true;
        }
        if (getroffen) --*rest;
        return a;
      },
      1'000'000);
}

// A SOAP fault throttling a whole request, as Exchange sends it, with the back-off `backoff_ms`.
inline korbel_testing::Stoerung ganz_gedrosselt(std::uint64_t backoff_ms) {
  return korbel_testing::Stoerung::soap(
      "The server cannot service this request right now. Try again later.",
      "<e:ResponseCode xmlns:e=\"http://schemas.microsoft.com/exchange/services/2006/errors\">ErrorServerBusy"
      "</e:ResponseCode><e:Message xmlns:e=\"http://schemas.microsoft.com/exchange/services/2006/errors\">The server "
      "cannot service this request right now. Try again later.</e:Message><t:MessageXml "
      "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><t:Value Name=\"BackOffMilliseconds\">" +
          std::to_string(backoff_ms) + "</t:Value></t:MessageXml>",
      "a:ErrorServerBusy");
}

inline bool angewandt(const kb::MutationResult& r) {
  return std::holds_alternative<kb::MutationResult::Applied>(r.wert);
}

}  // namespace korbel_ews::backend::test
