// The program that compiles the test programs' precompiled header (cmake/Quenz.cmake). It is never
// run; only its header is used.
int main() { return 0; }
