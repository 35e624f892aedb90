// Script folders through the real Server binary: content.xml and manifests,
// LoadScript / UnloadScript with what folders own, client script folders,
// compile errors, and a reload asked for from inside a handler.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_server.h"

namespace {

// Each test lays out a configuration, a content list and script folders through TestServer, starts
// the process and then judges it only by its collected output. All files are written before
// start(), since the list and the scripts are loaded on the way to the ready state. What a script
// computes reaches the test through print lines, so an expected text such as "kept 2 0 64" is a
// row of script values. Every test ends with stop() followed by clean().
bool has(const TestServer& server, const std::string& text) { return server.output().find(text) != std::string::npos; }

// Gives the first occurrence. A missing text gives npos, the largest size_t, so in
// EXPECT_LT(at(a), at(b)) a missing a fails but a missing b passes: b needs a check of its own, as
// "good ran" has below.
size_t at(const TestServer& server, const std::string& text) { return server.output().find(text); }

// The lines go into the XML as they are, so the caller passes whole elements, each with its own
// line end.
void manifest(TestServer& server, const std::string& folder, const std::string& lines) {
  server.write_file("Scripts/" + folder + "/Script.xml", "<scripts>\n" + lines + "</scripts>\n");
}

// The script has no client attribute, so the server runs it: its top-level code at load, its
// functions when called.
void script_folder(TestServer& server, const std::string& folder, const std::string& source) {
  manifest(server, folder, "  <script file=\"main.nut\" />\n");
  server.write_file("Scripts/" + folder + "/main.nut", source);
}

TEST(ScriptFolders, ContentListLoadScriptAndOwnership) {
  TestServer server;
  server.write_conf();
  // 70 listed folders: only the first 64 are taken.
  std::string list = "<content>\n  <script folder=\"Main\" />\n";
  // Main and f1 to f69 make 70 entries. The first 64 end at f63, so f63 is the last folder the
  // server tries to open and f64 must not turn up in the output. None of the f folders exists,
  // which also shows that missing folders do not stop the start.
  for (int i = 1; i < 70; ++i) list += "  <script folder=\"f" + std::to_string(i) + "\" />\n";
  server.write_file("QM/content.xml", list + "</content>\n");

  // Folder and file names are found without regard to letter case.
  server.write_file("Scripts/main/script.xml", "<scripts>\n  <script file=\"Main.nut\" />\n</scripts>\n");
  // The top-level print runs while Main itself is still loading, yet LoadScript("MAIN") already
  // counts it as loaded. In onScriptLoad the vehicle ids follow from the order: loading cars makes
  // 0, carsMake() makes 1 and Main's own call makes 2. Unloading cars frees 0 and 1, so the next
  // vehicle, reused, gets 0. The second load and unload of cars then checks that this slot stays
  // with Main.
  server.write_file("Scripts/main/main.nut",
                    "print(\"names\", LoadScript(\"../x\"), LoadScript(\"a/b\"), LoadScript(\"\"), LoadScript(\"nope\"),\n"
                    "      LoadScript(\"MAIN\"), LoadScript(5), UnloadScript(\"nope\"));\n"
                    "function onScriptLoad() {\n"
                    "  print(\"cars\", LoadScript(\"cars\"), LoadScript(\"Cars\"));\n"
                    "  local made = carsMake();\n"
                    "  local mine = CreateVehicle(92, 500.0, 0.0, 0.0, 0.0);\n"
                    "  print(\"objs\", LoadScript(\"objs\"));\n"
                    "  print(\"unload\", UnloadScript(\"CARS\"), made.ID, mine.ID);\n"
                    "  UnloadScript(\"objs\");\n"
                    "  local reused = CreateVehicle(93, 900.0, 0.0, 0.0, 0.0);\n"
                    "  LoadScript(\"cars\"); UnloadScript(\"cars\");\n"
                    "  print(\"kept\", mine.ID, reused.ID, GetScripts().len());\n"
                    "}\n");
  // The first vehicle is made at load, the second only when Main calls carsMake(). That function
  // is the one global the load and unload messages count.
  script_folder(server, "cars",
                "CreateVehicle(90, 0.0, 0.0, 0.0, 0.0);\n"
                "function carsMake() { return CreateVehicle(91, 100.0, 0.0, 0.0, 0.0); }\n");
  script_folder(server, "objs", "CreateObject(300, 0.0, 0.0, 0.0);\n");

  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_TRUE(has(server, "64 script folder(s) in QM/content.xml")) << server.output();
  EXPECT_TRUE(has(server, "Could not open Scripts/f63/Script.xml"));
  EXPECT_FALSE(has(server, "Scripts/f64/"));
  // The three are "../x", "a/b" and the empty name. LoadScript(5) also returns false but must not
  // add to this count.
  EXPECT_EQ(server.count("LoadScript: invalid folder name"), 3);
  EXPECT_TRUE(has(server, "LoadScript: Scripts/nope/Script.xml not found"));
  // The loaded check ignores letter case, while the message repeats the name as the caller spelled
  // it, here MAIN and further down Cars.
  EXPECT_TRUE(has(server, "LoadScript: MAIN is already loaded (UnloadScript it first)"));
  EXPECT_TRUE(has(server, "UnloadScript: nope is not loaded"));
  EXPECT_TRUE(has(server, "names false false false false false false false"));
  EXPECT_TRUE(has(server, "LoadScript: cars loaded (0 handler(s), 1 global(s))"));
  EXPECT_TRUE(has(server, "LoadScript: Cars is already loaded"));
  // The vehicle carsMake() made for Main belongs to cars: the innermost
  // script on the call stack.
  EXPECT_TRUE(has(server, "UnloadScript: cars unloaded (0 handler(s), 1 global(s), 2 entities removed)"))
      << server.output();
  // A removed vehicle still reads its id (the other properties read neutral values).
  EXPECT_TRUE(has(server, "unload true 1 2"));
  // One removal is worded "1 entity", against "2 entities" for cars.
  EXPECT_TRUE(has(server, "UnloadScript: objs unloaded (0 handler(s), 0 global(s), 1 entity removed)"));
  // A slot that cars freed and Main took again is not cars' any more.
  EXPECT_TRUE(has(server, "kept 2 0 64")) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(ScriptFolders, CompileErrorsClientFoldersAndEscapes) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml", "<content>\n<script folder=\"broken\"/>\n<script folder=\"client\"/>\n</content>\n");
  // A file that does not compile, a good one and a missing one: each failure is reported and the
  // rest of the manifest still runs.
  manifest(server, "broken", "  <script file=\"bad.nut\" />\n  <script file=\"good.nut\" />\n  <script file=\"gone.nut\" />\n");
  // The error sits on the second line, which is the (2) expected in the message.
  server.write_file("Scripts/broken/bad.nut", "local a = 1;\nlocal b = ;\n");
  server.write_file("Scripts/broken/good.nut", "print(\"good ran\");\n");
  // Nearly every entry is a case of its own. C:/boot.ini is checked although it is no client file,
  // and backslashes count as path separators in the sprite entry. cs/b.nut is named before the
  // scan of cs/, so the scan meets a file that is already listed.
  manifest(server, "client",
           "  <script dir=\"../x\" client=\"1\" />\n"
           "  <script dir=\"/abs\" client=\"1\" />\n"
           "  <script dir=\"a//b\" client=\"1\" />\n"
           "  <script dir=\"cs\" client=\"0\" />\n"
           "  <script file=\"../../server.conf\" client=\"1\" />\n"
           "  <script file=\"C:/boot.ini\" />\n"
           "  <sprite file=\"..\\..\\server.conf\" />\n"
           "  <sound file=\"../server.conf\" />\n"
           "  <font file=\"x.png\" />\n"
           "  <script file=\"cs/b.nut\" client=\"1\" />\n"
           "  <script dir=\"cs/\" client=\"1\" load=\"0\" />\n"
           "  <script dir=\"lnk/deeper\" client=\"1\" />\n"
           "  <script dir=\"lnk\" client=\"1\" />\n"
           "  <sprite file=\"logo.png\" />\n");
  // Client files need at least one byte to be sent.
  server.write_file("Scripts/client/cs/b.nut", "// b");
  // Of the files in cs, the scan may add only this one: notes.txt is no script and sub/ is not
  // entered.
  server.write_file("Scripts/client/cs/A.nut", "// A");
  server.write_file("Scripts/client/cs/notes.txt", "notes");
  server.write_file("Scripts/client/cs/sub/c.nut", "// c");
  // The manifest says just logo.png; sprites are looked up in the folder's Sprites directory.
  server.write_file("Scripts/client/Sprites/logo.png", "png");
  // The target is relative to the link's own directory, so lnk leads to Scripts/client/cs. The
  // writes above must come first, because the link needs its parent directory.
  std::filesystem::create_directory_symlink("cs", server.dir() + "/Scripts/client/lnk");

  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_TRUE(has(server, "Scripts/broken/bad.nut line = (2) column = (")) << server.output();
  EXPECT_TRUE(has(server, "Compile error in Scripts/broken/bad.nut"));
  EXPECT_TRUE(has(server, "good ran"));
  EXPECT_TRUE(has(server, "Loaded Scripts/broken/good.nut"));
  EXPECT_TRUE(has(server, "Could not open Scripts/broken/gone.nut"));
  // Scripts run in manifest order, so the failure of bad.nut is reported before good.nut prints.
  EXPECT_LT(at(server, "Compile error in Scripts/broken/bad.nut"), at(server, "good ran"));

