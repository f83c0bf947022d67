// Returns the fixed value 42 and reads or changes no other state.
int tesselSmoke() { return 42; }
