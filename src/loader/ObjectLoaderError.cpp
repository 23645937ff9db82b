#include "loader/ObjectLoaderError.h"

ObjectLoaderError::ObjectLoaderError(std::string message, int line) : message_(std::move(message)) {
    if (line >= 0) {
        message_ += " (line " + std::to_string(line) + ")";
    }
}