  EXPECT_TRUE(has(server, "<script dir=\"../x\"> in client: must be a sub folder of the script folder"));
  EXPECT_TRUE(has(server, "<script dir=\"/abs\"> in client: must be a sub folder of the script folder"));
  EXPECT_TRUE(has(server, "<script dir=\"a//b\"> in client: must be a sub folder of the script folder"));
  EXPECT_TRUE(has(server, "<script dir=\"cs\"> in client: dir only works with client=\"1\""));
  // Files a manifest names stay inside their folder.
  EXPECT_TRUE(has(server, "<script file=\"../../server.conf\"> in client: the file must be inside the folder"));
  EXPECT_TRUE(has(server, "<script file=\"C:/boot.ini\"> in client: the file must be inside the folder"));
  EXPECT_TRUE(has(server, "<sprite file=\"..\\..\\server.conf\"> in client: the file must be inside the folder"));
  EXPECT_TRUE(has(server, "<sound file=\"../server.conf\"> in client: the file must be inside the folder"));
  EXPECT_TRUE(has(server, "<font file=\"x.png\"> in client: only .ttf / .otf / .ttc files are fonts"));
  // b.nut is named directly: the folder scan adds only A.nut.
  EXPECT_TRUE(has(server, "client/cs: 1 client script(s) (run by IncludeScript)")) << server.output();
  EXPECT_TRUE(has(server, "<script dir=\"lnk/deeper\"> in client leads through a link, skipped"));
  EXPECT_TRUE(has(server, "Scripts/client/lnk is missing or a link, not sent to the clients"));
  // The two scripts are b.nut, named directly, and A.nut from the scan. The only sound entry was
  // refused, hence 0.
  EXPECT_TRUE(has(server, "Loaded 2 client script(s), 1 sprite(s) and 0 sound(s)")) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(ScriptFolders, ReloadAskedInsideAHandlerRunsAtTheNextTick) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml", "<content>\n<script folder=\"main\"/>\n</content>\n");
  // The flag file carries the state across the reload, because script variables go with the old
  // VM. In the first run opening it throws, so the handler writes it and asks for the reload. In
  // the second run it opens and the handler returns early; without it every load would ask for
  // another reload.
  script_folder(server, "main",
                "counter <- 0;\n"
                "function onScriptLoad() {\n"
                "  local again = false;\n"
                "  try { file(\"reloaded.flag\", \"r\").close(); again = true; } catch (e) {}\n"
                "  if (again) { print(\"new scripts\"); return; }\n"
                "  file(\"reloaded.flag\", \"w\").close();\n"
                "  ReloadScripts();\n"
                "  print(\"still in the old handler\");\n"
                "}\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_for("new scripts")) << server.output();
  // This line ends the reload, so the counts below are taken when both VMs have started.
  ASSERT_TRUE(server.wait_for("Scripts reloaded - the players start the join over")) << server.output();
  // ReloadScripts() only files the request: the handler that called it runs to its end before the
  // reload begins.
  EXPECT_LT(at(server, "still in the old handler"), at(server, "Reloading all scripts..."));
  EXPECT_LT(at(server, "Reloading all scripts..."), at(server, "Squirrel VM closed"));
  // One VM from the start and one from the reload.
  EXPECT_EQ(server.count("Squirrel VM initialised"), 2);
  EXPECT_EQ(server.count("new scripts"), 1);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(ScriptFolders, HostileScriptsLeaveTheServerServing) {
  TestServer server;
  server.write_conf();
  // The folder after comes last, so its output shows that the failures in bad and deep do not stop
  // the loading.
  server.write_file("QM/content.xml",
                    "<content>\n<script folder=\"bad\"/>\n<script folder=\"deep\"/>\n<script folder=\"after\"/>\n"
                    "</content>\n");
  // The + 1 keeps the inner call from being a tail call. As a plain return it would reuse its
  // stack frame and loop forever instead of overflowing the stack.
  script_folder(server, "deep",
                "function down(n) { return down(n + 1) + 1; }\n"
                "down(0);\n");
  // 4294967386 is 2^32 + 90: cut to 32 bits it would be 90, a model other calls here use. The
  // expected message shows 2147483647, so the value is clamped and refused. UnloadScript("bad")
  // removes the folder whose code is running, and the last line then fails on the unknown x.
  script_folder(server, "bad",
                "function onScriptLoad() { throw \"load failed\"; }\n"
                "function onPlayerChat(p, t) { return [1]; }\n"
                "CreateVehicle(\"x\", null); CreateVehicle(90, Vector(1, 2, 3), \"a\", [], {});\n"
                "CreateVehicle(4294967386, 1, 2, 3); MessagePlayer(null, 1e300); LoadScript(null);\n"
                "local t = {}; t.self <- t; print(t);\n"
                "UnloadScript(\"bad\");\n"
                "x.y.z = 1;\n");
  script_folder(server, "after", "function onScriptLoad() { print(\"after still loads\"); }\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_TRUE(has(server, "UnloadScript: bad unloaded"));
  // The failing line comes after the unload, so the code ran on and its error still names the
  // file.
  EXPECT_TRUE(has(server, "Runtime error in Scripts/bad/main.nut"));
  EXPECT_TRUE(has(server, "after still loads"));
  EXPECT_TRUE(has(server, "stack overflow")) << server.output();
  EXPECT_TRUE(has(server, "CreateVehicle: invalid vehicle model 2147483647 ignored"));
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
