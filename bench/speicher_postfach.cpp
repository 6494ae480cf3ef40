// A fake Exchange server over HTTPS holding N synthetic messages in three folders, for measuring the real program
// against it (bench/speicher_messen.mjs). Prints one JSON line {"ews", "ca", "adresse", "benutzer", "kennwort"} once
// it serves, and serves until standard input closes.
//
//   speicher_postfach [N]   (N defaults to KORBEL_POSTFACH_NACHRICHTEN, else 200000)
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "synthetisch.hpp"
#include "testing/fake_ews.hpp"

int main(int argc, char** argv) {
  const char* menge = argc > 1 ? argv[1] : std::getenv("KORBEL_POSTFACH_NACHRICHTEN");
  const std::size_t n = menge != nullptr ? std::strtoull(menge, nullptr, 10) : 200000;
  // The server's threads free large compression buffers for every answer; keep them instead of handing them back.
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  korbel_testing::FakeEws::Optionen o;
  o.tls = true;
  korbel_testing::FakeEws server(o);
  const std::int64_t jetzt =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  bench::postfach_fuellen(server, n, jetzt);
  const nlohmann::json zeile = {{"ews", server.url()},
                                {"ca", server.ca_datei()},
                                {"adresse", o.adresse},
                                {"benutzer", o.benutzer},
                                {"kennwort", o.passwort}};
  std::printf("%s\n", zeile.dump().c_str());
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {}
  return 0;
}
