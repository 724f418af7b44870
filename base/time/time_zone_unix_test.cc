// Loading zone rules: TZif byte fixtures for each rejection and each logged problem (with the
// exact log texts), zones compiled by zic (fat and slim) against glibc, POSIX TZ strings
// against glibc's own reading of them, and the file checks of the loader.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "base/time/time_zone.h"
#include "base/time/time_zone_info.h"
#include "gtest/gtest.h"
#include "util/testing/stderr_capture.h"

namespace base {
namespace internal {
namespace {

void Put32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

void Put64(std::string* out, int64_t v) {
  Put32(out, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  Put32(out, static_cast<uint32_t>(v));
}

struct Type {
  int32_t offset;
  bool dst;
  uint8_t abbr;
};

// TZif bytes: an empty version-1 block, then the 64-bit block and the footer line.
struct Tzif {
  char version = '2';
  std::vector<int64_t> times;
  std::vector<uint8_t> indices;
  std::vector<Type> types;
  std::string chars;
  std::string footer;
  uint32_t leapcnt = 0;
  uint32_t isstdcnt = 0;
  std::string after_footer;

  std::string Header(uint32_t timecnt, uint32_t typecnt, uint32_t charcnt, uint32_t leaps) const {
    std::string h = "TZif";
    h.push_back(version);
    h.append(15, '\0');
    Put32(&h, 0);         // isutcnt
    Put32(&h, isstdcnt);  // isstdcnt
    Put32(&h, leaps);
    Put32(&h, timecnt);
    Put32(&h, typecnt);
    Put32(&h, charcnt);
    return h;
  }

  std::string Bytes() const {
    std::string out = Header(0, 0, 0, 0);
    out += Header(static_cast<uint32_t>(times.size()), static_cast<uint32_t>(types.size()),
                  static_cast<uint32_t>(chars.size()), leapcnt);
    for (int64_t t : times) Put64(&out, t);
    for (uint8_t i : indices) out.push_back(static_cast<char>(i));
    for (const Type& type : types) {
      Put32(&out, static_cast<uint32_t>(type.offset));
      out.push_back(type.dst ? 1 : 0);
      out.push_back(static_cast<char>(type.abbr));
    }
    out += chars;
    out.append(isstdcnt, '\0');
    out += "\n" + footer + "\n" + after_footer;
    return out;
  }
};

// The messages of the raw log lines in text ("[file : line] RAW: message", no newlines).
std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> out;
  const std::string marker = "] RAW: ";
  size_t at = text.find(marker);
  while (at != std::string::npos) {
    const size_t start = at + marker.size();
    const size_t next = text.find("[", start);
    out.push_back(text.substr(start, next == std::string::npos ? std::string::npos : next - start));
    at = next == std::string::npos ? next : text.find(marker, next);
  }
  return out;
}

struct Parsed {
  bool ok;
  std::vector<std::string> log;
  std::string description;
};

Parsed Parse(const std::string& bytes) {
  lumenta_test::StderrCapture capture;
  TzifTimeZoneInfo info;
  ZoneDataMemoryReader reader(bytes.data(), bytes.size());
  Parsed p;
  p.ok = info.Load("zone", &reader);
  if (p.ok) p.description = info.Description();
  p.log = Messages(capture.Text());
  return p;
}

// A one-type zone (UTC, abbreviation "UTC") with a matching footer: 104 bytes.
Tzif Utc() {
  Tzif z;
  z.types = {{0, false, 0}};
  z.chars = std::string("UTC\0", 4);
  z.footer = "UTC0";
  return z;
}

// Two transitions of a zone that keeps daylight time from March to November (2021).
Tzif Seasons() {
  Tzif z;
  z.times = {1615708800, 1636268400};  // 2021-03-14 08:00 UTC, 2021-11-07 07:00 UTC
  z.indices = {1, 0};
  z.types = {{-18000, false, 0}, {-14400, true, 4}};
  z.chars = std::string("EST\0EDT\0", 8);
  z.footer = "EST5EDT,M3.2.0,M11.1.0";
  return z;
}

TEST(TzifTest, MalformedDataIsRefusedWithoutALogLine) {
  std::vector<std::pair<const char*, std::string>> cases;
  cases.push_back({"short header", Utc().Bytes().substr(0, 30)});
  std::string magic = Utc().Bytes();
  magic[0] = 'X';
  cases.push_back({"magic", magic});
  Tzif v1 = Utc();
  v1.version = '\0';
  cases.push_back({"version 1", v1.Bytes()});
  Tzif leaps = Utc();
  leaps.leapcnt = 1;
  cases.push_back({"leap seconds", leaps.Bytes()});
  Tzif no_types = Utc();
  no_types.types.clear();
  cases.push_back({"no types", no_types.Bytes()});
  Tzif isstd = Seasons();
  isstd.isstdcnt = 1;
  cases.push_back({"indicator count", isstd.Bytes()});
  // Counts that ask for about 55 GB in a 100-byte file: refused before allocating.
  std::string huge = Utc().Header(0, 0, 0, 0) + Utc().Header(0x7fffffff, 0x7fffffff, 0xffffffff, 0);
  huge.append(12, '\0');
  cases.push_back({"huge counts", huge});
  std::string negative = Utc().Header(0, 0, 0, 0) + Utc().Header(0x80000000u, 1, 4, 0);
  cases.push_back({"negative count", negative});
  Tzif order = Seasons();
  order.times = {1636268400, 1615708800};
  cases.push_back({"times out of order", order.Bytes()});
  Tzif index = Seasons();
  index.indices = {1, 2};
  cases.push_back({"type index", index.Bytes()});
  Tzif offset = Utc();
  offset.types[0].offset = 86400;
  cases.push_back({"offset", offset.Bytes()});
  Tzif abbr = Utc();
  abbr.types[0].abbr = 4;
  cases.push_back({"abbreviation index", abbr.Bytes()});
  std::string no_newline = Utc().Bytes();
  no_newline[no_newline.size() - 6] = 'x';
  cases.push_back({"footer without its newline", no_newline});
  std::string unterminated = Utc().Bytes();
  unterminated.pop_back();
  cases.push_back({"footer without its end", unterminated});
  // An offset change that crosses the previous one: civil times go backwards.
  Tzif crossing;
  crossing.times = {1000000, 1000001};
  crossing.indices = {1, 2};
  crossing.types = {{0, false, 0}, {50000, false, 0}, {-50000, false, 0}};
  crossing.chars = std::string("ABC\0", 4);
  cases.push_back({"crossing offsets", crossing.Bytes()});
  for (const auto& c : cases) {
    const Parsed p = Parse(c.second);
    EXPECT_FALSE(p.ok) << c.first;
    EXPECT_TRUE(p.log.empty()) << c.first << ": " << (p.log.empty() ? "" : p.log[0]);
  }
}

TEST(TzifTest, FooterProblemsAreLoggedAndTheZoneStillLoads) {
  const struct {
    const char* what;
    Tzif zone;
    std::vector<std::string> log;
    const char* description;
  } cases[] = {
      {"valid", Utc(), {}, "#trans=0 #types=1 spec='UTC0'"},
      {"empty footer",
       [] {
         Tzif z = Utc();
         z.footer = "";
         return z;
       }(),
       {},
       "#trans=0 #types=1 spec=''"},
      {"extra data",
       [] {
         Tzif z = Utc();
         z.after_footer = "x";
         return z;
       }(),
       {"zone: Extra data in version 2 zoneinfo"},
       "#trans=0 #types=1 spec='UTC0'"},
      {"extra data, version 3",
       [] {
         Tzif z = Utc();
         z.version = '3';
         z.after_footer = "\n";
         return z;
       }(),
       {"zone: Extra data in version 3 zoneinfo"},
       "#trans=0 #types=1 spec='UTC0'"},
      {"unreadable footer",
       [] {
         Tzif z = Utc();
         z.footer = "!!";
         return z;
       }(),
       {"zone: Failed to parse '!!'"},
       "#trans=0 #types=1 spec='!!'"},
      {"standard time that differs",
       [] {
         Tzif z = Utc();
         z.footer = "XYZ-1";
         return z;
       }(),
       {"zone: Transition offset=0/STD/abbr=UTC does not match POSIX spec 'XYZ-1'"},
       "#trans=0 #types=1 spec='XYZ-1'"},
      {"too few transitions",
       [] {
         Tzif z = Seasons();
         z.times.pop_back();
         z.indices.pop_back();
         return z;
       }(),
       {"zone: Too few transitions for POSIX spec"},
       "#trans=1 #types=2 spec='EST5EDT,M3.2.0,M11.1.0'"},
      {"old transitions",
       [] {
         Tzif z = Seasons();
         z.times = {-100000000, -90000000};
         return z;
       }(),
       {"zone: Old transitions for POSIX spec"},
       "#trans=2 #types=2 spec='EST5EDT,M3.2.0,M11.1.0'"},
      {"final transitions in two years",
       [] {
         Tzif z = Seasons();
         z.times = {1615708800, 1667631600};
         return z;
       }(),
       {"zone: Final transitions not in same year"},
       "#trans=805 #types=2 spec='EST5EDT,M3.2.0,M11.1.0'"},
      {"daylight time that differs",
       [] {
         Tzif z = Seasons();
         z.footer = "EST5EET,M3.2.0,M11.1.0";
         return z;
       }(),
       {"zone: Transition offset=-14400/DST/abbr=EDT does not match POSIX spec "
        "'EST5EET,M3.2.0,M11.1.0'"},
       "#trans=804 #types=2 spec='EST5EET,M3.2.0,M11.1.0'"},
      {"extended", Seasons(), {}, "#trans=804 #types=2 spec='EST5EDT,M3.2.0,M11.1.0'"},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.zone.Bytes());
    EXPECT_TRUE(p.ok) << c.what;
    EXPECT_EQ(p.log, c.log) << c.what;
    EXPECT_EQ(p.description, c.description) << c.what;
  }
}

// Extended transitions follow the footer, also when the file ends with a transition that
// changes nothing (as Debian's files for some zones do at 2038-01-19), and when the footer's
// daylight type is not among the file's types.
TEST(TzifTest, ExtensionFollowsTheFooterPastATransitionThatChangesNothing) {
  Tzif z = Seasons();
  z.times.push_back(2147483647);  // 2038-01-19 03:14:07 UTC, standard time again
  z.indices.push_back(0);
  TzifTimeZoneInfo info;
  const std::string bytes = z.Bytes();
  ZoneDataMemoryReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(info.Load("zone", &reader));
  EXPECT_EQ(info.Description(), "#trans=807 #types=2 spec='EST5EDT,M3.2.0,M11.1.0'");
  // 2038-07-02, 2400-07-01 and 9999-07-04 are in daylight time.
  for (int64_t t : {2161684800LL, 13585233600LL, 253402300799LL - 86400 * 180}) {
    const CivilFields f = info.ToCivil(FromUnixSeconds(t));
    EXPECT_TRUE(f.is_dst) << t;
    EXPECT_EQ(f.utc_offset, -14400) << t;
    EXPECT_STREQ(f.abbreviation, "EDT") << t;
  }
  EXPECT_EQ(info.NextTransition(FromUnixSeconds(2147483647)), FromUnixSeconds(2152162800));
}

// The loader reads only regular files, and never blocks on a FIFO without a writer.
TEST(TimeZoneLoadTest, OnlyRegularFilesAreRead) {
  delete TimeZoneInfo::Load("Europe/Paris");  // the zoneinfo directory is chosen (and logged)
  char dir[] = "/tmp/zone_load_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name :
       {fifo, std::string("/dev/zero"), std::string(dir), std::string(dir) + "/missing"}) {
    lumenta_test::StderrCapture capture;
    EXPECT_EQ(TimeZoneInfo::Load(name), nullptr) << name;
    EXPECT_EQ(Messages(capture.Text()),
              std::vector<std::string>{name + ": Failed to load time zone"});
  }
  unlink(fifo.c_str());
  rmdir(dir);
  // A "file:" prefix is dropped; an absolute path ignores the zoneinfo directory.
  std::unique_ptr<TimeZoneInfo> paris(TimeZoneInfo::Load("file:/usr/share/zoneinfo/Europe/Paris"));
  ASSERT_NE(paris, nullptr);
  EXPECT_EQ(paris->ToCivil(FromUnixSeconds(0)).utc_offset, 3600);
  std::unique_ptr<TimeZoneInfo> fixed(TimeZoneInfo::Load("Fixed/UTC-05:00:00"));
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->Description(), "#trans=1 #types=1 spec=''");
  EXPECT_STREQ(fixed->ToCivil(UnixEpoch()).abbreviation, "UTC-5");
}

