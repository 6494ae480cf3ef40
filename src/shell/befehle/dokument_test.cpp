#include "shell/befehle/dokument.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "dokument/testpaket.hpp"
#include "shell/befehle/mail_testhilfe.hpp"
#include "shell/betrachter.hpp"

namespace korbel::mailtest {
namespace {

using namespace std::string_literals;

class DokumentTest : public MailTest {
 protected:
  std::string pfad(const std::string& name) { return (dir.pfad() / name).string(); }
  std::string arg_pfad(const std::string& name) {
    return korbel_basis::json::Schreiber().objekt().schluessel("pfad").text(pfad(name)).ende().ergebnis();
  }
};

TEST_F(DokumentTest, ZeigbarUndNichtZeigbareNamen) {
  EXPECT_EQ(json("dokument_zeigbar", R"({"name":"Bericht.DOCX"})"), "true");
  EXPECT_EQ(json("dokument_zeigbar", R"({"name":"Bericht.doc"})"), "false");
  EXPECT_EQ(json("dokument_zeigbar", R"({"name":"notiz.TXT"})"), "true");
  const std::string zehn =
      "„archiv.zip“ kann Vexo Pavon nicht selbst anzeigen — es zeigt Word, Excel,          "
      "Textdateien, Bilder, PDF und Videos.";
  EXPECT_EQ(json("datei_ansehen", R"({"name":"archiv.zip","inhalt":[1,2]})"), fehler(zehn));
  // The attachment is never asked for: the fake mailbox would answer "not found".
  EXPECT_EQ(json("anhang_ansehen", R"({"id":"m1","konto":null,"anhang":"a1","name":"archiv.zip"})"), fehler(zehn));
  std::ofstream(pfad("archiv.zip")) << "PK";
  EXPECT_EQ(json("dokument_lesen", arg_pfad("archiv.zip")),
            fehler("„archiv.zip“ kann Vexo Pavon nicht selbst anzeigen — es zeigt Word, Excel,              "
                   "Textdateien, Bilder, PDF und Videos."));
}

TEST_F(DokumentTest, AnhangAusDemHauptpostfach) {
  fake->anhang_setzen(ki::ItemId{"m1"}, "a1", kb::Anhanginhalt{"application/octet-stream", "Hallo"});
  EXPECT_EQ(json("anhang_ansehen", R"({"id":"m1","konto":null,"anhang":"a1","name":"gruss.txt"})"),
            R"({"art":"klartext","name":"gruss.txt","klartext":{"text":"Hallo","kodierung":"UTF-8","warnungen":[]}})");
  auto r = rufen("anhang_ansehen", R"({"id":"m1","anhang":"fehlt","name":"gruss.txt"})");
  EXPECT_FALSE(r.ok);
  // The core's lock is free again after the fetch.
  EXPECT_TRUE(zustand->kern->sperren());
}

TEST_F(DokumentTest, AnhangMitVergiftetemKern) {
  testhilfe::vergiften(*zustand->kern);
  EXPECT_EQ(json("anhang_ansehen", R"({"id":"m1","anhang":"a1","name":"gruss.txt"})"), fehler(kVergiftet));
}

TEST_F(DokumentTest, LokaleDateienUndVideos) {
  std::ofstream(pfad("brief.docx")) << "%PDF-1.7";
  EXPECT_EQ(json("dokument_lesen", arg_pfad("brief.docx")),
            fehler("Die Datei ist kein gültiges Office-Dokument: sie fängt nicht an wie eine .docx- oder .xlsx-Datei"));
  std::filesystem::create_directory(pfad("ordner.pdf"));
  EXPECT_EQ(json("dokument_lesen", arg_pfad("ordner.pdf")), fehler("„ordner.pdf“ ist keine Datei."));
  { std::ofstream f(pfad("gross.pdf")); }
  std::filesystem::resize_file(pfad("gross.pdf"), 50 * 1'048'576);
  EXPECT_EQ(json("dokument_lesen", arg_pfad("gross.pdf")),
            fehler("Das Dokument ist grösser, als der Betrachter zulässt (das PDF — 50 MB, gezeigt werden bis 48 MB). "
                   "Zum Ansehen bitte in einem Office-Programm öffnen."));

  std::ofstream(pfad("film.mov")) << "\0\0\0\x14"
                                     "ftypqt  "s;
  EXPECT_EQ(json("dokument_lesen", arg_pfad("film.mov")),
            fehler("Die Datei ist kein MP4, WebM oder Ogg — andere Formate spielt die                      Anzeige "
                   "nicht ab, dafür gibt es das Standardprogramm."));
  std::ofstream(pfad("film.mp4")) << "\0\0\0\x18"
                                     "ftypisom"s;
  std::filesystem::resize_file(pfad("film.mp4"), 2'000'000'000);
  std::string freigegeben;
  medienfreigabe_setzen([&](const std::filesystem::path& p, std::string_view art) {
    freigegeben = p.string() + " " + std::string(art);
    return std::expected<std::string, std::string>("http://127.0.0.1:9/m/abc");
  });
  EXPECT_EQ(
      json("dokument_lesen", arg_pfad("film.mp4")),
      R"({"art":"video","name":"film.mp4","video":{"art":"video/mp4","daten":"","bytes":2000000000,"url":"http://127.0.0.1:9/m/abc"}})");
  EXPECT_EQ(freigegeben, pfad("film.mp4") + " video/mp4");
  medienfreigabe_setzen([](const std::filesystem::path&, std::string_view) {
    return std::expected<std::string, std::string>(std::unexpected("Der Medienserver nimmt nichts mehr an."));
  });
  EXPECT_EQ(json("dokument_lesen", arg_pfad("film.mp4")), fehler("Der Medienserver nimmt nichts mehr an."));
  // Without a media server a small video travels as Base64, a large one gets the reader's size text.
  medienfreigabe_setzen(nullptr);
  EXPECT_EQ(json("dokument_lesen", arg_pfad("film.mp4")),
            fehler("„film.mp4“ ist 1907 MB gross — der Betrachter nimmt bis 64 MB."));
  std::filesystem::resize_file(pfad("film.mp4"), 12);
  EXPECT_EQ(
      json("dokument_lesen", arg_pfad("film.mp4")),
      R"({"art":"video","name":"film.mp4","video":{"art":"video/mp4","daten":"AAAAGGZ0eXBpc29t","bytes":12,"url":""}})");
}

TEST_F(DokumentTest, BytesDerOberflaeche) {
  EXPECT_EQ(json("datei_ansehen", R"({"name":"a.pdf","inhalt":[37,80,68,70,45]})"),
            R"({"art":"pdf","name":"a.pdf","pdf":{"daten":"JVBERi0=","bytes":5}})");
  // Argument texts over 64 MiB are refused by the dispatcher before any list is built.
  std::string gross = R"({"name":"a.txt","inhalt":[)";
  gross.reserve(64 * 1'048'576 + 16);
  while (gross.size() <= 64 * 1'048'576) gross += "1,";
  gross += "1]}";
  EXPECT_EQ(json("datei_ansehen", gross),
            fehler("Befehl „datei_ansehen“: Die Angaben sind zu groß (höchstens 64 MiB)."));
}

}  // namespace
}  // namespace korbel::mailtest
