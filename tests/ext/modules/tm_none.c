/* A shared library that is neither a module nor a plugin. */
#include <quillmark/qm_module.h>

QM_MODULE_EXPORT int tm_nothing(void) { return 0; }
