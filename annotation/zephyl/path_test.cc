// Path functions: joining, splitting and lexical cleaning, with CleanPath checked against
// Python's posixpath.normpath on random paths.

#include "annotation/zephyl/path.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/python_oracle.h"

namespace lumenta_vexil {
namespace vexil_file {
namespace {

// A default-constructed view counts as empty and is not absolute.
TEST(Path, AbsolutePathsStartWithASlash) {
  EXPECT_FALSE(IsAbsolutePath(""));
  EXPECT_FALSE(IsAbsolutePath(StringPiece()));
  EXPECT_FALSE(IsAbsolutePath("a/b"));
  EXPECT_TRUE(IsAbsolutePath("/a"));
}

// Where both pieces supply a slash, only one is dropped, so "a/" and "//b" keep "a//b".
TEST(Path, JoiningPutsExactlyOneSlashBetweenPieces) {
  EXPECT_EQ(JoinPath("a", "b"), "a/b");
  EXPECT_EQ(JoinPath("a/", "b"), "a/b");
  EXPECT_EQ(JoinPath("a", "/b"), "a/b");
  EXPECT_EQ(JoinPath("a/", "/b"), "a/b");
  EXPECT_EQ(JoinPath("a/", "//b"), "a//b");
  EXPECT_EQ(JoinPath("", "b", ""), "b");
  EXPECT_EQ(JoinPath("/", "b"), "/b");
  EXPECT_EQ(JoinPath("a", "b/", "c"), "a/b/c");
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  // Mixed argument types are each converted to StringPiece before joining.
  EXPECT_EQ(JoinPath(std::string("data"), StringPiece("entities_names")), "data/entities_names");
  EXPECT_EQ(JoinPath(), "");
  EXPECT_EQ(JoinPathRespectAbsolute("a", "/b", "c"), "/b/c");
  EXPECT_EQ(JoinPathRespectAbsolute("a/", "b"), "a/b");
  EXPECT_EQ(JoinPathRespectAbsolute("", "a", "", "b"), "a/b");
  // "//b" is absolute, so it replaces "a" and keeps both of its slashes.
  EXPECT_EQ(JoinPathRespectAbsolute("a", "//b"), "//b");
}

TEST(Path, AddSlashEndsANonEmptyPathWithOneSlash) {
  EXPECT_EQ(AddSlash(""), "");
  EXPECT_EQ(AddSlash("a"), "a/");
  EXPECT_EQ(AddSlash("a/"), "a/");
}

// Each case is checked through SplitPath and also through Dirname and Basename, which must agree
// with it.
TEST(Path, SplittingTakesTheLastSlash) {
  const struct {
    const char* path;
    const char* dir;
    const char* base;
  } kCases[] = {
      {"a/b/c", "a/b", "c"}, {"/c", "/", "c"}, {"c", "", "c"},    {"a/", "a", ""},
      {"/", "/", ""},        {"", "", ""},     {"//a", "/", "a"},
  };
  for (const auto& c : kCases) {
    const StringPiece path(c.path);
    const std::pair<StringPiece, StringPiece> split = SplitPath(path);
    EXPECT_EQ(split.first, StringPiece(c.dir)) << c.path;
    EXPECT_EQ(split.second, StringPiece(c.base)) << c.path;
    EXPECT_EQ(Dirname(path), StringPiece(c.dir)) << c.path;
    EXPECT_EQ(Basename(path), StringPiece(c.base)) << c.path;
    // Views into the argument, also when empty.
    EXPECT_GE(split.first.data(), path.data()) << c.path;
    EXPECT_LE(split.second.data() + split.second.size(), path.data() + path.size()) << c.path;
  }
  const StringPiece no_slash("c");
  // With no slash, the empty directory is the view at the argument's start.
  EXPECT_EQ(SplitPath(no_slash).first.data(), no_slash.data());
}

// Cases cover multiple dots, a leading dot, a dot only in a directory, a trailing dot, and empty
// input.
TEST(Path, StemAndExtensionSplitTheBaseNameAtItsLastDot) {
  const struct {
    const char* path;
    const char* stem;
    const char* extension;
  } kCases[] = {
      {"a/b.tar.gz", "b.tar", "gz"},
      {".bashrc", "", "bashrc"},
      {"a.b/c", "c", ""},
      {"x.", "x", ""},
      {"", "", ""},
      {"/d.e/f.g", "f", "g"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Stem(c.path), StringPiece(c.stem)) << c.path;
    EXPECT_EQ(Extension(c.path), StringPiece(c.extension)) << c.path;
  }
  // Without a dot the extension is the empty view at the end of the base name.
  const StringPiece path("a.b/c");
  EXPECT_EQ(Extension(path).data(), path.data() + path.size());
}

// Cases cover roots, ".." kept or dropped at the start, cancellation down to ".", names made only
// of dots, and a NUL byte that ends the path early.
TEST(Path, CleaningResolvesDotsAndSlashesLexically) {
  const struct {
    std::string path;
    std::string clean;
  } kCases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"a/b/../c", "a/c"},
      {"a//b/./c/", "a/b/c"},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"../../x/..", "../.."},
      {"/a/..", "/"},
      {"a/..", "."},
      {"...", "..."},
      {"a/.b/..c", "a/.b/..c"},
      {std::string("a\0b", 3), "a"},
      {"//a//b", "/a/b"},
      {"/../../a", "/a"},
      {"../a/..", ".."},
      {"a/b/c/../../..", "."},
      {"x/../../y", "../y"},
  };
  for (const auto& c : kCases) EXPECT_EQ(CleanPath(c.path), c.clean) << c.path;
}

TEST(Path, CollapsingSlashesKeepsOneOfEachRun) {
  EXPECT_EQ(CollapseSlashes("//a///b/"), "/a/b/");
  EXPECT_EQ(CollapseSlashes(""), "");
  EXPECT_EQ(CollapseSlashes("a"), "a");
}

// Python keeps exactly two leading slashes ("//a" stays "//a"), where a path here has one
// root; NUL bytes never occur in these paths. Everything else must agree.
TEST(Path, CleaningAgreesWithPythonNormpath) {
  // "/" is listed twice and "//" once, so adjacent pieces often form runs of slashes.
  static const char* const kPieces[] = {"a", "b", ".", "..", "...", ".x", "/", "/", "//"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, 8), size(0, 10);
  std::vector<std::string> paths;
  while (paths.size() < 3000) {
    std::string path;
    for (int n = size(rng); n > 0; --n) path += kPieces[pick(rng)];
    // A path starting with exactly two slashes, such as "//a", is skipped. A path starting with
    // "///" is kept, because posixpath.normpath reduces three or more leading slashes to one.
    if (path.compare(0, 2, "//") == 0 && path.compare(0, 3, "///") != 0) continue;
    paths.push_back(path);
  }
  const std::vector<std::string> want =
      lumenta_test::PythonMap("import posixpath", "posixpath.normpath", paths);
  // Results are matched to inputs by index, so the sizes must agree before comparing.
  ASSERT_EQ(want.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(CleanPath(paths[i]), want[i]) << "'" << paths[i] << "'";
  }
}

}  // namespace
}  // namespace vexil_file
}  // namespace lumenta_vexil
