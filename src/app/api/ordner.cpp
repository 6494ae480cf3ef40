// Mail folders: create one at the server and add it to the local list; empty the trash or junk folder at the
// server for good and drop what went from the store and the index.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "app/api.hpp"
#include "app/api/intern.hpp"
#include "core/docs.hpp"

namespace korbel_app::api {

namespace {

namespace model = korbel_core::model;

// Same length and equal bytes, ASCII letters compared without case; umlauts and all other bytes exactly.
bool gleicher_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto klein = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (klein(a[i]) != klein(b[i])) return false;
  }
  return true;
}

bool an_gleicher_stelle(const model::Folder& f, const std::optional<std::string>& eltern) {
  if (!eltern) return !f.parent.has_value();
  return f.parent && f.parent->text() == *eltern;
}

// Every folder below `wurzel`, at any depth, in the order found; ends on any shape of parent links.
std::vector<std::string> unterordner(const std::vector<model::Folder>& liste, const std::string& wurzel) {
  std::vector<std::string> stapel{wurzel};
  std::set<std::string> gesehen{wurzel};
  std::vector<std::string> aus;
  while (!stapel.empty()) {
    const std::string oben = std::move(stapel.back());
    stapel.pop_back();
    for (const auto& f : liste) {
      if (f.parent && f.parent->text() == oben && gesehen.insert(f.id.text()).second) {
        stapel.push_back(f.id.text());
        aus.push_back(f.id.text());
      }
    }
  }
  return aus;
}

}  // namespace

ApiErgebnis<dto::FolderDto> Api::ordner_anlegen(const std::optional<std::string>& konto, std::string_view name,
                                                const std::optional<std::string>& eltern) {
  const std::string neu(intern::getrimmt(name));
  if (neu.empty()) return std::unexpected(ApiError::ungueltig("Ein Ordner braucht einen Namen."));
  const std::string store_konto = konto.value_or(hauptkonto_);
  auto liste = store().folders(store_konto);
  if (!liste) return std::unexpected(ApiError(liste.error()));

  if (eltern &&
      std::none_of(liste->begin(), liste->end(), [&](const model::Folder& f) { return f.id.text() == *eltern; })) {
    return std::unexpected(
        ApiError::ungueltig(fmt::format("Diesen Ordner gibt es in diesem Postfach nicht: {}", *eltern)));
  }
  for (const auto& f : *liste) {
    if (an_gleicher_stelle(f, eltern) && gleicher_name(f.name, neu)) {
      return std::unexpected(ApiError::ungueltig(fmt::format("„{}\" gibt es an dieser Stelle schon.", neu)));
    }
  }

  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  std::optional<korbel_core::ids::FolderId> oben;
  if (eltern) oben = korbel_core::ids::FolderId{*eltern};
  auto ordner = backend->get().folder_create(neu, oben);
  if (!ordner) return std::unexpected(ApiError::anbieter(std::move(ordner.error())));

  // The server's list is not read again; the next account run replaces the local list as a whole.
  liste->push_back(*ordner);
  if (auto r = store().set_folders(store_konto, *liste); !r) return std::unexpected(ApiError(r.error()));

  dto::FolderDto d;
  d.id = ordner->id.text();
  d.name = ordner->name;
  d.konto = store_konto;
  if (ordner->parent) d.parent = ordner->parent->text();
  d.role = "other";
  return d;
}

ApiErgebnis<std::uint64_t> Api::ordner_leeren(const std::optional<std::string>& konto, std::string_view ordner) {
  const std::string id(intern::getrimmt(ordner));
  if (id.empty()) return std::unexpected(ApiError::ungueltig("Kein Ordner genannt."));
  const std::string store_konto = konto.value_or(hauptkonto_);
  auto liste = store().folders(store_konto);
  if (!liste) return std::unexpected(ApiError(liste.error()));

  auto it = std::find_if(liste->begin(), liste->end(), [&](const model::Folder& f) { return f.id.text() == id; });
  if (it == liste->end())
    return std::unexpected(ApiError::ungueltig(fmt::format("Diesen Ordner gibt es nicht: {}", id)));
  // Emptying deletes for good; only folders whose content is meant to go may be emptied.
  if (it->role != model::FolderRole::trash && it->role != model::FolderRole::junk) {
    return std::unexpected(ApiError::ungueltig(fmt::format(
        "„{}\" lässt sich nicht leeren. Das geht nur beim Papierkorb und beim Spam-Ordner — endgültiges Löschen "
        "kennt keinen Rückweg.",
        it->name)));
  }
  const std::vector<std::string> unten = unterordner(*liste, id);

  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  if (auto r = backend->get().folder_empty(korbel_core::ids::FolderId{id}); !r) {
    return std::unexpected(ApiError::anbieter(std::move(r.error())));
  }

  std::vector<std::string> leeren{id};
  leeren.insert(leeren.end(), unten.begin(), unten.end());
  auto weg = store().ordner_leeren(store_konto, leeren, unten);
  if (!weg) return std::unexpected(ApiError(weg.error()));
  if (auto r = aus_index_entfernen(store_konto, *weg); !r) return std::unexpected(std::move(r.error()));
  return weg->size();
}

}  // namespace korbel_app::api
