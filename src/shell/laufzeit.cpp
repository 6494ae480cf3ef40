#include "shell/laufzeit.hpp"

#include <cstdio>
#include <exception>

namespace korbel {

Pool::Pool(std::size_t hoechstens) : hoechstens_(hoechstens == 0 ? 1 : hoechstens) {}

Pool::~Pool() {
  {
    std::lock_guard sperre(mutex_);
    ende_ = true;
  }
  bereit_.notify_all();
  std::vector<std::jthread> threads;
  {
    std::lock_guard sperre(mutex_);
    threads.swap(threads_);
  }
  // jthread joins on destruction; workers drain the queue before they leave.
}

void Pool::starten(std::function<void()> arbeit) {
  {
    std::lock_guard sperre(mutex_);
    warteschlange_.push_back(std::move(arbeit));
    if (frei_ < warteschlange_.size() && threads_.size() < hoechstens_) {
      ++frei_;
      threads_.emplace_back([this](std::stop_token halt) { arbeiten(halt); });
    }
  }
  bereit_.notify_one();
}

bool Pool::abwarten() {
  std::unique_lock sperre(mutex_);
  bool war = !warteschlange_.empty() || frei_ < threads_.size();
  leer_.wait(sperre, [this] { return warteschlange_.empty() && frei_ == threads_.size(); });
  return war;
}

void Pool::arbeiten(std::stop_token) {
  std::unique_lock sperre(mutex_);
  for (;;) {
    bereit_.wait(sperre, [this] { return ende_ || !warteschlange_.empty(); });
    if (warteschlange_.empty()) return;  // ende_ and nothing left
    auto arbeit = std::move(warteschlange_.front());
    warteschlange_.pop_front();
    --frei_;
    sperre.unlock();
    try {
      arbeit();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "KORBEL: Hintergrundarbeit abgebrochen: %s\n", e.what());
    } catch (...) {
      std::fputs("KORBEL: Hintergrundarbeit abgebrochen.\n", stderr);
    }
    arbeit = nullptr;
    sperre.lock();
    ++frei_;
    if (warteschlange_.empty() && frei_ == threads_.size()) leer_.notify_all();
  }
}

Laufzeit::Laufzeit(std::size_t aufgaben, std::size_t blockierend) : aufgaben_(aufgaben), blockierend_(blockierend) {}

void Laufzeit::abwarten() {
  while (aufgaben_.abwarten() | blockierend_.abwarten()) {}
}

Laufzeit& Laufzeit::gemeinsam() {
  // Never destroyed: detached work may still run while the process ends.
  static Laufzeit* laufzeit = new Laufzeit();
  return *laufzeit;
}

}  // namespace korbel
