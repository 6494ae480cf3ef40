// Task and note folders. They exist only at the server: each write asks the mailbox's backend first and records
// the outcome in the store afterwards.
#include "app/api.hpp"
#include "app/api/pim_intern.hpp"

namespace korbel_app::api {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
namespace be = korbel_core::backend;

namespace {

dto::SammelordnerDto ordner_dto(km::Sammelordner ordner) {
  // The backend's record as it came, not the caller's name or account: that is what the server holds.
  return {.id = std::move(ordner.id),
          .konto = std::move(ordner.account).text(),
          .name = std::move(ordner.name),
          .standard = ordner.standard,
          .anzahl = 0};
}

using Anlegen = be::Ergebnis<km::Sammelordner> (be::Backend::*)(std::string_view);
using Entfernen = be::Ergebnis<void> (be::Backend::*)(const ki::CollectionId&);

ApiErgebnis<dto::SammelordnerDto> anlegen(Api& api, const std::optional<std::string>& konto, std::string_view name,
                                          Anlegen anlegen_am_server, korbel_store::Ablage tabelle) {
  const std::string schluessel = konto_oder_verbundenes(konto, api.hauptkonto());
  auto backend = api.backend_von(schluessel);
  if (!backend) return std::unexpected(std::move(backend.error()));
  // The name goes as given: whether a blank or over-long name makes a folder is the server's answer.
  auto ordner = (backend->get().*anlegen_am_server)(name);
  if (!ordner) return pim::anbieter(std::move(ordner.error()));
  // The row belongs to the mailbox that was asked, whatever account the backend wrote into its record.
  km::Sammelordner zeile = *ordner;
  zeile.account = ki::AccountId(schluessel);
  if (auto r = api.store().ablage_merken(tabelle, zeile); !r) return pim::speicher(std::move(r.error()));
  return ordner_dto(std::move(*ordner));
}

ApiErgebnis<void> entfernen(Api& api, const std::optional<std::string>& konto, std::string_view id,
                            Entfernen entfernen_am_server, korbel_store::Ablage tabelle) {
  const std::string schluessel = konto_oder_verbundenes(konto, api.hauptkonto());
  const ki::CollectionId ordner(id);
  auto backend = api.backend_von(schluessel);
  if (!backend) return std::unexpected(std::move(backend.error()));
  if (auto r = (backend->get().*entfernen_am_server)(ordner); !r) return pim::anbieter(std::move(r.error()));
  // Items filed in the folder keep its id; only the folder row goes.
  auto weg = tabelle == korbel_store::Ablage::aufgabenordner ? api.store().aufgabenordner_entfernen(schluessel, id)
                                                             : api.store().notizordner_entfernen(schluessel, id);
  if (!weg) return pim::speicher(std::move(weg.error()));
  return {};
}

}  // namespace

ApiErgebnis<dto::SammelordnerDto> Api::aufgabenordner_anlegen(const std::optional<std::string>& konto,
                                                              std::string_view name) {
  return anlegen(*this, konto, name, &be::Backend::task_folder_create, korbel_store::Ablage::aufgabenordner);
}

ApiErgebnis<dto::SammelordnerDto> Api::notizordner_anlegen(const std::optional<std::string>& konto,
                                                           std::string_view name) {
  return anlegen(*this, konto, name, &be::Backend::note_folder_create, korbel_store::Ablage::notizordner);
}

ApiErgebnis<void> Api::aufgabenordner_entfernen(const std::optional<std::string>& konto, std::string_view id) {
  return entfernen(*this, konto, id, &be::Backend::task_folder_delete, korbel_store::Ablage::aufgabenordner);
}

ApiErgebnis<void> Api::notizordner_entfernen(const std::optional<std::string>& konto, std::string_view id) {
  return entfernen(*this, konto, id, &be::Backend::note_folder_delete, korbel_store::Ablage::notizordner);
}

}  // namespace korbel_app::api
