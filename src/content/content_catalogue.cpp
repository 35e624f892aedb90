// The catalogue tables, the CRC lookup and the streamed file cache.
#include "content/content_catalogue.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <zlib.h>

#include "net/net_encode.h"
#include "session/net_info.h"

namespace {

// One open descriptor of the streamed file cache with the path it was opened from. The stamp is a
// use counter for choosing which slot to replace, not a ContentFileStamp.
struct StreamSlot {
  int fd;  // -1 free
  char path[CONTENT_PATH_SIZE];
  uint64_t stamp;
};

struct CrcKey {
  uint32_t crc;
  int32_t index;  // catalogue order
};

// All state of the catalogue. Entries below each count are in use, in the order they were added.
// Scripts and files also share one combined numbering, scripts first, which the CRC index and the
// network side use.
struct Catalogue {
  ContentEntry scripts[CONTENT_SCRIPTS_MAX];
  int script_count;
  ContentEntry files[CONTENT_FILES_MAX];
  int file_count;
  // Moves on each change to the script or file table, so a reader can tell that something derived
  // from them is out of date.
  uint32_t version;
  // Sorted by CRC, then catalogue order; rebuilt when the version moved.
  std::vector<CrcKey> by_crc;
  uint32_t by_crc_version;
  // Needed beside the version: both version fields start at 0, and comparing them alone would take
  // the index that was never built for a current one.
  bool by_crc_built;
  StreamSlot stream[CONTENT_STREAM_CACHE_SLOTS];
  uint64_t stream_counter;
  bool stream_ready;
  ContentConverters converters;
  char clothing[CONTENT_CLOTHING_MAX][32];
  int clothing_count;
  char decals[CONTENT_DECALS_MAX][40];
  int decal_count;
};

Catalogue* g_cat_storage = nullptr;

// Creates the catalogue on first use. The parentheses after the type zero the plain members, so
// counts, version and flags start at 0 without a constructor.
Catalogue& cat() {
  if (!g_cat_storage) g_cat_storage = new Catalogue();
  return *g_cat_storage;
}

const char SOUNDS_HINT[] = "(sounds live in Sounds/ next to Server.exe)";

// Strictly less, to leave room for the terminating NUL: a field of 32 takes at most 31 characters.
bool name_fits(const char* name, size_t field) { return strlen(name) < field; }

// The length test comes first, as a suffix longer than the text would otherwise give a pointer
// before its start.
bool ends_with_nocase(const char* text, const char* suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  return n >= m && strcasecmp(text + n - m, suffix) == 0;
}

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Assigning a fresh entry also lets go of the shared file bytes; another holder of the same
// pointer keeps them alive.
void entry_reset(ContentEntry* e) { *e = ContentEntry{}; }

// Has to be called after every edit of the script or file table. Without it content_find_crc would
// go on using old CRCs and positions.
void changed() {
  ++cat().version;
}

// Reads the whole file; false on a short read or no memory (no message).
bool read_whole(int fd, size_t size, std::vector<uint8_t>* out) {
  // The size comes from the file, so running out of memory is treated as a failed read and does
  // not end the program.
  try {
    out->resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, out->data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 means the file ended before the size measured earlier, for instance because it
    // was shortened meanwhile. That counts as a failure, so no partly filled buffer is accepted.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Computes the CRC block by block, so a large streamed file never has to be in memory as a whole.
bool crc_of_file(int fd, int64_t size, uint32_t* crc) {
  std::vector<uint8_t> block(CONTENT_CRC_BLOCK);
  uLong value = crc32(0L, Z_NULL, 0);
  int64_t done = 0;
  while (done < size) {
    // The last block is cut to what remains: with a block of 1000 bytes and a size of 2500, the
    // reads ask for 1000, 1000 and 500.
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), size - done));
    ssize_t n = pread(fd, block.data(), want, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // zlib's crc32 takes the running value and continues it, so the result equals one pass over
    // the whole file, whatever sizes pread returns.
    value = crc32(value, block.data(), static_cast<uInt>(n));
    done += n;
  }
  *crc = static_cast<uint32_t>(value);
  return true;
}

// Decides whether a file is read from disk on demand or held in memory. The suffixes ignore letter
// case but the folder does not: "Radio/a.MP3" is streamed, "radio/a.mp3" is not.
bool streamed_name(const char* disk_path, const char* client_name) {
  if (ends_with_nocase(disk_path, ".imgpart") || ends_with_nocase(client_name, ".imgpart")) return true;
  return starts_with(client_name, "Radio/") && ends_with_nocase(client_name, ".mp3");
}

bool model_or_texture(const char* name) { return starts_with(name, "Dff/") || starts_with(name, "Txd/"); }

// Returns the text after the last dot, without the dot: "Dff/car.dff" gives "dff". A name without
// a dot gives an empty string.
const char* extension_of(const char* name) {
  const char* dot = strrchr(name, '.');
  return dot ? dot + 1 : "";
}

// Closes the gaps in place and keeps the order of what stays. Removing B from A, B, C moves C to
// position 1, resets position 2 and sets the count to 2. The version moves only if something was
// removed. Pointers and indexes to entries taken earlier may then mean another entry.
template <typename Pred>
void remove_if(ContentEntry* table, int* count, Pred pred) {
  int out = 0;
  for (int i = 0; i < *count; ++i) {
    if (pred(table[i])) continue;
    if (out != i) table[out] = std::move(table[i]);
    ++out;
  }
  for (int i = out; i < *count; ++i) entry_reset(&table[i]);
  if (out != *count) changed();
  *count = out;
}

// Must run before any slot is looked at. A zeroed slot has descriptor 0, which is a valid one, so
// it would pass for an open file until it is set to -1.
void stream_init() {
  Catalogue& c = cat();
  if (c.stream_ready) return;
  for (StreamSlot& s : c.stream) {
    s.fd = -1;
    s.path[0] = '\0';
    s.stamp = 0;
  }
  c.stream_ready = true;
}

// Returns an open descriptor for the path: the cached one if there is one, else a new one in a
// free slot, else in the slot unused for longest. The cache keeps ownership, so callers must not
// close it. -1 means the file could not be opened.
int stream_open(const char* path) {
  stream_init();
  Catalogue& c = cat();
  StreamSlot* slot = nullptr;
  for (StreamSlot& s : c.stream)
    if (s.fd >= 0 && strcmp(s.path, path) == 0) slot = &s;
  if (!slot) {
    for (StreamSlot& s : c.stream)
      if (!slot && s.fd < 0) slot = &s;
    if (!slot) {
      slot = &c.stream[0];
      // Picks the lowest use counter: with 5, 3 and 9 the slot with 3 is replaced.
      for (StreamSlot& s : c.stream)
        if (s.stamp < slot->stamp) slot = &s;
    }
    if (slot->fd >= 0) close(slot->fd);
    slot->fd = open(path, O_RDONLY | O_CLOEXEC);
    if (slot->fd < 0) {
      // The negative descriptor already marks the slot free; the path is emptied so that
      // content_stream_cache_path does not report a file that is not open.
      slot->path[0] = '\0';
      return -1;
    }
    snprintf(slot->path, sizeof slot->path, "%s", path);
  }
  // Renewed on hits as well as on new opens, which is what makes the order one of last use and not
  // of opening.
  slot->stamp = ++c.stream_counter;
  return slot->fd;
}

bool name_list_has(const char (*list)[40], int count, const char* name) {  // decals
  // An empty name is refused before the search and so never counts as present.
  if (!name[0]) return false;
  for (int i = 0; i < count; ++i)
    if (strcasecmp(list[i], name) == 0) return true;
  return false;
}

}  // namespace

