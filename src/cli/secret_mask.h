#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace zelkora::cli {

// True for the options whose values are secrets: the activation token, the proxy and
// repository passwords and the node join token.
bool IsSecretOption(const std::string& name);

// Overwrites with asterisks, in place in `argv` (the program's own, argv[0] the program), each
// value in `taken` that belongs to a secret option, so that other local users reading this
// process's command line see asterisks while it runs. `taken` indexes the arguments after the
// program name, as the parser reports them.
void MaskSecretValues(int argc, char** argv, const std::vector<TakenValue>& taken);

// MaskSecretValues on `argv`, for the parser to run as soon as it has taken the values of the
// command line, before any action runs (Actions::values_taken). The arguments must have been
// copied before.
ValuesTaken SecretMasker(int argc, char** argv);

}  // namespace zelkora::cli
