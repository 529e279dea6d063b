// Links one layer of the program whole, with nothing above it.
int main() { return 0; }