// ---- Stamps ------------------------------------------------------------------

bool content_file_stamp_of(int fd, ContentFileStamp* out) {
  // Asks the open descriptor, not the path, so the stamp describes the file being read even if the
  // path is replaced meanwhile.
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  out->dev = st.st_dev;
  out->ino = st.st_ino;
  out->size = static_cast<int64_t>(st.st_size);
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005.
  out->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return true;
}

// Device and inode reveal a file replaced by another, size and time one that was rewritten in
// place.
bool content_file_stamp_equal(const ContentFileStamp& a, const ContentFileStamp& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_ns == b.mtime_ns;
}

// ---- Adding -----------------------------------------------------------------

bool content_script_add(const char* disk_path, const char* client_name, bool not_auto_run) {
  Catalogue& c = cat();
  if (!name_fits(client_name, CONTENT_SCRIPT_NAME_SIZE)) {
    printf("SCRIPT: client file name too long (max %d characters), skipping %s\n",
           static_cast<int>(CONTENT_SCRIPT_NAME_SIZE - 1), client_name);
    return false;
  }
  if (c.script_count >= CONTENT_SCRIPTS_MAX) {
    printf("SCRIPT: client content cache full (%d files), skipping %s\n", CONTENT_SCRIPTS_MAX, client_name);
    return false;
  }
  int fd = open(disk_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    printf("SCRIPT: Could not open client file %s\n", disk_path);
    return false;
  }
  ContentFileStamp stamp;
  // A failed stamp is turned into an empty one, whose size of 0 the next check refuses, so no
  // separate error path is needed.
  if (!content_file_stamp_of(fd, &stamp)) stamp = ContentFileStamp{};
  if (stamp.size <= 0 || stamp.size > CONTENT_SCRIPT_SIZE_MAX) {
    printf("SCRIPT: Client file %s has invalid size %lld (max %lld)\n", client_name,
           static_cast<long long>(stamp.size), static_cast<long long>(CONTENT_SCRIPT_SIZE_MAX));
    close(fd);
    return false;
  }
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  bool ok = read_whole(fd, static_cast<size_t>(stamp.size), bytes.get());
  close(fd);
  if (!ok) return false;
  // The entry is built in the first unused position and the count moves only at the end. Each
  // refusal happens before this, so a failed add leaves the table as it was.
  ContentEntry& e = c.scripts[c.script_count];
  entry_reset(&e);
  snprintf(e.name, sizeof e.name, "%s", client_name);
  e.size = static_cast<int32_t>(bytes->size());
  e.crc = net_crc32(bytes->data(), bytes->size());
  e.data = std::move(bytes);
  e.not_auto_run = not_auto_run;
  ++c.script_count;
  changed();
  return true;
}

