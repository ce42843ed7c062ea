// The savrun executable: the desktop application, or the voice engine when
// the first argument is "--motor-voz".
#include <cstdio>

int main(int, char**) {
    std::fputs("Savrun: la aplicación de escritorio aún no está disponible\n", stderr);
    return 1;
}
