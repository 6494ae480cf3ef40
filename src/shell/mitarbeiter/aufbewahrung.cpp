// Retention of a memory topic: the rule, the archive status with its protections, the guarded clean-up
// (preview with token and fingerprint, execution) and the list of archives due for clean-up.
#include <fmt/core.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

#include "basis/unicode.hpp"
#include "shell/mitarbeiter/intern.hpp"
#include "shell/mitarbeiter/speicher.hpp"

namespace korbel::mitarbeiter::speicher {

namespace sql = korbel_store::sqlite;
using namespace intern;

namespace {

constexpr int64_t kTagMs = 86'400'000;

struct Schutz {
  const char* anweisung;  // a count with "$bereich", or nullptr for the conditions computed in code
  const char* text;
};

constexpr std::array<const char*, 5> kQuerbezuege = {
    "SELECT count(*) FROM gedaechtnis_versionen v JOIN gedaechtnis_erinnerungen e ON e.id=v.erinnerung JOIN "
    "nachrichten n ON n.id=v.beleg WHERE (e.gespraech IN $bereich)!=(n.gespraech IN $bereich)",
    "SELECT count(*) FROM gedaechtnis_erinnerungen e JOIN gedaechtnis_faeden f ON f.id=e.faden WHERE (e.gespraech IN "
    "$bereich)!=(f.gespraech IN $bereich)",
    "SELECT count(*) FROM gedaechtnis_zuordnung z JOIN nachrichten n ON n.id=z.nachricht JOIN gedaechtnis_faeden f ON "
    "f.id=z.faden WHERE (n.gespraech IN $bereich)!=(f.gespraech IN $bereich)",
    "SELECT count(*) FROM gedaechtnis_faden_alias a JOIN gedaechtnis_faeden q ON q.id=a.quelle JOIN gedaechtnis_faeden "
    "z ON z.id=a.ziel WHERE (q.gespraech IN $bereich)!=(z.gespraech IN $bereich)",
    "SELECT count(*) FROM gedaechtnis_pflege_protokoll p,json_each(p.vorher,'$.faeden') f WHERE p.gespraech NOT IN "
    "$bereich AND json_extract(f.value,'$[1]') IN $bereich",
};

struct Tabelle {
  const char* name;
  const char* anweisung;
};

constexpr const char* kMitErinnerung =
    "erinnerung IN (SELECT id FROM gedaechtnis_erinnerungen WHERE gespraech IN $bereich)";

constexpr std::array<Tabelle, 11> kAbdruckTabellen = {{
    {"nachrichten", "SELECT * FROM nachrichten WHERE gespraech IN $bereich ORDER BY rowid"},
    {"arbeit", "SELECT * FROM arbeit WHERE gespraech IN $bereich ORDER BY rowid"},
    {"aktionen", "SELECT * FROM aktionen WHERE gespraech IN $bereich ORDER BY rowid"},
    {"wissen", "SELECT * FROM wissen WHERE gespraech IN $bereich ORDER BY rowid"},
    {"gedaechtnis_faeden", "SELECT * FROM gedaechtnis_faeden WHERE gespraech IN $bereich ORDER BY rowid"},
    {"gedaechtnis_erinnerungen", "SELECT * FROM gedaechtnis_erinnerungen WHERE gespraech IN $bereich ORDER BY rowid"},
    {"gedaechtnis_abschnitte", "SELECT * FROM gedaechtnis_abschnitte WHERE gespraech IN $bereich ORDER BY rowid"},
    {"gedaechtnis_objekte", "SELECT * FROM gedaechtnis_objekte WHERE gespraech IN $bereich ORDER BY rowid"},
    {"gedaechtnis_pflege_protokoll",
     "SELECT * FROM gedaechtnis_pflege_protokoll WHERE gespraech IN $bereich ORDER BY rowid"},
    {"gedaechtnis_versionen",
     "SELECT * FROM gedaechtnis_versionen WHERE erinnerung IN (SELECT id FROM gedaechtnis_erinnerungen WHERE "
     "gespraech IN $bereich) ORDER BY rowid"},
    {"gedaechtnis_pflege",
     "SELECT * FROM gedaechtnis_pflege WHERE erinnerung IN (SELECT id FROM gedaechtnis_erinnerungen WHERE gespraech "
     "IN $bereich) ORDER BY rowid"},
}};

constexpr std::array<const char*, 4> kMarken = {
    "INSERT OR IGNORE INTO gedaechtnis_entfernt SELECT 'erinnerung',id FROM gedaechtnis_erinnerungen WHERE gespraech "
    "IN $bereich",
    "INSERT OR IGNORE INTO gedaechtnis_entfernt SELECT 'faden',id FROM gedaechtnis_faeden WHERE gespraech IN $bereich",
    "INSERT OR IGNORE INTO gedaechtnis_entfernt SELECT 'abschnitt',id FROM gedaechtnis_abschnitte WHERE gespraech IN "
    "$bereich",
    "INSERT OR IGNORE INTO gedaechtnis_entfernt SELECT 'objekt',id FROM gedaechtnis_objekte WHERE gespraech IN "
    "$bereich",
};

constexpr std::array<const char*, 15> kBereinigen = {
    "DELETE FROM gedaechtnis_vektoren WHERE version IN (SELECT v.id FROM gedaechtnis_versionen v JOIN "
    "gedaechtnis_erinnerungen e ON e.id=v.erinnerung WHERE e.gespraech IN $bereich)",
    "DELETE FROM gedaechtnis_konflikte WHERE erinnerung IN (SELECT id FROM gedaechtnis_erinnerungen WHERE gespraech "
    "IN $bereich)",
    "DELETE FROM gedaechtnis_pflege WHERE erinnerung IN (SELECT id FROM gedaechtnis_erinnerungen WHERE gespraech IN "
    "$bereich)",
    "UPDATE gedaechtnis_versionen SET text='',beleg=0,zitat='',quelle='' WHERE erinnerung IN (SELECT id FROM "
    "gedaechtnis_erinnerungen WHERE gespraech IN $bereich)",
    "UPDATE gedaechtnis_erinnerungen SET schluessel='__bereinigt__:'||id,aktuell=0,gesperrt=1 WHERE gespraech IN "
    "$bereich",
    "DELETE FROM gedaechtnis_zuordnung WHERE faden IN (SELECT id FROM gedaechtnis_faeden WHERE gespraech IN $bereich)",
    "DELETE FROM gedaechtnis_faden_alias WHERE quelle IN (SELECT id FROM gedaechtnis_faeden WHERE gespraech IN "
    "$bereich)",
    "UPDATE gedaechtnis_faeden SET titel='__bereinigt__:'||id WHERE gespraech IN $bereich",
    "UPDATE gedaechtnis_abschnitte SET inhalt='{}',quelle_hash='',modell='',gesperrt=1 WHERE gespraech IN $bereich",
    "UPDATE gedaechtnis_objekte SET inhalt='',hash='bereinigt:'||id WHERE gespraech IN $bereich",
    "UPDATE wissen SET art='bereinigt',text='',quelle='' WHERE gespraech IN $bereich AND art='erinnerung'",
    "DELETE FROM wissen_versionen WHERE id IN (SELECT id FROM wissen WHERE gespraech IN $bereich AND art='bereinigt')",
    "DELETE FROM gedaechtnis_pflege_protokoll WHERE gespraech IN $bereich",
    "UPDATE arbeit SET inhalt='{\"bereinigt\":true}' WHERE gespraech IN $bereich",
    // Rows already rewritten by an earlier clean-up keep their text and so touch no full-text entry.
    "UPDATE nachrichten SET text='[Gedächtnisinhalt bereinigt]' WHERE gespraech IN $bereich AND rolle NOT IN "
    "('nutzer','assistent','freigabe') AND text!='[Gedächtnisinhalt bereinigt]'",
};

// Feeds a text as its length (64-bit little-endian) and its bytes.
void einspeisen(EVP_MD_CTX* ctx, std::string_view text) {
  std::array<unsigned char, 8> laenge{};
  uint64_t n = text.size();
  for (auto& b : laenge) {
    b = static_cast<unsigned char>(n & 0xff);
    n >>= 8;
  }
  EVP_DigestUpdate(ctx, laenge.data(), laenge.size());
  EVP_DigestUpdate(ctx, text.data(), text.size());
}

std::string spalte_json(const sql::Anweisung& st, int i) {
  switch (st.typ(i)) {
    case sql::Typ::ganzzahl: return std::to_string(st.ganzzahl(i).value_or(0));
    case sql::Typ::gleitkomma: return Json(st.gleitkomma(i).value_or(0.0)).dump();
    case sql::Typ::text: return kompakt(Json(st.text(i).value_or(std::string())));
    case sql::Typ::blob: return "[]";
    case sql::Typ::null: return "null";
  }
  return "null";
}

Ergebnis<std::string> zufallsmarke() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected("Zufallsquelle nicht verfügbar.");
  }
  static constexpr char ziffern[] = "0123456789abcdef";
  std::string hex;
  for (auto b : bytes) {
    hex += ziffern[b >> 4];
    hex += ziffern[b & 0xf];
  }
  return hex;
}

}  // namespace

