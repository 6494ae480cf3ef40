#include "shell/konten/volltextaufbau.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace korbel {
namespace {

namespace api = korbel_app::api;
using Antwort = std::optional<api::ApiErgebnis<bool>>;

Antwort fehler(int n) { return api::ApiErgebnis<bool>(std::unexpected(api::ApiError::ablage(std::to_string(n)))); }

TEST(Volltextaufbau, SchritteFehlerUndHinweis) {
  struct Fall {
    const char* name;
    std::deque<Antwort> antworten;  // the step's answers in order; the task must end when they run out
    std::optional<std::string> hinweis;
  };
  std::vector<Fall> faelle;
  faelle.push_back({"nichts zu tun", {api::ApiErgebnis<bool>(false)}, std::nullopt});
  faelle.push_back({"vergiftete Sperre endet still", {api::ApiErgebnis<bool>(true), std::nullopt}, std::nullopt});
  {
    Fall f{"19 Fehler, ein Erfolg, 19 Fehler", {}, std::nullopt};
    for (int i = 0; i < 19; ++i) f.antworten.push_back(fehler(i));
    f.antworten.push_back(api::ApiErgebnis<bool>(true));
    for (int i = 0; i < 19; ++i) f.antworten.push_back(fehler(i));
    f.antworten.push_back(api::ApiErgebnis<bool>(false));
    faelle.push_back(std::move(f));
  }
  {
    Fall f{"der 20. Fehler in Folge", {}, std::nullopt};
    for (int i = 1; i <= 20; ++i) f.antworten.push_back(fehler(i));
    auto text = api::ApiError::ablage("20").text();
    f.hinweis =
        "Der Volltextindex liess sich nicht aufbauen: " + text + " | Ältere Nachrichten bleiben so lange unauffindbar.";
    faelle.push_back(std::move(f));
  }
  for (auto& f : faelle) {
    auto hinweis = geteilt<std::optional<std::string>>();
    std::size_t gerufen = 0;
    const std::size_t anzahl = f.antworten.size();
    volltext_aufbau_laufen(
        [&]() -> Antwort {
          ++gerufen;
          if (f.antworten.empty()) {
            ADD_FAILURE() << f.name << ": ein Schritt zu viel";
            return std::nullopt;
          }
          auto a = std::move(f.antworten.front());
          f.antworten.pop_front();
          return a;
        },
        hinweis, {std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
    EXPECT_EQ(gerufen, anzahl) << f.name;
    EXPECT_EQ(**hinweis->sperren(), f.hinweis) << f.name;
  }
}

}  // namespace
}  // namespace korbel
