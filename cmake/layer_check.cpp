// Entry point of the layer checks: the program only has to link.
int main() { return 0; }
