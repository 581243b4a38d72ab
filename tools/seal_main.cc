// Placeholder sealer.
int main() { return 1; }
