// Mail folders of the Graph backend: the folder tree, creating a folder and emptying one.
#include <fmt/format.h>

#include <deque>
#include <unordered_set>

#include "basis/unicode.hpp"
#include "graph/backend.hpp"

namespace korbel_graph::backend {

using korbel_core::error::Error;
using transport::Methode;

Ergebnis<std::vector<km::Folder>> GraphBackend::folders() {
  constexpr std::size_t grenze = 2000;
  std::vector<km::Folder> ergebnis;
  std::unordered_set<std::string> gesehen;
  std::deque<std::optional<std::string>> schlange{std::nullopt};
  while (!schlange.empty()) {
    const std::optional<std::string> eltern = std::move(schlange.front());
    schlange.pop_front();
    const std::string pfad = eltern ? fmt::format("{}/mailFolders/{}/childFolders?$top=100", wurzel(), segment(*eltern))
                                    : wurzel() + "/mailFolders?$top=100";
    auto liste = alle_seiten(pfad, [&](json&& e) -> Ergebnis<void> {
      auto f = modell::folder_aus_json(e, adresse_);
      if (!f || !gesehen.insert(f->id.text()).second) return {};
      if (gesehen.size() > grenze) {
        return std::unexpected(
            Error::protocol("Das Postfach hat mehr als 2.000 Ordner oder zyklische Ordnerverweise."));
      }
      if (eltern) f->parent = ki::FolderId(*eltern);
      schlange.emplace_back(f->id.text());
      ergebnis.push_back(std::move(*f));
      return {};
    });
    if (!liste) return std::unexpected(std::move(liste.error()));
  }
  return ergebnis;
}

Ergebnis<km::Folder> GraphBackend::folder_create(std::string_view name, const std::optional<ki::FolderId>& parent) {
  const std::string_view getrimmt = korbel_basis::unicode::trimmen(name);
  if (getrimmt.empty()) return std::unexpected(Error::other("Ein Ordner braucht einen Namen."));
  const std::string pfad = parent ? fmt::format("{}/mailFolders/{}/childFolders", wurzel(), segment(parent->text()))
                                  : wurzel() + "/mailFolders";
  auto antwort = schreiben(Methode::POST, pfad, json{{"displayName", std::string(getrimmt)}});
  if (!antwort) return std::unexpected(std::move(antwort.error()));
  auto f = modell::folder_aus_json(*antwort, adresse_);
  if (!f) {
    return std::unexpected(
        Error::protocol("Ordner anlegen: Graph hat geantwortet, aber ohne Kennung fuer den neuen Ordner."));
  }
  return std::move(*f);
}

namespace {

// The string ids of one listing page; a page without a `value` list is an error, never "empty".
Ergebnis<std::vector<std::string>> ids_der_seite(Ergebnis<transport::Seite> seite, std::string_view pfad) {
  if (!seite) return std::unexpected(std::move(seite.error()));
  if (!seite->anzahl) return std::unexpected(Error::protocol(fmt::format("{}: Antwort ohne value", kurz(pfad))));
  std::vector<std::string> ids;
  while (true) {
    auto e = seite->naechster();
    if (!e) return std::unexpected(e.error().als_fehler());
    if (!*e) return ids;
    if (auto id = modell::text_feld(**e, "id")) ids.push_back(std::move(*id));
  }
}

}  // namespace

Ergebnis<void> GraphBackend::folder_empty(const ki::FolderId& folder) {
  constexpr int durchgaenge = 500;
  const std::string ordner = segment(folder.text());
  const auto loeschen = [&](const std::string& pfad) -> Ergebnis<void> {
    auto r = schreiben(Methode::DELETE, pfad, std::nullopt);
    if (!r && !r.error().ist<korbel_core::error::NotFound>()) return std::unexpected(std::move(r.error()));
    return {};
  };
  const std::string unterordner = fmt::format("{}/mailFolders/{}/childFolders?$select=id&$top=50", wurzel(), ordner);
  for (int i = 0; i < durchgaenge; ++i) {
    auto ids = ids_der_seite(hole_seite(unterordner), unterordner);
    if (!ids) return std::unexpected(std::move(ids.error()));
    if (ids->empty()) break;
    for (const auto& id : *ids) {
      if (auto r = loeschen(fmt::format("{}/mailFolders/{}", wurzel(), segment(id))); !r) return r;
    }
  }
  const std::string nachrichten = fmt::format("{}/mailFolders/{}/messages?$select=id&$top=50", wurzel(), ordner);
  for (int i = 0; i < durchgaenge; ++i) {
    auto ids = ids_der_seite(hole_seite(nachrichten), nachrichten);
    if (!ids) return std::unexpected(std::move(ids.error()));
    if (ids->empty()) return {};
    for (const auto& id : *ids) {
      if (auto r = loeschen(fmt::format("{}/messages/{}", wurzel(), segment(id))); !r) return r;
    }
  }
  return std::unexpected(Error::protocol(
      "Der Ordner liess sich nach vielen Durchgängen nicht leeren — es kamen immer wieder Nachrichten nach."));
}

}  // namespace korbel_graph::backend
