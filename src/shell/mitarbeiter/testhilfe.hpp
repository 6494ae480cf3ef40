#pragma once
// For the agent store's tests only: a store in a private temporary directory and result checks.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/mitarbeiter/kontext/gedaechtnis.hpp"
#include "shell/mitarbeiter/speicher.hpp"
#include "store/testhilfe.hpp"

namespace korbel::mitarbeiter::testhilfe {

using korbel_store::testhilfe::TempVerzeichnis;
using speicher::Json;
using speicher::Speicher;

// The value of a successful call; a failure fails the test with its text.
template <class T>
T ok(speicher::Ergebnis<T> r) {
  EXPECT_TRUE(r.has_value()) << r.error();
  if constexpr (!std::is_void_v<T>) return r ? std::move(*r) : T{};
}

// The error text of a call that must fail.
template <class T>
std::string fehler(speicher::Ergebnis<T> r) {
  EXPECT_FALSE(r.has_value());
  return r ? std::string() : r.error();
}

inline Speicher oeffnen(const TempVerzeichnis& dir) {
  auto s = Speicher::oeffnen(dir.pfad());
  if (!s) ADD_FAILURE() << s.error();
  return std::move(*s);
}

// A single integer the query yields.
inline int64_t zahl(Speicher& s, const char* anweisung) {
  auto r = s.verbindung().erste(anweisung, [](korbel_store::sqlite::Anweisung& st) { return st.ganzzahl(0); });
  EXPECT_TRUE(r && *r) << anweisung;
  return r && *r ? **r : -1;
}

inline std::string text(Speicher& s, const char* anweisung) {
  auto r = s.verbindung().erste(anweisung, [](korbel_store::sqlite::Anweisung& st) { return st.text(0); });
  EXPECT_TRUE(r && *r) << anweisung;
  return r && *r ? **r : std::string();
}

inline void sql(Speicher& s, const char* skript) {
  auto r = s.verbindung().skript(skript);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().meldung);
}

// The memory "Budget 1200" of customer 4711, analysed from its own user message for work item 1; its id.
inline int64_t kundenbudget(Speicher& s) {
  const auto m = ok(s.nachricht("nutzer", "Das Budget von Kunde 4711 ist 1200.", 10));
  kontext::ThemenAnalyse a;
  a.themen.push_back({"Kunde 4711", 0.9});
  a.fakten.push_back(
      {"Kunde 4711", "kunde-4711/budget", "Budget 1200", "Budget von Kunde 4711 ist 1200", 0, 0.9, "neu"});
  ok(s.analyse_speichern(m, 1, ok(s.gedaechtnis_revision()), a, {}, "testmodell"));
  return zahl(s, "SELECT max(id) FROM gedaechtnis_erinnerungen");
}

// A source reference that reads customer 4711 with the tool "kunde" of connection "crm" and expects budget 1200.
inline Json kundenreferenz() {
  return Json{{"anbindung", "crm"},
              {"werkzeug", "kunde"},
              {"mandant", ""},
              {"konto", ""},
              {"objekttyp", "Kunde"},
              {"kennung", "4711"},
              {"argumente", {{"id", 4711}}},
              {"kennungArgument", "/id"},
              {"mandantArgument", ""},
              {"kontoArgument", ""},
              {"kennungPfad", "/id"},
              {"mandantPfad", ""},
              {"kontoPfad", ""},
              {"wertPfad", "/budget"},
              {"erwarteterWert", 1200}};
}

// A store with a finished chat work item 1, the basis of the memory tests.
class MitChat : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.emplace(oeffnen(dir_));
    ok(s().auftrag("chat", Json{{"nachricht", 1}}, 1));
    ok(s().status(1, "erledigt"));
  }
  Speicher& s() { return *s_; }

  TempVerzeichnis dir_;
  std::optional<Speicher> s_;
};

}  // namespace korbel::mitarbeiter::testhilfe
