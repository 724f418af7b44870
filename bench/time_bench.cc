// Civil time in a zone with daylight-saving time (America/New_York): absolute to civil
// against glibc's localtime_r, civil to absolute against mktime, on the same 1024 instants
// (1970-2037); and FormatDuration against snprintf of the same fields.

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <random>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "base/time/time_zone.h"
#include "benchmark/benchmark.h"

namespace {

// Both sides read the same zone name: ours loads it through base::LoadTimeZone, and the libc peers
// get it through the TZ variable.
const char kZone[] = "America/New_York";

// The fixed seed gives the same 1024 instants on every run and to every benchmark, so each pair
// works on the same inputs.
std::vector<int64_t> Instants() {
  std::mt19937_64 rng(1);
  std::uniform_int_distribution<int64_t> pick(0, 2145916800LL);  // 1970 to 2037
  std::vector<int64_t> out(1024);
  for (int64_t& t : out) t = pick(rng);
  return out;
}

// Overwrite is 1 so that an existing TZ is replaced. tzset is called because POSIX does not
// require localtime_r to reread TZ itself.
void UseZoneForLibc() {
  setenv("TZ", kZone, 1);
  tzset();
}

void BM_ToCivil_Ours(benchmark::State& state) {
  base::TimeZone tz;
  base::LoadTimeZone(kZone, &tz);
  const std::vector<int64_t> instants = Instants();
  for (auto _ : state) {
    for (int64_t t : instants) {
      // The zone is loaded once, outside the timed loop, so only the conversion is measured.
      const base::CivilFields f = base::FromUnixSeconds(t).In(tz);
      benchmark::DoNotOptimize(f);
    }
  }
}

void BM_ToCivil_Peer(benchmark::State& state) {
  UseZoneForLibc();
  const std::vector<int64_t> instants = Instants();
  for (auto _ : state) {
    for (int64_t t : instants) {
      const time_t tt = t;
      struct tm tm;
      localtime_r(&tt, &tm);
      benchmark::DoNotOptimize(tm);
    }
  }
}

// The civil inputs come from libc's own conversion. As a side effect, this leaves TZ set for the
// process, and BM_FromCivil_Peer's mktime relies on that.
std::vector<struct tm> CivilTimes() {
  UseZoneForLibc();
  std::vector<struct tm> out;
  for (int64_t t : Instants()) {
    const time_t tt = t;
    struct tm tm;
    localtime_r(&tt, &tm);
    out.push_back(tm);
  }
  return out;
}

void BM_FromCivil_Ours(benchmark::State& state) {
  base::TimeZone tz;
  base::LoadTimeZone(kZone, &tz);
  const std::vector<struct tm> civil = CivilTimes();
  for (auto _ : state) {
    for (const struct tm& tm : civil) {
      // struct tm counts years from 1900 and months from 0. For example, tm_year 100 and tm_mon 0
      // become 2000 and 1.
      const base::CivilLookup r = base::ConvertDateTime(
          tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tz);
      benchmark::DoNotOptimize(r);
    }
  }
}

void BM_FromCivil_Peer(benchmark::State& state) {
  const std::vector<struct tm> civil = CivilTimes();
  for (auto _ : state) {
    for (const struct tm& tm : civil) {
      // mktime normalizes the struct it is given, so it works on a copy. Setting tm_isdst to -1
      // makes it decide daylight saving itself, as ConvertDateTime also gets no hint.
      struct tm copy = tm;
      copy.tm_isdst = -1;
      benchmark::DoNotOptimize(mktime(&copy));
    }
  }
}

std::vector<base::Duration> Durations() {
  std::mt19937_64 rng(2);
  std::vector<base::Duration> out(1024);
  for (base::Duration& d : out) {
    // Durations are below 100,000 whole seconds, plus a part under one second in nanoseconds.
    d = base::Seconds(static_cast<int64_t>(rng() % 100000)) + base::Nanoseconds(rng() % 1000000000);
  }
  return out;
}

void BM_FormatDuration_Ours(benchmark::State& state) {
  const std::vector<base::Duration> durations = Durations();
  for (auto _ : state) {
    for (const base::Duration d : durations) benchmark::DoNotOptimize(base::FormatDuration(d));
  }
}

// The same fields (hours, minutes, seconds and nanoseconds) written by snprintf into a
// std::string.
void BM_FormatDuration_Peer(benchmark::State& state) {
  const std::vector<base::Duration> durations = Durations();
  for (auto _ : state) {
    for (const base::Duration d : durations) {
      // For example, s = 3725 gives 3725/3600 = 1 h, 3725/60%60 = 2 m and 3725%60 = 5 s. The
      // nanoseconds are what remains after the whole seconds.
      const int64_t s = base::ToInt64Seconds(d);
      const int64_t ns = base::ToInt64Nanoseconds(d - base::Seconds(s));
      char buffer[64];
      const int n = snprintf(buffer, sizeof(buffer), "%lldh%lldm%lld.%09llds",
                             static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                             static_cast<long long>(s % 60), static_cast<long long>(ns));
      // The string copies the n bytes written. With hours at most 27, n stays below the 64-byte
      // buffer.
      benchmark::DoNotOptimize(std::string(buffer, n));
    }
  }
}

// Each pair shares a name, and only the /ours or /peer suffix tells them apart.
BENCHMARK(BM_ToCivil_Ours)->Name("absolute to civil, America/New_York, 1024 instants/ours");
BENCHMARK(BM_ToCivil_Peer)->Name("absolute to civil, America/New_York, 1024 instants/peer");
BENCHMARK(BM_FromCivil_Ours)->Name("civil to absolute, America/New_York, 1024 times/ours");
BENCHMARK(BM_FromCivil_Peer)->Name("civil to absolute, America/New_York, 1024 times/peer");
BENCHMARK(BM_FormatDuration_Ours)->Name("FormatDuration, 1024 durations/ours");
BENCHMARK(BM_FormatDuration_Peer)->Name("FormatDuration, 1024 durations/peer");

}  // namespace