// glibc's reading of the same zone: offset, daylight flag and abbreviation of an instant,
// with TZ set to `tz` (a file path after ':' or a POSIX string).
std::string Glibc(const std::string& tz, int64_t t) {
  setenv("TZ", tz.c_str(), 1);
  tzset();
  const time_t tt = static_cast<time_t>(t);
  struct tm tm;
  localtime_r(&tt, &tm);
  return std::to_string(tm.tm_gmtoff) + " " + std::to_string(tm.tm_isdst > 0) + " " + tm.tm_zone;
}

std::string Ours(const TimeZoneInfo& info, int64_t t) {
  const CivilFields f = info.ToCivil(FromUnixSeconds(t));
  return std::to_string(f.utc_offset) + " " + std::to_string(f.is_dst) + " " + f.abbreviation;
}

// Zones that zic compiles, fat and slim, agree with glibc reading the same files, 1970-2400.
TEST(TimeZoneLoadTest, ZicCompiledZonesAgreeWithGlibc) {
  delete TimeZoneInfo::Load("Europe/Paris");  // the zoneinfo directory is chosen (and logged)
  char dir[] = "/tmp/zic_zones_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string source = std::string(dir) + "/zones.txt";
  FILE* f = fopen(source.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(
      "Rule N 1990 2006 - Apr Sun>=1 2:00 1:00 D\n"
      "Rule N 1990 2006 - Oct lastSun 2:00 0 S\n"
      "Rule N 2007 max - Mar Sun>=8 2:00 1:00 D\n"
      "Rule N 2007 max - Nov Sun>=1 2:00 0 S\n"
      "Zone Test/North -5:00 N E%sT\n"
      "Rule S 2000 max - Oct Sun>=2 4:00u 1:00 -\n"
      "Rule S 2001 max - Apr Sun>=2 3:00u 0 -\n"
      "Zone Test/South -4:00 S -04/-03\n"
      "Zone Test/Ended 1:00 N X%sT 2005 Jan 1\n"
      "\t\t2:00 - XST\n"
      "Zone Test/Negative 3:30 - +0330 1999\n"
      "\t\t-2:00 S -02/-01\n",
      f);
  fclose(f);
  std::mt19937_64 rng(9);
  std::uniform_int_distribution<int64_t> instant(0, 13569465600LL);  // 1970 to 2400
  for (const char* bloat : {"fat", "slim"}) {
    const std::string out = std::string(dir) + "/" + bloat;
    const std::string command =
        "zic -b " + std::string(bloat) + " -d " + out + " " + source + " 2>&1";
    ASSERT_EQ(system(command.c_str()), 0) << command;
    for (const char* zone : {"Test/North", "Test/South", "Test/Ended", "Test/Negative"}) {
      const std::string path = out + "/" + zone;
      lumenta_test::StderrCapture capture;
      std::unique_ptr<TimeZoneInfo> info(TimeZoneInfo::Load(path));
      ASSERT_NE(info, nullptr) << path;
      // Slim files keep only the transitions that the footer does not give. Their last two
      // changes may lie in two years (logged, then extended as usual); with fewer than two
      // transitions the footer is not applied at all, which glibc does apply.
      const std::vector<std::string> log = Messages(capture.Text());
      if (std::string(bloat) == "slim" && !log.empty()) {
        ASSERT_EQ(log.size(), 1u);
        if (log[0] == path + ": Too few transitions for POSIX spec") continue;
        EXPECT_EQ(log[0], path + ": Final transitions not in same year");
      } else {
        EXPECT_EQ(log, std::vector<std::string>{}) << path;
      }
      for (int i = 0; i < 3000; ++i) {
        const int64_t t = instant(rng);
        ASSERT_EQ(Ours(*info, t), Glibc(":" + path, t)) << path << " at " << t;
      }
    }
  }
  unsetenv("TZ");
  tzset();
  system((std::string("rm -rf ") + dir).c_str());
}

// The instants of the changes that glibc finds in (from, to] for TZ=spec, looking every
// `step` seconds (changes must lie further apart).
std::vector<int64_t> GlibcChanges(const std::string& spec, int64_t from, int64_t to,
                                  int64_t step = 3600) {
  std::vector<int64_t> out;
  std::string state = Glibc(spec, from);
  for (int64_t t = from + step; t <= to; t += step) {
    const std::string now = Glibc(spec, t);
    if (now == state) continue;
    int64_t lo = t - step, hi = t;  // the change lies in (lo, hi]
    while (hi - lo > 1) {
      const int64_t mid = lo + (hi - lo) / 2;
      (Glibc(spec, mid) == state ? lo : hi) = mid;
    }
    out.push_back(hi);
    state = now;
  }
  return out;
}

// A zone with one transition, at the smallest time, out of the default type: the civil times
// of the gap or the overlap it makes give the instants that exist, and the infinite past for
// those that would lie before the smallest time.
TEST(TzifTest, TransitionAtTheSmallestTime) {
  const Time min = FromUnixSeconds(INT64_MIN);
  const struct {
    const char* what;
    int32_t before_offset;
    int32_t after_offset;
    int kind;
    Time before, after;
  } cases[] = {
      // Civil -2^63 + 1800 s: half an hour into the hour skipped, or repeated.
      {"gap", 0, 3600, CivilLookup::kSkipped, FromUnixSeconds(INT64_MIN + 1800), InfinitePast()},
      {"overlap", 3600, 0, CivilLookup::kRepeated, InfinitePast(),
       FromUnixSeconds(INT64_MIN + 1800)},
  };
  for (const auto& c : cases) {
    Tzif z;
    z.times = {INT64_MIN};
    z.indices = {1};
    z.types = {{c.before_offset, false, 0}, {c.after_offset, false, 4}};
    z.chars = std::string("AAA\0BBB\0", 8);
    TzifTimeZoneInfo info;
    const std::string bytes = z.Bytes();
    ZoneDataMemoryReader reader(bytes.data(), bytes.size());
    ASSERT_TRUE(info.Load("zone", &reader));
    EXPECT_EQ(info.ToCivil(min).utc_offset, c.after_offset) << c.what;
    CivilFields f;
    BreakDown(INT64_MIN + 1800, 0, &f);
    const CivilLookup r = info.FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second);
    EXPECT_EQ(r.kind, c.kind) << c.what;
    EXPECT_EQ(r.before, c.before) << c.what;
    EXPECT_EQ(r.transition, min) << c.what;
    EXPECT_EQ(r.after, c.after) << c.what;
    EXPECT_TRUE(r.normalized) << c.what;  // one of the instants lies before the smallest time
  }
}

