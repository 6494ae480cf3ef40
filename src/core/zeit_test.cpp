#include "core/zeit.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace zeit = korbel_core::zeit;

namespace {

constexpr int64_t tag_ms = 86'400'000;

TEST(Zeit, IsoAusZeitSchreibtUtcMitGanzenSekunden) {
  struct Fall {
    int64_t ms;
    std::string erwartet;
  };
  const std::vector<Fall> faelle{
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {999, "1970-01-01T00:00:00Z"},
      {-1'000, "1969-12-31T23:59:59Z"},
      {-1'001, "1969-12-31T23:59:58Z"},
      {1'709'200'800'000, "2024-02-29T10:00:00Z"},
      {951'818'400'000, "2000-02-29T10:00:00Z"},
      {-62'009'366'400'000, "0005-01-01T00:00:00Z"},
      {-62'135'596'800'000, "0001-01-01T00:00:00Z"},
      {-62'135'596'800'001, "0000-12-31T23:59:59Z"},
      {-62'198'755'200'000, "-001-01-01T00:00:00Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59Z"},
      {253'402'300'800'000, "10000-01-01T00:00:00Z"},
      {std::numeric_limits<int64_t>::max(), "292278994-08-17T07:12:55Z"},
      {std::numeric_limits<int64_t>::min(), "-292275055-05-16T16:47:04Z"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(zeit::iso_aus_zeit(f.ms), f.erwartet) << f.ms;
  }
}

TEST(Zeit, Rfc2822SchreibtEnglischeNamenUndNullVersatz) {
  struct Fall {
    int64_t ms;
    std::string erwartet;
  };
  const std::vector<Fall> faelle{
      {0, "Thu, 01 Jan 1970 00:00:00 +0000"},
      {-1, "Wed, 31 Dec 1969 23:59:59 +0000"},
      {-30'610'224'001'000, "Tue, 31 Dec 0999 23:59:59 +0000"},
      {-62'135'596'800'000, "Mon, 01 Jan 0001 00:00:00 +0000"},
      {-62'009'366'400'000, "Sat, 01 Jan 0005 00:00:00 +0000"},
      {1'709'200'800'999, "Thu, 29 Feb 2024 10:00:00 +0000"},
      {1'704'110'400'000, "Mon, 01 Jan 2024 12:00:00 +0000"},
      {3 * tag_ms, "Sun, 04 Jan 1970 00:00:00 +0000"},
      {253'402'300'799'000, "Fri, 31 Dec 9999 23:59:59 +0000"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(zeit::rfc2822_aus_zeit(f.ms), f.erwartet) << f.ms;
  }
  // Extreme instants must format without overflow; only the fixed tail is checked here.
  for (const int64_t ms : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    EXPECT_TRUE(zeit::rfc2822_aus_zeit(ms).ends_with(" +0000"));
  }
}

TEST(Zeit, KalenderRechnung) {
  EXPECT_EQ(zeit::tage_seit_epoche(1970, 1, 1), 0);
  EXPECT_EQ(zeit::tage_seit_epoche(1969, 12, 31), -1);
  EXPECT_EQ(zeit::tage_seit_epoche(2000, 3, 1), 11'017);
  EXPECT_EQ(zeit::tage_seit_epoche(1, 1, 1), -719'162);

  struct Monat {
    int64_t jahr;
    uint32_t monat;
    uint32_t tage;
  };
  const std::vector<Monat> monate{
      {2024, 2, 29}, {2023, 2, 28}, {2100, 2, 28}, {2000, 2, 29},  {0, 2, 29},   {-4, 2, 29},
      {-100, 2, 28}, {2023, 1, 31}, {2023, 4, 30}, {2023, 12, 31}, {2023, 0, 0}, {2023, 13, 0},
  };
  for (const auto& m : monate) {
    EXPECT_EQ(zeit::tage_im_monat(m.jahr, m.monat), m.tage) << m.jahr << "-" << m.monat;
  }

  // Years beyond any representable day number saturate instead of overflowing.
  EXPECT_EQ(zeit::tage_seit_epoche(std::numeric_limits<int64_t>::max(), 12, 31), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(zeit::tage_seit_epoche(std::numeric_limits<int64_t>::min(), 1, 1), std::numeric_limits<int64_t>::min());
}

// Walks day by day across eras: each formatted date must follow the previous one by exactly one calendar day,
// and the date must convert back to its day number.
TEST(Zeit, TageUndDatumSindUeberJahrtausendeStimmig) {
  auto datum = [](int64_t tag) {
    const std::string iso = zeit::iso_aus_zeit(tag * tag_ms);
    const auto t = iso.find('T');
    const std::string d = iso.substr(0, t);
    const auto s2 = d.rfind('-');
    const auto s1 = d.rfind('-', s2 - 1);
    return std::tuple{std::stoll(d.substr(0, s1)), static_cast<uint32_t>(std::stoul(d.substr(s1 + 1, 2))),
                      static_cast<uint32_t>(std::stoul(d.substr(s2 + 1, 2)))};
  };
  auto [jahr, monat, tag] = datum(-800'000);
  for (int64_t n = -800'000; n <= 3'000'000; ++n) {
    ASSERT_EQ(zeit::tage_seit_epoche(jahr, monat, tag), n) << jahr << "-" << monat << "-" << tag;
    if (n % 997 == 0) {
      ASSERT_EQ(datum(n), std::tuple(jahr, monat, tag)) << n;
    }
    if (tag < zeit::tage_im_monat(jahr, monat)) {
      ++tag;
    } else {
      tag = 1;
      if (monat < 12) {
        ++monat;
      } else {
        monat = 1;
        ++jahr;
      }
    }
  }
}

TEST(Zeit, ZeitAusIsoNimmtNurGueltigeZeitenMitZone) {
  struct Fall {
    std::string text;
    std::optional<int64_t> erwartet;
  };
  const int64_t mittag = 1'704'110'400'000;  // 2024-01-01T12:00:00Z
  const std::vector<Fall> faelle{
      {"2024-02-29T10:00:00Z", 1'709'200'800'000},
      {"2000-02-29T10:00:00Z", 951'818'400'000},
      {"2023-02-29T10:00:00Z", std::nullopt},
      {"2100-02-29T10:00:00Z", std::nullopt},
      {"2024-04-31T10:00:00Z", std::nullopt},
      {"2024-00-10T10:00:00Z", std::nullopt},
      {"2024-13-10T10:00:00Z", std::nullopt},
      {"2024-01-00T10:00:00Z", std::nullopt},
      {"2024-01-01T00:00:60Z", 1'704'067'260'000},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T23:60:00Z", std::nullopt},
      {"2024-01-01T23:59:61Z", std::nullopt},
      {"2024-01-01T12:00:00z", mittag},
      {"2024-01-01T12:00:00.1234567Z", mittag},
      {"2024-01-01T12:00:00.Z", mittag},
      {"2024-01-01T12:00:00.999+00:00", mittag},
      {"2024-01-01T12:00:00.5", std::nullopt},
      {"2024-01-01T12:00:00.", std::nullopt},
      {"2024-01-01T12:00:00", std::nullopt},
      {"2024-01-01T12:00:00.5x", std::nullopt},
      {"2024-01-01T12:00:00ZZ", std::nullopt},
      {"2024-01-01T12:00:00 Z", std::nullopt},
      {"2024-01-01 12:00:00Z", std::nullopt},
      {"2024-01-01t12:00:00Z", std::nullopt},
      {"2024/01/01T12:00:00Z", std::nullopt},
      {"", std::nullopt},
      {"2024-01-01T12:00Z", std::nullopt},
      // Offsets: the local time minus the offset.
      {"2024-01-01T12:00:00+0530", 1'704'090'600'000},
      {"2024-01-01T12:00:00+05:30", 1'704'090'600'000},
      {"2024-01-01T12:00:00+05", mittag - 5 * 3'600'000},
      {"2024-01-01T12:00:00-05", mittag + 5 * 3'600'000},
      {"2024-01-01T12:00:00+05:030", 1'704'090'600'000},
      {"2024-01-01T12:00:00+14:00", mittag - 14 * 3'600'000},
      {"2024-01-01T12:00:00-12:00", mittag + 12 * 3'600'000},
      {"2024-01-01T12:00:00+14:01", std::nullopt},
      {"2024-01-01T12:00:00-12:01", std::nullopt},
      {"2024-01-01T12:00:00+05:60", std::nullopt},
      {"2024-01-01T12:00:00+5", std::nullopt},
      {"2024-01-01T12:00:00+053", std::nullopt},
      {"2024-01-01T12:00:00+05-30", std::nullopt},
      {"2024-01-01T12:00:00+05:3", std::nullopt},
      {"2024-01-01T12:00:00+05:3000", std::nullopt},
      {"2024-01-01T12:00:00+", std::nullopt},
      {"2024-01-01T12:00:00UTC", std::nullopt},
      // Signs inside fixed columns: a signed year is a year, negative time fields or offsets are malformed.
      {"-001-01-01T00:00:00Z", -62'198'755'200'000},
      {"+202-01-01T00:00:00Z", -55'792'713'600'000},
      {"2024-+1-01T12:00:00Z", mittag},
      {"2024--1-01T12:00:00Z", std::nullopt},
      {"2024-01-01T-1:00:00Z", std::nullopt},
      {"2024-01-01T12:-1:00Z", std::nullopt},
      {"2024-01-01T12:00:-1Z", std::nullopt},
      {"2024-01-01T12:00:00+-5", std::nullopt},
      {"2024-01-01T12:00:00+05:-1", std::nullopt},
      {"+-24-01-01T12:00:00Z", std::nullopt},
      // Non-ASCII bytes inside the columns read.
      {"20\xc3\xa4-01-01T12:00:00Z", std::nullopt},
      {"2024-\xc3\xa4-01T12:00:00Z", std::nullopt},
      {"2024-01-01T12:00:0\xc3\xa4Z", std::nullopt},
      {"2024-01-01T12:00:00+0\xc3\xa4", std::nullopt},
      {"2024-01-01T12:00:00\xef\xbc\xba", std::nullopt},
      {"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94-01-01T12:00:00Z", std::nullopt},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(zeit::zeit_aus_iso(f.text), f.erwartet) << f.text;
  }
}

TEST(Zeit, WanduhrLiestNurDieErsten19Bytes) {
  struct Fall {
    std::string text;
    std::optional<int64_t> erwartet;
  };
  const int64_t mittag = 1'704'110'400'000;
  const std::vector<Fall> faelle{
      {"2024-01-01T12:00:00", mittag},       {"2024-01-01T12:00:00.5", mittag},
      {"2024-01-01T12:00:00+05:00", mittag}, {"2024-01-01T12:00:00\xff\xfe garbage", mittag},
      {"2024-01-01T12:00:0", std::nullopt},  {"2024-01-01 12:00:00", std::nullopt},
      {"2024-02-30T12:00:00", std::nullopt}, {"2024-01-01T12:00:60", mittag + 60'000},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(zeit::wanduhr_aus_iso(f.text), f.erwartet) << f.text;
  }
}

TEST(Zeit, SehrLangeTexteWerdenOhneAbsturzAbgelehnt) {
  const std::string ziffern(1'000'000, '9');
  EXPECT_EQ(zeit::zeit_aus_iso("2024-01-01T12:00:00." + ziffern), std::nullopt);
  EXPECT_EQ(zeit::zeit_aus_iso("2024-01-01T12:00:00." + ziffern + "Z"), 1'704'110'400'000);
  EXPECT_EQ(zeit::zeit_aus_iso("2024-01-01T12:00:00+" + ziffern), std::nullopt);
  EXPECT_EQ(zeit::zeit_aus_iso(ziffern), std::nullopt);
  EXPECT_EQ(zeit::wanduhr_aus_iso(ziffern), std::nullopt);
}

// Everything iso_aus_zeit writes for four-character years reads back, truncated to the whole second.
TEST(Zeit, IsoRundreise) {
  const int64_t erstes = zeit::tage_seit_epoche(-999, 1, 1) * tag_ms;
  const int64_t letztes = 253'402'300'799'999;  // end of year 9999
  const int64_t schritt = 7'777'777'777;        // odd step: varied times of day
  for (int64_t ms = letztes; ms >= erstes; ms -= schritt) {
    const int64_t sekunde = ms - ((ms % 1'000) + 1'000) % 1'000;
    EXPECT_EQ(zeit::zeit_aus_iso(zeit::iso_aus_zeit(ms)), sekunde) << ms;
  }
  for (const int64_t ms : {int64_t{0}, int64_t{-1}, int64_t{1}, int64_t{-999}, int64_t{-1'001},
                           int64_t{-30'610'224'001'000}, erstes, letztes}) {
    const int64_t sekunde = ms - ((ms % 1'000) + 1'000) % 1'000;
    EXPECT_EQ(zeit::zeit_aus_iso(zeit::iso_aus_zeit(ms)), sekunde) << ms;
  }
  // Five-digit years have no four-column form and do not read back.
  EXPECT_EQ(zeit::zeit_aus_iso(zeit::iso_aus_zeit(letztes + 1)), std::nullopt);
}

}  // namespace
