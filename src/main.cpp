// The savrun executable: the desktop application, or the voice engine when
// the first argument is "--motor-voz".
#include <string>
#include <vector>

#include "shell/startup.h"
#include "voz/engine.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (savrun::shell::selects_voice_engine(args)) return savrun::voz::voice_engine_main();
    return savrun::shell::run_app();
}
