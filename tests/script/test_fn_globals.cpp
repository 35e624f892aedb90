// The global function library in-process: lookups, tokens, number tests,
// clocks and dates, dialogs with their answers, the screen messages, the
// game clock with per-world clocks, server rules and player lookups. The
// bytes every function sends are caught before the network and read at
// plain offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "script/fn_globals.h"
#include "script/script_folders.h"
#include "script/script_vm.h"
#include "script_test_util.h"
#include "session/net_bans.h"
#include "session/net_handlers.h"
#include "session/net_messages.h"
#include "session/net_periodic.h"
#include "session/net_query.h"
#include "test_world_msgs_capture.h"
#include "world/world_clock.h"
#include "world/world_state.h"

namespace {

// Puts the value together from four bytes, lowest first, so the result depends on neither the
// host's byte order nor alignment: 88 13 00 00 gives 0x1388, which is 5000. at() throws when the
// payload is too short, so a missing message fails the test instead of reading past the end.
int32_t i32_at(const std::vector<uint8_t>& b, size_t at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(b.at(at + i)) << (8 * i);
  return static_cast<int32_t>(u);
}

// Reads the same four bytes as i32_at and copies the bits, with no conversion of the number: 00 00
// 20 40 gives 0x40200000, which is 2.5.
float f32_at(const std::vector<uint8_t>& b, size_t at) {
  uint32_t u = static_cast<uint32_t>(i32_at(b, at));
  float f;
  memcpy(&f, &u, 4);
  return f;
}

// One row for expect_cases. Both members are bare pointers, so the texts have to live until that
// call returns.
struct Case {
  // A Squirrel expression without a semicolon, because it is placed inside print(...).
  const char* expr;
  // The printed text without the newline; expect_cases adds that.
  const char* printed;
};

// Gives each test three players: Ann and Bob in one world and Cid in world 7. Receiver lists
// follow from that: {0, 1, 2} means the message went to all worlds, {2} that it went to world 7
// alone.
class Globals : public ScriptHostTest {
 protected:
  // The base class is set up first. The accepted and join-complete checks are cleared because the
  // players are put straight into their slots by test_player_add, without a join.
  void SetUp() override {
    ScriptHostTest::SetUp();
    net_out_set_accepted_check(nullptr);
    net_out_set_join_complete_check(nullptr);
    test_player_add(0, "Ann");
    test_player_add(1, "Bob");
    test_player_add(2, "Cid", 7);  // another world
  }
  // Empties the capture before the script runs, so receivers() and payload_to() speak of this
  // script alone. After a plain run() they still see older messages, so use go() wherever sent
  // messages are checked.
  std::string go(const std::string& source) {
    cap.clear();
    return run(source);
  }
  // Gives one entry per message in the order sent, not a set of players: two messages to Cid give
  // {2, 2}.
  std::vector<int32_t> receivers(uint8_t id) const {
    std::vector<int32_t> out;
    for (const CapturedMessage& m : cap.with_id(id)) out.push_back(m.player);
    return out;
  }
  // The last message of the id the player got.
  std::vector<uint8_t> payload_to(uint8_t id, int32_t player) const {
    // Stays empty when the player got no such message, so a size check fails and i32_at throws.
    std::vector<uint8_t> out;
    for (const CapturedMessage& m : cap.with_id(id))
      if (m.player == player) out = m.payload;
    return out;
  }
  // A dialog answer from the client of slot: i32 id, u8 button, i32 item, u8 n, text.
  std::string answer(int32_t slot, int32_t id, uint8_t button, int32_t item, const std::string& text,
                     int extra_length = 0) {
    Bytes b;
    // The length byte can be made to lie: with the text "ab" and extra_length 1 it says 3 while 2
    // bytes follow.
    b.i32(id).u8(button).i32(item).u8(static_cast<uint8_t>(text.size() + extra_length));
    b.b.insert(b.b.end(), text.begin(), text.end());
    // The handler is called directly, as if the message had just arrived, so the output of the
    // script's onDialogResponse has to be collected by hand here.
    capture();
    net_handle_dialog_response(slot, b.b.data(), b.b.size());
    return finish();
  }
  // Runs the rows in order on one VM, so a row sees what earlier rows changed; the server rule
  // tests depend on that. A failing row does not stop the ones after it.
  void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases)
      EXPECT_EQ(run(std::string("print(") + c.expr + ");"), std::string(c.printed) + "\n") << c.expr;
  }
  // Holds the messages caught before the network. It is shared by the helpers above and emptied by
  // go(), not by run().
  SendCapture cap;
};


