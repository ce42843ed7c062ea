// The voice engine: the role of the executable started with "--motor-voz".
// It reads order lines on its standard input, does one piece of work and
// reports it as event lines on its standard output.
#pragma once

namespace savrun::voz {

// Runs the engine in this process and answers its exit status: 0 when the
// session finished, 1 on any error.
int voice_engine_main();

}  // namespace savrun::voz
