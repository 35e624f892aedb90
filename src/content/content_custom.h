// Custom models: the vehicles, skins and map objects script folders add with
// <vehicle>, <skin> and <object> lines of their Script.xml. Each model keeps
// up to six files (models, textures, collision, a handling text) that every
// client downloads; newer game files are converted on the way in.
//
// Several models may name the same file on disk: the file cache keeps one
// copy of its bytes, shared by reference, so releasing one model (or a whole
// folder) never frees bytes another model, or a send in progress, still uses.
#pragma once
#include <cstddef>
#include <cstdint>

#include "content/content_catalogue.h"

const int CUSTOM_MODELS_MAX = 25000;
const int CUSTOM_MODEL_FILES_MAX = 6;
const int CUSTOM_KEYS = 65536;
const int32_t CUSTOM_KEY_FALLBACK_FIRST = 30000;
const size_t CUSTOM_NAME_SIZE = 24;       // at most 23 characters
const size_t CUSTOM_FILE_NAME_SIZE = 64;  // at most 63 characters
const int64_t CUSTOM_FILE_SIZE_MAX = 33554432;
const int32_t CUSTOM_VEHICLE_FIRST = 4000, CUSTOM_VEHICLE_LAST = 5499;
const int32_t CUSTOM_SKIN_FIRST = 200, CUSTOM_SKIN_LAST = 299;
const int32_t CUSTOM_OBJECT_FIRST = 1, CUSTOM_OBJECT_LAST = 26999;
const size_t CUSTOM_HANDLING_MAX = 262143;

enum CustomModelKind : uint8_t { CUSTOM_VEHICLE = 'v', CUSTOM_SKIN = 's', CUSTOM_OBJECT = 'o' };

struct CustomModelFile {
  char name[CUSTOM_FILE_NAME_SIZE];  // as the client stores it
  uint32_t crc;                      // of the bytes as sent
  int32_t size;
  ContentBytes data;                 // null for a streamed file
  bool loaded_by_this_model;
  char path[CONTENT_PATH_SIZE];      // streamed: where the bytes are read from
  ContentFileStamp stamp;            // streamed: the file as its CRC was taken
};

struct CustomModel {
  int32_t id;
  int32_t key;  // transport key: the id unless another kind has it
  CustomModelKind kind;
  char model_name[CUSTOM_NAME_SIZE];
  char descriptor[CUSTOM_NAME_SIZE];
  int file_count;
  CustomModelFile files[CUSTOM_MODEL_FILES_MAX];
};

int content_custom_model_count();
const CustomModel* content_custom_model_at(int index);
const CustomModel* content_custom_model_find(int32_t id, CustomModelKind kind);
// The first model declared with this transport key, -1 when none.
int content_custom_model_index_by_key(int64_t key);

// One manifest line of a folder (the parsers the first pass runs); false
// when the line added no model. key receives the new model's transport key.
bool content_custom_vehicle_parse(const char* line, const char* folder, int32_t* key);
bool content_custom_skin_parse(const char* line, const char* folder, int32_t* key);
bool content_custom_object_parse(const char* line, const char* folder, int32_t* key);