// Covers both directions, name to number and number to name, with the edges of each range: 5499 is
// still a model and 5500 is not, 12 is a weapon and 13 is not.
TEST_F(Globals, NameLookups) {
  // Names match without regard to case, with or without the veh or wep prefix, and "rc" is enough
  // to find 131. The large numbers test for cut-off integers: 4294967301 is 2^32 + 5 and would
  // become the AK-47 in 32 bits, and 4294967386 is 2^32 + 90 and would become the Landstalker.
  expect_cases({
                         {"GetVehicleModel(\"Landstalker\")", "90"},
                         {"GetVehicleModel(\"veh_landstalker\")", "90"},
                         {"GetVehicleModel(\"90\")", "90"},
                         {"GetVehicleModel(\"5499\")", "5499"},
                         {"GetVehicleModel(\"5500\")", "-1"},
                         {"GetVehicleModel(\"89\")", "-1"},
                         {"GetVehicleModel(\"99999999999999999999\")", "-1"},
                         {"GetVehicleModel(\"rc\")", "131"},
                         {"GetVehicleModel(\"Mr. Whoopee\")", "113"},
                         {"GetVehicleModel(\"FBI Car\")", "107"},
                         {"GetVehicleModel(\"veh\")", "-1"},
                         {"GetVehicleModel(\"--\")", "-1"},
                         {"GetVehicleModel(90)", "-1"},
                         {"GetVehicleModel()", "-1"},
                         {"GetVehicleModel(\"ghost\")", "150"},
                         {"GetWeaponID(\"AK-47\")", "5"},
                         {"GetWeaponID(\"wep5\")", "5"},
                         {"GetWeaponID(\"13\")", "-1"},
                         {"GetWeaponID(\"12\")", "12"},
                         {"GetWeaponID(\"Molotov Cocktail\")", "10"},
                         {"GetWeaponID(\"\")", "-1"},
                         {"GetWeaponID(null)", "-1"},
                         {"GetWeaponName(10)", "Unknown"},
                         {"GetWeaponName(5)", "AK-47"},
                         {"GetWeaponName(18)", "Explosion"},
                         {"GetWeaponName(4294967301)", "Unknown"},
                         {"GetWeaponName()", "Fist"},
                         {"GetVehicleName(150)", "Ghost"},
                         {"GetVehicleName(151)", ""},
                         {"GetVehicleName(-1)", ""},
                         {"GetVehicleName(4294967386)", ""},
                         {"GetBodyPartName(6)", "Head"},
                         {"GetBodyPartName(1)", "Unknown"},
                         {"GetDistrictName(800, -600)", "Chinatown"},
                         {"GetDistrictName(800, -400)", "Red Light District"},
                         {"GetDistrictName(745.421, -463.69)", "Chinatown"},
                         {"GetDistrictName(1900, 400)", "Portland"},
                         {"GetDistrictName(3000, 3000)", ""},
                         {"GetDistrictName(-1000, 1000)", "Shoreside Vale"},
                         {"GetDistrictName(-230, 100)", "Staunton Island"},
                         {"GetDistrictName(1100, -600)", "Saint Mark's"},
                         {"GetDistrictName()", "Aspatria"},
                     });
}

// Tokens count from 1. Each character of the second argument separates, but joined tokens get the
// whole string between them: tokens 1 to 2 of "a,b;c" with ",;" give "a,;b". A last token past the
// end is cut to the end, and one before the first gives the first alone. 4294967297 is 2^32 + 1
// and must not be taken for token 1.
TEST_F(Globals, TokensAndNumbers) {
  // The distances are whole numbers by choice: 9 + 16 + 144 is 169, whose root is 13, and in 2D
  // the heights 9 and 0 drop out, leaving the root of 25.
  expect_cases({
                         {"GetTok(\"a b c\", \" \", 2)", "b"},
                         {"GetTok(\"a,b;c\", \",;\", 1, 2)", "a,;b"},
                         {"GetTok(\"a\", \" \", 2)", "null"},
                         {"GetTok(\"a b c\", \" \", 2, 99)", "b c"},
                         {"GetTok(\"a b c\", \" \", 3, 1)", "c"},
                         {"GetTok(\"a b c\", \" \", 0)", "null"},
                         {"GetTok(\"a b c\", \"\", 1)", "null"},
                         {"GetTok(\"a b c\", \" \", 4294967297)", "null"},
                         {"NumTok(\"  a  b \", \" \")", "2"},
                         {"NumTok(\"a b\", \"\")", "0"},
                         {"NumTok(\"a b\")", "0"},
                         {"IsNum(\" 12.5 \")", "true"},
                         {"IsNum(\"12a\")", "false"},
                         {"IsNum(\"\")", "false"},
                         {"IsNum(\"   \")", "false"},
                         {"IsNum(\"-1e5\")", "true"},
                         {"IsNum(\"inf\")", "false"},
                         {"IsNum(\"0x10\")", "false"},
                         {"IsNum(\"1,5\")", "false"},
                         {"IsNum(3)", "true"},
                         {"IsNum(3.5)", "true"},
                         {"IsNum(null)", "false"},
                         {"IsNum()", "false"},
                         {"isstring(\"x\")", "true"},
                         {"isinteger(1.0)", "false"},
                         {"isfloat(1.0)", "true"},
                         {"isbool(false)", "true"},
                         {"isnull()", "true"},
                         {"isarray([])", "true"},
                         {"istable({})", "true"},
                         {"isclass(Vector)", "true"},
                         {"isinstance(Vector(1, 2, 3))", "true"},
                         {"isthread(newthread(function() {}))", "true"},
                         {"isweakref(Vector(1, 2, 3).weakref())", "true"},
                         {"GetDistance(Vector(0, 0, 0), Vector(3, 4, 12))", "13"},
                         {"GetDistance2D(Vector(0, 0, 9), Vector(3, 4, 0))", "5"},
                         {"GetDistance2D(0, 0, 3, 4)", "5"},
                         {"GetDistance2D(Vector(0, 0, 0))", "0"},
                         {"typeof GetPlayers()", "integer"},
                         {"GetPlayers() == GetPlayerCount()", "true"},
                     });
  // A long text is looked at up to 2047 characters, and 256 tokens at most.
  EXPECT_EQ(run("local s = \"\"; for (local i = 0; i < 300; i++) s += \"a \"; print(NumTok(s, \" \"));"), "256\n");
  // The 300 tokens above make 600 characters, so the token limit alone stopped them at 256. This
  // text is a single token and meets the length limit instead.
  EXPECT_EQ(run("local s = \"\"; for (local i = 0; i < 3000; i++) s += \"a\"; print(GetTok(s, \" \", 1).len());"),
            "2047\n");
}

