// Lexical functions on file paths that use "/" as the only separator: testing, joining,
// splitting and cleaning. None of them touches the file system.
#ifndef ANNOTATION_ZEPHYL_PATH_H_
#define ANNOTATION_ZEPHYL_PATH_H_

#include <initializer_list>
#include <string>
#include <utility>

#include "strings/stringpiece.h"

namespace lumenta_vexil {
namespace vexil_file {
namespace internal {

// Joins the pieces in order, skipping empty ones, with exactly one "/" between two pieces
// that do not already supply one and one removed where both do; slashes inside the pieces
// are kept.
std::string JoinPathImpl(std::initializer_list<StringPiece> paths);

// Joins like JoinPathImpl, except that an absolute piece (one starting with "/") restarts the
// result with itself.
std::string JoinPathRespectAbsoluteImpl(std::initializer_list<StringPiece> paths);

// Splits the base name of path at its last ".": (stem, extension), neither holding the dot.
// Without a dot the stem is the whole base name and the extension the empty view at its end.
// A "." in a directory part is never taken.
std::pair<StringPiece, StringPiece> SplitBasename(StringPiece path);

}  // namespace internal

// True when path is not empty and starts with "/".
bool IsAbsolutePath(StringPiece path);

// JoinPath("a", "b/", "/c") is "a/b/c"; see internal::JoinPathImpl.
template <typename... T>
std::string JoinPath(const T&... paths) {
  return internal::JoinPathImpl({StringPiece(paths)...});
}

// JoinPathRespectAbsolute("a", "/b", "c") is "/b/c"; see internal::JoinPathRespectAbsoluteImpl.
template <typename... T>
std::string JoinPathRespectAbsolute(const T&... paths) {
  return internal::JoinPathRespectAbsoluteImpl({StringPiece(paths)...});
}

// path with "/" appended when it is not empty and does not already end in "/".
std::string AddSlash(StringPiece path);

// Splits path at its last "/" into (directory, base name), views into path. Without a slash
// the directory is the empty view at the start; a slash at position 0 gives the directory "/";
// otherwise the directory is everything before the slash.
std::pair<StringPiece, StringPiece> SplitPath(StringPiece path);

// The directory and the base name of SplitPath.
StringPiece Dirname(StringPiece path);
StringPiece Basename(StringPiece path);

// The stem and the extension of internal::SplitBasename.
StringPiece Stem(StringPiece path);
StringPiece Extension(StringPiece path);

// The shortest path equal to path by lexical processing alone, reading path up to its end or
// its first NUL byte: runs of slashes become one, "." components are dropped, ".." removes
// the component before it (at the root it is dropped; in a relative path with nothing left to
// remove it is kept), and a trailing slash is removed unless the result is "/". An empty
// result is ".".
std::string CleanPath(StringPiece path);

// path with every run of "/" replaced by one "/".
std::string CollapseSlashes(StringPiece path);

}  // namespace vexil_file
}  // namespace lumenta_vexil

#endif  // ANNOTATION_ZEPHYL_PATH_H_
