#ifndef PEXU_SIM_COMMAND_LINE_H_
#define PEXU_SIM_COMMAND_LINE_H_

#include <cstdint>
#include <string>

#include "sim/sim_options.h"

namespace pexu::sim {

/// What the pexu-sim command line asks for.
struct CommandLine {
  SimOptions options;
  bool help = false;
  bool version = false;
  bool background = false;  // return once every device listens, serving on
  std::string pid_file;     // where to write the serving process's PID
};

/// Reads the program's arguments. False with a one-line reason (never
/// holding a key text) on a bad option, a bad value or a stray argument.
bool ParseCommandLine(int argc, char* argv[], CommandLine* command_line,
                      std::string* error);

/// The text printed by --help: every option and the device's rules.
const char* UsageText();

/// The line printed by --version, e.g. "pexu-sim 2.1.0\n".
std::string VersionLine();

/// Reads a whole text as an unsigned 64-bit number, decimal or 0x-hex.
bool ParseNumber(const std::string& text, uint64_t* value);

/// Reads a command code given as a number or as a command word.
bool ParseCommandCode(const std::string& text, CommandCode* code);

}  // namespace pexu::sim

#endif  // PEXU_SIM_COMMAND_LINE_H_