bool content_file_add(const char* disk_path, const char* client_name) {
  Catalogue& c = cat();
  // Longer names would not fit the table's field (and the client's): every
  // kind of file is refused with a line rather than cut to another name.
  if (!name_fits(client_name, CONTENT_FILE_NAME_SIZE)) {
    printf("CONTENT: client file name too long (max %d characters), skipping %s\n",
           static_cast<int>(CONTENT_FILE_NAME_SIZE - 1), client_name);
    return false;
  }
  if (c.file_count >= CONTENT_FILES_MAX) {
    printf("SOUND: client sound cache full, skipping %s\n", client_name);
    return false;
  }
  int fd = open(disk_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (starts_with(client_name, "Maps/") || model_or_texture(client_name))
      printf("CONTENT: Could not open %s\n", client_name);
    else
      printf("SOUND: Could not open %s %s\n", client_name, SOUNDS_HINT);
    return false;
  }
  ContentFileStamp stamp;
  if (!content_file_stamp_of(fd, &stamp)) stamp = ContentFileStamp{};
  // Built in a local variable and moved into the table once everything has succeeded, so the early
  // returns below leave no half-filled entry.
  ContentEntry e;
  entry_reset(&e);
  snprintf(e.name, CONTENT_FILE_NAME_SIZE, "%s", client_name);

  if (streamed_name(disk_path, client_name)) {
    // The path is kept and used to open the file again later, so it has to fit uncut; a shortened
    // one would name a different file.
    if (strlen(disk_path) >= CONTENT_PATH_SIZE) {
      printf("CONTENT: the path of %s is too long (max %d characters), skipping %s\n", client_name,
             static_cast<int>(CONTENT_PATH_SIZE - 1), disk_path);
      close(fd);
      return false;
    }
    if (stamp.size < 1 || stamp.size > CONTENT_STREAMED_SIZE_MAX) {
      printf("MAPS: %s has invalid size %lld (max 83000000)\n", client_name, static_cast<long long>(stamp.size));
      close(fd);
      return false;
    }
    uint32_t crc = 0;
    bool ok = crc_of_file(fd, stamp.size, &crc);
    close(fd);
    if (!ok) return false;
    e.crc = crc;
    e.size = static_cast<int32_t>(stamp.size);
    e.streamed = true;
    // Keeps the state of the file the CRC was computed for. content_streamed_read compares it
    // before each read, and the data pointer stays empty for such entries.
    e.stamp = stamp;
    snprintf(e.path, sizeof e.path, "%s", disk_path);
  } else {
    if (stamp.size < 1 || stamp.size > CONTENT_FILE_SIZE_MAX) {
      printf("SOUND: Sound %s has invalid size %lld (max %d)\n", client_name, static_cast<long long>(stamp.size),
             CONTENT_FILE_SIZE_MAX);
      close(fd);
      return false;
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    bool ok = read_whole(fd, static_cast<size_t>(stamp.size), bytes.get());
    close(fd);
    if (!ok) return false;
    if (model_or_texture(client_name) && c.converters.convert) {
      std::vector<uint8_t> converted;
      char reason[128] = "";
      // Three outcomes: success replaces the bytes, a failure with a reason prints a line and
      // keeps the original, and a failure without a reason keeps it silently.
      if (c.converters.convert(bytes->data(), bytes->size(), extension_of(client_name), &converted, reason,
                               sizeof reason)) {
        printf("RWCONV: %s converted to the GTA III format (%lld -> %u bytes)\n", client_name,
               static_cast<long long>(bytes->size()), static_cast<unsigned>(converted.size()));
        bytes = std::make_shared<std::vector<uint8_t>>(std::move(converted));
      } else if (reason[0]) {
        printf("RWCONV: could not convert %s (%s) - it is sent as it is\n", client_name, reason);
      }
    }
    // Size and CRC are taken after a possible conversion, so they describe the bytes held for
    // sending and not the file on disk.
    e.size = static_cast<int32_t>(bytes->size());
    e.crc = net_crc32(bytes->data(), bytes->size());
    e.data = std::move(bytes);
  }
  c.files[c.file_count++] = std::move(e);
  changed();
  return true;
}

// Adds a file from memory and copies the bytes, so the caller's buffer may be freed afterwards.
// Unlike content_file_add it refuses without a message and never calls the converter.
bool content_file_add_bytes(const char* client_name, const uint8_t* data, size_t size) {
  Catalogue& c = cat();
  if (!name_fits(client_name, CONTENT_FILE_NAME_SIZE) || c.file_count >= CONTENT_FILES_MAX || size == 0 ||
      size > static_cast<size_t>(CONTENT_FILE_SIZE_MAX))
    return false;
  ContentEntry& e = c.files[c.file_count];
  entry_reset(&e);
  snprintf(e.name, CONTENT_FILE_NAME_SIZE, "%s", client_name);
  e.data = std::make_shared<const std::vector<uint8_t>>(data, data + size);
  e.size = static_cast<int32_t>(size);
  e.crc = net_crc32(data, size);
  ++c.file_count;
  changed();
  return true;
}

// ---- Tables -------------------------------------------------------------------

int content_script_count() { return cat().script_count; }
int content_file_count() { return cat().file_count; }

// The pointer leads into the table itself, so it should not be kept across a removal or a clear.
const ContentEntry* content_script_at(int index) {
  return index >= 0 && index < cat().script_count ? &cat().scripts[index] : nullptr;
}

const ContentEntry* content_file_at(int index) {
  return index >= 0 && index < cat().file_count ? &cat().files[index] : nullptr;
}

// Compares exactly, letter case included, and returns the first match in the order of adding. The
// adding functions do not check for a name already present, so a later entry of the same name
// stays hidden here.
ContentEntry* content_file_find_name(const char* client_name) {
  Catalogue& c = cat();
  for (int i = 0; i < c.file_count; ++i)
    if (strcmp(c.files[i].name, client_name) == 0) return &c.files[i];
  return nullptr;
}

bool content_file_rename(int index, const char* client_name) {
  Catalogue& c = cat();
  if (index < 0 || index >= c.file_count || !name_fits(client_name, CONTENT_FILE_NAME_SIZE)) return false;
  snprintf(c.files[index].name, CONTENT_FILE_NAME_SIZE, "%s", client_name);
  changed();
  return true;
}

void content_scripts_remove_names(const char* const* names, size_t count) {
  Catalogue& c = cat();
  remove_if(c.scripts, &c.script_count, [&](const ContentEntry& e) {
    for (size_t i = 0; i < count; ++i)
      if (strcmp(e.name, names[i]) == 0) return true;
    return false;
  });
}

void content_files_remove_names(const char* const* names, size_t count) {
  Catalogue& c = cat();
  remove_if(c.files, &c.file_count, [&](const ContentEntry& e) {
    for (size_t i = 0; i < count; ++i)
      if (strcmp(e.name, names[i]) == 0) return true;
    return false;
  });
}

void content_files_remove_prefixes(const char* const* prefixes, size_t count) {
  Catalogue& c = cat();
  remove_if(c.files, &c.file_count, [&](const ContentEntry& e) {
    for (size_t i = 0; i < count; ++i)
      if (starts_with(e.name, prefixes[i])) return true;
    return false;
  });
}

// Resets the entries to release their bytes, then moves the version on instead of setting it back,
// so an index built earlier is seen as old. Cached stream descriptors, converters and the clothing
// and decal lists are not touched.
void content_catalogue_clear() {
  Catalogue& c = cat();
  for (int i = 0; i < c.script_count; ++i) entry_reset(&c.scripts[i]);
  for (int i = 0; i < c.file_count; ++i) entry_reset(&c.files[i]);
  c.script_count = 0;
  c.file_count = 0;
  changed();
}

uint32_t content_version() { return cat().version; }
// For a change made outside the functions here, such as through the writable pointer from
// content_file_find_name: the CRC index holds copies and would not notice it.
void content_version_invalidate() { changed(); }

// ---- Lookups -------------------------------------------------------------------

int content_entry_count() { return cat().script_count + cat().file_count; }

// With 3 scripts, index 2 is the last script and index 3 the first file. Adding or removing a
// script therefore shifts the combined index of every file.
const ContentEntry* content_entry_at(int index) {
  Catalogue& c = cat();
  if (index < 0) return nullptr;
  if (index < c.script_count) return &c.scripts[index];
  return content_file_at(index - c.script_count);
}

const ContentEntry* content_find_crc(uint32_t crc, int64_t size) {
  Catalogue& c = cat();
  // The index is rebuilt at the first lookup after a change, so adding many files in a row costs
  // one sort and not one for each file.
  if (!c.by_crc_built || c.by_crc_version != c.version) {
    c.by_crc.clear();
    int n = content_entry_count();
    c.by_crc.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) c.by_crc.push_back({content_entry_at(i)->crc, i});
    // The stable sort keeps equal CRCs in catalogue order, so a script is found before a file with
    // the same CRC.
    std::stable_sort(c.by_crc.begin(), c.by_crc.end(),
                     [](const CrcKey& a, const CrcKey& b) { return a.crc < b.crc; });
    c.by_crc_version = c.version;
    c.by_crc_built = true;
  }
  auto it = std::lower_bound(c.by_crc.begin(), c.by_crc.end(), crc,
                             [](const CrcKey& k, uint32_t value) { return k.crc < value; });
  for (; it != c.by_crc.end() && it->crc == crc; ++it) {
    const ContentEntry* e = content_entry_at(it->index);
    // A negative size accepts any entry with this CRC. Otherwise the size must match too, and the
    // walk goes on through the entries sharing the CRC.
    if (e && (size < 0 || e->size == size)) return e;
  }
  return nullptr;
}

