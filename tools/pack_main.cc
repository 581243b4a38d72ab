// Placeholder packer.
int main() { return 1; }
