// Whether the bytes of an HTTP/1.1 request head, as they arrive, can still become a request the server reads: a
// method it knows, one blank, a target of visible characters (at most 8 KiB), one blank, "HTTP/1.1" or "HTTP/1.0",
// then header lines, each a name (an HTTP token of at most 256 characters), a colon and a value without control
// characters, ended by CR LF (a header line also by a line feed alone), and the empty line (CR LF). The first byte that shows anything else refuses the
// head, so that a connection sending something else can be closed at once instead of being held until its
// deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korbel_plattform {

class Kopfpruefer {
 public:
  enum class Stand : std::uint8_t { weiter, fertig, kaputt };

  /// A new request head begins.
  void neu();
  /// Takes the next bytes of the head. Once it is `fertig` (the empty line has come) or `kaputt`, further bytes
  /// change nothing: what follows a head is its body or the next request.
  Stand nehmen(std::string_view bytes);
  Stand stand() const;

 private:
  enum class Teil : std::uint8_t { methode, ziel, version, name, wert, zeilenende, kopfende, fertig, kaputt };
  bool schritt(unsigned char c);

  Teil teil_ = Teil::methode;
  std::string stueck_;      // the method or the version read so far
  std::size_t laenge_ = 0;  // bytes of the target or of the header name so far
};

}  // namespace korbel_plattform