// A zone whose last changes lie 175 years before the largest time (those of 2021 moved on by
// whole 400-year cycles, after which the calendar repeats): the footer's rule holds up to the
// largest time, as glibc gives it for the same instants 400-year cycles earlier.
TEST(TzifTest, ExtensionEndsAtTheLargestTime) {
  const int64_t cycle = 12622780800LL;  // seconds in 400 Gregorian years
  const int64_t k = (INT64_MAX - 1636268400LL) / cycle;
  const int64_t shift = k * cycle;
  Tzif z = Seasons();
  z.times = {1615708800 + shift, 1636268400 + shift};
  const Parsed p = Parse(z.Bytes());
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.log, std::vector<std::string>{});
  TzifTimeZoneInfo info;
  const std::string bytes = z.Bytes();
  ZoneDataMemoryReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(info.Load("zone", &reader));
  const std::string spec = "EST5EDT,M3.2.0,M11.1.0";
  const std::vector<int64_t> changes =
      GlibcChanges(spec, 1640995200, INT64_MAX - shift, 86400);  // from 2022 on
  ASSERT_GT(changes.size(), 340u);
  for (int64_t t : changes) {
    for (int64_t u : {t - 1, t, t + 1}) {
      ASSERT_EQ(Ours(info, u + shift), Glibc(spec, u)) << u;
    }
  }
  EXPECT_EQ(Ours(info, INT64_MAX), Glibc(spec, INT64_MAX - shift));
  // Half past two on the day of the last spring change is skipped.
  int64_t spring = 0;
  for (int64_t t : changes) {
    if (Glibc(spec, t).find(" 1 ") != std::string::npos) spring = t;
  }
  CivilFields f;
  BreakDown(spring + 1800, -18000, &f);
  const CivilLookup r =
      info.FromCivil(f.year + 400 * k, f.month, f.day, f.hour, f.minute, f.second);
  EXPECT_EQ(r.kind, CivilLookup::kSkipped);
  EXPECT_EQ(r.transition, FromUnixSeconds(spring + shift));
  EXPECT_EQ(r.before, FromUnixSeconds(spring + shift + 1800));
  EXPECT_EQ(r.after, FromUnixSeconds(spring + shift - 1800));
  EXPECT_FALSE(r.normalized);
  // A civil time after the largest time is the infinite future.
  BreakDown(INT64_MAX, -18000, &f);
  const CivilLookup beyond = info.FromCivil(f.year + 1, 1, 1, 0, 0, 0);
  EXPECT_EQ(beyond.after, InfiniteFuture());
  EXPECT_TRUE(beyond.normalized);
}

