#include "shell/befehle/mitarbeiter.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "agent/provider.hpp"
#include "basis/json/baum.hpp"
#include "basis/uhr.hpp"
#include "shell/app_state.hpp"
#include "shell/mitarbeiter/arbeiter.hpp"
#include "shell/mitarbeiter/speicher.hpp"
#include "shell/mitarbeiter/werkzeuge/werkzeuge.hpp"

namespace korbel::befehle {

namespace {

using Json = nlohmann::json;
using korbel::mitarbeiter::speicher::Speicher;

constexpr std::string_view kNurHaupt = "Der Mitarbeiter ist nur im Pavon-Hauptfenster bedienbar.";

int64_t jetzt() { return std::max<int64_t>(0, korbel_basis::now_ms()); }

// The store of the data directory with `gespraech` chosen; or the error text.
std::expected<Speicher, std::string> oeffnen(Ruf& ruf, std::optional<int64_t> gespraech) {
  auto s = Speicher::oeffnen(ruf.zustand().verzeichnis);
  if (!s) return std::unexpected(s.error());
  if (gespraech) {
    if (auto w = s->gespraech_waehlen(*gespraech); !w) return std::unexpected(w.error());
  }
  return std::move(*s);
}

Ergebnis leer(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return null_antwort();
}

std::size_t zeichen(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

Ergebnis agent_stand(Ruf& ruf) {
  if (ruf.fenster() != "main") return std::unexpected(std::string(kNurHaupt));
  Json modell = nullptr;
  {
    auto slot = ruf.zustand().modell->sperren();
    if (!slot) return std::unexpected(std::string("poisoned lock: another task failed inside"));
    if (**slot && ***slot) modell = (***slot)->name();
  }
  auto s = oeffnen(ruf, ruf.int64_opt("gespraech").value_or(1));
  if (!s) return std::unexpected(s.error());
  const int64_t g = s->gespraech();
  auto& db = s->verbindung();
  auto wartend = db.erste(
      "SELECT count(*) FROM arbeit WHERE status IN ('wartet','laeuft') AND gespraech=?",
      [](korbel_store::sqlite::Anweisung& st) { return st.ganzzahl(0); }, g);
  if (!wartend) return std::unexpected(wartend.error().meldung);
  int64_t aufrufe = 0;
  if (auto a = db.erste(
          "SELECT aufrufe FROM verbrauch WHERE tag=?",
          [](korbel_store::sqlite::Anweisung& st) { return st.ganzzahl(0); }, jetzt() / 86'400'000);
      a && *a)
    aufrufe = **a;
  auto verbindungen = mitarbeiter::anbindungen::verbindungen(ruf.zustand().verzeichnis);
  if (!verbindungen) return std::unexpected(verbindungen.error());
  Json anbindungen = Json::array();
  for (const auto& v : *verbindungen)
    anbindungen.push_back(Json{{"kennung", v.kennung}, {"name", v.name}, {"art", v.art}, {"aktiv", v.aktiv}});

  Json kontext = nullptr;
  auto stand = s->meta(fmt::format("kontextStand:{}", g));
  if (!stand) return std::unexpected(stand.error());
  if (*stand) {
    if (auto gelesen = korbel_basis::json::lesen(**stand)) kontext = std::move(*gelesen);
  }
  auto live = s->live();
  if (!live) return std::unexpected(live.error());
  auto gespraeche = s->gespraeche();
  if (!gespraeche) return std::unexpected(gespraeche.error());
  auto einstellungen = s->einstellungen();
  if (!einstellungen) return std::unexpected(einstellungen.error());
  auto status = s->meta("status");
  if (!status) return std::unexpected(status.error());
  auto nachrichten = s->verlauf(150);
  if (!nachrichten) return std::unexpected(nachrichten.error());
  auto wissen = s->wissen();
  if (!wissen) return std::unexpected(wissen.error());
  auto aktionen = s->aktionen();
  if (!aktionen) return std::unexpected(aktionen.error());
  Json antwort{{"aktionen", std::move(*aktionen)},
               {"anbindungen", std::move(anbindungen)},
               {"aufrufe", aufrufe},
               {"einstellungen", korbel_basis::json::aus_eigenem_text(einstellungen->als_text())},
               {"entstehend", *live ? **live : Json(nullptr)},
               {"gespraech", g},
               {"gespraeche", std::move(*gespraeche)},
               {"kontext", std::move(kontext)},
               {"modell", std::move(modell)},
               {"nachrichten", std::move(*nachrichten)},
               {"status", status->value_or("Bereit")},
               {"wartend", wartend->value_or(0)},
               {"wissen", std::move(*wissen)}};
  return antwort.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Ergebnis agent_senden(Ruf& ruf) {
  if (ruf.fenster() != "main") return std::unexpected(std::string(kNurHaupt));
  std::optional<Json> bezug;
  if (const Json& k = ruf.json("kontext"); !k.is_null()) {
    const auto text_feld = [&](const char* n) { return k.contains(n) && k[n].is_string(); };
    if (!k.is_object() || k.value("art", Json()) != Json("mail") || !text_feld("kennung") || !text_feld("konto") ||
        k.dump().size() > 4000)
      return std::unexpected(std::string("Der ausgewählte Mailbezug ist ungültig."));
    auto leser = Leser::oeffnen(ruf.zustand().verzeichnis);
    if (!leser) return std::unexpected(leser.error().text());
    auto m = leser->message_von(k["konto"].get<std::string>(), k["kennung"].get<std::string>());
    if (!m) return std::unexpected(m.error().text());
    if (!*m) return std::unexpected(std::string("Die ausgewählte Nachricht ist nicht mehr vorhanden."));
    bezug = k;
  }
  const std::string text = ruf.text("text");
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos || zeichen(text) > 20'000)
    return std::unexpected(std::string("Bitte eine Nachricht mit höchstens 20.000 Zeichen eingeben."));
  auto s = oeffnen(ruf, ruf.int64_opt("gespraech").value_or(1));
  if (!s) return std::unexpected(s.error());
  // A suggestion chip sends the model's words, with the answer they come from.
  auto r = s->chat_kontext(text, bezug, jetzt(), ruf.int64_opt("vorschlag"));
  if (r) mitarbeiter::wecken();
  return leer(r);
}

Ergebnis agent_abbrechen(Ruf& ruf) {
  if (ruf.fenster() != "main") return std::unexpected(std::string(kNurHaupt));
  auto s = oeffnen(ruf, ruf.int64_opt("gespraech").value_or(1));
  if (!s) return std::unexpected(s.error());
  return leer(s->abbrechen(jetzt()));
}

Ergebnis agent_entscheiden(Ruf& ruf) {
  if (ruf.fenster() != "main") return std::unexpected(std::string(kNurHaupt));
  // The approval card decides in the conversation it is shown in.
  auto s = oeffnen(ruf, ruf.int64_opt("gespraech"));
  if (!s) return std::unexpected(s.error());
  auto r = s->entscheiden(ruf.int64("id"), ruf.wahr("erlauben"), jetzt());
  if (r) mitarbeiter::wecken();
  return leer(r);
}

Ergebnis agent_merken(Ruf& ruf) {
  if (ruf.fenster() != "main") return std::unexpected(std::string(kNurHaupt));
  auto s = oeffnen(ruf, std::nullopt);
  if (!s) return std::unexpected(s.error());
  return leer(s->merken(ruf.text("art"), ruf.text("text"), "Nutzer", jetzt()));
}

Ergebnis agent_vergessen(Ruf& ruf) {
  if (ruf.fenster() != "main") return std::unexpected(std::string(kNurHaupt));
  auto s = oeffnen(ruf, std::nullopt);
  if (!s) return std::unexpected(s.error());
  // The revision the screen last read guards this change like every other change of the memory.
  return leer(s->vergessen(ruf.int64("id"), ruf.int64_opt("revision")));
}

Ergebnis agent_einstellen(Ruf& ruf) {
  if (ruf.fenster() != "main") return std::unexpected(std::string(kNurHaupt));
  auto neu = mitarbeiter::speicher::Einstellungen::aus_text(ruf.json("einstellungen").dump());
  if (!neu) return std::unexpected(ruf.typfehler("einstellungen"));
  auto s = oeffnen(ruf, std::nullopt);
  if (!s) return std::unexpected(s.error());
  auto r = mitarbeiter::einstellen(*s, ruf.zustand().verzeichnis, *neu);
  if (r) mitarbeiter::wecken();
  return leer(r);
}

Ergebnis agent_gespraech_neu(Ruf& ruf) {
  if (ruf.fenster() != "main") return std::unexpected(std::string(kNurHaupt));
  auto s = oeffnen(ruf, std::nullopt);
  if (!s) return std::unexpected(s.error());
  auto id = s->gespraech_neu(ruf.text("titel"), jetzt());
  if (!id) return std::unexpected(id.error());
  return json_antwort(*id);
}

Ergebnis agent_gespraech_aendern(Ruf& ruf) {
  if (ruf.fenster() != "main") return std::unexpected(std::string(kNurHaupt));
  const int64_t id = ruf.int64("id");
  auto s = oeffnen(ruf, id);
  if (!s) return std::unexpected(s.error());
  const bool archiviert = ruf.wahr("archiviert");
  // Archiving stops the conversation's work in the same transaction, with one notice.
  if (auto r = s->gespraech_aendern(id, ruf.text("titel"), archiviert); !r) return std::unexpected(r.error());
  return null_antwort();
}

Ergebnis agent_export(Ruf& ruf) {
  if (ruf.fenster() != "main") return std::unexpected(std::string(kNurHaupt));
  auto s = oeffnen(ruf, ruf.int64_opt("gespraech").value_or(1));
  if (!s) return std::unexpected(s.error());
  auto nachrichten = s->verlauf(100'000);
  if (!nachrichten) return std::unexpected(nachrichten.error());
  auto aktionen = s->aktionen();
  if (!aktionen) return std::unexpected(aktionen.error());
  return Json{{"aktionen", std::move(*aktionen)}, {"nachrichten", std::move(*nachrichten)}}.dump(
      -1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace korbel::befehle
