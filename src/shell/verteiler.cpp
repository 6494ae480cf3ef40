#include "shell/verteiler.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "basis/json/schreiber.hpp"
#include "shell/argumente.hpp"
#include "shell/app_state.hpp"
#include "shell/befehle.hpp"
#include "shell/mcp/mcp.hpp"
#include "shell/einrichten.hpp"
#include "shell/laufzeit.hpp"
#include "shell/leistung.hpp"

namespace korbel {
namespace {

Antwort fehler_antwort(std::string_view text) {
  if (text.starts_with(json_fehler_marke)) return Antwort{false, std::string(text.substr(1))};
  return Antwort{false, korbel_basis::json::zitiert(text)};
}

// Answers a call exactly once: the first answer goes through, later ones are dropped, and a call that is
// dropped unanswered (a body that forgot, a task that never ran) is answered when the last holder lets go.
class Einmal {
 public:
  Einmal(std::string_view name, Antworten antworten) : name_(name), antworten_(std::move(antworten)) {}
  Einmal(const Einmal&) = delete;
  Einmal& operator=(const Einmal&) = delete;
  ~Einmal() {
    if (!beantwortet_.load()) senden(fehler_antwort(texte::ohne_antwort(name_)));
  }
  void senden(Antwort antwort) {
    if (beantwortet_.exchange(true)) return;
    try {
      antworten_(std::move(antwort));
    } catch (...) {
      std::fputs("KORBEL: Eine Antwort ließ sich nicht zustellen.\n", stderr);
    }
  }

 private:
  std::string_view name_;
  Antworten antworten_;
  std::atomic<bool> beantwortet_{false};
};

void ausfuehren(const Befehl& befehl, const Aufruf& aufruf, Einmal& einmal, Verteilkontext& kontext) {
  try {
    if (befehl.braucht_zustand && !kontext.zustand)
      return einmal.senden(fehler_antwort(texte::ohne_zustand(befehl.name)));
    auto werte = argumente_lesen(befehl, aufruf.argumente);
    if (!werte) return einmal.senden(fehler_antwort(werte.error()));
    if (!befehl.rumpf) return einmal.senden(fehler_antwort(texte::nicht_gebaut(befehl.name)));
    Ruf ruf(befehl, std::move(*werte), kontext.zustand, kontext.anwendung.load(), aufruf.fenster, *kontext.laufzeit);
    Ergebnis ergebnis = befehl.rumpf(ruf);
    einmal.senden(ergebnis ? Antwort{true, std::move(*ergebnis)} : fehler_antwort(ergebnis.error()));
    if (auto danach = ruf.danach_nehmen()) kontext.laufzeit->blockierend(std::move(danach));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "KORBEL: Befehl %.*s abgebrochen: %s\n", static_cast<int>(befehl.name.size()),
                 befehl.name.data(), e.what());
    einmal.senden(fehler_antwort(texte::abgebrochen(befehl.name)));
  } catch (...) {
    einmal.senden(fehler_antwort(texte::abgebrochen(befehl.name)));
  }
}

}  // namespace

bool kommando_verteilen(Aufruf aufruf, Antworten antworten, Verteilkontext& kontext) {
  const Befehl* befehl = befehl_finden(aufruf.befehl);
  if (!befehl) return false;
  befehl_starten(*befehl, std::move(aufruf), std::move(antworten), kontext);
  return true;
}

void befehl_starten(const Befehl& zeile, Aufruf aufruf, Antworten antworten, Verteilkontext& kontext) {
  const Befehl* befehl = &zeile;
  auto einmal = std::make_shared<Einmal>(befehl->name, std::move(antworten));
  switch (befehl->klasse) {
    case Klasse::direkt:
    case Klasse::direkt_bg: ausfuehren(*befehl, aufruf, *einmal, kontext); break;
    case Klasse::aufgabe:
    case Klasse::aufgabe_bg:
      kontext.laufzeit->aufgabe(
          [befehl, aufruf = std::move(aufruf), einmal, &kontext] { ausfuehren(*befehl, aufruf, *einmal, kontext); });
      break;
    case Klasse::job:
      // The job runs on the blocking pool directly: the task would only wait for it there.
      kontext.laufzeit->blockierend(
          [befehl, aufruf = std::move(aufruf), einmal, &kontext] { ausfuehren(*befehl, aufruf, *einmal, kontext); });
      break;
  }
}

