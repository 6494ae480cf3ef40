// Delta synchronisation of one mail folder and reading messages in batches.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/ranges.h>

#include "basis/warten.hpp"
#include "basis/zahl.hpp"
#include "core/wartezeit.hpp"
#include "core/zeit.hpp"
#include "graph/backend.hpp"

namespace korbel_graph::backend {

using korbel_core::error::Error;
using transport::Methode;

namespace {

constexpr std::size_t stapelgroesse = 20;

// A failure that another attempt may not meet: the item is then left for later instead of failing the page.
bool voruebergehend(const Error& e) { return e.ist_voruebergehend() || e.ist<korbel_core::error::Auth>(); }

std::optional<std::size_t> position(const json& id, std::size_t groesse) {
  if (!id.is_string()) return std::nullopt;
  std::string_view t = id.get_ref<const std::string&>();
  if (t.starts_with('+')) t.remove_prefix(1);
  std::size_t n = 0;
  const auto [ende, fehler] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || fehler != std::errc() || ende != t.data() + t.size() || n >= groesse) return std::nullopt;
  return n;
}

// A list of a message entry that the note on a cut message names, with the word for its elements; none for the
// members a user has no name for.
std::optional<std::pair<std::string_view, std::string_view>> listenname(std::string_view pfad) {
  if (pfad == "toRecipients") return std::pair{"An", "Empfängern"};
  if (pfad == "ccRecipients") return std::pair{"Cc", "Empfängern"};
  if (pfad == "bccRecipients") return std::pair{"Bcc", "Empfängern"};
  if (pfad == "replyTo") return std::pair{"Antwort an", "Empfängern"};
  if (pfad == "categories") return std::pair{"Kategorien", "Kategorien"};
  return std::nullopt;
}

// The same for a text of a message entry, with the word for its characters.
std::optional<std::pair<std::string_view, std::string_view>> textname(std::string_view pfad) {
  if (pfad == "body/content") return std::pair{"Inhalt", "Zeichen"};
  if (pfad == "subject") return std::pair{"Betreff", "Zeichen"};
  return std::nullopt;
}

// Whether two message ids name the same message: Graph's ids are Base64 text, which a server may hand back in
// another letter case.
bool gleiche_kennung(std::string_view a, std::string_view b) {
  const auto klein = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::ranges::equal(a, b, [&](char x, char y) { return klein(x) == klein(y); });
}

// A sub-answer's status that another attempt may not meet: a conflict, a locked item, throttling, the server's
// own trouble.
bool voruebergehender_status(std::uint16_t status) {
  return status == 409 || status == 423 || status == 429 || status >= 500;
}

std::string details(std::string_view text) {
  return fmt::format("{}Antwort des Servers: {}", km::hinweis_details_trenner, text);
}

// What stands in for a message of which nothing but the id could be had: its id and the note. The sync files it
// under the folder that listed it and asks for it again.
km::Message ersatz(const std::string& id, std::string_view konto, std::string_view anlass, std::string_view grund) {
  km::Message m;
  m.id = ki::ItemId(id);
  m.account = ki::AccountId(konto);
  m.thread = id;
  m.extensions[std::string(km::unvollstaendig_erweiterung)] = fmt::format(
      "{} — bekannt ist nur, dass es sie gibt. Jeder Abgleich fragt sie wieder an.{}", anlass, details(grund));
  return m;
}

// The properties a message read by id lacks, in the user's words and as Graph names them; empty for none.
std::pair<std::vector<std::string_view>, std::vector<std::string_view>> fehlende_angaben(const json& j) {
  std::pair<std::vector<std::string_view>, std::vector<std::string_view>> r;
  const auto fehlt = [&](std::string_view wort, std::string_view name) {
    r.first.push_back(wort);
    r.second.push_back(name);
  };
  const auto empfangen = modell::text_feld(j, "receivedDateTime");
  if (!empfangen || !korbel_core::zeit::zeit_aus_iso(*empfangen)) fehlt("Empfangszeit", "receivedDateTime");
  if (modell::feld(j, "subject") == nullptr) fehlt("Betreff", "subject");
  if (modell::feld(j, "body") == nullptr) fehlt("Inhalt", "body");
  const json* gelesen = modell::feld(j, "isRead");
  if (gelesen == nullptr || !gelesen->is_boolean()) fehlt("Lesestatus", "isRead");
  return r;
}

}  // namespace

