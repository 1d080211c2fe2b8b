/* A shared library that is not the module: it has no VwGetRtns. */
int QxVw3DummyNotAnEntryPoint(void) { return 0; }
