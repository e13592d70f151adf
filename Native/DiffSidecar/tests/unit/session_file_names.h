// Deterministic session ids and patch names for tests: the n-th id is a valid UUID text whose
// last group holds n in decimal. Also the leftovers of index rewrites in a test's diff root.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/temp_directory.h"

namespace vorn {

inline std::string test_session_id(unsigned n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012u", n);
  return text;
}

inline std::string test_final_name(unsigned n) {
  return "diff-session-" + test_session_id(n) + ".patch";
}

inline std::string test_temp_name(unsigned n) {
  return ".diff-session-" + test_session_id(n) + ".patch.tmp";
}

// `count` final names from `first` on.
inline std::vector<std::string> test_final_names(unsigned first, unsigned count) {
  std::vector<std::string> names;
  for (unsigned i = 0; i < count; ++i) names.push_back(test_final_name(first + i));
  return names;
}

inline std::string joined_lines(const std::vector<std::string>& lines, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += separator;
    text += lines[i];
  }
  return text;
}

// Names of leftover temporary files of index rewrites in the diff root `dir`.
inline std::set<std::string> index_temporaries(const test::TempDirectory& dir) {
  std::set<std::string> result;
  for (const std::string& name : dir.names()) {
    if (name.starts_with(".diff-session-temp-index-") && name.ends_with(".tmp"))
      result.insert(name);
  }
  return result;
}

}  // namespace vorn
