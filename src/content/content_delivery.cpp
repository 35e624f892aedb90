// The custom model catalogue and the custom weapon list as the clients
// receive them, and the model files as the chunk sender and the media
// server see them.
#include "content/content_delivery.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "content/content_custom.h"
#include "content/content_link.h"
#include "content/content_weapons.h"
#include "net/net_buffer.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"

namespace {

// Counted texts on the wire: never more than the field holds, and never
// more than a length byte can say.
size_t field_length(const char* text, size_t field_size) {
  size_t n = strnlen(text, field_size - 1);
  return n > 255 ? 255 : n;
}

void write_counted(Writer& w, const char* text, size_t field_size) {
  size_t n = field_length(text, field_size);
  w.u8(static_cast<uint8_t>(n));
  w.write_bytes(text, n);
}

// ---- Model files for the senders --------------------------------------------

// The senders copy what they need at once (the chunk bytes, the index entry),
// so one entry per purpose, filled on demand, is all the view there is.
void entry_fill(const CustomModelFile& f, ContentEntry* e) {
  *e = ContentEntry{};
  memcpy(e->name, f.name, CUSTOM_FILE_NAME_SIZE);
  e->name[CUSTOM_FILE_NAME_SIZE - 1] = 0;
  e->crc = f.crc;
  e->size = f.size;
  e->data = f.data;
  e->streamed = !f.data && f.path[0];
  memcpy(e->path, f.path, sizeof e->path);
  e->path[sizeof e->path - 1] = 0;
  e->stamp = f.stamp;
}

// A file item of a model named by a client: key and item are checked here,
// whatever the request carried.
const ContentEntry* model_file_by_key(int32_t key, int item) {
  static ContentEntry entry;
  const CustomModel* m = content_custom_model_at(content_custom_model_index_by_key(key));
  if (!m || item < 0 || item >= m->file_count || item >= CUSTOM_MODEL_FILES_MAX) return nullptr;
  entry_fill(m->files[item], &entry);
  return &entry;
}

// The media index walks every file slot of every model; empty slots are
// skipped by their null.
int model_file_slots() { return content_custom_model_count() * CUSTOM_MODEL_FILES_MAX; }

const ContentEntry* model_file_slot(int index) {
  static ContentEntry entry;
  if (index < 0) return nullptr;
  const CustomModel* m = content_custom_model_at(index / CUSTOM_MODEL_FILES_MAX);
  int item = index % CUSTOM_MODEL_FILES_MAX;
  if (!m || item >= m->file_count) return nullptr;
  entry_fill(m->files[item], &entry);
  return &entry;
}

const ContentModelSource MODEL_FILES = {model_file_by_key, model_file_slots, model_file_slot};

// ---- The catalogue --------------------------------------------------------------

// A model whose key is not its id names its id in the label, so the client
// knows which model the key stands for.
void entry_label(const CustomModel& m, char* out, size_t size) {
  char descriptor[CUSTOM_NAME_SIZE];
  memcpy(descriptor, m.descriptor, sizeof descriptor);
  descriptor[sizeof descriptor - 1] = 0;
  if (m.key != m.id)
    snprintf(out, size, "#%d|%s", m.id, descriptor);
  else
    snprintf(out, size, "%s", descriptor);
}

size_t entry_write(const CustomModel& m, uint8_t* out, size_t capacity) {
  Writer w(out, capacity);
  w.i32(m.key);
  write_counted(w, m.model_name, sizeof m.model_name);
  char label[64];
  entry_label(m, label, sizeof label);
  write_counted(w, label, sizeof label);
  int files = m.file_count < 0 ? 0 : m.file_count > CUSTOM_MODEL_FILES_MAX ? CUSTOM_MODEL_FILES_MAX : m.file_count;
  w.u8(static_cast<uint8_t>(files));
  for (int i = 0; i < files; ++i) {
    const CustomModelFile& f = m.files[i];
    w.u32(f.crc);
    w.i32(f.size);
    write_counted(w, f.name, sizeof f.name);
  }
  return w.ok ? w.size() : 0;
}

struct Packet {
  std::vector<uint8_t> bytes;
  uint16_t entries = 0;
};

void packet_head(Packet* p, uint8_t flags) {
  Writer w(p->bytes.data(), MODEL_CATALOGUE_HEAD);
  w.u16(p->entries);
  w.u8(flags);
}

void emit_to_player(const uint8_t* payload, size_t size, void* user) {
  net_out_to_player(*static_cast<int32_t*>(user), ID_MODEL_CATALOGUE, payload, size);
}

}  // namespace

