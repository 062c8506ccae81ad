#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "system/error.h"

namespace zelkora::system {

// Writes all of `data` to `fd`, retrying short and interrupted writes.
bool WriteAll(int fd, std::string_view data);

// The whole content of `fileName`, or "failed to read data from file <f>, error : <cause>".
Result<std::string> ReadDataFromFile(const std::string& fileName);

// As ReadDataFromFile, but a file (or device or pipe) holding more than `limit` bytes is an
// error whose cause reads "the file is larger than <limit>", and no more than that is read.
Result<std::string> ReadDataFromFile(const std::string& fileName, std::size_t limit);

// "1 MiB", "64 KiB" or "100 bytes": a size limit as error texts name it.
std::string SizeText(std::size_t bytes);

// Replaces the content of `fileName` with `fileData` + "\n" (created 0755 & ~umask).
Status WriteDataToFile(const std::string& fileName, const std::string& fileData);

// Replaces the content of `path` with `data` exactly, creating it with `mode` & ~umask.
// Errors carry the system's reason.
Status WriteWholeFile(const std::string& path, const std::string& data, unsigned mode);

// Creates the single directory `dir` (0777 & ~umask) when missing; a failure is logged on
// stderr with a timestamp and otherwise ignored.
void CreateDir(const std::string& dir);

// "YYYY/MM/DD HH:MM:SS" in local time, the prefix of log lines and fatal stops.
std::string LogTimestamp();

// The user's home directory: $HOME, else the password database.
std::string HomeDirectory();

}  // namespace zelkora::system
