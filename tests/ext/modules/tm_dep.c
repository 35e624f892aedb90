/* A library that tm_needs links against; tests leave it out on purpose. */
__attribute__((visibility("default"))) int tm_dep_value(void) { return 7; }
