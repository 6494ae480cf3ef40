#pragma once
// ApiError: the error of every core and read-side operation; text() is the one German sentence the UI shows.
#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error.hpp"
#include "search/fehler.hpp"
#include "search/queue.hpp"
#include "store/store.hpp"
#include "sync/engine.hpp"

namespace korbel_app::api {

namespace api_fehler {
struct Store {
  korbel_store::StoreError fehler;
};
struct Search {
  korbel_search::SearchError fehler;
};
struct Sync {
  korbel_sync::SyncError fehler;
};
struct Queue {
  korbel_search::queue::QueueError fehler;
};
struct NoModel {};
struct Agent {
  std::string text;
};
struct NotFound {
  std::string id;
};  // a message id
struct Ablage {
  std::string text;
};
struct Anbieter {
  korbel_core::error::Error fehler;
};
struct Ungueltig {
  std::string text;
};
}  // namespace api_fehler

// The error of every core operation; text() is the one German sentence the UI shows.
class ApiError {
 public:
  using Art = std::variant<api_fehler::Store, api_fehler::Search, api_fehler::Sync, api_fehler::Queue,
                           api_fehler::NoModel, api_fehler::Agent, api_fehler::NotFound, api_fehler::Ablage,
                           api_fehler::Anbieter, api_fehler::Ungueltig>;

  template <class T>
  requires(std::is_same_v<std::remove_cvref_t<T>, api_fehler::Store> ||
           std::is_same_v<std::remove_cvref_t<T>, api_fehler::Search> ||
           std::is_same_v<std::remove_cvref_t<T>, api_fehler::Sync> ||
           std::is_same_v<std::remove_cvref_t<T>, api_fehler::Queue> ||
           std::is_same_v<std::remove_cvref_t<T>, api_fehler::NoModel> ||
           std::is_same_v<std::remove_cvref_t<T>, api_fehler::Agent> ||
           std::is_same_v<std::remove_cvref_t<T>, api_fehler::NotFound> ||
           std::is_same_v<std::remove_cvref_t<T>, api_fehler::Ablage> ||
           std::is_same_v<std::remove_cvref_t<T>, api_fehler::Anbieter> ||
           std::is_same_v<std::remove_cvref_t<T>, api_fehler::Ungueltig>) ApiError(T&& art)
      : art_(std::forward<T>(art)) {}  // NOLINT: implicit from each kind on purpose
  // The component errors convert on return; a backend Error has two readings and must be named (anbieter or
  // sync_backend).
  ApiError(korbel_store::StoreError e) : art_(api_fehler::Store{std::move(e)}) {}          // NOLINT
  ApiError(korbel_search::SearchError e) : art_(api_fehler::Search{std::move(e)}) {}       // NOLINT
  ApiError(korbel_sync::SyncError e) : art_(api_fehler::Sync{std::move(e)}) {}             // NOLINT
  ApiError(korbel_search::queue::QueueError e) : art_(api_fehler::Queue{std::move(e)}) {}  // NOLINT

  static ApiError no_model() { return api_fehler::NoModel{}; }
  static ApiError agent(std::string text) { return api_fehler::Agent{std::move(text)}; }
  static ApiError not_found(std::string id) { return api_fehler::NotFound{std::move(id)}; }
  static ApiError ablage(std::string text) { return api_fehler::Ablage{std::move(text)}; }
  static ApiError ungueltig(std::string text) { return api_fehler::Ungueltig{std::move(text)}; }
  // "Postfach: …" around the backend's text.
  static ApiError anbieter(korbel_core::error::Error e) { return api_fehler::Anbieter{std::move(e)}; }
  // "Synchronisierung: Adapter: …" around the backend's text.
  static ApiError sync_backend(korbel_core::error::Error e) {
    return api_fehler::Sync{korbel_sync::SyncError::backend(std::move(e))};
  }

  const Art& art() const noexcept { return art_; }
  template <class T>
  bool ist() const noexcept {
    return std::holds_alternative<T>(art_);
  }
  template <class T>
  const T* als() const noexcept {
    return std::get_if<T>(&art_);
  }

  // "Speicher: …", "Index: …", "Synchronisierung: …", "Einbettungen: …", "Es ist kein Modell eingerichtet. …",
  // "Assistent: …", "Nachricht … nicht gefunden", "Ablage: …", "Postfach: …", or the Ungueltig text alone.
  std::string text() const;
  // For logs: the kind's name with its payload in parentheses, "NoModel" alone.
  std::string debug() const;

 private:
  Art art_;
};

template <class T>
using ApiErgebnis = std::expected<T, ApiError>;

}  // namespace korbel_app::api
