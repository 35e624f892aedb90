// server.conf: "key value" lines. The key is the first word; the value is
// everything after the first space, unchanged. Every key lives in the table
// below, which gives its type, its default, its clamp and the line printed
// when it is read.
#include "server/config.h"

#include <sys/stat.h>

#include <cctype>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/files.h"
#include "server/text.h"

Config g_config;

namespace {

const char CONFIG_UTF8_BOM[] = "\xEF\xBB\xBF";

enum ConfigType { CONFIG_INT, CONFIG_PORT, CONFIG_FLOAT, CONFIG_ONOFF, CONFIG_TRISTATE, CONFIG_STRING };

struct ConfigKey {
  const char* key;
  ConfigType type;
  size_t offset;
  size_t size;             // strings: buffer size with terminator
  const char* line;        // printed when read (on/off keys), or nullptr
  const char* on_text;
  const char* off_text;
  double low, high;        // clamps for numbers; low > high means none (a double
                           // holds every 32-bit bound exactly, a float does not)
};

#define CONFIG_FIELD(name) offsetof(Config, name), sizeof(Config::name)
#define NO_LINE nullptr, nullptr, nullptr
#define NO_CLAMP 1.0, 0.0

const ConfigKey CONFIG_KEYS[] = {
    {"port", CONFIG_PORT, CONFIG_FIELD(port), NO_LINE, NO_CLAMP},
    {"listen_port", CONFIG_PORT, CONFIG_FIELD(port), NO_LINE, NO_CLAMP},
    {"server_name", CONFIG_STRING, CONFIG_FIELD(server_name), NO_LINE, NO_CLAMP},
    {"password", CONFIG_STRING, CONFIG_FIELD(password), NO_LINE, NO_CLAMP},
    {"default_scoreboard", CONFIG_ONOFF, CONFIG_FIELD(default_scoreboard), NO_LINE, NO_CLAMP},
    {"vehicle_respawn_time", CONFIG_INT, CONFIG_FIELD(vehicle_respawn_time), NO_LINE, NO_CLAMP},
    {"pickup_respawn_time", CONFIG_INT, CONFIG_FIELD(pickup_respawn_time), NO_LINE, 0.0, 2147483647.0},
    {"lag_comp", CONFIG_ONOFF, CONFIG_FIELD(lag_comp), "LAG COMP: %s\n", "ON", "OFF", NO_CLAMP},
    {"stream_objects", CONFIG_ONOFF, CONFIG_FIELD(stream_objects), "STREAM OBJECTS: %s\n",
     "ON (map objects download while playing)", "OFF", NO_CLAMP},
    {"traffic_sync", CONFIG_ONOFF, CONFIG_FIELD(traffic_sync), "TRAFFIC SYNC: %s\n", "ON", "OFF", NO_CLAMP},
    {"plugins", CONFIG_STRING, CONFIG_FIELD(plugins), NO_LINE, NO_CLAMP},
    {"voice_chat", CONFIG_ONOFF, CONFIG_FIELD(voice_chat), "VOICE CHAT: %s\n", "ON", "OFF", NO_CLAMP},
    {"passenger_radio", CONFIG_ONOFF, CONFIG_FIELD(passenger_radio), "PASSENGER RADIO: %s\n",
     "ON (only the driver tunes the radio)", "OFF (passengers can tune the radio too)", NO_CLAMP},
    {"passenger_key", CONFIG_ONOFF, CONFIG_FIELD(passenger_key), "PASSENGER KEY: %s\n", "ON", "OFF", NO_CLAMP},
    {"traffic_passenger", CONFIG_ONOFF, CONFIG_FIELD(traffic_passenger), "TRAFFIC PASSENGER: %s\n", "ON", "OFF",
     NO_CLAMP},
    {"islands", CONFIG_ONOFF, CONFIG_FIELD(islands), "ISLANDS: %s\n", "all unlocked", "locked (bridge damaged)",
     NO_CLAMP},
    {"content_http", CONFIG_ONOFF, CONFIG_FIELD(content_http), NO_LINE, NO_CLAMP},
    {"content_http_url", CONFIG_STRING, CONFIG_FIELD(content_http_url), NO_LINE, NO_CLAMP},
    {"cinema_ffmpeg", CONFIG_STRING, CONFIG_FIELD(cinema_ffmpeg), NO_LINE, NO_CLAMP},
    {"cinema_ytdlp_args", CONFIG_STRING, CONFIG_FIELD(cinema_ytdlp_args), NO_LINE, NO_CLAMP},
    {"cinema_ytdlp_update", CONFIG_ONOFF, CONFIG_FIELD(cinema_ytdlp_update), NO_LINE, NO_CLAMP},
    {"cinema_ytdlp", CONFIG_STRING, CONFIG_FIELD(cinema_ytdlp), NO_LINE, NO_CLAMP},
    {"radio_http_port", CONFIG_INT, CONFIG_FIELD(radio_http_port), NO_LINE, NO_CLAMP},
    {"npc_clear_when_empty", CONFIG_ONOFF, CONFIG_FIELD(npc_clear_when_empty), NO_LINE, NO_CLAMP},
    {"traffic_debug", CONFIG_ONOFF, CONFIG_FIELD(traffic_debug), NO_LINE, NO_CLAMP},
    {"traffic_ped_density", CONFIG_FLOAT, CONFIG_FIELD(traffic_ped_density), NO_LINE, 0.0, 3.0},
    {"traffic_car_density", CONFIG_FLOAT, CONFIG_FIELD(traffic_car_density), NO_LINE, 0.0, 3.0},
    {"fps_limit", CONFIG_INT, CONFIG_FIELD(fps_limit), NO_LINE, NO_CLAMP},  // see config_clamp_fps_limit
    {"ragdoll", CONFIG_TRISTATE, CONFIG_FIELD(ragdoll), NO_LINE, NO_CLAMP},
    {"dents", CONFIG_TRISTATE, CONFIG_FIELD(dents), NO_LINE, NO_CLAMP},
    {"duplicate_names", CONFIG_ONOFF, CONFIG_FIELD(duplicate_names), "DUPLICATE NAMES: %s\n",
     "ON (two players may use the same name)", "OFF (a name that is online is refused)", NO_CLAMP},
    {"crouch", CONFIG_ONOFF, CONFIG_FIELD(crouch), "CROUCH: %s\n", "ON (players can crouch with X)", "OFF",
     NO_CLAMP},
    {"server_side_traffic", CONFIG_ONOFF, CONFIG_FIELD(server_side_traffic), "SERVER SIDE TRAFFIC: %s\n", "ON",
     "OFF", NO_CLAMP},
    {"traffic_radius", CONFIG_FLOAT, CONFIG_FIELD(traffic_radius), NO_LINE, 20.0, 500.0},
    {"gamemode_name", CONFIG_STRING, CONFIG_FIELD(gamemode_name), NO_LINE, NO_CLAMP},
    {"owner", CONFIG_STRING, CONFIG_FIELD(owner), NO_LINE, NO_CLAMP},
    {"website", CONFIG_STRING, CONFIG_FIELD(website), NO_LINE, NO_CLAMP},
    {"max_players", CONFIG_INT, CONFIG_FIELD(max_players), NO_LINE, NO_CLAMP},
    {"announce", CONFIG_ONOFF, CONFIG_FIELD(announce), NO_LINE, NO_CLAMP},
    {"auto_update", CONFIG_ONOFF, CONFIG_FIELD(auto_update), NO_LINE, NO_CLAMP},
    {"auto_update_url", CONFIG_STRING, CONFIG_FIELD(auto_update_url), NO_LINE, NO_CLAMP},
    {"auto_update_key", CONFIG_STRING, CONFIG_FIELD(auto_update_key), NO_LINE, NO_CLAMP},
    {"masterlist", CONFIG_STRING, CONFIG_FIELD(masterlist), NO_LINE, NO_CLAMP},
    {"hidden_commands", CONFIG_STRING, CONFIG_FIELD(hidden_commands), NO_LINE, NO_CLAMP},
};

const size_t CONFIG_KEY_WORD_MAX = 63;
const size_t CONFIG_VALUE_MAX = 191;
const size_t CONFIG_LINE_BUFFER = 256;

double clamp_number(const ConfigKey& key, double value) {
  if (key.low > key.high) return value;
  if (value < key.low) return key.low;
  if (value > key.high) return key.high;
  return value;
}

int32_t clamp_fps_limit(int32_t value) {
  if (value <= 0) return 0;
  if (value < 20) return 20;
  if (value > 1000) return 1000;
  return value;
}

void apply_value(Config* config, const ConfigKey& key, const char* value) {
  char* field = reinterpret_cast<char*>(config) + key.offset;
  switch (key.type) {
    case CONFIG_INT: {
      int32_t number = text_to_int(value);
      if (key.low <= key.high) number = static_cast<int32_t>(clamp_number(key, number));
      if (key.offset == offsetof(Config, fps_limit)) number = clamp_fps_limit(number);
      memcpy(field, &number, sizeof number);
      break;
    }
    case CONFIG_PORT: {
      uint16_t port = static_cast<uint16_t>(static_cast<uint32_t>(text_to_int(value)) & 0xFFFFu);
      memcpy(field, &port, sizeof port);
      break;
    }
    case CONFIG_FLOAT: {
      // nan and inf read as numbers but no clamp holds them: the key keeps
      // its value.
      double number = strtod(value, nullptr);
      if (!std::isfinite(number)) break;
      float stored = static_cast<float>(clamp_number(key, number));
      memcpy(field, &stored, sizeof stored);
      break;
    }
    case CONFIG_ONOFF: {
      uint8_t on = config_parse_onoff(value) ? 1 : 0;
      *reinterpret_cast<uint8_t*>(field) = on;
      if (key.line) printf(key.line, on ? key.on_text : key.off_text);
      break;
    }
    case CONFIG_TRISTATE:
      *reinterpret_cast<uint8_t*>(field) = config_parse_onoff(value) ? CONFIG_TRISTATE_ON : CONFIG_TRISTATE_OFF;
      break;
    case CONFIG_STRING:
      text_copy(field, key.size, value);
      break;
  }
}

}  // namespace

