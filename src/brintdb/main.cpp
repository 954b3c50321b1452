#include <cstdio>
#include <cstring>

// Until the command-line frame lands, the program only knows its version.
int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::printf("brintdb %s\n", BRINTDB_VERSION);
        return 0;
    }
    std::fprintf(stderr, "error: no commands are available in this build\n");
    return 2;
}
