// The files an owner writes by hand, often copied from another machine:
// server.conf, QM/content.xml, QM/data/carcols.dat, QM/data/weapon.dat and a
// folder's Script.xml, and the line-attribute reader they share. The first
// input byte chooses the reader, the rest is the file. Everything runs in a
// throwaway working folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_work_folder.h"
#include "script/script_folders.h"
#include "script/script_vm.h"
#include "server/config.h"
#include "world/world_setup.h"
#include "world/world_state.h"
#include "world/world_xml_line.h"

namespace {

void write_file(const char* path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path, "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

void enter_work_folder() {
  static bool entered = false;
  if (entered) return;
  fuzz_work_folder_enter("/tmp/qm-fuzz-files-XXXXXX", {"server.conf", "QM/content.xml", "QM/data/carcols.dat",
                                                     "QM/data/weapon.dat", "Scripts/f/Script.xml"});
  entered = true;
}

// Every attribute reader over each line, with output buffers from one byte
// up, so that a cut at the buffer's end is exercised at every length.
void read_lines(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    const char* l = line.c_str();
    for (size_t n = 1; n <= 8; ++n) {
      char* small = static_cast<char*>(malloc(n));
      xml_line_tag(l, small, n);
      xml_line_attr(l, "name", small, n);
      xml_line_attr(l, "", small, n);
      free(small);
    }
    int32_t i = 0;
    float f = 0;
    xml_line_attr_int(l, "id", &i);
    xml_line_attr_float(l, "x", &f);
    xml_line_has(l, "<script");
    start = end + 1;
  }
}

void read_config(const uint8_t* data, size_t size) {
  write_file("server.conf", data, size);
  Config config;
  config_set_defaults(&config);
  config_load(&config, "server.conf");
  // The same text fed line by line, as the reader hands lines on.
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    config_apply_line(&config, text.substr(start, end - start).c_str());
    start = end + 1;
  }
}

void read_script_manifest(const uint8_t* data, size_t size) {
  static bool vm = false;
  if (!vm) {
    if (!script_vm_start()) abort();
    vm = true;
  }
  write_file("Scripts/f/Script.xml", data, size);
  script_folder_load("f");
  script_folder_unload("f");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  enter_work_folder();
  static bool state = false;
  if (!state) {
    world_state_init();
    state = true;
  }
  const uint8_t* file = data + 1;
  size_t file_size = size - 1;
  switch (data[0] % 6) {
    case 0:
      read_config(file, file_size);
      break;
    case 1:
      write_file("QM/content.xml", file, file_size);
      world_state_init();
      world_content_load("QM/content.xml");
      break;
    case 2:
      write_file("QM/data/carcols.dat", file, file_size);
      world_carcols_load();
      break;
    case 3:
      write_file("QM/data/weapon.dat", file, file_size);
      world_weapon_file_read("QM/data/weapon.dat", -1, nullptr);
      world_weapon_file_read("QM/data/weapon.dat", 2, "colt");
      break;
    case 4:
      read_script_manifest(file, file_size);
      break;
    default:
      read_lines(file, file_size);
      break;
  }
  return 0;
}