// Footers whose offsets or names disagree with the file's last two types: the mismatch is
// logged and the added transitions keep the file's types, so daylight time goes on after
// the file's end as the file's types have it. With the footer's own offsets, the first added
// change of the first footer would cross the file's last one.
TEST(TzifTest, ExtensionKeepsTheFilesTypesWhenTheFooterDisagrees) {
  const struct {
    const char* footer;
    std::vector<std::string> log;
  } cases[] = {
      {"AAA7BBB6,M3.2.0,M11.1.0",
       {"zone: Transition offset=-14400/DST/abbr=EDT does not match POSIX spec "
        "'AAA7BBB6,M3.2.0,M11.1.0'",
        "zone: Transition offset=-18000/STD/abbr=EST does not match POSIX spec "
        "'AAA7BBB6,M3.2.0,M11.1.0'"}},
      {"EST5EDT3,M3.2.0,M11.1.0",
       {"zone: Transition offset=-14400/DST/abbr=EDT does not match POSIX spec "
        "'EST5EDT3,M3.2.0,M11.1.0'"}},
      {"EST5XYZ,M3.2.0,M11.1.0",
       {"zone: Transition offset=-14400/DST/abbr=EDT does not match POSIX spec "
        "'EST5XYZ,M3.2.0,M11.1.0'"}},
  };
  const std::string spec = "EST5EDT,M3.2.0,M11.1.0";  // what the file's types say
  for (const auto& c : cases) {
    SCOPED_TRACE(c.footer);
    Tzif z = Seasons();
    z.footer = c.footer;
    const Parsed p = Parse(z.Bytes());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.log, c.log);
    EXPECT_EQ(p.description, std::string("#trans=804 #types=2 spec='") + c.footer + "'");
    TzifTimeZoneInfo info;
    const std::string bytes = z.Bytes();
    ZoneDataMemoryReader reader(bytes.data(), bytes.size());
    lumenta_test::StderrCapture quiet;
    ASSERT_TRUE(info.Load("zone", &reader));
    // 2022 to 2029, then 2421 to 2424 (past the added years, by the 400-year repetition).
    for (int64_t from : {1640995200LL, 14232240000LL}) {
      const std::vector<int64_t> changes = GlibcChanges(spec, from, from + 4 * 31556952, 86400);
      ASSERT_EQ(changes.size(), 8u);
      for (int64_t t : changes) {
        for (int64_t u : {t - 1, t, t + 1}) ASSERT_EQ(Ours(info, u), Glibc(spec, u)) << u;
      }
    }
    EXPECT_EQ(Ours(info, 1972252800), "-14400 1 EDT");  // 2032-07-01
  }
  unsetenv("TZ");
  tzset();
}

