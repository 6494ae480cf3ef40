// Answers to invitations and deletes the server could not take while it was away: kept on this computer beside the
// unsaved edits, and sent once it answers — an answer that may have arrived is looked up first, so that the
// organiser never gets it twice.
#include "app/api/nachholen.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/api/entwuerfe.hpp"
#include "app/api/pim_intern.hpp"
#include "basis/json/baum.hpp"
#include "basis/uhr.hpp"
#include "core/fehlerfolge.hpp"

namespace korbel_app::api::nachholen {

namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
namespace be = korbel_core::backend;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// One invitation, one kept answer; one entry, one kept delete.
std::string marke_von(std::string_view art, std::string_view id) { return fmt::format("{}:{}", art, id); }

constexpr std::string_view antwort_texte[] = {"zusagen", "vorbehalt", "absagen"};

std::optional<be::Einladungsantwort> antwort_aus_text(std::string_view text) {
  for (std::size_t i = 0; i < std::size(antwort_texte); ++i) {
    if (antwort_texte[i] == text) return static_cast<be::Einladungsantwort>(i);
  }
  return std::nullopt;
}

std::string text_von(const json& j, const char* name) {
  const auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The kept content as an object; an empty one when it does not read as one.
json objekt(std::string_view inhalt) {
  auto j = korbel_basis::json::lesen(inhalt);
  return j && j->is_object() ? std::move(*j) : json::object();
}

// Whether the server still lists the entry: its answer "not found" may pass, its listing tells.
be::Ergebnis<bool> noch_da(be::Backend& b, const korbel_store::Entwurf& e, std::string_view art,
                           std::string_view ordner) {
  const auto enthalten = [&](const auto& liste) -> be::Ergebnis<bool> {
    if (!liste) return std::unexpected(liste.error());
    return std::ranges::any_of(*liste, [&](const auto& x) { return x.id.text() == e.id; });
  };
  if (art == "termin") {
    auto t = b.event_by_id(ki::ItemId(e.id));
    if (!t) return std::unexpected(std::move(t.error()));
    return t->has_value();
  }
  if (art == "notiz") return enthalten(b.notes());
  if (art == "kontakt") return enthalten(b.contacts_in(ki::CollectionId(std::string(ordner))));
  if (art == "aufgabe") return enthalten(b.tasks());
  return false;
}

// Deletes the entry at the server again. An answer that it does not know the entry ends the delete only when its
// listing confirms that: "not found" once may pass while the server still holds it.
be::Ergebnis<void> am_server_loeschen(be::Backend& b, const korbel_store::Entwurf& e, std::string_view art,
                                      std::string_view ordner) {
  be::Ergebnis<void> r = std::unexpected(korbel_core::error::Error::unsupported("Unbekannte Art"));
  if (art == "notiz") r = b.note_delete(ki::ItemId(e.id));
  if (art == "termin") r = b.event_delete(ki::ItemId(e.id));
  if (art == "kontakt") r = b.contact_delete(ki::ItemId(e.id), ki::CollectionId(std::string(ordner)));
  if (art == "aufgabe") {
    r = b.task_delete(km::Task{.id = ki::TaskId(e.id),
                               .account = ki::AccountId(e.account),
                               .collection = ki::CollectionId(std::string(ordner))});
  }
  if (r || !(r.error().ist<korbel_core::error::NotFound>() || kennung_unbekannt(r.error().text()))) return r;
  auto da = noch_da(b, e, art, ordner);
  if (!da) return std::unexpected(std::move(da.error()));
  if (!*da) return {};
  return std::unexpected(korbel_core::error::Error::not_found(
      "Der Server fand den Eintrag beim Löschen nicht, führt ihn aber noch; das Löschen wird wiederholt."));
}

// The local row of the entry, which a synchronisation may have brought back meanwhile.
korbel_store::Ergebnis<void> hier_loeschen(korbel_store::Store& s, const korbel_store::Entwurf& e,
                                           std::string_view art) {
  const auto erledigt = [](auto r) -> korbel_store::Ergebnis<void> {
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  };
  if (art == "notiz") return erledigt(s.notiz_loeschen(e.account, e.id));
  if (art == "termin") return erledigt(s.termin_loeschen(e.account, e.id));
  if (art == "kontakt") return erledigt(s.kontakt_loeschen(e.account, e.id));
  if (art == "aufgabe") return erledigt(s.aufgabe_loeschen(e.account, e.id));
  return {};
}

}  // namespace

bool wartet(const korbel_core::error::Error& fehler) {
  const auto f = korbel_core::error::folge(fehler);
  return !fehler.ist<korbel_core::error::NotFound>() &&
         (f == korbel_core::error::Folge::warten || f == korbel_core::error::Folge::nachsehen);
}

km::Zusage zusage_von(be::Einladungsantwort antwort) {
  switch (antwort) {
    case be::Einladungsantwort::zusagen: return km::Zusage::zugesagt;
    case be::Einladungsantwort::vorbehalt: return km::Zusage::vorbehalt;
    case be::Einladungsantwort::absagen: return km::Zusage::abgesagt;
  }
  return km::Zusage::zugesagt;
}

ApiErgebnis<void> einladung_senden(Api& api, be::Backend& backend, const std::string& konto, std::string_view nachricht,
                                   be::Einladungsantwort antwort, const std::optional<std::string>& kommentar,
                                   bool senden) {
  auto sicherung = entwuerfe::Sicherung::lesen(api, konto, einladung_art, marke_von(einladung_art, nachricht),
                                               korbel_basis::now_ms());
  if (!sicherung) return std::unexpected(std::move(sicherung.error()));
  const std::string inhalt = ojson{
      {"antwort", antwort_texte[static_cast<std::size_t>(antwort)]},
      {"kommentar", kommentar ? ojson(*kommentar) : ojson()},
      {"senden", senden}}.dump(-1, ' ', false, ojson::error_handler_t::replace);
  const bool vielleicht_dort = sicherung->ungewiss();
  if (vielleicht_dort) {
    auto stand = backend.einladung_stand(ki::ItemId(nachricht));
    if (!stand) return sicherung->behalten(std::string(nachricht), inhalt, std::move(stand.error()), true, true);
    // The answer is the server's already: the organiser has it, and gets it only once.
    if (*stand && **stand == zusage_von(antwort)) return sicherung->gespeichert(nachricht);
    // The request is gone: answering may have taken it out of the inbox, or it was moved or withdrawn meanwhile.
    // Which, the server no longer tells; the answer is neither sent blindly nor said to be there. "Not found" once
    // may pass, though: the answer waits for the next look, and only a second one in a row hands it to its user.
    if (!*stand) {
      const auto bisher = korbel_basis::json::lesen(sicherung->inhalt());
      const bool schon_vermisst = bisher && bisher->is_object() && bisher->value("vermisst", json(false)) == json(true);
      if (!schon_vermisst) {
        ojson vermisst = korbel_basis::json::aus_eigenem_text_geordnet(inhalt);
        vermisst["vermisst"] = true;
        return sicherung->behalten(
            std::string(nachricht), vermisst.dump(-1, ' ', false, ojson::error_handler_t::replace),
            korbel_core::error::Error::not_found(
                "Die Einladung ist im Postfach gerade nicht zu finden; beim nächsten Abgleich wird erneut "
                "nachgesehen."),
            true);
      }
      return sicherung->behalten(std::string(nachricht), inhalt,
                                 korbel_core::error::Error::other(
                                     "Die Einladung ist im Postfach nicht mehr zu finden. Ob deine Antwort den "
                                     "Organisator erreicht hat, lässt sich nicht mehr nachsehen; sieh den Termin im "
                                     "Kalender nach und antworte dort, falls nötig."),
                                 true);
    }
  }
  // From here the answer may reach the organiser: should the process end before its result is stored, the next try
  // looks first.
  if (auto r = sicherung->vor_dem_senden(inhalt); !r) return std::unexpected(std::move(r.error()));
  if (auto r = backend.einladung_beantworten(ki::ItemId(nachricht), antwort, kommentar, senden); !r) {
    const bool ungewiss = vielleicht_dort || korbel_core::error::vorher_nachsehen(r.error(), true);
    return sicherung->behalten(std::string(nachricht), inhalt, std::move(r.error()), ungewiss);
  }
  return sicherung->gespeichert(nachricht);
}

ApiErgebnis<void> loeschung_behalten(Api& api, const std::string& konto, std::string_view art, std::string_view id,
                                     std::string_view ordner, std::string_view titel,
                                     korbel_core::error::Error fehler) {
  if (!wartet(fehler)) return pim::anbieter(std::move(fehler));
  api.nachtrag_nach(fehler);
  const korbel_store::Entwurf e{.account = konto,
                                .marke = marke_von(fmt::format("{}:{}", loeschung_art, art), id),
                                .art = std::string(loeschung_art),
                                .id = std::string(id),
                                .inhalt = ojson{{"art", art}, {"ordner", ordner}, {"titel", titel}}.dump(
                                    -1, ' ', false, ojson::error_handler_t::replace),
                                .fehler = ApiError::anbieter(std::move(fehler)).text(),
                                .geaendert_ms = korbel_basis::now_ms()};
  if (auto r = api.store().entwurf_merken(e); !r) return pim::speicher(std::move(r.error()));
  return {};
}

ApiErgebnis<void> nachtragen(Api& api, const korbel_store::Entwurf& e) {
  const json j = objekt(e.inhalt);
  if (e.art == einladung_art) {
    const auto antwort = antwort_aus_text(text_von(j, "antwort"));
    if (!antwort) return pim::ungueltig("Die aufbewahrte Antwort ist unlesbar.");
    const auto k = j.find("kommentar");
    const auto kommentar = k != j.end() && k->is_string() ? std::optional(k->get<std::string>()) : std::nullopt;
    const auto s = j.find("senden");
    return api.einladung_beantworten(e.account, e.id, *antwort, kommentar, s == j.end() || *s != json(false));
  }
  if (e.art != loeschung_art) return pim::ungueltig("Unbekannte Art einer aufbewahrten Änderung.");
  auto backend = api.backend_von(e.account);
  if (!backend) return std::unexpected(std::move(backend.error()));
  const std::string art = text_von(j, "art");
  if (auto r = am_server_loeschen(backend->get(), e, art, text_von(j, "ordner")); !r) {
    // Kept with the new reason and the attempt it spent; one the server refused, or out of attempts, waits for its
    // user. A lapsed sign-in judged nothing: the delete waits for signing in to work again, as kept edits do.
    korbel_store::Entwurf neu = e;
    entwuerfe::fehlschlag_vermerken(neu, r.error(), true);
    if (auto m = api.store().entwurf_merken(neu); !m) return pim::speicher(std::move(m.error()));
    return pim::anbieter(std::move(r.error()));
  }
  if (auto r = hier_loeschen(api.store(), e, art); !r) return pim::speicher(std::move(r.error()));
  if (auto r = api.store().entwurf_verwerfen(e.account, e.marke); !r) return pim::speicher(std::move(r.error()));
  return {};
}

}  // namespace korbel_app::api::nachholen
