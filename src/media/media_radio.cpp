// Building the radio stations and measuring MP3 files.
#include "media/media_radio.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "content/content_catalogue.h"
#include "content/content_scan.h"
#include "media/media_server.h"
#include "session/net_info.h"

namespace {

// Stations below count are complete. The list is the same data as text, one record per line: S|
// name, L| live address, B| base address, T| track name and milliseconds.
struct RadioTable {
  RadioStation stations[RADIO_STATIONS_MAX];
  int count;
  std::string list;
};

// Created on first use and kept until the process ends. Pointers from radio_station_get keep
// naming the same slot, but a rebuild rewrites what it holds.
RadioTable* g_radio_storage = nullptr;

RadioTable& radio() {
  if (!g_radio_storage) g_radio_storage = new RadioTable();
  return *g_radio_storage;
}

const size_t ADDRESS_LINE_MAX = 399;

// Layer III bit rates in kbit/s by index 0..14, and sample rates by index.
const int BITRATES_V1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
// Used for both version 2 and version 2.5.
const int BITRATES_V2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
// Version 2 halves these and version 2.5 quarters them: 44100, 22050, 11025.
const int SAMPLE_RATES_V1[3] = {44100, 48000, 32000};

bool ends_with_nocase(const std::string& text, const char* suffix) {
  size_t m = strlen(suffix);
  return text.size() >= m && strcasecmp(text.c_str() + text.size() - m, suffix) == 0;
}

bool http_address(const std::string& a) {
  return strncasecmp(a.c_str(), "http://", 7) == 0 || strncasecmp(a.c_str(), "https://", 8) == 0;
}

// A '|' or a line break in a name would split its record in the list, so these become blanks.
// Names longer than the field are cut.
void name_store(char* out, size_t size, const std::string& name) {
  snprintf(out, size, "%s", name.c_str());
  for (char* p = out; *p; ++p)
    if (*p == '|' || static_cast<unsigned char>(*p) < 32) *p = ' ';
}

// Confirms a candidate frame by what comes after it, since 0xFF also turns up by chance inside
// other data. The end of the file counts as confirmation, so the last frame is not lost. Testing
// next > size first keeps the subtraction from wrapping.
bool frame_follows(const uint8_t* data, size_t size, size_t next) {
  if (next > size || size - next < 4) return true;
  if (data[next] == 0xFF && data[next + 1] >= 0xE0) return true;
  return memcmp(data + next, "TAG", 3) == 0 || memcmp(data + next, "ID3", 3) == 0;
}

void live_station(const std::string& dir, const std::string& folder) {
  RadioTable& r = radio();
  std::string address;
  // radio_address_line clears the address when it fails, so stream.txt is judged on its own.
  if (!radio_address_line((dir + "/" + folder + "/live.txt").c_str(), RADIO_LIVE_ADDRESS_SIZE, &address))
    radio_address_line((dir + "/" + folder + "/stream.txt").c_str(), RADIO_LIVE_ADDRESS_SIZE, &address);
  if (!http_address(address)) {
    printf("RADIO: live folder \"%s\" needs live.txt with an http(s) address (stream or .pls / .m3u / .asx), "
           "skipped\n",
           folder.c_str());
    return;
  }
  if (address.find(' ') != std::string::npos || address.find('|') != std::string::npos) {
    printf("RADIO: live folder \"%s\": the address must not contain a space or '|', skipped\n", folder.c_str());
    return;
  }
  // radio_stations_build has checked that a slot is free. The count rises only at the end, so a
  // skipped folder leaves no station behind.
  RadioStation& s = r.stations[r.count];
  s = RadioStation{};
  // Removes "_live"; the caller made sure that something precedes it.
  name_store(s.name, sizeof s.name, folder.substr(0, folder.size() - 5));
  snprintf(s.live_address, sizeof s.live_address, "%s", address.c_str());
  printf("RADIO: station %d \"%s\" (LIVE): %s\n", RADIO_STATION_FIRST + r.count, s.name, s.live_address);
  r.list += std::string("S|") + s.name + "\nL|" + s.live_address + "\n";
  ++r.count;
}

// A folder or stream station; false when it ends without tracks.
int folder_station(const std::string& dir, const std::string& folder) {
  RadioTable& r = radio();
  std::string path = dir + "/" + folder;
  const char* mp3[] = {".mp3"};
  std::string resolved;
  std::vector<std::string> files = content_dir_list(path.c_str(), mp3, 1, &resolved);
  if (files.empty()) {
    printf("RADIO: folder \"%s\" has no .mp3 files, skipped\n", folder.c_str());
    return 0;
  }
  int index = r.count;
  RadioStation& s = r.stations[index];
  s = RadioStation{};
  // "_stream" has 7 characters, so 8 leaves at least one for the name. A folder called just
  // "_stream" is an ordinary station.
  bool stream = folder.size() >= 8 && ends_with_nocase(folder, "_stream");
  if (stream) {
    name_store(s.name, sizeof s.name, folder.substr(0, folder.size() - 7));
    std::string base;
    if (radio_address_line((path + "/stream.txt").c_str(), RADIO_ADDRESS_SIZE, &base) && http_address(base)) {
      snprintf(s.address, sizeof s.address, "%s", base.c_str());
    } else {
      // Without a usable stream.txt the tracks come from this program's media server. The address
      // then holds only port and folder, such as "@8080/Rock_stream/", and the server is told that
      // radio needs it.
      snprintf(s.address, sizeof s.address, "@%d/%s/", media_server_configured_port(), folder.c_str());
      media_server_mark_needed(MEDIA_NEED_RADIO);
    }
  } else {
    name_store(s.name, sizeof s.name, folder);
  }
  for (const std::string& file : files) {
    // Counts accepted tracks, so skipped files do not use up the limit.
    if (s.track_count >= RADIO_TRACKS_MAX) break;
    std::string file_path = resolved + "/" + file;
    uint32_t ms = radio_mp3_file_duration_ms(file_path.c_str());
    if (ms < RADIO_TRACK_MIN_MS) {
      printf("RADIO: %s is not a readable MP3 (or shorter than a second), skipped\n", file_path.c_str());
      continue;
    }
    RadioTrack& t = s.tracks[s.track_count];
    if (stream) {
      // A shortened name would no longer match the file that the client asks for, so the track is
      // left out instead.
      if (file.size() >= RADIO_TRACK_NAME_SIZE || file.find('|') != std::string::npos) {
        printf("RADIO: %s has a file name that is too long (max %d) or contains '|', skipped\n", file_path.c_str(),
               static_cast<int>(RADIO_TRACK_NAME_SIZE - 1));
        continue;
      }
      snprintf(t.name, sizeof t.name, "%s", file.c_str());
    } else {
      char client[CONTENT_FILE_NAME_SIZE];
      // The final name contains the CRC, which is read from the entry once the file has been
      // added. It therefore goes in under a provisional name, and "Radio/s0t3.mp3" then becomes,
      // say, "Radio/s0t3_1a2b3c4d.mp3".
      snprintf(client, sizeof client, "Radio/s%dt%d.mp3", index, s.track_count);
      if (!content_file_add(file_path.c_str(), client)) continue;
      // Relies on the new entry being the last one.
      int entry = content_file_count() - 1;
      const ContentEntry* e = content_file_at(entry);
      char named[CONTENT_FILE_NAME_SIZE];
      snprintf(named, sizeof named, "Radio/s%dt%d_%08x.mp3", index, s.track_count, e->crc);
      content_file_rename(entry, named);
      // Skips "Radio/", so the list carries the bare file name.
      snprintf(t.name, sizeof t.name, "%s", named + 6);
    }
    t.duration_ms = ms;
    s.total_ms += ms;
    ++s.track_count;
  }
  if (s.track_count == 0) {
    // Name and address were already filled in; the next folder reuses this slot.
    s = RadioStation{};
    return 0;
  }
  r.list += std::string("S|") + s.name + "\n";
  if (stream) r.list += std::string("B|") + s.address + "\n";
  for (int i = 0; i < s.track_count; ++i)
    r.list += std::string("T|") + s.tracks[i].name + "|" + std::to_string(s.tracks[i].duration_ms) + "\n";
  // 754000 ms gives 754 seconds, printed as 12:34.
  uint32_t seconds = s.total_ms / 1000;
  printf("RADIO: station %d \"%s\"%s: %d song(s), %u:%02u\n", RADIO_STATION_FIRST + index, s.name,
         stream ? " (STREAM)" : "", s.track_count, seconds / 60, seconds % 60);
  ++r.count;
  return s.track_count;
}

int station_count_source() { return radio_station_count(); }

}  // namespace

