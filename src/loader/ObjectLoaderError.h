#pragma once

#include <exception>
#include <string>

// The errors of a load. The object loader catches the two special kinds from its format loaders: "format not
// recognized" makes it try the next format, "could not open file" ends the load like any other error.
class ObjectLoaderError : public std::exception {
public:
    explicit ObjectLoaderError(std::string message) : message_(std::move(message)) {}
    // Appends " (line N)" when line is 0 or more; a negative line (usually -1) appends nothing.
    ObjectLoaderError(std::string message, int line);
    ~ObjectLoaderError() override = default;

    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The file cannot be opened or read.
class ObjectLoaderErrorCouldNotOpenFile : public ObjectLoaderError {
public:
    using ObjectLoaderError::ObjectLoaderError;
};

// The file is not in the format loader's format; the object loader then tries the next format.
class ObjectLoaderErrorFormatNotRecognized : public ObjectLoaderError {
public:
    using ObjectLoaderError::ObjectLoaderError;
};
