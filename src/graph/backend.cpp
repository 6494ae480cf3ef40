// The frame of the Graph backend: construction, paths, status check, single requests, paging and the operations
// that need no request.
#include "graph/backend.hpp"

#include <fmt/format.h>

#include "basis/unicode.hpp"
#include "basis/verweiskreis.hpp"

namespace korbel_graph::backend {

using korbel_core::error::Error;
using transport::Methode;

std::string segment(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(text.size());
  for (const char zeichen : text) {
    const auto c = static_cast<unsigned char>(zeichen);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      r.push_back(static_cast<char>(c));
    } else {
      r.push_back('%');
      r.push_back(hex[c >> 4]);
      r.push_back(hex[c & 0x0F]);
    }
  }
  return r;
}

std::string kurz(std::string_view text) {
  if (korbel_basis::unicode::skalare_zaehlen(text) <= 80) return std::string(text);
  return std::string(korbel_basis::unicode::erste_skalare(text, 80)) + " \u2026";
}

Ergebnis<json> pruefen(transport::Antwort antwort, std::string_view kontext) {
  if (antwort.status >= 200 && antwort.status <= 299) return std::move(antwort.wert);
  std::string text = fmt::format("{}: {}", kontext, antwort.meldung());
  if (antwort.status == 429) return std::unexpected(Error::rate_limited(antwort.warten_s.value_or(30)));
  if (antwort.status == 401) return std::unexpected(Error::auth(std::move(text)));
  if (antwort.status == 404) return std::unexpected(Error::not_found(std::move(text)));
  return std::unexpected(Error::server(antwort.status, std::move(text)));
}

json kopierrumpf(const json& objekt) {
  json r = json::object();
  if (!objekt.is_object()) return r;
  for (const auto& [k, v] : objekt.items()) {
    if (k == "id" || k == "changeKey" || k == "parentFolderId" || k == "createdDateTime" ||
        k == "lastModifiedDateTime" || k.starts_with("@")) {
      continue;
    }
    r[k] = v;
  }
  return r;
}

GraphBackend::GraphBackend(std::shared_ptr<transport::Transport> transport, std::string adresse)
    : adresse_(std::move(adresse)),
      transport_(std::move(transport)),
      erledigt_(std::make_unique<Erledigt>()),
      fehlschlaege_(std::make_unique<Fehlschlaege>()) {}

std::shared_ptr<GraphBackend> GraphBackend::neu(std::shared_ptr<transport::Transport> transport, std::string adresse) {
  return std::make_shared<GraphBackend>(std::move(transport), std::move(adresse));
}

GraphBackend GraphBackend::mit_postfach(std::string postfach) && {
  postfach_ = std::move(postfach);
  return std::move(*this);
}

std::string GraphBackend::wurzel() const { return postfach_ ? "/users/" + segment(*postfach_) : "/me"; }

kb::Capabilities GraphBackend::capabilities() const {
  const bool eigen = !postfach_;
  kb::Capabilities c;
  c.mail = c.calendar = c.contacts = c.tasks = true;
  c.notes = eigen;
  c.push = kb::PushKind::Poll;
  c.writable = true;
  c.rules = eigen;
  c.ordner_anlegen = c.ablage_anlegen = true;
  c.abwesenheit = eigen;
  c.einladungen = true;
  return c;
}

std::optional<std::uint64_t> GraphBackend::estimate(const ki::CollectionId&, const kb::SyncOptions&) {
  return std::nullopt;
}

Ergebnis<std::vector<kb::Notification>> GraphBackend::watch(const ki::FolderId&, std::stop_token) {
  return std::vector<kb::Notification>{};
}

Ergebnis<json> GraphBackend::hole(std::string_view pfad) { return schreiben(Methode::GET, pfad, std::nullopt); }