// ---- Streamed reads ---------------------------------------------------------------

bool content_streamed_read(const ContentEntry& entry, int64_t offset, size_t length, uint8_t* out) {
  if (!entry.streamed || offset < 0 || offset + static_cast<int64_t>(length) > entry.size) return false;
  int fd = stream_open(entry.path);
  if (fd < 0) return false;
  ContentFileStamp now;
  // Refuses a file that has changed since it was added, as its bytes would no longer fit the CRC
  // announced for the entry. The check is repeated on each read because the descriptor may have
  // been open for a long time.
  if (!content_file_stamp_of(fd, &now) || !content_file_stamp_equal(now, entry.stamp)) return false;
  size_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, out + done, length - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    // An interrupted read is tried again. Any other failure returns false, and the output buffer
    // may then be partly filled.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void content_stream_cache_close_all() {
  // Without this a first call would find zeroed slots and close descriptor 0, which does not
  // belong to the cache.
  stream_init();
  for (StreamSlot& s : cat().stream) {
    if (s.fd >= 0) close(s.fd);
    s.fd = -1;
    s.path[0] = '\0';
    s.stamp = 0;
  }
}

// Gives an empty string for a free slot as well as for a number out of range, so the result is
// never null.
const char* content_stream_cache_path(int slot) {
  stream_init();
  if (slot < 0 || slot >= CONTENT_STREAM_CACHE_SLOTS) return "";
  return cat().stream[slot].path;
}

