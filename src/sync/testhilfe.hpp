#pragma once
// For the sync tests only: an engine over an in-memory store with account "a" and a scriptable fake backend,
// wrapped so that a chosen call of sync, fetch or apply fails and apply can run a hook first.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "store/testhilfe.hpp"
#include "sync/engine.hpp"
#include "testing/fake_backend.hpp"

namespace korbel_sync::testhilfe {

namespace kb = korbel_core::backend;
namespace ids = korbel_core::ids;
namespace model = korbel_core::model;
using korbel_core::error::Error;
using korbel_testing::FakeBackend;

// Forwards the mail operations to a FakeBackend; the n-th call of an operation (counted from 1) can fail instead.
class Stoerbackend final : public kb::Backend {
 public:
  explicit Stoerbackend(std::shared_ptr<FakeBackend> fake) : fake_(std::move(fake)) {}

  void fehler_bei(const std::string& operation, int n, Error e) { fehler_[{operation, n}] = std::move(e); }
  // Every fetch that asks for `id` fails with `e`, as a server does that fails to hand out that one item.
  void fehler_fuer(std::string id, Error e) { fehler_fuer_.insert_or_assign(std::move(id), std::move(e)); }
  void fehler_aufheben(const std::string& id) { fehler_fuer_.erase(id); }
  // The n-th apply reaches the fake, and then its answer is lost with `e`.
  void antwort_verlieren_bei(int n, Error e) { verloren_[n] = std::move(e); }
  // Runs before every apply (e.g. to change the store meanwhile, as another connection would).
  std::function<void()> vor_apply;
  // While set, every apply fails with it, as against a server that is away.
  std::optional<Error> abwesend;
  // Fails the changes it answers an error for, after their request left (a delivery's sender is told), as a server
  // or a gateway that refuses one change every time while it takes the others.
  std::function<std::optional<Error>(const kb::Mutation&)> ablehnen;
  // Apply calls so far.
  int applies = 0;

  kb::Capabilities capabilities() const override { return fake_->capabilities(); }
  kb::Ergebnis<std::vector<model::Folder>> folders() override { return fake_->folders(); }
  kb::Ergebnis<kb::ChangeBatch> sync(const ids::CollectionId& c, const kb::SyncOptions& o) override {
    if (auto e = gestoert("sync")) return std::unexpected(std::move(*e));
    return fake_->sync(c, o);
  }
  kb::Ergebnis<std::vector<kb::Item>> fetch(std::span<const ids::ItemId> ids_) override {
    if (auto e = gestoert("fetch")) return std::unexpected(std::move(*e));
    for (const ids::ItemId& id : ids_) {
      if (const auto it = fehler_fuer_.find(id.text()); it != fehler_fuer_.end()) return std::unexpected(it->second);
    }
    return fake_->fetch(ids_);
  }
  kb::Ergebnis<std::vector<kb::MutationResult>> apply(std::vector<kb::Mutation> m) override {
    if (vor_apply) vor_apply();
    applies += 1;
    if (abwesend) return std::unexpected(*abwesend);
    if (ablehnen && m.size() == 1) {
      if (auto e = ablehnen(m.front())) {
        if (const auto& melder = m.front().absendemelder) (void)melder->vor_dem_absenden();
        return std::unexpected(std::move(*e));
      }
    }
    if (auto e = gestoert("apply")) return std::unexpected(std::move(*e));
    auto antwort = fake_->apply(std::move(m));
    if (const auto it = verloren_.find(zaehler_["apply"]); it != verloren_.end()) return std::unexpected(it->second);
    return antwort;
  }
  kb::Ergebnis<std::vector<kb::Notification>> watch(const ids::FolderId& f, std::stop_token s) override {
    return fake_->watch(f, std::move(s));
  }

 private:
  std::optional<Error> gestoert(const std::string& operation) {
    const int n = ++zaehler_[operation];
    const auto it = fehler_.find({operation, n});
    if (it == fehler_.end()) return std::nullopt;
    return it->second;
  }

  std::shared_ptr<FakeBackend> fake_;
  std::map<std::pair<std::string, int>, Error> fehler_;
  std::map<int, Error> verloren_;
  std::map<std::string, Error, std::less<>> fehler_fuer_;
  std::map<std::string, int> zaehler_;
};

struct Aufbau {
  std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
  Stoerbackend* stoer = nullptr;  // owned by the engine
  SyncEngine engine = bauen();

  korbel_store::Store& store() { return engine.store(); }

 private:
  SyncEngine bauen() {
    auto b = std::make_unique<Stoerbackend>(fake);
    stoer = b.get();
    return SyncEngine(std::move(b), korbel_store::testhilfe::speicher({"a", "b"}), "a");
  }
};

}  // namespace korbel_sync::testhilfe
