// Cuts the Cookie lines of an HTTP request head down to the one cookie a server reads, while the head streams in:
// every pair of that name whose value is 1 to `laenge` bytes long becomes a line "Cookie: NAME=VALUE" of its own, every
// other cookie is dropped, every other line passes unchanged. Browsers send a host's cookies to all its ports, so a
// page on another port can set any number of cookies for this host; cut down, none of them makes a head too long.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korbel_plattform {

class Keksfilter {
 public:
  Keksfilter(std::string name, std::size_t laenge);

  /// A new request head begins.
  void neu();
  /// Takes bytes of the head from `roh` and appends what the server is to see to `aus`; answers how many bytes it
  /// took. Stops right after the empty line (CR LF) that ends the head; what follows is not looked at.
  std::size_t nehmen(std::string_view roh, std::string& aus);
  /// The head has ended.
  bool fertig() const { return art_ == Art::Fertig; }

 private:
  enum class Art { Zeilenanfang, Durch, Keks, Fertig };
  void paar_beenden(std::string& aus);

  std::string name_;
  std::size_t laenge_;
  Art art_ = Art::Durch;
  std::string anfang_;  // the start of a line, while it may still be "Cookie:" or the empty line
  std::string paar_;    // the cookie pair being read
  bool zu_lang_ = false;
};

}  // namespace korbel_plattform
