#pragma once
// The decoding of an answer body packed for the way (Content-Encoding gzip, deflate or br), done by the HTTP client
// itself rather than by libcurl, so that it hands out the unpacked bytes in pieces of a bounded size: a body of a few
// hundred megabytes that unpacks to gigabytes costs one piece at a time, never its whole.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korbel_plattform::http {

class Entpacker {
 public:
  // The decoder of a Content-Encoding value; none for identity or no value; a German refusal for one it does not
  // know (or several in a row).
  static std::expected<std::optional<Entpacker>, std::string> fuer(std::string_view kodierung);

  Entpacker(Entpacker&&) noexcept;
  Entpacker& operator=(Entpacker&&) noexcept;
  ~Entpacker();

  // More packed bytes, to be unpacked by `weiter`.
  void zufuehren(std::string_view gepackt);
  // At most `hoechstens` unpacked bytes of what was fed so far; empty when it needs more; a German error for bytes
  // that do not unpack.
  std::expected<std::string, std::string> weiter(std::size_t hoechstens);
  // Whether the packed stream has come to its end.
  bool fertig() const noexcept;

  struct Zustand;

 private:
  explicit Entpacker(std::unique_ptr<Zustand> z);
  std::unique_ptr<Zustand> z_;
};

}  // namespace korbel_plattform::http
