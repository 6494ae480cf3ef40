#include "ews/transport.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>

#include "basis/unicode.hpp"

namespace korbel_ews::transport {

namespace http = korbel_plattform::http;
namespace unicode = korbel_basis::unicode;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view ews_pfad = "/EWS/Exchange.asmx";
constexpr std::string_view https = "https://";
// Largest unfinished envelope a stream may hold; notification envelopes are small.
constexpr std::size_t umschlag_hoechstens = std::size_t{16} * 1024 * 1024;
// Longest a notification stream may go without a single byte, its headers included. The listener gives up on
// silence earlier (two minutes) with its own text; this only keeps a server that accepts the request but never
// answers from holding the connection open for good.
constexpr milliseconds strom_stillstand{150'000};
// How long the body of a refused stream is waited for; only its beginning is shown.
constexpr milliseconds fehlerrumpf_frist{10'000};
constexpr std::size_t fehlerrumpf_zeichen = 300;

bool ist_namenszeichen(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}

// As umschlag_abtrennen, searching for the tag from `ab` on: a stream looks only at what arrived since its last
// search, so that a long envelope arriving in many pieces is not scanned again and again.
std::optional<std::string> abtrennen(std::string& puffer, std::size_t ab) {
  constexpr std::string_view marke = "Envelope>";
  for (std::size_t pos = puffer.find(marke, ab); pos != std::string::npos; pos = puffer.find(marke, pos + 1)) {
    std::size_t anfang = pos;
    while (anfang > 0 && ist_namenszeichen(puffer[anfang - 1])) --anfang;
    if (anfang >= 2 && puffer[anfang - 2] == '<' && puffer[anfang - 1] == '/') {
      const std::size_t ende = pos + marke.size();
      std::string umschlag = puffer.substr(0, ende);
      puffer.erase(0, ende);
      return umschlag;
    }
  }
  return std::nullopt;
}

// A count as German text writes it: 268.435.456.
std::string tausender(std::size_t n) {
  std::string ziffern = std::to_string(n);
  for (std::size_t i = ziffern.size(); i > 3; i -= 3) ziffern.insert(i - 3, ".");
  return ziffern;
}

bool nur_leerraum(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

class HttpUmschlagstrom final : public Umschlagstrom {
 public:
  explicit HttpUmschlagstrom(std::unique_ptr<http::Antwortstrom> antwort) : antwort_(std::move(antwort)) {}

  std::expected<Stromstueck, TransportFehler> naechster(milliseconds hoechstens) override {
    if (!fertig_.empty()) return umschlag_geben();
    if (beendet_) return Stromstueck{Stromstueck::Art::Ende, {}};
    const auto grenze = std::chrono::steady_clock::now() + hoechstens;
    for (;;) {
      const auto rest = std::chrono::duration_cast<milliseconds>(grenze - std::chrono::steady_clock::now());
      if (rest.count() <= 0) return Stromstueck{Stromstueck::Art::Stille, {}};
      auto stueck = antwort_->lesen(rest);
      if (!stueck) return beenden(TransportFehler::netz(stueck.error().text()));
      switch (stueck->art) {
        case http::Stueck::Art::Stille: return Stromstueck{Stromstueck::Art::Stille, {}};
        case http::Stueck::Art::Ende:
          // A connection that closes inside an envelope lost part of what the server sent.
          if (!nur_leerraum(puffer_)) {
            return beenden(TransportFehler::netz("Die Verbindung endete mitten in einer Nachricht des Servers."));
          }
          beendet_ = true;
          return Stromstueck{Stromstueck::Art::Ende, {}};
        case http::Stueck::Art::Daten: break;
      }
      // Bytes are collected undecoded: a piece may end inside a multi-byte character, but never inside the
      // ASCII closing tag the envelopes are cut at, so each cut envelope holds whole characters.
      // A tag that was cut by the piece boundary begins at most "Envelope>" minus one byte before it.
      const std::size_t ab = puffer_.size() >= 8 ? puffer_.size() - 8 : 0;
      puffer_ += stueck->daten;
      for (auto umschlag = abtrennen(puffer_, ab); umschlag; umschlag = abtrennen(puffer_, 0)) {
        fertig_.push_back(unicode::reparieren(*umschlag));
      }
      if (!fertig_.empty()) return umschlag_geben();
      if (puffer_.size() > umschlag_hoechstens) {
        return beenden(TransportFehler::netz("Der Server schickt eine Nachricht ohne Ende."));
      }
    }
  }

 private:
  Stromstueck umschlag_geben() {
    Stromstueck s{Stromstueck::Art::Umschlag, std::move(fertig_.front())};
    fertig_.pop_front();
    return s;
  }

  std::unexpected<TransportFehler> beenden(TransportFehler f) {
    beendet_ = true;
    fertig_.clear();
    puffer_.clear();
    antwort_.reset();
    return std::unexpected(std::move(f));
  }

  std::unique_ptr<http::Antwortstrom> antwort_;
  std::string puffer_;
  std::deque<std::string> fertig_;
  bool beendet_ = false;
};

// The beginning of a refused stream's body, for the error text; an unreadable body counts as empty.
std::string anfang_des_rumpfs(http::Antwortstrom& antwort) {
  std::string roh;
  const auto grenze = std::chrono::steady_clock::now() + fehlerrumpf_frist;
  while (roh.size() < fehlerrumpf_zeichen * 4) {
    const auto rest = std::chrono::duration_cast<milliseconds>(grenze - std::chrono::steady_clock::now());
    if (rest.count() <= 0) break;
    auto stueck = antwort.lesen(rest);
    if (!stueck) return {};
    if (stueck->art != http::Stueck::Art::Daten) break;
    roh += stueck->daten;
  }
  const std::string text = unicode::reparieren(roh);
  return std::string(unicode::erste_skalare(text, fehlerrumpf_zeichen));
}

}  // namespace

std::string TransportFehler::text() const {
  if (art == Art::Anmeldung) return fmt::format("Keine gueltige Anmeldung: {}", nachricht);
  if (art == Art::ZuGross) return fmt::format("Die Antwort des Servers ist zu groß: {}", nachricht);
  return fmt::format("Der Server ist nicht erreichbar: {}", nachricht);
}

std::shared_ptr<HttpUebergang> HttpUebergang::neu(std::string endpunkt, std::string benutzer, std::string passwort,
                                                  Optionen optionen) {
  return std::make_shared<HttpUebergang>(std::move(endpunkt), std::move(benutzer), std::move(passwort),
                                         std::move(optionen));
}

HttpUebergang::HttpUebergang(std::string endpunkt, std::string benutzer, std::string passwort, Optionen optionen)
    : endpunkt_(std::move(endpunkt)),
      benutzer_(std::move(benutzer)),
      passwort_(std::move(passwort)),
      client_(optionen.client ? std::move(optionen.client) : http::curl_client()),
      frist_(optionen.frist),
      gesamtfrist_(optionen.gesamtfrist),
      hoechstgroesse_(optionen.hoechstgroesse),
      stopp_(std::move(optionen.stopp)) {}

bool HttpUebergang::kann_stream() const { return !passwort_.empty(); }

http::Anfrage HttpUebergang::anfrage(std::string umschlag) const {
  http::Anfrage a;
  a.methode = "POST";
  a.url = endpunkt_;
  a.kopfzeilen = {{"Content-Type", "text/xml; charset=utf-8"}, {"User-Agent", "Vexo Pavon"}};
  a.rumpf = std::move(umschlag);
  // Every EWS request is a POST; what it does says its operation.
  a.nur_lesend = liest_nur(operation_von(a.rumpf));
  a.basic = http::BasicAnmeldung{benutzer_, passwort_};
  a.stopp = stopp_;
  return a;
}

std::expected<HttpAntwort, TransportFehler> Uebergang::rufen_gemeldet(std::string umschlag,
                                                                      const std::function<bool()>& vor_dem_absenden) {
  if (vor_dem_absenden && !vor_dem_absenden()) {
    return std::unexpected(TransportFehler::netz("Die Anfrage wurde vor dem Absenden zurückgehalten."));
  }
  return rufen(std::move(umschlag));
}

std::expected<HttpAntwort, TransportFehler> Uebergang::rufen_gekuerzt(std::string umschlag, const Textgrenze& grenze) {
  auto antwort = rufen(std::move(umschlag));
  if (!antwort) return antwort;
  Textkuerzer kuerzer(grenze);
  kuerzer.nehmen(antwort->rumpf);
  antwort->rumpf = std::move(kuerzer).ergebnis();
  return antwort;
}

std::expected<HttpAntwort, TransportFehler> Uebergang::rufen_anfang(std::string umschlag, std::size_t bytes,
                                                                    std::string_view ab) {
  auto antwort = rufen(std::move(umschlag));
  if (!antwort) return antwort;
  const auto stelle = antwort->rumpf.find(ab);
  antwort->rumpf = stelle == std::string::npos ? std::string() : antwort->rumpf.substr(stelle, bytes);
  return antwort;
}

std::expected<HttpAntwort, TransportFehler> HttpUebergang::rufen(std::string umschlag) {
  return rufen_gemeldet(std::move(umschlag), {});
}

std::expected<HttpAntwort, TransportFehler> HttpUebergang::rufen_gemeldet(
    std::string umschlag, const std::function<bool()>& vor_dem_absenden) {
  return senden(std::move(umschlag), vor_dem_absenden, nullptr);
}

std::expected<HttpAntwort, TransportFehler> HttpUebergang::rufen_gekuerzt(std::string umschlag,
                                                                          const Textgrenze& grenze) {
  Textkuerzer kuerzer(grenze);
  return senden(std::move(umschlag), {}, &kuerzer);
}

std::expected<HttpAntwort, TransportFehler> HttpUebergang::senden(std::string umschlag,
                                                                  const std::function<bool()>& vor_dem_absenden,
                                                                  Textkuerzer* kuerzer) {
  if (passwort_.empty()) {
    return std::unexpected(TransportFehler::anmeldung("Windows-Anmeldung ist hier nicht verfügbar."));
  }
  auto a = anfrage(std::move(umschlag));
  a.vor_dem_absenden = vor_dem_absenden;
  a.stillstandsfrist = frist_;
  a.gesamtfrist = std::max(frist_, gesamtfrist_);
  a.hoechstgroesse = hoechstgroesse_;
  if (kuerzer != nullptr) {
    a.je_stueck = [kuerzer](std::string_view stueck) {
      kuerzer->nehmen(stueck);
      return true;
    };
  }
  auto antwort = client_->senden(a);
  if (!antwort) return std::unexpected(fehler_aus(antwort.error()));
  if (kuerzer != nullptr) antwort->rumpf = std::move(*kuerzer).ergebnis();
  // Exchange sends UTF-8; only a body that is not gets copied with its faults replaced.
  if (!unicode::ist_gueltig(antwort->rumpf)) antwort->rumpf = unicode::reparieren(antwort->rumpf);
  return HttpAntwort{antwort->status, std::move(antwort->rumpf), http::warten_laut(antwort->kopfzeilen)};
}

std::expected<HttpAntwort, TransportFehler> HttpUebergang::rufen_anfang(std::string umschlag, std::size_t bytes,
                                                                        std::string_view ab) {
  if (passwort_.empty()) {
    return std::unexpected(TransportFehler::anmeldung("Windows-Anmeldung ist hier nicht verfügbar."));
  }
  auto a = anfrage(std::move(umschlag));
  a.stillstandsfrist = frist_;
  a.gesamtfrist = std::max(frist_, gesamtfrist_);
  // The read ends itself once it has its bytes; the connection closes with the rest unread.
  a.hoechstgroesse.reset();
  auto offen = client_->oeffnen(a);
  if (!offen) return std::unexpected(fehler_aus(offen.error()));
  HttpAntwort antwort{(*offen)->status(), {}, http::warten_laut((*offen)->kopfzeilen())};
  // Until `ab` comes, only the bytes that may begin it are kept; all are counted.
  std::string vorlauf;
  bool gefunden = ab.empty();
  std::size_t gelesen = 0;
  while (antwort.rumpf.size() < bytes) {
    auto stueck = (*offen)->lesen(frist_);
    if (!stueck) return std::unexpected(fehler_aus(stueck.error()));
    if (stueck->art == http::Stueck::Art::Ende) break;
    gelesen += stueck->daten.size();
    std::string_view daten = stueck->daten;
    if (!gefunden) {
      vorlauf.append(daten);
      const auto stelle = vorlauf.find(ab);
      if (stelle == std::string::npos) {
        if (gelesen > hoechstgroesse_) break;
        vorlauf.erase(0, vorlauf.size() - std::min(vorlauf.size(), ab.size() - 1));
        continue;
      }
      gefunden = true;
      daten = std::string_view(vorlauf).substr(stelle);
    }
    antwort.rumpf.append(daten.substr(0, bytes - antwort.rumpf.size()));
  }
  if (!unicode::ist_gueltig(antwort.rumpf)) antwort.rumpf = unicode::reparieren(antwort.rumpf);
  return antwort;
}

TransportFehler HttpUebergang::fehler_aus(const http::Fehler& fehler) const {
  if (fehler.art == http::Fehlerart::ZuGross) {
    return TransportFehler::zu_gross(fmt::format("mehr als {} Bytes", tausender(hoechstgroesse_)));
  }
  // Once connected, silence is taken like a refusal for size: a smaller answer may come sooner. So is an answer
  // still coming when the whole limit ended it: over a slow line, a smaller one arrives in time. A server that
  // only trickles costs its callers one more wait, as they ask smaller once in a call.
  const bool verbunden = fehler.frist == http::Frist::Stillstand || fehler.frist == http::Frist::Gesamt;
  if (fehler.art == http::Fehlerart::Zeitueberschreitung && verbunden) return TransportFehler::stockt();
  return verstaendlich(fehler);
}

std::expected<std::unique_ptr<Umschlagstrom>, TransportFehler> HttpUebergang::strom(std::string umschlag) {
  if (passwort_.empty()) {
    return std::unexpected(TransportFehler::netz("Windows-Anmeldung verwendet den Ereignisabruf."));
  }
  auto a = anfrage(std::move(umschlag));
  // The server keeps the answer open for minutes; the reader watches for silence between envelopes itself.
  a.gesamtfrist.reset();
  a.stillstandsfrist = strom_stillstand;
  a.hoechstgroesse.reset();
  a.komprimierung = false;  // a compressed stream may hold an envelope back until more follows
  auto antwort = client_->oeffnen(a);
  if (!antwort) return std::unexpected(verstaendlich(antwort.error()));
  const std::uint16_t status = (*antwort)->status();
  if (status == 401) {
    return std::unexpected(TransportFehler::anmeldung("Der Server hat die Anmeldung abgelehnt (401)."));
  }
  if (status < 200 || status > 299) {
    return std::unexpected(
        TransportFehler::netz(fmt::format("Lauschen: HTTP {}. {}", status, anfang_des_rumpfs(**antwort))));
  }
  return std::make_unique<HttpUmschlagstrom>(std::move(*antwort));
}

std::expected<std::string, std::string> adresse_normalisieren(std::string_view eingabe) {
  std::string_view text = unicode::trimmen(eingabe);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return std::unexpected(std::string("Es fehlt die Serveradresse."));
  if (text.starts_with("http://")) {
    return std::unexpected(
        std::string("Ohne Verschluesselung geht es nicht: Die Anmeldung wuerde im Klartext uebertragen. Bitte eine "
                    "https-Adresse angeben."));
  }
  std::string adresse = text.starts_with(https) ? std::string(text) : std::string(https) + std::string(text);
  if (std::string_view(adresse).substr(https.size()).find('/') != std::string_view::npos) return adresse;
  return adresse + std::string(ews_pfad);
}

std::expected<std::string, std::string> endpunkt_vom_wirt(std::string_view adresse) {
  const std::string_view text = unicode::trimmen(adresse);
  if (!text.starts_with(https)) return std::unexpected(fmt::format("Keine https-Adresse: {}", text));
  std::string_view host = text.substr(https.size());
  host = host.substr(0, host.find('/'));
  if (host.empty()) return std::unexpected(std::string("Es fehlt der Servername."));
  return std::string(https) + std::string(host) + std::string(ews_pfad);
}

std::optional<std::string> umschlag_abtrennen(std::string& puffer) { return abtrennen(puffer, 0); }

std::string_view operation_von(std::string_view umschlag) {
  // The body's start tag, with any prefix: "<soap:Body>", "<s:Body ...>", "<Body>".
  for (std::size_t pos = umschlag.find("Body"); pos != std::string_view::npos; pos = umschlag.find("Body", pos + 1)) {
    std::size_t anfang = pos;
    while (anfang > 0 && ist_namenszeichen(umschlag[anfang - 1])) --anfang;
    const bool lokal = anfang == pos || umschlag[pos - 1] == ':';
    const std::size_t nach = pos + 4;
    const bool ganz =
        nach < umschlag.size() && (umschlag[nach] == '>' || umschlag[nach] == ' ' || umschlag[nach] == '\t' ||
                                   umschlag[nach] == '\r' || umschlag[nach] == '\n');
    if (anfang == 0 || umschlag[anfang - 1] != '<' || !lokal || !ganz) continue;
    const std::size_t tag_ende = umschlag.find('>', nach);
    if (tag_ende == std::string_view::npos || umschlag[tag_ende - 1] == '/') return {};
    std::size_t kind = umschlag.find_first_not_of(" \t\r\n", tag_ende + 1);
    if (kind == std::string_view::npos || umschlag[kind] != '<') return {};
    std::size_t ende = ++kind;
    while (ende < umschlag.size() && ist_namenszeichen(umschlag[ende])) ++ende;
    std::string_view name = umschlag.substr(kind, ende - kind);
    if (const auto doppelpunkt = name.rfind(':'); doppelpunkt != std::string_view::npos) {
      name.remove_prefix(doppelpunkt + 1);
    }
    return name;
  }
  return {};
}

bool liest_nur(std::string_view operation) {
  static constexpr std::string_view lesende[] = {
      "ConvertId",
      "ExpandDL",
      "FindFolder",
      "FindItem",
      "GetAttachment",
      "GetEvents",
      "GetFolder",
      "GetInboxRules",
      "GetItem",
      "GetRoomLists",
      "GetRooms",
      "GetServerTimeZones",
      "GetStreamingEvents",
      "GetUserAvailabilityRequest",
      "GetUserOofSettingsRequest",
      "ResolveNames",
      "SyncFolderHierarchy",
      "SyncFolderItems",
  };
  return std::ranges::find(lesende, operation) != std::end(lesende);
}

namespace {

// Bytes of a character reference at most; a longer one is no reference, and what follows counts as text again.
constexpr std::size_t verweis_hoechstens = 16;

std::string gekuerzt_attribute(std::size_t behalten, std::size_t gesamt) {
  // Of fixed width, so that the final counts take the place of the first ones.
  return fmt::format(" {}=\"{:020}\" {}=\"{:020}\"", gekuerzt_behalten_attr, behalten, gekuerzt_gesamt_attr, gesamt);
}

}  // namespace

Textkuerzer::Textkuerzer(Textgrenze grenze) : grenze_(std::move(grenze)) {}

void Textkuerzer::nehmen(std::string_view stueck) {
  std::size_t i = 0;
  while (i < stueck.size()) {
    if (lage_ != Lage::text) {
      zeichen_nehmen(stueck[i++]);
      continue;
    }
    const std::size_t kleiner = stueck.find('<', i);
    const std::size_t ende = kleiner == std::string_view::npos ? stueck.size() : kleiner;
    if (ziel_tiefe_ == 0) {
      aus_.append(stueck.substr(i, ende - i));
    } else {
      for (std::size_t j = i; j < ende; ++j) {
        const char c = stueck[j];
        bool anfang = false;
        if (in_verweis_) {
          in_verweis_ = c != ';' && ++verweis_laenge_ < verweis_hoechstens;
        } else {
          anfang = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
          in_verweis_ = c == '&';
          verweis_laenge_ = 0;
        }
        if (anfang) {
          ++gesamt_;
          zeichen_behalten_ = behalten_ < grenze_.zeichen;
          if (zeichen_behalten_) {
            ++behalten_;
          } else if (!gekuerzt_) {
            // The start tag learns that its text was cut, with room for the counts it ends with.
            gekuerzt_ = true;
            attr_stelle_ = ziel_tag_ende_;
            aus_.insert(attr_stelle_, gekuerzt_attribute(0, 0));
          }
        }
        if (zeichen_behalten_) aus_.push_back(c);
      }
    }
    i = ende;
    if (i < stueck.size()) {
      // A tag begins.
      tag_anfang_ = aus_.size();
      aus_.push_back('<');
      lage_ = Lage::tag;
      name_.clear();
      name_fertig_ = false;
      schliessend_ = false;
      quote_ = 0;
      vorher_ = '<';
      ++i;
    }
  }
}

void Textkuerzer::zeichen_nehmen(char c) {
  aus_.push_back(c);
  if (lage_ == Lage::sonder) {
    if (sonder_ende_.empty()) {
      // What the markup is decides what ends it: "<!--" a comment, "<![" CDATA, "<?" an instruction.
      name_.push_back(c);
      if (name_ == "!-") return;
      sonder_ende_ = name_ == "!--" ? "-->" : name_ == "![" ? "]]>" : name_[0] == '?' ? "?>" : ">";
    }
    if (std::string_view(aus_).ends_with(sonder_ende_) && aus_.size() - tag_anfang_ > sonder_ende_.size() + 1) {
      lage_ = Lage::text;
    }
    return;
  }
  if (quote_ != 0) {
    if (c == quote_) quote_ = 0;
    vorher_ = c;
    return;
  }
  if (vorher_ == '<' && (c == '!' || c == '?')) {
    lage_ = Lage::sonder;
    name_.assign(1, c);
    sonder_ende_.clear();
    return;
  }
  if (c == '"' || c == '\'') {
    quote_ = c;
    name_fertig_ = true;
  } else if (c == '>') {
    tag_beenden();
    return;
  } else if (!name_fertig_) {
    if (c == '/' && vorher_ == '<') {
      schliessend_ = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/') {
      name_fertig_ = true;
    } else if (name_.size() < 256) {
      name_.push_back(c);
    }
  }
  vorher_ = c;
}

void Textkuerzer::tag_beenden() {
  lage_ = Lage::text;
  std::string_view lokal = name_;
  if (const auto doppelpunkt = lokal.rfind(':'); doppelpunkt != std::string_view::npos) {
    lokal.remove_prefix(doppelpunkt + 1);
  }
  if (schliessend_) {
    if (ziel_tiefe_ != 0 && tiefe_ == ziel_tiefe_) {
      if (gekuerzt_) {
        const std::string zahlen = gekuerzt_attribute(behalten_, gesamt_);
        aus_.replace(attr_stelle_, zahlen.size(), zahlen);
      }
      ziel_tiefe_ = 0;
    }
    if (tiefe_ > 0) --tiefe_;
    return;
  }
  if (vorher_ == '/') return;  // an empty element
  ++tiefe_;
  // The SOAP envelope and its body lie above: the elements named inside the body are two levels down at least.
  if (ziel_tiefe_ == 0 && tiefe_ >= 3 && lokal == grenze_.element) {
    ziel_tiefe_ = tiefe_;
    ziel_tag_ende_ = aus_.size() - 1;
    behalten_ = 0;
    gesamt_ = 0;
    gekuerzt_ = false;
    zeichen_behalten_ = true;
    in_verweis_ = false;
  }
}

std::string Textkuerzer::ergebnis() && {
  if (ziel_tiefe_ != 0 && gekuerzt_) {
    const std::string zahlen = gekuerzt_attribute(behalten_, gesamt_);
    aus_.replace(attr_stelle_, zahlen.size(), zahlen);
  }
  return std::move(aus_);
}

TransportFehler verstaendlich(const http::Fehler& fehler) {
  const bool zertifikat = fehler.art == http::Fehlerart::Zertifikat ||
                          fehler.detail.find("certificate") != std::string::npos ||
                          fehler.detail.find("Certificate") != std::string::npos;
  if (zertifikat) {
    return TransportFehler::netz(
        "Dem Zertifikat des Servers wird nicht vertraut. Bei einem eigenen Exchange muss das Stammzertifikat der "
        "Firma auf diesem Rechner installiert sein.");
  }
  if (fehler.art == http::Fehlerart::Zeitueberschreitung) {
    return TransportFehler::netz(std::string(zeit_ueberschritten));
  }
  return TransportFehler::netz(fehler.text());
}

}  // namespace korbel_ews::transport
