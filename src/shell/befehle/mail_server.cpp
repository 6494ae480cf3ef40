// The mail commands that act at the server through the core: folders, fetching a message back, inbox rules and
// the out-of-office reply. Each runs as a blocking job; `konto` reaches the core as it was sent.
#include <nlohmann/json.hpp>

#include "app/dto/mail.hpp"
#include "core/backend_json.hpp"
#include "shell/befehle/lesersperre.hpp"
#include "shell/befehle/mail.hpp"
#include "shell/befehle/mail_rahmen.hpp"
#include "shell/befehle/pim_rahmen.hpp"

namespace korbel::befehle {
namespace {

using korbel_app::api::Api;
namespace dto = korbel_app::dto;

constexpr const char* besetzt = "Der Kern gleicht gerade ab — gleich noch einmal versuchen.";

// A core job that raises the change counter when `zaehlt(result)` says so.
template <class F, class Z, class S>
Ergebnis kernjob(Ruf& ruf, std::string_view abbruch, F&& rufen, Z&& zaehlt, S&& schreiben) {
  return mail::abgefangen(abbruch, [&] {
    auto& s = ruf.zustand();
    return mail::mit_kern(s, [&](Api& api) -> Ergebnis {
      auto r = rufen(api);
      if (!r) return std::unexpected(fehlertext(r.error()));
      if (zaehlt(*r)) stand_erhoehen(s);
      return schreiben(*r);
    });
  });
}

// The inbox rule commands never queue behind a synchronisation: a busy core is answered at once.
template <class F>
Ergebnis regeljob(Ruf& ruf, std::string_view abbruch, F&& rufen) {
  return mail::abgefangen(abbruch, [&]() -> Ergebnis {
    auto versuch = ruf.zustand().kern->versuchen();
    if (!versuch) return std::unexpected(besetzt);
    if (!*versuch) return std::unexpected(versuch->error().text());
    return rufen(***versuch);
  });
}

auto immer = [](const auto&) { return true; };
auto nie = [](const auto&) { return false; };

}  // namespace

Ergebnis ordner_anlegen(Ruf& ruf) {
  const std::string& name = ruf.text("name");
  const auto eltern = ruf.text_opt("eltern");
  const auto konto = ruf.text_opt("konto");
  return kernjob(
      ruf, "Das Anlegen brach ab: {}", [&](Api& api) { return api.ordner_anlegen(konto, name, eltern); }, immer,
      [](const dto::FolderDto& f) -> Ergebnis { return dto::dto_json(f); });
}

Ergebnis ordner_leeren(Ruf& ruf) {
  const std::string& ordner = ruf.text("ordner");
  const auto konto = ruf.text_opt("konto");
  return kernjob(
      ruf, "Das Leeren brach ab: {}", [&](Api& api) { return api.ordner_leeren(konto, ordner); }, immer,
      [](std::uint64_t n) { return json_antwort(n); });
}

Ergebnis ordner_nachziehen(Ruf& ruf) {
  const std::string& ordner = ruf.text("ordner");
  auto konto = mail::getrimmt(ruf.text_opt("konto"));
  if (!konto) {
    // The reader is let go before the core is taken: never both at once.
    auto aktuell = mit_leser(ruf, [&](Leser& l) -> Ergebnis {
      auto k = l.konto();
      if (!k) return std::unexpected(fehlertext(k.error()));
      konto = k->value_or("");
      return null_antwort();
    });
    if (!aktuell) return aktuell;
  }
  return kernjob(
      ruf, "Das Nachziehen brach ab: {}",
      [&](Api& api) { return api.sync_ordner_von(*konto, ordner, mail::jetzt_ms()); }, immer,
      [](std::uint64_t n) { return json_antwort(n); });
}

Ergebnis nachricht_zurueckholen(Ruf& ruf) {
  const std::string& id = ruf.text("id");
  const auto konto = ruf.text_opt("konto");
  return kernjob(
      ruf, "Das Zurueckholen brach ab: {}", [&](Api& api) { return api.nachricht_auffrischen(id, konto); },
      [](bool geholt) { return geholt; }, [](bool geholt) { return json_antwort(geholt); });
}

Ergebnis regeln(Ruf& ruf) {
  const auto konto = ruf.text_opt("konto");
  return regeljob(ruf, "Die Regelabfrage ist abgerissen.", [&](Api& api) -> Ergebnis {
    auto r = api.regeln(konto);
    if (!r) return std::unexpected(fehlertext(r.error()));
    return korbel_core::backend::regeln_wert(*r).dump();
  });
}

Ergebnis regel_anlegen(Ruf& ruf) {
  const auto konto = ruf.text_opt("konto");
  korbel_core::backend::NeueRegel regel{ruf.text("name"), ruf.text("von"), ruf.text("ziel")};
  return regeljob(ruf, "Das Anlegen der Regel ist abgerissen.",
                  [&](Api& api) { return leer_oder_fehler(api.regel_anlegen(konto, std::move(regel))); });
}

Ergebnis regel_loeschen(Ruf& ruf) {
  const auto konto = ruf.text_opt("konto");
  const std::string& id = ruf.text("id");
  return regeljob(ruf, "Das Löschen der Regel ist abgerissen.",
                  [&](Api& api) { return leer_oder_fehler(api.regel_loeschen(konto, id)); });
}

Ergebnis kann_abwesenheit(Ruf& ruf) {
  const auto konto = ruf.text_opt("konto");
  return mail::abgefangen("Das Nachsehen brach ab: {}", [&] {
    return mail::mit_kern(ruf.zustand(), [&](Api& api) { return json_antwort(api.kann_abwesenheit(konto)); });
  });
}

Ergebnis abwesenheit(Ruf& ruf) {
  const auto konto = ruf.text_opt("konto");
  return kernjob(
      ruf, "Das Nachsehen brach ab: {}", [&](Api& api) { return api.abwesenheit(konto); }, nie,
      [](const dto::AbwesenheitDto& a) -> Ergebnis { return dto::pim_json(a); });
}

Ergebnis abwesenheit_setzen(Ruf& ruf) {
  auto neu = ruf.lesen<dto::AbwesenheitDto>("neu");
  if (!neu) return std::unexpected(neu.error());
  std::optional<dto::AbwesenheitDto> basis;
  if (!ruf.json("basis").is_null()) {
    auto b = ruf.lesen<dto::AbwesenheitDto>("basis");
    if (!b) return std::unexpected(b.error());
    basis = std::move(*b);
  }
  const auto konto = ruf.text_opt("konto");
  // A setting the server could not take is kept and set by the core's next look, as an editor's entry is.
  return mail::abgefangen("Das Einstellen brach ab: {}", [&] {
    return mail::mit_kern(ruf.zustand(), aufbewahrend(ruf, [&](Api& api) -> Ergebnis {
                            return leer_oder_fehler(api.abwesenheit_setzen(konto, *neu, basis));
                          }));
  });
}

}  // namespace korbel::befehle
