// Sending, saving drafts, the outbox and the draft notes. A mail to send or a draft is queued in the outbox under
// the UI reader and answered at once; a detached replay under the core carries it to the server.
#include <fmt/format.h>

#include <deque>
#include <nlohmann/json.hpp>

#include "app/api/fehler.hpp"
#include "app/dto/mail.hpp"
#include "app/mime.hpp"
#include "basis/json/glieder.hpp"
#include "shell/befehle/lesersperre.hpp"
#include "shell/befehle/mail.hpp"
#include "shell/befehle/mail_rahmen.hpp"
#include "shell/befehle/nachpruefung.hpp"

namespace korbel::befehle {
namespace {

namespace dto = korbel_app::dto;
using korbel_app::mime::NeuerAnhang;
using korbel_app::sicht::NeueSendung;

// The `anhaenge` argument: absent for none, else a list of objects with the three texts (other members ignored).
// A text without escapes stays a view into the argument text (a 25 MB attachment is 33 MB of Base64 there); one
// with escapes is read into `gelesen`, which the views then point into.
std::optional<std::vector<AnhangEingang>> eingaenge_lesen(std::optional<std::string_view> text,
                                                          std::deque<std::string>& gelesen) {
  namespace js = korbel_basis::json;
  std::vector<AnhangEingang> liste;
  if (!text) return liste;
  js::Leser l(*text);
  if (l.leerraum() != '[') return std::nullopt;
  l.eat();
  for (bool erst = true;;) {
    auto folgt = l.element_folgt(erst);
    if (!folgt) return std::nullopt;
    if (!*folgt) break;
    auto glieder = js::mitglieder(l, *text);
    if (!glieder) return std::nullopt;
    AnhangEingang a;
    for (auto [schluessel, ziel] : {std::pair{"name", &a.name}, {"art", &a.art}, {"daten", &a.daten}}) {
      auto it = glieder->find(schluessel);
      if (it == glieder->end() || !it->second.starts_with('"')) return std::nullopt;
      const auto innen = it->second.substr(1, it->second.size() - 2);
      if (innen.find('\\') == std::string_view::npos) {
        *ziel = innen;
        continue;
      }
      auto klar = js::aus_text<std::string>(it->second);
      if (!klar) return std::nullopt;
      *ziel = gelesen.emplace_back(std::move(*klar));
    }
    liste.push_back(a);
  }
  if (!l.liste_ende()) return std::nullopt;
  return liste;
}

// Sending and saving a draft share their road up to the queueing call `einreihen(Leser&, konto, sendung, jetzt)`,
// which takes the mail over (its attachments are let go once they are in the MIME text).
template <class F>
Ergebnis ausgang(Ruf& ruf, mail::Nachzug nachzug, F&& einreihen) {
  const auto uebernahme = ruf.text_opt("uebernahme");
  std::deque<std::string> gelesen;
  auto eingaenge = eingaenge_lesen(ruf.json_text("anhaenge"), gelesen);
  if (!eingaenge) return std::unexpected(ruf.typfehler("anhaenge"));

  auto uebernommen = uebernommene_anhaenge(ruf.zustand(), uebernahme);
  if (!uebernommen) return std::unexpected(uebernommen.error());
  auto sendung = sendung_bauen(ruf.texte("an"), ruf.texte_opt("cc").value_or(std::vector<std::string>{}),
                               ruf.texte_opt("bcc").value_or(std::vector<std::string>{}), ruf.text("betreff"),
                               ruf.text("html"), *eingaenge, std::move(*uebernommen));
  if (!sendung) return std::unexpected(sendung.error());
  if (auto bezug = ruf.text_opt("bezug"); bezug && !bezug->empty()) {
    sendung->bezug = NeueSendung::Bezug{ruf.text_opt("bezugKonto"), std::move(*bezug)};
  }

  const auto konto = mail::getrimmt(ruf.text_opt("konto"));
  // The client token stays here: the compose window learns the outcome from the outbox and the counter.
  auto r = mit_leser(ruf, [&](Leser& l) {
    return antwort_aus(einreihen(l, mail::sicht(konto), std::move(*sendung), mail::jetzt_ms()),
                       [](const std::string&) { return null_antwort(); });
  });
  if (!r) return r;
  if (uebernahme) uebernahme_freigeben(ruf.zustand(), *uebernahme);
  mail::postausgang_nachziehen(ruf, nachzug);
  return r;
}

}  // namespace

std::expected<NeueSendung, std::string> sendung_bauen(std::vector<std::string> an, std::vector<std::string> cc,
                                                      std::vector<std::string> bcc, std::string betreff,
                                                      std::string html, std::span<const AnhangEingang> eingaenge,
                                                      std::vector<NeuerAnhang> uebernommen) {
  NeueSendung s{std::move(an),      std::move(cc),   std::move(bcc),
                std::move(betreff), std::move(html), std::move(uebernommen)};
  s.anhaenge.reserve(s.anhaenge.size() + eingaenge.size());
  for (const auto& e : eingaenge) {
    auto daten = korbel_app::mime::b64_dekodieren(e.daten);
    if (!daten) return std::unexpected(fmt::format("Der Anhang „{}“ kam unlesbar an.", e.name));
    s.anhaenge.push_back({std::string(e.name), std::string(e.art), std::move(*daten)});
  }
  return s;
}

Ergebnis senden(Ruf& ruf) {
  return ausgang(ruf, mail::Nachzug::melden, [](Leser& l, auto konto, NeueSendung s, std::int64_t jetzt) {
    return l.senden_voll(konto, std::move(s), jetzt);
  });
}

Ergebnis entwurf_speichern(Ruf& ruf) {
  return ausgang(ruf, mail::Nachzug::still, [](Leser& l, auto konto, NeueSendung s, std::int64_t jetzt) {
    return l.entwurf_speichern(konto, std::move(s), jetzt);
  });
}

Ergebnis postausgang(Ruf& ruf) {
  return mit_leser(ruf, [](Leser& l) {
    return antwort_aus(l.postausgang(), [](const auto& d) -> Ergebnis { return dto::dto_json(d); });
  });
}

Ergebnis postausgang_erneut(Ruf& ruf) {
  const std::string& marke = ruf.text("marke");
  auto r = mit_leser(ruf, [&](Leser& l) { return leer_oder_fehler(l.postausgang_erneut(marke)); });
  if (r) mail::postausgang_nachziehen(ruf, mail::Nachzug::zaehlen);
  return r;
}

Ergebnis postausgang_verwerfen(Ruf& ruf) {
  const std::string& marke = ruf.text("marke");
  return mit_leser(ruf, [&](Leser& l) { return leer_oder_fehler(l.postausgang_verwerfen(marke)); });
}

Ergebnis postausgang_anstossen(Ruf& ruf) {
  return mail::abgefangen("Der Postausgang brach ab: {}", [&] {
    auto& s = ruf.zustand();
    return mail::mit_kern(s, [&](korbel_app::api::Api& api) -> Ergebnis {
      auto n = mail::postausgang_leeren(api, *s.stand, true);
      mail::nachpruefung_planen(api, s.kern, s.stand);
      if (!n) return std::unexpected(fehlertext(n.error()));
      if (*n > 0) stand_erhoehen(s);
      return json_antwort(*n);
    });
  });
}

Ergebnis auftrag_stand(Ruf& ruf) {
  const std::string& marke = ruf.text("marke");
  return mit_leser(ruf, [&](Leser& l) {
    return antwort_aus(l.auftrag_stand(marke),
                       [](const std::optional<korbel_app::sicht::Auftragsstand>& a) -> Ergebnis {
                         nlohmann::ordered_json j;
                         j["vorhanden"] = a.has_value();
                         j["erledigt"] = a && a->erledigt_ms.has_value();
                         j["kennung"] = a ? a->neue_kennung.value_or("") : "";
                         return j.dump();
                       });
  });
}

Ergebnis auftrag_verwerfen(Ruf& ruf) {
  const std::string& marke = ruf.text("marke");
  return mit_leser(ruf, [&](Leser& l) {
    return antwort_aus(l.auftrag_verwerfen_falls_offen(marke), [](bool b) { return json_antwort(b); });
  });
}

Ergebnis entwurf_vermerken(Ruf& ruf) {
  const std::string& id = ruf.text("id");
  const auto konto = ruf.text_opt("konto");
  const std::string& betreff = ruf.text("betreff");
  const std::string& text = ruf.text("text");
  return mit_leser(ruf, [&](Leser& l) {
    return leer_oder_fehler(l.entwurf_vermerken(mail::sicht(konto), id, betreff, text, mail::jetzt_ms()));
  });
}

Ergebnis entwurf_vermerk(Ruf& ruf) {
  const std::string& id = ruf.text("id");
  const auto konto = ruf.text_opt("konto");
  return mit_leser(ruf, [&](Leser& l) {
    return antwort_aus(l.entwurf_vermerk(mail::sicht(konto), id), [](const std::optional<dto::EntwurfVermerkDto>& v) {
      return v ? Ergebnis(dto::dto_json(*v)) : null_antwort();
    });
  });
}

Ergebnis entwuerfe_vorhanden(Ruf& ruf) {
  const std::string& ordner = ruf.text("folder");
  const auto konto = ruf.text_opt("konto");
  return mit_leser(ruf, [&](Leser& l) {
    return antwort_aus(l.entwuerfe_vorhanden(mail::sicht(konto), ordner),
                       [](const std::vector<std::string>& t) { return json_antwort(t); });
  });
}

}  // namespace korbel::befehle
