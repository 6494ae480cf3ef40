#pragma once
// Desktop notifications: one notice with a title and a plain text, shown without waiting for the user.

#include <memory>
#include <string>

namespace korbel_plattform {

struct Benachrichtigung {
  std::string titel;
  std::string text;
};

/// Shows desktop notifications. Implementations are safe to call from any thread.
class Benachrichtiger {
 public:
  virtual ~Benachrichtiger() = default;
  /// Shows one notification. False when it could not be shown (no notification service, bus gone); the caller
  /// decides whether to try again — a missing service never throws.
  virtual bool zeigen(const Benachrichtigung& b) = 0;
};

/// The desktop's notification service (org.freedesktop.Notifications through libnotify). Title and text are
/// shown as plain text: markup characters are escaped, control characters other than line breaks dropped.
std::shared_ptr<Benachrichtiger> desktop_benachrichtiger();

/// The text as a notification server shows it literally (servers may read the body as markup).
std::string als_klartext(std::string_view text);

}  // namespace korbel_plattform
