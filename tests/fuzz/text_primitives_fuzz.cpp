// The text primitives over random texts, positions and counts: no crash, no undefined
// behaviour, and the results stay inside what the contracts promise.

#include "fuzz_support.h"
#include "text/text_primitives.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

using namespace tb::text;

namespace {

// Half the time no position at all, so each routine is also run with its start left out.
std::optional<int> optionalPosition(FuzzedDataProvider& input)
{
    return input.ConsumeBool() ? std::optional<int>(anyPosition(input)) : std::nullopt;
}

// A search answer is either -1 for no match or a 1-based position; length + 1 is allowed, so for a
// three-character text any of 1 to 4 passes.
bool isFoundPosition(int found, std::string_view text) { return found == -1 || (found >= 1 && found <= textLength(text) + 1); }

void searches(FuzzedDataProvider& input, const std::string& text, const std::string& sought)
{
    const std::optional<int> start = optionalPosition(input);
    const bool ignoreCase = input.ConsumeBool();
    const int forward = findText(text, sought, start, ignoreCase);
    FUZZ_CHECK(isFoundPosition(forward, text));
    // Only a real match of a non-empty text must fit: with text length 5 and sought length 2, a
    // match at 4 ends at 4 + 2 - 1 = 5, the last character.
    if (forward > 0 && textLength(sought) > 0) {
        FUZZ_CHECK(forward + textLength(sought) - 1 <= textLength(text));
        FUZZ_CHECK(!start || forward >= *start);
    }
    // The reverse search draws its own start and case flag, and only its range is checked.
    FUZZ_CHECK(isFoundPosition(findTextReverse(text, sought, optionalPosition(input), input.ConsumeBool()), text));
}

void cuts(FuzzedDataProvider& input, const std::string& text, const std::string& other)
{
    const int length = textLength(text);
    const int n = anyPosition(input);
    const int p = anyPosition(input);
    // Zero or negative counts give nothing and large ones stop at the end: n = 10 on a
    // three-character text gives 3.
    FUZZ_CHECK(textLength(leftText(text, n)) == (n <= 0 ? 0 : std::min(n, length)));
    FUZZ_CHECK(textLength(rightText(text, n)) == (n <= 0 ? 0 : std::min(n, length)));
    FUZZ_CHECK(textLength(midText(text, p, n)) <= std::max(n, 0));
    const std::optional<std::string_view> replacement =
        input.ConsumeBool() ? std::optional<std::string_view>(other) : std::nullopt;
    const Text replaced = replaceAt(text, p, n, replacement);
    // The bound holds whether or not a replacement was given, since an absent one adds nothing.
    FUZZ_CHECK(textLength(replaced) <= length + textLength(other));
    const std::optional<int> count = input.ConsumeBool() ? std::optional<int>(anyPosition(input)) : std::nullopt;
    // Only run for crashes and undefined behaviour; its result is not looked at.
    replaceSubtext(text, other, input.ConsumeRandomLengthString(16), optionalPosition(input), count, input.ConsumeBool());
}

void wholeTexts(FuzzedDataProvider& input, const std::string& text, const std::string& other)
{
    FUZZ_CHECK(textEquals(text, text));
    const bool caseSensitive = input.ConsumeBool();
    // Comparisons may return any magnitude, so only the signs are compared to check that swapping
    // the texts flips the order.
    const auto sign = [](int order) { return (order > 0) - (order < 0); };
    FUZZ_CHECK(compareText(text, text, caseSensitive) == 0);
    FUZZ_CHECK(sign(compareText(text, other, caseSensitive)) == -sign(compareText(other, text, caseSensitive)));
    FUZZ_CHECK(textLength(trimText(text)) <= textLength(text));
    FUZZ_CHECK(textLength(lowerText(text)) == textLength(text));
    FUZZ_CHECK(textLength(joinText(toText(text), toText(other))) == textLength(text) + textLength(other));
    FUZZ_CHECK(textLength(blankText(input.ConsumeIntegralInRange<int>(-5, 300))) <= 300);
    FUZZ_CHECK(textLength(charFromCode(input.ConsumeIntegral<int>())) <= 1);
}

void bytes(FuzzedDataProvider& input, const std::string& data)
{
    FUZZ_CHECK(bytesLength(leftBytes(data, anyPosition(input))) <= bytesLength(data));
    FUZZ_CHECK(bytesLength(blankBytes(input.ConsumeIntegralInRange<int>(-5, 300))) <= 300);
    if (!data.empty()) {
        // A 1-based index inside the data: with 3 bytes and a drawn 7, 7 % 3 + 1 = 2 reads
        // data[1].
        const int index = 1 + static_cast<int>(input.ConsumeIntegral<std::uint16_t>() % data.size());
        FUZZ_CHECK(byteAt(data, index) == static_cast<unsigned char>(data[static_cast<std::size_t>(index - 1)]));
    }
    FUZZ_CHECK(bytesEqual(toBytes(data), toText(data)));
}

void numbers(FuzzedDataProvider& input, const std::string& text)
{
    const double value = toNumber(text);
    // These results are dropped; the calls are here for crashes and undefined behaviour on odd
    // values such as NaN or huge numbers.
    toInteger(value);
    toText(value);
    const double any = input.ConsumeFloatingPoint<double>();
    toInteger(any);
    toText(any);
    // Digit counts are half the time any int and otherwise a usual -20 to 20.
    roundTo(any, input.ConsumeBool() ? input.ConsumeIntegral<int>() : input.ConsumeIntegralInRange<int>(-20, 20));
    const int integer = input.ConsumeIntegral<int>();
    // Every int is exact as a double, so its text must read back to the same value.
    FUZZ_CHECK(toNumber(toText(integer)) == integer);
    FUZZ_CHECK(!hexText(integer).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Each helper draws from the one provider in this order, and the byte routines take whatever
    // remains, so they must come last.
    FuzzedDataProvider input(data, size);
    const std::string text = input.ConsumeRandomLengthString(256);
    const std::string other = input.ConsumeRandomLengthString(32);
    searches(input, text, other);
    cuts(input, text, other);
    wholeTexts(input, text, other);
    numbers(input, text);
    bytes(input, input.ConsumeRemainingBytesAsString());
    return 0;
}