// A footer whose rule gives one hour of daylight time in the leap years whose 31 May is a
// Saturday (the change back then meets the change forward in civil time): only those years
// are left out, and every other year agrees with glibc's reading of the same string.
TEST(TzifTest, ExtensionLeavesOutOnlyTheYearsWhoseChangesCross) {
  const std::string spec = "AAA3WXYZS,M5.5.6,151/4";
  const int64_t y1990 = 631152000, may20 = 139 * 86400;
  const std::vector<int64_t> first = GlibcChanges(spec, y1990 + may20, y1990 + may20 + 16 * 86400);
  ASSERT_EQ(first.size(), 2u);
  Tzif z;
  z.times = first;
  z.indices = {1, 0};
  z.types = {{-10800, false, 0}, {-7200, true, 4}};
  z.chars = std::string("AAA\0WXYZS\0", 10);
  z.footer = spec;
  const Parsed p = Parse(z.Bytes());
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.log, std::vector<std::string>{});
  TzifTimeZoneInfo info;
  const std::string bytes = z.Bytes();
  ZoneDataMemoryReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(info.Load("zone", &reader));
  std::vector<int> left_out;
  int agreed = 0;
  for (int year = 1991; year <= 2450; ++year) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 20;
    const int64_t from = timegm(&tm);
    const std::vector<int64_t> changes = GlibcChanges(spec, from, from + 16 * 86400);
    ASSERT_EQ(changes.size(), 2u) << year;
    if (changes[1] - changes[0] == 3600) {
      // Left out: standard time all through.
      left_out.push_back(year);
      for (int64_t u : {changes[0] - 1, changes[0], changes[0] + 1800, changes[1]}) {
        EXPECT_EQ(Ours(info, u), "-10800 0 AAA") << year;
      }
      continue;
    }
    ++agreed;
    for (int64_t t : changes) {
      for (int64_t u : {t - 1, t, t + 1}) ASSERT_EQ(Ours(info, u), Glibc(spec, u)) << year;
    }
  }
  // 2008 and every leap year 28 years on (and their 400-year repetitions).
  EXPECT_EQ(left_out, (std::vector<int>{2008, 2036, 2064, 2092, 2104, 2132, 2160, 2188, 2228, 2256,
                                        2284, 2324, 2352, 2380, 2408, 2436}));
  EXPECT_GT(agreed, 400);
  unsetenv("TZ");
  tzset();
}

