// Cinema screens in-process: which addresses are played, the command lines
// of the two programs, yt-dlp's output, the viewer's catch-up rule and the
// forms of message 229.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../content/content_test_util.h"
#include "http_test_client.h"
#include "media/media_cinema.h"
#include "media/media_server.h"
#include "server/config.h"
#include "server/restart_hooks.h"

namespace {

struct AddressCase {
  const char* address;
  CinemaAddressCheck expected;
};

TEST(CinemaAddress, RefusesWhatIsNotAPlainWebAddress) {
  const AddressCase cases[] = {
      {"http://127.0.0.1:8000/clip.mp4", CINEMA_ADDRESS_OK},
      {"https://video.example/watch?v=abc_DEF-12&t=5#x", CINEMA_ADDRESS_OK},
      {"HTTP://example.org/a", CINEMA_ADDRESS_OK},
      {"http://example.org/a@b", CINEMA_ADDRESS_OK},  // an @ in the path names no user
      {"file:///etc/passwd", CINEMA_ADDRESS_NOT_WEB},
      {"/etc/passwd", CINEMA_ADDRESS_NOT_WEB},
      {"concat:http://a/b", CINEMA_ADDRESS_NOT_WEB},
      {"ftp://example.org/a.mp4", CINEMA_ADDRESS_NOT_WEB},
      {"-vf", CINEMA_ADDRESS_BAD_CHARACTERS},
      {"-http://example.org/a", CINEMA_ADDRESS_BAD_CHARACTERS},
      {"http://example.org/a b", CINEMA_ADDRESS_BAD_CHARACTERS},
      {"http://example.org/\"a\"", CINEMA_ADDRESS_BAD_CHARACTERS},
      {"http://example.org/a'b", CINEMA_ADDRESS_BAD_CHARACTERS},
      {"http://example.org/a;rm", CINEMA_ADDRESS_BAD_CHARACTERS},
      {"http://example.org/a|b", CINEMA_ADDRESS_BAD_CHARACTERS},
      {"http://example.org/a\nb", CINEMA_ADDRESS_BAD_CHARACTERS},
      {"htt", CINEMA_ADDRESS_BAD_CHARACTERS},
      {"", CINEMA_ADDRESS_BAD_CHARACTERS},
      {"http://user:secret@example.org/a.mp4", CINEMA_ADDRESS_CREDENTIALS},
      {"https://user@example.org", CINEMA_ADDRESS_CREDENTIALS},
  };
  for (const AddressCase& c : cases) EXPECT_EQ(cinema_address_check(c.address), c.expected) << c.address;
}

TEST(CinemaAddress, LengthLimits) {
  std::string base = "http://a/";
  std::string at_limit = base + std::string(CINEMA_ADDRESS_MAX - base.size(), 'x');
  EXPECT_EQ(cinema_address_check(at_limit.c_str()), CINEMA_ADDRESS_OK);
  EXPECT_EQ(cinema_address_check((at_limit + "x").c_str()), CINEMA_ADDRESS_BAD_CHARACTERS);
}

TEST(CinemaAddress, MediaFilesSkipTheResolver) {
  const std::pair<const char*, bool> cases[] = {
      {"http://h/clip.mp4", false},
      {"http://h/clip.MP4?token=1&x=.html", false},
      {"https://h/live/index.m3u8#t", false},
      {"http://h/a.mpeg", false},
      {"http://h/a.mpd", false},
      {"http://h/watch?v=abc.mp4", true},  // the suffix is in the query, not the path
      {"https://h/watch?v=abc", true},
      {"http://h/clip.mp4x", true},
      {"http://h/", true},
  };
  for (const auto& [address, resolve] : cases) EXPECT_EQ(cinema_address_needs_resolver(address), resolve) << address;
}

bool contains_run(const std::vector<std::string>& argv, const std::vector<std::string>& run) {
  return std::search(argv.begin(), argv.end(), run.begin(), run.end()) != argv.end();
}

TEST(CinemaArgs, FfmpegLineHasTheFixedOutputAndNoFileProtocol) {
  std::vector<std::string> a = cinema_ffmpeg_argv("ffmpeg", "http://h/v.mp4", "", 0);
  EXPECT_EQ(a.front(), "ffmpeg");
  EXPECT_EQ(a.back(), "-");
  EXPECT_TRUE(contains_run(a, {"-loglevel", "error", "-nostdin", "-re", "-protocol_whitelist"}));
  EXPECT_TRUE(contains_run(a, {"-i", "http://h/v.mp4", "-vf", "scale=512:256,fps=25", "-c:v", "mpeg1video"}));
  EXPECT_TRUE(contains_run(a, {"-bf", "0", "-g", "25", "-c:a", "mp2", "-b:a", "96k", "-ar", "44100", "-ac", "2",
                               "-flush_packets", "1", "-f", "mpeg", "-"}));
  auto w = std::find(a.begin(), a.end(), "-protocol_whitelist");
  ASSERT_NE(w, a.end());
  std::string list = "," + *(w + 1) + ",";
  EXPECT_EQ(list.find(",file,"), std::string::npos) << list;
  EXPECT_NE(list.find(",https,"), std::string::npos) << list;
  EXPECT_EQ(std::count(a.begin(), a.end(), "-ss"), 0);
  EXPECT_EQ(std::count(a.begin(), a.end(), "-map"), 0);
}

TEST(CinemaArgs, FfmpegSeparateAudioAndStartOffset) {
  std::vector<std::string> a = cinema_ffmpeg_argv("./ffmpeg", "http://h/v", "http://h/a", 12.345);
  EXPECT_EQ(std::count(a.begin(), a.end(), "-ss"), 2);
  EXPECT_TRUE(contains_run(a, {"-ss", "12.35", "-re"}));
  EXPECT_TRUE(contains_run(a, {"-i", "http://h/a", "-map", "0:v:0", "-map", "1:a:0"}));
  EXPECT_EQ(std::count(a.begin(), a.end(), "-ss"), 2);
  // Half a second or less starts at the beginning.
  std::vector<std::string> b = cinema_ffmpeg_argv("ffmpeg", "http://h/v", "", 0.5);
  EXPECT_EQ(std::count(b.begin(), b.end(), "-ss"), 0);
}

TEST(CinemaArgs, YtdlpLineEndsWithTheAddressAfterTheOwnersWords) {
  std::vector<std::string> a = cinema_ytdlp_argv("yt-dlp", "  --proxy  socks5://127.0.0.1:9 -v ", "http://h/watch");
  EXPECT_EQ(a.front(), "yt-dlp");
  EXPECT_TRUE(contains_run(a, {"-g", "-f"}));
  EXPECT_TRUE(
      contains_run(a, {"--no-playlist", "--no-warnings", "--format-sort", "vcodec:h264", "--socket-timeout", "25"}));
  EXPECT_TRUE(contains_run(a, {"--proxy", "socks5://127.0.0.1:9", "-v", "--", "http://h/watch"}));
  EXPECT_EQ(a.back(), "http://h/watch");
  // The owner's words are cut where the list is full.
  std::string many;
  for (int i = 0; i < 40; ++i) many += " -w" + std::to_string(i);
  std::vector<std::string> b = cinema_ytdlp_argv("yt-dlp", many.c_str(), "http://h/x");
  EXPECT_EQ(b.size(), static_cast<size_t>(CINEMA_YTDLP_ARGS_MAX) + 2);
}

TEST(CinemaArgs, YtdlpOutput) {
  std::string video, audio, problem;
  EXPECT_TRUE(
      cinema_ytdlp_parse("https://v.example/1\r\nhttps://a.example/2\nhttps://x/3\n", &video, &audio, &problem));
  EXPECT_EQ(video, "https://v.example/1");
  EXPECT_EQ(audio, "https://a.example/2");
  EXPECT_TRUE(cinema_ytdlp_parse("\nhttp://only\n", &video, &audio, &problem));
  EXPECT_EQ(video, "http://only");
  EXPECT_EQ(audio, "");
  EXPECT_FALSE(cinema_ytdlp_parse("\n\nERROR: Unsupported URL\nmore\n", &video, &audio, &problem));
  EXPECT_EQ(problem, "ERROR: Unsupported URL");
  EXPECT_FALSE(cinema_ytdlp_parse("", &video, &audio, &problem));
  EXPECT_EQ(problem, "(no output)");
}

TEST(CinemaViewer, SlowViewerJumpsCloseToTheWriter) {
  EXPECT_EQ(cinema_viewer_next(0, 100), 0u);
  EXPECT_EQ(cinema_viewer_next(0, CINEMA_BEHIND_MAX), 0u);
  EXPECT_EQ(cinema_viewer_next(0, CINEMA_BEHIND_MAX + 1), CINEMA_BEHIND_MAX + 1 - CINEMA_CATCH_UP);
  EXPECT_EQ(cinema_viewer_next(5000000, 5000000 + 3 * CINEMA_RING_SIZE), 5000000 + 3 * CINEMA_RING_SIZE - 0x80000);
  EXPECT_EQ(cinema_viewer_next(700, 600), 600u);
}

TEST(CinemaMessage, FourForms) {
  CinemaScreen s = {};
  s.x = 1.5f;
  s.distance = 80;
  s.play_count = 7;
  s.port = 8123;
  s.volume = 40;
  uint8_t buf[32];
  ASSERT_EQ(cinema_message_write(CINEMA_FORM_PLACE, 3, s, buf, sizeof buf), 30u);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 3);
  float x, distance;
  memcpy(&x, buf + 2, 4);
  memcpy(&distance, buf + 26, 4);
  EXPECT_EQ(x, 1.5f);
  EXPECT_EQ(distance, 80.0f);
  ASSERT_EQ(cinema_message_write(CINEMA_FORM_PLAY, 3, s, buf, sizeof buf), 9u);
  uint32_t count;
  uint16_t port;
  memcpy(&count, buf + 2, 4);
  memcpy(&port, buf + 6, 2);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(port, 8123);
  EXPECT_EQ(buf[8], 40);
  EXPECT_EQ(cinema_message_write(CINEMA_FORM_STOP, 3, s, buf, sizeof buf), 2u);
  EXPECT_EQ(cinema_message_write(CINEMA_FORM_DELETE, 3, s, buf, sizeof buf), 2u);
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(cinema_message_write(9, 3, s, buf, sizeof buf), 0u);
}