// ---- Converters ------------------------------------------------------------------

void content_converters_set(const ContentConverters* converters) {
  // The set of functions is copied, so the caller's struct need not outlive the call. Null removes
  // the converters; files added after that are kept as they are.
  cat().converters = converters ? *converters : ContentConverters{};
}

bool content_animation_check(const char* client_name, const char* file_name) {
  Catalogue& c = cat();
  ContentEntry* e = content_file_find_name(client_name);
  // A name not in the catalogue gives false. An entry without bytes in memory, which is the
  // streamed kind, gives true unchecked.
  if (!e || !e->data) return e != nullptr;
  if (!c.converters.validate_ifp) return true;
  int animations = 0;
  char reason[128] = "";
  if (c.converters.validate_ifp(e->data->data(), e->data->size(), &animations, reason, sizeof reason)) {
    printf("ANIM: %s - %d animation%s, %lu bytes\n", file_name, animations, animations == 1 ? "" : "s",
           static_cast<unsigned long>(e->data->size()));
    return true;
  }
  printf("ANIM: %s is not a usable GTA III / Vice City IFP (%s) - not sent. (San Andreas ANP3 files do not work "
         "here.)\n",
         file_name, reason);
  const char* names[] = {client_name};
  // Removes each entry of this name and may move later ones into its place, so the entry pointer
  // above must not be used after this call.
  content_files_remove_names(names, 1);
  return false;
}