Ergebnis<int64_t> Speicher::bereinigung_zahl(std::string_view anweisung) {
  return zahl(db_, bereich(anweisung), gespraech_);
}

Ergebnis<void> Speicher::aufbewahrung_einstellen(uint32_t tage, bool aktiv, int64_t erwartete_revision) {
  if (tage < 1 || tage > 36'500) return std::unexpected("Aufbewahrung: 1 bis 36.500 Tage wählen.");
  auto t = beginnen(db_, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error());
  auto revision = gedaechtnis_revision();
  if (!revision) return std::unexpected(revision.error());
  if (*revision != erwartete_revision) return std::unexpected("Gedächtnis wurde geändert. Bitte neu laden.");
  MA_PRUEFEN(ok(
      db_.ausfuehren("INSERT INTO gedaechtnis_aufbewahrung SELECT thema,?,? FROM gespraech_themen WHERE gespraech=? ON "
                     "CONFLICT(thema) DO UPDATE SET aktiv=excluded.aktiv,tage=excluded.tage",
                     aktiv, tage, gespraech_)));
  // Raised without an activity stamp: setting a rule is no activity of the archive.
  MA_PRUEFEN(setzen("gedaechtnisRevision", std::to_string(*revision + 1)));
  return festschreiben(*t);
}

Ergebnis<Json> Speicher::aufbewahrung_stand(int64_t jetzt) {
  auto regel = db_.erste(
      "SELECT aktiv,tage FROM gedaechtnis_aufbewahrung WHERE thema=(SELECT thema FROM gespraech_themen WHERE "
      "gespraech=?)",
      [](sql::Anweisung& st) {
        sql::Zeile z(st);
        auto a = z.wahr();
        auto t = z.u32();
        return z.ergebnis(kontext::aufbewahrung::Regel{a, t});
      },
      gespraech_);
  if (!regel) return std::unexpected(regel.error().meldung);
  const auto r = regel->value_or(kontext::aufbewahrung::Regel{});
  auto gespraeche = db_.alle(bereich("SELECT id,titel FROM gespraeche WHERE id IN $bereich ORDER BY id"),
                             objekt({"id", "titel"}), gespraech_);
  if (!gespraeche) return std::unexpected(gespraeche.error().meldung);
  std::array<int64_t, 5> z{};
  constexpr std::array<const char*, 5> zaehlungen = {
      "SELECT count(*) FROM gedaechtnis_erinnerungen e WHERE gespraech IN $bereich AND NOT EXISTS(SELECT 1 FROM "
      "gedaechtnis_entfernt x WHERE x.art='erinnerung' AND x.id=e.id)",
      "SELECT count(*) FROM wissen WHERE gespraech IN $bereich AND art='erinnerung'",
      "SELECT count(*) FROM gedaechtnis_abschnitte a WHERE gespraech IN $bereich AND NOT EXISTS(SELECT 1 FROM "
      "gedaechtnis_entfernt x WHERE x.art='abschnitt' AND x.id=a.id)",
      "SELECT count(*) FROM gedaechtnis_objekte o WHERE gespraech IN $bereich AND NOT EXISTS(SELECT 1 FROM "
      "gedaechtnis_entfernt x WHERE x.art='objekt' AND x.id=o.id)",
      "SELECT max(zeit) FROM (SELECT coalesce(max(zeit),0) AS zeit FROM nachrichten WHERE gespraech IN $bereich UNION "
      "ALL SELECT coalesce(max(zeit),0) FROM wissen WHERE gespraech IN $bereich UNION ALL SELECT "
      "coalesce(max(v.zeit),0) FROM gedaechtnis_versionen v JOIN gedaechtnis_erinnerungen e ON e.id=v.erinnerung "
      "WHERE e.gespraech IN $bereich UNION ALL SELECT coalesce(max(zeit),0) FROM gedaechtnis_pflege_protokoll WHERE "
      "gespraech IN $bereich UNION ALL SELECT coalesce(max(zeit),0) FROM gedaechtnis_aktivitaet WHERE gespraech IN "
      "$bereich UNION ALL SELECT coalesce(max(geprueft),0) FROM gedaechtnis_pflege WHERE erinnerung IN (SELECT id "
      "FROM gedaechtnis_erinnerungen WHERE gespraech IN $bereich))",
  };
  for (std::size_t i = 0; i < zaehlungen.size(); ++i) {
    auto n = bereinigung_zahl(zaehlungen[i]);
    if (!n) return std::unexpected(n.error());
    z[i] = *n;
  }
  const int64_t zuletzt = z[4];
  const int64_t spanne = static_cast<int64_t>(r.tage) * kTagMs;
  const int64_t fruehestens = zuletzt > INT64_MAX - spanne ? INT64_MAX : zuletzt + spanne;

  Json gruende = Json::array();
  if (!r.aktiv) gruende.push_back("Aufbewahrungsregel ist noch nicht aktiviert.");
  if (jetzt < fruehestens) gruende.push_back("Das gesamte Themenarchiv ruht noch nicht lange genug.");
  if (z[0] + z[1] + z[2] + z[3] == 0) gruende.push_back("Keine zu bereinigenden Gedächtnisinhalte vorhanden.");
  constexpr std::array<Schutz, 4> schutz = {{
      {"SELECT count(*) FROM arbeit WHERE gespraech IN $bereich AND status NOT IN ('erledigt','abgebrochen','fehler')",
       "Laufende oder noch nicht geklärte Arbeit schützt dieses Archiv."},
      {"SELECT count(*) FROM aktionen WHERE gespraech IN $bereich AND status NOT IN "
       "('erledigt','abgelehnt','abgelaufen','fehler')",
       "Offene Freigaben oder unklare Aktionsausgänge müssen zuerst geklärt werden."},
      {"SELECT count(*) FROM gedaechtnis_pflege p JOIN gedaechtnis_erinnerungen e ON e.id=p.erinnerung WHERE "
       "e.gespraech IN $bereich AND p.wichtig=1",
       "Angeheftete Erinnerungen schützen dieses Archiv."},
      {"SELECT count(*) FROM gedaechtnis_konflikte k JOIN gedaechtnis_erinnerungen e ON e.id=k.erinnerung WHERE "
       "e.gespraech IN $bereich AND k.status='offen'",
       "Offene Widersprüche müssen zuerst geklärt werden."},
  }};
  for (const auto& s : schutz) {
    auto n = bereinigung_zahl(s.anweisung);
    if (!n) return std::unexpected(n.error());
    if (*n > 0) gruende.push_back(s.text);
  }
  int64_t quer = 0;
  for (const auto* anweisung : kQuerbezuege) {
    auto n = bereinigung_zahl(anweisung);
    if (!n) return std::unexpected(n.error());
    quer += *n;
  }
  if (quer > 0) {
    gruende.push_back(
        "Bezüge zu anderen Themenarchiven schützen diese Inhalte. Bitte die zusammengehörigen Gespräche zuerst wieder "
        "verknüpfen.");
  }
  constexpr std::array<const char*, 4> weitere = {
      "SELECT count(*) FROM gedaechtnis_versionen v JOIN gedaechtnis_erinnerungen e ON e.id=v.erinnerung WHERE "
      "e.gespraech IN $bereich AND NOT EXISTS(SELECT 1 FROM gedaechtnis_entfernt x WHERE x.art='erinnerung' AND "
      "x.id=e.id)",
      "SELECT count(*) FROM gedaechtnis_vektoren v JOIN gedaechtnis_versionen f ON f.id=v.version JOIN "
      "gedaechtnis_erinnerungen e ON e.id=f.erinnerung WHERE e.gespraech IN $bereich",
      "SELECT count(*) FROM nachrichten WHERE gespraech IN $bereich AND rolle IN ('nutzer','assistent')",
      "SELECT count(*) FROM aktionen WHERE gespraech IN $bereich",
  };
  std::array<int64_t, 4> w2{};
  for (std::size_t i = 0; i < weitere.size(); ++i) {
    auto n = bereinigung_zahl(weitere[i]);
    if (!n) return std::unexpected(n.error());
    w2[i] = *n;
  }
  auto revision = gedaechtnis_revision();
  if (!revision) return std::unexpected(revision.error());
  auto th = thema();
  if (!th) return std::unexpected(th.error());
  Json aus;
  aus["erhalten"] = Json{{"aktionsprotokolle", w2[3]}, {"originale", w2[2]}};
  aus["fruehestens"] = fruehestens;
  aus["gespraeche"] = *gespraeche;
  aus["hinweis"] =
      "Die Inhalte dieses gesamten Themenarchivs und seine Ableitungen werden aus dem Gedächtnis entfernt. "
      "Ursprüngliche Chats, Aktionsprotokolle, persönliche Regeln und globaler Altbestand bleiben erhalten. Alte "
      "Chatstellen werden für Gedächtnissuche, Analyse und Modellkontext gesperrt. Neue Nachrichten können wieder neue "
      "Erinnerungen bilden. Keine Löschung in RAG/CRM, Exporten oder Sicherungen; keine sichere Datenträgerlöschung.";
  aus["moeglich"] = gruende.empty();
  aus["regel"] = Json{{"aktiv", r.aktiv}, {"tage", r.tage}};
  aus["revision"] = *revision;
  aus["schutzgruende"] = std::move(gruende);
  aus["thema"] = std::move(*th);
  aus["umfang"] = Json{{"abschnitte", z[2]}, {"erinnerungen", z[0]}, {"manuell", z[1]},
                       {"objekte", z[3]},    {"vektoren", w2[1]},    {"versionen", w2[0]}};
  aus["zuletzt"] = zuletzt;
  return aus;
}

Ergebnis<std::string> Speicher::bereinigungsabdruck(const Json& stand) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected("SHA-256 nicht verfügbar.");
  const std::string text = kompakt(stand);
  EVP_DigestUpdate(ctx.get(), text.data(), text.size());
  for (const auto& tabelle : kAbdruckTabellen) {
    const std::string_view name = tabelle.name;
    EVP_DigestUpdate(ctx.get(), name.data(), name.size());
    auto st = db_.vorbereiten(bereich(tabelle.anweisung));
    if (!st) return std::unexpected(st.error().meldung);
    MA_PRUEFEN(w(st->binde(1, gespraech_)));
    for (;;) {
      auto s = st->schritt();
      if (!s) return std::unexpected(s.error().meldung);
      if (!*s) break;
      for (int i = 0; i < st->spalten(); ++i) einspeisen(ctx.get(), spalte_json(*st, i));
    }
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int laenge = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &laenge);
  static constexpr char ziffern[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < laenge; ++i) {
    hex += ziffern[digest[i] >> 4];
    hex += ziffern[digest[i] & 0xf];
  }
  return hex;
}

