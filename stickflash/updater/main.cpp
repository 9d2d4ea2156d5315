#include <string>
#include <vector>

#include "entry.h"
#include "platform/broken_pipe.h"
#include "platform/program_arguments.h"

int main(int argc, char** argv) {
    kelvora::sf::KeepRunningWhenTheConsoleGoes();
    // Windows hands main() texts in the ANSI code page; the program works on UTF-8 so that a
    // firmware path can name any file the system holds.
    std::vector<std::string> arguments = kelvora::sf::ProgramArguments(argc, argv);
    std::vector<char*> utf8Argv;
    for (std::string& argument : arguments) utf8Argv.push_back(argument.data());
    utf8Argv.push_back(nullptr);
    return kelvora::sf::StickflashMain(static_cast<int>(arguments.size()), utf8Argv.data());
}