void content_delivery_attach() { content_model_source_set(&MODEL_FILES); }

int content_model_catalogue_build(ContentPacketEmit emit, void* user) {
  std::vector<Packet> packets(1);
  packets[0].bytes.resize(MODEL_CATALOGUE_HEAD);
  // One entry at most: key, name, label, six files of the longest names.
  uint8_t entry[4 + 1 + CUSTOM_NAME_SIZE + 1 + 64 + 1 + CUSTOM_MODEL_FILES_MAX * (4 + 4 + 1 + CUSTOM_FILE_NAME_SIZE)];
  int count = content_custom_model_count();
  for (int i = 0; i < count; ++i) {
    const CustomModel* m = content_custom_model_at(i);
    if (!m || m->key < 0 || m->key >= CUSTOM_KEYS) continue;
    size_t n = entry_write(*m, entry, sizeof entry);
    if (n == 0) continue;
    Packet* p = &packets.back();
    if (p->entries > 0 && (p->bytes.size() + n > MODEL_CATALOGUE_PACKET_MAX || p->entries == 0xFFFF)) {
      packets.emplace_back();
      p = &packets.back();
      p->bytes.resize(MODEL_CATALOGUE_HEAD);
    }
    p->bytes.insert(p->bytes.end(), entry, entry + n);
    ++p->entries;
  }
  for (size_t i = 0; i < packets.size(); ++i) {
    uint8_t flags = (i == 0 ? MODEL_CATALOGUE_FIRST : 0) | (i + 1 < packets.size() ? MODEL_CATALOGUE_MORE : 0);
    packet_head(&packets[i], flags);
    emit(packets[i].bytes.data(), packets[i].bytes.size(), user);
  }
  return static_cast<int>(packets.size());
}

void content_model_catalogue_send(int32_t player) {
  if (!net_out_player_active(player)) return;
  content_model_catalogue_build(emit_to_player, &player);
}

// ---- The weapon list ---------------------------------------------------------------

size_t content_weapon_list_build(uint8_t* out, size_t capacity) {
  if (capacity > WEAPON_LIST_MAX) capacity = WEAPON_LIST_MAX;
  if (capacity < 1) return 0;
  size_t used = 1;
  uint8_t count = 0;
  uint8_t entry[3 + 4 + 3 + 1 + CUSTOM_WEAPON_NAME_SIZE + 3 * (1 + CUSTOM_WEAPON_FILE_SIZE)];
  bool any = false;
  for (int i = 0; i < CUSTOM_WEAPONS_MAX; ++i) {
    const CustomWeapon* cw = content_custom_weapon_at(i);
    if (!cw) continue;
    any = true;
    if (cw->id < 0 || cw->id > 255) continue;
    Writer w(entry, sizeof entry);
    w.u8(static_cast<uint8_t>(cw->id));
    w.u8(cw->slot >= 0 && cw->slot < 255 ? static_cast<uint8_t>(cw->slot) : WEAPON_LIST_REPLACEMENT_SLOT);
    w.u8(0);
    w.i32(cw->model);
    w.write_bytes(cw->rgb, 3);
    write_counted(w, cw->name, sizeof cw->name);
    write_counted(w, cw->shot_sound, sizeof cw->shot_sound);
    write_counted(w, cw->reload_sound, sizeof cw->reload_sound);
    write_counted(w, cw->hud_icon, sizeof cw->hud_icon);
    if (!w.ok) continue;
    // The first weapon that does not fit ends the list.
    if (used + w.size() > capacity || count == 255) break;
    memcpy(out + used, entry, w.size());
    used += w.size();
    ++count;
  }
  if (!any) return 0;
  out[0] = count;
  return used;
}

void content_weapon_list_send(int32_t slot) {
  static uint8_t list[WEAPON_LIST_MAX];
  size_t n = content_weapon_list_build(list, sizeof list);
  if (n) net_out_to_connection(slot, ID_WEAPON_LIST, list, n);
}
