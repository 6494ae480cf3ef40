#include "shell/befehle/dokument.hpp"

#include <exception>
#include <filesystem>

#include "app/api.hpp"
#include "dokument/video.hpp"
#include "shell/app_state.hpp"
#include "shell/betrachter.hpp"

namespace korbel::befehle {

namespace {

constexpr std::string_view kLesenAbgerissen = "Das Lesen des Dokuments ist abgerissen.";
constexpr std::string_view kHolenAbgerissen = "Das Holen des Anhangs ist abgerissen.";
constexpr std::uint64_t kDateiHoechst = 67'108'864;

// Runs `arbeit`; anything that breaks out of it is answered with `text` alone.
template <class F>
Ergebnis oder_abgerissen(std::string_view text, F&& arbeit) {
  try {
    return std::forward<F>(arbeit)();
  } catch (...) {
    return std::unexpected(std::string(text));
  }
}

Ergebnis als_antwort(std::expected<Ansicht, std::string> a) {
  if (!a) return std::unexpected(std::move(a.error()));
  return ansicht_json(*a);
}

Ergebnis video_freigeben(const std::filesystem::path& pfad, const std::string& name) {
  auto anfang = dateien::anfang_lesen(pfad, 16);
  if (!anfang) return std::unexpected(std::move(anfang.error()));
  auto art = korbel_dokument::video::art_aus_bytes(*anfang);
  if (!art) {
    return std::unexpected(std::string(
        "Die Datei ist kein MP4, WebM oder Ogg — andere Formate spielt die                      Anzeige nicht ab, "
        "dafür gibt es das Standardprogramm."));
  }
  auto freigabe = medienfreigabe();
  if (!freigabe) {
    // No media server in this process: the video travels as Base64 within the reader's cap.
    auto bytes = dateien::datei_lesen(pfad, kDateiHoechst);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return als_antwort(ansehen(name, std::move(*bytes)));
  }
  std::error_code fehler;
  const auto groesse = std::filesystem::file_size(pfad, fehler);
  auto url = (*freigabe)(pfad, *art);
  if (!url) return std::unexpected(std::move(url.error()));
  return ansicht_json(Ansicht{name, korbel_dokument::video::Video{std::string(*art), {}, fehler ? 0 : groesse, *url}});
}

}  // namespace

Ergebnis dokument_lesen(Ruf& ruf) {
  const std::string pfadtext = ruf.text("pfad");
  return oder_abgerissen(kLesenAbgerissen, [&]() -> Ergebnis {
    const std::filesystem::path pfad(pfadtext);
    std::string name = dateien::anzeigename(pfad);
    if (name.empty()) name = pfadtext;
    if (sorte_aus(name) == Sorte::video) return video_freigeben(pfad, name);
    auto bytes = dateien::datei_lesen(pfad, kDateiHoechst);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return als_antwort(ansehen(name, std::move(*bytes)));
  });
}

Ergebnis datei_ansehen(Ruf& ruf) {
  // The dispatcher refused argument texts over 64 MiB before they were converted; every byte takes at least
  // two characters of that text, so no list of more than 64 MiB reaches this point.
  const auto& inhalt = ruf.bytes("inhalt");
  std::string bytes(inhalt.begin(), inhalt.end());
  return oder_abgerissen(kLesenAbgerissen, [&] { return als_antwort(ansehen(ruf.text("name"), std::move(bytes))); });
}

Ergebnis anhang_ansehen(Ruf& ruf) {
  const std::string& name = ruf.text("name");
  if (!sorte_aus(name)) return std::unexpected(nicht_zeigbar(name));
  std::string bytes;
  auto geholt = oder_abgerissen(kHolenAbgerissen, [&]() -> Ergebnis {
    auto inhalt =
        korbel_app::api::anhang_holen(*ruf.zustand().kern, ruf.text_opt("konto"), ruf.text("id"), ruf.text("anhang"));
    if (!inhalt) return std::unexpected(fehlertext(inhalt.error()));
    bytes = std::move(inhalt->content);
    return std::string();
  });
  if (!geholt) return geholt;
  return oder_abgerissen(kLesenAbgerissen, [&] { return als_antwort(ansehen(name, std::move(bytes))); });
}

Ergebnis dokument_zeigbar(Ruf& ruf) { return json_antwort(dateien::zeigbar(ruf.text("name"))); }

}  // namespace korbel::befehle
