#include "shell/dateien/weiterleitung.hpp"

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "shell/laufzeit.hpp"

namespace korbel {
namespace {

namespace ue = korbel_app::uebernahme;
using korbel_app::dto::MessageDetailDto;

constexpr const char* vergiftet = "Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten.";

// Runs `arbeit(Api&)` once the core is free, trying without waiting on its lock; the waiting or poisoned text
// when it cannot be had.
template <class F>
std::expected<void, std::string> am_kern(const Weiterleitungsgriffe& g, F&& arbeit) {
  const auto beginn = std::chrono::steady_clock::now();
  for (;;) {
    auto versuch = g.kern->versuchen();
    if (versuch) {
      if (!*versuch) return std::unexpected(std::string(vergiftet));
      std::forward<F>(arbeit)(***versuch);
      return {};
    }
    if (std::chrono::steady_clock::now() - beginn > g.takt.grenze) {
      return std::unexpected(
          fmt::format("Der Kern gleicht seit {} Minuten ab — in dieser Zeit war kein Anhang zu "
                      "holen. „Noch einmal versuchen“ nimmt einen neuen Anlauf.",
                      g.takt.minuten));
    }
    std::this_thread::sleep_for(g.takt.pause);
  }
}

// The message's detail from the UI reader (waiting for it, without a log line).
std::expected<std::optional<MessageDetailDto>, std::string> detail(const Weiterleitungsgriffe& g,
                                                                   const ue::Auftrag& a) {
  auto l = g.leser->sperren();
  if (!l) return std::unexpected(std::string(vergiftet));
  auto r = a.konto ? (*l)->message_von(*a.konto, a.nachricht) : (*l)->message(a.nachricht);
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

// Looks the message up at the provider and hands the list to the store; the failure text otherwise.
std::expected<std::vector<korbel_app::dto::AnhangDto>, std::string> liste_holen(const Weiterleitungsgriffe& g,
                                                                                const ue::Auftrag& a) {
  std::optional<korbel_app::api::ApiErgebnis<bool>> frisch;
  auto kern = am_kern(g, [&](korbel_app::api::Api& api) { frisch = api.nachricht_auffrischen(a.nachricht, a.konto); });
  if (!kern) return std::unexpected(kern.error());
  if (!*frisch) return std::unexpected(frisch->error().text());
  if (!**frisch) {
    return std::unexpected(fmt::format(
        "Die Nachricht {} liess sich beim Anbieter nicht nachschlagen — ist das Postfach verbunden?", a.nachricht));
  }
  auto d = detail(g, a);
  if (!d) return std::unexpected(d.error());
  if (!*d)
    return std::unexpected(fmt::format("Die Nachricht {} liegt nach dem Abruf immer noch nicht ab.", a.nachricht));
  if ((*d)->anhaenge.empty()) {
    return std::unexpected(
        std::string("Der Anbieter nennt zu dieser Nachricht keine Anhänge, obwohl sie welche trägt."));
  }
  return std::move((*d)->anhaenge);
}

}  // namespace

Kerntakt& kerntakt() {
  static Kerntakt takt;
  return takt;
}

void uebernahme_holen(const Weiterleitungsgriffe& g, const std::string& marke) {
  auto auftrag = g.uebernahmen->auftrag(marke);
  if (!auftrag) return;
  if (auftrag->liste_fehlt) {
    auto liste = liste_holen(g, *auftrag);
    auto r =
        liste ? g.uebernahmen->liste_nachtragen(marke, *liste) : g.uebernahmen->liste_gescheitert(marke, liste.error());
    if (!r) return;
  }
  for (;;) {
    auto offen = g.uebernahmen->naechster_offener(marke);
    if (!offen || !*offen) return;
    // The core is held only while the mailbox's handle is taken; the bytes come from the server without it, so
    // commands and synchronisations go on during a long download.
    std::optional<korbel_app::api::ApiErgebnis<korbel_core::backend::BackendHandle>> griff;
    auto kern = am_kern(g, [&](korbel_app::api::Api& api) { griff = api.postfach_griff(auftrag->konto); });
    korbel_app::api::ApiErgebnis<void> r;
    if (!kern) {
      r = g.uebernahmen->gescheitert(marke, (*offen)->anhang, kern.error());
    } else if (!*griff) {
      r = g.uebernahmen->gescheitert(marke, (*offen)->anhang, griff->error().text());
    } else if (auto inhalt = korbel_app::api::anhang_holen(***griff, auftrag->nachricht, (*offen)->anhang); !inhalt) {
      r = g.uebernahmen->gescheitert(marke, (*offen)->anhang, inhalt.error().text());
    } else {
      r = g.uebernahmen->eingetroffen(marke, (*offen)->anhang, std::move(inhalt->content_type),
                                      std::move(inhalt->content));
    }
    if (!r) return;
  }
}

void uebernahme_starten(Laufzeit& laufzeit, Weiterleitungsgriffe g, std::string marke) {
  laufzeit.blockierend([g = std::move(g), marke = std::move(marke)] { uebernahme_holen(g, marke); });
}

std::shared_ptr<ue::Uebernahmen> uebernahmen_von(AppState& s) {
  // Start-up makes the registry; states built without it (tests, tools) get theirs here, once.
  static std::mutex sperre;
  std::lock_guard lock(sperre);
  if (!s.uebernahmen) s.uebernahmen = ue::Uebernahmen::neu();
  return s.uebernahmen;
}

}  // namespace korbel
