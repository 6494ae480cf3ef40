#include "app/api/indexschreiber.hpp"

#include <algorithm>
#include <utility>

#include "core/docs.hpp"
#include "sync/phasen.hpp"

namespace korbel_app::api {

namespace ki = korbel_core::ids;
namespace phasen = korbel_sync::phasen;

Indexschreiber::Indexschreiber(korbel_search::SearchIndex& index, std::string konto, std::size_t grenze,
                               std::size_t schritt, std::size_t grenze_bytes)
    : index_(index),
      konto_(std::move(konto)),
      grenze_(grenze == 0 ? 1 : grenze),
      schritt_(schritt == 0 ? 1 : schritt),
      grenze_bytes_(grenze_bytes),
      thread_([this] { laufen(); }) {}

Indexschreiber::~Indexschreiber() { (void)beenden(); }

void Indexschreiber::einreihen(std::vector<korbel_sync::Indexschritt> schritte, bool aufnehmen, std::int64_t bis) {
  if (schritte.empty()) return;
  std::size_t bytes = 0;
  for (const auto& s : schritte) {
    if (s.zeile)
      bytes +=
          s.zeile->subject.size() + s.zeile->body_text.size() + s.zeile->from_label.size() + s.zeile->from_email.size();
  }
  std::unique_lock sperre(mutex_);
  geaendert_.wait(sperre, [this] {
    return warteschlange_.empty() || (warteschlange_.size() < grenze_ && wartende_bytes_ < grenze_bytes_) || ende_;
  });
  if (ende_) return;  // only after beenden, when no engine runs any more
  wartende_bytes_ += bytes;
  warteschlange_.push_back(Stueck{std::move(schritte), aufnehmen, bis, bytes});
  geaendert_.notify_all();
}

korbel_sync::Indexfolger Indexschreiber::folger(bool aufnehmen) {
  return
      [this, aufnehmen](std::vector<korbel_sync::Indexschritt> schritte) { einreihen(std::move(schritte), aufnehmen); };
}

ApiErgebnis<void> Indexschreiber::beenden() {
  {
    const std::lock_guard sperre(mutex_);
    ende_ = true;
  }
  geaendert_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (fehler_) return std::unexpected(*fehler_);
  return {};
}

void Indexschreiber::laufen() {
  for (;;) {
    Stueck stueck;
    {
      std::unique_lock sperre(mutex_);
      geaendert_.wait(sperre, [this] { return !warteschlange_.empty() || ende_; });
      if (warteschlange_.empty()) return;  // ended and drained
      stueck = std::move(warteschlange_.front());
      warteschlange_.pop_front();
      wartende_bytes_ -= stueck.bytes;
    }
    geaendert_.notify_all();
    if (fehler_) continue;
    schreiben(stueck);
    if (fehler_) continue;
    geschrieben_bis_ = std::max(geschrieben_bis_, stueck.bis);
    if (seit_commit_ >= schritt_) {
      if (auto r = index_.commit(); !r) {
        fehler_ = ApiError(std::move(r.error()));
        continue;
      }
      seit_commit_ = 0;
      festgeschrieben_.store(geschrieben_bis_);
    }
  }
}

void Indexschreiber::schreiben(Stueck& stueck) {
  const phasen::Messung mess(phasen::Phase::volltext);
  const ki::AccountId konto{konto_};
  seit_commit_ += stueck.schritte.size();
  for (auto& s : stueck.schritte) {
    if (!s.zeile || !stueck.aufnehmen) {
      index_.remove(korbel_core::docs::doc_key(konto, ki::ItemId(s.id)));
      continue;
    }
    if (auto r = index_.upsert(korbel_search::dokument(konto_, std::move(*s.zeile))); !r) {
      fehler_ = ApiError(std::move(r.error()));
      return;
    }
  }
}

}  // namespace korbel_app::api
