// Cinema addresses and the command lines of yt-dlp and ffmpeg. The programs
// are started with argument vectors, never through a shell, so the address
// is one argument whatever it holds; the checks here keep it a web address
// that neither program can read as an option or as a local file.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "media/media_cinema.h"

namespace {

const char* const MEDIA_SUFFIXES[] = {".mp4", ".webm", ".mkv", ".m3u8", ".mov", ".avi", ".flv", ".ts",
                                      ".mpg", ".mpeg", ".m4v", ".ogv",  ".mp3", ".ogg", ".mpd"};

// ffmpeg may open only what web addresses need underneath: no "file", so an
// address (or a playlist it leads to) cannot stream a file of this machine.
const char* const FFMPEG_PROTOCOLS = "http,https,tcp,tls,crypto,hls,httpproxy";
// The stream the game client decodes: 512 x 256 at 25 frames per second,
// MPEG-1 without B-frames and a key frame every second, MP2 stereo audio,
// each packet written out at once.
const char* const FFMPEG_OUTPUT[] = {"-vf",
                                     "scale=512:256,fps=25",
                                     "-c:v",
                                     "mpeg1video",
                                     "-b:v",
                                     "1100k",
                                     "-bf",
                                     "0",
                                     "-g",
                                     "25",
                                     "-c:a",
                                     "mp2",
                                     "-b:a",
                                     "96k",
                                     "-ar",
                                     "44100",
                                     "-ac",
                                     "2",
                                     "-flush_packets",
                                     "1",
                                     "-f",
                                     "mpeg",
                                     "-"};
const char* const FFMPEG_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36";

bool address_character_allowed(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && strchr(":/?=&._~+,@#%-", c) != nullptr;
}

// Length of "http://" or "https://" at the start, 0 when neither.
size_t web_scheme_length(const char* address) {
  if (strncasecmp(address, "http://", 7) == 0) return 7;
  if (strncasecmp(address, "https://", 8) == 0) return 8;
  return 0;
}

bool executable_here(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

void add_input_options(std::vector<std::string>* argv, double start_seconds) {
  if (start_seconds > 0.5) {
    char offset[32];
    snprintf(offset, sizeof offset, "%.2f", start_seconds);
    argv->push_back("-ss");
    argv->push_back(offset);
  }
  for (const char* a : {"-re", "-protocol_whitelist", FFMPEG_PROTOCOLS, "-user_agent", FFMPEG_USER_AGENT})
    argv->push_back(a);
}

}  // namespace

CinemaAddressCheck cinema_address_check(const char* address) {
  size_t length = strlen(address);
  if (length < CINEMA_ADDRESS_MIN || length > CINEMA_ADDRESS_MAX || address[0] == '-')
    return CINEMA_ADDRESS_BAD_CHARACTERS;
  for (size_t i = 0; i < length; ++i)
    if (!address_character_allowed(address[i])) return CINEMA_ADDRESS_BAD_CHARACTERS;
  size_t scheme = web_scheme_length(address);
  if (!scheme) return CINEMA_ADDRESS_NOT_WEB;
  // A user name or password before the host would show on the children's
  // command lines, which every local user can read.
  size_t authority_end = strcspn(address + scheme, "/?#");
  const char* at = static_cast<const char*>(memchr(address + scheme, '@', authority_end));
  if (at) return CINEMA_ADDRESS_CREDENTIALS;
  return CINEMA_ADDRESS_OK;
}

bool cinema_address_needs_resolver(const char* address) {
  size_t scheme = web_scheme_length(address);
  if (!scheme) return false;
  size_t path_end = strcspn(address, "?#");
  for (const char* suffix : MEDIA_SUFFIXES) {
    size_t n = strlen(suffix);
    if (path_end >= scheme + n && strncasecmp(address + path_end - n, suffix, n) == 0) return false;
  }
  return true;
}

std::string cinema_program_path(const char* setting, const char* default_name) {
  if (strcmp(setting, default_name) == 0) {
    std::string local = std::string("./") + default_name;
    if (executable_here(local)) return local;
  }
  return setting;
}

std::vector<std::string> cinema_ytdlp_argv(const std::string& program, const char* extra_args, const char* address) {
  std::vector<std::string> argv = {program,
                                   "-g",
                                   "-f",
                                   "b[height<=480][ext=mp4]/bv*[height<=480][ext=mp4]+ba[ext=m4a]/b[height<=480]/"
                                   "bv*[height<=480]+ba/b",
                                   "--no-playlist",
                                   "--no-warnings",
                                   "--format-sort",
                                   "vcodec:h264",
                                   "--socket-timeout",
                                   "25"};
  if (executable_here("./deno") && !strstr(extra_args, "--js-runtimes")) {
    argv.push_back("--js-runtimes");
    argv.push_back("deno:./deno");
  }
  if (access("yt_cookies.txt", R_OK) == 0 && !strstr(extra_args, "--cookies")) {
    argv.push_back("--cookies");
    argv.push_back("yt_cookies.txt");
  }
  const char* p = extra_args;
  while (*p) {
    while (*p == ' ') ++p;
    size_t n = strcspn(p, " ");
    if (n && static_cast<int>(argv.size()) < CINEMA_YTDLP_ARGS_MAX) argv.emplace_back(p, n);
    p += n;
  }
  // The owner's words end before the address, so an address can never be
  // taken for an option.
  argv.push_back("--");
  argv.push_back(address);
  return argv;
}

std::vector<std::string> cinema_ffmpeg_argv(const std::string& program, const std::string& video,
                                            const std::string& audio, double start_seconds) {
  std::vector<std::string> argv = {program, "-loglevel", "error", "-nostdin"};
  add_input_options(&argv, start_seconds);
  argv.push_back("-i");
  argv.push_back(video);
  if (!audio.empty()) {
    add_input_options(&argv, start_seconds);
    argv.push_back("-i");
    argv.push_back(audio);
    for (const char* a : {"-map", "0:v:0", "-map", "1:a:0"}) argv.push_back(a);
  }
  for (const char* a : FFMPEG_OUTPUT) argv.push_back(a);
  return argv;
}

bool cinema_ytdlp_parse(const std::string& output, std::string* video, std::string* audio, std::string* problem) {
  video->clear();
  audio->clear();
  problem->clear();
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    if (line.compare(0, 4, "http") == 0) {
      if (video->empty())
        *video = line;
      else if (audio->empty())
        *audio = line;
    } else if (problem->empty()) {
      *problem = line;
    }
  }
  if (!video->empty()) return true;
  if (problem->empty()) *problem = "(no output)";
  return false;
}

uint64_t cinema_viewer_next(uint64_t position, uint64_t written) {
  if (position > written) return written;
  if (written > position && written - position > CINEMA_BEHIND_MAX) return written - CINEMA_CATCH_UP;
  return position;
}
