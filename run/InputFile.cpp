#include "run/InputFile.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>

#include "boundary/Fresnel.h"
#include "boundary/Fresnel_Integrale.h"
#include "model/DeepSource.h"
#include "numerics/CLocale.h"
#include "numerics/FloatingPoint.h"
#include "numerics/RunError.h"
#include "run/FileError.h"

namespace nlayered {
namespace {

constexpr const char* kMalformedNumber = "Ungültige numerische Eingabe";
constexpr int kEndOfText = -1;
constexpr int kControlZ = 26;
constexpr std::size_t kIntegerTokenLength = 32;
constexpr std::size_t kRealTokenLength = 64;

// The values of a surface whose index is given as 0: what the boundary optics
// yield for n = 1.4, to 15 significant digits.
constexpr long double ReffDefault = 0.493477582093524L;
constexpr long double RphiDefault = 0.528985476868261L;
constexpr long double RJDefault = 0.388782818429191L;

// Each derivation step is checked on its own, before its result is stored:
// the first failing step names the fault and leaves the model as far as it got.
long double Checked(long double v) {
    CheckFloatingPoint(v);
    return v;
}

std::string LayerCountMessage(long long N) {
    return "Ungültige Schichtanzahl " + std::to_string(N) + ": erlaubt sind 1 bis " + std::to_string(kMaxLayerCount) +
           " Schichten";
}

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

// A value for a message: as short as it reads back, or to `digits` significant
// digits. std::to_chars writes "." whatever the locale, as input.dat does.
std::string Decimal(long double value, int digits = 0) {
    char text[64];
    const std::to_chars_result end =
        digits > 0 ? std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits)
                   : std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

// Values that no layer of tissue can have but that the derivation lets
// through: they gave numbers without meaning, or none only by chance of the
// other values. Checked after the derivation, so that the divisions by zero it
// meets keep their messages, and before the first distance.
void RefuseImpossibleStack(const MediumModel& model) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(model.layerCount); ++i) {
        const std::string layer = std::to_string(i + 1);
        if (model.musp[i] < 0.0L)
            throw RunError("Ungültiger reduzierter Streukoeffizient der Schicht " + layer + ": " +
                           Decimal(model.musp[i]) + " 1/mm; erlaubt sind Werte über 0");
        // -0 selects the defaults like 0.
        if (model.n[i] < 0.0L)
            throw RunError("Ungültiger Brechungsindex der Schicht " + layer + ": " + Decimal(model.n[i]) +
                           "; erlaubt sind 0 (Standardwerte) und Werte über 0");
        if (model.thickness[i] < 0.0L)
            throw RunError("Ungültige Dicke der Schicht " + layer + ": " + Decimal(model.thickness[i]) +
                           " mm; erlaubt sind Werte ab 0 mm");
    }
    // One transport mean free path below the surface is where the beam turns
    // into the diffusion source; a stack thinner than that has no diffusion
    // solution.
    const std::int32_t k = SourceLayer(model);
    if (k == 0) {
        long double total = 0.0L;
        for (std::size_t i = 0; i < static_cast<std::size_t>(model.layerCount); ++i) total += model.thickness[i];
        // Enough digits that the two numbers differ where they do.
        int digits = 6;
        while (digits < 21 && model.z0 != total && Decimal(model.z0, digits) == Decimal(total, digits)) ++digits;
        throw RunError("Die Quelle liegt nicht im Schichtstapel: ihre Tiefe z0 = 1/(mua + musp) der Schicht 1 "
                       "beträgt " + Decimal(model.z0, digits) + " mm, der Stapel ist aber nur " +
                       Decimal(total, digits) + " mm dick");
    }
    // With the index 0 the top layer's fluence vanishes at its lower interface
    // (G_1 n_2^2 = G_2 n_1^2): no light from a source below it would reach the
    // surface.
    if (k > 1 && model.n[0] == 0.0L)
        throw RunError("Schicht 1 braucht einen Brechungsindex über 0: die Quelle liegt mit z0 = " +
                       Decimal(model.z0, 6) + " mm darunter in Schicht " + std::to_string(k) +
                       ", und der Index 0 ließe von dort kein Licht zur Oberfläche");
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
    if (!ParseInteger(token.text, value)) throw RunError(kMalformedNumber, TokenDetail(token));
    return value;
}

long double ReadReal(InputText& input) {
    const Token token = ReadToken(input, kRealTokenLength);
    if (token.text.empty()) return 0.0L;
    long double value = 0.0L;
    if (!ParseReal(token.text, value)) throw RunError(kMalformedNumber, TokenDetail(token));
    return value;
}

