// The manifest rules: every entry's request path, media type, extension and remote form, and
// request paths occurring once. Both the table builder and the copy-free check give the same
// verdicts.
#include "manifest/manifest_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

// One manifest file list and the failure text that build_manifest_table and check_manifest_files
// must both report for it, so the two are held to the same verdict case by case.
struct Case {
  std::vector<AllowedFile> files;
  const char* message;  // nullptr: accepted
};

std::vector<Case> rule_cases() {
  // Every local entry points at the same file path "/r/f", so cases differ only in request path,
  // media type and remote URL.
  const auto local = [](std::string path, std::string mime) {
    return AllowedFile{std::move(path), "/r/f", std::move(mime), std::nullopt};
  };
  // A remote entry always carries a remote URL with arbitrary text; the cases show it must pair
  // with an empty file path and the text/x-diff type.
  const auto remote = [](std::string path, std::string file_path, std::string mime) {
    return AllowedFile{std::move(path), std::move(file_path), std::move(mime), "anything at all"};
  };
  // Extensions match regardless of letter case (/x.PATCH is accepted), but the media type must
  // match exactly (TEXT/HTML is not); a relative or ".." path is an invalid entry, while a bare
  // ".patch", a trailing dot or no extension is a MIME mismatch.
  return {
      {{}, nullptr},
      {{local("/a/b.html", "text/html"), local("/a.js", "text/javascript"),
        local("/a.mjs", "text/javascript"), local("/x.PATCH", "text/x-diff")},
       nullptr},
      {{AllowedFile{"/a.patch", "", "text/x-diff", std::nullopt}}, nullptr},  // empty path is fine
      {{local("a.patch", "text/x-diff")}, "invalid manifest entry"},
      {{local("/a/../b.patch", "text/x-diff")}, "invalid manifest entry"},
      {{local("/a.html", "TEXT/HTML")}, "invalid manifest entry"},
      {{local("/a.txt", "text/plain")}, "invalid manifest entry"},
      {{local("/.patch", "text/x-diff")}, "manifest MIME mismatch"},
      {{local("/x.", "text/x-diff")}, "manifest MIME mismatch"},
      {{local("/x", "text/x-diff")}, "manifest MIME mismatch"},
      {{local("/x.html", "text/x-diff")}, "manifest MIME mismatch"},
      {{remote("/r.patch", "", "text/x-diff")}, nullptr},
      {{remote("/r.patch", "/r/f", "text/x-diff")}, "invalid remote manifest entry"},
      {{remote("/r.html", "", "text/html")}, "invalid remote manifest entry"},
      // The MIME check comes before the remote check.
      {{remote("/r.html", "", "text/x-diff")}, "manifest MIME mismatch"},
      {{local("/a.patch", "text/x-diff"), remote("/a.patch", "", "text/x-diff")},
       "duplicate manifest path"},
      // The first failure in list order wins.
      {{local("/a.patch", "text/x-diff"), local("/a.patch", "text/x-diff"), local("/", "x")},
       "duplicate manifest path"},
      {{local("/", "x"), local("/a.patch", "text/x-diff"), local("/a.patch", "text/x-diff")},
       "invalid manifest entry"},
  };
}

TEST(BuildManifestTable, Rules) {
  for (const Case& c : rule_cases()) {
    auto table = build_manifest_table(c.files);
    auto checked = check_manifest_files(c.files);
    // The label only tells cases apart in failure output; back() is never called on an empty list.
    std::string label = c.files.empty() ? "(empty)" : c.files.back().request_path;
    if (!c.message) {
      ASSERT_TRUE(table) << label << ": " << table.error();
      EXPECT_TRUE(checked) << label;
      // An accepted list yields one table entry per file, each found under its request path and
      // equal to the input entry.
      EXPECT_EQ(table->size(), c.files.size());
      for (const AllowedFile& file : c.files) EXPECT_EQ(table->at(file.request_path), file);
    } else {
      ASSERT_FALSE(table) << label;
      EXPECT_EQ(table.error(), c.message) << label;
      ASSERT_FALSE(checked) << label;
      EXPECT_EQ(checked.error(), c.message) << label;
    }
  }
}

}  // namespace
}  // namespace vorn
