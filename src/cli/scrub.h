#pragma once

namespace zelkora::cli {

// Overwrites, in place, the values of the options that carry secrets (activation token, proxy
// and repository passwords, node join token), so that other local users reading this process's
// command line see asterisks while it runs. Call after the arguments have been copied.
void ScrubSecretArguments(int argc, char** argv);

}  // namespace zelkora::cli
