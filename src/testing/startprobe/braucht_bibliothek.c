// A program whose start the program loader refuses: it needs a library that is nowhere to be found.
int korbel_probe_wert(void);

int main(void) { return korbel_probe_wert(); }
