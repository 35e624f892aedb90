// A folder unloaded while its own manifest is still loading: its remaining
// files are skipped, what its loading registered is released, and the load
// reports the failure.
#include <gtest/gtest.h>

#include "script/script_folders.h"
#include "script_test_util.h"
#include "world/world_state.h"

namespace {

class ScriptUnloadWhileLoading : public ScriptHostTest {};

TEST_F(ScriptUnloadWhileLoading, RemainingFilesAreSkippedAndLeftoversReleased) {
  write("Scripts/u/Script.xml",
        "<scripts>\n  <script file=\"a.nut\" />\n  <script file=\"b.nut\" />\n</scripts>\n");
  write("Scripts/u/a.nut",
        "before <- 1; function onPlayerJoin(p) { print(\"join\"); }\n"
        "print(\"unload\", UnloadScript(\"u\"));\n"
        "after <- 2; function onPlayerPart(p, r) { print(\"part\"); }\n"
        "CreateVehicle(90, 0.0, 0.0, 0.0, 0.0);\n");
  write("Scripts/u/b.nut", "late <- 3; print(\"b ran\");\n");
  std::string out = run("print(\"loaded\", LoadScript(\"u\"));"
                        "local r = getroottable();"
                        "print(r.rawin(\"before\"), r.rawin(\"after\"), r.rawin(\"late\"), r.rawin(\"onPlayerJoin\"),"
                        "      r.rawin(\"onPlayerPart\"), GetScripts().len());");
  EXPECT_NE(out.find("unload true\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("b ran"), std::string::npos) << out;
  EXPECT_NE(out.find("was unloaded while it was loading"), std::string::npos) << out;
  EXPECT_NE(out.find("loaded false\n"), std::string::npos) << out;
  EXPECT_NE(out.find("false false false false false 0\n"), std::string::npos) << out;
  EXPECT_FALSE(world_vehicle_valid(0)) << "the vehicle made after the unload goes too";
  // The folder can be loaded again afterwards, and then stays.
  write("Scripts/u/a.nut", "before <- 1;\n");
  EXPECT_NE(run("print(LoadScript(\"u\"), before, late);").find("true 1 3\n"), std::string::npos);
}

}  // namespace