Ergebnis<Json> Speicher::bereinigung_vorschau(int64_t jetzt) {
  auto t = beginnen(db_, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error());
  auto stand = aufbewahrung_stand(jetzt);
  if (!stand) return std::unexpected(stand.error());
  auto abdruck = bereinigungsabdruck(*stand);
  if (!abdruck) return std::unexpected(abdruck.error());
  auto marke = zufallsmarke();
  if (!marke) return std::unexpected(marke.error());
  MA_PRUEFEN(ok(db_.ausfuehren("DELETE FROM gedaechtnis_loeschvorschau WHERE ablauf<? AND ergebnis IS NULL", jetzt)));
  const int64_t ablauf = jetzt > INT64_MAX - 600'000 ? INT64_MAX : jetzt + 600'000;
  // A plain insert: a token that already exists is refused, never overwritten.
  MA_PRUEFEN(ok(db_.ausfuehren("INSERT INTO gedaechtnis_loeschvorschau VALUES(?,?,?,?,?,NULL)", *marke, gespraech_,
                               mitglied((*stand)["thema"], "id").value_or(0), *abdruck, ablauf)));
  (*stand)["marke"] = *marke;
  (*stand)["ablauf"] = ablauf;
  MA_PRUEFEN(festschreiben(*t));
  return std::move(*stand);
}

