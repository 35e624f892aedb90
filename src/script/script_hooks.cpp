#include "script/script_hooks.h"

void script_globals_register(HSQUIRRELVM) {}



void content_custom_models_clear() {}
void content_folder_first_pass(const char*, int32_t*, size_t, size_t* vehicle_count, int32_t*, size_t,
                               size_t* weapon_count) {
  *vehicle_count = 0;
  *weapon_count = 0;
}
void content_custom_objects_report() {}
void content_custom_vehicles_remove(const int32_t*, size_t) {}
void content_custom_weapons_remove(const int32_t*, size_t) {}
