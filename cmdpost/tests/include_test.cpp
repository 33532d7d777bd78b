// The directions between cmdpost's folders, read from the #include lines of its sources: the engine includes nothing
// of the console or the command files, the command files nothing of the console, and the small libraries nothing
// but the engine's session record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Rule {
    const char *pcFrom;
    std::vector<std::string> forbidden;
};

const Rule kRules[] = {
    {"engine", {"commands/", "console/"}},
    {"commands", {"console/"}},
    {"util", {"console/", "board/", "commands/"}},
};

TEST(IncludeDirections, NoFolderIncludesWhatItMustNot)
{
    const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
    for (const Rule &rule : kRules) {
        const fs::path dir = fs::path(CMDPOST_SOURCE_DIR) / rule.pcFrom;
        ASSERT_TRUE(fs::is_directory(dir)) << dir;
        int files = 0;
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file())
                continue;
            ++files;
            std::ifstream in(e.path());
            std::string line;
            for (int n = 1; std::getline(in, line); ++n) {
                std::smatch m;
                if (!std::regex_search(line, m, include))
                    continue;
                for (const std::string &bad : rule.forbidden)
                    EXPECT_NE(m[1].str().rfind(bad, 0), 0u) << e.path().string() << ":" << n << " includes " << m[1];
            }
        }
        EXPECT_GT(files, 0) << dir;
    }
}

} // namespace
