// Fuzz target of the settings reader: the input is the bytes of ionmbe.cfg.
// Whatever it accepts is a selection the program can run: 0 < cut3 <= cut2
// <= 99 and a known triple rule.
#include <cstdint>
#include <string_view>

#include "fragmentation/steps.hpp"
#include "scratch.hpp"
#include "state/failure.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const ionmbe::selection_settings s = ionmbe::parse_settings(ionmbe::settings_file, bytes);
        if (!(0.0 < s.cut3 && s.cut3 <= s.cut2 && s.cut2 <= 99.0))
            ionmbe::fuzz::violated("distances outside 0 < cut3 <= cut2 <= 99 were accepted");
        if (s.rule3 != ionmbe::triple_rule::numbered && s.rule3 != ionmbe::triple_rule::any)
            ionmbe::fuzz::violated("an unknown triple rule was accepted");
    } catch (const ionmbe::failure&) {}
    return 0;
}