void config_set_defaults(Config* config) {
  memset(config, 0, sizeof *config);
  config->port = 2301;
  text_copy(config->server_name, sizeof config->server_name, "Quillmark 0.1 Server");
  config->default_scoreboard = 1;
  config->vehicle_respawn_time = 10;
  config->pickup_respawn_time = 30;
  config->passenger_radio = 1;
  config->passenger_key = 1;
  config->traffic_passenger = 1;
  config->islands = 1;
  config->content_http = 1;
  text_copy(config->cinema_ffmpeg, sizeof config->cinema_ffmpeg, "ffmpeg");
  text_copy(config->cinema_ytdlp, sizeof config->cinema_ytdlp, "yt-dlp");
  // cinema_ytdlp_update stays off: the distribution updates yt-dlp, and a
  // program that replaced itself from the network is checked by nobody.
  config->radio_http_port = -1;
  config->traffic_ped_density = 0.25f;
  config->traffic_car_density = 0.25f;
  config->traffic_radius = 100.0f;
  text_copy(config->gamemode_name, sizeof config->gamemode_name, "Deathmatch");
  config->max_players = 100;
  config->announce = 1;
  // No update server and no masterlist are deployed yet: updates stay off
  // and the masterlist is a placeholder that is not an address, so an
  // announce opens no connection until an owner names a real list.
  text_copy(config->masterlist, sizeof config->masterlist, "masterlist.quillmark.invalid:80");
  text_copy(config->hidden_commands, sizeof config->hidden_commands, "login register password");
}