// POSIX TZ strings: a zone holding one year of changes as glibc makes them, with the string
// as its footer, agrees with glibc for TZ set to the string in every later year sampled.
TEST(PosixSpecTest, ExtensionAgreesWithGlibcYearByYear) {
  const char* const specs[] = {
      "EST5EDT,M3.2.0,M11.1.0",          "<+03>-3",
      "IST-2IDT,M3.4.4/26,M10.5.0",      "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",
      "CET-1CEST,J60/2,J300/3",          "AAA3BBB,59/2,299/2",
      "<-04>4<-03>,M9.1.6/24,M4.1.6/24", "NZST-12NZDT,M9.5.0,M4.1.0/3",
  };
  for (const char* spec : specs) {
    SCOPED_TRACE(spec);
    PosixTimeZone posix;
    ASSERT_TRUE(ParsePosixSpec(spec, &posix));
    // 1990 as glibc reads the string.
    const int64_t y1990 = 631152000, y1991 = 662688000;
    const std::vector<int64_t> changes = GlibcChanges(spec, y1990, y1991);
    Tzif z;
    z.footer = spec;
    const std::string first = Glibc(spec, y1990);
    const bool first_dst = first.find(" 1 ") != std::string::npos;
    auto add_type = [&](int offset, bool dst, const std::string& name) {
      z.types.push_back({offset, dst, static_cast<uint8_t>(z.chars.size())});
      z.chars += name;
      z.chars.push_back('\0');
    };
    if (posix.dst_name.empty()) {
      add_type(posix.std_offset, false, posix.std_name);
    } else {
      ASSERT_EQ(changes.size(), 2u);
      add_type(first_dst ? posix.dst_offset : posix.std_offset, first_dst,
               first_dst ? posix.dst_name : posix.std_name);
      add_type(first_dst ? posix.std_offset : posix.dst_offset, !first_dst,
               first_dst ? posix.std_name : posix.dst_name);
      z.times = changes;
      z.indices = {1, 0};
    }
    TzifTimeZoneInfo info;
    const std::string bytes = z.Bytes();
    ZoneDataMemoryReader reader(bytes.data(), bytes.size());
    lumenta_test::StderrCapture capture;
    ASSERT_TRUE(info.Load("zone", &reader));
    EXPECT_EQ(Messages(capture.Text()), std::vector<std::string>{});
    for (int64_t year_start = y1991; year_start < 16000000000LL; year_start += 31556952 * 7) {
      // Each change of the year, and a second either side of it.
      for (int64_t t : GlibcChanges(spec, year_start, year_start + 366 * 86400)) {
        for (int64_t u : {t - 1, t, t + 1}) ASSERT_EQ(Ours(info, u), Glibc(spec, u)) << u;
      }
    }
  }
  unsetenv("TZ");
  tzset();
}

