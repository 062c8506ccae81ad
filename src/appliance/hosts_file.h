#pragma once

#include <string>

#include "system/error.h"

namespace zelkora::appliance {

// Replaces the whole content of the existing file at `path` (a symbolic link is followed) with
// `content`, such that the file is never lost or left half-written:
// - the content goes to a temporary file beside it, which takes the file's owner and mode and
//   is then renamed over it;
// - where that cannot work (the file is a mount point of its own, as /etc/hosts inside a
//   container, or its directory is read-only or the owner cannot be given), the file is
//   rewritten in place: its space is reserved first, and a failed write puts the old content
//   back;
// - on any failure the old content stays and no temporary file is left.
// Errors read "failed to open file <path>, error : <cause>", "failed to write date to file
// <path>, error : <cause>" or "failed to close file <path>, error : <cause>".
Status ReplaceFileContent(const std::string& path, const std::string& content);

}  // namespace zelkora::appliance
