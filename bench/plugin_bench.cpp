// Installing and verifying a large plug-in package (a model package's weights file): time and peak memory.
// Usage: plugin_bench [MB]  (default 1024). The weights are pseudo-random, so the archive is as large as they are;
// the run needs about twice that much free disk in the temporary folder.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <sodium.h>
#include <zip.h>

#include "app/plugin/ablage.hpp"
#include "app/plugin/einspielen.hpp"
#include "app/plugin/pruefliste.hpp"
#include "basis/base64.hpp"
#include "basis/sha256.hpp"

namespace fs = std::filesystem;
namespace pl = korbel_app::plugin;

namespace {

long spitze_kib() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

double sekunden_seit(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  std::string muster = (fs::temp_directory_path() / "korbel-plugin-bench-XXXXXX").string();
  if (!::mkdtemp(muster.data())) return 1;
  const fs::path ort = muster;
  fs::create_directories(ort / "plugins");
  ::setenv("KORBEL_PLUGINS", (ort / "plugins").c_str(), 1);

  // The weights file, written in 1 MiB pieces.
  const auto gewichte = ort / "model.safetensors";
  {
    std::ofstream aus(gewichte, std::ios::binary);
    std::mt19937_64 zufall(42);
    std::string stueck(1 << 20, '\0');
    for (std::uint64_t i = 0; i < mb; ++i) {
      for (std::size_t k = 0; k + 8 <= stueck.size(); k += 8) {
        const auto z = zufall();
        std::memcpy(stueck.data() + k, &z, 8);
      }
      aus.write(stueck.data(), static_cast<std::streamsize>(stueck.size()));
    }
  }
  const std::string klein = "{}";
  auto digest = pl::sha256_datei(gewichte).value();
  const std::string liste = digest + "  model.safetensors\n" + korbel_basis::sha256::hex(klein) + "  tokenizer.json\n" +
                            korbel_basis::sha256::hex(klein) + "  config.json\n";
  const std::string manifest =
      R"({"kennung":"whisper-gross","name":"Whisper gross","fassung":"1","vertrag":2,"art":"modell",)"
      R"("modell":{"zweck":"diktat","gewichte":"model.safetensors","wortschatz":"tokenizer.json","aufbau":"config.json"},)"
      R"("pruefsumme":"sha256:)" +
      korbel_basis::sha256::hex(liste) + "\"}";
  if (sodium_init() < 0) return 1;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
  crypto_sign_keypair(pk, sk);
  const auto text = pl::zu_unterschreiben(manifest, liste);
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), sk);
  const std::string schluessel =
      korbel_basis::base64::kodieren(std::string_view(reinterpret_cast<char*>(pk), sizeof pk));
  const std::string signatur =
      korbel_basis::base64::kodieren(std::string_view(reinterpret_cast<char*>(sig), sizeof sig));

  const auto archiv = ort / "paket.zip";
  int fehler = 0;
  zip_t* z = zip_open(archiv.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &fehler);
  auto puffer = [&](const char* name, const std::string& inhalt) {
    zip_file_add(z, name, zip_source_buffer(z, inhalt.data(), inhalt.size(), 0), 0);
  };
  puffer("plugin.json", manifest);
  puffer("dateien.sha256", liste);
  puffer("herausgeber.pub", schluessel);
  puffer("dateien.sha256.sig", signatur);
  puffer("tokenizer.json", klein);
  puffer("config.json", klein);
  const auto index = zip_file_add(z, "model.safetensors", zip_source_file(z, gewichte.c_str(), 0, -1), 0);
  zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  if (zip_close(z) != 0) return 1;
  fs::remove(gewichte);

  const long vorher = spitze_kib();
  auto t = std::chrono::steady_clock::now();
  auto e = pl::einspielen(archiv);
  const double einspielen_s = sekunden_seit(t);
  if (!e) {
    std::fprintf(stderr, "%s\n", e.error().text().c_str());
    return 1;
  }
  t = std::chrono::steady_clock::now();
  auto g = pl::laden("whisper-gross");
  auto n = pl::pruefsummen_pruefen(g->ordner, g->manifest);
  const double pruefen_s = sekunden_seit(t);
  std::printf("Paket %llu MB: einspielen %.2f s (%.0f MB/s), prüfen %.2f s (%.0f MB/s), %zu Zeilen\n",
              static_cast<unsigned long long>(mb), einspielen_s, mb / einspielen_s, pruefen_s, mb / pruefen_s,
              n.value_or(0));
  std::printf("Spitzenspeicher: vor dem Einspielen %ld KiB, danach %ld KiB\n", vorher, spitze_kib());
  fs::remove_all(ort);
  return 0;
}