// ---- Clothing and decals ---------------------------------------------------------

const char* content_clothing_item_find(const char* name) {
  // Ignores letter case but returns the stored spelling, so a search for "HAT" can give back
  // "hat". The pointer leads into the list and loses its meaning once the list is cleared and
  // filled again.
  Catalogue& c = cat();
  if (!name[0]) return nullptr;
  for (int i = 0; i < c.clothing_count; ++i)
    if (strcasecmp(c.clothing[i], name) == 0) return c.clothing[i];
  return nullptr;
}

bool content_clothing_item_exists(const char* name) { return content_clothing_item_find(name) != nullptr; }

bool content_decal_exists(const char* name) { return name_list_has(cat().decals, cat().decal_count, name); }
int content_clothing_item_count() { return cat().clothing_count; }
int content_decal_count() { return cat().decal_count; }

bool content_clothing_item_add(const char* name) {
  Catalogue& c = cat();
  // Refuses empty, overlong (more than 31 characters) and known names, and a full list. Since the
  // lookup ignores letter case, "Hat" is a duplicate of "hat".
  if (!name[0] || strlen(name) >= sizeof c.clothing[0] || content_clothing_item_exists(name) ||
      c.clothing_count >= CONTENT_CLOTHING_MAX)
    return false;
  snprintf(c.clothing[c.clothing_count++], sizeof c.clothing[0], "%s", name);
  return true;
}

bool content_decal_add(const char* name) {
  Catalogue& c = cat();
  // Same rules as for clothing, but the wider field allows 39 characters.
  if (!name[0] || strlen(name) >= sizeof c.decals[0] || content_decal_exists(name) ||
      c.decal_count >= CONTENT_DECALS_MAX)
    return false;
  snprintf(c.decals[c.decal_count++], sizeof c.decals[0], "%s", name);
  return true;
}

// Setting the count is enough, because the searches stop there and the next add overwrites the old
// text.
void content_clothing_items_clear() { cat().clothing_count = 0; }
void content_decals_clear() { cat().decal_count = 0; }

// ---- The network side's view ------------------------------------------------------

namespace {

int source_count() { return content_entry_count(); }

// Uses the combined numbering, so the network side sees scripts first and then files in one list.
// False for an index out of range leaves the output untouched.
bool source_get(int index, NetContentEntry* out) {
  const ContentEntry* e = content_entry_at(index);
  if (!e) return false;
  // Clients ask for files by CRC, so the old form's file number is the CRC.
  out->file_id = e->crc;
  out->crc = e->crc;
  out->size = e->size;
  out->not_auto_run = e->not_auto_run ? 1 : 0;
  out->name = e->name;
  return true;
}

const NetContentSource CATALOGUE_SOURCE = {source_count, source_get};

}  // namespace

// Only the address of a static table is handed over, so it stays valid for the whole run, and its
// functions read the catalogue as it is at the time of each call.
void content_catalogue_attach() { net_content_set_source(&CATALOGUE_SOURCE); }
