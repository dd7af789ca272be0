#include "Console.hpp"

#include <cstdio>
#include <iostream>

#include "foundation/text/Utf.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"

namespace tzkhost::sample {

void printText(std::u16string const& text) {
    std::string const utf8 = foundation::text::utf16ToUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

char const* Console::prompt() const {
    return host_.manager().getIncompleteCommand().empty() ? ">> " : ".. ";
}

void Console::typed(std::string const& utf8Line) {
    std::printf("%s%s\n", prompt(), utf8Line.c_str());
    std::fflush(stdout);
    runLine(utf8Line);
}

void Console::interactive(std::istream& in) {
    std::string line;
    for (;;) {
        std::printf("%s", prompt());
        std::fflush(stdout);
        if (!std::getline(in, line)) break;
        runLine(line);
    }
    std::printf("\n");
}

void Console::runLine(std::string const& utf8Line) {
    uint64_t const request = host_.deliverLine(foundation::text::utf8ToUtf16(utf8Line) + u"\n");
    auto const reply = host_.waitForReply(request);
    std::fflush(stdout);
    std::fflush(stderr);
    (void)reply;
}

}  // namespace tzkhost::sample
