// The manifest lines of custom content: the <vehicle>, <skin>, <object> and
// <weapon> lines of a folder's Script.xml, with the files they name (models,
// texture dictionaries, collision files, a handling text, a weapon data
// line), in a throwaway working folder. The input is split at lines "---":
// the first part is Script.xml, the next ones become m.dff, m.txd, m.col,
// m.han and w.dat in the folder (a missing part leaves an empty file). The
// first pass runs as a folder load runs it; the folder then unloads, and
// every model and weapon it declared must be gone, with the weapon data
// table as it was before.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "content/content_custom.h"
#include "fuzz_work_folder.h"
#include "content/content_weapons.h"
#include "script/script_hooks.h"
#include "script/script_vm.h"
#include "world/world_setup.h"
#include "world/world_state.h"

namespace {

const char* const PART_FILES[] = {"Scripts/f/Script.xml", "Scripts/f/m.dff", "Scripts/f/m.txd",
                                  "Scripts/f/m.col",      "Scripts/f/m.han", "Scripts/f/w.dat"};
constexpr size_t PART_COUNT = sizeof PART_FILES / sizeof PART_FILES[0];
// Rows of the weapon data table compared around a folder: every weapon id a
// <weapon> line can name, and more.
constexpr int WEAPON_ROWS_CHECKED = 80;

void write_file(const char* path, const char* data, size_t size) {
  FILE* f = fopen(path, "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

void set_up_once() {
  static bool done = false;
  if (done) return;
  fuzz_work_folder_enter("/tmp/qm-fuzz-manifest-XXXXXX",
                         {PART_FILES[0], PART_FILES[1], PART_FILES[2], PART_FILES[3], PART_FILES[4], PART_FILES[5]});
  world_state_init();
  // Weapon lines define WEP_ globals in the VM.
  if (!script_vm_start()) abort();
  done = true;
}

void write_parts(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (size_t part = 0; part < PART_COUNT; ++part) {
    if (start > text.size()) {
      write_file(PART_FILES[part], "", 0);
      continue;
    }
    size_t end = part == PART_COUNT - 1 ? std::string::npos : text.find("\n---\n", start);
    if (end == std::string::npos) end = text.size();
    write_file(PART_FILES[part], text.data() + start, end - start);
    start = end + 5;
  }
}

struct WeaponRows {
  WeaponDataRow row[WEAPON_ROWS_CHECKED];
  bool present[WEAPON_ROWS_CHECKED];
};

void weapon_rows_take(WeaponRows* r) {
  memset(r, 0, sizeof *r);
  for (int i = 0; i < WEAPON_ROWS_CHECKED; ++i) r->present[i] = world_weapon_data_row_get(i, &r->row[i]);
}

bool weapon_rows_same(const WeaponRows& a, const WeaponRows& b) {
  for (int i = 0; i < WEAPON_ROWS_CHECKED; ++i) {
    if (a.present[i] != b.present[i]) return false;
    if (a.present[i] && (memcmp(a.row[i].value, b.row[i].value, sizeof a.row[i].value) != 0 ||
                         memcmp(a.row[i].set, b.row[i].set, sizeof a.row[i].set) != 0))
      return false;
  }
  return true;
}

[[noreturn]] void finding(const char* what) {
  fprintf(stderr, "manifest: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  set_up_once();
  write_parts(data, size);

  WeaponRows before;
  weapon_rows_take(&before);
  // Room for every model and weapon the tables hold, as a folder load has.
  static int32_t keys[CUSTOM_MODELS_MAX], weapons[CUSTOM_WEAPONS_MAX];
  size_t key_count = 0, weapon_count = 0;
  content_folder_first_pass("f", keys, CUSTOM_MODELS_MAX, &key_count, weapons, CUSTOM_WEAPONS_MAX, &weapon_count);
  content_custom_objects_report();

  for (size_t i = 0; i < key_count; ++i)
    if (content_custom_model_index_by_key(keys[i]) < 0) finding("a declared model has no transport key");
  for (int i = 0; i < content_custom_model_count(); ++i) {
    const CustomModel* m = content_custom_model_at(i);
    if (m->file_count < 1 || m->file_count > CUSTOM_MODEL_FILES_MAX) finding("a model kept with no files");
    if (memchr(m->model_name, 0, sizeof m->model_name) == nullptr ||
        memchr(m->descriptor, 0, sizeof m->descriptor) == nullptr)
      finding("a model name without its end");
  }

  content_custom_vehicles_remove(keys, key_count);
  content_custom_weapons_remove(weapons, weapon_count);
  if (content_custom_model_count() != 0) finding("models stayed after their folder went");
  for (int i = 0; i < CUSTOM_WEAPONS_MAX; ++i)
    if (content_custom_weapon_at(i)) finding("a weapon stayed after its folder went");
  WeaponRows after;
  weapon_rows_take(&after);
  if (!weapon_rows_same(before, after)) finding("the weapon data table changed after the folder went");
  return 0;
}
