/*
 * Lexical helpers for "/"-separated paths. The join functions append pieces left to right, adding
 * or dropping one slash at each seam. SplitPath finds the last slash; Dirname and Basename take
 * its halves, and SplitBasename splits Basename at its last dot, so every returned view points
 * into the argument. CleanPath makes a single pass, keeping a protected prefix that ".." may not
 * remove.
 */
#include "annotation/zephyl/path.h"

#include <cstring>

namespace lumenta_vexil {
namespace vexil_file {
namespace internal {

// Example: joining "a/" and "//b". result is "a/", which ends in '/', and the piece is absolute,
// so exactly one slash is removed, giving "a//b".
std::string JoinPathImpl(std::initializer_list<StringPiece> paths) {
  std::string result;
  for (StringPiece path : paths) {
    if (path.empty()) continue;
    if (result.empty()) {
      result = path.ToString();
    } else if (result.back() == '/') {
      if (IsAbsolutePath(path)) path.remove_prefix(1);
      result.append(path.data(), path.size());
    } else {
      // When the piece starts with '/', its slash serves as the separator; otherwise one is added,
      // so "a" and "b" give "a/b".
      if (!IsAbsolutePath(path)) result.push_back('/');
      result.append(path.data(), path.size());
    }
  }
  return result;
}

// An absolute piece replaces everything before it. For example, "a", "/b", "c" gives "/b", then
// "/b/c".
std::string JoinPathRespectAbsoluteImpl(std::initializer_list<StringPiece> paths) {
  std::string result;
  for (StringPiece path : paths) {
    if (path.empty()) continue;
    if (result.empty() || IsAbsolutePath(path)) {
      result = path.ToString();
    } else {
      if (result.back() != '/') result.push_back('/');
      result.append(path.data(), path.size());
    }
  }
  return result;
}

// Only the base name is searched, so a dot in a directory is never taken. For example, "a.b/c" has
// no extension, and ".bashrc" has an empty stem.
std::pair<StringPiece, StringPiece> SplitBasename(StringPiece path) {
  const StringPiece base = Basename(path);
  const StringPiece::size_type dot = base.rfind('.');
  if (dot == StringPiece::npos) {
    // The empty extension points at the end of the base name, so it stays a view into the
    // argument.
    return std::make_pair(base, StringPiece(base.data() + base.size(), 0));
  }
  return std::make_pair(base.substr(0, dot), base.substr(dot + 1));
}

}  // namespace internal

bool IsAbsolutePath(StringPiece path) { return !path.empty() && path[0] == '/'; }

std::string AddSlash(StringPiece path) {
  std::string result = path.ToString();
  if (!result.empty() && result.back() != '/') result.push_back('/');
  return result;
}

// Example: for "//a" the last slash is at 1, so the result is ("/", "a"). For "a/" the result is
// ("a", "").
std::pair<StringPiece, StringPiece> SplitPath(StringPiece path) {
  const StringPiece::size_type slash = path.rfind('/');
  if (slash == StringPiece::npos) {
    return std::make_pair(StringPiece(path.data(), 0), path);
  }
  // A slash at position 0 is kept as the directory, so "/c" splits into "/" and "c" rather than an
  // empty directory.
  if (slash == 0) return std::make_pair(path.substr(0, 1), path.substr(1));
  return std::make_pair(path.substr(0, slash), path.substr(slash + 1));
}

StringPiece Dirname(StringPiece path) { return SplitPath(path).first; }
StringPiece Basename(StringPiece path) { return SplitPath(path).second; }
StringPiece Stem(StringPiece path) { return internal::SplitBasename(path).first; }
StringPiece Extension(StringPiece path) { return internal::SplitBasename(path).second; }

std::string CleanPath(StringPiece path) {
  const char* p = path.data();
  const char* end = p + path.size();
  // memchr is called only when the data pointer is not null; a default-constructed view has no
  // bytes to search.
  if (p != nullptr) {
    const void* nul = memchr(p, '\0', path.size());
    if (nul != nullptr) end = static_cast<const char*>(nul);
  }
  std::string out;
  out.reserve(end - p);
  // The root slash and any ".." kept at the start of a relative path lie before this
  // position; a later ".." never removes them.
  size_t fixed = 0;
  // All leading slashes collapse into one root. Setting fixed to 1 keeps ".." from removing the
  // root, so "/.." gives "/".
  const bool absolute = p < end && *p == '/';
  if (absolute) {
    out.push_back('/');
    while (p < end && *p == '/') ++p;
    fixed = 1;
  }
  while (p < end) {
    const char* component_end = static_cast<const char*>(memchr(p, '/', end - p));
    if (component_end == nullptr) component_end = end;
    const size_t length = component_end - p;
    const bool slash_follows = component_end < end;
    if (length == 1 && p[0] == '.') {
      // dropped
    } else if (length == 2 && p[0] == '.' && p[1] == '.') {
      // Example: out is "a/b/" when ".." is reached. cut starts at 3 and stops at 2, because
      // out[1] is '/'. Resizing gives "a/", and "c" then gives "a/c".
      if (out.size() > fixed) {
        // Remove the last component and its slash: everything after the slash before it.
        size_t cut = out.size() - 1;  // out ends with that component's slash
        while (cut > fixed && out[cut - 1] != '/') --cut;
        out.resize(cut);
      } else if (!absolute) {
        out.append("..");
        if (slash_follows) out.push_back('/');
        fixed = out.size();
      }
    } else {
      out.append(p, length);
      if (slash_follows) out.push_back('/');
    }
    p = component_end;
    while (p < end && *p == '/') ++p;
  }
  // Everything cancelled, as in "a/..", so the current directory is returned.
  if (out.empty()) return ".";
  // A trailing slash is removed unless the result is the root itself. For example, "a//b/./c/"
  // builds "a/b/c/" and returns "a/b/c".
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string CollapseSlashes(StringPiece path) {
  std::string result;
  result.reserve(path.size());
  for (StringPiece::size_type i = 0; i < path.size(); ++i) {
    // A slash is skipped when the output already ends in one. A trailing slash is kept, unlike in
    // CleanPath, so "//a///b/" gives "/a/b/".
    if (path[i] == '/' && !result.empty() && result.back() == '/') continue;
    result.push_back(path[i]);
  }
  return result;
}

}  // namespace vexil_file
}  // namespace lumenta_vexil
