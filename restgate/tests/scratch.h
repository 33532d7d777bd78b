// A scratch folder for one test, removed with everything in it.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace restgate::test {

class Scratch {
public:
    Scratch()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "restgate-test-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the directory; on
        // failure m_dir is empty and path(name) becomes "/" + name.
        m_dir = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~Scratch()
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_dir, ec);
    }
    // Copies are refused so that only one object removes the folder.
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    std::string path(const std::string &name) const { return m_dir + "/" + name; }
    std::string write(const std::string &name, const std::string &text, mode_t mode = 0600) const
    {
        std::string p = path(name);
        std::ofstream(p, std::ios::binary) << text;
        // The temporary stream above is closed by now, so the mode is set on the finished file.
        chmod(p.c_str(), mode);
        return p;
    }
    std::string read(const std::string &name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        // Reads the whole file as bytes; a file that is not there reads as an empty string.
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    std::string m_dir;
};

} // namespace restgate::test
