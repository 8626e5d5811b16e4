#pragma once
// Reading input.dat: N, then musp, mua, n and thickness of each layer (top
// first), then the grid's end, start and step, each value the first token of
// its own line. The byte-level rules are the tool's file format and do not
// depend on the locale.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/DeriveModel.h"
#include "run/Input.h"

namespace nlayered {

// A byte source over an open file (buffered reads; read failures raise the
// system's error message, with `path` as their detail) or over bytes in
// memory. Byte 26 ends the text.
class InputText {
  public:
    explicit InputText(int fd, std::string path = {});
    explicit InputText(std::string_view bytes);
    InputText(const InputText&) = delete;
    InputText& operator=(const InputText&) = delete;

    // The next byte, or -1 at the end of the text.
    int Next();

    // The line of the byte Next returned last, counted from 1.
    std::int64_t Line() const { return m_line; }

  private:
    static constexpr long kBufferSize = 65536;

    int m_fd = -1;
    std::string m_path;
    std::int64_t m_line = 1;
    bool m_lineEnded = false;
    bool m_ended = false;
    std::unique_ptr<unsigned char[]> m_buffer;
    const unsigned char* m_data = nullptr;
    long m_size = 0;
    long m_pos = 0;
};

// A malformed value raises "Ungültige numerische Eingabe" with its line and
// token as the detail.
std::int32_t ReadInteger(InputText& input);
long double ReadReal(InputText& input);

// The stack and grid of the text; a count of layers outside the bounds is
// refused before the layers are read.
Input ReadInputFile(InputText& input);

}  // namespace nlayered
