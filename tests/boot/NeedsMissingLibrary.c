/* A library whose NEEDED entry cannot be resolved once it is copied away from its dependency. */
int jvmprobeNeedsDependency(void);
int jvmprobeNeedy(void) { return jvmprobeNeedsDependency(); }
