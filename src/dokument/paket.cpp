#include "dokument/paket.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cstring>

#include "plattform/zipfehler.hpp"

namespace korbel_dokument::paket {

namespace {

constexpr unsigned char kVerbunddatei[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

bool beginnt_mit(std::string_view text, const void* muster, std::size_t laenge) {
  return text.size() >= laenge && std::memcmp(text.data(), muster, laenge) == 0;
}

std::string ascii_klein(std::string_view text) {
  std::string aus(text);
  for (char& c : aus) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return aus;
}

struct DateiZu {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

void Paket::Schliesser::operator()(zip* z) const { zip_discard(z); }

bool name_zulaessig(std::string_view name) {
  if (name.empty() || name.size() > 512) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t anfang = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      auto stueck = name.substr(anfang, i - anfang);
      if (stueck == "." || stueck == "..") return false;
      anfang = i + 1;
    }
  }
  return true;
}

std::expected<Paket, Fehler> Paket::oeffnen(std::string datei, const Grenzen& grenzen) {
  if (datei.size() > grenzen.datei) {
    return std::unexpected(Fehler::zu_gross(
        fmt::format("die Datei selbst — {} MB, erlaubt sind {} MB", mib(datei.size()), mib(grenzen.datei))));
  }
  if (datei.size() > 7 && beginnt_mit(datei, kVerbunddatei, sizeof kVerbunddatei)) {
    return std::unexpected(Fehler::kennwort());
  }
  if (!beginnt_mit(datei, "PK\x03\x04", 4)) {
    return std::unexpected(Fehler::kein_office("sie fängt nicht an wie eine .docx- oder .xlsx-Datei"));
  }
  Paket p;
  p.datei_ = std::make_unique<std::string>(std::move(datei));
  p.grenzen_ = grenzen;
  zip_error_t fehler;
  zip_error_init(&fehler);
  zip_source_t* quelle = zip_source_buffer_create(p.datei_->data(), p.datei_->size(), 0, &fehler);
  if (quelle == nullptr) {
    std::string text = korbel_plattform::zipfehler::text(&fehler);
    zip_error_fini(&fehler);
    return std::unexpected(Fehler::kein_office(std::move(text)));
  }
  zip_t* archiv = zip_open_from_source(quelle, ZIP_RDONLY, &fehler);
  if (archiv == nullptr) {
    std::string text = korbel_plattform::zipfehler::text(&fehler);
    zip_error_fini(&fehler);
    zip_source_free(quelle);
    return std::unexpected(Fehler::kein_office(std::move(text)));
  }
  zip_error_fini(&fehler);
  p.archiv_.reset(archiv);
  const zip_int64_t anzahl = zip_get_num_entries(archiv, 0);
  if (anzahl < 0 || static_cast<std::uint64_t>(anzahl) > grenzen.eintraege) {
    return std::unexpected(Fehler::zu_gross(fmt::format("{} Teile im Dokument", anzahl)));
  }
  p.namen_.reserve(static_cast<std::size_t>(anzahl));
  for (zip_int64_t i = 0; i < anzahl; ++i) {
    const char* name = zip_get_name(archiv, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    p.namen_.emplace_back(name != nullptr ? name : "");
  }
  return p;
}

std::expected<std::string, Fehler> Paket::teil(std::string_view name) {
  if (!name_zulaessig(name)) {
    return std::unexpected(Fehler::unlesbar(
        fmt::format("ein Teil des Dokuments heisst „{}“ — das ist kein Name, den ein Dokument vergibt", name)));
  }
  // Looked up in the raw names, exactly and with case, the first entry of that name.
  auto it = std::find(namen_.begin(), namen_.end(), name);
  if (it == namen_.end()) return std::unexpected(Fehler::teil_fehlt(std::string(name)));
  const auto index = static_cast<zip_uint64_t>(it - namen_.begin());
  std::unique_ptr<zip_file_t, DateiZu> datei(zip_fopen_index(archiv_.get(), index, 0));
  if (!datei) return std::unexpected(Fehler::teil_fehlt(std::string(name)));

  const std::uint64_t rest = grenzen_.entpackt_gesamt > entpackt_ ? grenzen_.entpackt_gesamt - entpackt_ : 0;
  const std::uint64_t erlaubt = std::min(rest, grenzen_.teil);
  // What counts is what actually comes out of the decompressor, never the size the archive declares; the declared
  // size only saves the copies of a growing buffer (pages that are never written cost no memory).
  std::string aus;
  zip_stat_t angabe;
  if (zip_stat_index(archiv_.get(), index, 0, &angabe) == 0 && (angabe.valid & ZIP_STAT_SIZE) != 0) {
    aus.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(angabe.size, erlaubt + 1)));
  }
  std::uint64_t gelesen = 0;
  // Read straight into the result in large steps while it has room (the decompressor's cost per call is what a
  // small buffer paid); once it is full, a small buffer finds the end without growing the result.
  constexpr std::uint64_t kSchritt = 1 << 20;
  char puffer[4096];
  while (gelesen <= erlaubt) {
    const std::uint64_t frei = aus.capacity() - gelesen;
    const std::uint64_t wunsch =
        std::min<std::uint64_t>({frei > 0 ? frei : sizeof puffer, kSchritt, erlaubt + 1 - gelesen});
    if (frei > 0) aus.resize(static_cast<std::size_t>(gelesen + wunsch));
    const zip_int64_t n = zip_fread(datei.get(), frei > 0 ? aus.data() + gelesen : puffer, wunsch);
    if (n < 0)
      return std::unexpected(Fehler::unlesbar(korbel_plattform::zipfehler::text(zip_file_get_error(datei.get()))));
    if (frei > 0) {
      aus.resize(static_cast<std::size_t>(gelesen + static_cast<std::uint64_t>(n)));
    } else {
      aus.append(puffer, static_cast<std::size_t>(n));
    }
    if (n == 0) break;
    gelesen += static_cast<std::uint64_t>(n);
  }
  if (gelesen > erlaubt) return std::unexpected(Fehler::zu_gross(fmt::format("der Teil „{}“", name)));
  entpackt_ += gelesen;
  return aus;
}

std::vector<std::string> Paket::namen_mit(std::string_view praefix) const {
  std::vector<std::string> aus;
  for (const auto& n : namen_) {
    if (n.starts_with(praefix)) aus.push_back(n);
  }
  return aus;
}

bool Paket::hat(std::string_view name) const { return std::find(namen_.begin(), namen_.end(), name) != namen_.end(); }

void Paket::makros_vermerken(Warnkorb& korb) const {
  for (const auto& n : namen_) {
    auto klein = ascii_klein(n);
    if (klein.ends_with("vbaproject.bin") || klein.ends_with("vbadata.xml")) {
      korb.zaehlen(Warnart::makros);
      return;
    }
  }
}

}  // namespace korbel_dokument::paket
