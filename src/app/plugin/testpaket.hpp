#pragma once
// For tests: builds signed plug-in packages as ZIP archives (check list, manifest digest, Ed25519 signature),
// with hooks to make them hostile.
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sodium.h>
#include <zip.h>

#include "app/api/testhilfe.hpp"
#include "app/plugin/pruefliste.hpp"
#include "basis/base64.hpp"
#include "basis/sha256.hpp"

namespace korbel_app::plugin::testhilfe {

struct Herausgeber {
  unsigned char oeffentlich[crypto_sign_PUBLICKEYBYTES];
  unsigned char geheim[crypto_sign_SECRETKEYBYTES];
  Herausgeber() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(oeffentlich, geheim);
  }
  std::string schluessel() const {
    return korbel_basis::base64::kodieren(
        std::string_view(reinterpret_cast<const char*>(oeffentlich), sizeof oeffentlich));
  }
  std::string unterschreiben(std::string_view text) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), geheim);
    return korbel_basis::base64::kodieren(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig));
  }
};

/// A private plug-in root named by KORBEL_PLUGINS for the test's lifetime.
class Wurzel {
 public:
  Wurzel() {
    pfad_ = ordner_.pfad() / "plugins";
    std::filesystem::create_directories(pfad_);
    ::setenv("KORBEL_PLUGINS", pfad_.c_str(), 1);
  }
  ~Wurzel() { ::unsetenv("KORBEL_PLUGINS"); }
  const std::filesystem::path& pfad() const { return pfad_; }
  /// A scratch folder beside the root.
  std::filesystem::path neben(const std::string& name) const { return ordner_.pfad() / name; }

 private:
  api::testhilfe::Verzeichnis ordner_;
  std::filesystem::path pfad_;
};

inline void schreiben(const std::filesystem::path& pfad, std::string_view inhalt) {
  std::filesystem::create_directories(pfad.parent_path());
  std::ofstream(pfad, std::ios::binary) << inhalt;
}

/// The manifest of a small editor plug-in; `rest` adds or replaces keys (raw JSON members).
inline std::string editor_manifest(const std::string& kennung, const std::string& fassung,
                                   const std::string& rest = "") {
  return "{\"kennung\":\"" + kennung + "\",\"name\":\"Testplugin\",\"fassung\":\"" + fassung +
         "\",\"vertrag\":2,\"schema\":\"plugtest\",\"einstieg\":\"index.html\"" + (rest.empty() ? "" : "," + rest) +
         ",\"pruefsumme\":\"PRUEFSUMME\"}";
}

struct Paket {
  /// Files listed in the check list and packed.
  std::vector<std::pair<std::string, std::string>> dateien = {
      {"index.html", "<html><head></head><body>hallo</body></html>"}};
  /// Entries packed but not listed (raw archive names; a trailing slash makes a folder).
  std::vector<std::pair<std::string, std::string>> ungelistet;
  std::string manifest;                          // "PRUEFSUMME" is replaced by the check list's digest
  std::string liste_zusatz;                      // appended to the packed check list after it was digested and signed
  std::map<std::string, std::string> getauscht;  // listed files packed with other content than listed
  /// A listed file whose bytes are damaged in the archive after it was written (its CRC no longer matches); the
  /// entries are then stored uncompressed. Its content must occur only once in the archive.
  std::string kaputt;
  bool signieren = true;
  bool manifest_nach_signatur_aendern = false;
  const Herausgeber* herausgeber = nullptr;

  /// Writes the archive; answers its path.
  std::filesystem::path schreiben(const std::filesystem::path& pfad) const {
    std::string liste;
    for (const auto& [name, inhalt] : dateien) liste += korbel_basis::sha256::hex(inhalt) + "  " + name + "\n";
    std::string m = manifest;
    if (auto p = m.find("PRUEFSUMME"); p != std::string::npos)
      m.replace(p, 10, "sha256:" + korbel_basis::sha256::hex(liste));
    std::deque<std::string> halter;
    std::vector<std::pair<std::string, std::string>> eintraege = {{"plugin.json", m},
                                                                  {std::string(kPrueflisteName), liste + liste_zusatz}};
    if (signieren && herausgeber) {
      eintraege.emplace_back(std::string(kHerausgeberName), herausgeber->schluessel() + "\n");
      eintraege.emplace_back(std::string(kSignaturName), herausgeber->unterschreiben(zu_unterschreiben(m, liste)));
    }
    if (manifest_nach_signatur_aendern) eintraege[0].second.insert(eintraege[0].second.size() - 1, " ");
    for (const auto& [name, inhalt] : dateien) {
      auto it = getauscht.find(name);
      eintraege.emplace_back(name, it == getauscht.end() ? inhalt : it->second);
    }
    eintraege.insert(eintraege.end(), ungelistet.begin(), ungelistet.end());
    int fehler = 0;
    zip_t* z = zip_open(pfad.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &fehler);
    if (!z) std::abort();
    for (const auto& [name, inhalt] : eintraege) {
      const auto& daten = halter.emplace_back(inhalt);
      zip_source_t* q = zip_source_buffer(z, daten.data(), daten.size(), 0);
      const auto index = zip_file_add(z, name.c_str(), q, ZIP_FL_ENC_RAW);
      if (index < 0) std::abort();
      if (!kaputt.empty()) zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(z) != 0) std::abort();
    if (!kaputt.empty()) {
      std::string inhalt;
      for (const auto& [name, daten] : dateien)
        if (name == kaputt) inhalt = daten;
      std::fstream f(pfad, std::ios::binary | std::ios::in | std::ios::out);
      std::string roh((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      const auto pos = roh.find(inhalt);
      if (inhalt.empty() || pos == std::string::npos || roh.find(inhalt, pos + 1) != std::string::npos) std::abort();
      f.seekp(static_cast<std::streamoff>(pos));
      f.put(static_cast<char>(inhalt[0] ^ 1));
    }
    return pfad;
  }
};

}  // namespace korbel_app::plugin::testhilfe
