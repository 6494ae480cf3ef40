#pragma once
// The desktop's keychain: secret texts kept under a service name and an account name. On Linux this is the
// Secret Service (libsecret, e.g. GNOME Keyring); tests elsewhere use the in-memory double. Every call blocks
// the calling thread until the keychain answered; implementations are safe to use from several threads.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korbel_plattform::schluesselbund {

// A failure of the keychain in its own words (German where the keychain speaks it).
struct Fehler {
  std::string nachricht;
  const std::string& text() const { return nachricht; }
  bool operator==(const Fehler&) const = default;
};

class Schluesselbund {
 public:
  virtual ~Schluesselbund() = default;
  // The text of an item; none when the item does not exist.
  virtual std::expected<std::optional<std::string>, Fehler> lesen(std::string_view dienst, std::string_view konto) = 0;
  // Creates the item or replaces its text.
  virtual std::expected<void, Fehler> schreiben(std::string_view dienst, std::string_view konto,
                                                std::string_view text) = 0;
  // Removes the item; tells whether it existed.
  virtual std::expected<bool, Fehler> loeschen(std::string_view dienst, std::string_view konto) = 0;
};

// Deletes a run of numbered items, `name(ab)` upwards, of a record kept in pieces. Pieces are written upwards and
// deleted downwards, so whatever a crash leaves of such a run has no gaps: its end is found by reading upwards
// from `ab` until an item is missing, then it is deleted from the top. `mit_luecken` deletes every number below
// `ende` instead, for runs of older versions that deleted upwards and may have left gaps.
std::expected<void, Fehler> reihe_entfernen(Schluesselbund& bund, std::string_view dienst,
                                            const std::function<std::string(std::size_t)>& name, std::size_t ab,
                                            std::size_t ende, bool mit_luecken);

// The Secret Service of the session bus (default collection).
std::shared_ptr<Schluesselbund> secret_service();

// Keeps items in memory, for tests. A test can make single calls fail through `stoerung`.
class Speicherschluesselbund final : public Schluesselbund {
 public:
  enum class Vorgang { Lesen, Schreiben, Loeschen };
  // Asked before every call, outside the keychain's lock (it may call the keychain itself); an answer makes that
  // call fail with it and change nothing.
  using Stoerung = std::function<std::optional<Fehler>(Vorgang, std::string_view dienst, std::string_view konto)>;

  std::expected<std::optional<std::string>, Fehler> lesen(std::string_view dienst, std::string_view konto) override;
  std::expected<void, Fehler> schreiben(std::string_view dienst, std::string_view konto,
                                        std::string_view text) override;
  std::expected<bool, Fehler> loeschen(std::string_view dienst, std::string_view konto) override;

  void stoerung_setzen(Stoerung stoerung);
  // Every item as (service, account) → text.
  std::map<std::pair<std::string, std::string>, std::string> eintraege() const;

 private:
  std::optional<Fehler> gestoert(Vorgang v, std::string_view dienst, std::string_view konto) const;

  mutable std::mutex sperre_;
  std::map<std::pair<std::string, std::string>, std::string> eintraege_;
  Stoerung stoerung_;
};

}  // namespace korbel_plattform::schluesselbund
