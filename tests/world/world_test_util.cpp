/*
 * Moves the process into a temporary folder for each test and back out again, so code that opens
 * relative paths works on the same files as the helpers, which go through dir_. The working
 * directory belongs to the whole process, so such tests must not overlap in threads.
 */
#include "world_test_util.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

void WorldFolderTest::SetUp() {
  WorldTest::SetUp();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  old_dir_ = cwd;
  std::string pattern = (std::filesystem::temp_directory_path() / "qm_world_XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's writable buffer.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  ASSERT_EQ(chdir(dir_.c_str()), 0);
}

// gtest calls this even when SetUp failed half-way, hence the checks for empty paths. The process
// leaves the folder before it is deleted.
void WorldFolderTest::TearDown() {
  if (!old_dir_.empty()) {
    EXPECT_EQ(chdir(old_dir_.c_str()), 0);
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

void WorldFolderTest::write(const std::string& relative, const std::string& content) {
  std::filesystem::path path = std::filesystem::path(dir_) / relative;
  // An ofstream creates no folders, so the parents must exist first.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string WorldFolderTest::read(const std::string& relative) {
  std::ifstream in(std::filesystem::path(dir_) / relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WorldFolderTest::exists(const std::string& relative) {
  return std::filesystem::exists(std::filesystem::path(dir_) / relative);
}
