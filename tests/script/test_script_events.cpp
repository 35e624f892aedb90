// Event dispatch: arity adaptation, several folders on one event, and the
// three events whose answer the server obeys.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "script/script_dispatch.h"
#include "script/script_events.h"
#include "script/script_folders.h"
#include "script/script_vm.h"
#include "script_test_util.h"

namespace {

class ScriptEvents : public ScriptHostTest {
 protected:
  // The failure line's throttle is process-wide: an earlier test in this
  // process may have just printed it.
  void SetUp() override {
    // The base fixture comes first, then the throttle is cleared, so tests that count the failure
    // line start from a known state.
    ScriptHostTest::SetUp();
    script_failure_line_reset();
  }
  // Loads the folders (in this order) through QM/content.xml.
  std::string load(const std::vector<std::pair<std::string, std::string>>& folders) {
    // Writes the folders to disk, lists them and loads them, and returns what was printed
    // meanwhile. The order of the list decides which handler of a shared event runs first.
    std::vector<std::string> names;
    for (const auto& f : folders) {
      folder(f.first, f.second);
      names.push_back(f.first);
    }
    content_list(names);
    capture();
    script_folders_load_all();
    return finish();
  }
};

TEST_F(ScriptEvents, ArityAdaptsBothWays) {
  load({{"a",
         "function onPlayerCommand(p, cmd) { print(\"cmd \" + cmd); }\n"
         "function onPlayerJoin(p, extra) { print(\"extra\", extra); }\n"
         "function onConsoleInput(...) { print(\"args \" + vargv.len()); }\n"}});
  capture();
  // The event carries three arguments and the handler takes two, so the last is dropped. The join
  // event carries one and its handler wants two, so the second is null. The handler with "..."
  // gets both console arguments unchanged.
  script_event_player_command(0, "go", "rest");
  script_event_player_join(0);
  script_event_console_input("word", "rest");
  std::string out = finish();
  EXPECT_NE(out.find("cmd go\n"), std::string::npos) << out;
  EXPECT_NE(out.find("extra null\n"), std::string::npos) << out;
  EXPECT_NE(out.find("args 2\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("event call failed"), std::string::npos) << out;
}

TEST_F(ScriptEvents, HandlerWithoutParametersFailsWithOneLinePerThreeSeconds) {
  load({{"a", "function onPlayerJoin() { print(\"never\"); }\n"}});
  capture();
  // Arguments are not trimmed down to none, so a handler without parameters fails with Squirrel's
  // own error. That error is printed for both raises, while the host's summary line is held back
  // the second time.
  script_event_player_join(3);
  script_event_player_join(3);
  std::string out = finish();
  EXPECT_EQ(out.find("never"), std::string::npos);
  EXPECT_EQ(count(out, "event call failed"), 1) << out;
  EXPECT_EQ(count(out, "SCRIPT: event call failed: providedArgs=1 handlerArity=-1 (closureInfo=failed)\n"), 1) << out;
  EXPECT_EQ(count(out, "AN ERROR HAS OCCURED [wrong number of parameters]"), 2) << out;
}

TEST_F(ScriptEvents, FailureLineComesBackAfterThreeSeconds) {
  // A handler declared with "..." has no arity, even when its named
  // parameters match the event.
  load({{"a", "function onPlayerJoin(...) { throw \"no\"; }\n"}});
  capture();
  // This failure prints the summary line and starts the three seconds.
  script_event_player_join(0);
  finish();
  // The throttle runs on real time, so the test has to wait a little longer than the three
  // seconds. Of the five failures that follow, the first prints the line and the others fall
  // inside the new period.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  capture();
  for (int i = 0; i < 5; ++i) script_event_player_join(0);
  std::string out = finish();
  EXPECT_EQ(count(out, "event call failed"), 1) << out;
  EXPECT_EQ(count(out, "SCRIPT: event call failed: providedArgs=1 handlerArity=-1 (closureInfo=failed)\n"), 1) << out;
  EXPECT_EQ(count(out, "AN ERROR HAS OCCURED [no]"), 5) << out;
}

TEST_F(ScriptEvents, NativeHandlersAreCalledAsSupplied) {
  // print takes any count; array declares a variable count (a negative
  // check): neither may make the host push nulls past the stack.
  load({{"a", "onPlayerCommand <- print;\nonPlayerChat <- array;\n"}});
  capture();
  script_event_player_command(1, "a", "b");
  // Whatever array does with these arguments, it gives no bool or integer, so the chat line is let
  // through by default.
  EXPECT_TRUE(script_event_player_chat(1, "hi"));
  std::string out = finish();
  EXPECT_NE(out.find("Player a b\n"), std::string::npos) << out;
  // A script that still runs and prints shows that the two native calls left the VM usable.
  EXPECT_EQ(run("print(\"still here\");"), "still here\n");
}

TEST_F(ScriptEvents, TwoFoldersOnOneEventBothRunAndUnloadRestoresThePlainHandler) {
  std::string out = load({{"a", "function onPlayerChat(p, t) { print(\"a \" + t); return true; }\n"},
                          {"b", "function onPlayerChat(p, t) { print(\"b \" + t); return t != \"bad\"; }\n"}});
  EXPECT_EQ(count(out, "SCRIPT: onPlayerChat is defined by more than one script - every handler will run\n"), 1) << out;
  capture();
  EXPECT_TRUE(script_event_player_chat(0, "ok"));
  // For "bad", a returns true and b returns false: both still run, in load order, and the message
  // is refused. For "ok" both return true.
  EXPECT_FALSE(script_event_player_chat(0, "bad"));
  out = finish();
  EXPECT_NE(out.find("a ok\nb ok\na bad\nb bad\n"), std::string::npos) << out;

  capture();
  // Only b's handler is taken out. The same "bad" text is then allowed, since a alone decides.
  EXPECT_TRUE(script_folder_unload("b"));
  EXPECT_TRUE(script_event_player_chat(0, "bad"));
  out = finish();
  EXPECT_NE(out.find("UnloadScript: b unloaded (1 handler(s), 0 global(s), 0 entities removed)"), std::string::npos)
      << out;
  EXPECT_NE(out.find("a bad\n"), std::string::npos) << out;
  // With one handler left, the slot holds a plain script closure again instead of something
  // native, so scripts that inspect or call it see an ordinary function.
  EXPECT_EQ(run("print(typeof onPlayerChat, onPlayerChat.getinfos().native);"), "function false\n");

  capture();
  // Removing the last handler must also remove the slot, or the event would still look handled.
  EXPECT_TRUE(script_folder_unload("a"));
  finish();
  EXPECT_FALSE(script_event_handler_exists("onPlayerChat"));
}

TEST_F(ScriptEvents, AThirdFolderJoinsTheListQuietly) {
  std::string out = load({{"a", "function onPlayerJoin(p) { print(\"a\"); }\n"},
                          {"b", "function onPlayerJoin(p) { print(\"b\"); }\n"},
                          {"c", "function onPlayerJoin(p) { print(\"c\"); }\n"}});
  // The notice is printed when the second folder joins and not repeated for the third, so it
  // appears once for three handlers.
  EXPECT_EQ(count(out, "defined by more than one script"), 1) << out;
  capture();
  script_event_player_join(0);
  EXPECT_EQ(finish(), "a\nb\nc\n");
  capture();
  // Taking out the middle folder must keep the order of the others: a, then c.
  script_folder_unload("b");
  finish();
  capture();
  script_event_player_join(0);
  EXPECT_EQ(finish(), "a\nc\n");
}

TEST_F(ScriptEvents, AHandlerThatChainsThePreviousOneIsLeftAlone) {
  // b saves a's handler before declaring its own and calls it. If the host also listed both, "a"
  // would be printed twice, so the expected output has it once and no notice appears.
  std::string out = load({{"a", "function onPlayerJoin(p) { print(\"a\"); }\n"},
                          {"b", "local old = onPlayerJoin;\nfunction onPlayerJoin(p) { old(p); print(\"b\"); }\n"}});
  EXPECT_EQ(out.find("defined by more than one script"), std::string::npos) << out;
  capture();
  script_event_player_join(0);
  EXPECT_EQ(finish(), "a\nb\n");
}

TEST_F(ScriptEvents, ResultEvents) {
  struct Case {
    const char* body;  // the handlers' return statement
    bool chat, spawn, crime;
  };
  // A bool or an integer decides, with 0 as false and 7 as true. A string, null, no return value
  // or an exception leaves the default, which allows chat and spawn but answers false for a crime.
  const Case cases[] = {
      {"", true, true, false},
      {"return 0;", false, false, false},
      {"return 7;", true, true, true},
      {"return false;", false, false, false},
      {"return true;", true, true, true},
      {"return \"x\";", true, true, false},
      {"return null;", true, true, false},
      {"throw \"no\";", true, true, false},
  };
  for (const Case& c : cases) {
    std::string body = c.body;
    // Declaring the functions again replaces the slots from the previous pass, so the cases do not
    // affect one another.
    run("function onPlayerChat(p, t) { " + body + " }\nfunction onPlayerRequestSpawn(p, c) { " + body +
        " }\nfunction onPlayerCommitCrime(p, c) { " + body + " }\n");
    capture();
    EXPECT_EQ(script_event_player_chat(0, "x"), c.chat) << body;
    EXPECT_EQ(script_event_player_request_spawn(0, 1), c.spawn) << body;
    EXPECT_EQ(script_event_player_commit_crime(0, 3), c.crime) << body;
    finish();
  }
  // The slots exist here but hold null, which is a different path from the deleted slots tested
  // next. Both have to end in the defaults.
  run("onPlayerChat <- null; onPlayerRequestSpawn <- null; onPlayerCommitCrime <- null;");
  capture();
  EXPECT_TRUE(script_event_player_chat(0, "x")) << "a slot that cannot be called";
  finish();
  run("delete onPlayerChat; delete onPlayerRequestSpawn; delete onPlayerCommitCrime;");
  EXPECT_TRUE(script_event_player_chat(0, "x"));
  EXPECT_TRUE(script_event_player_request_spawn(0, 0));
  EXPECT_FALSE(script_event_player_commit_crime(0, 1));
}

TEST_F(ScriptEvents, ClosedVmDropsEventsWithDefaults) {
  run("function onPlayerChat(p, t) { return false; }");
  capture();
  // From here until the restart there is no VM, so the raises below must return without touching
  // one. The handler that returned false is gone, and chat falls back to true.
  script_vm_close();
  finish();
  EXPECT_TRUE(script_event_player_chat(0, "x"));
  EXPECT_FALSE(script_event_player_commit_crime(0, 1));
  script_event_player_join(0);
  EXPECT_FALSE(script_event_handler_exists("onPlayerChat"));
  capture();
  // TearDown expects a running VM, so one is started before the test ends.
  ASSERT_TRUE(script_vm_start());
  finish();
}

TEST_F(ScriptEvents, ArgumentsArriveInOrderWithTheirTypes) {
  run("function onPlayerEditObject(p, o, kind, a, b, c) { print(typeof p, o, kind, a.x, b.y, c.z); }\n"
      "function onPlayerKeyStateChange(p, key, down) { print(key, down); }\n"
      "function onVehicleHealthChange(v, a, b) { print(v == null, a, b); }\n"
      "function onPlayerSelectObject(p, o, m, pos) { print(o, m, pos.x); }\n"
      "function onPlayerCommitCrime(p, c) { print(p, c); }\n");
  // The nine floats become three vectors. Reading a.x, b.y and c.z gives 1, 5 and 9, so a swapped
  // vector or a shifted component would show.
  const float nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  capture();
  script_event_player_edit_object(2, 5, 1, nine);
  script_event_player_key_state_change(2, 4, true);
  script_event_vehicle_health_change(7, 1000.0f, 250.5f);
  script_event_vehicle_health_change(4096, 1.0f, 0.0f);    // outside the pool: not raised
  // With no object to pass, the handler gets null, and the 300 and the position are not handed on:
  // both print as 0.
  script_event_player_select_object(2, 99, 300, 1, 2, 3);  // no such object
  script_event_player_commit_crime(2, 5);                  // no such player: null
  std::string out = finish();
  // Five lines for six raises: the vehicle ID outside the pool printed nothing.
  EXPECT_EQ(out, "instance Object 1 1 5 9\n4 true\nfalse 1000 250.5\nnull 0 0\nnull 5\n");
}

// Raises look the handler up in the root table for every call: whatever a
// script did to the slot in between is what runs.
TEST_F(ScriptEvents, HandlersReplacedOrDeletedAtRunTimeAreWhatRuns) {
  struct Case {
    const char* change;  // run between two raises
    const char* after;   // what the second raise prints
  };
  const Case cases[] = {
      {"function onPlayerUpdate(p) { print(\"redeclared\"); }", "redeclared\n"},
      {"delete onPlayerUpdate;", ""},
      {"::onPlayerUpdate <- function(p) { print(\"slot \" + typeof p); };", "slot instance\n"},
      {"getroottable().onPlayerUpdate = function(p, extra) { print(\"two\", extra); };", "two null\n"},
      {"onPlayerUpdate <- function(...) { print(\"varargs\", vargv.len()); };", "varargs 1\n"},
      {"onPlayerUpdate <- print;", "Player\n"},
      {"onPlayerUpdate <- null;", ""},
      {"getroottable().rawdelete(\"onPlayerUpdate\");", ""},
  };
  for (const Case& c : cases) {
    // The handler is declared and raised once before the change, so that anything the host
    // remembers about it would be out of date by the second raise.
    run("function onPlayerUpdate(p) { print(\"first\"); }");
    capture();
    script_event_player_update(1);
    EXPECT_EQ(finish(), "first\n") << c.change;
    run(c.change);
    capture();
    script_event_player_update(1);
    std::string out = finish();
    EXPECT_EQ(out.find("first"), std::string::npos) << c.change << "\n" << out;
    // Only the beginning is compared, because other output may follow. Where nothing is expected
    // this matches any text, and the check for "first" above does the work.
    EXPECT_EQ(out.substr(0, strlen(c.after)), c.after) << c.change << "\n" << out;
  }
  // A deleted handler that comes back under the same name.
  run("delete onPlayerUpdate;");
  // Raised while no handler is there, so a remembered "not found" would show once the name comes
  // back.
  script_event_player_update(1);
  run("function onPlayerUpdate(p) { print(\"back\"); }");
  capture();
  script_event_player_update(1);
  EXPECT_EQ(finish(), "back\n");
}

TEST_F(ScriptEvents, HandlersChangedInsideEventsTakeEffectOnTheNextRaise) {
  run("function onPlayerUpdate(p) { print(\"old\"); ::onPlayerUpdate <- function(p) { print(\"new\"); }; }\n"
      "function onPlayerJoin(p) { delete ::onPlayerUpdate; print(\"join\"); }\n"
      "function onPlayerPart(p, r) { ::onPlayerUpdate <- function(p) { print(\"from part\"); }; }\n"
      "function onVehicleUpdate(v) { print(\"vehicle\"); delete ::onVehicleUpdate; }\n");
  capture();
  // The first raise prints "old" and replaces the handler while it is running, so the second
  // prints "new". The join handler deletes it and the next raise is silent, until the part handler
  // puts another in place. The vehicle handler deletes itself, so its second raise prints nothing.
  script_event_player_update(0);
  script_event_player_update(0);
  script_event_player_join(0);
  script_event_player_update(0);
  script_event_player_part(0, 1);
  script_event_player_update(0);
  script_event_vehicle_update(1);
  script_event_vehicle_update(1);
  EXPECT_EQ(finish(), "old\nnew\njoin\nfrom part\nvehicle\n");
  EXPECT_FALSE(script_event_handler_exists("onVehicleUpdate"));
}

TEST_F(ScriptEvents, ARootTableDelegateStillAnswersForMissingHandlers) {
  // The handler lives in the root table's delegate and not in the table itself, so a lookup that
  // ignores delegates would miss it.
  run("getroottable().setdelegate({ onPlayerUpdate = function(p) { print(\"delegate\"); } });");
  capture();
  script_event_player_update(0);
  EXPECT_EQ(finish(), "delegate\n");
  // A slot in the root table itself comes before the delegate. Once both are gone, the event is
  // silent.
  run("function onPlayerUpdate(p) { print(\"own\"); }");
  capture();
  script_event_player_update(0);
  EXPECT_EQ(finish(), "own\n");
  run("delete onPlayerUpdate; getroottable().setdelegate(null);");
  capture();
  script_event_player_update(0);
  EXPECT_EQ(finish(), "");
}

TEST_F(ScriptEvents, ReloadsUnloadsAndANewVmFindTheirOwnHandlers) {
  load({{"a", "function onPlayerUpdate(p) { print(\"a\"); }\n"}});
  capture();
  script_event_player_update(0);
  EXPECT_EQ(finish(), "a\n");
  capture();
  EXPECT_TRUE(script_folder_unload("a"));
  script_event_player_update(0);
  finish();
  EXPECT_FALSE(script_event_handler_exists("onPlayerUpdate"));

  capture();
  // Closing the VM destroys its closures and classes, so no handle to them may be used after the
  // restart.
  script_vm_close();
  ASSERT_TRUE(script_vm_start());
  finish();
  // The class a Player argument is made of is looked up in the new VM too.
  run("function onPlayerUpdate(p) { print(\"new vm\", typeof p, p instanceof Player); }");
  capture();
  script_event_player_update(0);
  // instanceof compares with the Player class of the new VM, so an argument made from the old
  // class would not print true.
  EXPECT_EQ(finish(), "new vm instance true\n");
}

TEST_F(ScriptEvents, ThrowingHandlersLeaveTheServerServing) {
  run("function onPlayerUpdate(p) { throw \"x\"; }\n"
      "function onPlayerChat(p, t) { local f; f = function(n) { return f(n + 1) + 1; }; return [] + 1; }\n");
  capture();
  // The slots 0 to 49 are raised although no players were added; the handler throws for each of
  // them. The host has to clean up after every failure, since the same VM serves the next raise.
  for (int i = 0; i < 50; ++i) script_event_player_update(i);
  // Adding 1 to an array throws, so the chat handler gives no answer and the message is allowed.
  EXPECT_TRUE(script_event_player_chat(0, "x"));
  std::string out = finish();
  // The fifty failures share one throttle, so at most one summary line is expected.
  EXPECT_LE(count(out, "event call failed"), 1) << out;
  EXPECT_EQ(run("print(1 + 1);"), "2\n");
}

}  // namespace
