#include "app/plugin/pruefliste.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include "app/plugin/testpaket.hpp"
#include "app/plugin/datei.hpp"
#include "basis/sha256.hpp"

namespace korbel_app::plugin {
namespace {

namespace fs = std::filesystem;
using testhilfe::schreiben;

class PluginPruefliste : public ::testing::Test {
 protected:
  api::testhilfe::Verzeichnis v;
  fs::path ordner() const { return v.pfad(); }
  // Writes the list and answers a manifest whose `pruefsumme` names its raw bytes.
  Manifest mit_liste(const std::string& liste) {
    schreiben(ordner() / "dateien.sha256", liste);
    Manifest m;
    m.name = "Chat";
    m.pruefsumme = "sha256:" + korbel_basis::sha256::hex(liste);
    return m;
  }
  std::string pruefen(const Manifest& m) {
    auto r = pruefsummen_pruefen(ordner(), m);
    return r ? std::to_string(*r) : r.error().text();
  }
};

TEST_F(PluginPruefliste, ZeilenformenUndZaehlung) {
  schreiben(ordner() / "a.html", "A");
  schreiben(ordner() / "ordner/b c.js", "B");
  ASSERT_EQ(::mkfifo((ordner() / "rohr").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", ordner() / "null");
  const auto a = korbel_basis::sha256::hex("A"), b = korbel_basis::sha256::hex("B");
  std::string gross = a;
  for (auto& c : gross) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::pair<std::string, std::string> faelle[] = {
      {a + "  a.html\n" + b + "  ordner/b c.js\n", "2"},
      {"\r\n \t" + a + "  a.html\t\r\n\n\n  " + b + "  ordner/b c.js", "2"},
      {gross + "  a.html\n" + a + "  a.html\n", "2"},
      {"", "0"},
      {"\n  \n\t\n", "0"},
      {a + " *a.html\n", "Ablage: Unbrauchbare Zeile in dateien.sha256: " + a + " *a.html"},
      {a + "   a.html\n", "Ablage:  a.html fehlt im Paket oder ist unlesbar: Datei oder Ordner nicht gefunden"},
      {a + "  ../a.html\n",
       "Ablage: Das Plugin-Manifest ist unbrauchbar: „dateien.sha256“ ist kein Pfad im Paket (../a.html)."},
      {a + "  /etc/passwd\n",
       "Ablage: Das Plugin-Manifest ist unbrauchbar: „dateien.sha256“ ist kein Pfad im Paket (/etc/passwd)."},
      {a + "  ordner//a.html\n",
       "Ablage: Das Plugin-Manifest ist unbrauchbar: „dateien.sha256“ ist kein Pfad im Paket (ordner//a.html)."},
      {a + "  ordner\\a.html\n",
       "Ablage: Das Plugin-Manifest ist unbrauchbar: „dateien.sha256“ ist kein Pfad im Paket (ordner\\a.html)."},
      {a + "  c:a.html\n",
       "Ablage: Das Plugin-Manifest ist unbrauchbar: „dateien.sha256“ ist kein Pfad im Paket (c:a.html)."},
      {a + "  ordner\n", "Ablage: ordner fehlt im Paket oder ist unlesbar: keine gewöhnliche Datei"},
      // A FIFO would block the check for ever, a link to a device would never end.
      {a + "  rohr\n", "Ablage: rohr fehlt im Paket oder ist unlesbar: keine gewöhnliche Datei"},
      {a + "  null\n", "Ablage: null fehlt im Paket oder ist unlesbar: keine gewöhnliche Datei"},
      {b + "  a.html\n", "Ablage: a.html stimmt nicht mit der Prüfliste überein — das Paket ist beschädigt."},
      {a + "  a.html\n" + b + "  a.html\n",
       "Ablage: a.html stimmt nicht mit der Prüfliste überein — das Paket ist beschädigt."},
  };
  for (const auto& [liste, erwartet] : faelle) EXPECT_EQ(pruefen(mit_liste(liste)), erwartet) << liste;
}

TEST_F(PluginPruefliste, KetteZumManifest) {
  auto m = mit_liste("");
  const auto leer = korbel_basis::sha256::hex("");
  m.pruefsumme = "SHA256:" + leer;
  EXPECT_EQ(pruefen(m), "Ablage: Das Manifest nennt keine Prüfsumme der Form „sha256:…“.");
  m.pruefsumme = "sha256";
  EXPECT_EQ(pruefen(m), "Ablage: Das Manifest nennt keine Prüfsumme der Form „sha256:…“.");
  m.pruefsumme = "sha256:";
  EXPECT_EQ(pruefen(m), "Ablage: Die Prüfliste von „Chat“ passt nicht zum Manifest (erwartet , gefunden " + leer +
                            "). Das Paket ist unterwegs verändert worden — bitte neu holen.");
  m.pruefsumme = "sha256:" + korbel_basis::sha256::hex("x");
  schreiben(ordner() / "dateien.sha256", "x\n");
  EXPECT_EQ(pruefen(m), "Ablage: Die Prüfliste von „Chat“ passt nicht zum Manifest (erwartet " +
                            korbel_basis::sha256::hex("x") + ", gefunden " + korbel_basis::sha256::hex("x\n") +
                            "). Das Paket ist unterwegs verändert worden — bitte neu holen.");
  fs::remove(ordner() / "dateien.sha256");
  EXPECT_EQ(pruefen(m), "Ablage: " + (ordner() / "dateien.sha256").string() +
                            " liess sich nicht lesen: Datei oder Ordner nicht gefunden");
}

TEST_F(PluginPruefliste, SignaturUeberManifestUndListe) {
  testhilfe::Herausgeber h, fremd;
  Manifest m;
  m.name = "Chat";
  const std::string fehlt =
      "Ablage: „Chat“ ist nicht unterschrieben (herausgeber.pub oder dateien.sha256.sig fehlt) — "
      "ein Plugin ohne Unterschrift seines Herausgebers wird nicht eingespielt.";
  const std::string falsch =
      "Ablage: Die Unterschrift von „Chat“ ist ungültig — das Paket stammt nicht vom genannten "
      "Herausgeber oder wurde verändert.";
  const Unterschrieben echt{h.schluessel() + "\n", h.unterschreiben(zu_unterschreiben("{}", "liste")), "{}", "liste"};
  EXPECT_EQ(signatur_pruefen(echt, m).value(), h.schluessel());
  auto ohne_schluessel = echt, ohne_signatur = echt;
  ohne_schluessel.schluessel.reset();
  ohne_signatur.signatur.reset();
  for (const auto& u : {ohne_schluessel, ohne_signatur}) EXPECT_EQ(signatur_pruefen(u, m).error().text(), fehlt);
  const std::function<void(Unterschrieben&)> verfaelscht[] = {
      [](Unterschrieben& u) { u.manifest = "{ }"; },
      [](Unterschrieben& u) { u.liste = "liste\n"; },
      [&](Unterschrieben& u) { u.schluessel = fremd.schluessel(); },
      [](Unterschrieben& u) { u.signatur = "kein base64!"; },
      [&](Unterschrieben& u) { u.signatur = fremd.unterschreiben(zu_unterschreiben("{}", "liste")); },
  };
  for (std::size_t i = 0; i < std::size(verfaelscht); ++i) {
    auto u = echt;
    verfaelscht[i](u);
    EXPECT_EQ(signatur_pruefen(u, m).error().text(), falsch) << i;
  }
}

// The list read from memory as from the folder: tied to the manifest, every path a package path; no file is read.
TEST_F(PluginPruefliste, ListeAusDemSpeicher) {
  const std::string liste =
      korbel_basis::sha256::hex("a") + "  a.txt\r\n\n  " + korbel_basis::sha256::hex("b") + "  ordner/b.txt\t\n";
  Manifest m;
  m.name = "Chat";
  m.pruefsumme = "sha256:" + korbel_basis::sha256::hex(liste);
  EXPECT_EQ(pruefliste_lesen(liste, m).value(), (std::vector<std::string>{"a.txt", "ordner/b.txt"}));
  const std::string hinaus = korbel_basis::sha256::hex("a") + "  ../a.txt\n";
  m.pruefsumme = "sha256:" + korbel_basis::sha256::hex(hinaus);
  EXPECT_EQ(pruefliste_lesen(hinaus, m).error().text(),
            "Ablage: Das Plugin-Manifest ist unbrauchbar: „dateien.sha256“ ist kein Pfad im Paket (../a.txt).");
  EXPECT_TRUE(pruefliste_lesen(liste, m).error().text().starts_with("Ablage: Die Prüfliste von „Chat“ passt nicht"));
}

TEST_F(PluginPruefliste, GroesseVon) {
  EXPECT_EQ(groesse_von(ordner() / "gibtsnicht"), 0u);
  schreiben(ordner() / "a", "12345");
  schreiben(ordner() / "b/c/d", "123");
  schreiben(ordner() / "b/e", "1");
  EXPECT_EQ(groesse_von(ordner()), 9u);
}

}  // namespace
}  // namespace korbel_app::plugin