Ergebnis<Json> Speicher::bereinigung_ausfuehren(std::string_view marke, int64_t jetzt) {
  auto t = beginnen(db_, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error());
  auto vorschau = db_.erste(
      "SELECT thema,abdruck,ablauf,ergebnis FROM gedaechtnis_loeschvorschau WHERE marke=? AND gespraech=?",
      [](sql::Anweisung& st) {
        sql::Zeile z(st);
        auto thema = z.ganzzahl();
        auto abdruck = z.text();
        auto ablauf = z.ganzzahl();
        auto ergebnis = z.text_opt();
        return z.ergebnis(std::tuple{thema, abdruck, ablauf, ergebnis});
      },
      marke, gespraech_);
  if (!vorschau) return std::unexpected(vorschau.error().meldung);
  if (!*vorschau) return std::unexpected("Bitte zuerst eine Löschvorschau für dieses Gespräch erstellen.");
  const auto& [thema_id, abdruck, ablauf, ergebnis] = **vorschau;
  if (ergebnis) return json_lesen(*ergebnis);
  if (ablauf < jetzt) return std::unexpected("Die Löschvorschau ist abgelaufen. Bitte neu prüfen.");
  auto stand = aufbewahrung_stand(jetzt);
  if (!stand) return std::unexpected(stand.error());
  constexpr std::string_view weiter =
      "Seit der Vorschau wurde weitergearbeitet. Bitte eine neue Löschvorschau erstellen.";
  if (mitglied((*stand)["thema"], "id") != thema_id) return std::unexpected(std::string(weiter));
  auto jetzt_abdruck = bereinigungsabdruck(*stand);
  if (!jetzt_abdruck) return std::unexpected(jetzt_abdruck.error());
  if (*jetzt_abdruck != abdruck) return std::unexpected(std::string(weiter));
  if ((*stand)["moeglich"] != Json(true)) {
    return std::unexpected("Das Themenarchiv ist geschützt. Bitte die Gründe in der Vorschau prüfen.");
  }
  for (const auto* anweisung : kMarken) MA_PRUEFEN(ok(db_.ausfuehren(bereich(anweisung), gespraech_)));
  for (const auto* anweisung : kBereinigen) MA_PRUEFEN(ok(db_.ausfuehren(bereich(anweisung), gespraech_)));
  for (const auto& g : (*stand)["gespraeche"]) {
    const int64_t id = mitglied(g, "id").value_or(0);
    MA_PRUEFEN(ok(db_.ausfuehren(
        "INSERT INTO gedaechtnis_suche(gedaechtnis_suche,rowid,text) SELECT 'delete',id,text FROM nachrichten WHERE "
        "gespraech=?1 AND id>coalesce((SELECT bis FROM gedaechtnis_bereinigt WHERE gespraech=?1),0)",
        id)));
    MA_PRUEFEN(ok(db_.ausfuehren(
        "INSERT INTO gedaechtnis_bereinigt SELECT ?1,coalesce(max(id),0),?2 FROM nachrichten WHERE gespraech=?1 ON "
        "CONFLICT(gespraech) DO UPDATE SET bis=excluded.bis,zeit=excluded.zeit",
        id, jetzt)));
    for (const char* name : {"kontextStand", "analyseHinweis", "kompressionHinweis", "live"}) {
      MA_PRUEFEN(ok(db_.ausfuehren("DELETE FROM meta WHERE id=?", fmt::format("{}:{}", name, id))));
    }
  }
  MA_PRUEFEN(revision_erhoehen());
  auto revision = gedaechtnis_revision();
  if (!revision) return std::unexpected(revision.error());
  Json aus = {{"bereinigt", true},
              {"thema", thema_id},
              {"umfang", (*stand)["umfang"]},
              {"zeit", jetzt},
              {"revision", *revision}};
  MA_PRUEFEN(ok(db_.ausfuehren("UPDATE gedaechtnis_loeschvorschau SET ergebnis=? WHERE marke=?", kompakt(aus), marke)));
  MA_PRUEFEN(festschreiben(*t));
  return aus;
}

