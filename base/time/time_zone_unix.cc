// Loading zone rules: fixed offsets, an optional embedded zoneinfo provider, the zoneinfo
// directory, the TZif format (version 2 and later) and its POSIX TZ footer, which extends the
// transitions 400 years ahead.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/logging.h"
#include "base/time/time_zone.h"
#include "base/time/time_zone_info.h"

// The optional provider of embedded zoneinfo data; absent unless something links one in.
namespace vorlandata_third_party_tz {
// One entry of the provider's table, sorted by name as strcmp orders.
struct ZoneInfoEntry {
  const char* name;
  const char* data;
  size_t length;
  const void* reserved[2];
};
const ZoneInfoEntry* zoneinfo_embedded_create() __attribute__((weak));
size_t zoneinfo_embedded_size() __attribute__((weak));
}  // namespace vorlandata_third_party_tz

namespace base {
namespace internal {

ZoneDataFileReader::~ZoneDataFileReader() { fclose(file_); }

int ZoneDataFileReader::Skip(size_t n) { return fseeko(file_, static_cast<off_t>(n), SEEK_CUR); }

size_t ZoneDataFileReader::Read(void* buffer, size_t n) { return fread(buffer, 1, n, file_); }

int ZoneDataFileReader::ReadByte() { return fgetc(file_); }

int64_t ZoneDataFileReader::Remaining() {
  struct stat st;
  const off_t position = ftello(file_);
  if (position < 0 || fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size > position ? st.st_size - position : 0;
}

int ZoneDataMemoryReader::Skip(size_t n) {
  cursor_ += std::min(n, static_cast<size_t>(end_ - cursor_));
  return 0;
}

size_t ZoneDataMemoryReader::Read(void* buffer, size_t n) {
  n = std::min(n, static_cast<size_t>(end_ - cursor_));
  if (n > 0) memcpy(buffer, cursor_, n);
  cursor_ += n;
  return n;
}

int ZoneDataMemoryReader::ReadByte() {
  if (cursor_ == end_) return -1;
  return static_cast<unsigned char>(*cursor_++);
}

namespace {

// ---- POSIX TZ strings ----

// Reads one or more decimal digits whose value fits an int and lies in [lo, hi].
bool ParseInt(const char** p, const char* end, int lo, int hi, int* out) {
  const char* q = *p;
  int64_t value = 0;
  if (q == end || *q < '0' || *q > '9') return false;
  while (q != end && *q >= '0' && *q <= '9') {
    value = value * 10 + (*q - '0');
    if (value > INT32_MAX) return false;
    ++q;
  }
  if (value < lo || value > hi) return false;
  *p = q;
  *out = static_cast<int>(value);
  return true;
}

// A name: "<...>" quoted (any characters), or at least 3 characters up to a sign, a comma, a
// digit or the end.
bool ParseName(const char** p, const char* end, std::string* name) {
  const char* q = *p;
  if (q != end && *q == '<') {
    const char* close = static_cast<const char*>(memchr(q + 1, '>', end - (q + 1)));
    if (close == nullptr) return false;
    name->assign(q + 1, close);
    *p = close + 1;
    return true;
  }
  const char* start = q;
  while (q != end && *q != '-' && *q != '+' && *q != ',' && !(*q >= '0' && *q <= '9')) ++q;
  if (q - start < 3) return false;
  name->assign(start, q);
  *p = q;
  return true;
}

// [+-]hh[:mm[:ss]] with hours up to max_hours; the signed total in seconds ("-" negative).
bool ParseSignedTime(const char** p, const char* end, int max_hours, int* seconds) {
  const char* q = *p;
  int sign = 1;
  if (q != end && (*q == '+' || *q == '-')) {
    if (*q == '-') sign = -1;
    ++q;
  }
  int hours, minutes = 0, secs = 0;
  if (!ParseInt(&q, end, 0, max_hours, &hours)) return false;
  if (q != end && *q == ':') {
    ++q;
    if (!ParseInt(&q, end, 0, 59, &minutes)) return false;
    if (q != end && *q == ':') {
      ++q;
      if (!ParseInt(&q, end, 0, 59, &secs)) return false;
    }
  }
  *p = q;
  *seconds = sign * (hours * 3600 + minutes * 60 + secs);
  return true;
}

// A POSIX offset counts west of UTC as positive.
bool ParseOffset(const char** p, const char* end, int* offset) {
  int west;
  if (!ParseSignedTime(p, end, 24, &west)) return false;
  *offset = -west;
  return true;
}

bool ParseRule(const char** p, const char* end, PosixRule* rule) {
  const char* q = *p;
  if (q != end && *q == ',') {
    ++q;
    int a, b, c;
    if (q != end && *q == 'M') {
      ++q;
      if (!ParseInt(&q, end, 1, 12, &a) || q == end || *q++ != '.' ||
          !ParseInt(&q, end, 1, 5, &b) || q == end || *q++ != '.' || !ParseInt(&q, end, 0, 6, &c)) {
        return false;
      }
      rule->date_form = PosixRule::kMonthWeekDay;
      rule->month = static_cast<int8_t>(a);
      rule->week = static_cast<int8_t>(b);
      rule->weekday = static_cast<int8_t>(c);
    } else if (q != end && *q == 'J') {
      ++q;
      if (!ParseInt(&q, end, 1, 365, &a)) return false;
      rule->date_form = PosixRule::kJulian;
      rule->day = static_cast<int16_t>(a);
    } else {
      if (!ParseInt(&q, end, 0, 365, &a)) return false;
      rule->date_form = PosixRule::kDay;
      rule->day = static_cast<int16_t>(a);
    }
  }
  rule->time = 7200;
  if (q != end && *q == '/') {
    ++q;
    int seconds;
    if (!ParseSignedTime(&q, end, 167, &seconds)) return false;
    rule->time = seconds;
  }
  *p = q;
  return true;
}

}  // namespace

bool ParsePosixSpec(const std::string& spec, PosixTimeZone* out) {
  *out = PosixTimeZone();
  const char* p = spec.data();
  const char* const end = p + spec.size();
  if (p == end || *p == ':') return false;
  if (!ParseName(&p, end, &out->std_name) || !ParseOffset(&p, end, &out->std_offset)) {
    return false;
  }
  if (p == end) return true;
  if (!ParseName(&p, end, &out->dst_name)) return false;
  if (p != end && *p == ',') {
    out->dst_offset = out->std_offset + 3600;
  } else if (!ParseOffset(&p, end, &out->dst_offset)) {
    return false;
  }
  if (!ParseRule(&p, end, &out->dst_begin) || !ParseRule(&p, end, &out->dst_end)) return false;
  return p == end;
}

namespace {

// Seconds from 1 January 00:00 (local) of a year to the rule's moment in it.
int64_t RuleSeconds(const PosixRule& rule, bool leap, int w0) {
  static const int kDaysBeforeMonth[2][13] = {
      {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
      {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
  };
  int64_t day = 0;
  switch (rule.date_form) {
    case PosixRule::kJulian:
      day = rule.day - 1 + (leap && rule.day >= 60 ? 1 : 0);
      break;
    case PosixRule::kDay:
      day = rule.day;
      break;
    case PosixRule::kMonthWeekDay: {
      const int c = kDaysBeforeMonth[leap][rule.week == 5 ? rule.month : rule.month - 1];
      const int u = (w0 + c) % 7;
      if (rule.week == 5) {
        day = c - 1 - (u + 6 - rule.weekday) % 7;
      } else {
        day = c + (rule.weekday + 7 - u) % 7 + 7 * (rule.week - 1);
      }
      break;
    }
    default:
      break;
  }
  return day * 86400 + rule.time;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

bool TzifTimeZoneInfo::Extend(const std::string& name) {
  const char* const zone = name.c_str();
  const char* const spec = posix_spec_.c_str();
  PosixTimeZone posix;
  if (!ParsePosixSpec(posix_spec_, &posix)) {
    RAW_LOG(ERROR, "%s: Failed to parse '%s'", zone, spec);
    return false;
  }
  auto check = [&](const LocalType& type, bool as_dst) {
    const int offset = as_dst ? posix.dst_offset : posix.std_offset;
    const std::string& abbr = as_dst ? posix.dst_name : posix.std_name;
    if (type.utc_offset != offset || type.is_dst != as_dst || abbr != Abbreviation(type)) {
      RAW_LOG(ERROR, "%s: Transition offset=%d/%s/abbr=%s does not match POSIX spec '%s'", zone,
              type.utc_offset, type.is_dst ? "DST" : "STD", Abbreviation(type), spec);
    }
  };
  if (posix.dst_name.empty()) {
    check(types_[transitions_.empty() ? default_type_ : transitions_.back().type_index], false);
    return false;
  }
  if (transitions_.size() < 2) {
    RAW_LOG(ERROR, "%s: Too few transitions for POSIX spec", zone);
    return false;
  }
  if (transitions_.back().unix_time < 0) {
    RAW_LOG(ERROR, "%s: Old transitions for POSIX spec", zone);
    return false;
  }
  // The last two real changes (transitions that change nothing, such as the one some files
  // carry at 2038-01-19, are passed over) should be the two halves of the footer's rule.
  size_t i2 = transitions_.size() - 1;
  while (i2 > 0 && IsNoOp(i2)) --i2;
  size_t i1 = i2 > 0 ? i2 - 1 : 0;
  while (i1 > 0 && IsNoOp(i1)) --i1;
  const LocalType& t2 = types_[transitions_[i2].type_index];
  const LocalType& t1 = types_[transitions_[i1].type_index];
  check(t2.is_dst ? t2 : t1, true);
  check(t2.is_dst ? t1 : t2, false);
  CivilFields f2, f1;
  BreakDown(transitions_[i2].unix_time, t2.utc_offset, &f2);
  BreakDown(transitions_[i1].unix_time, t1.utc_offset, &f1);
  if (f1.year != f2.year) RAW_LOG(ERROR, "%s: Final transitions not in same year", zone);

  // The added transitions take the file's own types (the footer's offsets are only checked
  // above), in every year from that of the last transition on. Their instants are computed in
  // 128 bits: a file may end within 401 years of the largest time.
  const int std_type = t2.is_dst ? transitions_[i1].type_index : transitions_[i2].type_index;
  const int dst_type = t2.is_dst ? transitions_[i2].type_index : transitions_[i1].type_index;
  const int std_offset = types_[std_type].utc_offset;
  const int dst_offset = types_[dst_type].utc_offset;
  const int64_t last_time = transitions_.back().unix_time;
  CivilFields last_fields;
  BreakDown(last_time, types_[transitions_.back().type_index].utc_offset, &last_fields);
  const int64_t first_year = last_fields.year;
  const int64_t final_year = first_year + 401;

  const int64_t q = FloorDiv(first_year - 1, 400);
  const int64_t k = first_year - 1 - 400 * q;
  int64_t days = q * 146097 + 365 * k + k / 4 - k / 100 - 719162;
  int w0 = static_cast<int>((days + 4) % 7 + 7) % 7;
  struct Event {
    __int128 time;
    int type;
    int64_t year;
  };
  std::vector<Event> events;
  events.reserve(2 * 402);
  for (int64_t year = first_year; year <= final_year; ++year) {
    const bool leap = IsLeap(year);
    const __int128 jan1 = static_cast<__int128>(days) * 86400;
    events.push_back({jan1 + RuleSeconds(posix.dst_begin, leap, w0) - std_offset, dst_type, year});
    events.push_back({jan1 + RuleSeconds(posix.dst_end, leap, w0) - dst_offset, std_type, year});
    days += leap ? 366 : 365;
    w0 = (w0 + (leap ? 2 : 1)) % 7;
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.time < b.time; });

  // The transitions the events make after the last stored one: two changes at one instant (a
  // rule that ends a year where the next one begins) make one, of the later change's type.
  // A year whose changes would cross (a civil time not after the one before it, as when
  // daylight time lasts no longer than the hour it adds) is left out whole, and the
  // transitions are made again without it.
  struct Added {
    int64_t time;
    int type;
    int64_t year;
  };
  std::vector<bool> skipped(static_cast<size_t>(final_year - first_year + 1), false);
  std::vector<Added> added;
  bool beyond = false;  // changes after the largest time are left out
  for (bool again = true; again;) {
    again = false;
    added.clear();
    beyond = false;
    for (const Event& event : events) {
      if (event.time <= last_time || skipped[event.year - first_year]) continue;
      if (event.time > INT64_MAX) {
        beyond = true;
        break;
      }
      const int64_t time = static_cast<int64_t>(event.time);
      if (!added.empty() && added.back().time == time) {
        added.back().type = event.type;
        added.back().year = event.year;
      } else {
        added.push_back({time, event.type, event.year});
      }
    }
    // Civil times in 128 bits, as FillCivilTimes computes them.
    __int128 previous =
        static_cast<__int128>(last_time) + types_[transitions_.back().type_index].utc_offset;
    for (const Added& a : added) {
      const __int128 civil = static_cast<__int128>(a.time) + types_[a.type].utc_offset;
      if (civil <= previous) {
        skipped[a.year - first_year] = true;
        again = true;
        break;
      }
      previous = civil;
    }
  }
  transitions_.reserve(transitions_.size() + added.size());
  for (const Added& a : added) {
    Transition tr;
    tr.unix_time = a.time;
    tr.type_index = static_cast<uint8_t>(a.type);
    tr.civil_time = tr.prev_civil_time = 0;
    transitions_.push_back(tr);
  }
  // When the years run past the largest time, every change at a representable instant is
  // stored, and the last type holds to the end: the 400-year repetition is not needed.
  extended_ = !beyond;
  last_year_ = beyond ? 0 : final_year;
  return true;
}

size_t TzifTimeZoneInfo::FillCivilTimes() {
  unix_times_.clear();
  for (const Transition& tr : transitions_) unix_times_.push_back(tr.unix_time);
  for (size_t i = 0; i < transitions_.size(); ++i) {
    Transition& tr = transitions_[i];
    const int before = i == 0 ? default_type_ : transitions_[i - 1].type_index;
    tr.prev_civil_time = static_cast<CivilSeconds>(tr.unix_time) + types_[before].utc_offset - 1;
    tr.civil_time = static_cast<CivilSeconds>(tr.unix_time) + types_[tr.type_index].utc_offset;
    if (i > 0 && tr.civil_time <= transitions_[i - 1].civil_time) return i;
  }
  return transitions_.size();
}

namespace {

uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

int64_t Be64(const unsigned char* p) {
  return static_cast<int64_t>((uint64_t{Be32(p)} << 32) | Be32(p + 4));
}

struct TzifHeader {
  char version;
  uint32_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
};

bool ReadHeader(ZoneDataReader* reader, TzifHeader* h) {
  unsigned char bytes[44];
  if (reader->Read(bytes, sizeof(bytes)) != sizeof(bytes)) return false;
  if (memcmp(bytes, "TZif", 4) != 0 || bytes[4] == 0) return false;
  h->version = static_cast<char>(bytes[4]);
  h->isutcnt = Be32(bytes + 20);
  h->isstdcnt = Be32(bytes + 24);
  h->leapcnt = Be32(bytes + 28);
  h->timecnt = Be32(bytes + 32);
  h->typecnt = Be32(bytes + 36);
  h->charcnt = Be32(bytes + 40);
  return true;
}

}  // namespace

bool TzifTimeZoneInfo::Load(const std::string& name, ZoneDataReader* reader) {
  TzifHeader h;
  if (!ReadHeader(reader, &h)) return false;
  // Sizes in 64 bits: the counts are 32-bit values of the file.
  const uint64_t v1_size = uint64_t{h.timecnt} * 5 + uint64_t{h.typecnt} * 6 + h.charcnt +
                           uint64_t{h.leapcnt} * 8 + h.isstdcnt + h.isutcnt;
  if (reader->Skip(static_cast<size_t>(v1_size)) != 0) return false;
  if (!ReadHeader(reader, &h)) return false;
  if (h.leapcnt != 0 || h.typecnt == 0 || h.typecnt >= (1u << 31) ||
      static_cast<int32_t>(h.timecnt) < 0 || (h.isstdcnt != 0 && h.isstdcnt != h.typecnt) ||
      (h.isutcnt != 0 && h.isutcnt != h.typecnt)) {
    return false;
  }
  const uint64_t size =
      uint64_t{h.timecnt} * 9 + uint64_t{h.typecnt} * 6 + h.charcnt + h.isstdcnt + h.isutcnt;
  // Refuse a block larger than what is left before allocating room for it.
  const int64_t remaining = reader->Remaining();
  if (remaining < 0 || size > static_cast<uint64_t>(remaining)) return false;
  std::unique_ptr<unsigned char[]> block(new unsigned char[size == 0 ? 1 : size]);
  if (reader->Read(block.get(), size) != size) return false;

  const unsigned char* p = block.get();
  transitions_.clear();
  transitions_.reserve(h.timecnt);
  for (uint32_t i = 0; i < h.timecnt; ++i, p += 8) {
    Transition tr;
    tr.unix_time = Be64(p);
    tr.type_index = 0;
    tr.civil_time = tr.prev_civil_time = 0;
    if (i > 0 && tr.unix_time <= transitions_.back().unix_time) return false;
    transitions_.push_back(tr);
  }
  bool type0_used = false;
  for (uint32_t i = 0; i < h.timecnt; ++i, ++p) {
    if (*p >= h.typecnt) return false;
    transitions_[i].type_index = *p;
    if (*p == 0) type0_used = true;
  }
  types_.clear();
  types_.reserve(h.typecnt);
  for (uint32_t i = 0; i < h.typecnt; ++i, p += 6) {
    LocalType type;
    type.utc_offset = static_cast<int32_t>(Be32(p));
    type.is_dst = p[4] != 0;
    type.abbr_index = p[5];
    if (type.utc_offset < -86399 || type.utc_offset > 86399 || p[5] >= h.charcnt) return false;
    types_.push_back(type);
  }
  default_type_ = 0;
  if (type0_used && h.timecnt != 0) {
    int start = 0;
    if (types_[0].is_dst) {
      start = transitions_[0].type_index;
      while (start > 0 && types_[start].is_dst) --start;
    }
    for (size_t i = start; i < types_.size(); ++i) {
      if (!types_[i].is_dst) {
        default_type_ = static_cast<int>(i);
        break;
      }
    }
  }
  abbreviations_.assign(reinterpret_cast<const char*>(p), h.charcnt);
  // The standard/wall and UT/local indicators follow; they are not needed.

  if (reader->ReadByte() != '\n') return false;
  posix_spec_.clear();
  for (;;) {
    const int c = reader->ReadByte();
    if (c < 0) return false;
    if (c == '\n') break;
    posix_spec_.push_back(static_cast<char>(c));
  }
  if (reader->ReadByte() >= 0) {
    RAW_LOG(WARNING, "%s: Extra data in version %c zoneinfo", name.c_str(),
            h.version != 0 ? h.version : '0');
  }

  extended_ = false;
  last_year_ = 0;
  const size_t stored = transitions_.size();
  if (!posix_spec_.empty()) Extend(name);
  const size_t bad = FillCivilTimes();
  if (bad < stored) return false;  // an offset change crosses the one before it
  if (bad < transitions_.size()) {
    // Added changes that cross each other (Extend leaves such years out, so this guards
    // only against a slip there): keep the stored data alone.
    transitions_.resize(stored);
    extended_ = false;
    last_year_ = 0;
    FillCivilTimes();
  }
  to_civil_hint_.store(0, std::memory_order_relaxed);
  from_civil_hint_.store(0, std::memory_order_relaxed);
  return true;
}

namespace {

// The zoneinfo directory, chosen once per process: an open descriptor, -1 for none, -2 for
// not chosen yet. Guarded by the registry's lock.
int zoneinfo_dir = -2;
bool embedded_logged = false;

int OpenDirectory(const char* path) { return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

int ZoneinfoDirectory() {
  if (zoneinfo_dir != -2) return zoneinfo_dir;
  if (const char* tzdir = getenv("TZDIR")) {
    zoneinfo_dir = OpenDirectory(tzdir);
    if (zoneinfo_dir >= 0) {
      RAW_LOG(INFO, "Using TZDIR zoneinfo directory %s", tzdir);
      return zoneinfo_dir;
    }
    RAW_LOG(ERROR, "Failed to open TZDIR zoneinfo directory %s (errno=%d)", tzdir, errno);
  }
  if (const char* srcdir = getenv("TEST_SRCDIR")) {
    const std::string path = std::string(srcdir) + "/vorlan3/vorlandata/third_party/tz/zoneinfo";
    zoneinfo_dir = OpenDirectory(path.c_str());
    if (zoneinfo_dir >= 0) {
      RAW_LOG(INFO, "Using TEST_SRCDIR zoneinfo directory %s", srcdir);
      return zoneinfo_dir;
    }
  }
  static const char* const kSystemDirectories[] = {"/usr/share/zoneinfo", "/usr/share/lib/zoneinfo",
                                                   "/usr/lib/locale/TZ"};
  for (const char* dir : kSystemDirectories) {
    zoneinfo_dir = OpenDirectory(dir);
    if (zoneinfo_dir >= 0) {
      RAW_LOG(INFO, "Using system zoneinfo directory %s", dir);
      return zoneinfo_dir;
    }
  }
  RAW_LOG(ERROR, "Could not find zoneinfo directory");
  zoneinfo_dir = -1;
  return zoneinfo_dir;
}

// The embedded provider's data for path, or null.
std::unique_ptr<ZoneDataReader> EmbeddedReader(const std::string& path) {
  using vorlandata_third_party_tz::ZoneInfoEntry;
  if (vorlandata_third_party_tz::zoneinfo_embedded_create == nullptr ||
      vorlandata_third_party_tz::zoneinfo_embedded_size == nullptr) {
    return nullptr;
  }
  if (!embedded_logged) {
    embedded_logged = true;
    RAW_LOG(INFO, "Using embedded zoneinfo data");
  }
  const std::string key = path.compare(0, 4, "mem:") == 0 ? path.substr(4) : path;
  const ZoneInfoEntry* first = vorlandata_third_party_tz::zoneinfo_embedded_create();
  const ZoneInfoEntry* last = first + vorlandata_third_party_tz::zoneinfo_embedded_size();
  const ZoneInfoEntry* found = std::lower_bound(
      first, last, key,
      [](const ZoneInfoEntry& e, const std::string& k) { return strcmp(e.name, k.c_str()) < 0; });
  if (found == last || key != found->name) return nullptr;
  return std::unique_ptr<ZoneDataReader>(new ZoneDataMemoryReader(found->data, found->length));
}

// The file for path, or null. Only regular files are read, and opening never blocks (a FIFO
// with no writer, a device).
std::unique_ptr<ZoneDataReader> FileReader(const std::string& path) {
  const int dir = ZoneinfoDirectory();
  const char* file = path.c_str();
  if (path.compare(0, 5, "file:") == 0) file += 5;
  const int fd = openat(dir, file, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<ZoneDataReader>(new ZoneDataFileReader(stream));
}

}  // namespace

TimeZoneInfo* TimeZoneInfo::Load(const std::string& name) {
  int offset;
  if (FixedOffsetFromName(name, &offset)) {
    TzifTimeZoneInfo* info = new TzifTimeZoneInfo;
    info->InitFixed(offset);
    return info;
  }
  const std::string path = name == "Etc/Unknown" ? "Etc/GMT"
                           : name == "localtime" ? "/etc/localtime"
                                                 : name;
  std::unique_ptr<ZoneDataReader> reader = EmbeddedReader(path);
  if (reader == nullptr) reader = FileReader(path);
  if (reader == nullptr) {
    RAW_LOG(WARNING, "%s: Failed to load time zone", name.c_str());
    return nullptr;
  }
  std::unique_ptr<TzifTimeZoneInfo> info(new TzifTimeZoneInfo);
  const bool loaded = info->Load(name, reader.get());
  reader.reset();
  if (!loaded) {
    RAW_LOG(WARNING, "%s: Failed to load time zone", name.c_str());
    return nullptr;
  }
  return info.release();
}

}  // namespace internal
}  // namespace base