TEST(CinemaScreens, CreateFillsEightThenRefuses) {
  for (int i = 0; i < CINEMA_SCREENS_MAX; ++i) cinema_screen_delete(i);
  EXPECT_EQ(cinema_screen_create(CinemaPlacement{}), 0);
  const CinemaScreen* s = cinema_screen_get(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width, 3.2f);
  EXPECT_EQ(s->height, 1.8f);
  EXPECT_EQ(s->distance, 80.0f);
  EXPECT_EQ(s->x, 0.0f);
  EXPECT_EQ(s->volume, 100);
  EXPECT_FALSE(s->playing);
  for (int i = 1; i < CINEMA_SCREENS_MAX; ++i) EXPECT_EQ(cinema_screen_create(CinemaPlacement{}), i);
  EXPECT_EQ(cinema_screen_create(CinemaPlacement{}), -1);
  cinema_screen_set_volume(2, 500);
  EXPECT_EQ(cinema_screen_get(2)->volume, 100);
  cinema_screen_set_volume(2, -4);
  EXPECT_EQ(cinema_screen_get(2)->volume, 0);
  cinema_screen_delete(5);
  EXPECT_EQ(cinema_screen_get(5), nullptr);
  EXPECT_EQ(cinema_screen_create(CinemaPlacement{}), 5);
  // Out of range names nothing.
  cinema_screen_delete(-1);
  cinema_screen_delete(8);
  EXPECT_EQ(cinema_screen_get(8), nullptr);
  EXPECT_FALSE(cinema_screen_play(9, "http://h/a.mp4", 0));
  for (int i = 0; i < CINEMA_SCREENS_MAX; ++i) cinema_screen_delete(i);
}