// Changes a setting of the whole process, so the old locale has to be put back before the test
// ends, or later tests would run with a decimal comma.
TEST_F(Globals, NumbersAreReadInTheCLocaleWhateverTheEnvironment) {
  EXPECT_TRUE(script_text_is_number(" 12.5 "));
  // With nullptr setlocale changes nothing and returns the current name.
  const char* old = setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because the next setlocale call may overwrite the returned text.
  std::string saved = old ? old : "C";
  // A locale with a decimal comma, where one exists on the machine.
  if (setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    // On a machine without this locale setlocale returns null and the block is skipped; the test
    // then checks the current locale alone.
    EXPECT_TRUE(script_text_is_number("12.5"));
    EXPECT_FALSE(script_text_is_number("12,5"));
  }
  // Reached even when a check above fails, since EXPECT does not leave the function as ASSERT
  // would.
  setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(Globals, ClocksAndDates) {
  // Makes the next GetTickCount call the first one again. That call gives exactly 600000, which is
  // why it can be compared for equality while the one after it can only be tested for not being
  // smaller.
  script_tick_origin_forget();
  EXPECT_EQ(run("print(GetTickCount());"), "600000\n");
  EXPECT_EQ(run("print(GetTickCount() >= 600000);"), "true\n");
  // Seconds since the epoch in 64 bits.
  int64_t now = static_cast<int64_t>(time(nullptr));
  // stoll stops at the newline that print adds. The 5 seconds allow for the time between the two
  // readings.
  int64_t got = std::stoll(run("print(time());"));
  EXPECT_LE(std::llabs(got - now), 5);
  EXPECT_EQ(run("print(time() == GetTime() || time() == GetTime() + 1);"), "true\n");
  // The monotonic time since start: a float that does not go back.
  EXPECT_EQ(run("local a = clock(); local b = clock(); print(typeof a, b >= a, a >= 0);"), "float true true\n");
  // With 'u' the date is in UTC, so the results do not depend on the machine's time zone. Months
  // and days of the year count from 0, and weekday 4 is a Thursday. 86399 is the last second of
  // the first day and 86400 the first of the second. 4102444800 is the start of 2100, past what a
  // signed 32-bit time can hold.
  expect_cases({
                         {"date(0, 'u').year", "1970"},
                         {"date(0, 'u').month", "0"},
                         {"date(0, 'u').wday", "4"},
                         {"date(4102444800, 'u').year", "2100"},
                         {"date(4102444800, 'u').yday", "0"},
                         {"date(86399, 'u').hour", "23"},
                         {"date(86399, 'u').min", "59"},
                         {"date(86399, 'u').sec", "59"},
                         {"date(86400, 'u').day", "2"},
                         {"typeof date()", "table"},
                         {"date().year >= 2024", "true"},
                     });
  // The year of this time does not fit the C date structure. The failure reaches the script as an
  // error it can catch, and "no" is never printed.
  EXPECT_EQ(run("try { date(9223372036854775807, 'u'); print(\"no\"); } catch (e) { print(e); }"),
            "crt api failure\n");
}

TEST_F(Globals, ScreenMessages) {
  // Longer than the 256-byte text field of the messages below, to show where they cut it.
  std::string long_text(300, 'x');
  go("SmallMessage(FindPlayer(0), \"" + long_text + "\");");
  std::vector<uint8_t> small = payload_to(ID_SMALL_MESSAGE, 0);
  // Two int32 fields and a text field of 256 bytes: 4 + 4 + 256 = 264.
  ASSERT_EQ(small.size(), 264u);
  // The script gave no time, so this is the default. The big message below passes 100 and gets
  // exactly that.
  EXPECT_EQ(i32_at(small, 0), 5000);
  EXPECT_EQ(i32_at(small, 4), 0);
  // The text field starts at 8, so of the 300 characters 255 are kept and the last byte stays
  // zero.
  EXPECT_EQ(small[8 + 254], 'x');
  EXPECT_EQ(small[8 + 255], 0);
  go("BigMessage(FindPlayer(1), \"hi\", 100);");
  std::vector<uint8_t> big = payload_to(ID_BIG_MESSAGE, 1);
  ASSERT_EQ(big.size(), 264u);
  EXPECT_EQ(i32_at(big, 0), 100);
  EXPECT_EQ(i32_at(big, 4), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&big[8])), "hi");
  go("PagerMessage(FindPlayer(0), \"p\");");
  // A pager message travels under the small message's id and differs here by its default time of
  // 6000.
  EXPECT_EQ(i32_at(payload_to(ID_SMALL_MESSAGE, 0), 0), 6000);
  go("HelpMessage(FindPlayer(0), \"" + long_text + "\");");
  // No numbers in front this time, so the size is the text field alone, again ending in a zero.
  ASSERT_EQ(payload_to(ID_HELP_MESSAGE, 0).size(), 256u);
  EXPECT_EQ(payload_to(ID_HELP_MESSAGE, 0)[255], 0);

  // Without a player to leave out, or with -1 as below, the message goes to nobody rather than to
  // everybody.
  go("MessageAllExcept(\"hi\");");
  EXPECT_TRUE(receivers(ID_CHAT).empty());
  go("MessageAllExcept(\"hi\", -1);");
  EXPECT_TRUE(receivers(ID_CHAT).empty());
  go("MessageAllExcept(\"hi\", 1);");
  // Cid is in another world and still gets it, so the player left out is the only filter.
  EXPECT_EQ(receivers(ID_CHAT), (std::vector<int32_t>{0, 2}));
  go("SendPlayerMessage(FindPlayer(2), \"yo\");");
  // Chat carries the bare characters, with neither a length nor a closing zero.
  EXPECT_EQ(payload_to(ID_CHAT, 2), (std::vector<uint8_t>{'y', 'o'}));
  go("PlaySuspectLastSeen();");
  EXPECT_EQ(receivers(ID_SCRIPT_125), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(payload_to(ID_SCRIPT_125, 0), (std::vector<uint8_t>{0x31}));
  go("ClearMessages(FindPlayer(1));");
  EXPECT_EQ(receivers(ID_SCRIPT_61), (std::vector<int32_t>{1}));
  go("PlayFrontEndSound(FindPlayer(0), 7);");
  EXPECT_EQ(i32_at(payload_to(ID_SCRIPT_105, 0), 0), 7);
  // The volume-like second field was not passed by the script, so 100 is its default.
  EXPECT_EQ(i32_at(payload_to(ID_SCRIPT_105, 0), 4), 100);

  go("FadeCamera(FindPlayer(0), 2.5, true, 1, 2, 3);");
  std::vector<uint8_t> fade = payload_to(ID_FADE_CAMERA, 0);
  // One float and four int32 fields of 4 bytes each: 2.5 at 0, the flag at 4, then 1, 2 and 3 at
  // 8, 12 and 16.
  ASSERT_EQ(fade.size(), 20u);
  EXPECT_FLOAT_EQ(f32_at(fade, 0), 2.5f);
  EXPECT_EQ(i32_at(fade, 4), 1);
  EXPECT_EQ(i32_at(fade, 16), 3);
  go("SetCameraMatrix(FindPlayer(0), Vector(1, 2, 3), Vector(4, 5, 6));");
  ASSERT_EQ(payload_to(ID_SCRIPT_83, 0).size(), 24u);
  // Two vectors make six floats, so the last component of the second one is at 5 * 4 = 20.
  EXPECT_FLOAT_EQ(f32_at(payload_to(ID_SCRIPT_83, 0), 20), 6.0f);
  go("SetCameraMatrix(FindPlayer(0), Vector(1, 2, 3));");
  // With the second vector missing nothing is sent, not even a part.
  EXPECT_TRUE(receivers(ID_SCRIPT_83).empty());
  go("ShakeCamera(FindPlayer(0), 9); RestoreCamera(FindPlayer(0)); SetCinematicBorder(FindPlayer(0), true);");
  EXPECT_EQ(i32_at(payload_to(ID_SCRIPT_85, 0), 0), 9);
  EXPECT_EQ(payload_to(ID_SCRIPT_84, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(payload_to(ID_SCRIPT_161, 0), (std::vector<uint8_t>{1}));
}

TEST_F(Globals, DialogsAreShownWithTheirLimits) {
  // The refused values lie just outside the limits: ids run from 0 to 32767 and styles from 0 to
  // 5. The last of the four calls names a slot without a player.
  EXPECT_EQ(go("print(ShowPlayerDialog(FindPlayer(0), 32768, 0, \"t\", \"x\"));"), "false\n");
  EXPECT_EQ(go("print(ShowPlayerDialog(FindPlayer(0), -1, 0, \"t\", \"x\"));"), "false\n");
  EXPECT_EQ(go("print(ShowPlayerDialog(FindPlayer(0), 1, 6, \"t\", \"x\"));"), "false\n");
  EXPECT_EQ(go("print(ShowPlayerDialog(FindPlayer(200), 1, 0, \"t\", \"x\"));"), "false\n");
  EXPECT_TRUE(cap.messages.empty());

  // Both are over their limits; the message keeps 64 characters of the title and 4000 of the text.
  std::string title(100, 'T'), text(5000, 'x');
  EXPECT_EQ(go("print(ShowPlayerDialog(FindPlayer(0), 32767, 1, \"" + title + "\", \"" + text + "\", \"ok\"));"),
            "true\n");
  std::vector<uint8_t> show = payload_to(ID_DIALOG_SHOW, 0);
  // In order: id, style, title length and title, length and text of each button, then a two-byte
  // text length and the text. The title starts at 6, so the first button's length is at 6 + 64 =
  // 70 and the second's at 73.
  ASSERT_EQ(show.size(), 4u + 1 + 1 + 64 + 1 + 2 + 1 + 0 + 2 + 4000);
  EXPECT_EQ(i32_at(show, 0), 32767);
  EXPECT_EQ(show[4], 1);
  EXPECT_EQ(show[5], 64);
  EXPECT_EQ(show[70], 2);
  EXPECT_EQ(show[71], 'o');
  EXPECT_EQ(show[73], 0);  // no second button
  // The low byte comes first: 4000 is 0x0FA0, sent as A0 0F.
  EXPECT_EQ(show[74] | (show[75] << 8), 4000);
  EXPECT_EQ(go("print(GetPlayerDialogID(FindPlayer(0)), GetPlayerDialogID(FindPlayer(1)), GetPlayerDialogID(null));"),
            "32767 -1 -1\n");

  // The item count is kept by the server and not sent. It is the bound against which a client's
  // answer is checked later.
  struct Items {
    int style;
    const char* text;
    int items;
  };
  // Each line is an item, and a closing newline adds none: "a\nb\n" and "a\nb" both have 2. Style
  // 5 uses its first line as the header, so three lines give 2 and empty text gives 0. Style 0 has
  // no items at all, and two bare newlines are two empty items.
  const Items cases[] = {{2, "a\\nb\\n", 2}, {2, "a\\nb", 2}, {5, "h\\na\\nb", 2}, {4, "", 1},
                         {5, "", 0},         {0, "a\\nb", 0}, {2, "\\n\\n", 2}};
  for (const Items& c : cases) {
    go("ShowPlayerDialog(FindPlayer(1), 3, " + std::to_string(c.style) + ", \"t\", \"" + c.text + "\");");
    EXPECT_EQ(g_state.players[1].dialog_items, c.items) << c.style << " " << c.text;
  }
  go("HidePlayerDialog(FindPlayer(1));");
  // Hiding sends -1 in place of an id and closes the dialog on the server as well, so a late
  // answer finds nothing open.
  EXPECT_EQ(i32_at(payload_to(ID_DIALOG_HIDE, 1), 0), -1);
  EXPECT_EQ(g_state.players[1].dialog_id, -1);
}

TEST_F(Globals, DialogAnswersComeOnlyForTheOpenDialogOfItsPlayer) {
  // The handler stays defined in this VM for the whole test, so an empty result below means that
  // it was not called.
  run("function onDialogResponse(p, id, button, item, text) { print(\"R\", p.ID, id, button, item, \"[\" + text + \"]\"); }");
  // The text has the items 0 and 1, so item 2 is the first one past the end.
  go("ShowPlayerDialog(FindPlayer(0), 5, 2, \"t\", \"a\\nb\\n\");");
  // An item past the list with the button pressed: ignored, the dialog stays open.
  EXPECT_EQ(answer(0, 5, 1, 2, ""), "");
  EXPECT_EQ(g_state.players[0].dialog_id, 5);
  // Another player's client, another id, a short message, a length past the end.
  EXPECT_EQ(answer(1, 5, 1, 0, ""), "");
  EXPECT_EQ(answer(0, 6, 1, 0, ""), "");
  // The length byte promises 3 characters and 2 follow, so the whole answer is dropped instead of
  // being shortened.
  EXPECT_EQ(answer(0, 5, 1, 0, "ab", 1), "");
  capture();
  // Id, button and item take 4 + 1 + 4 = 9 bytes. The length byte is missing, so this is one byte
  // less than the shortest complete answer.
  uint8_t short_answer[9] = {5, 0, 0, 0, 1, 0, 0, 0, 0};
  net_handle_dialog_response(0, short_answer, sizeof short_answer);
  EXPECT_EQ(finish(), "");
  // None of the refused answers closed the dialog, so the player can still give a proper one.
  EXPECT_EQ(g_state.players[0].dialog_id, 5);
  // Button byte 0: button 0 and item -1, whatever the item says.
  EXPECT_EQ(answer(0, 5, 0, 7, "ignored"), "R 0 5 0 -1 []\n");
  // The dialog is closed by its first accepted answer, which is why it is shown again before each
  // case below.
  EXPECT_EQ(g_state.players[0].dialog_id, -1);
  // Answered once: a second answer finds no open dialog.
  EXPECT_EQ(answer(0, 5, 0, 0, ""), "");

  go("ShowPlayerDialog(FindPlayer(0), 5, 2, \"t\", \"a\\nb\\n\");");
  // Any button byte other than 0 seems to count as pressed: 9 reaches the script as 1. A list
  // passes on the item and drops the text.
  EXPECT_EQ(answer(0, 5, 9, 1, "x"), "R 0 5 1 1 []\n");
  go("ShowPlayerDialog(FindPlayer(0), 8, 1, \"t\", \"type\");");
  // An input dialog is the reverse: the item becomes -1 and the text is passed on. The tab
  // survives and the carriage return is taken out.
  EXPECT_EQ(answer(0, 8, 1, 4, "ab\tc\r"), "R 0 8 1 -1 [ab\tc]\n");
  go("ShowPlayerDialog(FindPlayer(0), 8, 0, \"t\", \"box\");");
  // A message box has neither items nor input, so both the item and the text are dropped.
  EXPECT_EQ(answer(0, 8, 1, 0, "text"), "R 0 8 1 -1 []\n");
  go("ShowPlayerDialog(FindPlayer(0), 9, 3, \"t\", \"pw\");");
  // Typed text is cut to 128 characters.
  EXPECT_EQ(answer(0, 9, 1, 0, std::string(200, 'p')), "R 0 9 1 -1 [" + std::string(128, 'p') + "]\n");
}

TEST_F(Globals, GameClockGoesToEachPlayerWithHisWorldsTime) {
  // Values out of range are moved to the nearest limit: hour 25 becomes 23 and minute -3 becomes
  // 0.
  go("SetTime(25, -3);");
  EXPECT_EQ(receivers(ID_GAME_CLOCK), (std::vector<int32_t>{0, 1, 2}));
  std::vector<uint8_t> clock = payload_to(ID_GAME_CLOCK, 0);
  // Four int32 fields: hour, minute, weather and the length of a game minute in milliseconds.
  ASSERT_EQ(clock.size(), 16u);
  EXPECT_EQ(i32_at(clock, 0), 23);
  EXPECT_EQ(i32_at(clock, 4), 0);
  EXPECT_EQ(i32_at(clock, 8), 0);
  EXPECT_EQ(i32_at(clock, 12), 1000);
  EXPECT_EQ(go("print(GetHour(), GetMinute());"), "23 0\n");

  go("SetVirtualWorldTime(7, 5, 70); SetVirtualWorldWeather(7, 4);");
  // One message for each of the two calls, both to Cid, the only player in world 7.
  EXPECT_EQ(receivers(ID_GAME_CLOCK), (std::vector<int32_t>{2, 2}));
  clock = payload_to(ID_GAME_CLOCK, 2);
  go("SetWeather(3);");
  EXPECT_EQ(i32_at(payload_to(ID_GAME_CLOCK, 0), 8), 3);
  // The global weather takes over every world's own weather; the world's clock stays.
  EXPECT_EQ(i32_at(payload_to(ID_GAME_CLOCK, 2), 0), 5);
  // The world was given minute 70, which was held at 59.
  EXPECT_EQ(i32_at(payload_to(ID_GAME_CLOCK, 2), 4), 59);
  EXPECT_EQ(i32_at(payload_to(ID_GAME_CLOCK, 2), 8), 3);
  EXPECT_EQ(go("print(GetWeather());"), "3\n");

  // The world's clock runs on its own.
  g_state.settings.clock_minute_ms = 1000;
  // At 1000 ms a minute this is two minutes: the global clock goes from 23:00 to 23:02, and world
  // 7 carries over from 5:59 to 6:01.
  world_clock_advance(2000);
  EXPECT_EQ(g_state.settings.clock_hour, 23);
  EXPECT_EQ(g_state.settings.clock_minute, 2);
  EXPECT_EQ(g_state.settings.world_clocks[0].hour, 6);
  EXPECT_EQ(g_state.settings.world_clocks[0].minute, 1);

  go("SetVirtualWorldTime(7, -1);");
  // An hour of -1 takes the world's own clock away, so Cid is back on the global hour.
  EXPECT_EQ(i32_at(payload_to(ID_GAME_CLOCK, 2), 0), 23);
  go("SetTimeLock(true);");
  // A locked clock is sent with the largest int32 as its minute length. The server's own clock
  // stops too, as the advance below leaves the minute at 2.
  EXPECT_EQ(i32_at(payload_to(ID_GAME_CLOCK, 1), 12), 0x7FFFFFFF);
  world_clock_advance(5000);
  EXPECT_EQ(g_state.settings.clock_minute, 2);
  go("SetWeatherLock(true);");
  // With both locks on, the value of the time lock is the one sent.
  EXPECT_EQ(i32_at(payload_to(ID_GAME_CLOCK, 1), 12), 0x7FFFFFFF);
  go("SetTimeLock(false); SetTimeScale(5);");
  EXPECT_EQ(i32_at(payload_to(ID_GAME_CLOCK, 1), 12), 100);
  go("SetWeatherLock(true);");
  // With the weather lock alone the value is one lower, so the two cases can be told apart in the
  // message.
  EXPECT_EQ(i32_at(payload_to(ID_GAME_CLOCK, 1), 12), 0x7FFFFFFE);
  EXPECT_EQ(g_state.settings.clock_broadcast, 1);
}

// While the broadcast is on, the network step sends the clock every 3 s;
// switching it on asks for a send in the next step.
TEST_F(Globals, ClockBroadcastEveryThreeSeconds) {
  // Sets the step's clocks to 0 ms and 100 s; the times passed below continue from there.
  net_periodic_reset(0, 100);
  // Runs one network step at the given times and counts the clock messages it sent. One round
  // gives 3, one for each player.
  auto clocks_at = [&](uint32_t ms, uint32_t s) {
    cap.clear();
    net_periodic_late_at(ms, s);
    return cap.with_id(ID_GAME_CLOCK).size();
  };
  EXPECT_EQ(clocks_at(10, 100), 0u);
  go("SetWeatherLock(true);");
  EXPECT_EQ(receivers(ID_GAME_CLOCK), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(i32_at(payload_to(ID_GAME_CLOCK, 0), 12), 0x7FFFFFFE);
  // Still second 100, so this send comes from the request made by switching on and not from the
  // interval. It carries the real minute length of 1000 again.
  EXPECT_EQ(clocks_at(20, 100), 3u);
  EXPECT_EQ(i32_at(payload_to(ID_GAME_CLOCK, 0), 12), 1000);
  EXPECT_EQ(clocks_at(30, 101), 0u);
  EXPECT_EQ(clocks_at(40, 102), 0u);
  // Seconds 101 and 102 were too early; 103 is three seconds after the last send.
  EXPECT_EQ(clocks_at(50, 103), 3u);
  go("SetWeatherLock(false);");
  EXPECT_TRUE(receivers(ID_GAME_CLOCK).empty());
  // Seven seconds after the last send and still nothing, so switching off stops the interval
  // itself.
  EXPECT_EQ(clocks_at(60, 110), 0u);
}

TEST_F(Globals, WorldClockTableHoldsSixtyFourWorlds) {
  // Worlds 100 to 163 make exactly 64 entries. None of the three players is in one of them.
  for (int world = 100; world < 164; ++world)
    run("SetVirtualWorldTime(" + std::to_string(world) + ", 1, 2);");
  // Full: a new world gets no entry and nothing is sent; a world with one still can.
  go("SetVirtualWorldTime(7, 5, 5); SetVirtualWorldWeather(7, 5);");
  EXPECT_TRUE(receivers(ID_GAME_CLOCK).empty());
  EXPECT_EQ(world_clock_entry_find(7), nullptr);
  // Moves Bob into world 163, the last one to get an entry, so that a change to it has a receiver.
  test_player_add(1, "Bob", 163);
  go("SetVirtualWorldTime(163, 5, 5);");
  EXPECT_EQ(receivers(ID_GAME_CLOCK), (std::vector<int32_t>{1}));
  EXPECT_EQ(i32_at(payload_to(ID_GAME_CLOCK, 1), 0), 5);
  // 4294967303 is 2^32 + 7, which would be Cid's world if it were cut to 32 bits.
  go("SetVirtualWorldTime(-1, 5, 5); SetVirtualWorldTime(4294967303, 5, 5);");
  EXPECT_TRUE(receivers(ID_GAME_CLOCK).empty());
}

TEST_F(Globals, WorldSettingsAndGameRules) {
  // The speed is held at 10, and a gravity given as text is ignored, which leaves the value near
  // 0.008 in place.
  go("SetGamespeed(50); SetGravity(\"x\");");
  EXPECT_EQ(go("print(GetGamespeed());"), "10\n");
  EXPECT_EQ(go("print(GetGravity() > 0.0079 && GetGravity() < 0.0081);"), "true\n");
  go("SetGravity(0.5);");
  EXPECT_EQ(receivers(ID_GRAVITY), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_FLOAT_EQ(f32_at(payload_to(ID_GRAVITY, 0), 0), 0.5f);
  // Each argument tests a limit: the time is held at 600000, -5 becomes 0 and 300 becomes 255,
  // while 7 passes unchanged.
  go("SetWastedSettings(700000, false, -5, 300, 7);");
  std::vector<uint8_t> wasted = payload_to(ID_WASTED_SETTINGS, 0);
  // One byte that says the settings are on, an int32 time, the flag and three single bytes: 1 + 4
  // + 1 + 3 = 9.
  ASSERT_EQ(wasted.size(), 9u);
  EXPECT_EQ(wasted[0], 1);
  EXPECT_EQ(i32_at(wasted, 1), 600000);
  EXPECT_EQ(wasted[5], 0);
  EXPECT_EQ(wasted[6], 0);
  EXPECT_EQ(wasted[7], 255);
  EXPECT_EQ(wasted[8], 7);
  go("ResetWastedSettings();");
  // The leading 0 marks the settings as off; the other fields go back to their defaults.
  EXPECT_EQ(payload_to(ID_WASTED_SETTINGS, 1), (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 200, 200, 200}));
  go("ToggleRagdollPhysics(true);");
  EXPECT_EQ(payload_to(ID_RAGDOLL_ON, 0), (std::vector<uint8_t>{1}));
  // With dents switched off in the configuration, the script's call sends nothing.
  g_config.dents = CONFIG_TRISTATE_OFF;
  go("ToggleVehicleDents(true);");
  EXPECT_TRUE(receivers(ID_DENTS_ON).empty());

  ASSERT_EQ(world_vehicle_create(90, 0, 0, 0, 0, 1, 1), 0);
  // A value of the vehicle's own, set by hand to show that the global call below clears it.
  g_state.world.vehicles[0].burstable_tyres = 2;
  go("SetBurstableTyres();");
  EXPECT_EQ(g_state.settings.burstable_tyres, 1);
  EXPECT_EQ(g_state.world.vehicles[0].burstable_tyres, 0);
  std::vector<CapturedMessage> tyres = cap.with_id(ID_BURSTABLE_TYRES);
  ASSERT_FALSE(tyres.empty());
  // The general message with vehicle -1 goes out first, and the message for vehicle 0 comes last.
  EXPECT_EQ(i32_at(tyres.front().payload, 0), -1);
  EXPECT_EQ(i32_at(tyres.back().payload, 0), 0);
}

TEST_F(Globals, WeaponDataByKeyOrByWeaponAndField) {
  // The key is split at the dot into a weapon and a field, found here as 5 and 5, the values of
  // WEP_AK47 and WEAPONINFO_DAMAGE.
  go("SetWeaponData(\"AK-47.Damage\", 50);");
  std::vector<uint8_t> entry = payload_to(ID_WEAPON_ENTRY, 1);
  // Weapon and field take one byte each and the value is a float: 1 + 1 + 4 = 6.
  ASSERT_EQ(entry.size(), 6u);
  EXPECT_EQ(entry[0], 5);
  EXPECT_EQ(entry[1], 5);
  EXPECT_FLOAT_EQ(f32_at(entry, 2), 50.0f);
  go("SetWeaponData(2, \"fire rate\", 1.5); SetWeaponData(\"3.1\", 40);");
  // Two calls to three players each.
  EXPECT_EQ(cap.with_id(ID_WEAPON_ENTRY).size(), 6u);
  std::string long_name(32, 'a');
  // The row built with c_str() points into a temporary string. That string lives until this whole
  // statement ends, so it is still valid while expect_cases runs.
  expect_cases({
      {"GetWeaponData(5, 5)", "50"},
      {"GetWeaponData(\"ak47.damage\")", "50"},
      {"GetWeaponData(\"wep2.FireRate\")", "1.5"},
      {"GetWeaponData(3, \"range\")", "40"},
      {"GetWeaponData(5, 6)", "null"},
      {"GetWeaponData(66, 5)", "null"},
      {"GetWeaponData(5, 13)", "null"},
      {"GetWeaponData(\"nothing.damage\")", "null"},
      {("GetWeaponData(\"" + long_name + ".damage\")").c_str(), "null"},
  });
  // Four calls that must each be refused: weapon -1, field 13, no value, and a weapon name of 32
  // characters. One go() is enough, as none of them may send anything.
  go("SetWeaponData(-1, 5, 1); SetWeaponData(5, 13, 1); SetWeaponData(5, 5); SetWeaponData(\"" + long_name +
     ".damage\", 3);");
  EXPECT_TRUE(cap.with_id(ID_WEAPON_ENTRY).empty());
}

TEST_F(Globals, ServerRulesFeedTheQuery) {
  strcpy(g_state.settings.owner, "me");
  std::string long_key(40, 'k'), long_value(200, 'v');
  // The rows build on each other: "mode" is set twice and keeps one slot with the later value, and
  // "Website" can be deleted once. "MODE" is not found because keys are compared with case. Two
  // rules remain.
  expect_cases({
                         {"SetServerRule(\"mode\", \"race\")", "true"},
                         {"SetServerRule(\"mode\", \"dm\")", "true"},
                         {"SetServerRule(\"\", \"x\")", "false"},
                         {"SetServerRule(\"Version\", \"x\")", "false"},
                         {"SetServerRule(\"Owner\", \"x\")", "false"},
                         {"SetServerRule(\"Website\", \"w\")", "true"},
                         {"SetServerRule(\"k\")", "false"},
                         {"SetServerRule(1, \"x\")", "false"},
                         {("SetServerRule(\"" + long_key + "\", \"" + long_value + "\")").c_str(), "true"},
                         {"DeleteServerRule(\"Website\")", "true"},
                         {"DeleteServerRule(\"Website\")", "false"},
                         {"DeleteServerRule(\"MODE\")", "false"},
                     });
  QueryRule rules[QUERY_MAX_SCRIPT_RULES];
  ASSERT_EQ(net_query_script_rules_collect(rules, QUERY_MAX_SCRIPT_RULES), 2);
  EXPECT_STREQ(rules[0].key, "mode");
  EXPECT_STREQ(rules[0].value, "dm");
  // The long key is accepted and cut to 31 characters, its value to 95.
  EXPECT_EQ(std::string(rules[1].key), std::string(31, 'k'));
  EXPECT_EQ(std::string(rules[1].value), std::string(95, 'v'));
  // The query's snapshot takes them.
  static QuerySnapshot snapshot;
  net_query_snapshot_gather(&snapshot);
  ASSERT_EQ(snapshot.rule_count, 2);
  EXPECT_STREQ(snapshot.rules[0].key, "mode");
  // 32 slots: the freed one is taken again, then a new key finds none.
  EXPECT_EQ(run("local n = 0; for (local i = 0; i < 40; i++) if (SetServerRule(\"r\" + i, \"v\")) n++; print(n);"),
            "30\n");
  // A key that is already there needs no new slot, so its value can change even when the table is
  // full.
  EXPECT_EQ(run("print(SetServerRule(\"mode\", \"again\"));"), "true\n");
  EXPECT_EQ(net_query_script_rules_collect(rules, QUERY_MAX_SCRIPT_RULES), 32);
  // The arguments are evaluated from left to right, so the deletion frees the slot that the new
  // key then takes.
  EXPECT_EQ(run("print(DeleteServerRule(\"r3\"), SetServerRule(\"new\", \"1\"));"), "true true\n");
  // A reload gives back the rules, clocks and weather that held at start.
  run("SetWeather(6); SetVirtualWorldTime(3, 4, 5); SetWeatherLock(true);");
  script_world_reset_for_reload();
  EXPECT_EQ(net_query_script_rules_collect(rules, QUERY_MAX_SCRIPT_RULES), 0);
  EXPECT_EQ(g_state.settings.weather, 0);
  EXPECT_EQ(g_state.settings.clock_broadcast, 0);
  EXPECT_EQ(world_clock_entry_find(3), nullptr);
}

TEST_F(Globals, ServerSettingsAndPlayerLookups) {
  std::string name(100, 'n');
  go("SetServerName(\"" + name + "\");");
  EXPECT_EQ(receivers(ID_SERVER_NAME), (std::vector<int32_t>{0, 1, 2}));
  // Of the 100 characters 63 are kept, and the message carries no closing zero.
  EXPECT_EQ(payload_to(ID_SERVER_NAME, 0).size(), 63u);
  EXPECT_EQ(run("print(GetServerName().len());"), "63\n");
  go("SetPassword(\"" + name + "\");");
  // The password fills its buffer except for the closing zero.
  EXPECT_EQ(strlen(g_state.settings.password), sizeof g_state.settings.password - 1);
  go("SetPassword();");
  EXPECT_STREQ(g_state.settings.password, "");
  EXPECT_EQ(run("print(GetMaxPlayers(), GetPlayers());"), "100 3\n");

  // Bob and Cid are equally far from Ann, 5 units to either side, and Cid is in another world. The
  // answer expected for Ann is Bob.
  g_state.players[0].pos = {0, 0, 0};
  g_state.players[1].pos = {5, 0, 0};
  g_state.players[2].pos = {-5, 0, 0};
  // Player names are compared with case. 4294967298 is 2^32 + 2 and would find Cid if it were cut
  // to 32 bits. The vehicle lookup gives null because the first vehicle is created after these
  // rows.
  expect_cases({
                         {"GetClosestPlayer(FindPlayer(0)).ID", "1"},
                         {"GetClosestPlayer(FindPlayer(1)).ID", "0"},
                         {"GetClosestPlayer(null)", "null"},
                         {"FindPlayer(\"Bob\").ID", "1"},
                         {"FindPlayer(\"bob\")", "null"},
                         {"FindPlayer(2).Name", "Cid"},
                         {"FindPlayer(3)", "null"},
                         {"FindPlayer(-1)", "null"},
                         {"FindPlayer(4294967298)", "null"},
                         {"FindVehicle(0)", "null"},
                         {"IsBot(FindPlayer(0))", "false"},
                     });
  ASSERT_EQ(world_vehicle_create(90, 0, 0, 0, 0, 1, 1), 0);
  // 4294967296 is 2^32, which cut to 32 bits would be the vehicle that does exist.
  EXPECT_EQ(run("print(FindVehicle(0).ID, FindVehicle(4294967296));"), "0 null\n");
  EXPECT_EQ(run("print(CreateVehicle(200, Vector(0, 0, 0), 0));"),
            "CreateVehicle: invalid vehicle model 200 ignored\nnull\n");
}

// A slot without a connection leaves through the removal for peerless slots.
TEST_F(Globals, KickingABotNeverTouchesAPeer) {
  PlayerRecord* bot = test_player_add(5, "Bot");
  // Set by hand, as test_player_add makes an ordinary player record.
  bot->is_bot = 1;
  // Four slots are filled, but the bot is not counted.
  EXPECT_EQ(run("print(IsBot(FindPlayer(5)), GetPlayers());"), "true 3\n");
  run("function onPlayerPart(p, reason) { print(\"part\", p.ID, reason); }");
  // The order of the two lines is part of the check: the script hears of the departure first, with
  // reason 2, the value of PARTREASON_KICKED, and the removal is printed after it.
  EXPECT_EQ(go("KickPlayer(FindPlayer(5), \"\");"), "part 5 2\nBOT: removed [Bot] | Index [5]\n");
  EXPECT_FALSE(world_player_valid(5));
}

}  // namespace
