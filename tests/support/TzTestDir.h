// A private scratch directory per test (mkdtemp), removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

// Creates a unique directory under the system temp directory, throwing if mkdtemp fails, and
// removes it recursively on destruction, ignoring errors. operator/ builds plain string paths
// inside it, which write and read use. Copying is deleted so only one owner removes the tree.
class TzTestDir {
public:
    TzTestDir() {
        // mkdtemp rewrites the XXXXXX in place, so the string's buffer must be writable.
        std::string pattern = (std::filesystem::temp_directory_path() / "tztest-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TzTestDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TzTestDir(const TzTestDir&) = delete;
    TzTestDir& operator=(const TzTestDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& text) const {
        // Names may hold subdirectories; they are created first.
        std::filesystem::create_directories(std::filesystem::path(*this / name).parent_path());
        std::ofstream(*this / name, std::ios::binary) << text;
    }
    // A file that cannot be opened yields empty text.
    std::string read(const std::string& name) const {
        std::ifstream in(*this / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string path_;
};
