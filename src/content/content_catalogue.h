// The client content catalogue: every file a client must have before it can
// play here, in two tables (client scripts with sprites and fonts first, then
// the content files: sounds, the QM/ replacement files, radio songs). Each
// entry keeps the name the client stores it under, its size and CRC-32, and
// either its bytes or, for a streamed entry, the place on disk they are read
// from on demand.
//
// The bytes of an in-memory entry are one shared immutable buffer: the game
// link's chunk sender and every media server connection send from that one
// buffer, so a hundred downloads of the largest file cost no more memory
// than one, and a buffer outlives its entry for as long as a send uses it.
//
// The tables belong to the main thread. The media server never reads them:
// it serves from an index the main thread hands over (media_server.h).
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using ContentBytes = std::shared_ptr<const std::vector<uint8_t>>;

const int CONTENT_SCRIPTS_MAX = 2048;
const int CONTENT_FILES_MAX = 4096;
const size_t CONTENT_SCRIPT_NAME_SIZE = 96;  // at most 95 characters
const size_t CONTENT_FILE_NAME_SIZE = 64;    // at most 63 characters
const size_t CONTENT_PATH_SIZE = 260;        // at most 259 characters
const int32_t CONTENT_SCRIPT_SIZE_MAX = 4194304;
const int32_t CONTENT_FILE_SIZE_MAX = 16777216;
const int32_t CONTENT_STREAMED_SIZE_MAX = 83000000;
const size_t CONTENT_CRC_BLOCK = 65536;
const int CONTENT_STREAM_CACHE_SLOTS = 8;

// What a streamed file looked like when its CRC was taken. A read or a
// download first compares the open file against it: a file replaced or
// rewritten since would otherwise go out under the old CRC and size, and the
// client would keep corrupt bytes.
struct ContentFileStamp {
  dev_t dev;
  ino_t ino;
  int64_t size;
  int64_t mtime_ns;
};

struct ContentEntry {
  char name[CONTENT_SCRIPT_NAME_SIZE];  // content files use the first 64
  uint32_t crc;
  int32_t size;
  ContentBytes data;                    // null for a streamed entry
  bool not_auto_run;                    // client scripts: only through IncludeScript
  bool streamed;
  char path[CONTENT_PATH_SIZE];         // streamed: where the bytes are read from
  ContentFileStamp stamp;               // streamed: the file as it was added
};

// ---- The two tables ----------------------------------------------------------
// Adding prints the refusal line and returns false for a name that does not
// fit its field, a full table, a file that cannot be opened or read, or a
// size outside the limits.
bool content_script_add(const char* disk_path, const char* client_name, bool not_auto_run);
bool content_file_add(const char* disk_path, const char* client_name);
// An in-memory content file made by the server itself (the station list).
bool content_file_add_bytes(const char* client_name, const uint8_t* data, size_t size);

int content_script_count();
int content_file_count();
const ContentEntry* content_script_at(int index);
const ContentEntry* content_file_at(int index);
// The entry of a file by its client name (exact); renaming keeps its data.
ContentEntry* content_file_find_name(const char* client_name);
bool content_file_rename(int index, const char* client_name);

// Removes the entries with these exact names; the tables close up.
void content_scripts_remove_names(const char* const* names, size_t count);
void content_files_remove_names(const char* const* names, size_t count);
// Removes the content files whose names begin with any of the prefixes
// (case-sensitive); the others keep their order.
void content_files_remove_prefixes(const char* const* prefixes, size_t count);
// Both tables emptied, their data released.
void content_catalogue_clear();

// A number that changes with every change of the tables: readers that keep
// something derived from them (the CRC lookup, the media index) rebuild it
// when it differs.
uint32_t content_version();
void content_version_invalidate();

// ---- Lookups -------------------------------------------------------------------
// Catalogue order: the client scripts, then the content files.
int content_entry_count();
const ContentEntry* content_entry_at(int index);
// The first entry in catalogue order with this CRC (and size, when size is
// 0 or more); nullptr when none.
const ContentEntry* content_find_crc(uint32_t crc, int64_t size = -1);

// ---- Streamed reads ---------------------------------------------------------------
// Reads length bytes at offset of a streamed entry through the cache of 8
// open descriptors (pread: the descriptors keep no file position that two
// readers could disturb). False unless exactly that many bytes were read, or
// when the file on disk is no longer the one the entry was made from.
bool content_streamed_read(const ContentEntry& entry, int64_t offset, size_t length, uint8_t* out);
// The descriptors close (tests, reload).
void content_stream_cache_close_all();
// The path of cache slot i, empty when the slot is free (tests).
const char* content_stream_cache_path(int slot);

// The stamp of an open descriptor; false when fstat fails.
bool content_file_stamp_of(int fd, ContentFileStamp* out);
bool content_file_stamp_equal(const ContentFileStamp& a, const ContentFileStamp& b);

// ---- Converters ------------------------------------------------------------------
// The game file converters plug in here; until they do, files go out as
// they are and animation files are taken without a check.
struct ContentConverters {
  // Dff/ and Txd/ files: true with a replacement in out; false with reason
  // set when the conversion failed; false with an empty reason when the file
  // needs none.
  bool (*convert)(const uint8_t* data, size_t size, const char* extension, std::vector<uint8_t>* out,
                  char* reason, size_t reason_size);
  // IFP animations: true with the animation count, or false with a reason.
  bool (*validate_ifp)(const uint8_t* data, size_t size, int* animations, char* reason, size_t reason_size);
};
void content_converters_set(const ContentConverters* converters);
// The animation file just added under client_name is checked; an unusable
// one is reported and removed again. True when it stays.
bool content_animation_check(const char* client_name, const char* file_name);

// ---- Names the scan collects ------------------------------------------------------
const int CONTENT_CLOTHING_MAX = 400;
const int CONTENT_DECALS_MAX = 400;
bool content_clothing_item_exists(const char* name);
// The item as the list writes it (case-insensitive match), null when none.
const char* content_clothing_item_find(const char* name);
bool content_decal_exists(const char* name);
int content_clothing_item_count();
int content_decal_count();
// Appends when new (ignoring case) and the list has room; true when added.
bool content_clothing_item_add(const char* name);
bool content_decal_add(const char* name);
void content_clothing_items_clear();
void content_decals_clear();

// Hands the catalogue to the content list of the network side (idempotent).
void content_catalogue_attach();
