// Model settings: the remembered language-model setting, the provider made from it, and the embedding provider
// together with the index's vector width.
#include <chrono>

#include "agent/provider.hpp"
#include "app/api.hpp"
#include "app/api/intern.hpp"

namespace korbel_app::api {

namespace {
constexpr std::chrono::seconds gesamtzeit{600};
constexpr std::chrono::seconds stillzeit{90};
}  // namespace

std::optional<ModellEinstellung> gemerktes_modell(const std::filesystem::path& dir) {
  // Opening must not create the directory: a start-up without one simply has no remembered setting.
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  auto store = intern::eigene_verbindung(dir);
  if (!store) return std::nullopt;
  auto url = store->meta("llm_url");
  if (!url || !*url || intern::leer(**url)) return std::nullopt;
  ModellEinstellung e;
  e.url = std::move(**url);
  auto modell = store->meta("llm_modell");
  e.modell = (modell && *modell && !intern::leer(**modell)) ? std::move(**modell) : std::string("qwen3");
  auto denken = store->meta("llm_denken");
  e.denken = denken && *denken && **denken == "1";
  return e;
}

ModellGriff modell_anbieter(const ModellEinstellung& einstellung, std::optional<std::string> schluessel) {
  auto p = korbel_agent::provider::OpenAiCompatible::mit_grenzen(einstellung.url, einstellung.modell,
                                                                 std::move(schluessel), gesamtzeit, stillzeit);
  if (!einstellung.denken) p->set_denken(false);
  return p;
}

ApiErgebnis<void> Api::modell_merken(const ModellEinstellung& einstellung) {
  auto& s = store();
  if (auto r = s.set_meta("llm_url", intern::getrimmt(einstellung.url)); !r)
    return std::unexpected(ApiError(r.error()));
  if (auto r = s.set_meta("llm_modell", intern::getrimmt(einstellung.modell)); !r) {
    return std::unexpected(ApiError(r.error()));
  }
  if (auto r = s.set_meta("llm_denken", einstellung.denken ? "1" : "0"); !r)
    return std::unexpected(ApiError(r.error()));
  return {};
}

ApiErgebnis<ModellEinstellung> Api::modell_einstellung() {
  auto& s = store();
  auto url = s.meta("llm_url");
  if (!url) return std::unexpected(ApiError(url.error()));
  auto modell = s.meta("llm_modell");
  if (!modell) return std::unexpected(ApiError(modell.error()));
  auto denken = s.meta("llm_denken");
  if (!denken) return std::unexpected(ApiError(denken.error()));
  return ModellEinstellung{url->value_or(""), modell->value_or(""), *denken == "1"};
}

void Api::modell_tauschen(ModellGriff anbieter) { modell_ = std::move(anbieter); }

ApiErgebnis<std::uint64_t> Api::einbetter_setzen(std::optional<korbel_agent::einbetten::EinbettAnbieter> anbieter,
                                                 std::uint64_t breite) {
  if (!anbieter) {
    einbetter_.setzen(nullptr);
    return 0u;
  }
  const std::uint64_t vorher = index_.vector_count();
  auto geaendert = index_.vektorbreite_setzen(breite);
  if (!geaendert) return std::unexpected(ApiError(geaendert.error()));
  if (auto r = store().set_meta("llm_einbett_breite", std::to_string(breite)); !r) {
    return std::unexpected(ApiError(r.error()));
  }
  if (auto r = store().set_meta("llm_einbett_modell", anbieter->modell()); !r) {
    return std::unexpected(ApiError(r.error()));
  }
  einbetter_.setzen(std::make_unique<korbel_search::einbettung::Endpunkteinbetter>(std::move(*anbieter), breite));
  if (!*geaendert) return 0u;
  // A new width empties the vector index; the next account run fills it again.
  nachtrag_faellig_ = true;
  return vorher;
}

}  // namespace korbel_app::api
