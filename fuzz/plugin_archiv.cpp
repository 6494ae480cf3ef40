// Fuzz target: installing a plug-in package from a ZIP archive. The input is the archive; it is installed into a
// private plug-in root. Whatever the archive holds, nothing may be written outside the root, and a refused package
// leaves nothing behind in it. With KORBEL_FUZZ_ZEIGEN set, every outcome is printed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "app/plugin/einspielen.hpp"

namespace fs = std::filesystem;

namespace {

struct Ort {
  fs::path oben, wurzel, archiv;
  Ort() {
    char muster[] = "/tmp/korbel-fuzz-XXXXXX";
    if (!::mkdtemp(muster)) std::abort();
    oben = muster;
    wurzel = oben / "plugins";
    archiv = oben / "paket.zip";
    fs::create_directories(wurzel);
    ::setenv("KORBEL_PLUGINS", wurzel.c_str(), 1);
  }
  ~Ort() {
    std::error_code f;
    fs::remove_all(oben, f);
  }
};

Ort& ort() {
  static Ort o;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  auto& o = ort();
  std::error_code f;
  for (const auto& e : fs::directory_iterator(o.wurzel, f)) fs::remove_all(e.path(), f);
  std::ofstream(o.archiv, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(daten), static_cast<std::streamsize>(groesse));

  const auto r = korbel_app::plugin::einspielen(o.archiv);
  if (std::getenv("KORBEL_FUZZ_ZEIGEN")) std::fprintf(stderr, "%s\n", r ? "eingespielt" : r.error().text().c_str());

  // Only the archive and the root may be beside each other up there.
  for (const auto& e : fs::directory_iterator(o.oben, f)) {
    if (e.path() != o.wurzel && e.path() != o.archiv) std::abort();
  }
  // A refused package leaves nothing at all in the root: no plug-in folder, no unpacking folder.
  if (!r && !fs::is_empty(o.wurzel, f)) std::abort();
  return 0;
}
