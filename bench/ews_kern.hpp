#pragma once
// The program's core over the fake Exchange server of a benchmark, as the program builds it for an Exchange
// mailbox: its data in `ablage`, the server's own account.
#include <filesystem>
#include <memory>
#include <string>

#include "app/api.hpp"
#include "core/backend.hpp"
#include "ews/backend.hpp"
#include "ews/transport.hpp"
#include "testing/fake_ews.hpp"

namespace bench {

inline korbel_app::api::ApiErgebnis<korbel_app::api::Api> ews_kern(const std::filesystem::path& ablage,
                                                                   const std::string& server_url) {
  const korbel_testing::FakeEws::Optionen zugang;
  auto uebergang = korbel_ews::transport::HttpUebergang::neu(server_url, zugang.benutzer, zugang.passwort);
  return korbel_app::api::Api::mit_backend(
      ablage,
      std::make_unique<korbel_core::backend::Geteilt>(korbel_ews::backend::EwsBackend::neu(uebergang, zugang.adresse)),
      zugang.adresse, zugang.adresse);
}

}  // namespace bench
