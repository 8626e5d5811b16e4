#pragma once
// The messages of failed file operations.

#include <string>

namespace nlayered {

// The user-visible text for a system error number from opening, reading,
// writing or closing a file. `creating` tells that the failed call was creating
// the file, for which a missing path means the directory is gone rather than
// the file.
std::string FileErrorMessage(int error, bool creating = false);

// `path`, the file's full path, goes with the error as its detail.
[[noreturn]] void ThrowFileError(int error, bool creating = false, const std::string& path = {});

// `name` in `directory` as the user would type it.
std::string PathInDirectory(const std::string& directory, const std::string& name);

}  // namespace nlayered