bool kommando_messen(Aufruf aufruf, Antworten antworten, Verteilkontext& kontext) {
  std::string name = aufruf.befehl;
  auto beginn = std::chrono::steady_clock::now();
  bool gefunden = kommando_verteilen(std::move(aufruf), std::move(antworten), kontext);
  auto ms = leistung::ms_seit(beginn);
  if (ms >= 50) leistung::schreiben("kommando", static_cast<leistung::Millisekunden>(ms), name);
  return gefunden;
}

/// Whether calls are still taken, and how many taken calls wait for their answer.
struct Verteiler::Annahme {
  std::mutex sperre;
  std::condition_variable wecker;
  bool geschlossen = false;
  std::size_t offen = 0;

  void beantwortet() {
    {
      std::lock_guard lock(sperre);
      --offen;
    }
    wecker.notify_all();
  }
};

Verteiler::Verteiler(AppState* zustand, Laufzeit& laufzeit) : annahme_(std::make_shared<Annahme>()) {
  kontext_.zustand = zustand;
  kontext_.laufzeit = &laufzeit;
}

void Verteiler::aufrufen(Aufruf aufruf, Antworten antworten) {
  {
    std::unique_lock lock(annahme_->sperre);
    if (annahme_->geschlossen) {
      lock.unlock();
      return antworten(fehler_antwort(texte::beim_beenden()));
    }
    ++annahme_->offen;
  }
  // Counted as open until its one answer is handed to the front-end (the answer channel is called exactly once).
  auto zaehlend = [annahme = annahme_, antworten = std::move(antworten)](Antwort a) {
    struct Danach {
      Annahme& annahme;
      ~Danach() { annahme.beantwortet(); }
    } danach{*annahme};
    antworten(std::move(a));
  };
  std::string name = aufruf.befehl;
  // The answer channel stays here when the name is unknown: the dispatcher gives such calls up unanswered.
  auto geteilt = std::make_shared<Antworten>(std::move(zaehlend));
  bool gefunden = kommando_messen(
      std::move(aufruf), [geteilt](Antwort a) { (*geteilt)(std::move(a)); }, kontext_);
  if (!gefunden) (*geteilt)(fehler_antwort(texte::unbekannt(name)));
}

bool Verteiler::annahme_beenden(std::chrono::milliseconds hoechstens) {
  std::call_once(ende_gemeldet_, [this] {
    if (beim_enden_) beim_enden_();
  });
  const auto bis = std::chrono::steady_clock::now() + hoechstens;
  mcp::Zustand* mcp = kontext_.zustand != nullptr ? kontext_.zustand->mcp.get() : nullptr;
  std::unique_lock lock(annahme_->sperre);
  // Asked again (the front-end waited already): what is still open stays so.
  if (std::exchange(annahme_->geschlossen, true)) return annahme_->offen == 0;
  // The tool calls of MCP clients end by the same rule, in the same time.
  if (mcp != nullptr) mcp::annahme_schliessen(*mcp);
  bool fertig = annahme_->wecker.wait_until(lock, bis, [&] { return annahme_->offen == 0; });
  lock.unlock();
  if (mcp != nullptr) fertig = mcp::aufrufe_abwarten(*mcp, bis) && fertig;
  return fertig;
}

void Verteiler::einrichten(Oberflaeche& oberflaeche) {
  if (eingerichtet_.exchange(true)) return;
  kontext_.anwendung.store(&oberflaeche);
  einrichten_hook(oberflaeche);
}

}  // namespace korbel
