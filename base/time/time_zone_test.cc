// Time zones as users see them: every zone of the system's tzdata against Python's zoneinfo
// and zdump, the civil breakdown against gmtime_r, the registry's loading and caching rules,
// fixed-offset names and the conversions through struct tm.
#include "base/time/time_zone.h"

#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/time/time_zone_info.h"
#include "gtest/gtest.h"
#include "util/testing/python_oracle.h"
#include "util/testing/stderr_capture.h"

namespace base {
namespace {

// The root directory that SystemZones walks.
const char kZoneinfo[] = "/usr/share/zoneinfo";

// Zone names of the system's tzdata: regular TZif files outside the leap-second and POSIX
// copies.
void ListZones(const std::string& dir, const std::string& prefix, std::vector<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened contributes no zones and causes no failure.
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // The skip applies at every depth, so posix and right subtrees are left out wherever they
    // appear.
    if (name == "." || name == ".." || name == "posix" || name == "right" || name == "localtime") {
      continue;
    }
    const std::string path = dir + "/" + name;
    struct stat st;
    // stat follows symbolic links, so a linked zone is listed under its own name as well as under
    // its target's.
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ListZones(path, prefix + name + "/", out);
    } else if (S_ISREG(st.st_mode)) {
      char magic[4] = {};
      FILE* f = fopen(path.c_str(), "rb");
      if (f == nullptr) continue;
      // Only files that begin with the TZif magic are kept; other files in the directory are
      // skipped.
      const bool tzif = fread(magic, 1, 4, f) == 4 && memcmp(magic, "TZif", 4) == 0;
      fclose(f);
      if (tzif) out->push_back(prefix + name);
    }
  }
  closedir(d);
}

std::vector<std::string> SystemZones() {
  std::vector<std::string> zones;
  ListZones(kZoneinfo, "", &zones);
  // readdir order is unspecified. Sorting gives the seeded sampling below the same zone order on a
  // given tzdata.
  std::sort(zones.begin(), zones.end());
  return zones;
}

// A failure is reported but does not stop the test. The zone is returned as LoadTimeZone left it.
TimeZone MustLoad(const std::string& name) {
  TimeZone tz;
  EXPECT_TRUE(LoadTimeZone(name, &tz)) << name;
  return tz;
}

// Unix seconds of 1800-01-01 and 2500-01-01.
const int64_t kFrom = -5364662400LL;
// Together with kFrom, this bounds both the random instants and the transitions that are
// enumerated.
const int64_t kTo = 16725225600LL;

