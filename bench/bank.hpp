#pragma once
// Benchmarks that call commands as the UI does: an application state over a core and a reader of one data
// directory, and the dispatcher on a pool of its own, each call awaited.
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/api.hpp"
#include "shell/app_state.hpp"
#include "shell/laufzeit.hpp"
#include "shell/verteiler.hpp"
#include "testing/fake_backend.hpp"

namespace bench {

// A new empty directory under the system's temporary directory, named after `name`; none when it cannot be made.
inline std::optional<std::filesystem::path> neues_verzeichnis(const std::string& name) {
  std::string muster = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  if (::mkdtemp(muster.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(muster);
}

// The shared handles the mail commands read, over `api` and `leser`.
inline void zustand_fuellen(korbel::AppState& s, korbel_app::api::Api api, korbel::Leser leser) {
  s.kern = std::make_shared<korbel::Kern>(std::move(api));
  s.leser = korbel::geteilt<korbel::Leser>(std::move(leser));
  s.leser_hintergrund = s.leser;
  s.hinweis = korbel::geteilt<std::optional<std::string>>();
  s.stand = std::make_shared<std::atomic<std::uint64_t>>(0);
}

// The same over a core on `fake` and a reader, both on the data directory `dir`, with `konto` as the remembered
// mailbox; false when either cannot be opened.
inline bool ueber_attrappe(korbel::AppState& s, const std::filesystem::path& dir, const std::string& konto,
                           std::shared_ptr<korbel_testing::FakeBackend> fake) {
  auto api = korbel_app::api::Api::mit_backend(dir, std::make_unique<korbel_core::backend::Geteilt>(std::move(fake)),
                                               konto, konto);
  auto leser = korbel::Leser::oeffnen(dir);
  if (!api || !leser) return false;
  (void)api->konto_merken(konto);
  zustand_fuellen(s, std::move(*api), std::move(*leser));
  return true;
}

class Bank {
 public:
  explicit Bank(korbel::AppState& s) : verteiler_(&s, laufzeit_) {}
  ~Bank() { laufzeit_.abwarten(); }
  korbel::Antwort rufen(std::string befehl, std::string argumente) {
    auto versprechen = std::make_shared<std::promise<korbel::Antwort>>();
    auto zukunft = versprechen->get_future();
    verteiler_.aufrufen(korbel::Aufruf{"main", std::move(befehl), std::move(argumente)},
                        [versprechen](korbel::Antwort a) { versprechen->set_value(std::move(a)); });
    return zukunft.get();
  }
  // Waits until the background work the calls left (the outbox replay) is done.
  void abwarten() { laufzeit_.abwarten(); }

 private:
  korbel::Laufzeit laufzeit_{4, 64};
  korbel::Verteiler verteiler_;
};

}  // namespace bench