namespace {
bool ist_absolut(std::string_view text) { return text.size() > 3 && text.starts_with("http"); }

// The headers with Graph asked for pages of at most `groesse` entries, in the one `Prefer` header a request carries.
transport::Koepfe mit_seitengroesse(const transport::Koepfe& koepfe, std::size_t groesse) {
  transport::Koepfe r = koepfe;
  const std::string wunsch = fmt::format("odata.maxpagesize={}", groesse);
  for (auto& [name, wert] : r) {
    if (korbel_basis::unicode::klein(name) != "prefer") continue;
    wert += ", " + wunsch;
    return r;
  }
  r.emplace_back("Prefer", wunsch);
  return r;
}
}  // namespace

Ergebnis<json> GraphBackend::hole_beliebig(std::string_view pfad_oder_url) {
  if (!ist_absolut(pfad_oder_url)) return hole(pfad_oder_url);
  auto a = transport_->anfrage_absolut(pfad_oder_url);
  if (!a) return std::unexpected(a.error().als_fehler());
  return pruefen(std::move(*a), kurz(pfad_oder_url));
}

Ergebnis<transport::Seite> GraphBackend::hole_seite(std::string_view pfad_oder_url, const transport::Koepfe& koepfe,
                                                    std::optional<std::string_view> kontext,
                                                    std::optional<Error>* geruest_grund, bool verkleinern) {
  const bool absolut = ist_absolut(pfad_oder_url);
  const auto holen = [&](const transport::Koepfe& k, transport::Lesart lesart = transport::Lesart::Ganz) {
    return absolut ? transport_->seite_absolut_mit_koepfen(pfad_oder_url, k, lesart)
                   : transport_->seite_mit_koepfen(pfad_oder_url, k, lesart);
  };
  const auto zu_gross = [](const transport::SeitenErgebnis& s) { return !s && s.error().kleiner_erfragen(); };
  auto s = holen(koepfe);
  // A page refused for its size, or one that stalled, is asked for again with fewer entries, down to one, which comes
  // cut if need be.
  for (const std::size_t groesse : kleinere_seiten) {
    if (!verkleinern || !zu_gross(s)) break;
    s = holen(mit_seitengroesse(koepfe, groesse));
  }
  // One entry alone more bytes than an answer may have (a body of a hundred megabytes): its long texts are cut as it
  // comes, so that it is stored as far as it goes and the links after it are read.
  if (zu_gross(s) && s.error().bytes) s = holen(mit_seitengroesse(koepfe, 1), transport::Lesart::TexteGekuerzt);
  // Too large even so (a mail to two million addresses): a caller that can take an entry by its id alone gets the
  // skeleton of the page, which names the entry and leads on to the next page.
  if (geruest_grund != nullptr && !s && s.error().art == transport::TransportFehler::Art::ZuGross && s.error().bytes) {
    *geruest_grund = s.error().als_fehler();
    s = holen(mit_seitengroesse(koepfe, 1), transport::Lesart::Geruest);
  }
  if (!s) return std::unexpected(s.error().als_fehler());
  if (s->status < 200 || s->status > 299) {
    const std::string name = kontext   ? std::string(*kontext)
                             : absolut ? kurz(pfad_oder_url)
                                       : std::string(pfad_oder_url);
    return std::unexpected(pruefen(transport::Antwort{std::move(s->kopf), s->status, s->warten_s}, name).error());
  }
  return std::move(*s);
}

Ergebnis<json> GraphBackend::schreiben(Methode methode, std::string_view pfad, const std::optional<json>& rumpf) {
  auto a = transport_->anfrage(methode, pfad, rumpf);
  if (!a) return std::unexpected(a.error().als_fehler());
  return pruefen(std::move(*a), pfad);
}