Ergebnis<std::vector<Json>> Speicher::aufbewahrung_faellige(int64_t jetzt) {
  auto vertreter = db_.alle(
      "SELECT min(g.gespraech) FROM gedaechtnis_aufbewahrung a JOIN gespraech_themen g ON g.thema=a.thema WHERE "
      "a.aktiv=1 GROUP BY a.thema",
      zahl0);
  if (!vertreter) return std::unexpected(vertreter.error().meldung);
  auto eigenes = zahl(db_, "SELECT thema FROM gespraech_themen WHERE gespraech=?", gespraech_);
  std::vector<Json> aus;
  for (auto g : *vertreter) {
    if (aus.size() >= 5) break;
    auto thema_id = zahl(db_, "SELECT thema FROM gespraech_themen WHERE gespraech=?", g);
    if (!thema_id) return std::unexpected(thema_id.error());
    if (eigenes && *thema_id == *eigenes) continue;
    const std::string datei = db_.dateiname();
    if (datei.empty()) return std::unexpected("Speicherpfad fehlt.");
    auto zweite = sql::Verbindung::oeffnen(datei, sql::Zugriff::nur_lesen);
    if (!zweite) return std::unexpected(std::move(zweite.error().meldung));
    MA_PRUEFEN(w(zweite->skript("PRAGMA busy_timeout = 5000")));
    Speicher leser(std::move(*zweite));
    leser.gespraech_ = g;
    auto stand = leser.aufbewahrung_stand(jetzt);
    if (!stand) return std::unexpected(stand.error());
    if ((*stand)["moeglich"] == Json(true)) {
      aus.push_back(Json{{"gespraech", g}, {"thema", (*stand)["thema"]}, {"umfang", (*stand)["umfang"]}});
    }
  }
  return aus;
}

}  // namespace korbel::mitarbeiter::speicher
