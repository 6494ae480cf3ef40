#include "shell/befehle/anhaenge.hpp"

#include <sys/stat.h>

#include <glib.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "basis/unicode.hpp"
#include "shell/app_state.hpp"
#include "shell/dateien/ablegen.hpp"
#include "shell/dateien/fach.hpp"
#include "shell/dateien/namen.hpp"
#include "shell/dateien/system.hpp"
#include "shell/einrichten.hpp"
#include "shell/oberflaeche.hpp"

namespace korbel::befehle {
namespace fs = std::filesystem;

std::expected<std::string, std::string> anhang_holen(Ruf& ruf) {
  const auto konto = ruf.text_opt("konto");
  const std::string& id = ruf.text("id");
  const std::string& anhang = ruf.text("anhang");
  try {
    // The core is held only while the mailbox's handle is taken: a long download blocks no other command.
    auto r = korbel_app::api::anhang_holen(*ruf.zustand().kern, konto, id, anhang);
    if (!r) return std::unexpected(fehlertext(r.error()));
    return std::move(r->content);
  } catch (...) {
    return std::unexpected(std::string("Das Holen des Anhangs ist abgerissen."));
  }
}

namespace {

std::span<const std::uint8_t> als_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::expected<fs::path, std::string> ins_fach(Ruf& ruf) {
  auto inhalt = anhang_holen(ruf);
  if (!inhalt) return std::unexpected(inhalt.error());
  return ins_fach_schreiben(anhangwurzel(), ruf.text("id"), ruf.text("anhang"), ruf.text("name"), als_bytes(*inhalt));
}

}  // namespace

Ergebnis anhang_ablegen(Ruf& ruf) {
  const std::string sauber = anhang_name_saeubern(ruf.text("name"));
  auto name = ablagename(ruf.text_opt("wunschname").value_or(""), sauber);
  if (!name) return std::unexpected(name.error());
  auto inhalt = anhang_holen(ruf);
  if (!inhalt) return std::unexpected(inhalt.error());
  auto pfad = datei_ablegen(fs::path(ruf.text("ordner")), *name, als_bytes(*inhalt), ruf.wahr("ueberschreiben"));
  if (!pfad) return std::unexpected(pfad.error());
  herkunftsmarke_setzen(*pfad);
  return json_antwort(*pfad);
}

Ergebnis anhang_oeffnen(Ruf& ruf) {
  const std::string sauber = anhang_name_saeubern(ruf.text("name"));
  if (auto e = gefaehrliche_endung(sauber)) {
    return std::unexpected(
        fmt::format("„{}“ ist eine ausführbare Datei ({}) — die öffnet Vexo Pavon nicht. Wenn du dem "
                    "Absender wirklich traust, öffne sie selbst über den Dateimanager.",
                    sauber, *e));
  }
  auto pfad = ins_fach(ruf);
  if (!pfad) return std::unexpected(pfad.error());
  auto r = im_standardprogramm_oeffnen(pfad->string());
  if (!r) return std::unexpected(r.error());
  return null_antwort();
}

Ergebnis anhang_bereitstellen(Ruf& ruf) {
  auto pfad = ins_fach(ruf);
  if (!pfad) return std::unexpected(pfad.error());
  return json_antwort(korbel_basis::unicode::reparieren(pfad->string()));
}

Ergebnis anhang_ziehen(Ruf& ruf) {
  std::error_code ec;
  const fs::path pfad = fs::canonical(fs::path(ruf.text("pfad")), ec);
  if (ec) return std::unexpected(std::string("Der Anhang liegt nicht mehr bereit — noch einmal versuchen."));
  const fs::path wurzel = fs::canonical(anhangwurzel(), ec);
  if (ec) return std::unexpected(std::string("Der Ablageordner für Anhänge fehlt."));
  const auto [ende, _] = std::mismatch(wurzel.begin(), wurzel.end(), pfad.begin(), pfad.end());
  if (ende != wurzel.end() || pfad == wurzel || !fs::is_regular_file(pfad, ec)) {
    return std::unexpected(std::string("Gezogen werden nur Anhänge aus KORBELs eigenem Ablagefach."));
  }
  return datei_ziehen_lassen(ruf.fenster(), pfad, kZiehFrist);
}

Ergebnis datei_ziehen_lassen(const std::string& fenster, const fs::path& datei, std::chrono::milliseconds frist) {
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(datei.c_str(), nullptr, nullptr), &g_free);
  if (!uri) return std::unexpected(std::string("Gezogen werden nur Anhänge aus KORBELs eigenem Ablagefach."));
  // The drag must begin on the UI thread; this job waits for it on the blocking pool, never there.
  auto ergebnis = std::make_shared<std::promise<std::optional<std::string>>>();
  auto antwort = ergebnis->get_future();
  bool gegeben = false;
  mit_anwendung([&](Oberflaeche& o) {
    gegeben = o.auf_hauptthread(
        [&o, ergebnis, fenster, u = std::string(uri.get())] { ergebnis->set_value(o.datei_ziehen(fenster, u)); });
    if (!gegeben) ergebnis->set_value(o.datei_ziehen(fenster, uri.get()));
  });
  if (!gegeben && antwort.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return std::unexpected(std::string("Der Ziehvorgang liess sich nicht starten: Es ist kein Programmfenster offen."));
  }
  // A job the UI thread drops unrun breaks the promise; one it never reaches runs into the time limit.
  if (antwort.wait_for(frist) != std::future_status::ready)
    return std::unexpected(std::string("Der Ziehvorgang ist abgerissen."));
  try {
    auto fehler = antwort.get();
    if (fehler) return std::unexpected(fmt::format("Der Ziehvorgang liess sich nicht starten: {}", *fehler));
  } catch (const std::future_error&) {
    return std::unexpected(std::string("Der Ziehvorgang ist abgerissen."));
  }
  return null_antwort();
}

Ergebnis link_oeffnen(Ruf& ruf) {
  auto r = korbel::link_oeffnen(ruf.text("url"));
  if (!r) return std::unexpected(r.error());
  return null_antwort();
}

Ergebnis ordner_zeigen(Ruf& ruf) {
  auto r = korbel::ordner_zeigen(ruf.text("pfad"));
  if (!r) return std::unexpected(r.error());
  return null_antwort();
}

}  // namespace korbel::befehle
