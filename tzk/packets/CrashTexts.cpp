// The crash-report texts of a request, made when its packet first runs.
#include "packets/CrashTexts.hpp"

#include "nvutil/cmddistributor/IIP.hpp"

namespace tzk {

namespace {

// The bytes of the source in memory order, in upper-case hexadecimal, two digits per byte.
void appendHex(std::string& out, std::u16string const& source) {
    static char const digits[] = "0123456789ABCDEF";
    auto const* bytes = reinterpret_cast<unsigned char const*>(source.data());
    size_t const n = source.size() * sizeof(char16_t);
    out.reserve(out.size() + 2 * n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
}

}  // namespace

CrashTexts::CrashTexts(WylID wylId, boost::shared_ptr<cmddistributor::IIP const> iip)
    : wylId_(wylId), iip_(std::move(iip)) {}

void CrashTexts::make() const {
    if (made_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex_);
    if (made_.load(std::memory_order_relaxed)) return;
    std::string key = "Interpreter " + std::to_string(wylId_.value);
    std::string value = "Executing request: ";
    if (iip_) appendHex(value, iip_->getIIPSource());
    std::string annotation;
    annotation.reserve(key.size() + 2 + value.size());
    annotation.append(key).append(": ").append(value);
    key_ = std::move(key);
    value_ = std::move(value);
    annotation_ = std::move(annotation);
    made_.store(true, std::memory_order_release);
}

std::string const& CrashTexts::key() const {
    make();
    return key_;
}

std::string const& CrashTexts::value() const {
    make();
    return value_;
}

std::shared_ptr<std::string const> CrashTexts::sharedValue() const {
    make();
    return std::shared_ptr<std::string const>(shared_from_this(), &value_);
}

std::shared_ptr<std::string const> CrashTexts::sharedAnnotation() const {
    make();
    return std::shared_ptr<std::string const>(shared_from_this(), &annotation_);
}

}  // namespace tzk
