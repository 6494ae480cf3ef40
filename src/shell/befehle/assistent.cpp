#include "shell/befehle/assistent.hpp"

#include <fmt/format.h>

#include <iostream>
#include <string>
#include <utility>

#include "agent/assist.hpp"
#include "agent/provider.hpp"
#include "agent/schreiben.hpp"
#include "agent/tasks/aufgabe.hpp"
#include "app/dto/mail.hpp"
#include "app/sicht/einstellungen.hpp"
#include "basis/json/leser.hpp"
#include "basis/json/schreiber.hpp"
#include "basis/unicode.hpp"
#include "basis/uhr.hpp"
#include "shell/befehle/lesersperre.hpp"

namespace korbel {

namespace api = korbel_app::api;
namespace dto = korbel_app::dto;
using korbel_agent::provider::LlmProvider;
using korbel_app::sicht::KiLaenge;
using korbel_app::sicht::KiUmfang;

namespace {

constexpr std::string_view kArt = "einschaetzung/2";
constexpr std::string_view kKeinModell = "Es ist kein Modell eingerichtet.";

std::int64_t jetzt() { return std::max<std::int64_t>(korbel_basis::now_ms(), 0); }

template <class T>
std::string als_json(const T& d) {
  korbel_basis::json::Schreiber s;
  dto::json_schreiben(s, d);
  return std::move(s).ergebnis();
}

/// The provider out of the model slot, or the no-model text.
std::expected<std::shared_ptr<LlmProvider>, std::string> anbieter(const AssistGriffe& g) {
  auto slot = g.modell->sperren();
  if (!slot || !**slot || !***slot) return std::unexpected(std::string(kKeinModell));
  return ***slot;
}

/// Runs `f(Leser&)` (answering an ApiErgebnis) under the reader lock; core errors become their text.
template <class F>
auto beim_leser(const Geteilt<Leser>& leser, F&& f)
    -> std::expected<typename std::invoke_result_t<F, Leser&>::value_type, std::string> {
  auto beginn = std::chrono::steady_clock::now();
  auto z = leser->sperren();
  if (!z) return std::unexpected(z.error().text());
  auto ms = leistung::ms_seit(beginn);
  if (ms >= 20) leistung::schreiben("warten", static_cast<leistung::Millisekunden>(ms), "leser");
  auto r = std::forward<F>(f)(**z);
  if (!r) return std::unexpected(fehlertext(r.error()));
  if constexpr (std::is_void_v<typename decltype(r)::value_type>) {
    return {};
  } else {
    return std::move(*r);
  }
}

dto::AssistDto uebergangen(std::string grund) {
  dto::AssistDto d;
  d.uebergangen = std::move(grund);
  return d;
}

std::optional<std::string_view> als_sicht(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  return std::string_view(*t);
}

/// The frame the three job commands share: counted as a foreground call, the provider out of the slot, the job
/// built under the reader lock, the model call without a lock, the usage booked, the answer or the error text.
template <class Bauen, class Rufen>
Ergebnis im_vordergrund(Ruf& ruf, std::string_view anlass, Bauen bauen, Rufen rufen) {
  auto g = AssistGriffe::aus(ruf.zustand());
  Vordergrundruf zaehlt(g.vordergrund);
  auto modell = anbieter(g);
  if (!modell) return std::unexpected(modell.error());
  auto job = beim_leser(g.leser, [&](Leser& l) { return bauen(l, *modell); });
  if (!job) return std::unexpected(job.error());
  auto lauf = rufen(*job);
  verbrauch_buchen(g.leser, job->konto, anlass, job->modell(), lauf.verbrauch.eingabe_token,
                   lauf.verbrauch.ausgabe_token);
  if (!lauf.ergebnis) return std::unexpected(api::ApiError::agent(lauf.ergebnis.error().text()).text());
  return lauf.ergebnis->json();
}

}  // namespace

// ---- handles and frame ----

std::string prioritaet_text(korbel_agent::assist::Priority p) {
  switch (p) {
    case korbel_agent::assist::Priority::hoch: return "Hoch";
    case korbel_agent::assist::Priority::mittel: return "Mittel";
    case korbel_agent::assist::Priority::niedrig: break;
  }
  return "Niedrig";
}

AssistGriffe AssistGriffe::aus(const AppState& z) { return {z.leser, z.modell, z.modell_gesetzt, z.vordergrund}; }

bool AssistGriffe::modell_eingerichtet() const {
  auto f = modell_gesetzt->sperren();
  return f && **f;
}

Vordergrundruf::Vordergrundruf(std::shared_ptr<std::atomic<std::uint64_t>> zaehler) : zaehler_(std::move(zaehler)) {
  zaehler_->fetch_add(1, std::memory_order_seq_cst);
}
Vordergrundruf::~Vordergrundruf() { zaehler_->fetch_sub(1, std::memory_order_seq_cst); }

std::expected<api::AssistAuftrag, std::string> auftrag(const AssistGriffe& g, std::string_view id,
                                                       const std::optional<std::string>& konto) {
  auto modell = anbieter(g);
  if (!modell) return std::unexpected(modell.error());
  return beim_leser(g.leser, [&](Leser& l) { return l.assist_auftrag(als_sicht(konto), id, *modell); });
}

void verbrauch_buchen(const Geteilt<Leser>& leser, std::string_view konto, std::string_view anlass,
                      std::string_view modell, std::uint32_t eingabe, std::uint32_t ausgabe) {
  if (eingabe == 0 && ausgabe == 0) return;
  auto l = leser->sperren();
  if (!l) return;
  if (auto r = (*l)->verbrauch_buchen(konto, anlass, modell, eingabe, ausgabe, jetzt()); !r) {
    std::cerr << fmt::format("Verbrauch nicht gebucht ({}/{}): {}\n", konto, anlass, fehlertext(r.error()));
  }
}

std::expected<dto::AssistDto, std::string> einschaetzung(const AssistGriffe& g, std::string_view id,
                                                         const std::optional<std::string>& konto, bool erzwingen) {
  const auto k = als_sicht(konto);
  if (!erzwingen) {
    auto gemerkt = beim_leser(g.leser, [&](Leser& l) { return l.assist_gemerkt(k, id, kArt); });
    if (!gemerkt) return std::unexpected(gemerkt.error());
    if (*gemerkt) {
      auto d = korbel_basis::json::aus_text<dto::AssistDto>(**gemerkt);
      if (d && !d->uebergangen) {
        d->ausAblage = true;
        return std::move(*d);
      }
    }
  }
  auto umfang = beim_leser(g.leser, [&](Leser& l) -> api::ApiErgebnis<KiUmfang> {
    std::string wer;
    if (konto) {
      wer = *konto;
    } else {
      auto aktuell = l.konto();
      if (!aktuell) return std::unexpected(aktuell.error());
      wer = aktuell->value_or("");
    }
    return l.ki_umfang_wirksam(wer);
  });
  if (!umfang) return std::unexpected(umfang.error());
  if (umfang->wert() == KiUmfang::Aus) return uebergangen("Für dieses Postfach ist der Assistent abgeschaltet");
  if (umfang->wert() == KiUmfang::Knopf && !erzwingen) {
    return uebergangen("Für dieses Postfach rechnet der Assistent nur auf Klick");
  }
  if (umfang->wert() == KiUmfang::Voll && !erzwingen) {
    auto grund = beim_leser(g.leser, [&](Leser& l) { return l.assist_uebergehen(k, id); });
    if (!grund) return std::unexpected(grund.error());
    if (*grund) {
      auto d = uebergangen(**grund);
      auto text = als_json(d);
      auto gespeichert =
          beim_leser(g.leser, [&](Leser& l) { return l.assist_merken(k, id, kArt, text, "vorpruefung", jetzt()); });
      if (!gespeichert && gespeichert.error() == korbel_basis::Vergiftet::meldung) {
        return std::unexpected(gespeichert.error());
      }
      return d;
    }
  }

  auto job = auftrag(g, id, konto);
  if (!job) return std::unexpected(job.error());
  const korbel_agent::assist::NachrichtSicht sicht{job->von, job->betreff, job->text, job->faden, job->anrede};
  auto r = korbel_agent::assist::assess(*job->modell_griff, sicht);
  const auto v = r ? r->second : r.error().verbrauch_gesamt();
  const auto modellname = job->modell();
  verbrauch_buchen(g.leser, job->konto, "einschaetzung", modellname, v.eingabe_token, v.ausgabe_token);
  if (!r) return std::unexpected(api::ApiError::agent(r.error().text()).text());

  dto::AssistDto d;
  d.priority = prioritaet_text(r->first.priority);
  d.bullets = r->first.bullets;
  d.needsReply = r->first.needs_reply;
  d.model = modellname;
  auto text = als_json(d);
  auto gespeichert =
      beim_leser(g.leser, [&](Leser& l) { return l.assist_merken(k, id, kArt, text, modellname, jetzt()); });
  if (!gespeichert) {
    if (gespeichert.error() == korbel_basis::Vergiftet::meldung) return std::unexpected(gespeichert.error());
    std::cerr << fmt::format("Einschaetzung nicht gemerkt ({}): {}\n", id, gespeichert.error());
  }
  return d;
}

namespace befehle {

Ergebnis assist(Ruf& ruf) {
  auto g = AssistGriffe::aus(ruf.zustand());
  Vordergrundruf zaehlt(g.vordergrund);
  auto r = einschaetzung(g, ruf.text("id"), ruf.text_opt("konto"), ruf.wahr_opt("erzwingen").value_or(false));
  if (!r) return std::unexpected(r.error());
  return als_json(*r);
}

Ergebnis assist_vorhanden(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return mit_leser(ruf, [&](Leser& l) {
    return antwort_aus(l.assist_vorhanden(als_sicht(konto), ruf.text("folder")),
                       [](const std::vector<std::string>& t) { return json_antwort(t); });
  });
}

Ergebnis assist_task(Ruf& ruf) {
  auto task = ruf.lesen<korbel_agent::tasks::AssistTask>("task");
  if (!task) return std::unexpected(task.error());
  const auto konto = ruf.text_opt("konto");
  const auto id = ruf.text("id");
  return im_vordergrund(
      ruf, task->buchung(),
      [&](Leser& l, std::shared_ptr<LlmProvider> m) { return l.assist_auftrag(als_sicht(konto), id, std::move(m)); },
      [&](const api::AssistAuftrag& job) {
        const korbel_agent::assist::NachrichtSicht sicht{job.von, job.betreff, job.text, job.faden, job.anrede};
        struct Lauf {
          std::expected<korbel_agent::tasks::AssistResult, korbel_agent::assist::AgentError> ergebnis;
          korbel_agent::provider::Verbrauch verbrauch;
        };
        auto antwort = job.modell_griff->complete_json(task->anfrage(sicht));
        if (!antwort) {
          auto v = antwort.error().verbrauch;
          return Lauf{std::unexpected(korbel_agent::assist::AgentError::aus_llm(std::move(antwort.error()))), v};
        }
        return Lauf{task->parse(antwort->text, antwort->verbrauch), antwort->verbrauch};
      });
}

Ergebnis schreibhilfe(Ruf& ruf) {
  auto hilfe = ruf.lesen<korbel_agent::schreiben::Schreibhilfe>("hilfe");
  if (!hilfe) return std::unexpected(hilfe.error());
  const auto konto = ruf.text_opt("konto");
  return im_vordergrund(
      ruf, hilfe->art_name(),
      [&](Leser& l, std::shared_ptr<LlmProvider> m) {
        return l.schreibauftrag(als_sicht(konto), ruf.text("text"), ruf.text_opt("betreff").value_or(""),
                                ruf.text_opt("empfaenger").value_or(""), std::move(m));
      },
      [&](const api::Schreibauftrag& job) {
        const korbel_agent::schreiben::Schreibeingabe eingabe{job.text, job.betreff, job.empfaenger, job.anrede};
        return korbel_agent::schreiben::run_schreibhilfe(*job.modell_griff, *hilfe, eingabe);
      });
}

Ergebnis schreibwunsch(Ruf& ruf) {
  const auto konto = ruf.text_opt("konto");
  return im_vordergrund(
      ruf, "auftrag",
      [&](Leser& l, std::shared_ptr<LlmProvider> m) {
        return l.wunschauftrag(als_sicht(konto), ruf.text("anweisung"), ruf.text_opt("vorlage").value_or(""),
                               std::move(m));
      },
      [&](const api::Wunschauftrag& job) {
        const korbel_agent::schreiben::Wunscheingabe eingabe{job.anweisung, job.vorlage};
        return korbel_agent::schreiben::run_schreibwunsch(*job.modell_griff, eingabe);
      });
}

// ---- preferences ----

Ergebnis ki_laenge(Ruf& ruf) {
  return mit_leser(ruf, [](Leser& l) {
    return antwort_aus(l.ki_laenge(), [](KiLaenge k) { return json_antwort(std::string_view(k.text())); });
  });
}

Ergebnis ki_laenge_setzen(Ruf& ruf) {
  const auto& laenge = ruf.text("laenge");
  if (laenge != "kurz" && laenge != "mittel" && laenge != "lang") {
    return std::unexpected(fmt::format("Unbekannte Länge: {}", laenge));
  }
  return mit_leser(ruf, [&](Leser& l) { return leer_oder_fehler(l.ki_laenge_setzen(KiLaenge::aus_text(laenge))); });
}

Ergebnis ki_umfaenge(Ruf& ruf) {
  return mit_leser(ruf, [](Leser& l) -> Ergebnis {
    auto konten = l.konten_uebersicht();
    if (!konten) return std::unexpected(fehlertext(konten.error()));
    korbel_basis::json::Schreiber s;
    s.liste();
    for (const auto& k : *konten) {
      auto wirksam = l.ki_umfang_wirksam(k.adresse);
      if (!wirksam) return std::unexpected(fehlertext(wirksam.error()));
      auto eigen = l.ki_umfang(k.adresse);
      if (!eigen) return std::unexpected(fehlertext(eigen.error()));
      s.objekt().schluessel("konto").text(k.adresse);
      s.schluessel("wirksam").text(wirksam->text()).schluessel("eigen").wahr(eigen->has_value()).ende();
    }
    s.ende();
    return std::move(s).ergebnis();
  });
}

Ergebnis ki_umfang_setzen(Ruf& ruf) {
  std::optional<KiUmfang> umfang;
  if (auto text = ruf.text_opt("umfang")) {
    auto t = korbel_basis::unicode::trimmen(*text);
    if (t == "aus") {
      umfang = KiUmfang::Aus;
    } else if (t == "knopf") {
      umfang = KiUmfang::Knopf;
    } else if (t == "voll") {
      umfang = KiUmfang::Voll;
    } else if (!t.empty()) {
      return std::unexpected(fmt::format("Unbekannter Umfang: {}", t));
    }
  }
  return mit_leser(ruf, [&](Leser& l) { return leer_oder_fehler(l.ki_umfang_setzen(ruf.text("konto"), umfang)); });
}

// ---- usage ----

Ergebnis verbrauch(Ruf& ruf) {
  return mit_leser(ruf, [&](Leser& l) {
    return antwort_aus(l.verbrauch(ruf.int64("abMs")),
                       [](const dto::VerbrauchDto& d) -> Ergebnis { return als_json(d); });
  });
}

}  // namespace befehle
}  // namespace korbel
