// A stand-in cmdpost for host tests: a shell script that records its argument vector (one argument per record,
// records ended by a NUL byte, runs by a line "--") and prints a canned reply chosen by the command.
#pragma once

#include "runner.h"
#include "scratch.h"

#include <string>
#include <vector>

namespace restgate::test {

class FakeCli {
public:
    // `cases` is the body of a shell "case "$cmd" in ... esac" over the last argument.
    explicit FakeCli(const std::string &cases)
    {
        std::string log = m_scratch.path("calls");
        // A run's record is put together first and appended with one write, so runs side by side do not mix.
        std::string script = "#!/bin/sh\n"
                             "rec='" + m_scratch.path("run.") + "'$$\n"
                             "{ printf '%s\\0' \"$@\"; printf -- '--\\n'; } > \"$rec\"\n"
                             "cat \"$rec\" >> '" + log + "'\n"
                             "rm -f \"$rec\"\n"
                             "for cmd in \"$@\"; do :; done\n"
                             "case \"$cmd\" in\n" + cases + "\nesac\n";
        m_saved = Cli();
        Cli().program = m_scratch.write("cmdpost.elf", script, 0700);
        Cli().cwd = m_scratch.path("");
    }
    ~FakeCli() { Cli() = m_saved; }
    FakeCli(const FakeCli &) = delete;
    FakeCli &operator=(const FakeCli &) = delete;

    // Every run's arguments, oldest first.
    std::vector<std::vector<std::string>> calls() const
    {
        std::vector<std::vector<std::string>> runs(1);
        std::string text = m_scratch.read("calls");
        std::size_t pos = 0;
        while (pos < text.size()) {
            if (text.compare(pos, 3, "--\n") == 0) {
                runs.emplace_back();
                pos += 3;
                continue;
            }
            auto end = text.find('\0', pos);
            runs.back().push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        runs.pop_back();
        return runs;
    }
    const Scratch &scratch() const { return m_scratch; }

private:
    Scratch m_scratch;
    CliConfig m_saved;
};

} // namespace restgate::test