Ergebnis<void> GraphBackend::alle_seiten(std::string_view pfad, const Eintragsziel& je_eintrag,
                                         const transport::Koepfe& koepfe) {
  // Whoever takes the entries without their cuts would store a text cut short as if it were whole (and write it back
  // so when the user edits it): an entry whose texts were cut is refused instead, as it was before it could be read.
  return alle_seiten(pfad, EintragszielMitKuerzung([&](json&& e, std::span<const transport::Kuerzung> gekuerzt) {
                       for (const auto& k : gekuerzt) {
                         if (k.einheit != transport::Kuerzung::Einheit::Zeichen) continue;
                         return Ergebnis<void>(std::unexpected(Error::protocol(fmt::format(
                             "{}: Ein Eintrag ist größer, als sich lesen lässt ({} von {} Zeichen in „{}“).",
                             kurz(pfad), transport::zahl_text(k.behalten), transport::zahl_text(k.gesamt), k.pfad))));
                       }
                       return je_eintrag(std::move(e));
                     }),
                     koepfe, false);
}

namespace {
// The path with its query asking for `top` entries from position `ab`, instead of any it asked for before.
std::string mit_fenster(std::string_view pfad, std::size_t ab, std::size_t top) {
  const auto frage = pfad.find('?');
  std::string r(pfad.substr(0, frage));
  char trenner = '?';
  if (frage != std::string_view::npos) {
    std::string_view rest = pfad.substr(frage + 1);
    while (!rest.empty()) {
      const auto ende = rest.find('&');
      const std::string_view teil = rest.substr(0, ende);
      rest = ende == std::string_view::npos ? std::string_view() : rest.substr(ende + 1);
      if (teil.empty() || teil.starts_with("$top=") || teil.starts_with("$skip=") || teil.starts_with("%24top=") ||
          teil.starts_with("%24skip=")) {
        continue;
      }
      r += trenner;
      r += teil;
      trenner = '&';
    }
  }
  return fmt::format("{}{}$top={}&$skip={}", r, trenner, top, ab);
}

// A page failure that one entry may cause: its answer stalled or broke off, or the server failed with its own trouble.
bool eintrag_kann_schuld_sein(const Error& e) {
  if (e.ist<korbel_core::error::Network>() || e.ist<korbel_core::error::Timeout>()) return true;
  const auto* s = e.als<korbel_core::error::Server>();
  return s != nullptr && s->status >= 500;
}
}  // namespace

