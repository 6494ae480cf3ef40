#include "shell/befehle/gedaechtnis.hpp"

#include <filesystem>
#include <functional>

#include "basis/uhr.hpp"
#include "basis/unicode.hpp"
#include "shell/app_state.hpp"
#include "shell/mitarbeiter/kontext/pflege.hpp"
#include "shell/mitarbeiter/kontext/semantik.hpp"
#include "shell/mitarbeiter/speicher.hpp"

namespace korbel::befehle {

namespace {

namespace ms = korbel::mitarbeiter::speicher;
namespace kx = korbel::mitarbeiter::kontext;
using ms::Json;
using ms::Speicher;

constexpr std::string_view kNurHaupt = "Der Mitarbeiter ist nur im Pavon-Hauptfenster bedienbar.";

int64_t jetzt() { return std::max<int64_t>(korbel_basis::now_ms(), 0); }

Ergebnis antwort(const ms::Ergebnis<Json>& r) {
  if (!r) return std::unexpected(r.error());
  return r->dump(-1, ' ', false, Json::error_handler_t::replace);
}

Ergebnis antwort(const ms::Ergebnis<void>& r) {
  if (!r) return std::unexpected(r.error());
  return null_antwort();
}

// The frame of every memory command: the main window only, a store of its own for the call, the conversation
// selected when the command names one.
template <class F>
Ergebnis im_speicher(Ruf& ruf, std::optional<int64_t> gespraech, F&& arbeit) {
  if (ruf.fenster() != "main") return std::unexpected(std::string(kNurHaupt));
  const std::filesystem::path verzeichnis = ruf.zustand().verzeichnis;
  auto s = Speicher::oeffnen(verzeichnis);
  if (!s) return std::unexpected(s.error());
  if (gespraech) {
    if (auto r = s->gespraech_waehlen(*gespraech); !r) return std::unexpected(r.error());
  }
  return antwort(std::invoke(std::forward<F>(arbeit), *s, verzeichnis));
}

// The retention rule exactly as {aktiv: boolean, tage: non-negative 32-bit integer}.
std::optional<kx::aufbewahrung::Regel> regel_lesen(const nlohmann::json& w) {
  if (!w.is_object() || w.size() != 2 || !w.contains("aktiv") || !w.contains("tage")) return std::nullopt;
  const auto& aktiv = w["aktiv"];
  const auto& tage = w["tage"];
  if (!aktiv.is_boolean() || !tage.is_number_integer()) return std::nullopt;
  if (tage.is_number_unsigned() ? tage.get<uint64_t>() > UINT32_MAX
                                : tage.get<int64_t>() < 0 || tage.get<int64_t>() > int64_t{UINT32_MAX}) {
    return std::nullopt;
  }
  return kx::aufbewahrung::Regel{aktiv.get<bool>(), static_cast<uint32_t>(tage.get<int64_t>())};
}

}  // namespace

Ergebnis agent_gedaechtnis_stand(Ruf& ruf) {
  return im_speicher(ruf, ruf.int64("gespraech"), [](Speicher& s, const auto&) { return s.gedaechtnis_stand(); });
}

Ergebnis agent_gedaechtnis_lesen(Ruf& ruf) {
  const int64_t nachricht = ruf.int64("nachricht");
  const uint64_t start = ruf.uint64("start");
  return im_speicher(ruf, ruf.int64("gespraech"), [&](Speicher& s, const auto&) {
    Json anfrage{{"start", static_cast<int64_t>(std::min<uint64_t>(start, INT64_MAX))}};
    // A negative id names nothing.
    if (nachricht >= 0) anfrage["nachricht"] = nachricht;
    return s.gedaechtnis_lesen(anfrage);
  });
}

Ergebnis agent_gedaechtnis_suchen(Ruf& ruf) {
  if (ruf.fenster() != "main") return std::unexpected(std::string(kNurHaupt));
  // The provider is looked up before the store is opened: it only tries the core's lock.
  auto anbieter = kx::semantik::anbieter(ruf.zustand());
  const std::string frage = ruf.text("frage");
  return im_speicher(ruf, ruf.int64("gespraech"), [&](Speicher& s, const auto&) {
    return kx::semantik::suchen_mit_anbieter(s, std::move(anbieter), frage);
  });
}

Ergebnis agent_gedaechtnis_pflegen(Ruf& ruf) {
  auto befehl = kx::pflege::befehl_aus_json(ruf.json("befehl"));
  if (!befehl) return std::unexpected(ruf.typfehler("befehl"));
  const int64_t revision = ruf.int64("revision");
  return im_speicher(ruf, ruf.int64("gespraech"), [&](Speicher& s, const std::filesystem::path& verzeichnis) {
    return s.pflege_befehl(revision, *befehl, verzeichnis);
  });
}

Ergebnis agent_abschnitt_sperren(Ruf& ruf) {
  const int64_t id = ruf.int64("id");
  const bool gesperrt = ruf.wahr("gesperrt");
  // The revision the screen last read guards this change like every other change of the memory.
  const auto revision = ruf.int64_opt("revision");
  return im_speicher(ruf, std::nullopt,
                     [&](Speicher& s, const auto&) { return s.abschnitt_sperren(id, gesperrt, revision); });
}

Ergebnis agent_thema_verbinden(Ruf& ruf) {
  const int64_t thema = ruf.int64("thema");
  const auto revision = ruf.int64_opt("revision");
  return im_speicher(ruf, ruf.int64("gespraech"),
                     [&](Speicher& s, const auto&) { return s.thema_verbinden(thema, revision); });
}

Ergebnis agent_kontext_einstellen(Ruf& ruf) {
  auto kontext = kx::KontextEinstellungen::aus_json(ruf.json("einstellungen"));
  if (!kontext) return std::unexpected(ruf.typfehler("einstellungen"));
  if (ruf.fenster() != "main") return std::unexpected(std::string(kNurHaupt));
  if (auto f = kontext->pruefen()) return std::unexpected(*f);
  return im_speicher(ruf, std::nullopt, [&](Speicher& s, const auto&) -> ms::Ergebnis<void> {
    auto e = s.einstellungen();
    if (!e) return std::unexpected(e.error());
    if (e->tageslimit < 10 || e->tageslimit > 2000 ||
        korbel_basis::unicode::skalare_zaehlen(e->persoenlichkeit) > 8000) {
      return std::unexpected("Tageslimit: 10–2000; Persönlichkeit: höchstens 8000 Zeichen.");
    }
    e->kontext = *kontext;
    return s.setzen("einstellungen", e->als_text());
  });
}

Ergebnis agent_erinnerung_verlauf(Ruf& ruf) {
  const int64_t id = ruf.int64("id");
  return im_speicher(ruf, ruf.int64("gespraech"), [&](Speicher& s, const auto&) { return s.erinnerung_verlauf(id); });
}

Ergebnis agent_erinnerung_entscheiden(Ruf& ruf) {
  const int64_t id = ruf.int64("id");
  const int64_t erwartet = ruf.int64("erwartet");
  const int64_t revision = ruf.int64("revision");
  const int64_t version = ruf.int64("version");
  const bool sperren = ruf.wahr("sperren");
  return im_speicher(ruf, ruf.int64("gespraech"), [&](Speicher& s, const auto&) {
    return s.erinnerung_entscheiden(id, erwartet, revision, version, sperren);
  });
}

Ergebnis agent_erinnerung_pruefen(Ruf& ruf) {
  const int64_t id = ruf.int64("id");
  return im_speicher(ruf, ruf.int64("gespraech"), [&](Speicher& s, const std::filesystem::path& verzeichnis) {
    kx::pflege::AnbindungenLeser leser(verzeichnis);
    return kx::pflege::quelle_pruefen(s, id, leser, jetzt());
  });
}

Ergebnis agent_aufbewahrung_einstellen(Ruf& ruf) {
  auto regel = regel_lesen(ruf.json("regel"));
  if (!regel) return std::unexpected(ruf.typfehler("regel"));
  const int64_t revision = ruf.int64("revision");
  return im_speicher(ruf, ruf.int64("gespraech"), [&](Speicher& s, const auto&) {
    return s.aufbewahrung_einstellen(regel->tage, regel->aktiv, revision);
  });
}

Ergebnis agent_bereinigung_vorschau(Ruf& ruf) {
  return im_speicher(ruf, ruf.int64("gespraech"),
                     [](Speicher& s, const auto&) { return s.bereinigung_vorschau(jetzt()); });
}

Ergebnis agent_bereinigung_ausfuehren(Ruf& ruf) {
  const std::string marke = ruf.text("marke");
  return im_speicher(ruf, ruf.int64("gespraech"),
                     [&](Speicher& s, const auto&) { return s.bereinigung_ausfuehren(marke, jetzt()); });
}

}  // namespace korbel::befehle
