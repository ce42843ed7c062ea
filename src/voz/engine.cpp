#include "voz/engine.h"

#include <cstdio>

#include "base/error.h"

namespace savrun::voz {

int voice_engine_main() {
    // This build carries no speech recognition: no session can start.
    const base::AppError error("VOZ_ENGINE_UNAVAILABLE", "El motor de voz no está disponible en esta versión de Savrun");
    std::fprintf(stderr, "%s\n", error.into_string().c_str());
    return 1;
}

}  // namespace savrun::voz