// Every zone loads without a log line and agrees with Python's zoneinfo from 1800 to 2500: the
// offset, daylight flag and abbreviation of sampled instants and of the instants around
// sampled transitions, and the two readings (fold 0 and 1) of civil times just before, in
// and after each sampled transition's gap or overlap.
TEST(TimeZoneTest, EverySystemZoneAgreesWithPythonZoneinfo) {
  const std::vector<std::string> zones = SystemZones();
  // Guards against a missing or nearly empty tzdata that would make the comparison vacuous.
  ASSERT_GT(zones.size(), 300u);
  // A fixed seed keeps the sample of instants and transitions the same from run to run.
  std::mt19937_64 rng(20261214);
  std::uniform_int_distribution<int64_t> instant(kFrom, kTo);
  std::ostringstream input;
  // Each case matches one output line of the script, in order; the Z lines that switch zones
  // produce no output.
  struct Case {
    std::string zone;
    bool civil;  // civil time to instants, else instant to civil
    int64_t value;
  };
  std::vector<Case> cases;
  {
    // Captures stderr for every load, so any warning from the parser shows up in the check below.
    lumenta_test::StderrCapture capture;
    for (const std::string& zone : zones) {
      const TimeZone tz = MustLoad(zone);
      input << "Z " << zone << "\n";
      std::vector<int64_t> instants;
      for (int i = 0; i < 60; ++i) instants.push_back(instant(rng));
      // Transitions in the range, a sample of them.
      std::vector<int64_t> transitions;
      // Walks every transition in the range through the zone's rules. NextTransition is strictly
      // after its argument, so each step advances.
      const internal::TimeZoneInfo* info = internal::TimeZoneImpl::Get(tz)->info();
      for (Time t = info->NextTransition(FromUnixSeconds(kFrom)); t < FromUnixSeconds(kTo);
           t = info->NextTransition(t)) {
        transitions.push_back(ToUnixSeconds(t));
      }
      std::shuffle(transitions.begin(), transitions.end(), rng);
      // Keeps a random sample of at most 16 transitions per zone to bound the script's input.
      if (transitions.size() > 16) transitions.resize(16);
      for (int64_t t : transitions) {
        instants.push_back(t - 1);
        instants.push_back(t);
        // Civil times around the change: the last second under the old offset, the first
        // under the new one, and a second on each side of the gap or overlap.
        const CivilFields before = FromUnixSeconds(t - 1).In(tz);
        const CivilFields after = FromUnixSeconds(t).In(tz);
        // Civil seconds near the change. For a change from -28800 to -25200 these are 01:59:59,
        // 03:00:00, 01:59:59 again, 03:00:00 again, and 02:30:00 inside the gap.
        for (int64_t c : {t - 1 + before.utc_offset, t + after.utc_offset,
                          t + std::min(before.utc_offset, after.utc_offset) - 1,
                          t + std::max(before.utc_offset, after.utc_offset),
                          t + (before.utc_offset + after.utc_offset) / 2}) {
          cases.push_back({zone, true, c});
          input << "C " << c << "\n";
        }
      }
      for (int64_t t : instants) {
        cases.push_back({zone, false, t});
        input << "I " << t << "\n";
      }
    }
    // Nothing but the choice of the directory (when this test chose it).
    std::string logged = capture.Text();
    // The one log line allowed, written when this process first picks the directory.
    const std::string chosen = "RAW: Using system zoneinfo directory /usr/share/zoneinfo";
    const size_t at = logged.find(chosen);
    // Drops everything up to and including that line, so only later output is checked for being
    // empty.
    if (at != std::string::npos) logged.erase(0, at + chosen.size());
    EXPECT_EQ(logged, "");
  }
  const std::string script = R"(
import sys, zoneinfo, datetime
epoch = datetime.datetime(1970, 1, 1)
utc = datetime.timezone.utc
out = []
tz = None
for line in sys.stdin:
    kind, value = line.split()
    if kind == 'Z':
        tz = zoneinfo.ZoneInfo(value)
    elif kind == 'I':
        d = datetime.datetime.fromtimestamp(int(value), tz)
        out.append('%d %d %s %s' % (d.utcoffset().total_seconds(), 1 if d.dst() else 0,
                                    d.tzname(), d.strftime('%Y-%m-%d %H:%M:%S')))
    else:
        naive = epoch + datetime.timedelta(seconds=int(value))
        a = naive.replace(tzinfo=tz, fold=0)
        b = naive.replace(tzinfo=tz, fold=1)
        out.append('%d %d' % ((a - epoch.replace(tzinfo=utc)).total_seconds(),
                              (b - epoch.replace(tzinfo=utc)).total_seconds()))
print('\n'.join(out))
)";
  // The input is fed on stdin, and the output is read back one line per case.
  const std::string output = lumenta_test::RunPython(script, input.str());
  std::istringstream lines(output);
  int mismatches = 0;
  std::map<std::string, int> zones_wrong;
  for (const Case& c : cases) {
    std::string line;
    // Stops the test at the first missing line, since every later pairing would be off.
    ASSERT_TRUE(std::getline(lines, line)) << "python gave too few lines";
    // Loaded again per case; this relies on the registry returning the zone it loaded above.
    TimeZone tz = MustLoad(c.zone);
    std::string ours;
    char buffer[160];
    if (c.civil) {
      // Floor division for negative civil seconds: -1 gives day -1 and second 86399.
      const int64_t days = c.value >= 0 ? c.value / 86400 : -((-c.value + 86399) / 86400);
      const int64_t sod = c.value - days * 86400;
      const CivilLookup r =
          ConvertDateTime(1970, 1, 1 + static_cast<int>(days), 0, 0, static_cast<int>(sod), tz);
      snprintf(buffer, sizeof(buffer), "%lld %lld", static_cast<long long>(ToUnixSeconds(r.before)),
               static_cast<long long>(ToUnixSeconds(r.after)));
      ours = buffer;
      // before and after must coincide exactly when the lookup is unique.
      EXPECT_EQ(r.kind == CivilLookup::kUnique, r.before == r.after) << c.zone << " " << c.value;
    } else {
      const CivilFields f = FromUnixSeconds(c.value).In(tz);
      // Matches the script's '%d %d %s %Y-%m-%d %H:%M:%S', with zero-padded four-digit years for
      // the range tested.
      snprintf(buffer, sizeof(buffer), "%d %d %s %04lld-%02d-%02d %02d:%02d:%02d", f.utc_offset,
               f.is_dst ? 1 : 0, f.abbreviation, static_cast<long long>(f.year), f.month, f.day,
               f.hour, f.minute, f.second);
      ours = buffer;
    }
    if (ours != line) {
      ++zones_wrong[c.zone];
      // Only the first 20 mismatches are reported in full; the rest are counted per zone.
      if (++mismatches <= 20) {
        ADD_FAILURE() << c.zone << (c.civil ? " civil " : " instant ") << c.value << ": ours '"
                      << ours << "', zoneinfo '" << line << "'";
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << cases.size();
  std::string extra;
  // A leftover line means the cases and the script's output went out of step.
  EXPECT_FALSE(std::getline(lines, extra)) << "python gave too many lines";
  for (const auto& z : zones_wrong) ADD_FAILURE() << z.first << ": " << z.second << " wrong";
}

// The breakdown of an instant into civil fields agrees with gmtime_r, across the quick
// 32-bit range of dates and beyond it.
TEST(CivilTimeTest, BreakDownAgreesWithGmtime) {
  std::mt19937_64 rng(12);
  // The epoch, one second before it, the end of its first day, the start of the day before it,
  // 2000-02-29 00:00, and 9999-12-31 23:59:59.
  std::vector<int64_t> instants = {0, -1, 86399, -86400, 951782400, 253402300799LL};
  for (int64_t edge : {12000000LL, -12000000LL}) {
    // Days on both sides of the ±12,000,000-day edge between BreakDown's two date paths, at
    // 01:01:01.
    for (int64_t d = -3; d <= 3; ++d) instants.push_back((edge + d) * 86400 + 3661);
  }
  for (int i = 0; i < 200000; ++i) {
    // Arithmetic shifts of 23 to 52 bits give values of many magnitudes, up to about ±2^40
    // seconds.
    instants.push_back(static_cast<int64_t>(rng()) >> (23 + rng() % 30));
  }
  for (int64_t s : instants) {
    // The offsets include the extremes of ±86400, which move the local day across its boundaries.
    for (int offset : {0, -86399, 19800, 86400}) {
      CivilFields f;
      internal::BreakDown(s, offset, &f);
      // gmtime_r of s + offset is the expected local breakdown, so these instants must fit in
      // time_t.
      const time_t t = static_cast<time_t>(s + offset);
      struct tm tm;
      ASSERT_NE(gmtime_r(&t, &tm), nullptr);
      ASSERT_EQ(f.year, tm.tm_year + 1900LL) << s;
      ASSERT_EQ(f.month, tm.tm_mon + 1) << s;
      ASSERT_EQ(f.day, tm.tm_mday) << s;
      ASSERT_EQ(f.hour, tm.tm_hour) << s;
      ASSERT_EQ(f.minute, tm.tm_min) << s;
      ASSERT_EQ(f.second, tm.tm_sec) << s;
      // BreakDown gives 7 for Sunday, so the modulus maps it to gmtime's 0.
      ASSERT_EQ(f.weekday % 7, tm.tm_wday) << s;
      ASSERT_EQ(f.yearday, tm.tm_yday + 1) << s;
    }
  }
}

// zdump's own reading of each transition (the second before it and the second at it) from
// 1800 to 2500, for zones with the unusual endings and a few common ones.
TEST(TimeZoneTest, TransitionsAgreeWithZdump) {
  const std::vector<std::string> zones = {
      "America/Nuuk",         "America/Santiago", "Pacific/Easter",   "Atlantic/Azores",
      "Australia/Lord_Howe",  "Pacific/Chatham",  "Pacific/Norfolk",  "America/Miquelon",
      "America/Scoresbysund", "Antarctica/Troll", "America/New_York", "Europe/Dublin",
      "Africa/Casablanca",    "Asia/Tehran",      "Australia/Sydney", "Europe/London",
      "Asia/Kolkata"};
  // With -v, zdump prints the second before and the second at each transition in the year range,
  // plus lines for the ends of time.
  std::string command = "zdump -v -c 1800,2500";
  for (const std::string& zone : zones) command += " " + zone;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512];
  int checked = 0;
  std::map<std::string, int> per_zone;
  while (fgets(line, sizeof(line), pipe) != nullptr) {
    char zone[128], wday[8], mon[8], lwday[8], lmon[8], abbr[32];
    int day, h, m, sec, lday, lh, lm, ls, isdst;
    long long year, lyear, gmtoff;
    // Parses the UT time, the local time, the abbreviation, isdst and gmtoff; lines with any other
    // shape are skipped.
    if (sscanf(line,
               "%127s %7s %7s %d %d:%d:%d %lld UT = %7s %7s %d %d:%d:%d %lld %31s isdst=%d "
               "gmtoff=%lld",
               zone, wday, mon, &day, &h, &m, &sec, &year, lwday, lmon, &lday, &lh, &lm, &ls,
               &lyear, abbr, &isdst, &gmtoff) != 18) {
      continue;  // the lines for the ends of time
    }
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // The position of the three-letter month name in the string, divided by 3, is the month index
    // from 0.
    const int month = static_cast<int>((strstr(kMonths, mon) - kMonths) / 3) + 1;
    // The UT fields become Unix seconds, which are converted through the zone and checked against
    // zdump's local reading.
    const int64_t t = internal::ConvertUTC(year, month, day, h, m, sec);
    const CivilFields f = FromUnixSeconds(t).In(MustLoad(zone));
    ASSERT_EQ(f.utc_offset, gmtoff) << line;
    ASSERT_EQ(f.is_dst, isdst != 0) << line;
    ASSERT_STREQ(f.abbreviation, abbr) << line;
    ASSERT_EQ(f.year, lyear) << line;
    ASSERT_EQ(f.hour, lh) << line;
    ++checked;
    ++per_zone[zone];
  }
  pclose(pipe);
  EXPECT_GT(checked, 10000);
  // Each zone must have at least one parsed transition, so a zone that zdump could not read does
  // not pass silently.
  for (const std::string& zone : zones) EXPECT_GT(per_zone[zone], 0) << zone;
}

TEST(TimeZoneRegistryTest, UtcAndFixedOffsets) {
  // Starts from a non-UTC zone, so LoadTimeZone must overwrite it.
  TimeZone tz = FixedTimeZone(7);
  EXPECT_TRUE(LoadTimeZone("UTC", &tz));
  EXPECT_EQ(tz, TimeZone());
  EXPECT_EQ(tz, UTCTimeZone());
  EXPECT_EQ(tz, FixedTimeZone(0));
  EXPECT_EQ(TimeZone().Name(), "UTC");
  EXPECT_EQ(FixedTimeZone(3600), FixedTimeZone(3600));
  EXPECT_NE(FixedTimeZone(3600), UTCTimeZone());
  EXPECT_EQ(FixedTimeZone(3600).Name(), "Fixed/UTC+01:00:00");
  // An offset beyond ±86400 seconds gives UTC, while exactly -86400 is accepted.
  EXPECT_EQ(FixedTimeZone(90000), UTCTimeZone());
  EXPECT_EQ(FixedTimeZone(-86400).Name(), "Fixed/UTC-24:00:00");
  const internal::TimeZoneInfo* utc = internal::TimeZoneImpl::Get(TimeZone())->info();
  // The fixed zone holds its anchor as its only transition.
  EXPECT_EQ(utc->Description(), "#trans=1 #types=1 spec=''");
  // The anchor is never reported, not even at or before its own instant.
  for (Time t :
       {InfinitePast(), FromUnixSeconds(-(int64_t{1} << 59)), UnixEpoch(), InfiniteFuture()}) {
    EXPECT_EQ(utc->PrevTransition(t), InfinitePast());
    EXPECT_EQ(utc->NextTransition(t), InfiniteFuture());
  }
}

TEST(TimeZoneRegistryTest, FixedOffsetNames) {
  const struct {
    const char* name;
    bool ok;
    int offset;
  } cases[] = {
      {"UTC", true, 0},
      {"Fixed/UTC+24:00:00", true, 86400},
      {"Fixed/UTC+00:99:00", true, 5940},
      {"Fixed/UTC-05:30:00", true, -19800},
      {"Fixed/UTC+24:00:01", false, 0},
      {"Fixed/UTC+5:00:00", false, 0},
      {"Fixed/UTC*05:00:00", false, 0},
      {"Fixed/UTC+05-00:00", false, 0},
      {"Fixed/UTC+0a:00:00", false, 0},
      {"Fixed/GMT+05:00:00", false, 0},
  };
  for (const auto& c : cases) {
    // A sentinel; the offset is checked only for names that are accepted.
    int offset = 12345;
    EXPECT_EQ(internal::FixedOffsetFromName(c.name, &offset), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(offset, c.offset) << c.name;
    }
  }
  EXPECT_EQ(internal::FixedOffsetToName(-18000), "Fixed/UTC-05:00:00");
  // Formatting INT_MIN shows that the negation does not overflow.
  EXPECT_EQ(internal::FixedOffsetToName(INT_MIN), "Fixed/UTC-596523:14:08");
  EXPECT_EQ(internal::FixedOffsetToName(0), "UTC");
  // Abbreviations drop zero minutes and seconds, keeping the fields only down to the last nonzero
  // one.
  EXPECT_EQ(internal::FixedOffsetToAbbr(-18000), "UTC-5");
  EXPECT_EQ(internal::FixedOffsetToAbbr(19800), "UTC+0530");
  EXPECT_EQ(internal::FixedOffsetToAbbr(36000), "UTC+10");
  EXPECT_EQ(internal::FixedOffsetToAbbr(45), "UTC+000045");
  EXPECT_EQ(internal::FixedOffsetToAbbr(0), "UTC");
  EXPECT_EQ(internal::FixedOffsetToAbbr(INT_MIN), "UTC-596523:14:08");
}

TEST(TimeZoneRegistryTest, FailedNamesAreCachedAsUtc) {
  // Preset to a non-UTC zone, to show that a failed load leaves UTC.
  TimeZone tz = FixedTimeZone(60);
  {
    lumenta_test::StderrCapture capture;
    EXPECT_FALSE(LoadTimeZone("No/Such_Zone", &tz));
    EXPECT_NE(capture.Text().find("RAW: No/Such_Zone: Failed to load time zone"),
              std::string::npos);
  }
  EXPECT_EQ(tz, UTCTimeZone());
  {
    lumenta_test::StderrCapture capture;
    tz = FixedTimeZone(60);
    EXPECT_FALSE(LoadTimeZone("No/Such_Zone", &tz));
    // The second failure is answered from the cached failure, without any file access or log line.
    EXPECT_EQ(capture.Text(), "");  // no file looked at, nothing logged
  }
  EXPECT_EQ(tz, UTCTimeZone());
  // "Etc/Unknown" reads the rules of Etc/GMT.
  EXPECT_TRUE(LoadTimeZone("Etc/Unknown", &tz));
  EXPECT_EQ(tz.Name(), "Etc/Unknown");
  // The rules are those of Etc/GMT, while the zone keeps the requested name.
  EXPECT_STREQ(UnixEpoch().In(tz).abbreviation, "GMT");
}

TEST(TimeZoneRegistryTest, LocaltimeFollowsTZ) {
  TimeZone tz;
  // A leading colon before the zone name is accepted.
  setenv("TZ", ":Europe/Paris", 1);
  EXPECT_TRUE(LoadTimeZone("localtime", &tz));
  EXPECT_EQ(tz.Name(), "Europe/Paris");
  EXPECT_EQ(UnixEpoch().In(tz).utc_offset, 3600);
  setenv("TZ", "Asia/Tokyo", 1);
  EXPECT_TRUE(LoadTimeZone("localtime", &tz));
  EXPECT_EQ(tz.Name(), "Asia/Tokyo");
  // An empty TZ and a bare colon both mean UTC.
  for (const char* utc : {"", ":"}) {
    setenv("TZ", utc, 1);
    tz = FixedTimeZone(60);
    EXPECT_TRUE(LoadTimeZone("localtime", &tz));
    EXPECT_EQ(tz, UTCTimeZone());
  }
  unsetenv("TZ");
  // With TZ unset, the zone is loaded from /etc/localtime and keeps the name "localtime".
  EXPECT_TRUE(LoadTimeZone("localtime", &tz));  // /etc/localtime
  EXPECT_EQ(tz.Name(), "localtime");
}

TEST(TimeZoneRegistryTest, ClearingTheMapKeepsOldHandlesValid) {
  TimeZone before;
  ASSERT_TRUE(LoadTimeZone("Asia/Kolkata", &before));
  const CivilFields f = UnixEpoch().In(before);
  // Empties the registry while the before handle is still held.
  internal::ClearTimeZoneMapTestOnly();
  TimeZone after;
  ASSERT_TRUE(LoadTimeZone("Asia/Kolkata", &after));
  // The new load creates a new zone object, so the handles differ.
  EXPECT_NE(before, after);  // loaded again into a new zone
  // The abbreviation pointer taken before the clear still reads correctly.
  EXPECT_STREQ(f.abbreviation, "IST");
  EXPECT_EQ(UnixEpoch().In(before).utc_offset, 19800);
}

// Threads that load the same names and convert in the same zones at once get one zone object
// per name and the same answers (the lookup hints they share are only hints).
TEST(TimeZoneRegistryTest, ConcurrentLoadsAndConversions) {
  const std::vector<std::string> names = {"Europe/Berlin", "America/Chicago", "Asia/Tehran",
                                          "No/Such_Zone_Either", "Fixed/UTC+03:00:00"};
  // One entry per thread.
  std::vector<std::vector<TimeZone>> seen(6);
  std::vector<std::vector<int>> offsets(6);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 50; ++round) {
        for (const std::string& name : names) {
          TimeZone tz;
          LoadTimeZone(name, &tz);
          // Only the first round's handles are compared across threads.
          if (round == 0) seen[i].push_back(tz);
          // Thread i at round r converts the same instant as thread 0 at round r + i.
          const int64_t t = 1000000000LL + 86400LL * 37 * (round + i);
          offsets[i].push_back(FromUnixSeconds(t).In(tz).utc_offset);
          // The result is discarded; the call drives the shared civil-time hints from several
          // threads at once.
          ConvertDateTime(2000 + round, 3, 26, 2, 30, 0, tz);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 1; i < 6; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    for (size_t k = 0; k < offsets[i].size(); ++k) {
      // Thread i at round r converted the instant that thread 0 converted at round r + i.
      const size_t shifted = k + i * names.size();
      if (shifted < offsets[0].size()) {
        EXPECT_EQ(offsets[i][k], offsets[0][shifted]);
      }
    }
  }
}

TEST(CivilTimeTest, WorkedExamples) {
  // 19800 seconds is 5 h 30 min.
  const CivilFields fixed = UnixEpoch().In(FixedTimeZone(19800));
  EXPECT_EQ(fixed.year, 1970);
  EXPECT_EQ(fixed.hour, 5);
  EXPECT_EQ(fixed.minute, 30);
  EXPECT_EQ(fixed.weekday, 4);
  EXPECT_EQ(fixed.yearday, 1);
  EXPECT_EQ(fixed.utc_offset, 19800);
  EXPECT_FALSE(fixed.is_dst);
  EXPECT_STREQ(fixed.abbreviation, "UTC+0530");

  // One nanosecond before the epoch falls in the previous second, with a positive subsecond.
  const CivilFields before_epoch = (UnixEpoch() - Nanoseconds(1)).In(UTCTimeZone());
  EXPECT_EQ(before_epoch.year, 1969);
  EXPECT_EQ(before_epoch.month, 12);
  EXPECT_EQ(before_epoch.day, 31);
  EXPECT_EQ(before_epoch.second, 59);
  EXPECT_EQ(before_epoch.subsecond, Nanoseconds(999999999));
  EXPECT_EQ(before_epoch.weekday, 3);
  EXPECT_EQ(before_epoch.yearday, 365);

  const CivilFields future = InfiniteFuture().In(UTCTimeZone());
  EXPECT_EQ(future.year, INT64_MAX);
  EXPECT_EQ(future.month, 12);
  EXPECT_EQ(future.day, 31);
  EXPECT_EQ(future.hour, 23);
  EXPECT_EQ(future.weekday, 4);
  EXPECT_EQ(future.yearday, 365);
  // The subsecond of an infinite time is the infinite duration itself.
  EXPECT_EQ(future.subsecond, InfiniteDuration());
  const CivilFields past = InfinitePast().In(MustLoad("America/New_York"));
  EXPECT_EQ(past.year, INT64_MIN);
  EXPECT_EQ(past.weekday, 7);
  // The infinite past is read under the default type, which for New York is LMT.
  EXPECT_STREQ(past.abbreviation, "LMT");

  const CivilLookup feb30 = ConvertDateTime(2000, 2, 30, 0, 0, 0, UTCTimeZone());
  EXPECT_EQ(feb30.kind, CivilLookup::kUnique);
  // 2000-02-30 continues into 2000-03-01, Unix second 951868800.
  EXPECT_EQ(feb30.before, FromUnixSeconds(951868800));
  EXPECT_TRUE(feb30.normalized);
  EXPECT_FALSE(ConvertDateTime(2000, 2, 29, 0, 0, 0, UTCTimeZone()).normalized);
  // A year at INT64_MAX clamps to the infinite future and is flagged.
  const CivilLookup far = ConvertDateTime(INT64_MAX, 12, 31, 0, 0, 0, MustLoad("Europe/Paris"));
  EXPECT_EQ(far.before, InfiniteFuture());
  EXPECT_TRUE(far.normalized);
  EXPECT_EQ(ConvertDateTime(INT64_MIN, 1, 1, 0, 0, 0, UTCTimeZone()).after, InfinitePast());

  // America/Los_Angeles moves from UTC-8 to UTC-7 at 02:00 on 2021-03-14 and back at 02:00
  // daylight time on 2021-11-07.
  const TimeZone la = MustLoad("America/Los_Angeles");
  const CivilLookup skipped = ConvertDateTime(2021, 3, 14, 2, 30, 0, la);
  EXPECT_EQ(skipped.kind, CivilLookup::kSkipped);
  EXPECT_EQ(skipped.before, FromDateTime(2021, 3, 14, 10, 30, 0, UTCTimeZone()));
  EXPECT_EQ(skipped.transition, FromDateTime(2021, 3, 14, 10, 0, 0, UTCTimeZone()));
  EXPECT_EQ(skipped.after, FromDateTime(2021, 3, 14, 9, 30, 0, UTCTimeZone()));
  const CivilLookup repeated = ConvertDateTime(2021, 11, 7, 1, 30, 0, la);
  EXPECT_EQ(repeated.kind, CivilLookup::kRepeated);
  EXPECT_EQ(repeated.before, FromDateTime(2021, 11, 7, 8, 30, 0, UTCTimeZone()));
  EXPECT_EQ(repeated.transition, FromDateTime(2021, 11, 7, 9, 0, 0, UTCTimeZone()));
  EXPECT_EQ(repeated.after, FromDateTime(2021, 11, 7, 9, 30, 0, UTCTimeZone()));
  // FromDateTime resolves a skipped civil time to the reading under the old offset.
  EXPECT_EQ(FromDateTime(2021, 3, 14, 2, 30, 0, la), skipped.before);

  const internal::TimeZoneInfo* info = internal::TimeZoneImpl::Get(la)->info();
  const Time change = skipped.transition;
  const Time previous = info->PrevTransition(change);
  EXPECT_LT(previous, change);
  // A time half a second after a transition still reports that transition as the previous one.
  EXPECT_EQ(info->PrevTransition(change + Milliseconds(500)), change);
  EXPECT_EQ(info->NextTransition(previous), change);
  // The next transition after the spring change is the autumn change, with no no-op in between.
  EXPECT_EQ(info->NextTransition(change), repeated.transition);
}

TEST(CivilTimeTest, StructTmBothWays) {
  const TimeZone la = MustLoad("America/Los_Angeles");
  // 1636273800 is the first 01:30, under daylight time.
  struct tm tm = ToTM(FromUnixSeconds(1636273800), la);  // 2021-11-07 01:30 PDT
  EXPECT_EQ(tm.tm_year, 121);
  EXPECT_EQ(tm.tm_mon, 10);
  EXPECT_EQ(tm.tm_mday, 7);
  EXPECT_EQ(tm.tm_hour, 1);
  EXPECT_EQ(tm.tm_min, 30);
  EXPECT_EQ(tm.tm_wday, 0);
  EXPECT_EQ(tm.tm_yday, 310);
  EXPECT_EQ(tm.tm_isdst, 1);
  // ToTM leaves tm_gmtoff and tm_zone at zero and null.
  EXPECT_EQ(tm.tm_gmtoff, 0);
  EXPECT_EQ(tm.tm_zone, nullptr);
  // tm_isdst picks the reading of a repeated civil time: 1 the daylight one, 0 the standard one.
  EXPECT_EQ(FromTM(tm, la), FromUnixSeconds(1636273800));  // daylight: the first 01:30
  tm.tm_isdst = 0;
  EXPECT_EQ(FromTM(tm, la), FromUnixSeconds(1636273800 + 3600));  // standard: the second
  const struct tm end = ToTM(InfiniteFuture(), UTCTimeZone());
  // The year clamps to INT_MAX, so tm_year is INT_MAX - 1900.
  EXPECT_EQ(end.tm_year, INT_MAX - 1900);
  EXPECT_EQ(end.tm_mon, 11);
  EXPECT_EQ(end.tm_mday, 31);
  EXPECT_EQ(end.tm_wday, 4);
  EXPECT_EQ(end.tm_yday, 364);
  EXPECT_EQ(ToTM(InfinitePast(), UTCTimeZone()).tm_year, INT_MIN);
  struct tm odd = {};
  odd.tm_year = 100;
  // A month index that would overflow when made 1-based. Both sides name the same month: 2000 * 12
  // + INT_MAX equals 2001 * 12 + (INT_MAX - 12), which is month INT_MAX - 11 of 2001.
  odd.tm_mon = INT_MAX;
  odd.tm_mday = 1;
  EXPECT_EQ(FromTM(odd, UTCTimeZone()),
            FromUnixSeconds(internal::ConvertUTC(2001, INT_MAX - 11, 1, 0, 0, 0)));
  EXPECT_EQ(FromTM(odd, la), FromDateTime(2001, INT_MAX - 11, 1, 0, 0, 0, la));
}

}  // namespace
}  // namespace base
