#include "shell/befehle/dateien.hpp"

#include "shell/dateien/browser.hpp"
#include "shell/dateien/medienserver.hpp"

namespace korbel::befehle {
namespace {

template <class F>
Ergebnis abgesichert(const char* abbruch, F&& arbeit) {
  try {
    return std::forward<F>(arbeit)();
  } catch (...) {
    return std::unexpected(std::string(abbruch));
  }
}

}  // namespace

Ergebnis dateiorte(Ruf&) {
  auto liste = nlohmann::ordered_json::array();
  for (const auto& o : dateien::orte()) liste.push_back(dateien::als_json(o));
  return liste.dump();
}

Ergebnis ordner_lesen(Ruf& ruf) {
  return abgesichert("Das Lesen des Ordners ist abgerissen.", [&]() -> Ergebnis {
    auto o = dateien::ordner(ruf.text("pfad"));
    if (!o) return std::unexpected(o.error());
    return dateien::als_json(*o).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  });
}

Ergebnis anhang_von_platte(Ruf& ruf) {
  return abgesichert("Das Lesen der Datei ist abgerissen.", [&]() -> Ergebnis {
    auto a = dateien::anhang_lesen(ruf.text("pfad"));
    if (!a) return std::unexpected(a.error());
    return dateien::als_json(*a).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  });
}

Ergebnis medien_sperren(Ruf& ruf) {
  const std::string& url = ruf.text("url");
  const auto schnitt = url.rfind('/');
  medienserver().sperren(schnitt == std::string::npos ? url : url.substr(schnitt + 1));
  return null_antwort();
}

}  // namespace korbel::befehle
