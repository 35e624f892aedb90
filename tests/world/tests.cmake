# Tests of src/world.
