package qvsys;

public final class SysThing {}
