// tolmark-find's entry point: adapts the process's arguments and streams.
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "DescriptorOutput.h"
#include "FindCommand.h"

namespace {

// A search that runs out of memory ends with a message and the status of an error,
// not an abort.
template <class Run> int withinMemory(Run run) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        std::cerr << "tolmark-find: not enough memory to go on\n";
        return tolmark::cli::ExitError;
    }
}

} // namespace

#ifdef _WIN32
#include <cstdio>

#include <windows.h>

#include "WindowsConsole.h"

int wmain(int argc, wchar_t** argv) {
    tolmark::cli::leaveToProcessEnd();
    // Arguments arrive as UTF-16; the program works in UTF-8.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(size > 0 ? static_cast<std::size_t>(size - 1) : 0, '\0');
        if (size > 1) {
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), size, nullptr, nullptr);
        }
        args.push_back(std::move(arg));
    }
    using tolmark::cli::StandardStream;
    StandardStream out(StandardStream::Which::Output, std::cout);
    StandardStream err(StandardStream::Which::Error, std::cerr);
    if (out.isConsole()) {
        return withinMemory(
            [&] { return tolmark::cli::runFind(args, out.stream(), err.stream()); });
    }
    // A file or a pipe: bytes straight to the descriptor, so that a failed write
    // keeps the system's reason.
    tolmark::cli::DescriptorOutput bytes(_fileno(stdout));
    return withinMemory([&] { return tolmark::cli::runFind(args, bytes, err.stream()); });
}
#else
int main(int argc, char** argv) {
    tolmark::cli::leaveToProcessEnd();
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    tolmark::cli::DescriptorOutput out(1);
    return withinMemory([&] { return tolmark::cli::runFind(args, out, std::cerr); });
}
#endif
