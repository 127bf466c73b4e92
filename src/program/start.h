#pragma once

namespace velmora {

// Main thread. Configures, builds and runs the application; the process ends
// inside (exit code 0, or 101 at a fatal stop).
[[noreturn]] void run(int argc, char** argv);

}