std::optional<std::string> kuerzungshinweis(std::span<const transport::Kuerzung> gekuerzt, std::string_view unter) {
  std::string teile;
  bool weitere = false;  // members without a name for the user
  for (const auto& k : gekuerzt) {
    std::string_view pfad = k.pfad;
    if (!unter.empty()) {
      if (!pfad.starts_with(unter) || pfad.size() <= unter.size() || pfad[unter.size()] != '/') continue;
      pfad.remove_prefix(unter.size() + 1);
    }
    const auto name = k.einheit == transport::Kuerzung::Einheit::Zeichen ? textname(pfad) : listenname(pfad);
    if (!name) {
      weitere = true;
      continue;
    }
    if (!teile.empty()) teile += "; ";
    teile += fmt::format("{}: {} von {} {}", name->first, transport::zahl_text(k.behalten),
                         transport::zahl_text(k.gesamt), name->second);
  }
  if (weitere) teile += teile.empty() ? "einige Angaben der Nachricht fehlen" : "; weitere Angaben fehlen";
  if (teile.empty()) return std::nullopt;
  return fmt::format("Die Nachricht war zu groß und ist nur gekürzt gespeichert — {}.", teile);
}

bool vollstaendige_mail(const json& j) {
  const auto empfangen = modell::text_feld(j, "receivedDateTime");
  if (!empfangen || !korbel_core::zeit::zeit_aus_iso(*empfangen)) return false;
  const json* gelesen = modell::feld(j, "isRead");
  return modell::feld(j, "subject") != nullptr && modell::feld(j, "from") != nullptr &&
         modell::feld(j, "body") != nullptr && gelesen != nullptr && gelesen->is_boolean();
}

// Maps a complete message, reading meeting messages again with their event and the attachment list when there
// is one. None when the message is unusable; an error only for failures worth repeating. A message mapped from
// an entry that came cut (`gekuerzt`, below the member `unter`) carries the note saying what it lost.
Ergebnis<std::optional<km::Message>> GraphBackend::nachricht_aus(const json& j, bool im_abgleich,
                                                                 std::span<const transport::Kuerzung> gekuerzt,
                                                                 std::string_view unter) {
  std::optional<km::Message> m;
  bool aus_eintrag = true;
  const auto id = modell::text_feld(j, "id");
  if (id && modell::ist_besprechung(j)) {
    auto voll = ereignis_nachricht(ki::ItemId(*id));
    if (!voll) {
      if (voruebergehend(voll.error())) return std::unexpected(std::move(voll.error()));
      m = modell::message_aus_json(j, adresse_);  // without the meeting facet
    } else {
      m = modell::message_aus_json(*voll, adresse_);
      aus_eintrag = false;
    }
  } else {
    m = modell::message_aus_json(j, adresse_);
  }
  if (!m) return m;
  // Too large to take whole (say, addressed to thousands): kept as far as it goes, and it says so.
  if (auto hinweis = kuerzungshinweis(gekuerzt, unter); aus_eintrag && hinweis) {
    m->extensions[std::string(km::unvollstaendig_erweiterung)] = std::move(*hinweis);
    m->extensions[std::string(km::endgueltig_erweiterung)] = "1";  // it stays as large as it is
  }
  if (m->has_attachments) {
    auto liste = anhaenge_liste(m->id);
    if (!liste) {
      // In a delta page the message is announced for a later fetch; a fetch keeps it without its list, says so,
      // and is asked for again, also when the list stalls or fails every time: its subject and body came.
      if (im_abgleich) {
        if (voruebergehend(liste.error())) return std::unexpected(std::move(liste.error()));
        return std::optional<km::Message>();
      }
      if (liste.error().ist<korbel_core::error::Auth>()) return std::unexpected(std::move(liste.error()));
      auto& hinweis = m->extensions[std::string(km::unvollstaendig_erweiterung)];
      if (hinweis.empty()) {
        hinweis = fmt::format("Die Anhänge der Nachricht ließen sich nicht auflisten und fehlen hier.{}",
                              details(liste.error().text()));
        m->extensions.erase(std::string(km::endgueltig_erweiterung));
      }
    } else {
      m->anhaenge = std::move(*liste);
    }
  }
  return m;
}