bool config_parse_onoff(const char* text) {
  if (!text || text[0] == '\0') return false;
  char first = static_cast<char>(toupper(static_cast<unsigned char>(text[0])));
  if (first == 'N' || first == 'F') return false;
  if (first == 'T' || first == 'Y') return true;
  if (first == 'O') return !(text[1] == 'F' || text[1] == 'f');
  return text_to_int(text) != 0;
}

void config_apply_line(Config* config, const char* line) {
  // Key: the first whitespace-delimited word.
  const char* p = line;
  while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
  const char* key_start = p;
  while (*p && !isspace(static_cast<unsigned char>(*p))) ++p;
  size_t key_length = static_cast<size_t>(p - key_start);
  if (key_length == 0) return;
  char key[CONFIG_KEY_WORD_MAX + 1];
  text_copy_n(key, sizeof key, key_start, key_length);

  // Value: everything after the first space character of the line. A key
  // followed by a tab alone has no value and is ignored.
  const char* space = strchr(line, ' ');
  if (!space) return;
  char value[CONFIG_VALUE_MAX + 1];
  text_copy(value, sizeof value, space + 1);

  for (const ConfigKey& entry : CONFIG_KEYS) {
    if (strcmp(entry.key, key) == 0) {
      apply_value(config, entry, value);
      return;
    }
  }
}

void config_load(Config* config, const char* path) {
  FILE* file = files_open_nocase(path, "r");
  // A folder of that name opens but cannot be read: it is no file at all.
  struct stat st = {};
  if (file && (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode))) {
    fclose(file);
    file = nullptr;
  }
  if (!file) {
    printf("WARNING: Could not open server.conf. Using default settings.\n");
    return;
  }
  // Lines longer than 255 characters arrive as 255-character pieces, each
  // treated as a line of its own.
  char buffer[CONFIG_LINE_BUFFER];
  bool first = true;
  while (fgets(buffer, sizeof buffer, file)) {
    buffer[strcspn(buffer, "\r\n")] = '\0';
    // Windows editors save UTF-8 with a byte-order mark, which would hide
    // the first key.
    const char* line = buffer;
    if (first && strncmp(line, CONFIG_UTF8_BOM, 3) == 0) line += 3;
    first = false;
    config_apply_line(config, line);
  }
  fclose(file);
  printf("Loaded config from server.conf\n");
}

int config_player_limit(const Config* config) {
  int32_t limit = config->max_players;
  if (limit < 2) return 2;
  if (limit > 255) return 255;
  return limit;
}

bool config_has_password(const Config* config) {
  return config->password[0] != '\0' && !text_equal_nocase(config->password, "none");
}
