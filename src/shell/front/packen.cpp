#include "shell/front/packen.hpp"

#include <zlib.h>

#include <algorithm>
#include <future>
#include <new>

namespace korbel::front {

std::string gzip_packen(std::string_view text) { return gzip_packen({text}); }

std::string gzip_packen(std::initializer_list<std::string_view> teile) {
  z_stream strom{};
  if (deflateInit2(&strom, Z_BEST_SPEED, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  std::size_t gesamt = 0;
  for (auto t : teile) gesamt += t.size();
  std::string aus(deflateBound(&strom, gesamt), '\0');
  strom.next_out = reinterpret_cast<Bytef*>(aus.data());
  std::size_t rest_ein = gesamt, rest_aus = aus.size();
  int r = Z_OK;
  // zlib counts in 32 bits: each text goes in pieces that it can count.
  constexpr std::size_t stueck = 1U << 30;
  for (auto text : teile) {
    while (r == Z_OK && (!text.empty() || rest_ein == 0)) {
      const std::size_t n = std::min(text.size(), stueck);
      strom.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
      strom.avail_in = static_cast<uInt>(n);
      strom.avail_out = static_cast<uInt>(std::min(rest_aus, stueck));
      const uInt ein_vorher = strom.avail_in, aus_vorher = strom.avail_out;
      r = deflate(&strom, rest_ein == n ? Z_FINISH : Z_NO_FLUSH);
      const std::size_t gelesen = ein_vorher - strom.avail_in;
      text.remove_prefix(gelesen);
      rest_ein -= gelesen;
      rest_aus -= aus_vorher - strom.avail_out;
    }
  }
  deflateEnd(&strom);
  if (r != Z_STREAM_END) throw std::bad_alloc();
  aus.resize(aus.size() - rest_aus);
  return aus;
}

std::vector<std::string> stueckweise_packen(std::string_view kopf, std::string_view rumpf, std::string_view fuss,
                                            std::size_t stueck, std::size_t hoechstens) {
  const std::size_t laenge = kopf.size() + rumpf.size() + fuss.size();
  const std::size_t anzahl =
      std::clamp<std::size_t>((laenge + stueck - 1) / stueck, 1, std::max<std::size_t>(1, hoechstens));
  const std::size_t groesse = (rumpf.size() + anzahl - 1) / anzahl;
  auto packen = [&](std::size_t i) {
    const auto teil = rumpf.substr(std::min(rumpf.size(), i * groesse), groesse);
    return gzip_packen({i == 0 ? kopf : std::string_view(), teil, i + 1 == anzahl ? fuss : std::string_view()});
  };
  std::vector<std::string> stuecke(anzahl);
  std::vector<std::future<void>> nebenher;
  for (std::size_t i = 1; i < anzahl; ++i) {
    nebenher.push_back(std::async(std::launch::async, [&stuecke, &packen, i] { stuecke[i] = packen(i); }));
  }
  stuecke[0] = packen(0);
  for (auto& f : nebenher) f.get();
  return stuecke;
}

}  // namespace korbel::front