Ergebnis<kb::ChangeBatch> GraphBackend::seite_lesen(const ki::CollectionId& collection,
                                                    const std::optional<std::string>& token,
                                                    const std::optional<std::int64_t>& since) {
  const std::string adresse =
      token ? *token
            : fmt::format("{}/mailFolders/{}/messages/delta?$select={}", wurzel(), segment(collection.text()),
                          since ? std::string_view("id,receivedDateTime") : auswahl);
  std::optional<Error> zu_gross;
  auto seite = hole_seite(adresse, {}, std::nullopt, &zu_gross);
  if (!seite) return std::unexpected(std::move(seite.error()));
  if (!seite->anzahl) {
    // Taken for an empty page, a full listing would remove every stored message of the folder.
    return std::unexpected(Error::protocol(fmt::format("{}: Antwort ohne value", kurz(adresse))));
  }
  if (*seite->anzahl > seite_eintraege_grenze) {
    return std::unexpected(Error::protocol(fmt::format("{}: mehr als 1.000 Einträge auf einer Seite", kurz(adresse))));
  }
  kb::ChangeBatch batch;
  batch.full = !token;
  neue_runde();
  while (true) {
    auto eintrag = seite->naechster();
    if (!eintrag) return std::unexpected(eintrag.error().als_fehler());
    if (!*eintrag) break;
    const json& e = **eintrag;
    const auto id = modell::text_feld(e, "id");
    if (!id) continue;
    if (e.contains("@removed")) {
      vergessen(*id);
      batch.changes.push_back(kb::Change{kb::Change::Remove{ki::ItemId(*id)}});
      continue;
    }
    kb::Change::Upsert u{ki::ItemId(*id), std::nullopt};
    if (since) {
      if (const auto t = modell::text_feld(e, "receivedDateTime")) {
        if (const auto ms = korbel_core::zeit::zeit_aus_iso(*t); ms && *ms < *since) continue;
      }
    } else if (zu_gross) {
      // Too large even with its texts cut, the message is known here by its id: it stands in with what a list
      // shows of it and the note, as it would from a batch, and the folder goes on past it. When not even that
      // can be had now, it is left to the fetch. A server that kept its page larger than asked leaves unknown
      // which entry was too large: each is left to the fetch, which asks for them one by one where it must.
      if (*seite->anzahl != 1) {
        nennen(*id);
        batch.changes.push_back(kb::Change{std::move(u)});
        continue;
      }
      std::vector<kb::Item> kopf;
      if (auto r = kopf_statt_nachricht(*id, *zu_gross, kopf); r && !kopf.empty()) {
        if (auto* m = std::get_if<km::Message>(&kopf.front()); m != nullptr && m->folder.leer()) {
          m->folder = ki::FolderId(collection.text());
        }
        u.item = std::move(kopf.front());
      }
    } else if (vollstaendige_mail(e)) {
      // A message whose meeting or attachments cannot be read now is left to the fetch, which keeps asking for it
      // alone: the page and the folder's other mail go on.
      auto m = nachricht_aus(e, true, seite->gekuerzt(), {});
      if (m && *m) {
        if ((*m)->folder.leer()) (*m)->folder = ki::FolderId(collection.text());
        u.item = kb::Item{std::move(**m)};
      }
    }
    if (u.item) {
      vergessen(*id);
    } else {
      nennen(*id);
    }
    batch.changes.push_back(kb::Change{std::move(u)});
  }
  const auto naechste = modell::text_feld(seite->kopf, "@odata.nextLink");
  const auto delta = modell::text_feld(seite->kopf, "@odata.deltaLink");
  if (naechste) {
    batch.state = *naechste;
    batch.more = true;
  } else if (delta) {
    batch.state = *delta;
  } else {
    return std::unexpected(Error::protocol("Delta-Antwort ohne nextLink und ohne deltaLink"));
  }
  // A link to another host would carry the token there on the next call: refused now, not stored.
  if (!transport_->eigener_ursprung(batch.state)) {
    return std::unexpected(Error::protocol(
        fmt::format("{}: Der Anbieter verweist auf eine fremde Adresse ({}).", kurz(adresse), kurz(batch.state))));
  }
  return batch;
}

