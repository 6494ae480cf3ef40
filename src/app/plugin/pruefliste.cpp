#include "app/plugin/pruefliste.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <openssl/evp.h>
#include <sodium.h>
#include <unistd.h>

#include "app/plugin/datei.hpp"
#include "basis/base64.hpp"
#include "basis/sha256.hpp"
#include "basis/unicode.hpp"

namespace korbel_app::plugin {

namespace fs = std::filesystem;
namespace uc = korbel_basis::unicode;

namespace {

bool hex_gleich(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto klein = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (klein(a[i]) != klein(b[i])) return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> sha256_datei(const fs::path& pfad) {
  const auto offen = korbel_plattform::datei::datei_oeffnen(pfad);
  if (!offen) return std::unexpected(offen.error().text());
  const int fd = *offen;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> puffer(1 << 20);
  while (true) {
    const auto n = ::read(fd, puffer.data(), puffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return std::unexpected(datei::fehlertext(e));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), puffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char digest[32];
  unsigned int laenge = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &laenge);
  return korbel_basis::hex::kodieren(std::string_view(reinterpret_cast<const char*>(digest), laenge));
}

std::expected<std::vector<Prueflistenzeile>, std::string_view> zeilen_lesen(std::string_view text) {
  std::vector<Prueflistenzeile> zeilen;
  for (std::size_t anfang = 0; anfang <= text.size();) {
    auto ende = text.find('\n', anfang);
    if (ende == std::string_view::npos) ende = text.size();
    const auto zeile = uc::trimmen(text.substr(anfang, ende - anfang));
    anfang = ende + 1;
    if (zeile.empty()) continue;
    const auto trenner = zeile.find("  ");
    if (trenner == std::string_view::npos) return std::unexpected(zeile);
    zeilen.push_back({zeile.substr(0, trenner), zeile.substr(trenner + 2)});
  }
  return zeilen;
}

namespace {

// The check list's lines after the list was read and matched against the manifest's `pruefsumme`.
struct Zeile {
  std::string digest, pfad;
};

PluginErgebnis<std::vector<Zeile>> liste_aus(std::string_view roh, const Manifest& m) {
  if (m.pruefsumme.size() < 7 || !m.pruefsumme.starts_with("sha256:"))
    return std::unexpected(ablage("Das Manifest nennt keine Prüfsumme der Form „sha256:…“."));
  const auto erwartet = std::string_view(m.pruefsumme).substr(7);
  const auto gefunden = korbel_basis::sha256::hex(roh);
  if (!hex_gleich(erwartet, gefunden))
    return std::unexpected(ablage(fmt::format(
        "Die Prüfliste von „{}“ passt nicht zum Manifest (erwartet {}, gefunden {}). Das Paket ist unterwegs "
        "verändert worden — bitte neu holen.",
        m.name, erwartet, gefunden)));
  const auto text = uc::reparieren(roh);
  auto zeilen = zeilen_lesen(text);
  if (!zeilen)
    return std::unexpected(ablage(fmt::format("Unbrauchbare Zeile in {}: {}", kPrueflisteName, zeilen.error())));
  std::vector<Zeile> aus;
  for (const auto& z : *zeilen) aus.push_back({std::string(z.digest), std::string(z.pfad)});
  return aus;
}

PluginErgebnis<std::vector<Zeile>> liste_lesen(const fs::path& ordner, const Manifest& m) {
  const auto listenpfad = ordner / kPrueflisteName;
  auto roh = datei::lesen(listenpfad, datei::kListe);
  if (!roh)
    return std::unexpected(ablage(fmt::format("{} liess sich nicht lesen: {}", listenpfad.string(), roh.error())));
  return liste_aus(*roh, m);
}

ApiError abweichung(std::string_view pfad) {
  return ablage(fmt::format("{} stimmt nicht mit der Prüfliste überein — das Paket ist beschädigt.", pfad));
}

std::string klein(std::string_view hex) {
  std::string s(hex);
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

PluginErgebnis<std::vector<std::string>> pruefliste_lesen(std::string_view roh, const Manifest& m) {
  auto liste = liste_aus(roh, m);
  if (!liste) return std::unexpected(liste.error());
  std::vector<std::string> pfade;
  for (auto& [digest, pfad] : *liste) {
    if (auto r = im_paket(pfad, kPrueflisteName); !r) return std::unexpected(r.error());
    pfade.push_back(std::move(pfad));
  }
  return pfade;
}

PluginErgebnis<std::vector<std::string>> pruefliste_pruefen(const fs::path& ordner, const Manifest& m) {
  auto liste = liste_lesen(ordner, m);
  if (!liste) return std::unexpected(liste.error());
  std::vector<std::string> pfade;
  // A file is the same however often the list names it: it is hashed once, so a list cannot make the check read
  // a large file again and again.
  std::map<std::string, std::string, std::less<>> gehasht;
  for (const auto& [digest, pfad] : *liste) {
    if (auto r = im_paket(pfad, kPrueflisteName); !r) return std::unexpected(r.error());
    auto it = gehasht.find(pfad);
    if (it == gehasht.end()) {
      auto ist = sha256_datei(ordner / pfad);
      if (!ist)
        return std::unexpected(ablage(fmt::format("{} fehlt im Paket oder ist unlesbar: {}", pfad, ist.error())));
      it = gehasht.emplace(pfad, std::move(*ist)).first;
    }
    if (!hex_gleich(digest, it->second)) return std::unexpected(abweichung(pfad));
    pfade.emplace_back(pfad);
  }
  return pfade;
}

PluginErgebnis<Bestand> Bestand::lesen(const fs::path& ordner, const Manifest& m) {
  auto liste = liste_lesen(ordner, m);
  if (!liste) return std::unexpected(liste.error());
  Bestand b;
  b.ordner_ = ordner;
  for (const auto& [digest, pfad] : *liste) {
    if (auto r = im_paket(pfad, kPrueflisteName); !r) return std::unexpected(r.error());
    const auto [it, neu] = b.digests_.emplace(std::string(pfad), klein(digest));
    // A path listed twice must match both lines; two different digests match no file.
    if (!neu && it->second != klein(digest)) it->second.clear();
  }
  return b;
}

bool Bestand::gelistet(std::string_view pfad) const { return digests_.find(pfad) != digests_.end(); }

PluginErgebnis<const std::string*> Bestand::digest(std::string_view pfad) const {
  const auto it = digests_.find(pfad);
  if (it == digests_.end())
    return std::unexpected(ablage(
        fmt::format("{} steht nicht in der Prüfliste — ungeprüfte Dateien liefert Vexo Pavon nicht aus.", pfad)));
  return &it->second;
}

PluginErgebnis<void> Bestand::stimmt(std::string_view pfad, std::string_view bytes) const {
  auto d = digest(pfad);
  if (!d) return std::unexpected(d.error());
  if ((*d)->empty() || korbel_basis::sha256::hex(bytes) != **d) return std::unexpected(abweichung(pfad));
  return {};
}

PluginErgebnis<std::string> Bestand::lesen(std::string_view pfad) const {
  if (auto d = digest(pfad); !d) return std::unexpected(d.error());
  auto inhalt = datei::lesen(ordner_ / pfad, datei::kPaketdatei);
  if (!inhalt)
    return std::unexpected(ablage(fmt::format("{} fehlt im Paket oder ist unlesbar: {}", pfad, inhalt.error())));
  if (auto r = stimmt(pfad, *inhalt); !r) return std::unexpected(r.error());
  return std::move(*inhalt);
}

PluginErgebnis<void> Bestand::pruefen(std::string_view pfad) const {
  auto d = digest(pfad);
  if (!d) return std::unexpected(d.error());
  auto ist = sha256_datei(ordner_ / pfad);
  if (!ist) return std::unexpected(ablage(fmt::format("{} fehlt im Paket oder ist unlesbar: {}", pfad, ist.error())));
  if ((*d)->empty() || *ist != **d) return std::unexpected(abweichung(pfad));
  return {};
}

PluginErgebnis<std::size_t> pruefsummen_pruefen(const fs::path& ordner, const Manifest& m) {
  auto pfade = pruefliste_pruefen(ordner, m);
  if (!pfade) return std::unexpected(pfade.error());
  return pfade->size();
}

std::string fingerabdruck(std::string_view schluessel_base64) {
  const auto hex = korbel_basis::sha256::hex(schluessel_base64);
  std::string aus;
  for (std::size_t i = 0; i < 32; i += 4) aus += (i ? " " : "") + hex.substr(i, 4);
  return aus;
}

std::string zu_unterschreiben(std::string_view manifest_roh, std::string_view liste_roh) {
  return fmt::format("korbel-plugin 1\n{}\n{}\n", korbel_basis::sha256::hex(manifest_roh),
                     korbel_basis::sha256::hex(liste_roh));
}

PluginErgebnis<std::string> signatur_pruefen(const Unterschrieben& paket, const Manifest& m) {
  const auto& schluessel_text = paket.schluessel;
  const auto& signatur_text = paket.signatur;
  if (!schluessel_text || !signatur_text)
    return std::unexpected(ablage(fmt::format(
        "„{}“ ist nicht unterschrieben ({} oder {} fehlt) — ein Plugin ohne Unterschrift seines Herausgebers wird "
        "nicht eingespielt.",
        m.name, kHerausgeberName, kSignaturName)));
  const auto schluessel_b64 = std::string(uc::trimmen(*schluessel_text));
  const auto schluessel = korbel_basis::base64::dekodieren(schluessel_b64);
  const auto signatur = korbel_basis::base64::dekodieren(uc::trimmen(*signatur_text));
  const auto text = zu_unterschreiben(paket.manifest, paket.liste);
  const bool echt = schluessel && signatur && schluessel->size() == crypto_sign_PUBLICKEYBYTES &&
                    signatur->size() == crypto_sign_BYTES && sodium_init() >= 0 &&
                    crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signatur->data()),
                                                reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                                reinterpret_cast<const unsigned char*>(schluessel->data())) == 0;
  if (!echt)
    return std::unexpected(ablage(fmt::format(
        "Die Unterschrift von „{}“ ist ungültig — das Paket stammt nicht vom genannten Herausgeber oder wurde "
        "verändert.",
        m.name)));
  return schluessel_b64;
}

std::uint64_t groesse_von(const fs::path& ordner) {
  std::uint64_t summe = 0;
  std::error_code f;
  for (fs::directory_iterator it(ordner, f), ende; !f && it != ende; it.increment(f)) {
    std::error_code g;
    if (it->is_directory(g)) {
      summe += groesse_von(it->path());
      continue;
    }
    const auto st = fs::symlink_status(it->path(), g);
    if (g) continue;
    if (fs::is_symlink(st)) {
      std::error_code h;
      const auto ziel = fs::read_symlink(it->path(), h);
      if (!h) summe += ziel.native().size();
    } else if (auto n = it->file_size(g); !g) {
      summe += n;
    }
  }
  return summe;
}

}  // namespace korbel_app::plugin
