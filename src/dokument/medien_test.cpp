#include <gtest/gtest.h>

#include "dokument/bild.hpp"
#include "dokument/pdf.hpp"
#include "dokument/video.hpp"

namespace korbel_dokument {
namespace {

using namespace std::string_literals;

TEST(Medien, BildartAusDenErstenBytes) {
  struct Fall {
    std::string bytes;
    std::optional<std::string_view> art;
  };
  for (const auto& f : std::vector<Fall>{
           {"\x89PNG\r\n\x1A\n", "image/png"},
           {"\x89PNG\r\n\x1A", std::nullopt},
           {"\xFF\xD8\xFF", "image/jpeg"},
           {"GIF87a", "image/gif"},
           {"GIF89a", "image/gif"},
           {"GIF88a", std::nullopt},
           {"BM", "image/bmp"},
           {"RIFF\0\0\0\0WEBP"s, "image/webp"},
           {"RIFF\0\0\0\0WAVE"s, std::nullopt},
       }) {
    EXPECT_EQ(bild::art_aus_bytes(f.bytes), f.art) << f.bytes;
  }
  auto b = bild::lesen("\x89PNG\r\n\x1A\nxyz");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->art, "image/png");
  EXPECT_EQ(b->daten, "iVBORw0KGgp4eXo=");
  EXPECT_EQ(b->bytes, 11u);
  EXPECT_EQ(bild::lesen("text").error(),
            Fehler::kein_office(
                "sie fängt nicht an wie ein PNG, JPEG, GIF, BMP oder WebP — der Name sagt Bild, der Inhalt nicht"));
  std::string gross(bild::kHoechst, 'x');
  gross.replace(0, 2, "BM");
  EXPECT_TRUE(bild::lesen(gross));
  gross.push_back('x');
  EXPECT_EQ(bild::lesen(std::move(gross)).error(), Fehler::zu_gross("das Bild — 24 MB, gezeigt werden bis 24 MB"));
}

TEST(Medien, VideoartAusDenErstenBytes) {
  struct Fall {
    std::string bytes;
    std::optional<std::string_view> art;
  };
  for (const auto& f : std::vector<Fall>{
           {"\0\0\0\x18"
            "ftypisom"s,
            "video/mp4"},
           {"\0\0\0\x14"
            "ftypqt  "s,
            std::nullopt},
           {"\x1A\x45\xDF\xA3", "video/webm"},
           {"OggS", "video/ogg"},
           {"Ogg", std::nullopt},
           {"RIFFxxxxAVI "s, std::nullopt},
       }) {
    EXPECT_EQ(video::art_aus_bytes(f.bytes), f.art);
  }
  const auto kein = Fehler::kein_office(
      "sie ist kein MP4, WebM oder Ogg — andere Formate spielt die Anzeige nicht ab, dafür gibt es den Knopf ins "
      "Standardprogramm");
  EXPECT_EQ(video::lesen("\0\0\0\x14"
                         "ftypqt  "s)
                .error(),
            kein);
  std::string webm(video::kHoechst, '\0');
  webm.replace(0, 4, "\x1A\x45\xDF\xA3");
  auto v = video::lesen(webm);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->art, "video/webm");
  EXPECT_TRUE(v->url.empty());
  webm.push_back('\0');
  EXPECT_EQ(video::lesen(std::move(webm)).error(),
            Fehler::zu_gross("das Video — 64 MB, abgespielt werden bis 64 MB. Grössere Videos gehen über den Knopf "
                             "daneben ins Standardprogramm"));
}

TEST(Medien, PdfKopfInnerhalbDerErsten1024Bytes) {
  const auto kein = Fehler::kein_office("sie fängt nicht an wie ein PDF — der Name sagt PDF, der Inhalt nicht");
  EXPECT_TRUE(pdf::lesen(std::string(300, 'j') + "%PDF-1.4\n"));
  EXPECT_TRUE(pdf::lesen(std::string(1'019, 'j') + "%PDF-1.4\n"));
  EXPECT_EQ(pdf::lesen(std::string(1'020, 'j') + "%PDF-1.4\n").error(), kein);
  EXPECT_EQ(pdf::lesen("%PDF").error(), kein);
  auto p = pdf::lesen("%PDF-");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->daten, "JVBERi0=");
  std::string gross(pdf::kHoechst + 1, ' ');
  EXPECT_EQ(pdf::lesen(gross).error(), Fehler::zu_gross("das PDF — 48 MB, gezeigt werden bis 48 MB"));
  gross.pop_back();
  gross.replace(0, 5, "%PDF-");
  EXPECT_TRUE(pdf::lesen(std::move(gross)));
}

TEST(Medien, Endungen) {
  EXPECT_TRUE(pdf::nach_endung("A.PDF"));
  EXPECT_TRUE(bild::nach_endung(".jpeg"));
  EXPECT_FALSE(bild::nach_endung("bild.tiff"));
  EXPECT_TRUE(video::nach_endung("film.MoV"));
  EXPECT_FALSE(video::nach_endung("film.avi"));
}

}  // namespace
}  // namespace korbel_dokument
