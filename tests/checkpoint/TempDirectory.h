/*
 * Gives a test its own scratch directory, with helpers that read and write whole files in it by
 * name.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

// A fresh directory under the system's temporary directory, removed with everything in it at destruction.
class TempDirectory {
public:
    TempDirectory() {
        std::random_device random;
        for (;;) {
            path_ = std::filesystem::temp_directory_path() / ("dov-checkpoint-" + std::to_string(random()));
            // Returns false when the directory already exists, so a name in use is never adopted
            // and another number is drawn.
            if (std::filesystem::create_directory(path_)) {
                break;
            }
        }
    }
    ~TempDirectory() {
        std::error_code ignored;
        // The overload with an error code reports failures without throwing, which matters in a
        // destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string string() const { return path_.string(); }

    // A missing file also reads as an empty string.
    std::string read(const std::string& file) const {
        std::ifstream in(path_ / file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write(const std::string& file, const std::string& content) const {
        std::ofstream(path_ / file, std::ios::binary) << content;
    }

private:
    std::filesystem::path path_;
};
