// Change notifications: one listening pass on a folder, over a streaming subscription where the server and the
// sign-in allow it, otherwise by polling a pull subscription. Subscriptions, and the open notification stream, are
// kept between passes; a new subscription or stream first asks the caller to synchronise the folder once.
#include "ews/benachrichtigung.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "ews/backend.hpp"

namespace korbel_ews::benachrichtigung {

void ordner_aus_ereignis(const xml::Knoten& ereignis, std::vector<std::string>& ids) {
  for (std::string_view name : {"ParentFolderId", "FolderId", "OldParentFolderId", "OldFolderId"}) {
    const xml::Knoten* k = ereignis.kind(name);
    xml::Wert id = k != nullptr ? k->attr("Id") : nullptr;
    if (id != nullptr && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.emplace_back(*id);
  }
}

std::expected<Befund, korbel_core::error::Error> ereignisse_aus_umschlag(std::string_view umschlag) {
  using korbel_core::error::Error;
  auto wurzel = xml::lesen(umschlag);
  if (!wurzel) {
    return std::unexpected(Error::protocol(fmt::format("Lauschen (Strom): unlesbarer Umschlag ({})", wurzel.error())));
  }
  const xml::Knoten* meldung = wurzel->erster("GetStreamingEventsResponseMessage");
  if (meldung == nullptr) return Nichts{};
  if (xml::Wert klasse = meldung->attr("ResponseClass"); klasse != nullptr && *klasse == "Error") {
    xml::Wert code = meldung->text_von("ResponseCode");
    if (code != nullptr && (*code == "ErrorInvalidSubscription" || *code == "ErrorSubscriptionNotFound")) {
      return AboUngueltig{};
    }
    xml::Wert text = meldung->text_von("MessageText");
    return std::unexpected(Error::protocol(
        fmt::format("Lauschen (Strom): {} — {}", code != nullptr ? *code : "", text != nullptr ? *text : "ohne Text")));
  }
  if (xml::Wert stand = meldung->text_von("ConnectionStatus"); stand != nullptr && *stand == "Closed") {
    return Nichts{};
  }
  std::vector<const xml::Knoten*> meldungen;
  meldung->suche_in("Notification", meldungen);
  Ordner ordner;
  for (const xml::Knoten* n : meldungen) {
    for (const xml::Knoten& ereignis : n->kinder()) ordner_aus_ereignis(ereignis, ordner.ids);
  }
  if (ordner.ids.empty()) return Nichts{};
  return ordner;
}

}  // namespace korbel_ews::benachrichtigung

namespace korbel_ews::backend {

namespace {

using std::chrono::milliseconds;

constexpr std::string_view label_strom_abo = "Lauschen (Subscribe, Strom)";
constexpr std::string_view label_strom = "Lauschen (Strom)";
constexpr std::string_view label_abo = "Lauschen (Subscribe)";
constexpr std::string_view label_abfrage = "Lauschen (GetEvents)";
constexpr int verbindung_minuten = 10;
constexpr int abo_minuten = 30;
// How often a wait on the stream looks at the stop request.
constexpr milliseconds stopp_blick{200};

constexpr std::string_view ereignisse =
    "<t:EventTypes><t:EventType>NewMailEvent</t:EventType><t:EventType>CreatedEvent</t:EventType>"
    "<t:EventType>ModifiedEvent</t:EventType><t:EventType>MovedEvent</t:EventType>"
    "<t:EventType>DeletedEvent</t:EventType></t:EventTypes>";

// A state value read or replaced under its lock; a poisoned lock is an error of the call.
template <class T>
Ergebnis<T> lies(korbel_basis::Geschuetzt<T>& wert) {
  auto z = wert.sperren();
  if (!z) return std::unexpected(Error::other(z.error().text()));
  return **z;
}

template <class T, class U>
void setze(korbel_basis::Geschuetzt<T>& wert, U&& neu) {
  (void)wert.mit([&](T& w) { w = std::forward<U>(neu); });
}

// Sleeps, unless the caller stops first; answers whether the whole time passed.
bool warten(std::stop_token& stop, milliseconds dauer) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock sperre(m);
  cv.wait_for(sperre, stop, dauer, [] { return false; });
  return !stop.stop_requested();
}

// Errors after which streaming is tried again next time; every other one means this server cannot stream.
bool voruebergehend(const Error& fehler) {
  return fehler.ist_voruebergehend() || fehler.ist<korbel_core::error::Auth>();
}

std::vector<kb::Notification> melden(const std::vector<std::string>& ids) {
  std::vector<kb::Notification> liste;
  for (const std::string& id : ids)
    liste.push_back(kb::Notification{kb::Notification::FolderChanged{ki::FolderId(id)}});
  return liste;
}

bool ist_verloren(std::string_view code) {
  return code == "ErrorInvalidWatermark" || code == "ErrorInvalidSubscription" || code == "ErrorExpiredSubscription" ||
         code == "ErrorSubscriptionNotFound";
}

}  // namespace

kb::Ergebnis<std::vector<kb::Notification>> EwsBackend::watch(const ki::FolderId& folder, std::stop_token stop) {
  auto geht = lies(strom_geht_);
  if (!geht) return std::unexpected(std::move(geht.error()));
  if (uebergang_->kann_stream() && *geht != std::optional<bool>(false)) {
    auto ergebnis = strom_lauschen(folder, stop);
    if (ergebnis || voruebergehend(ergebnis.error())) return ergebnis;
    setze(strom_geht_, std::optional<bool>(false));
  }
  return abfragen(folder, stop);
}

std::vector<kb::Notification> EwsBackend::nach_verlust(std::stop_token& stop) {
  // A lost subscription is no error: after a pause the caller synchronises once and the next pass subscribes anew.
  const auto zeiten = lies(lauschzeiten_).value_or(Lauschzeiten{});
  if (!warten(stop, zeiten.verloren)) return {};
  return {kb::Notification{kb::Notification::Resync{}}};
}

Ergebnis<std::string> EwsBackend::strom_abonnieren(const ki::FolderId& folder) {
  auto wurzel = ruf(label_strom_abo,
                    fmt::format("<m:Subscribe><m:StreamingSubscriptionRequest><t:FolderIds><t:FolderId Id=\"{}\"/>"
                                "</t:FolderIds>{}</m:StreamingSubscriptionRequest></m:Subscribe>",
                                xml::geschuetzt(folder.text()), ereignisse));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  const xml::Knoten* meldung = wurzel->erster("SubscribeResponseMessage");
  if (meldung == nullptr) {
    return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", label_strom_abo)));
  }
  if (ist_fehlermeldung(*meldung)) return std::unexpected(fehler_aus(*meldung, label_strom_abo));
  xml::Wert kennung = meldung->text_von("SubscriptionId");
  if (kennung == nullptr) return std::unexpected(Error::protocol(fmt::format("{}: keine Abokennung", label_strom_abo)));
  setze(strom_abo_, std::optional<std::string>(*kennung));
  setze(strom_geht_, std::optional<bool>(true));
  return std::string(*kennung);
}

kb::Ergebnis<std::vector<kb::Notification>> EwsBackend::strom_lauschen(const ki::FolderId& folder,
                                                                       std::stop_token& stop) {
  auto gemerkt = lies(strom_abo_);
  if (!gemerkt) return std::unexpected(std::move(gemerkt.error()));
  std::string kennung;
  if (*gemerkt) {
    kennung = **gemerkt;
  } else {
    auto neu = strom_abonnieren(folder);
    if (!neu) return std::unexpected(std::move(neu.error()));
    kennung = std::move(*neu);
  }
  const auto zeiten = lies(lauschzeiten_).value_or(Lauschzeiten{});
  // The stream the previous call left open, when it still listens on this subscription.
  std::unique_ptr<transport::Umschlagstrom> strom;
  (void)offener_strom_.mit([&](std::optional<OffenerStrom>& offen) {
    if (offen && offen->abo == kennung) strom = std::move(offen->strom);
    offen.reset();
  });

  auto lauschen = [&]() -> Ergebnis<std::vector<kb::Notification>> {
    if (!strom) {
      auto neu = uebergang_->strom(
          umschlag(fmt::format("<m:GetStreamingEvents><m:SubscriptionIds><t:SubscriptionId>{}</t:SubscriptionId>"
                               "</m:SubscriptionIds><m:ConnectionTimeout>{}</m:ConnectionTimeout>"
                               "</m:GetStreamingEvents>",
                               xml::geschuetzt(kennung), verbindung_minuten)));
      if (!neu) {
        std::string text = fmt::format("{}: {}", label_strom, neu.error().nachricht);
        if (neu.error().art == transport::TransportFehler::Art::Anmeldung) {
          return std::unexpected(Error::auth(std::move(text)));
        }
        return std::unexpected(Error::network(std::move(text)));
      }
      strom = std::move(*neu);
      // A new stream reports what happens from now on. What happened before it — before the subscription existed,
      // or while an earlier stream was closing, whose last events may have gone to it unread — the caller catches
      // up on by synchronising the folder once, while this stream already listens for what comes next.
      return melden({folder.text()});
    }
    milliseconds still{0};
    for (;;) {
      if (stop.stop_requested()) return std::vector<kb::Notification>{};
      const milliseconds blick = std::min(stopp_blick, zeiten.stille - still);
      auto stueck = strom->naechster(blick);
      if (!stueck) return std::unexpected(Error::network(fmt::format("{}: {}", label_strom, stueck.error().text())));
      switch (stueck->art) {
        case transport::Stromstueck::Art::Stille:
          still += blick;
          if (still >= zeiten.stille) {
            return std::unexpected(
                Error::network(fmt::format("{}: der Server hat sich zwei Minuten nicht gemeldet", label_strom)));
          }
          continue;
        case transport::Stromstueck::Art::Ende:
          // The server ends the connection after its time-out; the next pass listens on the same subscription.
          strom.reset();
          return std::vector<kb::Notification>{};
        case transport::Stromstueck::Art::Umschlag: break;
      }
      auto befund = benachrichtigung::ereignisse_aus_umschlag(stueck->umschlag);
      if (!befund) return std::unexpected(std::move(befund.error()));
      if (std::holds_alternative<benachrichtigung::Nichts>(*befund)) {
        still = milliseconds{0};
        continue;
      }
      if (std::holds_alternative<benachrichtigung::AboUngueltig>(*befund)) {
        strom.reset();
        setze(strom_abo_, std::optional<std::string>());
        return nach_verlust(stop);
      }
      return melden(std::get<benachrichtigung::Ordner>(*befund).ids);
    }
  };

  auto ergebnis = lauschen();
  if (!ergebnis && !voruebergehend(ergebnis.error())) setze(strom_abo_, std::optional<std::string>());
  // The stream stays open between calls: events arriving while the caller synchronises wait in it, and none is
  // handed to a connection that is just closing. A failed or stopped stream is closed here.
  if (ergebnis && strom && !stop.stop_requested()) {
    (void)offener_strom_.mit([&](std::optional<OffenerStrom>& offen) {
      offen = OffenerStrom{kennung, std::move(strom)};
    });
  }
  return ergebnis;
}

Ergebnis<Abo> EwsBackend::abo_abschliessen(const ki::FolderId& folder) {
  auto wurzel = ruf(label_abo, fmt::format("<m:Subscribe><m:PullSubscriptionRequest><t:FolderIds>"
                                           "<t:FolderId Id=\"{}\"/></t:FolderIds>{}<t:Timeout>{}</t:Timeout>"
                                           "</m:PullSubscriptionRequest></m:Subscribe>",
                                           xml::geschuetzt(folder.text()), ereignisse, abo_minuten));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  const xml::Knoten* meldung = wurzel->erster("SubscribeResponseMessage");
  if (meldung == nullptr) return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", label_abo)));
  if (ist_fehlermeldung(*meldung)) return std::unexpected(fehler_aus(*meldung, label_abo));
  xml::Wert kennung = meldung->text_von("SubscriptionId");
  if (kennung == nullptr) return std::unexpected(Error::protocol(fmt::format("{}: keine Abokennung", label_abo)));
  xml::Wert wasserzeichen = meldung->text_von("Watermark");
  if (wasserzeichen == nullptr) {
    return std::unexpected(Error::protocol(fmt::format("{}: kein Wasserzeichen", label_abo)));
  }
  Abo abo{std::string(*kennung), std::string(*wasserzeichen)};
  setze(abo_, std::optional<Abo>(abo));
  return abo;
}

kb::Ergebnis<std::vector<kb::Notification>> EwsBackend::abfragen(const ki::FolderId& folder, std::stop_token& stop) {
  auto gemerkt = lies(abo_);
  if (!gemerkt) return std::unexpected(std::move(gemerkt.error()));
  Abo abo;
  if (*gemerkt) {
    abo = **gemerkt;
  } else {
    auto neu = abo_abschliessen(folder);
    if (!neu) return std::unexpected(std::move(neu.error()));
    // Changes from before the subscription are not among its events: the caller synchronises the folder once.
    return melden({folder.text()});
  }
  const auto zeiten = lies(lauschzeiten_).value_or(Lauschzeiten{});

  for (int runde = 0; runde < zeiten.abfragen; ++runde) {
    if (runde > 0 && !warten(stop, zeiten.abfrage)) return std::vector<kb::Notification>{};
    auto wurzel = ruf(label_abfrage, fmt::format("<m:GetEvents><m:SubscriptionId>{}</m:SubscriptionId>"
                                                 "<m:Watermark>{}</m:Watermark></m:GetEvents>",
                                                 xml::geschuetzt(abo.kennung), xml::geschuetzt(abo.wasserzeichen)));
    if (!wurzel) return std::unexpected(std::move(wurzel.error()));
    const xml::Knoten* meldung = wurzel->erster("GetEventsResponseMessage");
    if (meldung == nullptr) {
      return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", label_abfrage)));
    }
    if (ist_fehlermeldung(*meldung)) {
      xml::Wert code = meldung->text_von("ResponseCode");
      if (code != nullptr && ist_verloren(*code)) {
        setze(abo_, std::optional<Abo>());
        return nach_verlust(stop);
      }
      return std::unexpected(fehler_aus(*meldung, label_abfrage));
    }
    std::vector<std::string> ids;
    if (const xml::Knoten* notification = meldung->erster("Notification")) {
      for (const xml::Knoten& ereignis : notification->kinder()) {
        if (xml::Wert zeichen = ereignis.text_von("Watermark")) abo.wasserzeichen = *zeichen;
        benachrichtigung::ordner_aus_ereignis(ereignis, ids);
      }
    }
    setze(abo_, std::optional<Abo>(abo));
    if (!ids.empty()) return melden(ids);
  }
  return std::vector<kb::Notification>{};
}

}  // namespace korbel_ews::backend