// Adds up the playing time of each frame instead of dividing size by bit rate, so files with a
// varying bit rate are measured too. Bytes that form no confirmed frame are stepped over one at a
// time until the next one. Data without frames gives 0.
uint32_t radio_mp3_duration_ms(const uint8_t* data, size_t size) {
  size_t pos = 0;
  // The tag size is stored as four groups of 7 bits and leaves out the 10-byte tag header. Bytes
  // 0, 0, 2, 1 mean 257, so the scan starts at 267.
  if (size > 10 && memcmp(data, "ID3", 3) == 0)
    pos = 10 + ((static_cast<size_t>(data[6] & 0x7F) << 21) | (static_cast<size_t>(data[7] & 0x7F) << 14) |
                (static_cast<size_t>(data[8] & 0x7F) << 7) | static_cast<size_t>(data[9] & 0x7F));
  double total = 0.0;
  // A tag size can put pos beyond the data, so pos < size must come before the subtraction.
  while (pos < size && size - pos >= 4) {
    const uint8_t* h = data + pos;
    int version = (h[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
    int layer = (h[1] >> 1) & 3;    // 1: Layer III
    int bitrate_index = h[2] >> 4;
    int rate_index = (h[2] >> 2) & 3;
    // Also keeps the table lookups in range: bit rate index 15 and sample rate index 3 have no
    // entry.
    if (h[0] == 0xFF && h[1] >= 0xE0 && version != 1 && layer == 1 && bitrate_index >= 1 && bitrate_index <= 14 &&
        rate_index != 3) {
      bool v1 = version == 3;
      int bitrate = (v1 ? BITRATES_V1 : BITRATES_V2)[bitrate_index];
      int rate = SAMPLE_RATES_V1[rate_index] / (v1 ? 1 : (version == 2 ? 2 : 4));
      // At 128 kbit/s and 44100 Hz this is 417 bytes, or 418 with the padding bit.
      size_t length = static_cast<size_t>((v1 ? 144 : 72) * bitrate * 1000 / rate + ((h[2] >> 1) & 1));
      if (length > 7 && frame_follows(data, size, pos + length)) {
        // Summed as a double because a 44100 Hz frame lasts 26.12 ms; dropping the fraction each
        // time would lose over a second in 10000 frames.
        total += (v1 ? 1152.0 : 576.0) * 1000.0 / rate;
        pos += length;
        continue;
      }
    }
    ++pos;
  }
  return static_cast<uint32_t>(total);
}

uint32_t radio_mp3_file_duration_ms(const char* path) {
  // The "e" closes the file on exec, so child processes do not inherit it.
  FILE* f = fopen(path, "rbe");
  if (!f) return 0;
  std::vector<uint8_t> data;
  bool ok = fseek(f, 0, SEEK_END) == 0;
  // -1 is also ftell's failure value, so both failures meet the same range test.
  long size = ok ? ftell(f) : -1;
  if (size >= RADIO_MP3_SIZE_MIN && size <= RADIO_MP3_SIZE_MAX && fseek(f, 0, SEEK_SET) == 0) {
    data.resize(static_cast<size_t>(size));
    ok = fread(data.data(), 1, data.size(), f) == data.size();
  } else {
    ok = false;
  }
  fclose(f);
  return ok ? radio_mp3_duration_ms(data.data(), data.size()) : 0;
}

// The first line that is neither empty nor a '#' comment decides. If it does not fit the field,
// the result is false and later lines are not tried.
bool radio_address_line(const char* path, size_t field_size, std::string* out) {
  out->clear();
  FILE* f = fopen(path, "re");
  if (!f) return false;
  char line[ADDRESS_LINE_MAX + 1];
  bool found = false;
  while (!found && fgets(line, sizeof line, f)) {
    const char* p = line;
    // 0xEF, 0xBB and 0xBF are the UTF-8 byte order mark that some editors put at the start of a
    // file.
    while (*p == ' ' || *p == '\t' || static_cast<unsigned char>(*p) == 0xEF || static_cast<unsigned char>(*p) == 0xBB ||
           static_cast<unsigned char>(*p) == 0xBF)
      ++p;
    if (strncasecmp(p, "url=", 4) == 0) p += 4;
    std::string text(p);
    while (!text.empty() && strchr(" \t\r\n", text.back())) text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    found = true;
    // Strictly smaller, to leave room for the terminating zero in the caller's field.
    if (text.size() < field_size) *out = text;
  }
  fclose(f);
  return !out->empty();
}

// Starts over from an empty table. Station numbers follow the order of the subfolders, and skipped
// folders take no number.
void radio_stations_build() {
  RadioTable& r = radio();
  r.count = 0;
  r.list = "QMRADIO 1\n";
  net_radio_set_station_count_source(station_count_source);
  std::string dir;
  std::vector<std::string> folders = content_dir_subfolders("Radio", &dir);
  if (folders.empty()) return;
  int songs = 0;
  for (const std::string& folder : folders) {
    if (r.count >= RADIO_STATIONS_MAX) {
      printf("RADIO: more than %d stations, the rest is ignored\n", RADIO_STATIONS_MAX);
      break;
    }
    if (folder.size() > 5 && ends_with_nocase(folder, "_live"))
      live_station(dir, folder);
    else
      songs += folder_station(dir, folder);
  }
  if (r.count == 0) return;
  // Added last, when every station has written its records.
  if (content_file_count() < CONTENT_FILES_MAX)
    content_file_add_bytes("Radio/stations.txt", reinterpret_cast<const uint8_t*>(r.list.data()), r.list.size());
  printf("RADIO: %d custom station(s), %d song(s) will be sent to the clients\n", r.count, songs);
}

int radio_station_count() { return radio().count; }

const RadioStation* radio_station_get(int n) {
  // Takes either the public number or the plain index: RADIO_STATION_FIRST + 2 and 2 both give the
  // third station.
  if (n >= RADIO_STATION_FIRST) n -= RADIO_STATION_FIRST;
  if (n < 0 || n >= radio().count) return nullptr;
  return &radio().stations[n];
}

const char* radio_station_name(int n) {
  const RadioStation* s = radio_station_get(n);
  return s ? s->name : nullptr;
}

const std::string& radio_station_list() { return radio().list; }
