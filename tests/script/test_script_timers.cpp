// Script timers driven by a clock the test controls: firing times, counts,
// clamping of 64-bit arguments, callbacks that delete timers, and the
// timers of a folder that is unloaded.
#include <gtest/gtest.h>

#include <string>

#include "script/script_folders.h"
#include "script/script_stores.h"
#include "script/script_vm.h"
#include "script_test_util.h"

namespace {

uint32_t g_now = 0;
uint32_t test_clock() { return g_now; }

class ScriptTimers : public ScriptHostTest {
 protected:
  void SetUp() override {
    g_now = 5000;
    script_timers_clock_set(test_clock);
    ScriptHostTest::SetUp();
  }
  void TearDown() override {
    ScriptHostTest::TearDown();
    script_timers_clock_set(nullptr);
  }
  // Advances the clock by ms and runs the script tick once.
  std::string tick(uint32_t ms) {
    g_now += ms;
    capture();
    script_timers_run_at(g_now);
    return finish();
  }
  int active_count() {
    int n = 0;
    for (int i = 0; i < SCRIPT_TIMERS_MAX; ++i) n += script_timer_active(i) ? 1 : 0;
    return n;
  }
};

TEST_F(ScriptTimers, ANamedTimerRunsItsCountAtItsIntervalThenFreesItsSlot) {
  run("function tick(a, b) { print(\"tick \" + a + \" \" + b); }\n"
      "T <- NewTimer(\"tick\", 100, 3, \"x\", 7, \"dropped by the arity\");");
  EXPECT_EQ(tick(99), "");
  EXPECT_EQ(tick(1), "tick x 7\n");
  EXPECT_EQ(tick(50), "");
  EXPECT_EQ(tick(50), "tick x 7\n");
  // Late: runs once, no catching up, and the interval starts anew.
  EXPECT_EQ(tick(1000), "tick x 7\n");
  EXPECT_EQ(active_count(), 0);
  EXPECT_EQ(tick(1000), "");
  EXPECT_EQ(run("print(T.Active, T.Elapsed);"), "false 0\n");
}

TEST_F(ScriptTimers, CountZeroRunsUntilDeletedAndShortIntervalsRunOncePerTick) {
  run("n <- 0; T <- NewTimer(function() { n++; }, 1, 0);");
  for (int i = 0; i < 50; ++i) tick(10);
  EXPECT_EQ(run("print(n); T.Delete(); print(T.Active);"), "50\nfalse\n");
  tick(10);
  EXPECT_EQ(run("print(n);"), "50\n");
}

TEST_F(ScriptTimers, AMissingFunctionStillUsesUpItsRuns) {
  run("T <- NewTimer(\"nowhere\", 10, 2);");
  EXPECT_EQ(tick(10), "");
  EXPECT_TRUE(script_timer_active(0));
  EXPECT_EQ(tick(10), "");
  EXPECT_FALSE(script_timer_active(0));
}

TEST_F(ScriptTimers, The129thTimerIsRefused) {
  std::string out = run("for (local i = 0; i < 128; i++) NewTimer(\"f\", 10, 0);\n"
                        "print(NewTimer(\"f\", 10, 0) == null);");
  EXPECT_EQ(out, "SCRIPT: Max timers (128) reached\ntrue\n");
  EXPECT_EQ(active_count(), 128);
}

TEST_F(ScriptTimers, ArgumentsThatAreNotFunctionsOrTooLongNamesGiveNull) {
  EXPECT_EQ(run("print(NewTimer() == null, NewTimer(5) == null, NewTimer(Vector(1, 2, 3)) == null,"
                " NewTimer(\"" + std::string(64, 'f') + "\") == null, NewTimer(\"" + std::string(63, 'f') +
                "\") == null);"),
            "true true true true false\n");
}

TEST_F(ScriptTimers, IntervalAndCountAreClampedIn64Bits) {
  // 2^31 narrowed would be negative and fire every tick; 2^32 + 1 narrowed
  // would be a count of 1.
  run("n <- 0; function f() { n++; }\n"
      "A <- NewTimer(f, 2147483648, 0); B <- NewTimer(f, -5, 4294967297);\n"
      "print(A.Interval, B.Interval);");
  EXPECT_EQ(run("print(A.Interval, B.Interval);"), "2147483647 0\n");
  for (int i = 0; i < 5; ++i) tick(10);
  EXPECT_EQ(run("print(n, A.Active, B.Active);"), "5 true true\n");
  run("B.Interval = 9223372036854775807; A.Interval = -1;");
  EXPECT_EQ(run("print(A.Interval, B.Interval);"), "0 2147483647\n");
}

TEST_F(ScriptTimers, StopStartResetAndElapsed) {
  run("n <- 0; T <- NewTimer(function() { n++; }, 100, 0);");
  tick(60);
  EXPECT_EQ(run("print(T.Elapsed, T.Paused); T.Stop(); print(T.Paused);"), "60 false\ntrue\n");
  tick(100);
  EXPECT_EQ(run("print(n); T.Start(); print(T.Elapsed, T.Paused);"), "0\n0 false\n");
  tick(90);
  run("T.Reset();");
  tick(90);
  EXPECT_EQ(run("print(n, T.Elapsed, T.Nonsense);"), "0 90 null\n");
  tick(10);
  EXPECT_EQ(run("print(n);"), "1\n");
}

TEST_F(ScriptTimers, AnInstanceKeptAfterItsTimerRanOutLeavesTheSlotsNextTimerAlone) {
  run("n <- 0; Old <- NewTimer(function() {}, 10, 1);");
  tick(10);
  run("New <- NewTimer(function() { n++; }, 10, 0);");
  EXPECT_EQ(run("Old.Stop(); Old.Delete(); Old.Interval = 5000; print(Old.Active, Old.Elapsed, New.Active);"),
            "false 0 true\n");
  tick(10);
  EXPECT_EQ(run("print(n, New.Interval, New.Paused);"), "1 10 false\n");
}

TEST_F(ScriptTimers, FiringIsCorrectAcrossTheTickCountWrap) {
  g_now = 0xFFFFFFF0u;
  run("n <- 0; T <- NewTimer(function() { n++; }, 100, 0);");
  tick(50);  // wraps past zero
  EXPECT_EQ(run("print(n);"), "0\n");
  tick(50);
  EXPECT_EQ(run("print(n);"), "1\n");
}

TEST_F(ScriptTimers, ACallbackMayDeleteItselfAndAnotherTimer) {
  run("log <- [];\n"
      "A <- NewTimer(function() { log.append(\"a\"); A.Delete(); B.Delete(); C <- NewTimer(\"c\", 10, 1); }, 10, 0);\n"
      "B <- NewTimer(function() { log.append(\"b\"); }, 10, 0);\n"
      "function c() { log.append(\"c\"); }");
  tick(10);
  // C took A's freed slot inside A's callback: it keeps its own single run,
  // and A's instance no longer names anything.
  EXPECT_EQ(run("print(log.len(), A.Active, B.Active, C.Active);"), "1 false false true\n");
  tick(10);
  tick(10);
  EXPECT_EQ(run("local s = \"\"; foreach (x in log) s += x; print(s, C.Active);"), "ac false\n");
  EXPECT_EQ(active_count(), 0);
}

TEST_F(ScriptTimers, UnloadingAFolderStopsItsTimers) {
  // One made at load, one by name (of one of its globals) and one made later
  // inside a callback (found by the owner number), plus one of another
  // folder that stays.
  folder("a", "function beat() { ::hits++; }\n"
              "function later() { NewTimer(function() { ::hits++; }, 10, 0); }\n"
              "NewTimer(beat, 10, 0);\n");
  folder("b", "function keep() { ::kept++; }\nNewTimer(keep, 10, 0);\n");
  run("hits <- 0; kept <- 0;");
  capture();
  ASSERT_TRUE(script_folder_load("a"));
  ASSERT_TRUE(script_folder_load("b"));
  finish();
  run("NewTimer(\"beat\", 10, 0); later();");
  EXPECT_EQ(active_count(), 4);
  tick(10);
  EXPECT_EQ(run("print(hits, kept);"), "3 1\n");
  capture();
  ASSERT_TRUE(script_folder_unload("a"));
  finish();
  EXPECT_EQ(active_count(), 1);
  tick(10);
  EXPECT_EQ(run("print(hits, kept);"), "3 2\n");
}

TEST_F(ScriptTimers, ClosingTheVmFreesEveryTimer) {
  run("for (local i = 0; i < 5; i++) NewTimer(function() {}, 10, 0, [1, 2], {a = 1});");
  EXPECT_EQ(active_count(), 5);
  capture();
  script_vm_close();
  finish();
  EXPECT_EQ(active_count(), 0);
  capture();
  ASSERT_TRUE(script_vm_start());
  finish();
}

}  // namespace
