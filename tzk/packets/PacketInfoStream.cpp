/*
 * Prints a packet as "IIP: " followed by what its IIP writes, or "nullptr" without one; the wide
 * overload runs the narrow one through an adaptor over its own buffer.
 */
#include "tzk/PacketInfoStream.hpp"

#include <boost/shared_ptr.hpp>

#include "foundation/core/io/StreambufAdaptor.hpp"
#include "nvutil/cmddistributor/IIP.hpp"

namespace tzk {

std::ostream& operator<<(std::ostream& os, PacketInfo const& packet) {
    boost::shared_ptr<cmddistributor::IIP const> const iip = packet.getIIP();
    os << "IIP: ";
    if (iip) {
        iip->write(os);
    } else {
        os << "nullptr";
    }
    return os;
}

std::basic_ostream<char16_t>& operator<<(std::basic_ostream<char16_t>& os,
                                         PacketInfo const& packet) {
    // The stream keeps its buffer: the adaptor only borrows it.
    boost::shared_ptr<std::basic_streambuf<char16_t>> const wide(
        os.rdbuf(), [](std::basic_streambuf<char16_t>*) {});
    if (boost::shared_ptr<std::streambuf> const narrow =
            foundation::core::io::make_streambuf_adaptor(wide, std::string())) {
        std::ostream out(narrow.get());
        out << packet;
        // An ostream's destructor does not sync its buffer, so text the adaptor may still hold is
        // pushed on here.
        out.flush();
    }
    return os;
}

}  // namespace tzk
