#include "script/script_hooks.h"

void script_element_methods_register(HSQUIRRELVM) {}

void script_element_data_clear_all() {}
void script_timers_free_all() {}
void script_hashtables_release_all() {}
void script_remote_functions_forget_all() {}
void script_xml_pools_mark_empty() {}

void script_timers_run_due() {}

