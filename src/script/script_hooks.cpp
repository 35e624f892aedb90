#include "script/script_hooks.h"




