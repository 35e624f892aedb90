/*
 * Gives each test its own temporary working folder, default configuration, fresh world and running
 * script VM, and undoes this afterwards. Tests write script folders and a content list as relative
 * files, or pass a snippet to run(), which executes it in the shared VM and returns its output.
 * Starting the VM, closing it and running snippets all happen between capture() and finish(),
 * which must be paired because googletest allows one stdout capture at a time.
 */
#include "script_test_util.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "script/script_vm.h"
#include "server/config.h"
#include "world/world_state.h"

namespace fs = std::filesystem;

void ScriptHostTest::SetUp() {
  char cwd[4096];
  old_dir_ = getcwd(cwd, sizeof cwd) ? cwd : ".";
  std::string pattern = (fs::temp_directory_path() / "qm-script-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy of
  // the pattern.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  dir_ = buf.data();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  config_set_defaults(&g_config);
  world_state_init();
  capture();
  bool started = script_vm_start();
  // The capture ends before the assertion, so a failed start does not leave stdout redirected.
  finish();
  ASSERT_TRUE(started);
}

void ScriptHostTest::TearDown() {
  // A test that stopped between capture() and finish() leaves a capture open, and starting a
  // second one would abort the program.
  if (capturing_) finish();
  capture();
  script_vm_close();
  finish();
  if (chdir(old_dir_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_dir_;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void ScriptHostTest::write(const std::string& relative, const std::string& content) {
  fs::path path = fs::path(dir_) / relative;
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the content is in the file when
  // write() returns.
  std::ofstream(path, std::ios::binary) << content;
}

void ScriptHostTest::folder(const std::string& name, const std::string& source) {
  write("Scripts/" + name + "/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  write("Scripts/" + name + "/main.nut", source);
}

void ScriptHostTest::content_list(const std::vector<std::string>& folders) {
  std::string xml = "<content>\n";
  for (const std::string& f : folders) xml += "  <script folder=\"" + f + "\" />\n";
  write("QM/content.xml", xml + "</content>\n");
}

std::string ScriptHostTest::run(const std::string& source) {
  HSQUIRRELVM v = script_vm();
  capture();
  SQInteger top = sq_gettop(v);
  if (SQ_SUCCEEDED(sq_compilebuffer(v, source.c_str(), static_cast<SQInteger>(source.size()), "Scripts/t/test.nut",
                                    SQTrue))) {
    // The root table is the snippet's "this", so a global made with <- in one run is visible to
    // the next.
    sq_pushroottable(v);
    sq_call(v, 1, SQFalse, SQTrue);
  }
  // Drops whatever the compile and call left on the stack, on success or failure.
  sq_settop(v, top);
  return finish();
}

void ScriptHostTest::capture() {
  fflush(stdout);
  testing::internal::CaptureStdout();
  capturing_ = true;
}

std::string ScriptHostTest::finish() {
  fflush(stdout);
  capturing_ = false;
  return testing::internal::GetCapturedStdout();
}

int ScriptHostTest::count(const std::string& text, const std::string& part) {
  int n = 0;
  // Matches do not overlap: "aa" is found twice in "aaaa". The part must not be empty, since the
  // search advances by its length.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}
