/*
 * One table maps a system error number to a German and an English text, so the message returned as
 * a string and the error thrown with a path always agree. The German text is the primary one, and
 * the English one travels only with the thrown error.
 */
#include "run/FileError.h"

#include <cerrno>
#include <utility>

#include "numerics/RunError.h"

namespace nlayered {

namespace {

struct FileMessage {
    std::string german;
    std::string english;
};

FileMessage FileMessageOf(int error, bool creating) {
    switch (error) {
        case ENOENT:
            if (creating) return {"Ungültiger Dateiname", "Invalid file name"};
            return {"Datei nicht gefunden", "File not found"};
        case ENOTDIR:
        case ENAMETOOLONG:
            return {"Ungültiger Dateiname", "Invalid file name"};
        case EMFILE:
        case ENFILE:
            return {"Zu viele geöffnete Dateien", "Too many open files"};
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return {"Dateizugriff verweigert", "File access denied"};
        default:
            return {"E/A-Fehler " + std::to_string(error), "I/O error " + std::to_string(error)};
    }
}

}  // namespace

std::string FileErrorMessage(int error, bool creating) { return FileMessageOf(error, creating).german; }

void ThrowFileError(int error, bool creating, const std::string& path) {
    FileMessage message = FileMessageOf(error, creating);
    // Only english is moved from, so the order in which the arguments are evaluated does not
    // matter.
    throw RunError(message.german, std::move(message.english), path);
}

std::string PathInDirectory(const std::string& directory, const std::string& name) {
    // An empty directory leaves the name as it is. Otherwise a slash is added only where none ends
    // the directory: "out" and "out/" with "a.dat" both give "out/a.dat".
    if (directory.empty()) return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

}  // namespace nlayered
