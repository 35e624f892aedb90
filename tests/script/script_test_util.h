// In-process script host tests: a fresh world and VM in a throwaway working
// folder, script folders written into it, and everything the host prints
// captured.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

class ScriptHostTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file relative to the working folder, creating its folders.
  void write(const std::string& relative, const std::string& content);
  // QM/content.xml listing the folders, and Scripts/<folder>/Script.xml
  // naming main.nut with the given source.
  void folder(const std::string& name, const std::string& source);
  void content_list(const std::vector<std::string>& folders);

  // Runs a snippet as a script of folder "t" and returns what it printed.
  std::string run(const std::string& source);
  // Starts capturing stdout; finish() returns what was printed since.
  void capture();
  std::string finish();

  static int count(const std::string& text, const std::string& part);

  std::string dir_;
  std::string old_dir_;
  bool capturing_ = false;
};