Ergebnis<kb::ChangeBatch> GraphBackend::sync(const ki::CollectionId& collection, const kb::SyncOptions& options) {
  std::optional<std::string> token = options.state;
  if (token && token->empty()) token.reset();
  // A stored link is checked again: one that no longer points at the configured Graph host starts afresh.
  if (token && !transport_->eigener_ursprung(*token)) token.reset();
  auto batch = seite_lesen(collection, token, options.since);
  if (!batch && token) {
    const auto* server = batch.error().als<korbel_core::error::Server>();
    // An expired delta token (410 Gone) starts a new full listing instead of failing every later run.
    if (server != nullptr && server->status == 410) batch = seite_lesen(collection, std::nullopt, options.since);
  }
  return batch;
}

Ergebnis<std::optional<Error>> GraphBackend::stapel(std::span<const std::string> ids, const Stapelziel& je_antwort) {
  json anfragen = json::array();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    anfragen.push_back({{"id", std::to_string(i)},
                        {"method", "GET"},
                        {"url", fmt::format("{}/messages/{}?$select={}", wurzel(), segment(ids[i]), auswahl)}});
  }
  // The sub-answers are read one at a time from the answer's text: a batch costs its text and one message's tree.
  const json rumpf{{"requests", std::move(anfragen)}};
  auto seite = transport_->liste_senden(Methode::POST, "/$batch", rumpf, "responses", transport::Lesart::Ganz);
  // One message alone more bytes than an answer may have: its long texts are cut as it comes.
  if (!seite && seite.error().art == transport::TransportFehler::Art::ZuGross && seite.error().bytes &&
      ids.size() == 1) {
    seite = transport_->liste_senden(Methode::POST, "/$batch", rumpf, "responses", transport::Lesart::TexteGekuerzt);
  }
  if (!seite && seite.error().kleiner_erfragen()) return std::optional<Error>(seite.error().als_fehler());
  if (!seite) return std::unexpected(seite.error().als_fehler());
  if (seite->status < 200 || seite->status > 299) {
    return std::unexpected(
        pruefen(transport::Antwort{std::move(seite->kopf), seite->status, seite->warten_s}, "/$batch").error());
  }
  if (!seite->anzahl) return std::unexpected(Error::protocol("Graph-Stapel ohne Teilantworten"));
  // By position; an unknown number or a repeat of a position already answered is ignored.
  std::vector<bool> beantwortet(ids.size(), false);
  while (true) {
    auto a = seite->naechster();
    if (!a) return std::unexpected(a.error().als_fehler());
    if (!*a) return std::optional<Error>();
    const auto pos = position(modell::feld(**a, "id") != nullptr ? (**a)["id"] : json(), ids.size());
    if (!pos || beantwortet[*pos]) continue;
    beantwortet[*pos] = true;
    je_antwort(*pos, **a, seite->gekuerzt());
  }
}

