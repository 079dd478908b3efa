/* The dependency of NeedsMissingLibrary.c; agent homes under test never get a copy of it. */
int jvmprobeNeedsDependency(void) { return 1; }
