#include "shell/laufzeit.hpp"

#include <cstdio>
#include <exception>

#include "shell/zuteilung.hpp"

namespace korbel {

Pool::Pool(std::size_t hoechstens, std::chrono::milliseconds ruhe)
    : hoechstens_(hoechstens == 0 ? 1 : hoechstens), ruhe_(ruhe) {}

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
  using Uhr = std::chrono::steady_clock;
  std::unique_lock sperre(mutex_);
  const auto da = [this] { return ende_ || !warteschlange_.empty(); };
  // What a command built on this thread (lists and texts of several MiB) stays at the top of its heap for the next
  // one; at most every `ruhe_`, and once the thread has found no work for that long, it goes back to the system.
  // Small work that keeps coming (the page asking for the state every few seconds) must not keep it.
  bool gearbeitet = false;
  auto zurueckgegeben = Uhr::now();
  for (;;) {
    if (gearbeitet && !da()) {
      const auto faellig = zurueckgegeben + ruhe_;
      if (Uhr::now() >= faellig || !bereit_.wait_until(sperre, faellig, da)) {
        gearbeitet = false;
        sperre.unlock();
        heap_spitze_zurueckgeben();
        zurueckgegeben = Uhr::now();
        sperre.lock();
        continue;
      }
    }
    bereit_.wait(sperre, da);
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
    gearbeitet = true;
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
