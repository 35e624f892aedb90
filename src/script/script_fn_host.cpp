// Global functions of the script host: folders and reloads.
#include "script/fn_bans.h"
#include "script/fn_starter.h"
#include "script/script_bind.h"
#include "script/script_folders.h"
#include "script/script_host.h"
#include "script/script_values.h"
#include "script/script_vm.h"

namespace {

// LoadScript(folder): loads at once, inside the calling script.
SQInteger sq_LoadScript(HSQUIRRELVM v) {
  const char* name = script_arg_string(v, 2, nullptr);
  sq_pushbool(v, name && script_folder_load(name) ? SQTrue : SQFalse);
  return 1;
}

SQInteger sq_UnloadScript(HSQUIRRELVM v) {
  const char* name = script_arg_string(v, 2, nullptr);
  sq_pushbool(v, name && script_folder_unload(name) ? SQTrue : SQFalse);
  return 1;
}

// Deferred to the next script tick: the calling script finishes first.
SQInteger sq_ReloadScripts(HSQUIRRELVM) {
  script_reload_request();
  return 0;
}

SQInteger sq_GetScripts(HSQUIRRELVM v) {
  std::vector<std::string> names = script_folder_names();
  sq_newarray(v, 0);
  for (const std::string& name : names) {
    sq_pushstring(v, name.c_str(), -1);
    sq_arrayappend(v, -2);
  }
  return 1;
}

const ScriptFunctionEntry HOST_FUNCTIONS[] = {
    SCRIPT_FN(ReloadScripts),
    SCRIPT_FN(LoadScript),
    SCRIPT_FN(UnloadScript),
    SCRIPT_FN(GetScripts),
};

}  // namespace

void script_host_functions_register(HSQUIRRELVM v) {
  script_value_functions_register(v);
  script_starter_functions_register(v);
  script_ban_functions_register(v);
  script_functions_register(v, HOST_FUNCTIONS, SCRIPT_COUNT(HOST_FUNCTIONS));
}
