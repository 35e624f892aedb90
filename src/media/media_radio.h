// Custom radio stations: one per folder under Radio/. A plain folder's MP3
// files go to every client with the rest of the content; a folder ending in
// _stream is fetched on demand from a web address or from the media server;
// a folder ending in _live names an internet radio address. The station
// list reaches the clients as the catalogue file "Radio/stations.txt":
//   QMRADIO 1
//   S|<name>            per station, then
//   L|<address>         a live station, or
//   B|<base address>    a stream station,
//   T|<track>|<ms>      per track of a folder or stream station.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

const int RADIO_STATIONS_MAX = 24;
const int RADIO_TRACKS_MAX = 96;
const int RADIO_STATION_FIRST = 100;  // custom stations count from here
const size_t RADIO_NAME_SIZE = 40;
const size_t RADIO_ADDRESS_SIZE = 160;
const size_t RADIO_TRACK_NAME_SIZE = 96;
const size_t RADIO_LIVE_ADDRESS_SIZE = 200;
const uint32_t RADIO_TRACK_MIN_MS = 1000;
const int64_t RADIO_MP3_SIZE_MIN = 128;
const int64_t RADIO_MP3_SIZE_MAX = 94371840;

struct RadioTrack {
  char name[RADIO_TRACK_NAME_SIZE];
  uint32_t duration_ms;
};

struct RadioStation {
  char name[RADIO_NAME_SIZE];
  char address[RADIO_ADDRESS_SIZE];  // stream stations: the base address
  int32_t track_count;
  uint32_t total_ms;
  RadioTrack tracks[RADIO_TRACKS_MAX];
  char live_address[RADIO_LIVE_ADDRESS_SIZE];
};

// Rebuilds the station table from Radio/ and puts the songs of folder
// stations and the station list into the content file list (the rescan
// calls it after removing the old Radio/ entries).
void radio_stations_build();
int radio_station_count();
// Station n counted from 0, or from 100 when n is 100 or more; nullptr
// outside the table.
const RadioStation* radio_station_get(int n);
const char* radio_station_name(int n);
// The station list text as it went into the catalogue.
const std::string& radio_station_list();

// The playing time of MP3 bytes by a scan of their Layer III frames, in
// whole milliseconds; 0 when no frame was found.
uint32_t radio_mp3_duration_ms(const uint8_t* data, size_t size);
// The same for a file of 128 to 94371840 bytes; 0 when unreadable.
uint32_t radio_mp3_file_duration_ms(const char* path);
// The address line of live.txt or stream.txt (blanks, byte-order marks and
// a leading "url=" dropped; comments skipped); false when there is none or
// it does not fit field_size.
bool radio_address_line(const char* path, size_t field_size, std::string* out);