void ReadInputFile(InputText& input, MediumModel& model) {
    model.layerCount = ReadInteger(input);
    const std::int32_t N = model.layerCount;
    if (N < 0) throw RunError(kRangeCheckMessage);
    // A stack without layers has no top surface to derive anything from, and a
    // count beyond the bound would only exhaust memory before the file runs out.
    if (N == 0 || N > kMaxLayerCount) throw RunError(LayerCountMessage(N));
    const auto size = static_cast<std::size_t>(N);
    model.thickness.assign(size, 0.0L);
    model.musp.assign(size, 0.0L);
    model.mua.assign(size, 0.0L);
    model.n.assign(size, 0.0L);
    model.D.assign(size, 0.0L);
    for (std::size_t i = 0; i < size; ++i) {
        model.musp[i] = ReadReal(input);
        model.mua[i] = ReadReal(input);
        model.n[i] = ReadReal(input);
        model.thickness[i] = ReadReal(input);
    }
    model.rhoEnd = ReadReal(input);
    model.rhoStart = ReadReal(input);
    model.rhoStep = ReadReal(input);
}

Input ReadInput(InputText& input) {
    MediumModel model;
    ReadInputFile(input, model);
    Input result;
    result.stack.resize(model.thickness.size());
    for (std::size_t i = 0; i < result.stack.size(); ++i)
        result.stack[i] = {model.musp[i], model.mua[i], model.n[i], model.thickness[i]};
    result.grid = {model.rhoEnd, model.rhoStart, model.rhoStep};
    return result;
}

void PrepareModel(MediumModel& model, const Stack& stack) {
    // The same bounds as for a stack read from a file, whose reader admits no
    // infinity and no NaN either.
    if (stack.empty() || stack.size() > static_cast<std::size_t>(kMaxLayerCount))
        throw RunError(LayerCountMessage(static_cast<long long>(stack.size())));
    for (std::size_t i = 0; i < stack.size(); ++i) {
        const Layer& layer = stack[i];
        for (const auto& [name, value] : {std::pair{"musp", layer.musp}, std::pair{"mua", layer.mua},
                                          std::pair{"n", layer.n}, std::pair{"thickness", layer.thickness}})
            if (!std::isfinite(value))
                throw RunError("Ungültiger Wert " + std::string(name) + " = " + Decimal(value) + " der Schicht " +
                               std::to_string(i + 1) + ": erlaubt sind nur endliche Zahlen");
    }
    const std::size_t size = stack.size();
    model.layerCount = static_cast<std::int32_t>(size);
    model.thickness.resize(size);
    model.musp.resize(size);
    model.mua.resize(size);
    model.n.resize(size);
    model.D.assign(size, 0.0L);
    for (std::size_t i = 0; i < size; ++i) {
        model.musp[i] = stack[i].musp;
        model.mua[i] = stack[i].mua;
        model.n[i] = stack[i].n;
        model.thickness[i] = stack[i].thickness;
    }
    DeriveModelConstants(model);
}

void DeriveModelConstants(MediumModel& model) {
    const std::size_t top = 0;
    const std::size_t bottom = static_cast<std::size_t>(model.layerCount) - 1;
    // -0 compares equal to 0 and selects the defaults too.
    // The top surface's moments serve its effective reflection too: they cost
    // 960 Fresnel evaluations, more than the rest of a short run's
    // preparation.
    if (model.n[top] != 0.0L) {
        long double Rphi = 0.0L, RJ = 0.0L;
        FresnelMoments(model.n[top], Rphi, RJ);
        const long double ReffTop = Checked(EffectiveReflectionFromMoments(Rphi, RJ));
        CheckFloatingPoint(Rphi, RJ);
        model.ReffTop = ReffTop;
        model.Rphi = Rphi;
        model.RJ = RJ;
    } else {
        model.ReffTop = ReffDefault;
        model.Rphi = RphiDefault;
        model.RJ = RJDefault;
    }
    model.Atop = Checked((model.ReffTop + 1.0L) / (1.0L - model.ReffTop));
    if (model.n[bottom] != 0.0L)
        model.ReffBottom = Checked(EffectiveReflection(model.n[bottom]));
    else
        model.ReffBottom = ReffDefault;
    model.Abottom = Checked((model.ReffBottom + 1.0L) / (1.0L - model.ReffBottom));
    model.zbTop = Checked((2.0L * model.Atop) / (3.0L * model.musp[top]));
    model.zbBottom = Checked((2.0L * model.Abottom) / (3.0L * model.musp[bottom]));
    model.z0 = Checked(1.0L / (model.mua[top] + model.musp[top]));
    for (std::size_t i = 0; i < model.D.size(); ++i) model.D[i] = Checked(1.0L / (3.0L * model.musp[i]));
    RefuseImpossibleStack(model);
}

}  // namespace nlayered
