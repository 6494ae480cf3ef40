#include "shell/befehle/bearbeitung.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/bearbeitung.hpp"
#include "app/uebernahme.hpp"
#include "basis/json/schreiber.hpp"
#include "basis/unicode.hpp"
#include "shell/befehle/anhaenge.hpp"
#include "shell/befehle/mail_rahmen.hpp"
#include "shell/betrachter.hpp"
#include "shell/dateien/ablegen.hpp"
#include "shell/dateien/namen.hpp"
#include "shell/dateien/weiterleitung.hpp"
#include "shell/editor/zustand.hpp"

namespace korbel::befehle {
namespace {

namespace fs = std::filesystem;
namespace bb = korbel_app::bearbeitung;

using Paket = std::expected<std::shared_ptr<const editor::Geladen>, std::string>;

Paket editor_pruefen(AppState& s) {
  const auto p = editor::paket_von(s);
  if (const auto* fehler = std::get_if<std::string>(p.get())) {
    return std::unexpected(fmt::format("Der eingebaute Editor steht nicht bereit: {}", *fehler));
  }
  return std::get<std::shared_ptr<const editor::Geladen>>(*p);
}

std::expected<void, std::string> art_pruefen(const editor::Manifest& m, std::string_view name) {
  if (m.bearbeitet(name)) return {};
  std::string liste;
  for (const auto& e : m.endungen) liste += (liste.empty() ? "" : ", ") + e;
  return std::unexpected(fmt::format("„{}“ bearbeitet {} nicht — es kann {}.", name, m.name, liste));
}

Ergebnis oeffnen(AppState& s, std::string name, std::optional<std::string> nachricht, std::optional<std::string> konto,
                 std::string daten) {
  auto reg = editor::bearbeitungen_von(s);
  const auto art = bb::art_fuer(name);
  auto k =
      reg->beginnen(std::move(name), art, std::move(nachricht), std::move(konto), std::move(daten), mail::jetzt_ms());
  if (!k) return std::unexpected(fehlertext(k.error()));
  auto st = reg->stand(*k);
  if (!st) return std::unexpected(fehlertext(st.error()));
  return bb::stand_json(*st);
}

}  // namespace

Ergebnis bearbeitung_beginnen(Ruf& ruf) {
  auto& s = ruf.zustand();
  auto g = editor_pruefen(s);
  if (!g) return std::unexpected(g.error());
  const std::string& name = ruf.text("name");
  if (auto r = art_pruefen((*g)->manifest, name); !r) return std::unexpected(r.error());
  auto daten = anhang_holen(ruf);
  if (!daten) return std::unexpected(daten.error());
  return oeffnen(s, anhang_name_saeubern(name), ruf.text("id"), ruf.text_opt("konto"), std::move(*daten));
}

Ergebnis bearbeitung_datei(Ruf& ruf) {
  auto& s = ruf.zustand();
  auto g = editor_pruefen(s);
  if (!g) return std::unexpected(g.error());
  const fs::path pfad(ruf.text("pfad"));
  const std::string name = dateien::anzeigename(pfad);
  if (auto r = art_pruefen((*g)->manifest, name); !r) return std::unexpected(r.error());
  std::expected<std::string, std::string> daten;
  try {
    daten = dateien::datei_lesen_jeder_art(pfad, bb::dokument_hoechstens);
  } catch (...) {
    return std::unexpected(std::string("Das Lesen der Datei ist abgerissen."));
  }
  if (!daten) return std::unexpected(daten.error());
  return oeffnen(s, name, std::nullopt, std::nullopt, std::move(*daten));
}

Ergebnis bearbeitung_neu(Ruf& ruf) {
  auto& s = ruf.zustand();
  auto g = editor_pruefen(s);
  if (!g) return std::unexpected(g.error());
  const auto& m = (*g)->manifest;
  std::string endung(korbel_basis::unicode::trimmen(ruf.text("endung")));
  endung.erase(0, endung.find_first_not_of('.') == std::string::npos ? endung.size() : endung.find_first_not_of('.'));
  std::transform(endung.begin(), endung.end(), endung.begin(),
                 [](unsigned char c) { return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
  auto vorlage = m.vorlage(endung);
  if (!vorlage) {
    std::string liste;
    for (const auto& [e, _] : m.vorlagen) liste += (liste.empty() ? "" : ", ") + e;
    return std::unexpected(fmt::format("„{}“ kann kein neues .{} anlegen — es hat Vorlagen für {}.", m.name, endung,
                                       liste.empty() ? "nichts" : liste));
  }
  // Templates come from the package's check list like every other package file.
  auto inhalt = (*g)->bestand.lesen(*vorlage);
  if (!inhalt) {
    return std::unexpected(fmt::format("Die Vorlage {} liess sich nicht lesen: {}", ((*g)->pfad / *vorlage).string(),
                                       inhalt.error().text()));
  }
  const auto wunsch = ruf.text_opt("name");
  std::string name = wunsch ? anhang_name_saeubern(*wunsch) : "Neu." + endung;
  return oeffnen(s, std::move(name), std::nullopt, std::nullopt, std::move(*inhalt));
}

Ergebnis bearbeitung_stand(Ruf& ruf) {
  auto st = editor::bearbeitungen_von(ruf.zustand())->stand(ruf.text("schluessel"));
  if (!st) return std::unexpected(fehlertext(st.error()));
  return bb::stand_json(*st);
}

Ergebnis bearbeitung_abschliessen(Ruf& ruf) {
  auto& s = ruf.zustand();
  const auto uebernahmen = uebernahmen_von(s);
  const auto jetzt = mail::jetzt_ms();
  // The session ends only once the take-over holds the document: a refusal leaves the edits in the editor.
  auto marke = editor::bearbeitungen_von(s)->abschliessen(
      ruf.text("schluessel"), [&](const std::string& name, const std::string& art, std::string&& daten) {
        return uebernahmen->aus_datei(name, art, std::move(daten), jetzt);
      });
  if (!marke) return std::unexpected(fehlertext(marke.error()));
  return json_antwort(*marke);
}

Ergebnis bearbeitung_ablegen(Ruf& ruf) {
  auto e = editor::bearbeitungen_von(ruf.zustand())->ergebnis(ruf.text("schluessel"));
  if (!e) return std::unexpected(fehlertext(e.error()));
  auto name = ablagename(ruf.text("name"), e->first);
  if (!name) return std::unexpected(name.error());
  const auto& bytes = e->second;
  auto pfad =
      datei_ablegen(fs::path(ruf.text("ordner")), *name,
                    {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, ruf.wahr("ueberschreiben"));
  if (!pfad) return std::unexpected(pfad.error());
  return json_antwort(*pfad);
}

Ergebnis plugin_editor(Ruf& ruf) {
  constexpr std::string_view ursprung = "editor://localhost";
  const auto p = editor::paket_von(ruf.zustand());
  const auto* g = std::get_if<std::shared_ptr<const editor::Geladen>>(p.get());
  const auto* fehler = std::get_if<std::string>(p.get());
  const auto liste = [](korbel_basis::json::Schreiber& s, const auto& werte) {
    s.liste();
    for (const auto& w : werte) s.text(w);
    s.ende();
  };
  korbel_basis::json::Schreiber s;
  s.objekt();
  s.schluessel("da").wahr(g != nullptr);
  s.schluessel("klage").text(fehler ? *fehler : "");
  s.schluessel("name").text(g ? (*g)->manifest.name : "Editor");
  s.schluessel("fassung").text(g ? (*g)->manifest.fassung : "");
  s.schluessel("lizenz").text(g ? (*g)->manifest.lizenz : "");
  s.schluessel("quelltext").text(g ? (*g)->manifest.quelltext : "");
  s.schluessel("ursprung").text(ursprung);
  s.schluessel("einstieg").text(g ? std::string(ursprung) + "/" + (*g)->manifest.einstieg : "");
  s.schluessel("endungen");
  liste(s, g ? (*g)->manifest.endungen : std::vector<std::string>{});
  std::vector<std::string> vorlagen;
  if (g) {
    for (const auto& [e, _] : (*g)->manifest.vorlagen) vorlagen.push_back(e);
  }
  s.schluessel("vorlagen");
  liste(s, vorlagen);
  s.schluessel("kann");
  liste(s, g ? (*g)->manifest.kann : std::vector<std::string>{});
  s.ende();
  return std::move(s).ergebnis();
}

Ergebnis bearbeitung_verwerfen(Ruf& ruf) {
  editor::bearbeitungen_von(ruf.zustand())->verwerfen(ruf.text("schluessel"));
  return null_antwort();
}

}  // namespace korbel::befehle
