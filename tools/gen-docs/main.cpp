// gen-docs: writes the shell completion scripts and man pages of tavrik from
// its command trees.  A build-time program: it builds the trees in-process
// and never runs the tool, so it works without a home directory or network.
//
//   gen-docs <output dir> <version>
//
// Writes <dir>/tavrik.bash, <dir>/_tavrik, <dir>/tavrik.fish and
// <dir>/man/<page>.1.  The pages' date is SOURCE_DATE_EPOCH's when it is set.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/gen-docs/emit.h"
#include "tools/gen-docs/trees.h"

namespace {

std::string pageDate() {
    std::time_t when = std::time(nullptr);
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        char* end = nullptr;
        errno = 0;
        long long v = std::strtoll(epoch, &end, 10);
        if (errno != 0 || *end != '\0' || v < 0)
            throw std::runtime_error("SOURCE_DATE_EPOCH is not a number of seconds: " +
                                     std::string(epoch));
        when = static_cast<std::time_t>(v);
    }
    std::tm tm{};
    gmtime_r(&when, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: gen-docs <output dir> <version>\n";
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir / "man");
        const gendocs::CommandDoc tree = gendocs::ProgramTree();
        writeFile(dir / "tavrik.bash", gendocs::BashCompletion(tree));
        writeFile(dir / "_tavrik", gendocs::ZshCompletion(tree));
        writeFile(dir / "tavrik.fish", gendocs::FishCompletion(tree));
        for (const auto& page : gendocs::ManPages(tree, {argv[2], pageDate()}))
            writeFile(dir / "man" / (page.name + ".1"), page.text);
    } catch (const std::exception& e) {
        std::cerr << "gen-docs: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
