/* Two generated libraries with the prefixes a_ and b_ in one program. */
#include <stdio.h>
#include <string.h>

int app_a_roundtrip(const char* dir);
int app_b_roundtrip(const char* dir);

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (app_a_roundtrip(argv[1]) != 0 || app_b_roundtrip(argv[2]) != 0) {
        fprintf(stderr, "a roundtrip through one of the two apps failed\n");
        return 1;
    }
    return 0;
}
