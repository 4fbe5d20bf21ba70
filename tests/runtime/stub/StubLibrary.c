/* A stand-in library for the binding tests: it exports the first two sound
   processing entries and one name of its own, and nothing else. */
void* soundtouch_createInstance(void) { return 0; }
void soundtouch_destroyInstance(void* h) { (void)h; }
int wodex_stub_present(void) { return 42; }