Ergebnis<void> GraphBackend::kopf_statt_nachricht(const std::string& id, const Error& grund,
                                                  std::vector<kb::Item>& ergebnis) {
  constexpr std::string_view anlass = "Die Nachricht war zu groß und ist nur gekürzt gespeichert";
  auto kopf = hole(fmt::format("{}/messages/{}?$select={}", wurzel(), segment(id), kopf_auswahl));
  if (!kopf) {
    if (kopf.error().ist<korbel_core::error::NotFound>()) return {};  // gone meanwhile
    if (voruebergehend(kopf.error())) return std::unexpected(std::move(kopf.error()));
    ergebnis.emplace_back(ersatz(id, adresse_, anlass, fmt::format("{}\n{}", grund.text(), kopf.error().text())));
    return {};
  }
  auto m = modell::message_aus_json(*kopf, adresse_);
  if (!m) {
    ergebnis.emplace_back(ersatz(id, adresse_, anlass, grund.text()));
    return {};
  }
  m->id = ki::ItemId(id);
  if (m->thread.empty()) m->thread = id;
  m->extensions[std::string(km::unvollstaendig_erweiterung)] =
      fmt::format("{} — Inhalt, Anhänge und Empfänger fehlen.{}", anlass, details(grund.text()));
  m->extensions[std::string(km::endgueltig_erweiterung)] = "1";  // it stays as large as it is
  ergebnis.emplace_back(std::move(*m));
  return {};
}

namespace {
// The most messages the failure counts hold; past that, a message named is not counted (it fails its fetch as before).
constexpr std::size_t fehlschlaege_grenze = 10'000;

// The seconds a throttled sub-answer asks to wait (its `Retry-After` header), at most a day; none when it names none.
std::optional<std::uint64_t> warten_laut(const json& antwort) {
  const json* koepfe = modell::feld(antwort, "headers");
  if (koepfe == nullptr || !koepfe->is_object()) return std::nullopt;
  for (const auto& [name, wert] : koepfe->items()) {
    if (name.size() != 11 || !std::ranges::equal(name, std::string_view("retry-after"), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        })) {
      continue;
    }
    if (wert.is_number_unsigned()) return korbel_core::error::wartezeit_begrenzt(wert.get<std::uint64_t>());
    if (!wert.is_string()) return std::nullopt;
    const auto n = korbel_basis::zahl::ziffern(wert.get_ref<const std::string&>());
    if (!n) return std::nullopt;
    return korbel_core::error::wartezeit_begrenzt(*n);
  }
  return std::nullopt;
}
}  // namespace

void GraphBackend::neue_runde() {
  const std::lock_guard sperre(fehlschlaege_->sperre);
  fehlschlaege_->runde += 1;
}

void GraphBackend::nennen(const std::string& id) {
  const std::lock_guard sperre(fehlschlaege_->sperre);
  auto& alle = fehlschlaege_->nachrichten;
  if (alle.size() < fehlschlaege_grenze) alle.try_emplace(id);
}

std::optional<std::uint32_t> GraphBackend::fehlschlag(const std::string& id) {
  const std::lock_guard sperre(fehlschlaege_->sperre);
  const auto it = fehlschlaege_->nachrichten.find(id);
  if (it == fehlschlaege_->nachrichten.end()) return std::nullopt;
  // Asked for twice in one reading (its page's fetch, then the repair after the listing) it failed once.
  if (it->second.runde != fehlschlaege_->runde) {
    it->second.runde = fehlschlaege_->runde;
    it->second.runden += 1;
  }
  return it->second.runden;
}

void GraphBackend::vergessen(const std::string& id) {
  const std::lock_guard sperre(fehlschlaege_->sperre);
  if (const auto it = fehlschlaege_->nachrichten.find(id); it != fehlschlaege_->nachrichten.end()) {
    fehlschlaege_->nachrichten.erase(it);
  }
}

