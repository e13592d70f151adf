// Component-wise path equality: which spellings of a path count as the same path.
#include "common/path_equal.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

struct PathCase {
  const char* a;
  const char* b;
  bool equal;
};

TEST(PathsEqual, ComparesComponentByComponent) {
  const PathCase kCases[] = {
      {"/r/a.patch", "/r/a.patch", true},
      {"/r//a.patch", "/r/a.patch", true},    // repeated separators
      {"//r///a.patch", "/r/a.patch", true},  // also at the start
      {"/r/a.patch/", "/r/a.patch", true},    // trailing separator
      {"/r/./a.patch", "/r/a.patch", true},   // inner "."
      {"/./r/a.patch", "/r/a.patch", true},   // "." after the root is not leading
      {"/r/a.patch/.", "/r/a.patch", true},   // trailing "."
      {"r/a.patch", "r//a.patch/", true},     // relative paths
      {"./r/a.patch", "./r/a.patch", true},   // leading "." on both sides
      {"./r/a.patch", "r/a.patch", false},    // a leading "." is a component
      {".//r", "./r", true},
      {".", "./", true},
      {".", "", false},
      {"", "", true},
      {"/", "//", true},
      {"/", "", false},
      {"/r/a.patch", "r/a.patch", false},        // absolute against relative
      {"/r/A.patch", "/r/a.patch", false},       // letter case
      {"/r/x/../a.patch", "/r/a.patch", false},  // ".." is never folded
      {"/r/..", "/", false},
      {"/r/a.patch", "/r/a.patc", false},
      {"/r/a.patch", "/r/a.patch/b", false},
      {"/r/.a", "/r/a", false},  // a name beginning with "." is no "." component
      {"/r/..a", "/r/..a", true},
  };
  for (const PathCase& c : kCases) {
    EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(paths_equal(c.b, c.a), c.equal) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

}  // namespace
}  // namespace vorn
