// Update download benchmark: the peak of resident memory while `aktualisierung::einspielen` fetches
//   1. a gzip bomb of about 2 MiB that unpacks to 2 GiB, refused at the file limit (512 MiB);
//   2. a signed program file of N MiB (default 500: this machine's /bin/true followed by zeros), installed;
// from a loopback HTTPS server in this process that makes its bodies as they go out (it holds none of them).
// Each figure is the growth of the peak (VmHWM) over the resident memory (VmRSS) just before the call.
//
//   aktualisierung_bench [MiB]
#include <fmt/format.h>
#include <sodium.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "basis/base64.hpp"
#include "shell/dienste/aktualisierung.hpp"
#include "shell/dienste/https_attrappe.hpp"
#include "synthetisch.hpp"
#include "testserver.hpp"

using namespace korbel;
namespace fs = std::filesystem;
namespace b64 = korbel_basis::base64;
using Uhr = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

std::string datei_lesen(const fs::path& p) {
  std::ifstream ein(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(ein), {}};
}

// `n` zero bytes packed with gzip at the strongest level.
std::string gzip_nullen(std::uint64_t n) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string aus;
  std::string ein(kMiB, '\0');
  std::array<char, 1 << 16> puffer{};
  while (n > 0) {
    const auto k = std::min<std::uint64_t>(n, ein.size());
    n -= k;
    z.next_in = reinterpret_cast<Bytef*>(ein.data());
    z.avail_in = static_cast<uInt>(k);
    do {
      z.next_out = reinterpret_cast<Bytef*>(puffer.data());
      z.avail_out = static_cast<uInt>(puffer.size());
      deflate(&z, n == 0 ? Z_FINISH : Z_NO_FLUSH);
      aus.append(puffer.data(), puffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return aus;
}

// A minisign key pair of this run, and signatures over the BLAKE2b-512 hash of `kopf` followed by `nullen` zeros.
struct Schluessel {
  std::array<unsigned char, 8> kennung{1, 2, 3, 4, 5, 6, 7, 8};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> oeffentlich{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> geheim{};

  Schluessel() { crypto_sign_keypair(oeffentlich.data(), geheim.data()); }

  std::string zeile() const {
    std::string roh = "Ed";
    roh.append(reinterpret_cast<const char*>(kennung.data()), kennung.size());
    roh.append(reinterpret_cast<const char*>(oeffentlich.data()), oeffentlich.size());
    return b64::kodieren(roh);
  }

  std::string signieren(std::string_view kopf, std::uint64_t nullen, std::string_view vermerk) const {
    crypto_generichash_state h;
    crypto_generichash_init(&h, nullptr, 0, crypto_generichash_BYTES_MAX);
    crypto_generichash_update(&h, reinterpret_cast<const unsigned char*>(kopf.data()), kopf.size());
    const std::string null(kMiB, '\0');
    for (std::uint64_t rest = nullen; rest > 0;) {
      const auto k = std::min<std::uint64_t>(rest, null.size());
      crypto_generichash_update(&h, reinterpret_cast<const unsigned char*>(null.data()), k);
      rest -= k;
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&h, hash.data(), hash.size());
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), geheim.data());
    std::string zeile = "ED";
    zeile.append(reinterpret_cast<const char*>(kennung.data()), kennung.size());
    zeile.append(reinterpret_cast<const char*>(sig.data()), sig.size());
    std::string global_text(reinterpret_cast<const char*>(sig.data()), sig.size());
    global_text += vermerk;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_text.data()),
                         global_text.size(), geheim.data());
    return "untrusted comment: bench\n" + b64::kodieren(zeile) + "\ntrusted comment: " + std::string(vermerk) + "\n" +
           b64::kodieren(std::string(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
  }
};

void messen(const char* was, const aktualisierung::Einrichtung& e, const aktualisierung::Angebot& a) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const double vorher = bench::speicher_mib("VmRSS");
  const auto t0 = Uhr::now();
  auto r = aktualisierung::einspielen(e, a, "0.3.40");
  const double sekunden = std::chrono::duration<double>(Uhr::now() - t0).count();
  const double spitze = bench::speicher_mib("VmHWM");
  std::printf("%-34s %6.1f s   vorher %6.1f MiB   Spitze %6.1f MiB   (+%.1f MiB)   %s\n", was, sekunden, vorher, spitze,
              spitze - vorher, r ? "eingespielt" : r.error().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500;
  if (sodium_init() < 0) return 1;
  bench::Verzeichnis dir("korbel-aktualisierung");
  testhilfe::HttpsAttrappe dienst;
  Schluessel schluessel;

  aktualisierung::Einrichtung e;
  e.schluessel = schluessel.zeile();
  e.programm = dir.pfad() / "korbel";
  e.client = dienst.client();
  std::ofstream(e.programm) << "alte Fassung";
  fs::permissions(e.programm, fs::perms(0755));
  const aktualisierung::Angebot angebot{"0.3.41", std::nullopt, dienst.url("/korbel-neu")};
  const std::string vermerk = aktualisierung::signaturvermerk("0.3.41", angebot.datei);
  std::printf("Grenze der Datei: %zu MiB; Speicher des Prozesses vor allem: %.1f MiB\n", e.datei_grenze >> 20,
              bench::speicher_mib("VmRSS"));

  {
    auto bombe = gzip_nullen(std::uint64_t{2} << 30);
    std::printf("Bombe: %.2f MiB gepackt, 2048 MiB entpackt\n", static_cast<double>(bombe.size()) / kMiB);
    dienst.setzen("/korbel-neu.minisig", {200, schluessel.signieren("", 0, vermerk), "text/plain"});
    dienst.setzen(
        "/korbel-neu",
        {.rumpf = std::move(bombe), .art = "application/octet-stream", .kopfzeilen = {{"Content-Encoding", "gzip"}}});
  }
  messen("gzip-Bombe (2 MiB → 2 GiB)", e, angebot);

  const std::string programm = datei_lesen("/bin/true");
  const std::uint64_t nullen = mib * kMiB - programm.size();
  dienst.setzen("/korbel-neu.minisig", {200, schluessel.signieren(programm, nullen, vermerk), "text/plain"});
  dienst.setzen("/korbel-neu", {.rumpf = programm, .art = "application/octet-stream", .nullen = nullen});
  messen(fmt::format("Programmdatei {} MiB", mib).c_str(), e, angebot);
  return 0;
}