Ergebnis<void> GraphBackend::alle_seiten(std::string_view pfad, const EintragszielMitKuerzung& je_eintrag,
                                         const transport::Koepfe& koepfe, bool geruest,
                                         std::vector<kb::UnlesbaresStueck>* uebergangen) {
  std::string naechste(pfad);
  std::size_t eintraege = 0;
  const auto zu_viele = [&] {
    return std::unexpected(Error::protocol(
        fmt::format("{}: mehr als {} Einträge in einer Liste", kurz(pfad), transport::zahl_text(eintraege_grenze))));
  };
  korbel_basis::Verweiskreis kreis;
  int leer_in_folge = 0;
  // Read one entry at a time after a page failed that one entry may have caused, and entries passed over.
  bool einzeln = false;
  std::size_t einzeln_ab = 0;
  std::size_t uebergangen_folge = 0;
  std::size_t uebergangen_alle = 0;
  for (int seite = 0;; ++seite) {
    if (seite >= seiten_grenze) {
      // Pages of 100 reach the page limit with the entry limit: a listing that goes on is then simply too long.
      if (eintraege >= eintraege_grenze) return zu_viele();
      return std::unexpected(Error::protocol(
          fmt::format("{}: mehr als {} Seiten mit zusammen nur {} Einträgen — der Anbieter bietet immer weitere an",
                      kurz(naechste), seiten_grenze, transport::zahl_text(eintraege))));
    }
    if (const auto frueher = kreis.merken(naechste, static_cast<std::size_t>(seite) + 1)) {
      return std::unexpected(Error::protocol(fmt::format(
          "{}: der Anbieter verweist im Kreis — nach Seite {} käme wieder Seite {}", kurz(naechste), seite, *frueher)));
    }
    std::optional<Error> zu_gross;
    // A page of one entry is not asked for smaller.
    auto blatt = hole_seite(naechste, koepfe, kurz(naechste), geruest ? &zu_gross : nullptr, !einzeln);
    if (!blatt && uebergangen != nullptr && eintrag_kann_schuld_sein(blatt.error())) {
      if (!einzeln) {
        // From where the page began, one entry at a time: the one to blame shows itself.
        einzeln = true;
        einzeln_ab = eintraege;
        naechste = mit_fenster(pfad, eintraege, 1);
        continue;
      }
      if (uebergangen_folge >= uebergangen_in_folge || uebergangen_alle >= uebergangen_grenze) {
        return std::unexpected(std::move(blatt.error()));
      }
      ++uebergangen_folge;
      ++uebergangen_alle;
      uebergangen->push_back(kb::UnlesbaresStueck{
          .id = {},
          .grund = fmt::format("Der Server gibt einen Eintrag nicht heraus, auch einzeln erfragt nicht; die anderen "
                               "kamen.{}Antwort des Servers: {}",
                               km::hinweis_details_trenner, blatt.error().text())});
      eintraege += 1;
      naechste = mit_fenster(pfad, eintraege, 1);
      continue;
    }
    if (!blatt) return std::unexpected(std::move(blatt.error()));
    if (!blatt->anzahl) {
      return std::unexpected(Error::protocol(fmt::format("{}: Antwort ohne value", kurz(naechste))));
    }
    // Only a skeleton of that one entry says which entry was too large; a server that kept the page larger than
    // asked leaves it unknown, and the listing ends as the page failed.
    if (zu_gross && *blatt->anzahl != 1) return std::unexpected(std::move(*zu_gross));
    const std::vector<transport::Kuerzung> ganz_gekuerzt = {
        transport::Kuerzung{.pfad = "", .behalten = 0, .gesamt = 1, .einheit = transport::Kuerzung::Einheit::Zeichen}};
    eintraege += *blatt->anzahl;
    if (eintraege > eintraege_grenze) return zu_viele();
    leer_in_folge = *blatt->anzahl == 0 ? leer_in_folge + 1 : 0;
    while (true) {
      auto e = blatt->naechster();
      if (!e) return std::unexpected(e.error().als_fehler());
      if (!*e) break;
      if (auto r = je_eintrag(std::move(**e), zu_gross ? std::span(ganz_gekuerzt) : blatt->gekuerzt()); !r) return r;
    }
    const auto weiter = modell::text_feld(blatt->kopf, "@odata.nextLink");
    if (!weiter) return {};
    if (einzeln && *blatt->anzahl > 0) {
      if (uebergangen_folge > 0 || eintraege >= einzeln_ab + 100) {
        // Past the entry to blame, or a page's worth of entries that all came: whole pages again.
        einzeln = false;
        uebergangen_folge = 0;
        naechste = mit_fenster(pfad, eintraege, 100);
      } else {
        naechste = mit_fenster(pfad, eintraege, 1);
      }
      continue;
    }
    if (leer_in_folge >= leere_seiten_grenze) {
      return std::unexpected(Error::protocol(fmt::format(
          "{}: der Anbieter verweist im Kreis — {} Seiten in Folge ohne einen Eintrag und noch immer weiter",
          kurz(naechste), leer_in_folge)));
    }
    naechste = *weiter;
  }
}

Ergebnis<std::string> GraphBackend::liste_von(const km::Task& task) {
  if (!task.collection.leer()) return task.collection.text();
  if (const auto it = task.extensions.find("graph.aufgabenliste"); it != task.extensions.end() && !it->second.empty()) {
    return it->second;
  }
  auto listen = aufgabenlisten();
  if (!listen) return std::unexpected(std::move(listen.error()));
  for (const auto& l : *listen) {
    if (l.standard && !l.markierte_mails) return l.id;
  }
  for (const auto& l : *listen) {
    if (!l.markierte_mails) return l.id;
  }
  return std::unexpected(Error::protocol("Dieses Postfach hat keine Aufgabenliste."));
}

}  // namespace korbel_graph::backend
