// The tools that run on the read side: reading, listing and searching mail, the local mail actions and composing.
// Every change is a store row plus an outbox entry; nothing here talks to the mail server.
#include <algorithm>

#include <fmt/format.h>

#include "app/dto/mail.hpp"
#include "app/sicht/konto_wahl.hpp"
#include "app/sicht/leser.hpp"
#include "app/werkzeugruf.hpp"
#include "app/werkzeugruf/intern.hpp"

namespace korbel_app::werkzeugruf {
namespace {

using nlohmann::json;
using Konto = std::optional<std::string>;
using intern::ansicht;
using intern::Ergebnis;
using intern::meldung;
using intern::roh;
using intern::schalter;
using intern::sortiert;

std::string fehlt_im_postfach(std::string_view kennung) {
  return fmt::format("Diese Nachricht gibt es im gewählten Postfach nicht: {}", kennung);
}

// The main mailbox's address, empty when the reader has none.
std::expected<std::string, Ruffehler> hauptpostfach(sicht::Leser& leser) {
  KORBEL_RUF_KERN(haupt, leser.konto());
  return haupt.value_or(std::string());
}

json nachricht_eintrag(const dto::MessageDto& m, const std::string& konto) {
  return json{{"kennung", m.id},    {"konto", konto},       {"betreff", m.subject},
              {"von", m.fromLabel}, {"wann", m.receivedAt}, {"gelesen", m.isRead}};
}

json treffer_eintrag(const dto::SuchtrefferDto& t) {
  return json{{"kennung", t.id},    {"konto", t.konto},     {"ordner", t.ordnerName}, {"betreff", t.subject},
              {"von", t.fromLabel}, {"wann", t.receivedAt}, {"gelesen", t.gelesen}};
}

json ordner_eintrag(const dto::FolderDto& o) {
  return json{{"kennung", o.id}, {"konto", o.konto}, {"name", o.name}, {"art", o.role}, {"ungelesen", o.unread}};
}

// A local action on a message the mailbox does not hold would queue a change that can only fail later, and the
// tool would report success for nothing: refuse it here. Gives the mailbox the action works on; without any
// mailbox (empty) the reader's own refusal answers.
std::expected<std::string, Ruffehler> nachricht_vorhanden(sicht::Leser& leser, const Konto& konto,
                                                          std::string_view kennung) {
  KORBEL_RUF_KERN(k, sicht::konto_wahl::getrimmt(leser.store(), ansicht(konto)));
  if (k.empty()) return k;
  auto zeile = leser.store().message_row(k, kennung);
  if (!zeile) return intern::kern_fehler(api::ApiError(std::move(zeile).error()));
  if (!*zeile) return meldung(fehlt_im_postfach(kennung));
  return k;
}

// The whole message as a sorted map, with the mailbox it was read from.
json mit_postfach(const dto::MessageDetailDto& nachricht, const std::string& konto) {
  auto wert = sortiert(dto::json_wert(nachricht));
  wert["konto"] = konto;
  return wert;
}

Ergebnis mail_lesen(sicht::Leser& leser, const json& a) {
  KORBEL_RUF_LESEN(kennung, pflicht(a, "kennung"));
  auto konto = intern::konto_getrimmt(a);
  if (konto) {
    KORBEL_RUF_KERN(gefunden, leser.message_von(*konto, kennung));
    if (!gefunden) return meldung(fehlt_im_postfach(kennung));
    return mit_postfach(*gefunden, *konto);
  }
  KORBEL_RUF_KERN(hier, leser.message(kennung));
  if (hier) {
    KORBEL_RUF_LESEN(haupt, hauptpostfach(leser));
    return mit_postfach(*hier, haupt);
  }
  KORBEL_RUF_LESEN(haupt, hauptpostfach(leser));
  KORBEL_RUF_KERN(postfaecher, leser.konten_uebersicht());
  std::optional<std::pair<dto::MessageDetailDto, std::string>> treffer;
  for (const auto& p : postfaecher) {
    if (p.adresse == haupt) continue;
    KORBEL_RUF_KERN(gefunden, leser.message_von(p.adresse, kennung));
    if (!gefunden) continue;
    if (treffer) return meldung("Diese Kennung kommt in mehreren Postfächern vor. Bitte das Konto angeben.");
    treffer.emplace(std::move(*gefunden), p.adresse);
  }
  if (!treffer) return meldung(fehlt_im_postfach(kennung));
  return mit_postfach(treffer->first, treffer->second);
}

Ergebnis mail_liste(sicht::Leser& leser, const json& a) {
  auto ordner = text(a, "ordner");
  auto konto = intern::konto_getrimmt(a);
  if (!konto && !ordner.empty()) {
    KORBEL_RUF_KERN(postfaecher, leser.konten_uebersicht());
    for (const auto& p : postfaecher) {
      KORBEL_RUF_KERN(liste, leser.folders_von(p.adresse));
      bool hat_ordner =
          std::any_of(liste.begin(), liste.end(), [&](const dto::FolderDto& o) { return o.id == ordner; });
      if (!hat_ordner) continue;
      if (konto) return meldung("Diese Ordnerkennung kommt in mehreren Postfächern vor. Bitte das Konto angeben.");
      konto = p.adresse;
    }
  }
  auto limit = grenze(a, 25);
  std::optional<std::string_view> o = ordner.empty() ? std::nullopt : std::optional<std::string_view>(ordner);
  std::vector<dto::MessageDto> nachrichten;
  std::string etikett;
  if (konto) {
    KORBEL_RUF_KERN(liste, leser.messages_von(*konto, o, limit));
    nachrichten = std::move(liste);
    etikett = *konto;
  } else {
    KORBEL_RUF_KERN(liste, leser.messages(o, limit));
    nachrichten = std::move(liste);
    KORBEL_RUF_LESEN(haupt, hauptpostfach(leser));
    etikett = std::move(haupt);
  }
  auto eintraege = json::array();
  for (const auto& m : nachrichten) eintraege.push_back(nachricht_eintrag(m, etikett));
  return json{{"nachrichten", std::move(eintraege)}};
}

Ergebnis mail_suchen(sicht::Leser& leser, const json& a) {
  KORBEL_RUF_LESEN(frage, pflicht(a, "frage"));
  auto konto = intern::konto_getrimmt(a);
  auto limit = grenze(a, 20);
  KORBEL_RUF_KERN(ergebnis, leser.suche(frage, konto ? "postfach" : "alles", ansicht(konto), std::nullopt,
                                        sicht::Suchfilter{}, limit, false));
  auto treffer = json::array();
  for (const auto& t : ergebnis.treffer) treffer.push_back(treffer_eintrag(t));
  return json{{"gesamt", ergebnis.gesamt}, {"treffer", std::move(treffer)}};
}

Ergebnis mail_ordner(sicht::Leser& leser, const json& a) {
  auto konto = intern::konto_getrimmt(a);
  KORBEL_RUF_KERN(sicht, leser.sicht());
  KORBEL_RUF_KERN(postfaecher, sicht.konten_uebersicht());
  auto gewaehlt = [&](const dto::KontoDto& p) { return !konto || p.adresse == *konto; };
  if (konto && std::none_of(postfaecher.begin(), postfaecher.end(), gewaehlt)) {
    return meldung(fmt::format("Dieses Postfach ist nicht in Vexo Pavon vorhanden: {}", *konto));
  }
  auto ordner = json::array();
  auto liste = json::array();
  for (const auto& p : postfaecher) {
    if (!gewaehlt(p)) continue;
    KORBEL_RUF_KERN(folders, leser.folders_von(p.adresse));
    for (const auto& o : folders) ordner.push_back(ordner_eintrag(o));
    liste.push_back(json{{"konto", p.adresse}, {"name", p.name}, {"hauptpostfach", p.verbunden}});
  }
  return json{{"ordner", std::move(ordner)}, {"postfaecher", std::move(liste)}};
}

Ergebnis mail_gespraech(sicht::Leser& leser, const json& a, const Konto& konto) {
  KORBEL_RUF_LESEN(kennung, pflicht(a, "kennung"));
  auto limit = grenze(a, 30);
  KORBEL_RUF_KERN(faden, leser.buero_gespraech(ansicht(konto), kennung, limit));
  auto nachrichten = json::array();
  for (const auto& m : faden) nachrichten.push_back(sortiert(dto::json_wert(m)));
  return json{{"nachrichten", std::move(nachrichten)}};
}

Ergebnis mail_aktionsstand(sicht::Leser& leser, const json& a) {
  KORBEL_RUF_LESEN(marke, pflicht(a, "marke"));
  KORBEL_RUF_KERN(stand, leser.auftrag_stand(marke));
  if (!stand) return json{{"bekannt", false}};
  return json{{"bekannt", true},
              {"fertig", stand->erledigt_ms.has_value()},
              {"neueKennung", stand->neue_kennung ? json(*stand->neue_kennung) : json(nullptr)}};
}

Ergebnis mail_markieren(sicht::Leser& leser, const json& a, int64_t jetzt) {
  KORBEL_RUF_LESEN(kennung, pflicht(a, "kennung"));
  auto konto = intern::konto_getrimmt(a);
  auto gelesen = schalter(a, "gelesen");
  auto markiert = schalter(a, "markiert");
  if (!gelesen && !markiert) {
    return meldung("Weder „gelesen\" noch „markiert\" genannt — es gäbe nichts zu tun.");
  }
  if (auto da = nachricht_vorhanden(leser, konto, kennung); !da) return std::unexpected(da.error());
  auto gesetzt = json::array();
  if (gelesen) {
    KORBEL_RUF_KERN_VOID(leser.gelesen_setzen(ansicht(konto), kennung, *gelesen, jetzt));
    gesetzt.push_back(*gelesen ? "gelesen" : "ungelesen");
  }
  if (markiert) {
    KORBEL_RUF_KERN_VOID(leser.markiert_setzen(ansicht(konto), kennung, *markiert, jetzt));
    gesetzt.push_back(*markiert ? "markiert" : "nicht markiert");
  }
  return json{{"gesetzt", std::move(gesetzt)}};
}

Ergebnis mail_kategorien(sicht::Leser& leser, const json& a, const Konto& konto, int64_t jetzt) {
  KORBEL_RUF_LESEN(kennung, pflicht(a, "kennung"));
  auto kategorien = liste(a, "kategorien");
  if (auto da = nachricht_vorhanden(leser, konto, kennung); !da) return std::unexpected(da.error());
  KORBEL_RUF_KERN_VOID(leser.kategorien_setzen(ansicht(konto), kennung, kategorien, jetzt));
  return json{{"eingereiht", true}};
}

Ergebnis mail_entfernen(sicht::Leser& leser, const json& a, const Konto& konto, int64_t jetzt) {
  KORBEL_RUF_LESEN(kennung, pflicht(a, "kennung"));
  if (auto da = nachricht_vorhanden(leser, konto, kennung); !da) return std::unexpected(da.error());
  KORBEL_RUF_KERN(marke, leser.loeschen(ansicht(konto), kennung, jetzt));
  return json{{"entfernenEingereiht", true}, {"marke", marke}};
}

Ergebnis mail_verschieben(sicht::Leser& leser, const json& a, int64_t jetzt) {
  KORBEL_RUF_LESEN(kennung, pflicht(a, "kennung"));
  KORBEL_RUF_LESEN(ordner, pflicht(a, "ordner"));
  auto konto = intern::konto_getrimmt(a);
  KORBEL_RUF_LESEN(postfach, nachricht_vorhanden(leser, konto, kennung));
  if (!postfach.empty()) {
    // A move into a folder the mailbox does not have would take the message out of the local view and then fail.
    KORBEL_RUF_KERN(ordnerliste, leser.folders_von(postfach));
    if (std::none_of(ordnerliste.begin(), ordnerliste.end(), [&](const dto::FolderDto& o) { return o.id == ordner; }))
      return meldung(fmt::format("Diesen Ordner gibt es im gewählten Postfach nicht: {}", ordner));
  }
  KORBEL_RUF_KERN(marke, leser.verschieben(ansicht(konto), kennung, ordner, jetzt));
  return json{{"verschoben", true},
              {"eingereiht", true},
              {"marke", marke},
              {"hinweis",
               "Zum Verschieben eingereiht; der Anbieter kann eine neue Kennung vergeben. mail.aktionsstand zeigt den "
               "Ausgang."}};
}

Ergebnis verfassen(sicht::Leser& leser, const json& a, bool senden, int64_t jetzt) {
  if (const auto* anhaenge = roh(a, "anhaenge"); anhaenge != nullptr && anhaenge->is_array() && !anhaenge->empty()) {
    return meldung(
        "Anhangverweise werden im Desktop-Mitarbeiter vor der Vorschau aufgelöst. Über diesen Zugang bitte die Mail "
        "im Verfassen-Fenster vorbereiten.");
  }
  // The catalogue names these keys, but this road builds neither a reply nor a forward: a call that relies on them
  // would send a different mail than the one asked for.
  if (!text(a, "antwortAuf").empty() || !text(a, "weiterleitungVon").empty()) {
    return meldung(
        "Antworten und Weiterleiten gehen über diesen Zugang nicht. Bitte die Mail im Verfassen-Fenster "
        "vorbereiten.");
  }
  auto konto = intern::konto_getrimmt(a);
  sicht::NeueSendung sendung;
  sendung.an = liste(a, "an");
  if (senden && sendung.an.empty()) return meldung("Ohne Empfänger geht das nicht.");
  KORBEL_RUF_LESEN(betreff, pflicht(a, "betreff"));
  KORBEL_RUF_LESEN(inhalt, pflicht(a, "text"));
  sendung.betreff = std::move(betreff);
  sendung.html = absaetze(inhalt);
  sendung.cc = liste(a, "kopie");
  sendung.bcc = liste(a, "blindkopie");
  if (!senden) {
    KORBEL_RUF_KERN(marke, leser.entwurf_speichern(ansicht(konto), std::move(sendung), jetzt));
    return json{{"entwurf", marke}};
  }
  KORBEL_RUF_KERN(marke, leser.senden_voll(ansicht(konto), std::move(sendung), jetzt));
  return json{
      {"eingereiht", true}, {"marke", marke}, {"hinweis", "Zum Versand eingereiht; noch keine Zustellbestätigung."}};
}

}  // namespace

Ergebnis am_leser(sicht::Leser& leser, std::string_view name, const json& a, int64_t jetzt) {
  auto konto = intern::konto_roh(a);
  if (name == "mail.lesen") return mail_lesen(leser, a);
  if (name == "mail.liste") return mail_liste(leser, a);
  if (name == "mail.suchen") return mail_suchen(leser, a);
  if (name == "mail.ordner") return mail_ordner(leser, a);
  if (name == "mail.gespraech") return mail_gespraech(leser, a, konto);
  if (name == "mail.postausgang") {
    KORBEL_RUF_KERN(auftraege, leser.postausgang());
    auto liste = json::array();
    for (const auto& e : auftraege) liste.push_back(sortiert(dto::json_wert(e)));
    return json{{"auftraege", std::move(liste)}};
  }
  if (name == "mail.aktionsstand") return mail_aktionsstand(leser, a);
  if (name == "mail.markieren") return mail_markieren(leser, a, jetzt);
  if (name == "mail.kategorien") return mail_kategorien(leser, a, konto, jetzt);
  if (name == "mail.entfernen") return mail_entfernen(leser, a, konto, jetzt);
  if (name == "mail.verschieben") return mail_verschieben(leser, a, jetzt);
  if (name == "mail.entwurf") return verfassen(leser, a, false, jetzt);
  if (name == "mail.senden") return verfassen(leser, a, true, jetzt);
  if (auto buero = intern::am_leser_buero(leser, name, a, konto)) return std::move(*buero);
  if (name == "dateien.lesen" || name == "dateien.ordner") {
    return std::unexpected(Ruffehler(ruffehler::Huelle{std::string(name)}));
  }
  return meldung(fmt::format("„{}\" wird hier nicht bedient — siehe `weg()`.", name));
}

}  // namespace korbel_app::werkzeugruf