// Children of this process (zombies included).
int children_count() {
  int count = 0;
  DIR* d = opendir("/proc");
  if (!d) return -1;
  std::string me = std::to_string(getpid());
  while (dirent* e = readdir(d)) {
    if (atoi(e->d_name) <= 0) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 4 < stat.size() && atoi(stat.c_str() + paren + 4) == getpid()) ++count;
  }
  closedir(d);
  return count;
}

class CinemaInProcess : public ContentFolderTest {
 protected:
  void SetUp() override {
    ContentFolderTest::SetUp();
    server_restart_hooks_run();  // start from none
    for (int i = 0; i < CINEMA_SCREENS_MAX; ++i) cinema_screen_delete(i);
  }
  void TearDown() override {
    cinema_shutdown();
    for (int i = 0; i < CINEMA_SCREENS_MAX; ++i) cinema_screen_delete(i);
    server_restart_hooks_run();
    ContentFolderTest::TearDown();
  }
};

TEST_F(CinemaInProcess, YtdlpDoesNotUpdateItselfUnlessAllowed) {
  Config config;
  config_set_defaults(&config);
  EXPECT_EQ(config.cinema_ytdlp_update, 0);
  EXPECT_STREQ(config.cinema_ytdlp, "yt-dlp");
  EXPECT_STREQ(config.cinema_ffmpeg, "ffmpeg");
  // The working folder's own program is used only when it is executable.
  EXPECT_EQ(cinema_program_path("yt-dlp", "yt-dlp"), "yt-dlp");
  write("yt-dlp", "#!/bin/sh\n");
  EXPECT_EQ(cinema_program_path("yt-dlp", "yt-dlp"), "yt-dlp");
  chmod("yt-dlp", 0755);
  EXPECT_EQ(cinema_program_path("yt-dlp", "yt-dlp"), "./yt-dlp");
  EXPECT_EQ(cinema_program_path("/usr/bin/yt-dlp", "yt-dlp"), "/usr/bin/yt-dlp");
}

