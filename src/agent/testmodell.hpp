#pragma once
// A scripted language model for the tests of the assistant operations: answers each call with the next planned
// result and records the requests it was given.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "agent/provider.hpp"

namespace korbel_agent::testhilfe {

class Testmodell final : public provider::LlmProvider {
 public:
  std::string name() const override { return "testmodell"; }

  provider::LlmErgebnis complete_json(const provider::JsonRequest& anfrage) const override {
    std::lock_guard lock(m_);
    anfragen_.push_back(anfrage);
    if (plan_.empty()) return provider::LlmAntwort{"{}", {}};
    auto r = std::move(plan_.front());
    plan_.pop_front();
    return r;
  }

  void antwort(std::string text, provider::Verbrauch v = {7, 3}) const {
    std::lock_guard lock(m_);
    plan_.push_back(provider::LlmAntwort{std::move(text), v});
  }
  void fehler(provider::LlmError e) const {
    std::lock_guard lock(m_);
    plan_.push_back(std::unexpected(std::move(e)));
  }
  std::vector<provider::JsonRequest> anfragen() const {
    std::lock_guard lock(m_);
    return anfragen_;
  }

 private:
  mutable std::mutex m_;
  mutable std::deque<provider::LlmErgebnis> plan_;
  mutable std::vector<provider::JsonRequest> anfragen_;
};

}  // namespace korbel_agent::testhilfe
