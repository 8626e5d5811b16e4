#include "run/InputFile.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>

#include "model/DeriveModel.h"
#include "numerics/CLocale.h"
#include "numerics/FloatingPoint.h"
#include "numerics/RunError.h"
#include "run/FileError.h"

namespace nlayered {
namespace {

constexpr const char* kMalformedNumber = "Ungültige numerische Eingabe";
constexpr const char* kMalformedNumberEnglish = "Invalid numeric input";
constexpr int kEndOfText = -1;
constexpr int kControlZ = 26;
constexpr std::size_t kIntegerTokenLength = 32;
constexpr std::size_t kRealTokenLength = 64;

struct Token {
    std::string text;  // empty when the text ended before a value
    std::int64_t line = 0;
    bool cut = false;  // longer than the bytes kept of it
};

// Where a malformed value stands, for the error box's details.
std::string TokenDetail(const Token& token) {
    return "Zeile " + std::to_string(token.line) + ": \"" + token.text + (token.cut ? "…" : "") + "\"";
}

// Steps shared by both kinds of value: skip the blanks and control bytes before
// it, collect at most maxLength bytes of it, then drop the rest of its line.
Token ReadToken(InputText& input, std::size_t maxLength) {
    Token token;
    int b;
    do {
        b = input.Next();
    } while (b != kEndOfText && b <= 32);
    if (b == kEndOfText) return token;
    token.line = input.Line();
    while (b != kEndOfText && b > 32) {
        if (token.text.size() < maxLength)
            token.text.push_back(static_cast<char>(b));
        else
            token.cut = true;
        b = input.Next();
    }
    // The rest of the line, up to and including its line feed. A carriage
    // return alone ends nothing.
    while (b != kEndOfText && b != '\n') b = input.Next();
    return token;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal with optional sign, or hexadecimal without sign introduced by "$",
// "x", "X", "0x" or "0X" and taken as 32-bit two's complement.
bool ParseInteger(const std::string& t, std::int32_t& value) {
    std::size_t hexStart = 0;
    if (!t.empty() && (t[0] == '$' || t[0] == 'x' || t[0] == 'X'))
        hexStart = 1;
    else if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        hexStart = 2;
    if (hexStart > 0) {
        if (hexStart == t.size()) return false;
        std::uint64_t v = 0;
        for (std::size_t i = hexStart; i < t.size(); ++i) {
            const int h = HexValue(t[i]);
            if (h < 0) return false;
            v = v * 16 + static_cast<std::uint64_t>(h);
            if (v > 0xFFFFFFFFull) return false;
        }
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        return true;
    }
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i == t.size()) return false;
    std::int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (!IsDigit(t[i])) return false;
        v = v * 10 + (t[i] - '0');
        if (v > 2147483648LL) return false;
    }
    if (negative) v = -v;
    if (v > 2147483647LL) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

// [sign] digits* ["." digits*] [("E"|"e") [sign] digits+], nothing else. A
// token without mantissa digits (".", "E5") reads as zero.
bool ParseReal(const std::string& t, long double& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i == t.size()) return false;
    bool mantissaDigits = false;
    while (i < t.size() && IsDigit(t[i])) { ++i; mantissaDigits = true; }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && IsDigit(t[i])) { ++i; mantissaDigits = true; }
    }
    if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        const std::size_t exponentStart = i;
        while (i < t.size() && IsDigit(t[i])) ++i;
        if (i == exponentStart) return false;
    }
    if (i != t.size()) return false;
    if (!mantissaDigits) {
        value = negative ? -0.0L : 0.0L;
        return true;
    }
    // The grammar above admits nothing strtold would read differently (no hex,
    // no "inf"), and the C locale fixes the decimal point.
    const long double v = strtold_l(t.c_str(), nullptr, CLocale());
    // A value beyond the extended range cannot be represented: malformed.
    // Results below it become denormal or zero, as everywhere else.
    // The conversion's overflow is this refusal, not a fault left for
    // whatever computes next on this thread.
    if (std::isinf(v)) {
        ClearFloatingPointFlags();
        return false;
    }
    value = v;
    return true;
}

}  // namespace

InputText::InputText(int fd, std::string path)
    : m_fd(fd), m_path(std::move(path)), m_buffer(new unsigned char[kBufferSize]) {
    m_data = m_buffer.get();
}

InputText::InputText(std::string_view bytes)
    : m_data(reinterpret_cast<const unsigned char*>(bytes.data())), m_size(static_cast<long>(bytes.size())) {}

int InputText::Next() {
    if (m_ended) return kEndOfText;
    if (m_pos == m_size) {
        if (m_fd < 0) {
            m_ended = true;
            return kEndOfText;
        }
        ssize_t got;
        do {
            got = ::read(m_fd, m_buffer.get(), kBufferSize);
        } while (got < 0 && errno == EINTR);
        if (got < 0) ThrowFileError(errno, false, m_path);
        if (got == 0) {
            m_ended = true;
            return kEndOfText;
        }
        m_size = got;
        m_pos = 0;
    }
    const int b = m_data[m_pos++];
    if (b == kControlZ) {
        m_ended = true;
        return kEndOfText;
    }
    // A line feed belongs to the line it ends.
    if (m_lineEnded) ++m_line;
    m_lineEnded = b == '\n';
    return b;
}

std::int32_t ReadInteger(InputText& input) {
    const Token token = ReadToken(input, kIntegerTokenLength);
    if (token.text.empty()) return 0;
    std::int32_t value = 0;
    if (!ParseInteger(token.text, value)) throw RunError(kMalformedNumber, kMalformedNumberEnglish, TokenDetail(token));
    return value;
}

long double ReadReal(InputText& input) {
    const Token token = ReadToken(input, kRealTokenLength);
    if (token.text.empty()) return 0.0L;
    long double value = 0.0L;
    if (!ParseReal(token.text, value)) throw RunError(kMalformedNumber, kMalformedNumberEnglish, TokenDetail(token));
    return value;
}

Input ReadInputFile(InputText& input) {
    Input result;
    const std::int32_t N = ReadInteger(input);
    if (N < 0) throw RangeCheckError();
    // A stack without layers has no top surface to derive anything from, and a
    // count beyond the bound would only exhaust memory before the file runs out.
    if (N == 0 || N > kMaxLayerCount) throw LayerCountError(N);
    result.stack.resize(static_cast<std::size_t>(N));
    for (Layer& layer : result.stack) {
        layer.musp = ReadReal(input);
        layer.mua = ReadReal(input);
        layer.n = ReadReal(input);
        layer.thickness = ReadReal(input);
    }
    result.grid.rhoEnd = ReadReal(input);
    result.grid.rhoStart = ReadReal(input);
    result.grid.rhoStep = ReadReal(input);
    return result;
}

}  // namespace nlayered
