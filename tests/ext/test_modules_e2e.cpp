// The module host through the real Server: finding names in the four
// folders, the failures it reports, the limit, duplicates, LoadModule, the
// pulse, and unloading with instances whose release hooks live in a module
// still held by scripts (at shutdown and at a reload).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_server.h"

namespace fs = std::filesystem;

namespace {

// Copies a built test library into the server's directory under any relative name, so one library
// can stand in for many modules. Missing folders are created and an existing file is replaced.
void install(TestServer& server, const std::string& module, const std::string& relative) {
  fs::path to = fs::path(server.dir()) / relative;
  fs::create_directories(to.parent_path());
  fs::copy_file(fs::path(QM_TEST_MODULES_DIR) / (module + ".so"), to, fs::copy_options::overwrite_existing);
}

// Writes the smallest content setup that runs one script file. Call it before the server starts; a
// second call replaces the script.
void script(TestServer& server, const std::string& source) {
  server.write_file("QM/content.xml", "<content>\n  <script folder=\"main\" />\n</content>\n");
  server.write_file("Scripts/main/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  server.write_file("Scripts/main/main.nut", source);
}

// The console output as "TAG: message" lines (the console shows the tag
// centred in a column, after the time).
std::string plain(const TestServer& server) {
  // Works line by line. For example, "[time]  MODULE  | Loaded abc" becomes "MODULE: Loaded abc".
  // A last line without a newline is handled as well.
  std::string in = server.output(), out;
  size_t start = 0;
  while (start < in.size()) {
    size_t end = in.find('\n', start);
    if (end == std::string::npos) end = in.size();
    std::string line = in.substr(start, end - start);
    start = end + 1;
    size_t bar = line.find(" | ");
    size_t close = line.find("] ");
    // Lines without this column layout are kept as they are. That covers what the test modules
    // print themselves, which already has the form "TM: text".
    if (bar == std::string::npos || close == std::string::npos || close > bar) {
      out += line + "\n";
      continue;
    }
    std::string tag = line.substr(close + 2, bar - close - 2);
    // A tag of spaces only ends up empty: the first erase removes everything, and the second then
    // starts at npos + 1, which is 0.
    tag.erase(0, tag.find_first_not_of(' '));
    tag.erase(tag.find_last_not_of(' ') + 1);
    out += tag + ": " + line.substr(bar + 3) + "\n";
  }
  return out;
}

// Gives npos when the text is missing. As npos is the largest size_t, an EXPECT_LT with a missing
// text on its left side fails.
size_t at(const TestServer& server, const std::string& text) { return plain(server).find(text); }
bool has(const TestServer& server, const std::string& text) { return at(server, text) != std::string::npos; }
// Moves on by one character after each match, so overlapping matches count too.
int count(const TestServer& server, const std::string& text) {
  std::string p = plain(server);
  int n = 0;
  for (size_t pos = p.find(text); pos != std::string::npos; pos = p.find(text, pos + 1)) ++n;
  return n;
}

// One server start covers all the name and failure cases: the files are laid out first, the
// plugins line asks for them, and the script then tries LoadModule. The checks after that read
// only the console output.
TEST(ModuleHost, FoldersNamesAndFailures) {
  TestServer server;
  install(server, "tm_basic", "Modules/abc.so");
  install(server, "tm_refuse", "modules/abc.so");  // Modules/ comes first
  install(server, "tm_basic", "modules/lower.so");
  install(server, "tm_basic", "plugins/plug.so");
  install(server, "tm_basic", "Plugins/plug2.so");
  install(server, "tm_basic", "Modules/ABC2.so");  // asked for as ABC2.DLL
  install(server, "tm_basic", "Modules/x.so");     // x.dll
  install(server, "tm_basic", "Modules/.dll.so");  // .dll has no extension
  install(server, "tm_basic", "Modules/Y.SO");     // a suffix in any case
  install(server, "tm_basic", "Modules/MiXed.so"); // file names in any case
  install(server, "tm_basic", "Modules/late.so");
  install(server, "tm_refuse", "Modules/refuser.so");
  install(server, "tm_none", "Modules/none.so");
  install(server, "tm_plugin", "Modules/plugonly.so");
  install(server, "tm_needs", "Modules/needs.so");  // without its library
  install(server, "tm_basic", "Modules/class32.so");
  {
    // The ELF class byte of a 32-bit object.
    std::fstream f(fs::path(server.dir()) / "Modules/class32.so", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4);
    f.put(1);
  }
  server.write_file("Modules/junk.so", "not a library\n");
  // Mixes commas, semicolons, a tab and spaces, with an empty entry between the two semicolons and
  // blanks at the end. ABC differs from abc only in case and counts as a duplicate.
  server.write_conf(
      "plugins   abc, ABC;;lower\tplug plug2 ABC2.DLL x.dll .dll Y.SO mixed refuser none plugonly junk class32 "
      "needs missing  \n");
  // LoadModule gives true for a module that is already loaded (abc) and for a new one (late), and
  // false for the six bad calls. TmLoads gives 1 because each copied file is an image of its own
  // with its own counter.
  script(server,
         "print(\"LM\", LoadModule(\"abc\"), LoadModule(\"late\"), LoadModule(5), LoadModule(),\n"
         "      LoadModule(\"a/b\"), LoadModule(\"..\\\\x\"), LoadModule(\"c:x\"), LoadModule(\"\"), TmLoads());\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  ASSERT_TRUE(server.wait_line("TM: pulse 3", 20000)) << server.output();

  // The log shows the name as it was asked for, not the file name: MiXed.so is reported as mixed.
  for (const char* name : {"abc", "lower", "plug", "plug2", "ABC2.DLL", "x.dll", ".dll", "Y.SO", "mixed", "late"})
    EXPECT_TRUE(has(server, std::string("MODULE: Loaded ") + name + "\n")) << name << "\n" << server.output();
  EXPECT_LT(at(server, "Loaded abc"), at(server, "Loaded lower"));
  // The newline keeps this search from matching plug2 or plugonly.
  EXPECT_LT(at(server, "Loaded lower"), at(server, "Loaded plug\n"));
  // The upper-case line comes from the plugins list, the lower-case one from the script's
  // LoadModule("abc").
  EXPECT_EQ(count(server, "MODULE: ABC is already loaded"), 1);
  EXPECT_EQ(count(server, "MODULE: abc is already loaded"), 1);
  EXPECT_FALSE(has(server, "SQLoad failed for abc"));
  EXPECT_TRUE(has(server, "MODULE: SQLoad failed for refuser"));
  EXPECT_TRUE(has(server, "Modules/none.so exports neither SQLoad (native module) nor VcmpPluginInit (VC:MP plugin)"));
  // The same list also loads plugins. This one gets id 1 because plugin 0 is the server's own
  // SQHost2.
  EXPECT_TRUE(has(server, "PLUGIN: Loaded plugonly (\"plugonly\", id 1)")) << server.output();
  EXPECT_FALSE(has(server, "VcmpPluginInit must not run"));
  EXPECT_TRUE(has(server, "MODULE: Failed to load ")) << server.output();
  EXPECT_TRUE(has(server, "Modules/junk.so ("));
  EXPECT_TRUE(has(server, "wrong architecture - this server is 64-bit"));
  EXPECT_TRUE(has(server, "Modules/needs.so depends on was not found")) << server.output();
  EXPECT_TRUE(has(server, "MODULE: missing not found (looked in Modules/, plugins/)"));
  EXPECT_EQ(count(server, "LoadModule: "), 3);  // the three path-like names
  EXPECT_TRUE(has(server, "LM true true false false false false false false 1")) << server.output();

  EXPECT_EQ(server.stop(), 0);
  // Every module's SQUnload, in table order, before the VM closes.
  EXPECT_EQ(count(server, "TM: SQUnload"), 10);
  EXPECT_LT(at(server, "MODULE: Unloaded abc"), at(server, "MODULE: Unloaded lower"));
  EXPECT_LT(at(server, "MODULE: Unloaded mixed"), at(server, "MODULE: Unloaded late"));
  EXPECT_LT(at(server, "MODULE: Unloaded late"), at(server, "SCRIPT: Squirrel VM closed"));
  EXPECT_TRUE(server.clean()) << server.output();
}

// Fills the table with 32 names, then asks for a name already loaded (m1), a new one (m33) and,
// from the script, another loaded one (m2). All three have to report the limit.
TEST(ModuleHost, LimitIsCheckedBeforeDuplicates) {
  TestServer server;
  install(server, "tm_basic", "Modules/tm.so");
  std::string list = "plugins";
  for (int i = 1; i <= 32; ++i) {
    std::string name = "m" + std::to_string(i);
    // The link target is relative to Modules/, so each name leads to the same tm.so. The 32 names
    // still count as 32 modules.
    fs::create_symlink("tm.so", fs::path(server.dir()) / "Modules" / (name + ".so"));
    list += " " + name;
  }
  server.write_conf(list + " m1 m33\n");
  script(server, "print(\"LM\", LoadModule(\"m2\"));\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_EQ(count(server, "MODULE: Loaded m"), 32);
  EXPECT_TRUE(has(server, "MODULE: Max modules (32) reached, cannot load m1\n"));
  EXPECT_TRUE(has(server, "MODULE: Max modules (32) reached, cannot load m33\n"));
  EXPECT_TRUE(has(server, "MODULE: Max modules (32) reached, cannot load m2\n"));
  EXPECT_FALSE(has(server, "already loaded"));
  // A loaded module gives true while there is room, as the first test shows, but false once the
  // limit is reached.
  EXPECT_TRUE(has(server, "LM false"));
  EXPECT_EQ(server.stop(), 0);
  EXPECT_EQ(count(server, "MODULE: Unloaded m"), 32);
  EXPECT_TRUE(server.clean()) << server.output();
}

// Instances made by a module outlive its unload (the VM closes after the
// modules); their release hooks run in the module's image, which stays
// mapped. A reload loads the same image again and SQLoad runs a second time.
TEST(ModuleHost, LiveInstancesAtReloadAndShutdown) {
  TestServer server;
  install(server, "tm_basic", "Modules/tm.so");
  server.write_conf("plugins tm\n");
  script(server,
         "held <- TmHold();\n"
         "local f = TmFloats(0.1);\n"
         "print(format(\"floats %.17g %.17g %.17g %.17g %.17g %g\", f[0], f[1], f[2], f[3], f[4], f[5]));\n"
         "print(\"exports\", TmSeesSquirrel());\n"
         "print(\"loads\", TmLoads());\n"
         "if (TmLoads() == 1) ReloadScripts();\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  // The server can be ready before the reload has finished, so the test waits for the second run's
  // output. The script reloads only while TmLoads() is 1, which stops it after one reload.
  ASSERT_TRUE(server.wait_line("loads 2", 20000)) << server.output();
  // 0.1 prints as 0.10000000149011612 after passing through a 32-bit float and as
  // 0.10000000000000001 when the double is kept. -7 is the starting value that the failed read of
  // a string left alone.
  EXPECT_TRUE(has(server, "floats 0.10000000149011612 0.10000000000000001 0.10000000149011612 "
                          "0.10000000149011612 0.10000000000000001 -7"))
      << server.output();
  // The server keeps its Squirrel to itself.
  EXPECT_TRUE(has(server, "exports false")) << server.output();
  // The searches below start here, so they cannot match lines from the first load.
  size_t reload = at(server, "Reloading all scripts");
  ASSERT_NE(reload, std::string::npos);
  size_t unload = plain(server).find("TM: SQUnload", reload);
  size_t hook = plain(server).find("TM: release hook ran", reload);
  size_t closed = plain(server).find("SCRIPT: Squirrel VM closed", reload);
  size_t again = plain(server).find("TM: SQLoad 2", reload);
  // The instance held by the script is released when the VM closes, so its hook runs after
  // SQUnload and before the closing line. Only then is the module loaded again.
  EXPECT_LT(unload, hook);
  EXPECT_LT(hook, closed);
  EXPECT_LT(closed, again);
  EXPECT_EQ(server.stop(), 0);
  // Each run of the script stores one instance in held: the first is released at the reload, the
  // second at the shutdown.
  EXPECT_EQ(count(server, "TM: release hook ran"), 2);
  EXPECT_EQ(count(server, "MODULE: Unloaded tm"), 2);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