TEST_F(CinemaInProcess, PlayNeedsTheMediaServer) {
  g_config.content_http = 0;
  g_config.radio_http_port = 0;
  int screen = cinema_screen_create(CinemaPlacement{});
  ASSERT_EQ(screen, 0);
  std::string out = output_of([&] { EXPECT_FALSE(cinema_screen_play(screen, "http://127.0.0.1/a.mp4", 0)); });
  EXPECT_NE(out.find("CINEMA 0: the built-in HTTP server is not running (radio_http_port 0?) - the screens need it\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(cinema_stream_active(0));
  EXPECT_FALSE(cinema_screen_get(0)->playing);
}

TEST_F(CinemaInProcess, ProgramsThatCannotRunAreNamed) {
  g_config.content_http = 0;
  g_config.radio_http_port = test_free_tcp_port();
  ASSERT_EQ(cinema_screen_create(CinemaPlacement{}), 0);
  snprintf(g_config.cinema_ffmpeg, sizeof g_config.cinema_ffmpeg, "%s", "./no-such-ffmpeg");
  snprintf(g_config.cinema_ytdlp, sizeof g_config.cinema_ytdlp, "%s", "./no-such-ytdlp");
  auto play_to_end = [](const char* address) {
    return output_of([address] {
      EXPECT_TRUE(cinema_screen_play(0, address, 0));
      for (int i = 0; i < 2000 && cinema_stream_active(0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_FALSE(cinema_stream_active(0));
      fflush(stdout);
    });
  };
  std::string out = play_to_end("http://127.0.0.1:9/a.mp4");
  EXPECT_NE(out.find("CINEMA 0: cannot start './no-such-ffmpeg' (server.conf cinema_ffmpeg)\n"), std::string::npos)
      << out;
  out = play_to_end("http://127.0.0.1:9/watch");
  EXPECT_NE(out.find("CINEMA 0: cannot start './no-such-ytdlp' (server.conf cinema_ytdlp)\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("stream ended"), std::string::npos) << out;
  for (int i = 0; i < 2000 && cinema_pipelines_live() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(cinema_pipelines_live(), 0);

  snprintf(g_config.cinema_ffmpeg, sizeof g_config.cinema_ffmpeg, "%s", "ff\"mpeg");
  out = output_of([] { EXPECT_FALSE(cinema_screen_play(0, "http://127.0.0.1:9/a.mp4", 0)); });
  EXPECT_NE(out.find("CINEMA: cinema_ffmpeg / cinema_ytdlp must not contain quotes\n"), std::string::npos) << out;
}

// A stand-in for ffmpeg that shows what it was given (standard input, its
// error output) and then runs until it is killed.
TEST_F(CinemaInProcess, UpdateRestartStopsAndReapsEveryChild) {
  g_config.content_http = 0;
  g_config.radio_http_port = test_free_tcp_port();
  write("fake-ffmpeg",
        "#!/bin/sh\n"
        "read line; echo \"stdin ended: $?\" >&2\n"
        "printf 'run' > started.txt\n"
        "exec sleep 600\n");
  chmod("fake-ffmpeg", 0755);
  snprintf(g_config.cinema_ffmpeg, sizeof g_config.cinema_ffmpeg, "%s", "./fake-ffmpeg");
  write("cinema_ffmpeg_1.log", std::string(5000, 'o'));
  ASSERT_EQ(cinema_screen_create(CinemaPlacement{}), 0);
  ASSERT_EQ(cinema_screen_create(CinemaPlacement{}), 1);
  std::string out = output_of([] { EXPECT_TRUE(cinema_screen_play(1, "http://127.0.0.1:9/clip.mp4", 0)); });
  EXPECT_NE(out.find("listening on TCP port"), std::string::npos) << out;
  uint32_t run = cinema_stream_run_id(1);
  EXPECT_TRUE(cinema_stream_active(1));
  EXPECT_TRUE(cinema_screen_get(1)->playing);
  EXPECT_EQ(cinema_screen_get(1)->play_count, 1u);
  EXPECT_GE(server_restart_hook_count(), 2);
  for (int i = 0; i < 2000 && !std::filesystem::exists("started.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists("started.txt"));
  EXPECT_EQ(cinema_pipelines_live(), 1);
  EXPECT_EQ(children_count(), 1);

  server_restart_hooks_run();
  EXPECT_EQ(cinema_pipelines_live(), 0);
  EXPECT_EQ(children_count(), 0);
  EXPECT_FALSE(cinema_stream_active(1));
  EXPECT_NE(cinema_stream_run_id(1), run);
  EXPECT_EQ(media_server_port(), 0);
  // The error output replaced the old log; standard input was empty.
  std::ifstream in("cinema_ffmpeg_1.log");
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(log, "stdin ended: 1\n");
}

}  // namespace
