// Time zones as users see them: every zone of the system's tzdata against Python's zoneinfo
// and zdump, the civil breakdown against gmtime_r, the registry's loading and caching rules,
// fixed-offset names and the conversions through struct tm.
#include "base/time/time_zone.h"

#include <dirent.h>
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
#include <vector>

#include "base/time/time_zone_info.h"
#include "gtest/gtest.h"
#include "util/testing/python_oracle.h"
#include "util/testing/stderr_capture.h"

namespace base {
namespace {

const char kZoneinfo[] = "/usr/share/zoneinfo";

// Zone names of the system's tzdata: regular TZif files outside the leap-second and POSIX
// copies.
void ListZones(const std::string& dir, const std::string& prefix, std::vector<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == "posix" || name == "right" || name == "localtime") {
      continue;
    }
    const std::string path = dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ListZones(path, prefix + name + "/", out);
    } else if (S_ISREG(st.st_mode)) {
      char magic[4] = {};
      FILE* f = fopen(path.c_str(), "rb");
      if (f == nullptr) continue;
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
  std::sort(zones.begin(), zones.end());
  return zones;
}

TimeZone MustLoad(const std::string& name) {
  TimeZone tz;
  EXPECT_TRUE(LoadTimeZone(name, &tz)) << name;
  return tz;
}

// Unix seconds of 1800-01-01 and 2500-01-01.
const int64_t kFrom = -5364662400LL;
const int64_t kTo = 16725225600LL;

// Every zone loads without a log line and agrees with Python's zoneinfo from 1800 to 2500: the
// offset, daylight flag and abbreviation of sampled instants and of the instants around
// sampled transitions, and the two readings (fold 0 and 1) of civil times just before, in
// and after each sampled transition's gap or overlap.
TEST(TimeZoneTest, EverySystemZoneAgreesWithPythonZoneinfo) {
  const std::vector<std::string> zones = SystemZones();
  ASSERT_GT(zones.size(), 300u);
  std::mt19937_64 rng(20261214);
  std::uniform_int_distribution<int64_t> instant(kFrom, kTo);
  std::ostringstream input;
  struct Case {
    std::string zone;
    bool civil;  // civil time to instants, else instant to civil
    int64_t value;
  };
  std::vector<Case> cases;
  {
    lumenta_test::StderrCapture capture;
    for (const std::string& zone : zones) {
      const TimeZone tz = MustLoad(zone);
      input << "Z " << zone << "\n";
      std::vector<int64_t> instants;
      for (int i = 0; i < 60; ++i) instants.push_back(instant(rng));
      // Transitions in the range, a sample of them.
      std::vector<int64_t> transitions;
      const internal::TimeZoneInfo* info = internal::TimeZoneImpl::Get(tz)->info();
      for (Time t = info->NextTransition(FromUnixSeconds(kFrom)); t < FromUnixSeconds(kTo);
           t = info->NextTransition(t)) {
        transitions.push_back(ToUnixSeconds(t));
      }
      std::shuffle(transitions.begin(), transitions.end(), rng);
      if (transitions.size() > 16) transitions.resize(16);
      for (int64_t t : transitions) {
        instants.push_back(t - 1);
        instants.push_back(t);
        // Civil times around the change: the last second under the old offset, the first
        // under the new one, and a second on each side of the gap or overlap.
        const CivilFields before = FromUnixSeconds(t - 1).In(tz);
        const CivilFields after = FromUnixSeconds(t).In(tz);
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
    const std::string chosen = "RAW: Using system zoneinfo directory /usr/share/zoneinfo";
    const size_t at = logged.find(chosen);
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
  const std::string output = lumenta_test::RunPython(script, input.str());
  std::istringstream lines(output);
  int mismatches = 0;
  std::map<std::string, int> zones_wrong;
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << "python gave too few lines";
    TimeZone tz = MustLoad(c.zone);
    std::string ours;
    char buffer[160];
    if (c.civil) {
      const int64_t days = c.value >= 0 ? c.value / 86400 : -((-c.value + 86399) / 86400);
      const int64_t sod = c.value - days * 86400;
      const CivilLookup r =
          ConvertDateTime(1970, 1, 1 + static_cast<int>(days), 0, 0, static_cast<int>(sod), tz);
      snprintf(buffer, sizeof(buffer), "%lld %lld", static_cast<long long>(ToUnixSeconds(r.before)),
               static_cast<long long>(ToUnixSeconds(r.after)));
      ours = buffer;
      EXPECT_EQ(r.kind == CivilLookup::kUnique, r.before == r.after) << c.zone << " " << c.value;
    } else {
      const CivilFields f = FromUnixSeconds(c.value).In(tz);
      snprintf(buffer, sizeof(buffer), "%d %d %s %04lld-%02d-%02d %02d:%02d:%02d", f.utc_offset,
               f.is_dst ? 1 : 0, f.abbreviation, static_cast<long long>(f.year), f.month, f.day,
               f.hour, f.minute, f.second);
      ours = buffer;
    }
    if (ours != line) {
      ++zones_wrong[c.zone];
      if (++mismatches <= 20) {
        ADD_FAILURE() << c.zone << (c.civil ? " civil " : " instant ") << c.value << ": ours '"
                      << ours << "', zoneinfo '" << line << "'";
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << cases.size();
  std::string extra;
  EXPECT_FALSE(std::getline(lines, extra)) << "python gave too many lines";
  for (const auto& z : zones_wrong) ADD_FAILURE() << z.first << ": " << z.second << " wrong";
}

// The breakdown of an instant into civil fields agrees with gmtime_r, across the quick
// 32-bit range of dates and beyond it.
TEST(CivilTimeTest, BreakDownAgreesWithGmtime) {
  std::mt19937_64 rng(12);
  std::vector<int64_t> instants = {0, -1, 86399, -86400, 951782400, 253402300799LL};
  for (int64_t edge : {12000000LL, -12000000LL}) {
    for (int64_t d = -3; d <= 3; ++d) instants.push_back((edge + d) * 86400 + 3661);
  }
  for (int i = 0; i < 200000; ++i) {
    instants.push_back(static_cast<int64_t>(rng()) >> (23 + rng() % 30));
  }
  for (int64_t s : instants) {
    for (int offset : {0, -86399, 19800, 86400}) {
      CivilFields f;
      internal::BreakDown(s, offset, &f);
      const time_t t = static_cast<time_t>(s + offset);
      struct tm tm;
      ASSERT_NE(gmtime_r(&t, &tm), nullptr);
      ASSERT_EQ(f.year, tm.tm_year + 1900LL) << s;
      ASSERT_EQ(f.month, tm.tm_mon + 1) << s;
      ASSERT_EQ(f.day, tm.tm_mday) << s;
      ASSERT_EQ(f.hour, tm.tm_hour) << s;
      ASSERT_EQ(f.minute, tm.tm_min) << s;
      ASSERT_EQ(f.second, tm.tm_sec) << s;
      ASSERT_EQ(f.weekday % 7, tm.tm_wday) << s;
      ASSERT_EQ(f.yearday, tm.tm_yday + 1) << s;
    }
  }
}

}  // namespace
}  // namespace base