Ergebnis<std::vector<kb::Item>> GraphBackend::fetch(std::span<const ki::ItemId> ids) {
  std::vector<kb::Item> ergebnis;
  std::vector<std::string> offen;
  for (const auto& id : ids) offen.push_back(id.text());
  // A message that failed for itself alone, in a way another attempt may mend, and why; `gedrosselt` when the server
  // throttled it, `stockt` when its answer stalled (which costs the stall limit each time it is asked again).
  struct Offen {
    std::string id;
    Error fehler;
    bool gedrosselt = false;
    bool stockt = false;
  };
  std::vector<Offen> gescheitert;
  // Throttled and failed sub-requests get one more batch of fewer at a time, after the server's wait, before they
  // stand in; one whose answer stalled is not asked again in this call.
  for (int runde = 0; runde < 2 && !offen.empty(); ++runde) {
    std::vector<Offen> nochmal;
    std::uint64_t warten = 0;
    // A batch whose answer is refused for its size, or stalls, is asked again in halves, down to single messages, each of
    // which then comes cut if need be.
    std::function<Ergebnis<void>(std::span<const std::string>)> gruppe_lesen;
    gruppe_lesen = [&](std::span<const std::string> gruppe) -> Ergebnis<void> {
      std::vector<bool> beantwortet(gruppe.size(), false);
      auto gelesen = stapel(gruppe, [&](std::size_t pos, const json& a, std::span<const transport::Kuerzung> gekuerzt) {
        const std::string& id = gruppe[pos];
        const json* status = modell::feld(a, "status");
        if (status == nullptr || !status->is_number_unsigned() || status->get<std::uint64_t>() > 65535) return;
        beantwortet[pos] = true;
        const auto code = static_cast<std::uint16_t>(status->get<std::uint64_t>());
        if (code == 404 || code == 410) {
          // Not found: gone, unless the listing named it, which the server answers so for a moment while it moves.
          // Such a message stands in as its id for a few readings; it goes when the listing removes it or when it
          // is still not found then.
          const auto runden = fehlschlag(id);
          if (!runden || *runden >= fehlrunden_je_nachricht) return;
          ergebnis.emplace_back(ersatz(id, adresse_,
                                       "Microsoft 365 hat die Nachricht gerade nicht gefunden, obwohl der Ordner sie "
                                       "nennt",
                                       fmt::format("HTTP {}", code)));
          return;
        }
        const json* koerper = modell::feld(a, "body");
        auto wert = pruefen(transport::Antwort{koerper != nullptr ? *koerper : json(), code}, "Nachricht nachladen");
        if (!wert) {
          if (voruebergehend(wert.error()) || voruebergehender_status(code)) {
            if (code == 429) {
              const auto s = warten_laut(a);
              if (s) wert.error() = Error::rate_limited(*s);
              warten = std::max(warten, s.value_or(0));
            }
            nochmal.push_back({id, std::move(wert.error()), code == 429});
            return;
          }
          vergessen(id);
          // Refused for this message alone: it stands in as its id until the server hands it out.
          ergebnis.emplace_back(ersatz(id, adresse_,
                                       code == 403 ? "Microsoft 365 gibt die Nachricht nicht heraus, weil der Zugriff "
                                                     "auf sie fehlt, und sie ist nur gekürzt gespeichert"
                                                   : "Microsoft 365 gibt die Nachricht nicht heraus und sie ist nur "
                                                     "gekürzt gespeichert",
                                       wert.error().text()));
          return;
        }
        const auto genannt = modell::text_feld(*wert, "id");
        if (!genannt || !gleiche_kennung(*genannt, id)) {
          ergebnis.emplace_back(
              ersatz(id, adresse_,
                     "Microsoft 365 hat statt der Nachricht eine andere geliefert und sie ist nur "
                     "gekürzt gespeichert",
                     fmt::format("Kennung der gelieferten Nachricht: {}", genannt.value_or("keine"))));
          return;
        }
        (*wert)["id"] = id;  // stored under the id it was asked for, which the folder's listing names
        auto m = nachricht_aus(*wert, false, gekuerzt, "body");
        if (!m) {
          nochmal.push_back({id, std::move(m.error())});
          return;
        }
        vergessen(id);
        if (!*m) return;
        // A message that lacks a property it should have is stored as far as it goes, says what it lacks, and is
        // asked for again; a sender it may lack (a draft has none).
        if (const auto [woerter, namen] = fehlende_angaben(*wert); !woerter.empty()) {
          auto& hinweis = (*m)->extensions[std::string(km::unvollstaendig_erweiterung)];
          if (hinweis.empty()) {
            hinweis = fmt::format(
                "Microsoft 365 hat die Nachricht ohne {} geliefert und sie ist nur gekürzt "
                "gespeichert.{}",
                fmt::join(woerter, ", "), details(fmt::format("fehlend: {}", fmt::join(namen, ", "))));
            (*m)->extensions.erase(std::string(km::endgueltig_erweiterung));
          }
        }
        ergebnis.emplace_back(std::move(**m));
      });
      if (!gelesen) return std::unexpected(std::move(gelesen.error()));
      if (*gelesen) {
        // One message too large even with its texts cut (more than the cut may take in all, or than may be read
        // as it streams in) stands in with what a smaller question brings of it; one whose answer stalls even
        // asked for alone is left for later, and the others go on.
        if (gruppe.size() == 1 && (*gelesen)->ist<korbel_core::error::Protocol>()) {
          vergessen(gruppe.front());
          return kopf_statt_nachricht(gruppe.front(), **gelesen, ergebnis);
        }
        if (gruppe.size() == 1) {
          gescheitert.push_back({gruppe.front(), std::move(**gelesen), false, true});
          return {};
        }
        const std::size_t haelfte = gruppe.size() / 2;
        if (auto r = gruppe_lesen(gruppe.first(haelfte)); !r) return r;
        return gruppe_lesen(gruppe.subspan(haelfte));
      }
      for (std::size_t i = 0; i < gruppe.size(); ++i) {
        if (beantwortet[i]) continue;
        nochmal.push_back({gruppe[i], Error::protocol("Graph-Stapel hat nicht alle Teilanfragen beantwortet")});
      }
      return {};
    };
    const std::size_t groesse = runde == 0 ? stapelgroesse : gedrosselt_stapelgroesse;
    for (std::size_t anfang = 0; anfang < offen.size(); anfang += groesse) {
      const std::span<const std::string> gruppe(offen.data() + anfang, std::min(groesse, offen.size() - anfang));
      if (auto r = gruppe_lesen(gruppe); !r) return std::unexpected(std::move(r.error()));
    }
    offen.clear();
    // The server's wait is kept before it is asked again; one that asks for longer is asked in a later call.
    const bool noch_einmal = runde == 0 && warten <= static_cast<std::uint64_t>(drossel_wartegrenze.count());
    if (noch_einmal && warten > 0 && !nochmal.empty() &&
        !korbel_basis::abwarten(transport_->stopp(), std::chrono::seconds(warten))) {
      return std::unexpected(Error::network(std::string(abruf_abgebrochen)));
    }
    for (auto& o : nochmal) {
      if (noch_einmal) {
        offen.push_back(std::move(o.id));
      } else {
        gescheitert.push_back(std::move(o));
      }
    }
  }
  if (gescheitert.empty()) return ergebnis;
  // What a listing named and failed for itself alone stands in as its id beside what came, so that the folder goes
  // on and the sync asks for it again. When nothing came, the call fails, so that the sync asks for the same again,
  // unless a message has failed in so many readings in a row that it is not the moment's trouble: it then stands in
  // too. A message no listing named (one the sync asks for to learn whether it is still there) never stands in: its
  // failure fails the call, as a stand-in would pass for the message being there.
  const bool etwas_kam = !ergebnis.empty();
  std::optional<Error> letzter;
  for (auto& o : gescheitert) {
    const auto runden = fehlschlag(o.id);
    if (!runden || (!etwas_kam && *runden < fehlrunden_je_nachricht)) {
      letzter = std::move(o.fehler);
      continue;
    }
    const std::string_view anlass =
        o.gedrosselt ? "Microsoft 365 hat die Nachricht wegen zu vieler Anfragen noch nicht herausgegeben"
        : o.stockt   ? "Die Antwort von Microsoft 365 auf die Nachricht blieb stecken"
                     : "Microsoft 365 hat die Nachricht wegen einer Störung noch nicht herausgegeben";
    km::Message m = ersatz(o.id, adresse_, anlass, o.fehler.text());
    // The server's wait goes with what it held back: the sync keeps it before it asks the server again.
    if (const auto* g = o.fehler.als<korbel_core::error::RateLimited>(); g != nullptr && g->retry_after_secs > 0) {
      m.extensions[std::string(km::warten_erweiterung)] = std::to_string(g->retry_after_secs);
    }
    ergebnis.emplace_back(std::move(m));
  }
  if (letzter) return std::unexpected(std::move(*letzter));
  return ergebnis;
}

}  // namespace korbel_graph::backend