TEST(PosixSpecTest, ReadsAndRefusesTexts) {
  PosixTimeZone p;
  ASSERT_TRUE(ParsePosixSpec("EST5EDT,M3.2.0,M11.1.0", &p));
  EXPECT_EQ(p.std_name, "EST");
  EXPECT_EQ(p.std_offset, -18000);
  EXPECT_EQ(p.dst_name, "EDT");
  EXPECT_EQ(p.dst_offset, -14400);
  EXPECT_EQ(p.dst_begin.date_form, PosixRule::kMonthWeekDay);
  EXPECT_EQ(p.dst_begin.month, 3);
  EXPECT_EQ(p.dst_begin.week, 2);
  EXPECT_EQ(p.dst_begin.weekday, 0);
  EXPECT_EQ(p.dst_begin.time, 7200);
  EXPECT_EQ(p.dst_end.month, 11);
  EXPECT_EQ(p.dst_end.time, 7200);
  ASSERT_TRUE(ParsePosixSpec("<+03>-3", &p));
  EXPECT_EQ(p.std_name, "+03");
  EXPECT_EQ(p.std_offset, 10800);
  EXPECT_EQ(p.dst_name, "");
  ASSERT_TRUE(ParsePosixSpec("<>1:30:15<X>-0:00:01,J1/-167:59:59,0/+167", &p));
  EXPECT_EQ(p.std_name, "");
  EXPECT_EQ(p.std_offset, -5415);
  EXPECT_EQ(p.dst_offset, 1);
  EXPECT_EQ(p.dst_begin.date_form, PosixRule::kJulian);
  EXPECT_EQ(p.dst_begin.time, -604799);
  EXPECT_EQ(p.dst_end.date_form, PosixRule::kDay);
  EXPECT_EQ(p.dst_end.day, 0);
  EXPECT_EQ(p.dst_end.time, 601200);
  // Rules left unset carry the invalid date form, never stale values.
  ASSERT_TRUE(ParsePosixSpec("AAA1BBB2", &p));
  EXPECT_EQ(p.dst_begin.date_form, PosixRule::kUnset);
  EXPECT_EQ(p.dst_end.date_form, PosixRule::kUnset);
  for (const char* bad : {"", ":EST5", "ES5", "EST", "EST+", "EST25", "EST5:60", "<EST5",
                          "EST5EDT,M3.2,M11.1.0", "EST5EDT,M3.2.0,M11.1.0x", "EST5EDT,M13.1.0,J1",
                          "EST5EDT,J0,J1", "EST5EDT,366,J1", "EST5EDT,M3.6.0,J1",
                          "EST5EDT,M3.1.7,J1", "EST5EDT,J1/168,J2", "EST99999999999", "EST5EDT"}) {
    EXPECT_FALSE(ParsePosixSpec(bad, &p)) << bad;
  }
}

}  // namespace
}  // namespace internal
}  // namespace base
