#include <cstdio>

int main() {
    std::puts("tzk-host");
    return 0;
}
