// config_window_library_lookup_test.cpp - where the window finds the
// protocol library: its own directory first, then the installed library
// directory; a libtvn planted in the working directory is never loaded.
//
// The library that must be found is the complete stand-in; the planted one
// is the stand-in that lacks two exports, so a binding that succeeds proves
// which file was loaded.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <string>

#include "config_window/dynamic_library.h"
#include "config_window/library_binding.h"

namespace {

namespace fs = std::filesystem;
using tvn::window::kProtocolLibraryFile;
using tvn::window::LibraryBinding;
using tvn::window::LocateProtocolLibrary;

class LibraryLookupTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.isValid());
    root_ = fs::path(scratch_.path().toStdU16String());
    fs::create_directories(root_ / "work");
    // The planted library, under the file name and the development link's.
    Plant(STANDIN_LACKING_PATH, root_ / "work" / kProtocolLibraryFile);
    Plant(STANDIN_LACKING_PATH, root_ / "work" / "libtvn.so");
    previous_directory_ = fs::current_path();
    fs::current_path(root_ / "work");
  }
  void TearDown() override {
    fs::current_path(previous_directory_);
  }

  // Replaces `to` (the mingw library's copy_file refuses to overwrite).
  static void Plant(const fs::path& from, const fs::path& to) {
    fs::remove(to);
    fs::copy_file(from, to);
  }
  // Each case gets directories of its own: a library once loaded may stay
  // mapped after it is closed, and the loader would hand it out again by
  // its path.
  fs::path CaseDir(int index, const char* dir) const {
    const fs::path path = root_ / ("case" + std::to_string(index)) / dir;
    fs::create_directories(path);
    return path;
  }
  static void Provide(const fs::path& dir) {
    Plant(STANDIN_RECORDER_PATH, dir / kProtocolLibraryFile);
  }

  QTemporaryDir scratch_;
  fs::path root_;
  fs::path previous_directory_;
};

// The lookup takes and gives UTF-8 paths.
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

struct LookupCase {
  const char* label;
  bool in_program;
  bool in_installed;
  const char* program_dir;    // as given to the lookup ("" none)
  const char* installed_dir;  // the same; "." is the working directory
  const char* expected_dir;   // where the chosen file lies
  bool loads;
};

TEST_F(LibraryLookupTest, OwnDirectoryThenInstalledNeverWorkingDirectory) {
  const LookupCase cases[] = {
      {"own directory only", true, false, "program", "installed", "program", true},
      {"installed only", false, true, "program", "installed", "installed", true},
      {"own directory wins", true, true, "program", "installed", "program", true},
      {"neither: planted file stays unloaded", false, false, "program",
       "installed", "program", false},
      {"relative installed directory ignored", false, false, "program", ".",
       "program", false},
      {"empty installed directory", false, false, "program", "", "program", false},
  };
  int index = 0;
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.label);
    ++index;
    if (c.in_program) Provide(CaseDir(index, "program"));
    if (c.in_installed) Provide(CaseDir(index, "installed"));
    const auto given = [&](const char* dir) {
      const std::string text(dir);
      return text.empty() || text == "." ? text : Utf8(CaseDir(index, dir));
    };

    const std::string path =
        LocateProtocolLibrary(given(c.program_dir), given(c.installed_dir));
    EXPECT_EQ(path, Utf8(CaseDir(index, c.expected_dir) / kProtocolLibraryFile));

    LibraryBinding binding(path);
    EXPECT_EQ(binding.FileName(), kProtocolLibraryFile);
    ASSERT_EQ(binding.Load(), c.loads);
    if (c.loads) {
      EXPECT_TRUE(binding.Bind([](const char*, bool) {}))
          << "a library without all exports was loaded";
    }
    binding.Unload();
  }
}

// Relative directories (the working directory by another name) are never
// searched, even when nothing else is left.
TEST_F(LibraryLookupTest, RelativeDirectoriesAreNeverSearched) {
  Provide(root_ / "work");
  for (const char* dir : {".", "", "work", "./"}) {
    SCOPED_TRACE(dir);
    const std::string path = LocateProtocolLibrary(dir, dir);
    // Rooted, so never resolved against the working directory ("\tvn.dll"
    // on Windows is the current drive's root).
    EXPECT_TRUE(fs::path(path).has_root_directory()) << path;
    LibraryBinding binding(path);
    EXPECT_FALSE(binding.Load()) << path;
  }
}

}  // namespace
