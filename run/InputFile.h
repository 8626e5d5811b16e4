#pragma once
// Reading input.dat: N, then musp, mua, n and thickness of each layer (top
// first), then the grid's end, start and step, each value the first token of
// its own line. The byte-level rules are the tool's file format and do not
// depend on the locale.

#include <cstdint>
#include <string>

#include "run/MediumModel.h"

namespace nlayered {

// More layers than this are refused before anything is allocated.
inline constexpr std::int32_t kMaxLayerCount = 1000000;

// A byte source over an open file: buffered reads, byte 26 ends the text, read
// failures raise the system's error message.
class InputText {
  public:
    explicit InputText(int fd) : m_fd(fd) {}
    InputText(const InputText&) = delete;
    InputText& operator=(const InputText&) = delete;

    // The next byte, or -1 at the end of the text.
    int Next();

  private:
    int m_fd;
    bool m_ended = false;
    unsigned char m_buffer[65536];
    long m_size = 0;
    long m_pos = 0;
};

std::int32_t ReadInteger(InputText& input);
long double ReadReal(InputText& input);

// Reads the whole stack and grid into the model; sizes the per-layer arrays
// right after N is read.
void ReadInputFile(InputText& input, MediumModel& model);

// Boundary coefficients, extrapolation distances, source depth and diffusion
// coefficients of the model just read.
void DeriveModelConstants(MediumModel& model);

}  // namespace nlayered
