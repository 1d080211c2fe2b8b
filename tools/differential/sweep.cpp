#include "tools/differential/sweep.h"

namespace qxvw3::differential {

namespace {

// A template with one '@' where the swept byte goes; the rest is a small paragraph after it, so
// that what the byte did to the state shows in the calls that follow.
struct Place {
    const char *name;
    std::string text;
};

std::vector<Place> Places() {
    using namespace std::string_literals;
    return {
        {"in a ruler", "\xfa\\  @ #   /\r\nText after the ruler.\x14\r\n"s},
        {"ending a ruler", "\xfa\\----#----/@--/\r\n..LAYOUT001\r\nText\x14\r\n"s},
        {"at a line start", "First line\r\n@second line\r\n\r\nend"s},
        {"after the dots", "..@HEAD1OC\r\nhead\r\nText\x14\r\n"s},
        {"in a header command", "..HEAD1O@\r\nhead\r\n..FOOT@OR\r\nfoot\r\nText\x14\r\n"s},
        {"in a layout number", "\xfa\\ # /\r\n\xfa\\  #  /\r\n..LAYOUT0@1\r\n\r\n\r\nText\x14\r\n"s},
        {"in a layout directive", "..LAY@UT001\r\n..TWFMT @02\r\nText\x14\r\n"s},
        {"after a paragraph end", "One\x14@@  two\x14\r\n"s},
        {"in a page break", "One\x1a@L two \x1a\x1a@ three\x14\r\n"s},
        {"among attributes", "\x12"
                             "bold @\x1f under\x1c\x19 x\x18\x07 mark\x14\r\n"s},
    };
}

} // namespace

std::vector<SweepDocument> SweepDocuments() {
    std::vector<SweepDocument> out;
    for (const Place &place : Places()) {
        for (int byte = 0; byte < 256; ++byte) {
            SweepDocument d{std::string("byte ") + std::to_string(byte) + " " + place.name, {}};
            for (char c : place.text) {
                if (c == '@')
                    d.bytes.push_back(static_cast<uint8_t>(byte));
                else
                    d.bytes.push_back(static_cast<uint8_t>(c));
            }
            out.push_back(std::move(d));
        }
    }
    return out;
}

} // namespace qxvw3::differential
