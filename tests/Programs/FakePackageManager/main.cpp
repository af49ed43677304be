// fake-package-manager: stands in for npm, node, brew or an agent's own program in the
// installer and inspector tests. Link or copy it under the name the test needs; it reads
// its behaviour from the file named like itself plus ".fake" (argv[0] + ".fake"), one
// "key value" per line:
//
//   record FILE            append "run", then "arg <text>" for every argument and
//                          "env <KEY=value>" for every environment entry
//   version TEXT           what "--version" prints (with a line feed)
//   integrity TEXT         what "view" prints, as a JSON string
//   stdout TEXT            what any other call prints; \e, \r, \n and \t are decoded
//   stderr TEXT            the same, on standard error
//   install-copy REL FILE  on "install" with "--prefix P": copies FILE to P/REL, executable
//   install-tarball REL    on "install" with "--prefix P" and an argument ending in ".tgz":
//                          copies that file to P/REL
//   hold FILE              on "install": creates FILE.started, then waits until FILE exists
//   exit N                 the exit status (default 0)
//   command-exit CMD N     the exit status of a call whose first argument is CMD (default:
//                          that of exit)
//   sleep-ms N             sleeps before exiting, to overrun a deadline
//   install-sleep-ms N     the same, on "install" only, after its copies
//   leave-child 1          leaves a child behind that outlives it by a minute
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case 'e': out += '\x1b'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        default: out += next;
        }
    }
    return out;
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

void makeParents(const std::string& path) {
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0755);
}

}  // namespace

int main(int argc, char** argv) {
    std::multimap<std::string, std::string> config;
    const std::string configPath = std::string(argv[0]) + ".fake";
    std::ifstream file(configPath);
    for (std::string line; std::getline(file, line);) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        config.emplace(line.substr(0, space), line.substr(space + 1));
    }
    auto value = [&](const std::string& key) {
        const auto found = config.find(key);
        return found == config.end() ? std::string() : found->second;
    };
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string command = args.empty() ? std::string() : args.front();

    if (const std::string record = value("record"); !record.empty()) {
        std::ofstream out(record, std::ios::app);
        out << "run\n";
        for (const std::string& arg : args) out << "arg " << arg << '\n';
        for (char** entry = environ; *entry; ++entry) out << "env " << *entry << '\n';
    }

    if (command == "--version" && config.count("version")) {
        std::printf("%s\n", decoded(value("version")).c_str());
    } else if (command == "view" && config.count("integrity")) {
        std::printf("\"%s\"\n", value("integrity").c_str());
    } else if (command == "install") {
        if (const std::string hold = value("hold"); !hold.empty()) {
            std::ofstream(hold + ".started") << "started\n";
            while (!exists(hold)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::string prefix;
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--prefix") prefix = args[i + 1];
        const std::string tarballCopy = value("install-tarball");
        for (const std::string& arg : args) {
            if (tarballCopy.empty() || prefix.empty() || arg.size() < 4 || arg.compare(arg.size() - 4, 4, ".tgz") != 0)
                continue;
            const std::string target = prefix + '/' + tarballCopy;
            makeParents(target);
            std::ifstream in(arg, std::ios::binary);
            std::ofstream(target, std::ios::binary | std::ios::trunc) << in.rdbuf();
        }
        const auto copies = config.equal_range("install-copy");
        for (auto it = copies.first; it != copies.second && !prefix.empty(); ++it) {
            std::istringstream words(it->second);
            std::string relative, source;
            words >> relative >> source;
            const std::string target = prefix + '/' + relative;
            makeParents(target);
            std::ifstream in(source, std::ios::binary);
            std::ofstream(target, std::ios::binary | std::ios::trunc) << in.rdbuf();
            ::chmod(target.c_str(), 0755);
        }
    } else {
        std::fputs(decoded(value("stdout")).c_str(), stdout);
        std::fputs(decoded(value("stderr")).c_str(), stderr);
    }
    std::fflush(nullptr);
    if (config.count("leave-child") && ::fork() == 0) {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    if (const std::string delay = value("install-sleep-ms"); command == "install" && !delay.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay.c_str())));
    if (const std::string delay = value("sleep-ms"); !delay.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay.c_str())));
    const auto commandExits = config.equal_range("command-exit");
    for (auto it = commandExits.first; it != commandExits.second; ++it) {
        std::istringstream words(it->second);
        std::string name, status;
        words >> name >> status;
        if (!command.empty() && name == command) return std::atoi(status.c_str());
    }
    return config.count("exit") ? std::atoi(value("exit").c_str()) : 0;
}
