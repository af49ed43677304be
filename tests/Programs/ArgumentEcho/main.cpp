// Writes each of its arguments to standard output, each followed by a NUL byte, so
// a test can see exactly which words a shell handed over.
#include <cstdio>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::fputs(argv[i], stdout);
        std::fputc('\0', stdout);
    }
    return 0;
}
