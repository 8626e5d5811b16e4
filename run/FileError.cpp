#include "run/FileError.h"

#include <cerrno>

#include "numerics/RunError.h"

namespace nlayered {

std::string FileErrorMessage(int error, bool creating) {
    switch (error) {
        case ENOENT:
            return creating ? "Ungültiger Dateiname" : "Datei nicht gefunden";
        case ENOTDIR:
        case ENAMETOOLONG:
            return "Ungültiger Dateiname";
        case EMFILE:
        case ENFILE:
            return "Zu viele geöffnete Dateien";
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return "Dateizugriff verweigert";
        default:
            return "E/A-Fehler " + std::to_string(error);
    }
}

void ThrowFileError(int error, bool creating, const std::string& path) {
    throw RunError(FileErrorMessage(error, creating), path);
}

std::string PathInDirectory(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

}  // namespace nlayered
