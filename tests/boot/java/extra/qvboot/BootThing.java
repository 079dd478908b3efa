package qvboot;

public final class BootThing {}
