#pragma once

namespace quorvane::lib {

// The program: panic hook, shell services, set-up, handlers, application context, event loop.
// Never returns; the process ends from inside the loop (or with exit code 101 when start-up fails).
[[noreturn]] void run();

// The executable's entry: runs the program and nothing else.
[[noreturn]] void executable_main();

}  // namespace quorvane::lib
