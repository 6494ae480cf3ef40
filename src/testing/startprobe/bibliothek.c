// A library the update tests link a program against under a name that no machine has.
int korbel_probe_wert(void) { return 0; }
