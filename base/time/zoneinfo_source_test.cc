// Where zone rules come from: an embedded provider of zoneinfo data (this program links one
// in), and the choice of the zoneinfo directory from TZDIR, TEST_SRCDIR and the system's
// directories, made once per process and logged. Each choice runs in a fresh process.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/time/time_zone.h"
#include "base/time/time_zone_info.h"
#include "gtest/gtest.h"
#include "util/testing/stderr_capture.h"

namespace vorlandata_third_party_tz {
struct ZoneInfoEntry {
  const char* name;
  const char* data;
  size_t length;
  const void* reserved[2];
};

namespace {
std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
// Two zones under names of their own, sorted as strcmp orders.
const std::string tokyo = ReadFile("/usr/share/zoneinfo/Asia/Tokyo");
const std::string paris = ReadFile("/usr/share/zoneinfo/Europe/Paris");
const ZoneInfoEntry table[] = {
    {"Embedded/Paris", paris.data(), paris.size(), {}},
    {"Embedded/Tokyo", tokyo.data(), tokyo.size(), {}},
};
}  // namespace

const ZoneInfoEntry* zoneinfo_embedded_create() { return table; }
size_t zoneinfo_embedded_size() { return 2; }
}  // namespace vorlandata_third_party_tz

namespace base {
namespace internal {
namespace {

static_assert(sizeof(vorlandata_third_party_tz::ZoneInfoEntry) == 40, "entries are 40 bytes");

std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> out;
  const std::string marker = "] RAW: ";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    const size_t start = at + marker.size();
    out.push_back(text.substr(start, text.find('[', start) - start));
  }
  return out;
}

TEST(EmbeddedZoneinfoTest, EmbeddedZonesFirstThenFiles) {
  lumenta_test::StderrCapture capture;
  std::unique_ptr<TimeZoneInfo> tokyo(TimeZoneInfo::Load("Embedded/Tokyo"));
  ASSERT_NE(tokyo, nullptr);
  EXPECT_EQ(tokyo->ToCivil(UnixEpoch()).utc_offset, 32400);
  std::unique_ptr<TimeZoneInfo> paris(TimeZoneInfo::Load("mem:Embedded/Paris"));
  ASSERT_NE(paris, nullptr);
  EXPECT_EQ(paris->ToCivil(UnixEpoch()).utc_offset, 3600);
  // Not embedded: read from the zoneinfo directory.
  std::unique_ptr<TimeZoneInfo> sydney(TimeZoneInfo::Load("Australia/Sydney"));
  ASSERT_NE(sydney, nullptr);
  EXPECT_EQ(TimeZoneInfo::Load("Embedded/Nowhere"), nullptr);
  EXPECT_EQ(Messages(capture.Text()),
            (std::vector<std::string>{"Using embedded zoneinfo data",
                                      "Using system zoneinfo directory /usr/share/zoneinfo",
                                      "Embedded/Nowhere: Failed to load time zone"}));
}

// Runs body in a fresh copy of this program, so that the directory is chosen anew.
class ZoneinfoDirectoryDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void LoadAndReport(const char* zone) {
  std::string report;
  {
    lumenta_test::StderrCapture capture;
    std::unique_ptr<TimeZoneInfo> info(TimeZoneInfo::Load(zone));
    report = info != nullptr ? "loaded" : "failed";
    for (const std::string& m : Messages(capture.Text())) report += "|" + m;
  }
  report += "\n";
  if (write(2, report.data(), report.size()) < 0) _exit(1);
  _exit(0);
}

TEST_F(ZoneinfoDirectoryDeathTest, TzdirFirst) {
  EXPECT_EXIT(
      {
        setenv("TZDIR", "/usr/share/zoneinfo/Europe", 1);
        LoadAndReport("Paris");
      },
      testing::ExitedWithCode(0),
      "^loaded\\|Using embedded zoneinfo data\\|Using TZDIR zoneinfo directory "
      "/usr/share/zoneinfo/Europe\n$");
}

TEST_F(ZoneinfoDirectoryDeathTest, UnusableTzdirIsLoggedThenTheSystemDirectory) {
  EXPECT_EXIT(
      {
        setenv("TZDIR", "/nonexistent/zoneinfo", 1);
        unsetenv("TEST_SRCDIR");
        LoadAndReport("Europe/Paris");
      },
      testing::ExitedWithCode(0),
      "^loaded\\|Using embedded zoneinfo data\\|Failed to open TZDIR zoneinfo directory "
      "/nonexistent/zoneinfo \\(errno=2\\)"
      "\\|Using system zoneinfo directory /usr/share/zoneinfo\n$");
}

TEST_F(ZoneinfoDirectoryDeathTest, TestSrcdirBeforeTheSystem) {
  // A fixed path: the fresh process runs this body again.
  const char dir[] = "/tmp/lumenta_zoneinfo_source_test_srcdir";
  const std::string tz = std::string(dir) + "/vorlan3/vorlandata/third_party/tz";
  ASSERT_EQ(
      system(
          ("mkdir -p " + tz + " && ln -sfn /usr/share/zoneinfo/Asia " + tz + "/zoneinfo").c_str()),
      0);
  EXPECT_EXIT(
      {
        unsetenv("TZDIR");
        setenv("TEST_SRCDIR", dir, 1);
        LoadAndReport("Tokyo");
      },
      testing::ExitedWithCode(0),
      std::string(
          "^loaded\\|Using embedded zoneinfo data\\|Using TEST_SRCDIR zoneinfo directory ") +
          dir + "\n$");
  system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
}  // namespace internal
}  // namespace base
