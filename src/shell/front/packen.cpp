#include "shell/front/packen.hpp"

#include <zlib.h>

#include <algorithm>
#include <new>

namespace korbel::front {

std::string gzip_packen(std::string_view text) {
  z_stream strom{};
  if (deflateInit2(&strom, Z_BEST_SPEED, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  std::string aus(deflateBound(&strom, text.size()), '\0');
  strom.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  strom.next_out = reinterpret_cast<Bytef*>(aus.data());
  std::size_t rest_ein = text.size(), rest_aus = aus.size();
  int r = Z_OK;
  // zlib counts in 32 bits: the text goes in pieces that it can count.
  constexpr std::size_t stueck = 1U << 30;
  while (r == Z_OK) {
    strom.avail_in = static_cast<uInt>(std::min(rest_ein, stueck));
    strom.avail_out = static_cast<uInt>(std::min(rest_aus, stueck));
    const uInt ein_vorher = strom.avail_in, aus_vorher = strom.avail_out;
    r = deflate(&strom, strom.avail_in == rest_ein ? Z_FINISH : Z_NO_FLUSH);
    rest_ein -= ein_vorher - strom.avail_in;
    rest_aus -= aus_vorher - strom.avail_out;
  }
  deflateEnd(&strom);
  if (r != Z_STREAM_END) throw std::bad_alloc();
  aus.resize(aus.size() - rest_aus);
  return aus;
}

}  // namespace korbel::front
